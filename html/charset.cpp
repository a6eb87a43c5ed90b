/*
 * Finds out which encoding a page is in, turns its bytes into UTF-8 chunk by chunk, and turns
 * UTF-8 back into an output charset. Detection tries a byte order mark, then a prescan of the
 * markup, then the shape of the bytes. A Decoder must be started before it is fed and finished
 * after the last chunk, because it carries a sequence cut by a chunk's end into the next call. An
 * Encoder is filled once from the same single-byte tables and is read-only afterwards; code points
 * its charset lacks become decimal references. Table-driven multi-byte charsets are handed to
 * separate functions.
 */
#include "html/charset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/charset_multibyte.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalis {

namespace {

// An Encoding is the index of its row here, so the order of the rows and the index constants must
// agree. The kind selects the branch taken in decode and finishDecoder.
struct EncodingInfo {
    std::string_view name;
    CharsetKind kind;
    int table;  // row of singleByteTables, or -1
};

// Arrays of these must be sorted by label and hold lower case, since findLabel lowers its input
// and then searches by halves.
struct Label {
    std::string_view label;
    Encoding encoding;
};

#include "html/charset_tables.inc"

constexpr int encodingCount = int(sizeof encodingInfos / sizeof encodingInfos[0]);
constexpr char replacementCharacter[] = "\xEF\xBF\xBD";

bool validEncoding(Encoding e) { return e >= 0 && e < encodingCount; }
// Indexes without a check, so a caller with an unchecked value must ask validEncoding first.
CharsetKind kindOf(Encoding e) { return encodingInfos[e].kind; }

bool isAsciiSpace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

Encoding findLabel(std::string_view label, const Label* begin, const Label* end)
{
    while (!label.empty() && isAsciiSpace(label.front())) label.remove_prefix(1);
    while (!label.empty() && isAsciiSpace(label.back())) label.remove_suffix(1);
    // The longest label has 19 bytes; a longer one names nothing.
    char lowered[24];
    // This test also keeps the copy below within the buffer.
    if (label.size() > sizeof lowered) return noEncoding;
    for (std::size_t i = 0; i < label.size(); ++i) lowered[i] = char(asciiLower(label[i]));
    std::string_view key(lowered, label.size());
    const Label* at = std::lower_bound(begin, end, key, [](const Label& l, std::string_view k) {
        return l.label < k;
    });
    return at != end && at->label == key ? at->encoding : noEncoding;
}

// The bytes of all-ASCII 8-byte words at the start of s[i, n).
std::size_t skipAscii(const unsigned char* s, std::size_t i, std::size_t n)
{
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        // The mask picks the top bit of each of the 8 bytes. A hit only says that one of them is
        // not ASCII; the byte loop below finds which.
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// The length of the UTF-8 sequence at s[i], or 0 when it is invalid there; `cut` tells that it
// is a valid beginning the end of the input cut short. `bad` is how many bytes one U+FFFD
// replaces (the maximal subpart).
std::size_t utf8Sequence(const unsigned char* s, std::size_t i, std::size_t n, bool& cut,
                         std::size_t& bad)
{
    unsigned char b = s[i];
    cut = false;
    bad = 1;
    std::size_t need;
    // These bounds apply to the second byte alone. After E0 and F0 the raised lower bound shuts
    // out overlong forms, after ED the lowered upper bound shuts out surrogates, and after F4 it
    // shuts out values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // At step k the k bytes before are good, so that many go into one U+FFFD. In E2 82 41 the
    // check fails at k = 2: E2 82 is replaced and 41 is read again as a character of its own.
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) {
            cut = true;
            bad = k;
            return 0;
        }
        unsigned char c = s[i + k];
        if (c < low || c > high) {
            bad = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

// Decodes UTF-8 by the WHATWG rules into `out`, valid runs as whole spans; stops before a
// sequence cut by the end unless atEnd. Returns the bytes consumed.
std::size_t decodeUtf8(std::string_view bytes, bool atEnd, std::string& out, bool& replaced)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    // `run` is the start of the valid text not yet copied; it is flushed at an invalid sequence
    // and at the end.
    std::size_t n = bytes.size(), i = 0, run = 0;
    while (i < n) {
        i = skipAscii(s, i, n);
        if (i == n) break;
        bool cut;
        std::size_t bad;
        std::size_t length = utf8Sequence(s, i, n, cut, bad);
        if (length) {
            i += length;
            continue;
        }
        out.append(bytes.data() + run, i - run);
        // The valid text before the cut is already written, and the caller must keep the bytes
        // from i on for its next call. With atEnd the same bytes become one U+FFFD instead.
        if (cut && !atEnd) return i;
        out += replacementCharacter;
        replaced = true;
        i += bad;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
    return n;
}

// Where the valid UTF-8 at the start of `bytes` ends; `cut` tells that what follows is a
// valid beginning of a sequence that the end cuts short. ASCII goes a block at a time, a
// two-byte character (most of them in European text) without a call.
std::size_t validUtf8Length(std::string_view bytes, bool& cut)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    cut = false;
    for (;;) {
#if defined(__SSE2__)
        for (;;) {
            // Most blocks of 64 bytes are ASCII: one test for all four parts.
            while (n - i >= 64) {
                auto at = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k)); };
                if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48))))) break;
                i += 64;
            }
            // Too little is left for two vectors, so the word and byte loops finish the ASCII run.
            if (n - i < 32) {
                i = skipAscii(s, i, n);
                break;
            }
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            unsigned high = unsigned(_mm_movemask_epi8(a)) | unsigned(_mm_movemask_epi8(b)) << 16;
            if (high) {
                // Bit k of the mask stands for byte k, so the lowest set bit is the distance to
                // the first byte that is not ASCII.
                i += unsigned(__builtin_ctz(high));
                break;
            }
            i += 32;
        }
