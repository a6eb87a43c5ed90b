#include "extract/clean.h"

#include "textio/text.h"

#include <array>

namespace korvalis {
namespace {

// "&nbsp;" has no border (no proper prefix that is also a suffix), so dropping each occurrence as it
// completes gives the same text as searching again from the front after every removal, in one pass.
std::string_view removeEntities(std::string_view line, std::string& scratch)
{
    static constexpr std::string_view entity = "&nbsp;";
    scratch.clear();
    // An occurrence completes with its ";": copy up to each ";" and look at what the copy ends in.
    for (std::size_t from = 0; from < line.size();) {
        const std::size_t semicolon = line.find(';', from);
        const std::size_t to = semicolon == std::string_view::npos ? line.size() : semicolon + 1;
        scratch.append(line.data() + from, to - from);
        from = to;
        const std::size_t n = scratch.size();
        if (semicolon != std::string_view::npos && n >= entity.size() &&
            beginsWithFolded(std::string_view(scratch).substr(n - entity.size()), entity))
            scratch.resize(n - entity.size());
    }
    return scratch;
}

}  // namespace

unsigned cellMarks(std::string_view line)
{
    static constexpr auto marks = [] {
        std::array<unsigned char, 256> table{};
        table['<'] = markLess;
        table['&'] = markAmpersand;
        table['\t'] = markTab;
        table['|'] = markBar;
        return table;
    }();
    unsigned found = 0;
    for (char c : line) found |= marks[static_cast<unsigned char>(c)];
    return found;
}

std::optional<std::string_view> cleanCellText(std::string_view line, std::string& scratch)
{
    return cleanCellText(line, cellMarks(line), scratch);
}

std::optional<std::string_view> cleanCellTextFully(std::string_view line, unsigned marks, std::string& scratch)
{
    // Cutting the end removes only blanks, "*" and 8-bit codes, so a tab or "|" anywhere stays to the end.
    if (marks & (markTab | markBar)) return std::nullopt;
    std::string_view text = (marks & markAmpersand) ? removeEntities(line, scratch) : line;
    text = trimTrailing(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty() && charCode(text.back()) > 127) text = trimTrailing(text.substr(0, text.size() - 1));
    if (!text.empty() && text.back() == '*') text = trimTrailing(text.substr(0, text.size() - 1));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace korvalis
