#include "extract/clean.h"

#include "textio/text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace korvalis {
namespace {

// "&nbs" and "p;" as they stand in little-endian words loaded from memory.
constexpr std::uint32_t entityHead = 0x73626E26u;
constexpr std::uint16_t entityTail = 0x3B70u;
static_assert(std::endian::native == std::endian::little, "the entity is compared as little-endian words");

// "&nbsp;" has no border (no proper prefix that is also a suffix), so dropping each occurrence as it
// completes gives the same text as searching again from the front after every removal, in one pass.
std::string_view removeEntities(std::string_view line, std::string& scratch)
{
    scratch.assign(line.data(), line.size());
    char* const text = scratch.data();
    std::size_t kept = 0;
    // The text is compacted in place; an occurrence completes with its ";", so only there is it looked for.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = text[i];
        text[kept++] = c;
        if (c != ';' || kept < 6) continue;
        std::uint32_t four;
        std::uint16_t two;
        std::memcpy(&four, text + kept - 6, 4);
        std::memcpy(&two, text + kept - 2, 2);
        // Letters only are folded: "&" and ";" are compared exactly.
        if ((four | 0x20202000u) == entityHead && (two | 0x0020u) == entityTail) kept -= 6;
    }
    scratch.resize(kept);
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