#else
        i = skipAscii(s, i, n);
#endif
        if (i == n) return n;
        unsigned char b = s[i];
        // The lead bytes C2 to DF take any continuation byte, so testing its top two bits is a
        // full check. A pair cut by the end falls through to utf8Sequence, which reports the cut.
        if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        std::size_t bad;
        std::size_t length = utf8Sequence(s, i, n, cut, bad);
        // When `cut` is false here, the bytes at i are invalid rather than incomplete.
        if (length == 0) return i;
        i += length;
    }
}

void decodeUtf16(Decoder& d, bool bigEndian, std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    auto unit = [&](unsigned char a, unsigned char b) -> std::uint32_t {
        return bigEndian ? (std::uint32_t(a) << 8 | b) : (std::uint32_t(b) << 8 | a);
    };
    // Takes one 16-bit unit. A lead surrogate is held in the decoder, not in a local, so that its
    // trail may arrive with a later chunk.
    auto take = [&](std::uint32_t u) {
        if (d.leadSurrogate) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                // D83D DE00, for example, gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                appendCodePoint(out, 0x10000 + ((d.leadSurrogate - 0xD800) << 10) + (u - 0xDC00));
                d.leadSurrogate = 0;
                return;
            }
            // The held lead got no trail and becomes U+FFFD by itself; the current unit is not
            // swallowed with it but is handled below.
            out += replacementCharacter;
            d.replaced = true;
            d.leadSurrogate = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            d.leadSurrogate = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += replacementCharacter;
            d.replaced = true;
        } else {
            appendCodePoint(out, u);
        }
    };
    // An odd byte left by the last chunk is the first half of a unit. With an empty chunk it stays
    // held.
    if (!d.pending.empty() && !bytes.empty()) {
        take(unit(static_cast<unsigned char>(d.pending[0]), static_cast<unsigned char>(bytes[0])));
        d.pending.clear();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        take(unit(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
    if (i < bytes.size()) d.pending.assign(1, bytes[i]);
}

// An entry holds up to three UTF-8 bytes in its low 24 bits, the first one lowest so that a
// little-endian store writes them in order. The length starts at bit 24, and bit 31 marks a byte
// without a mapping.
constexpr std::uint32_t highByteLength = 24;
constexpr std::uint32_t highByteUnmapped = 1u << 31;

// The entry of Decoder::highBytes for a code point; 0 maps to nothing.
std::uint32_t highByteEntry(std::uint32_t c)
{
    // The low three bytes come out as EF BF BD, which is U+FFFD. A mapped code point such as
    // U+20AC gives 0x03AC82E2: length 3, then AC, 82, E2 from the top down.
    if (c == 0) return 0xBDBFEF | 3u << highByteLength | highByteUnmapped;
    if (c < 0x80) return c | 1u << highByteLength;
    if (c < 0x800) return (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8 | 2u << highByteLength;
    return (0xE0 | c >> 12) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 | 3u << highByteLength;
}

// Decodes a single-byte encoding into w, which has room for 3 bytes a byte and 16 more: ASCII
// goes a block at a time, the other bytes through the table as one store each.
char* decodeSingleByteInto(Decoder& d, std::string_view bytes, char* w)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = in + bytes.size();
    std::uint32_t unmapped = 0;
    // Must be entered with `in` on a byte of 0x80 or more, since it converts before it tests and
    // 0x80 is subtracted for the index.
    auto highRun = [&] {
        do {
            std::uint32_t e = d.highBytes[*in - 0x80];
            // Four bytes are stored though at most three count. The next store overwrites the
            // surplus, and the spare room behind the text takes the last one.
            std::memcpy(w, &e, 4);
            w += (e >> highByteLength) & 0xF;
            // Collects the flag of the whole run without a branch; other entries leave bit 31
            // clear, so one test at the end is enough.
            unmapped |= e;
        } while (++in < end && *in >= 0x80);
    };
#if defined(__SSE2__)
    // Each step stores 32 bytes as they are and moves on by the ASCII among them; two steps
    // a round.
    while (end - in >= 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), b);
        unsigned high = unsigned(_mm_movemask_epi8(a)) | unsigned(_mm_movemask_epi8(b)) << 16;
        if (!high) {
            w += 32;
            in += 32;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), e);
            high = unsigned(_mm_movemask_epi8(c)) | unsigned(_mm_movemask_epi8(e)) << 16;
            if (!high) {
                w += 32;
                in += 32;
                continue;
            }
        }
        // The mask is that of the pair stored last, which starts at `in`. Both pointers move over
        // its leading ASCII only, so what was stored beyond is overwritten by the converted bytes.
        unsigned k = unsigned(__builtin_ctz(high));
        w += k;
        in += k;
        highRun();
    }
    while (end - in >= 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), b);
        unsigned high = unsigned(_mm_movemask_epi8(a)) | unsigned(_mm_movemask_epi8(b)) << 16;
        if (!high) {
            w += 32;
            in += 32;
            continue;
        }
        unsigned k = unsigned(__builtin_ctz(high));
        w += k;
        in += k;
        highRun();
    }
