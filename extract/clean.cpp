#include "extract/clean.h"

#include "textio/text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace korvalis {
namespace {

static_assert(std::endian::native == std::endian::little, "the entity is compared as little-endian words");

// "&nbsp;" has no border (no proper prefix that is also a suffix), so dropping each occurrence as it
// completes gives the same text as searching again from the front after every removal, in one pass.
std::string_view removeEntities(std::string_view line, std::string& scratch)
{
    // Most lines hold one "&", and an occurrence there: without it no other "&" is left to form one.
    const char* const p = line.data();
    const std::size_t n = line.size();
    std::size_t at = n, ampersands = 0;
    for (std::size_t i = 0; i < n && ampersands < 2; ++i)
        if (p[i] == '&') at = ampersands++ == 0 ? i : at;
    if (ampersands == 1 && n - at >= 6 && isEntityAt(p + at) && n - 6 <= scratch.capacity()) {
        // Written in place by the byte, so that a short line costs no calls.
        scratch.resize(n - 6);
        char* const text = scratch.data();
        for (std::size_t i = 0; i < at; ++i) text[i] = p[i];
        for (std::size_t i = at + 6; i < n; ++i) text[i - 6] = p[i];
        return scratch;
    }
    scratch.assign(line.data(), line.size());
    char* const text = scratch.data();
    std::size_t kept = 0;
    // The text is compacted in place; an occurrence completes with its ";", so only there is it looked for.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = text[i];
        text[kept++] = c;
        if (c != ';' || kept < 6) continue;
        if (isEntityAt(text + kept - 6)) kept -= 6;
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
    text = text.substr(0, cleanedLength(text.data(), text.size()));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace korvalis
