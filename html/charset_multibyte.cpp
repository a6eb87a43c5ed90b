#include "html/charset_multibyte.h"

namespace korvalis {

void appendCodePoint(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// First version: ASCII passes, every other byte is U+FFFD.
void decodeMultiByte(Decoder& d, CharsetKind, std::string_view bytes, std::string& out)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            out += "\xEF\xBF\xBD";
            d.replaced = true;
        }
    }
}

void finishMultiByte(Decoder&, CharsetKind, std::string&) {}

}  // namespace korvalis