#endif
    // Finishes the last bytes one at a time, or the whole input where there is no SSE2.
    while (in < end) {
        if (*in < 0x80)
            *w++ = char(*in++);
        else
            highRun();
    }
    if (unmapped & highByteUnmapped) d.replaced = true;
    return w;
}

// Into `out` from `used` on, the buffer grown for each piece of 16 KiB by its worst case only,
// so that mostly ASCII keeps it small; returns the end of the text.
std::size_t decodeSingleBytePieces(Decoder& d, std::string_view bytes, std::string& out, std::size_t used)
{
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        std::string_view piece = bytes.substr(at, 16384);
        // From an empty buffer the first piece asks for 3 * 16384 + 16 = 49168 bytes. If it was
        // all ASCII, `used` is then 16384 and the second asks for 65552, not for three times the
        // whole input.
        std::size_t need = used + 3 * piece.size() + 16;
        if (out.size() < need) out.resize(need);
        used = std::size_t(decodeSingleByteInto(d, piece, out.data() + used) - out.data());
    }
    return used;
}

void decodeSingleByte(Decoder& d, std::string_view bytes, std::string& out)
{
    // The pieces leave the string longer than its text, so the returned end trims it. Starting at
    // out.size() keeps what the caller had there.
    out.resize(decodeSingleBytePieces(d, bytes, out, out.size()));
}

// The prescan's "get an attribute": true with an attribute, false when there is none; `out`
// tells that the bytes ran out, which aborts the prescan.
bool getAttribute(std::string_view s, std::size_t& pos, std::string& name, std::string& value, bool& out)
{
    out = false;
    // Tests for the end and records the answer in `out` at once, so each read of a byte has to
    // follow such a test.
    auto ranOut = [&] { return out = pos >= s.size(); };
    auto byte = [&] { return static_cast<unsigned char>(s[pos]); };
    while (!ranOut() && (isAsciiSpace(byte()) || byte() == '/')) ++pos;
    if (out || byte() == '>') return false;
    name.clear();
    value.clear();
    for (;;) {
        if (ranOut()) return false;
        unsigned char c = byte();
        // An equals sign in first place is part of the name, since the name is still empty then.
        if (c == '=' && !name.empty()) {
            ++pos;
            break;
        }
        if (isAsciiSpace(c)) {
            while (!ranOut() && isAsciiSpace(byte())) ++pos;
            if (out) return false;
            // No equals sign after the spaces means an attribute without a value. The position
            // stays on the next name, where the next call starts.
            if (byte() != '=') return true;
            ++pos;
            break;
        }
        if (c == '/' || c == '>') return true;
        name += char(asciiLower(c));
        ++pos;
    }
    while (!ranOut() && isAsciiSpace(byte())) ++pos;
    if (out) return false;
    unsigned char c = byte();
    // The position is on the opening quote here, so the loop steps before it reads. Values are
    // lowered throughout, which lets the callers compare them directly.
    if (c == '"' || c == '\'') {
        for (;;) {
            ++pos;
            if (ranOut()) return false;
            if (byte() == c) {
                ++pos;
                return true;
            }
            value += char(asciiLower(byte()));
        }
    }
    if (c == '>') return true;
    value += char(asciiLower(c));
    // An unquoted value ends at a space or ">", and a slash belongs to it.
    for (++pos;; ++pos) {
        if (ranOut()) return false;
        c = byte();
        if (isAsciiSpace(c) || c == '>') return true;
        value += char(asciiLower(c));
    }
}

