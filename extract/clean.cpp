#include "extract/clean.h"

#include "textio/text.h"

#include <cstring>

namespace korvalis {
namespace {

bool contains(std::string_view s, char c) { return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr; }

// "&nbsp;" has no border (no proper prefix that is also a suffix), so dropping each occurrence as it
// completes gives the same text as searching again from the front after every removal, in one pass.
std::string_view removeEntities(std::string_view line, std::string& scratch)
{
    static constexpr std::string_view entity = "&nbsp;";
    scratch.clear();
    for (char c : line) {
        scratch.push_back(c);
        std::size_t n = scratch.size();
        if (c == ';' && n >= entity.size() &&
            beginsWithFolded(std::string_view(scratch).substr(n - entity.size()), entity))
            scratch.resize(n - entity.size());
    }
    return scratch;
}

}  // namespace

std::optional<std::string_view> cleanCellText(std::string_view line, std::string& scratch)
{
    std::string_view text = contains(line, '&') ? removeEntities(line, scratch) : line;
    text = trimTrailing(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty() && charCode(text.back()) > 127) text = trimTrailing(text.substr(0, text.size() - 1));
    if (!text.empty() && text.back() == '*') text = trimTrailing(text.substr(0, text.size() - 1));
    if (text.empty()) return std::nullopt;
    if (contains(text, '\t') || contains(text, '|')) return std::nullopt;
    return text;
}

}  // namespace korvalis
