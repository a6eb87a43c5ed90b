#include "html/charset_multibyte.h"

#include <iconv.h>

#include <cstring>
#include <vector>

namespace korvalis {

namespace {

constexpr char replacementCharacter[] = "\xEF\xBF\xBD";

// An index of the WHATWG Encoding Standard, pointer to code point, 0 where it has none.
using Index = std::vector<std::uint32_t>;

// An index entry that glibc's tables lack or map otherwise.
struct IndexEntry {
    std::uint16_t pointer;
    std::uint32_t codePoint;
};

#include "html/charset_index_gaps.inc"

template <std::size_t N>
void fillGaps(Index& index, const IndexEntry (&gaps)[N])
{
    for (const IndexEntry& g : gaps) index[g.pointer] = g.codePoint;
}

// The code point glibc's `charset` gives for `bytes`, or 0 when it gives none or several.
std::uint32_t iconvCodePoint(iconv_t cd, const char* bytes, std::size_t length)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    std::memcpy(in, bytes, length);
    char out[16];
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = length, outLeft = sizeof out;
    if (iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) == std::size_t(-1) || inLeft != 0)
        return 0;
    if (iconv(cd, nullptr, nullptr, &outPointer, &outLeft) == std::size_t(-1)) return 0;
    if (outPointer - out != 4) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(out);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

// Builds an index from glibc's table of `charset`; `bytesOf` writes the bytes of a pointer.
template <class BytesOf>
Index buildIndex(const char* charset, std::size_t size, BytesOf bytesOf)
{
    Index index(size, 0);
    iconv_t cd = iconv_open("UTF-32BE", charset);
    if (cd == iconv_t(-1)) return index;  // no such glibc charset: every pair becomes U+FFFD
    for (std::size_t pointer = 0; pointer < size; ++pointer) {
        char bytes[4];
        std::size_t length = bytesOf(pointer, bytes);
        if (length) index[pointer] = iconvCodePoint(cd, bytes, length);
    }
    iconv_close(cd);
    return index;
}

// index jis0208 from Windows-31J, the Shift_JIS that the WHATWG standard describes.
const Index& jis0208()
{
    static const Index index = buildIndex("WINDOWS-31J", 94 * 120, [](std::size_t p, char* b) -> std::size_t {
        // The EUDC rows are Private Use by the decoder's own rule, not by the index.
        if (p >= 8836 && p <= 10715) return 0;
        std::size_t lead = p / 188, trail = p % 188;
        b[0] = char(lead + (lead < 0x1F ? 0x81 : 0xC1));
        b[1] = char(trail + (trail < 0x3F ? 0x40 : 0x41));
        return 2;
    });
    return index;
}

// index jis0212 from glibc's EUC-JP, through its three-byte 0x8F form.
const Index& jis0212()
{
    static const Index index = buildIndex("EUC-JP", 94 * 94, [](std::size_t p, char* b) -> std::size_t {
        b[0] = char(0x8F);
        b[1] = char(p / 94 + 0xA1);
        b[2] = char(p % 94 + 0xA1);
        return 3;
    });
    return index;
}

// index EUC-KR is Windows code page 949, the Unified Hangul Code.
const Index& eucKr()
{
    static const Index index = buildIndex("CP949", 126 * 190, [](std::size_t p, char* b) -> std::size_t {
        b[0] = char(p / 190 + 0x81);
        b[1] = char(p % 190 + 0x41);
        return 2;
    });
    return index;
}

// index Big5 is Big5 with the Hong Kong Supplementary Character Set. glibc's BIG5-HKSCS maps
// some symbols of rows 0xA1-0xA3 otherwise (0xA1C3 U+203E for U+00AF, no euro sign at 0xA3E1);
// there Windows code page 950 agrees with the WHATWG index, and HKSCS only fills what it leaves
// out or gives to Private Use. Neither has the HKSCS entries that duplicate a Big5 character,
// the control pictures 0xA3C0-0xA3E0 or six ETEN radicals; those come from the gap table.
const Index& big5()
{
    static const Index index = [] {
        auto bytesOf = [](std::size_t p, char* b) -> std::size_t {
            std::size_t trail = p % 157;
            b[0] = char(p / 157 + 0x81);
            b[1] = char(trail + (trail < 0x3F ? 0x40 : 0x62));
            return 2;
        };
        Index built = buildIndex("CP950", 126 * 157, bytesOf);
        Index hkscs = buildIndex("BIG5-HKSCS", 126 * 157, bytesOf);
        for (std::size_t p = 0; p < built.size(); ++p)
            if (!built[p] || (built[p] >= 0xE000 && built[p] <= 0xF8FF)) built[p] = hkscs[p];
        fillGaps(built, big5IndexGaps);
        return built;
    }();
    return index;
}

// index gb18030 (two bytes) from glibc's GB18030-2022, but 0xA3 0xA0 is U+3000 by the WHATWG, and
// six sequences glibc gives to astral ideographs stay in Private Use as the index keeps them.
const Index& gb18030TwoBytes()
{
    static const Index index = [] {
        Index built = buildIndex("GB18030", 126 * 190, [](std::size_t p, char* b) -> std::size_t {
            std::size_t trail = p % 190;
            b[0] = char(p / 190 + 0x81);
            b[1] = char(trail + (trail < 0x3F ? 0x40 : 0x41));
            return 2;
        });
        built[(0xA3 - 0x81) * 190 + 0xA0 - 0x41] = 0x3000;
        fillGaps(built, gb18030IndexGaps);
        return built;
    }();
    return index;
}

// The four-byte pointers up to U+FFFF. The WHATWG ranges are GB18030-2000's, which map pointer
// to code point in increasing runs; glibc follows GB18030-2022, which took the four-byte forms of
// U+FE10-FE19 and U+9FB4-9FBB away. Such a gap inside a run is filled from the run.
const Index& gb18030FourBytes()
{
    static const Index index = [] {
        Index built = buildIndex("GB18030", 39420, [](std::size_t p, char* b) -> std::size_t {
            b[0] = char(p / 12600 + 0x81);
            b[1] = char(p / 1260 % 10 + 0x30);
            b[2] = char(p / 10 % 126 + 0x81);
            b[3] = char(p % 10 + 0x30);
            return 4;
        });
        for (std::size_t p = 1; p + 1 < built.size(); ++p) {
            if (built[p] || !built[p - 1]) continue;
            std::size_t end = p;
            while (end < built.size() && !built[end]) ++end;
            if (end < built.size() && built[end] - built[p - 1] == end - p + 1)
                for (std::size_t q = p; q < end; ++q) built[q] = built[p - 1] + std::uint32_t(q - p + 1);
            p = end;
        }
        return built;
    }();
    return index;
}

// The WHATWG "index gb18030 ranges code point".
std::uint32_t gb18030Ranges(std::uint32_t pointer)
{
    if (pointer == 7457) return 0xE7C7;
    if (pointer < 39420) return gb18030FourBytes()[pointer];
    if (pointer >= 189000 && pointer <= 1237575) return 0x10000 + pointer - 189000;
    return 0;
}

std::uint32_t lookup(const Index& index, std::size_t pointer)
{
    return pointer < index.size() ? index[pointer] : 0;
}

bool isAscii(int b) { return b >= 0 && b < 0x80; }

void error(Decoder& d, std::string& out)
{
    out += replacementCharacter;
    d.replaced = true;
}

// ISO-2022-JP's decoder states.
enum : std::uint8_t { isoAscii, isoRoman, isoKatakana, isoLeadByte, isoTrailByte, isoEscapeStart, isoEscape };

std::uint8_t pendingByte(const Decoder& d, std::size_t i)
{
    return i < d.pending.size() ? static_cast<std::uint8_t>(d.pending[i]) : 0;
}

void stepIso2022Jp(Decoder& d, int byte, std::string& out);

// One step of the WHATWG decoder handler; byte -1 is the end of the queue. A byte the standard
// restores to the queue is handed to the handler again at once.
void step(Decoder& d, CharsetKind kind, int byte, std::string& out)
{
    if (kind == CharsetKind::iso2022Jp) {
        stepIso2022Jp(d, byte, out);
        return;
    }
    if (kind == CharsetKind::gbk) kind = CharsetKind::gb18030;
    if (byte < 0) {
        if (!d.pending.empty()) {
            d.pending.clear();
            d.jis0212 = false;
            error(d, out);
        }
        return;
    }
    std::uint8_t leading = pendingByte(d, 0);
    if (kind == CharsetKind::gb18030) {
        std::uint8_t second = pendingByte(d, 1), third = pendingByte(d, 2);
        if (third) {
            d.pending.clear();
            if (byte < 0x30 || byte > 0x39) {
                error(d, out);
                step(d, kind, second, out);
                step(d, kind, third, out);
                step(d, kind, byte, out);
                return;
            }
            std::uint32_t pointer = (leading - 0x81) * 12600u + (second - 0x30) * 1260u + (third - 0x81) * 10u + byte - 0x30;
            std::uint32_t c = gb18030Ranges(pointer);
            if (c)
                appendCodePoint(out, c);
            else
                error(d, out);
            return;
        }
        if (second) {
            if (byte >= 0x81 && byte <= 0xFE) {
                d.pending += char(byte);
                return;
            }
            d.pending.clear();
            error(d, out);
            step(d, kind, second, out);
            step(d, kind, byte, out);
            return;
        }
        if (leading) {
            if (byte >= 0x30 && byte <= 0x39) {
                d.pending += char(byte);
                return;
            }
            d.pending.clear();
            std::uint32_t c = 0;
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE))
                c = lookup(gb18030TwoBytes(), (leading - 0x81) * 190u + byte - (byte < 0x7F ? 0x40 : 0x41));
            if (c) {
                appendCodePoint(out, c);
                return;
            }
            error(d, out);
            if (isAscii(byte)) step(d, kind, byte, out);
            return;
        }
        if (isAscii(byte))
            out += char(byte);
        else if (byte == 0x80)
            appendCodePoint(out, 0x20AC);
        else if (byte != 0xFF)
            d.pending.assign(1, char(byte));
        else
            error(d, out);
        return;
    }

    if (kind == CharsetKind::eucJp && leading) {
        d.pending.clear();
        if (leading == 0x8E && byte >= 0xA1 && byte <= 0xDF) {
            appendCodePoint(out, 0xFF61 - 0xA1 + byte);
            return;
        }
        if (leading == 0x8F && byte >= 0xA1 && byte <= 0xFE) {
            d.jis0212 = true;
            d.pending.assign(1, char(byte));
            return;
        }
        std::uint32_t c = 0;
        if (leading >= 0xA1 && leading <= 0xFE && byte >= 0xA1 && byte <= 0xFE)
            c = lookup(d.jis0212 ? jis0212() : jis0208(), (leading - 0xA1) * 94u + byte - 0xA1);
        d.jis0212 = false;
        if (c) {
            appendCodePoint(out, c);
            return;
        }
        error(d, out);
        if (isAscii(byte)) step(d, kind, byte, out);
        return;
    }
    if (leading) {
        d.pending.clear();
        std::uint32_t c = 0;
        if (kind == CharsetKind::big5) {
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE)) {
                std::uint32_t pointer = (leading - 0x81) * 157u + byte - (byte < 0x7F ? 0x40 : 0x62);
                // Four pointers stand for two code points each.
                if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
                    appendCodePoint(out, pointer < 1164 ? 0xCA : 0xEA);
                    appendCodePoint(out, pointer == 1133 || pointer == 1164 ? 0x304 : 0x30C);
                    return;
                }
                c = lookup(big5(), pointer);
            }
        } else if (kind == CharsetKind::shiftJis) {
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC)) {
                std::uint32_t pointer = (leading - (leading < 0xA0 ? 0x81 : 0xC1)) * 188u + byte - (byte < 0x7F ? 0x40 : 0x41);
                if (pointer >= 8836 && pointer <= 10715) {
                    appendCodePoint(out, 0xE000 - 8836 + pointer);
                    return;
                }
                c = lookup(jis0208(), pointer);
            }
        } else if (byte >= 0x41 && byte <= 0xFE) {  // EUC-KR
            c = lookup(eucKr(), (leading - 0x81) * 190u + byte - 0x41);
        }
        if (c) {
            appendCodePoint(out, c);
            return;
        }
        error(d, out);
        if (isAscii(byte)) step(d, kind, byte, out);
        return;
    }
    if (isAscii(byte) || (kind == CharsetKind::shiftJis && byte == 0x80)) {
        appendCodePoint(out, std::uint32_t(byte));
        return;
    }
    bool lead = false;
    if (kind == CharsetKind::shiftJis) {
        if (byte >= 0xA1 && byte <= 0xDF) {
            appendCodePoint(out, 0xFF61 - 0xA1 + byte);
            return;
        }
        lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    } else if (kind == CharsetKind::eucJp) {
        lead = byte == 0x8E || byte == 0x8F || (byte >= 0xA1 && byte <= 0xFE);
    } else {
        lead = byte >= 0x81 && byte <= 0xFE;
    }
    if (lead)
        d.pending.assign(1, char(byte));
    else
        error(d, out);
}