// The HTML standard's "extracting a character encoding from a meta element" over a content value.
Encoding encodingFromContent(std::string_view s)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = std::string_view::npos;
        for (std::size_t k = pos; k + 7 <= s.size(); ++k) {
            bool match = true;
            for (std::size_t j = 0; j < 7 && match; ++j)
                match = asciiLower(s[k + j]) == "charset"[j];
            if (match) {
                at = k;
                break;
            }
        }
        if (at == std::string_view::npos) return noEncoding;
        pos = at + 7;
        while (pos < s.size() && isAsciiSpace(s[pos])) ++pos;
        // The word stood without an equals sign, so the search goes on behind it: in "charset x;
        // charset=utf-8" the second one counts.
        if (pos >= s.size() || s[pos] != '=') continue;
        ++pos;
        while (pos < s.size() && isAsciiSpace(s[pos])) ++pos;
        if (pos >= s.size()) return noEncoding;
        char c = s[pos];
        if (c == '"' || c == '\'') {
            std::size_t close = s.find(c, pos + 1);
            if (close == std::string_view::npos) return noEncoding;
            return encodingForLabel(s.substr(pos + 1, close - pos - 1));
        }
        // Without quotes the label runs to a space or semicolon, so "charset=utf-8; x" gives
        // "utf-8".
        std::size_t end = pos;
        while (end < s.size() && !isAsciiSpace(s[end]) && s[end] != ';') ++end;
        return encodingForLabel(s.substr(pos, end - pos));
    }
}

// The HTML standard's "get an XML encoding", run when the prescan ran out of bytes.
Encoding xmlEncoding(std::string_view s)
{
    if (s.substr(0, 5) != "<?xml") return noEncoding;
    std::size_t end = s.find('>');
    if (end == std::string_view::npos) return noEncoding;
    // The search is limited to the text before the first ">", so that the word is not picked up
    // from later markup.
    std::size_t pos = s.substr(0, end).find("encoding");
    if (pos == std::string_view::npos) return noEncoding;
    pos += 8;
    auto skipControls = [&] {
        while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= 0x20) ++pos;
    };
    skipControls();
    if (pos >= s.size() || s[pos] != '=') return noEncoding;
    ++pos;
    skipControls();
    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return noEncoding;
    std::size_t close = s.find(s[pos], pos + 1);
    if (close == std::string_view::npos) return noEncoding;
    std::string_view potential = s.substr(pos + 1, close - pos - 1);
    // encodingForLabel would trim spaces around the label, so they have to be refused here first.
    for (char c : potential)
        if (static_cast<unsigned char>(c) <= 0x20) return noEncoding;
    Encoding e = encodingForLabel(potential);
    // The declaration was just read as single bytes, so the page cannot be in UTF-16 as it claims.
    return e == utf16leIndex || e == utf16beIndex ? utf8Index : e;
}

// The prescan's steps for one <meta>, from the space or slash after "<meta"; noEncoding to go on.
Encoding prescanMeta(std::string_view s, std::size_t& pos, bool& ranOut)
{
    std::vector<std::string> seen;
    std::string name, value;
    bool gotPragma = false;
    int needPragma = -1;  // null, false, true
    bool charsetSet = false;
    Encoding charset = noEncoding;
    while (getAttribute(s, pos, name, value, ranOut)) {
        // The first attribute of a name counts and repeats are passed over.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (name == "http-equiv") {
            if (value == "content-type") gotPragma = true;
        } else if (name == "content") {
            Encoding e = encodingFromContent(value);
            // A charset already found is kept, whichever attribute gave it.
            if (e != noEncoding && !charsetSet) {
                charset = e;
                charsetSet = true;
                needPragma = 1;
            }
        } else if (name == "charset") {
            // Replaces what a content attribute gave before. An unknown label counts too: it sets
            // noEncoding and keeps a later content attribute from filling in.
            charset = encodingForLabel(value);
            charsetSet = true;
            needPragma = 0;
        }
    }
    // A content attribute with a charset but without http-equiv="content-type" ends here, as does
    // a tag cut off by the end of the bytes.
    if (ranOut || needPragma == -1 || (needPragma == 1 && !gotPragma) || charset == noEncoding)
        return noEncoding;
    if (charset == utf16leIndex || charset == utf16beIndex) return utf8Index;
    if (charset == userDefinedIndex) return windows1252Index;
    return charset;
}

