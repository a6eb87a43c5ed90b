#pragma once
// Bytes shown as hex pairs, so that a failed comparison of encoded text is readable.
#include <string>
#include <string_view>

namespace korvalis::testing {

/// "C3 A4" for "ä".
inline std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace korvalis::testing