void stepIso2022Jp(Decoder& d, int byte, std::string& out)
{
    auto emit = [&](std::uint32_t c) {
        d.iso2022Output = false;
        appendCodePoint(out, c);
    };
    auto fail = [&] {
        d.iso2022Output = false;
        error(d, out);
    };
    switch (d.iso2022State) {
    case isoAscii:
    case isoRoman:
    case isoKatakana:
    case isoLeadByte:
        if (byte == 0x1B) {
            d.iso2022State = isoEscapeStart;
        } else if (byte < 0) {
        } else if (d.iso2022State == isoKatakana) {
            if (byte >= 0x21 && byte <= 0x5F)
                emit(0xFF61 - 0x21 + byte);
            else
                fail();
        } else if (d.iso2022State == isoLeadByte) {
            if (byte >= 0x21 && byte <= 0x7E) {
                d.iso2022Output = false;
                d.pending.assign(1, char(byte));
                d.iso2022State = isoTrailByte;
            } else {
                fail();
            }
        } else if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
            if (d.iso2022State == isoRoman && byte == 0x5C)
                emit(0xA5);
            else if (d.iso2022State == isoRoman && byte == 0x7E)
                emit(0x203E);
            else
                emit(std::uint32_t(byte));
        } else {
            fail();
        }
        return;
    case isoTrailByte: {
        std::uint8_t leading = pendingByte(d, 0);
        d.pending.clear();
        if (byte == 0x1B) {
            d.iso2022State = isoEscapeStart;
            error(d, out);
            return;
        }
        d.iso2022State = isoLeadByte;
        if (byte >= 0x21 && byte <= 0x7E) {
            std::uint32_t c = lookup(jis0208(), (leading - 0x21) * 94u + byte - 0x21);
            if (c)
                appendCodePoint(out, c);
            else
                error(d, out);
            return;
        }
        error(d, out);
        if (byte < 0) stepIso2022Jp(d, byte, out);
        return;
    }
    case isoEscapeStart:
        if (byte == 0x24 || byte == 0x28) {
            d.pending.assign(1, char(byte));
            d.iso2022State = isoEscape;
            return;
        }
        d.iso2022State = d.iso2022OutputState;
        fail();
        stepIso2022Jp(d, byte, out);
        return;
    default: {  // escape
        std::uint8_t leading = pendingByte(d, 0);
        d.pending.clear();
        int state = -1;
        if (leading == 0x28 && byte == 0x42) state = isoAscii;
        if (leading == 0x28 && byte == 0x4A) state = isoRoman;
        if (leading == 0x28 && byte == 0x49) state = isoKatakana;
        if (leading == 0x24 && (byte == 0x40 || byte == 0x42)) state = isoLeadByte;
        if (state >= 0) {
            d.iso2022State = d.iso2022OutputState = std::uint8_t(state);
            // Two escapes in a row hide nothing between them: that is an error.
            if (d.iso2022Output) error(d, out);
            d.iso2022Output = true;
            return;
        }
        d.iso2022State = d.iso2022OutputState;
        fail();
        stepIso2022Jp(d, leading, out);
        stepIso2022Jp(d, byte, out);
        return;
    }
    }
}

bool initialState(const Decoder& d, CharsetKind kind)
{
    if (kind == CharsetKind::iso2022Jp) return d.iso2022State == isoAscii;
    return d.pending.empty();
}

}  // namespace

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

void decodeMultiByte(Decoder& d, CharsetKind kind, std::string_view bytes, std::string& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (i < n) {
        if (initialState(d, kind)) {
            // ASCII passes as a whole run; ISO-2022-JP's shifts and escape stop it.
            std::size_t run = i;
            while (i < n && s[i] < 0x80 && (kind != CharsetKind::iso2022Jp || (s[i] != 0x0E && s[i] != 0x0F && s[i] != 0x1B)))
                ++i;
            if (i > run) {
                out.append(bytes.data() + run, i - run);
                d.iso2022Output = false;
                continue;
            }
        }
        step(d, kind, s[i++], out);
    }
}

void finishMultiByte(Decoder& d, CharsetKind kind, std::string& out)
{
    step(d, kind, -1, out);
}

}  // namespace korvalis