bool startsWithLetter(std::string_view s, std::size_t pos)
{
    if (pos >= s.size()) return false;
    unsigned char c = asciiLower(s[pos]);
    return c >= 'a' && c <= 'z';
}

// 8 bytes per entry of the encoder's table: bits above 8 the code point, the low 8 its byte.
int findOther(const Encoder& e, std::uint32_t codePoint)
{
    const std::uint32_t* end = e.others + e.otherCount;
    // An entry with its low 8 bits zero sorts before any real one of the same code point. For
    // U+20AC at byte 0x80 the entry is 0x20AC80 and the key 0x20AC00, so the search lands on it.
    const std::uint32_t* at = std::lower_bound(e.others, end, codePoint << 8);
    return at != end && (*at >> 8) == codePoint ? int(*at & 0xFF) : -1;
}

// The byte the output charset has for a code point above U+007F, or -1.
inline int encodedByte(const Encoder& e, std::uint32_t codePoint)
{
    // The user-defined charset needs no table: U+F780 to U+F7FF are the bytes 0x80 to 0xFF in
    // order.
    if (e.userDefined)
        return codePoint >= 0xF780 && codePoint <= 0xF7FF ? int(codePoint - 0xF780 + 0x80) : -1;
    if (codePoint <= 0xFF) {
        // The index needs a code point of at least 0x80, so callers must deal with ASCII first. 0
        // can mean "none" because the stored bytes start at 0x80.
        int b = e.latin1Bytes[codePoint - 0x80];
        return b ? b : -1;
    }
    // The subtraction is unsigned, so a code point below 0x2000 wraps to a large number and one
    // comparison checks both ends.
    if (codePoint - 0x2000 < 0x100) {
        int b = e.generalPunctuation[codePoint - 0x2000];
        return b ? b : -1;
    }
    return codePoint <= 0xFFFF ? findOther(e, codePoint) : -1;
}

// Takes the place of an output buffer when only the length is wanted. A reference costs "&#", ";"
// and its digits, so U+20AC, decimal 8364, counts 3 + 4 = 7.
struct CountSink {
    std::size_t size = 0;
    void bytes(const char*, std::size_t n) { size += n; }
    void byte(int) { ++size; }
    void reference(std::uint32_t codePoint)
    {
        size += 3;
        do ++size;
        while (codePoint /= 10);
    }
};

template <class Sink>
void encodeInto(const Encoder& e, std::string_view utf8, Sink& sink)
{
    // The choices made here have to match those of encodeSome, or the counted length would differ
    // from what encode writes.
    if (passesThrough(e)) {
        sink.bytes(utf8.data(), utf8.size());
        return;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t n = utf8.size(), i = 0;
    while (i < n) {
        std::size_t run = i;
        i = skipAscii(s, i, n);
        sink.bytes(utf8.data() + run, i - run);
        if (i == n) break;
        bool cut;
        std::size_t bad;
        std::size_t length = utf8Sequence(s, i, n, cut, bad);
        std::uint32_t c = 0xFFFD;
        if (length == 0) {
            length = 1;  // not from the decoder; one reference a byte keeps the lengths simple
        } else {
            // The shift leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four.
            c = s[i] & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) c = c << 6 | (s[i + k] & 0x3F);
        }
        int b = encodedByte(e, c);
        if (b >= 0)
            sink.byte(b);
        else
            sink.reference(c);
        i += length;
    }
}

}  // namespace

Encoding encodingForLabel(std::string_view label)
{
    return findLabel(label, std::begin(labels), std::end(labels));
}

std::string_view encodingName(Encoding e) { return validEncoding(e) ? encodingInfos[e].name : ""; }

Encoding outputEncodingForLabel(std::string_view label)
{
    Encoding e = encodingForLabel(label);
    // Labels that are accepted for output alone are tried after the general ones. The last step
    // refuses charsets that the encoder has no tables for, such as UTF-16.
    if (e == noEncoding) e = findLabel(label, std::begin(outputOnlyLabels), std::end(outputOnlyLabels));
    return holdsAscii(e) ? e : noEncoding;
}

Encoding utf8Encoding() { return utf8Index; }
Encoding windows1252Encoding() { return windows1252Index; }

bool holdsAscii(Encoding e)
{
    if (!validEncoding(e)) return false;
    CharsetKind k = kindOf(e);
    return k == CharsetKind::utf8 || k == CharsetKind::singleByte || k == CharsetKind::userDefined;
}

