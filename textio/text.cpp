/*
 * Cuts, searches, compares and joins byte strings, counting positions from 1 so that 0 can mean
 * not found.
 */
#include "textio/text.h"

#include "textio/console.h"

namespace korvalis {

std::string leftPart(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

std::string rightPart(std::string_view s, std::size_t n)
{
    // For a larger n, s.size() - n would wrap around.
    return n >= s.size() ? std::string(s) : std::string(s.substr(s.size() - n));
}

std::string rest(std::string_view s, std::size_t p)
{
    // At 0, p - 1 would wrap around.
    if (p == 0) p = 1;
    return p > s.size() ? std::string() : std::string(s.substr(p - 1));
}

std::size_t find(std::string_view s, std::string_view t)
{
    // Otherwise an empty t would be found at 1.
    if (s.empty()) return 0;
    std::size_t at = s.find(t);
    return at == std::string_view::npos ? 0 : at + 1;
}

bool equal(std::string_view a, std::string_view b) { return a == b; }

std::string foldLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = foldByte(c);
    return out;
}

// A tab counts as text, so it makes this false.
bool isBlank(std::string_view s) { return trimLeading(s).empty(); }

std::string join(std::string_view a, std::string_view b)
{
    std::string out(a);
    append(out, b);
    return out;
}

void textTooLong() { fatal(5); }

}  // namespace korvalis
