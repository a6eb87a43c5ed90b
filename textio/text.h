#pragma once
// Byte-string text rules shared by every step: blanks are spaces only, case exists for A-Z/a-z only.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvalis {

/// Longest text the tool holds; a longer join or line is fatal error 5.
inline constexpr std::size_t maxTextLength = 32767;

/// The byte folded to lower case (only A-Z change).
inline char foldByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

/// The first n characters of s (all of s when n is at least its length).
std::string leftPart(std::string_view s, std::size_t n);
/// The last n characters of s.
std::string rightPart(std::string_view s, std::size_t n);
/// Everything from position p (counting from 1) on; empty when p is beyond the end.
std::string rest(std::string_view s, std::size_t p);
/// Position (from 1) of the first exact occurrence of t in s; 0 when none or s is empty.
std::size_t find(std::string_view s, std::string_view t);
/// Same length and same codes.
bool equal(std::string_view a, std::string_view b);
/// The left part of s as long as w equals w; true for an empty w.
inline bool beginsWith(std::string_view s, std::string_view w)
{
    return s.size() >= w.size() && s.compare(0, w.size(), w) == 0;
}
/// beginsWith with both sides folded to lower case.
inline bool beginsWithFolded(std::string_view s, std::string_view w)
{
    if (s.size() < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (foldByte(s[i]) != foldByte(w[i])) return false;
    return true;
}
/// s with A-Z folded to a-z.
std::string foldLower(std::string_view s);
/// s without leading spaces.
inline std::string_view trimLeading(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}
/// s without trailing spaces.
inline std::string_view trimTrailing(std::string_view s)
{
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}
/// s without leading and trailing spaces.
inline std::string_view trimBlanks(std::string_view s) { return trimTrailing(trimLeading(s)); }
/// True when s is empty or spaces only.
bool isBlank(std::string_view s);
/// The code (0 to 255) of one character.
inline int charCode(char c) { return static_cast<unsigned char>(c); }
/// a followed by b; fatal error 5 when the result would exceed maxTextLength.
std::string join(std::string_view a, std::string_view b);
/// Ends the run for a text that would outgrow maxTextLength.
[[noreturn]] void textTooLong();
/// Appends b to a in place under the join rule.
inline void append(std::string& a, std::string_view b)
{
    if (a.size() + b.size() > maxTextLength) textTooLong();
    a.append(b.data(), b.size());
}

}  // namespace korvalis