Encoding sniffByteOrderMark(std::string_view bytes, std::size_t& bomLength)
{
    bomLength = 0;
    // An input shorter than a mark gives a shorter substr and does not match, so no length check
    // is needed.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bomLength = 3;
        return utf8Index;
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        bomLength = 2;
        return utf16beIndex;
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        bomLength = 2;
        return utf16leIndex;
    }
    return noEncoding;
}

Encoding prescanForMeta(std::string_view bytes)
{
    std::string_view s = bytes.substr(0, 1024);
    // "<?x" in UTF-16 without a byte order mark. The explicit lengths are needed because the
    // patterns contain zero bytes.
    if (s.substr(0, 6) == std::string_view("<\0?\0x\0", 6)) return utf16leIndex;
    if (s.substr(0, 6) == std::string_view("\0<\0?\0x", 6)) return utf16beIndex;
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
        if (s[pos] != '<') continue;
        std::string_view rest = s.substr(pos);
        if (rest.substr(0, 4) == "<!--") {
            // The search starts inside the opening "<!--", so "<!-->" is a complete comment. The
            // position is left on the closing ">", and the loop steps over it.
            std::size_t end = s.find("-->", pos + 2);
            if (end == std::string_view::npos) break;
            pos = end + 2;
        } else if (rest.size() >= 6 && asciiLower(rest[1]) == 'm' && asciiLower(rest[2]) == 'e' &&
                   asciiLower(rest[3]) == 't' && asciiLower(rest[4]) == 'a' &&
                   (isAsciiSpace(rest[5]) || rest[5] == '/')) {
            pos += 5;
            bool ranOut;
            Encoding e = prescanMeta(s, pos, ranOut);
            if (e != noEncoding) return e;
            if (ranOut) break;
        } else if (startsWithLetter(s, pos + 1) || (rest.substr(0, 2) == "</" && startsWithLetter(s, pos + 2))) {
            // Skips the tag name, then reads the attributes of this other tag one by one, so that
            // a "<meta" inside a quoted value is not taken for a tag.
            while (++pos < s.size() && !isAsciiSpace(s[pos]) && s[pos] != '>') {}
            std::string name, value;
            bool ranOut = pos >= s.size();
            while (!ranOut && getAttribute(s, pos, name, value, ranOut)) {}
            if (ranOut) break;
        } else if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "</" || rest.substr(0, 2) == "<?") {
            pos = s.find('>', pos + 1);
            if (pos == std::string_view::npos) break;
        }
    }
    // Reached when no meta tag gave an encoding, whether the bytes ran out inside a construct or
    // the loop came to its end.
    return xmlEncoding(s);
}

bool looksLikeUtf8(std::string_view bytes, bool atEnd)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    bool multiByte = false;
    while (i < n) {
        i = skipAscii(s, i, n);
        if (i == n) break;
        bool cut;
        std::size_t bad;
        std::size_t length = utf8Sequence(s, i, n, cut, bad);
        // A sequence cut by the end counts as valid if more input may follow, but it is not enough
        // without a complete one before it. Pure ASCII gives false as well, since it proves
        // nothing.
        if (length == 0) return cut && !atEnd && multiByte;
        multiByte = true;
        i += length;
    }
    return multiByte;
}

Encoding sniffEncoding(std::string_view head, std::size_t& bomLength)
{
    Encoding e = sniffByteOrderMark(head, bomLength);
    if (e != noEncoding) return e;
    e = prescanForMeta(head);
    if (e != noEncoding) return e;
    // A head shorter than sniffLength is taken for the whole input, so a sequence cut at its end
    // then speaks against UTF-8.
    if (looksLikeUtf8(head.substr(0, sniffLength), head.size() < sniffLength)) return utf8Index;
    return windows1252Index;
}

void startDecoder(Decoder& d, Encoding e)
{
    d = Decoder{};
    // An unknown encoding is decoded as UTF-8, so the later functions can index encodingInfos
    // without a check.
    d.encoding = validEncoding(e) ? e : utf8Index;
    const EncodingInfo& info = encodingInfos[d.encoding];
    if (info.kind == CharsetKind::singleByte) {
        // Converts the 128 upper bytes to UTF-8 once, so that decoding a byte is one table read.
        for (int i = 0; i < 128; ++i) d.highBytes[i] = highByteEntry(singleByteTables[info.table][i]);
    } else if (info.kind == CharsetKind::userDefined) {
        for (int i = 0; i < 128; ++i) d.highBytes[i] = highByteEntry(0xF780 + std::uint32_t(i));
    }
}

