#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalis {

/// Bits for the characters that decide what becomes of a cell line.
enum CellMark : unsigned { markLess = 1, markAmpersand = 2, markTab = 4, markBar = 8 };
/// The marks of the characters that line holds, found in one pass.
unsigned cellMarks(std::string_view line);
/// cellMarks for a line followed by lineSlack readable bytes, as the line reader gives them.
inline unsigned cellMarksOfReadLine(std::string_view line)
{
#if defined(__SSE2__)
    const __m128i less = _mm_set1_epi8('<'), ampersand = _mm_set1_epi8('&');
    const __m128i tab = _mm_set1_epi8('\t'), bar = _mm_set1_epi8('|');
    unsigned found = 0;
    const char* p = line.data();
    // Whole 16-byte loads; the bits of bytes past the end are masked off.
    for (std::size_t left = line.size(); left > 0; p += 16) {
        unsigned keep = left >= 16 ? 0xFFFFu : (1u << left) - 1;
        left = left >= 16 ? left - 16 : 0;
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i isLess = _mm_cmpeq_epi8(b, less), isAmpersand = _mm_cmpeq_epi8(b, ampersand);
        __m128i isTab = _mm_cmpeq_epi8(b, tab), isBar = _mm_cmpeq_epi8(b, bar);
        __m128i any = _mm_or_si128(_mm_or_si128(isLess, isAmpersand), _mm_or_si128(isTab, isBar));
        // Most cell lines hold none of the four; which one only matters when one is there.
        if ((unsigned(_mm_movemask_epi8(any)) & keep) == 0) continue;
        auto has = [keep](__m128i hits) { return (unsigned(_mm_movemask_epi8(hits)) & keep) != 0; };
        found |= (has(isLess) ? markLess : 0u) | (has(isAmpersand) ? markAmpersand : 0u) |
                 (has(isTab) ? markTab : 0u) | (has(isBar) ? markBar : 0u);
    }
    return found;
#else
    return cellMarks(line);
#endif
}

/// The length left of a text of n bytes, its entities gone, by the rule for its end: trailing blanks,
/// then each trailing 8-bit code with the blanks before it, then one "*" with the blanks before it.
inline std::size_t cleanedLength(const char* text, std::size_t n)
{
    while (n > 0 && text[n - 1] == ' ') --n;
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) > 127) {
        --n;
        while (n > 0 && text[n - 1] == ' ') --n;
    }
    if (n > 0 && text[n - 1] == '*') {
        --n;
        while (n > 0 && text[n - 1] == ' ') --n;
    }
    return n;
}
/// True when the six bytes at p are "&nbsp;", its letters in any case.
inline bool isEntityAt(const char* p)
{
    std::uint32_t four;
    std::uint16_t two;
    std::memcpy(&four, p, 4);
    std::memcpy(&two, p + 4, 2);
    // "&nbs" and "p;" as little-endian words; letters only are folded, "&" and ";" compared exactly.
    return (four | 0x20202000u) == 0x73626E26u && (two | 0x0020u) == 0x3B70u;
}
/// The text-mode form of a trimmed cell line without "<", or nothing when the line adds nothing.
/// The answer may point into line or into scratch.
std::optional<std::string_view> cleanCellText(std::string_view line, std::string& scratch);
/// cleanCellText for a line whose cellMarks are known, taken through all the steps.
std::optional<std::string_view> cleanCellTextFully(std::string_view line, unsigned marks, std::string& scratch);
/// cleanCellText for a line whose cellMarks are known.
inline std::optional<std::string_view> cleanCellText(std::string_view line, unsigned marks, std::string& scratch)
{
    // A trimmed line without entities, tabs and bars whose last character is plain and no "*" stays as it is.
    if (marks == 0 && !line.empty() && static_cast<unsigned char>(line.back()) < 128 && line.back() != '*')
        return line;
    return cleanCellTextFully(line, marks, scratch);
}

}  // namespace korvalis