void decode(Decoder& d, std::string_view bytes, std::string& out)
{
    const EncodingInfo& info = encodingInfos[d.encoding];
    switch (info.kind) {
    case CharsetKind::utf8:
        if (!d.pending.empty()) {
            if (bytes.empty()) return;
            // A sequence is at most 4 bytes: with 3 more the held one completes or fails.
            std::size_t held = d.pending.size();
            std::string joined = d.pending;
            joined.append(bytes.substr(0, 3));
            // With E2 82 held and AC 41 42 43 arriving, the joined text is E2 82 AC 41 42. All 5
            // bytes are used, 2 of them were held, so 3 leave the chunk.
            std::size_t used = decodeUtf8(joined, false, out, d.replaced);
            // Nothing used means the sequence is still incomplete. It is then at most 3 bytes long
            // and already contains the whole chunk.
            if (used == 0) {
                d.pending = joined;
                return;
            }
            d.pending.clear();
            // The held bytes are a valid beginning, so even a failure covers all of them and
            // `used` is not below `held`.
            bytes.remove_prefix(used - held);
        }
        d.pending.assign(bytes.substr(decodeUtf8(bytes, false, out, d.replaced)));
        return;
    case CharsetKind::utf16be:
    case CharsetKind::utf16le:
        decodeUtf16(d, info.kind == CharsetKind::utf16be, bytes, out);
        return;
    case CharsetKind::singleByte:
    case CharsetKind::userDefined:
        decodeSingleByte(d, bytes, out);
        return;
    case CharsetKind::replacement:
        // The whole input becomes a single U+FFFD, written at the first chunk that is not empty.
        if (!bytes.empty() && !d.sawInput) {
            out += replacementCharacter;
            d.replaced = true;
        }
        d.sawInput = d.sawInput || !bytes.empty();
        return;
    default:
        decodeMultiByte(d, info.kind, bytes, out);
        return;
    }
}

std::string_view decodeChunk(Decoder& d, std::string_view bytes, std::string& scratch)
{
    CharsetKind kind = encodingInfos[d.encoding].kind;
    // Valid UTF-8 is returned as a view of the input without a copy; other results point into
    // `scratch`. The view therefore lasts as long as both stay unchanged. With bytes held from
    // before, the slower path must join them first.
    if (kind == CharsetKind::utf8 && d.pending.empty()) {
        bool cut;
        std::size_t valid = validUtf8Length(bytes, cut);
        if (valid == bytes.size()) return bytes;
        if (cut) {
            d.pending.assign(bytes.substr(valid));
            return bytes.substr(0, valid);
        }
    } else if (kind == CharsetKind::singleByte || kind == CharsetKind::userDefined) {
        // The buffer only grows, so that it is not cleared for every chunk.
        return std::string_view(scratch.data(), decodeSingleBytePieces(d, bytes, scratch, 0));
    }
    // Invalid UTF-8 is decoded again from the start of the chunk, as nothing has been written or
    // held yet.
    scratch.clear();
    decode(d, bytes, scratch);
    return scratch;
}

void finishDecoder(Decoder& d, std::string& out)
{
    CharsetKind kind = encodingInfos[d.encoding].kind;
    if (kind == CharsetKind::utf8) {
        // With atEnd set, a held beginning of a sequence comes out as one U+FFFD.
        decodeUtf8(d.pending, true, out, d.replaced);
        d.pending.clear();
    } else if (kind == CharsetKind::utf16be || kind == CharsetKind::utf16le) {
        // An odd byte and a lone lead surrogate at the end share one U+FFFD.
        if (!d.pending.empty() || d.leadSurrogate) {
            out += replacementCharacter;
            d.replaced = true;
        }
        d.pending.clear();
        d.leadSurrogate = 0;
    } else if (kind != CharsetKind::singleByte && kind != CharsetKind::userDefined &&
               kind != CharsetKind::replacement) {
        finishMultiByte(d, kind, out);
    }
}

// Drops the held bytes without writing a U+FFFD for them, unlike finishDecoder.
void closeDecoder(Decoder& d) { d.pending.clear(); }

void startEncoder(Encoder& e, Encoding encoding)
{
    e = Encoder{};
    e.encoding = encoding;
    e.userDefined = validEncoding(encoding) && kindOf(encoding) == CharsetKind::userDefined;
    // UTF-8 is passed through and the user-defined charset is computed, so neither needs the
    // tables below.
    if (!validEncoding(encoding) || kindOf(encoding) != CharsetKind::singleByte) return;
    const std::uint16_t* table = singleByteTables[encodingInfos[encoding].table];
    // The first byte of a code point wins, as the WHATWG index pointer is the first.
    for (int i = 0; i < 128; ++i) {
        std::uint32_t c = table[i];
        // Entries below 0x80 are left out, among them the 0 of a byte without a mapping.
        if (c >= 0x80 && c <= 0xFF) {
            if (!e.latin1Bytes[c - 0x80]) e.latin1Bytes[c - 0x80] = std::uint8_t(0x80 + i);
        } else if (c > 0xFF) {
            e.others[e.otherCount++] = c << 8 | std::uint32_t(0x80 + i);
        }
    }
    // Sorting puts equal code points together with the lowest byte first, and unique keeps the
    // first of each group.
    std::sort(e.others, e.others + e.otherCount);
    auto sameCodePoint = [](std::uint32_t a, std::uint32_t b) { return a >> 8 == b >> 8; };
    e.otherCount = int(std::unique(e.others, e.others + e.otherCount, sameCodePoint) - e.others);
    for (int i = 0; i < e.otherCount; ++i) {
        std::uint32_t c = e.others[i] >> 8;
        if (c - 0x2000 < 0x100) e.generalPunctuation[c - 0x2000] = std::uint8_t(e.others[i] & 0xFF);
    }
}

std::size_t encodeSome(const Encoder& e, std::string_view utf8, char* out, std::size_t room,
                       std::size_t& written)
{
    // The room must be at least 16 bytes, as `stop` is counted back from its end. A step starts at
    // `stop` or before it and writes at most 16 bytes, so it stays within the room.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t n = utf8.size(), i = 0;
    char* w = out;
    // 16 bytes left hold the longest reference, "&#1114111;", and a block of ASCII.
    char* stop = out + room - 16;
    while (i < n && w <= stop) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // All 16 bytes are stored, but only the leading ASCII is kept; the next write covers
            // the rest.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
            unsigned high = unsigned(_mm_movemask_epi8(v));
            unsigned ascii = high ? unsigned(__builtin_ctz(high)) : 16;
            i += ascii;
            w += ascii;
            // After a partial step, w may have passed `stop` with no room left for a reference, so
            // the loop condition has to be asked again.
            if (ascii == 16 || w > stop) continue;
        }
#endif
        if (s[i] < 0x80) {
            *w++ = char(s[i++]);
            continue;
        }
        std::uint32_t c;
        if (s[i] >= 0xC2 && s[i] <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            c = std::uint32_t(s[i] & 0x1F) << 6 | (s[i + 1] & 0x3F);
            i += 2;
        } else if (s[i] == 0xE2 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            // U+2000 to U+2FFF: the euro sign, dashes and quotation marks of windows-1252.
            c = 0x2000 | std::uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            i += 3;
        } else {
            bool cut;
            std::size_t bad;
            std::size_t length = utf8Sequence(s, i, n, cut, bad);
            c = 0xFFFD;
            if (length == 0) {
                length = 1;  // not from the decoder; one reference a byte keeps the lengths simple
            } else {
                c = s[i] & (0x7F >> length);
                for (std::size_t k = 1; k < length; ++k) c = c << 6 | (s[i + k] & 0x3F);
            }
            i += length;
        }
        int b = encodedByte(e, c);
        if (b >= 0) {
            *w++ = char(b);
            continue;
        }
        // The digits come out last first and are written backwards. Seven are enough for 1114111,
        // the highest code point.
        char digits[8];
        int count = 0;
        do digits[count++] = char('0' + c % 10);
        while (c /= 10);
        *w++ = '&';
        *w++ = '#';
        while (count) *w++ = digits[--count];
        *w++ = ';';
    }
    // Fewer bytes than given may have been used when the room ran out, so the caller has to go on
    // from the returned count.
    written = std::size_t(w - out);
    return i;
}

void encode(const Encoder& e, std::string_view utf8, std::string& out)
{
    if (passesThrough(e)) {
        out.append(utf8);
        return;
    }
    while (!utf8.empty()) {
        // Sized for text that does not grow, with the extra 32 making sure that each round moves
        // on. For 100 characters U+20AC the charset lacks, the room is 332: the first round writes
        // 46 references of 7 bytes, and later rounds do the rest.
        std::size_t base = out.size(), room = utf8.size() + 32, written = 0;
        out.resize(base + room);
        utf8.remove_prefix(encodeSome(e, utf8, out.data() + base, room, written));
        out.resize(base + written);
    }
}

bool passesThrough(const Encoder& e)
{
    // An invalid encoding is treated like UTF-8 here: the text goes out unchanged.
    return !validEncoding(e.encoding) || kindOf(e.encoding) == CharsetKind::utf8;
}

std::size_t encodedLength(const Encoder& e, std::string_view utf8)
{
    CountSink sink;
    encodeInto(e, utf8, sink);
    return sink.size;
}

}  // namespace korvalis
