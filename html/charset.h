#pragma once
// Charsets as the WHATWG Encoding Standard defines them: labels, sniffing, decoding to UTF-8,
// and encoding UTF-8 into the output charset with numeric references for what it cannot hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalis {

/// An encoding by its index in the generated table; -1 is none.
using Encoding = int;
inline constexpr Encoding noEncoding = -1;

/// The encoding a label names (trimmed of ASCII white space, any case), or noEncoding.
Encoding encodingForLabel(std::string_view label);
/// The encoding's canonical name ("UTF-8", "windows-1252", ...); "IBM850" for cp850.
std::string_view encodingName(Encoding e);
/// An output charset: UTF-8, a single-byte one, x-user-defined, or cp850 ("cp850", "ibm850",
/// "850"; not a WHATWG encoding); noEncoding for the others, which korvalis could not read.
Encoding outputEncodingForLabel(std::string_view label);
/// The encoding UTF-8.
Encoding utf8Encoding();
/// The encoding windows-1252, the default when nothing else decides.
Encoding windows1252Encoding();
/// True for UTF-8, x-user-defined and the single-byte encodings (their bytes 0-127 are ASCII).
bool holdsAscii(Encoding e);

/// UTF-8, UTF-16LE or UTF-16BE from a byte-order mark at the start of `bytes`, and its length.
Encoding sniffByteOrderMark(std::string_view bytes, std::size_t& bomLength);
/// The HTML standard's prescan of the first 1024 bytes for a <meta> declaration, or noEncoding.
Encoding prescanForMeta(std::string_view bytes);
/// True when `bytes` (possibly cut mid-character at the end) are valid UTF-8 with a multi-byte char.
bool looksLikeUtf8(std::string_view bytes, bool atEnd);

/// The page's encoding from its first bytes (64 KiB, or all when the page is shorter): a BOM,
/// then the <meta> prescan, then UTF-8 when valid with a multi-byte char, else windows-1252.
Encoding sniffEncoding(std::string_view head, std::size_t& bomLength);
/// How many bytes sniffEncoding wants before it decides.
inline constexpr std::size_t sniffLength = 65536;

/// Streaming decoder state: bytes in any chunking, UTF-8 out.
struct Decoder {
    Encoding encoding = noEncoding;
    std::string pending;           // bytes of an incomplete sequence (lead bytes) held across chunks
    bool replaced = false;         // some input was invalid and became U+FFFD
    // own fields
    std::uint32_t leadSurrogate = 0;  // UTF-16: a high surrogate waiting for its partner
    std::uint8_t iso2022State = 0;    // ISO-2022-JP: the state, its output state and flag
    std::uint8_t iso2022OutputState = 0;
    bool iso2022Output = false;
    bool jis0212 = false;             // EUC-JP: the pending pair is JIS X 0212's
    bool sawInput = false;            // replacement: its one U+FFFD is written
    // Single-byte encodings: the UTF-8 of bytes 0x80-0xFF in the low three bytes (the first
    // lowest), its length in bits 24-27, bit 31 when the byte maps to nothing (U+FFFD).
    std::uint32_t highBytes[128] = {};
};

/// Starts decoding `e` (an invalid encoding decodes as UTF-8).
void startDecoder(Decoder& d, Encoding e);
/// Appends the UTF-8 decoding of `bytes` to `out`.
void decode(Decoder& d, std::string_view bytes, std::string& out);
/// The UTF-8 decoding of `bytes`, as decode() would append it: `bytes` itself when they are
/// valid UTF-8 and nothing is held, else text in `scratch` (its size is then no length).
std::string_view decodeChunk(Decoder& d, std::string_view bytes, std::string& scratch);
/// Ends the input: an incomplete sequence becomes U+FFFD.
void finishDecoder(Decoder& d, std::string& out);
/// Frees what the decoder holds; `replaced` stays readable.
void closeDecoder(Decoder& d);

/// Encoding from UTF-8 into the output charset.
struct Encoder {
    Encoding encoding = noEncoding;
    // own fields: the reverse table of a single-byte encoding
    std::uint8_t latin1Bytes[128] = {};  // the byte of U+0080 + i, 0 when the charset has none
    std::uint32_t others[128] = {};      // code point << 8 | byte, for code points above U+00FF, sorted
    int otherCount = 0;
    std::uint8_t generalPunctuation[256] = {};  // the byte of U+2000 + i, 0 when the charset has none
    bool userDefined = false;            // x-user-defined: only U+F780 to U+F7FF have bytes
};

/// Starts encoding into `encoding`; an encoding that is no output charset passes UTF-8 through.
void startEncoder(Encoder& e, Encoding encoding);
/// Appends `utf8` in the output charset to `out`; a character it cannot hold becomes "&#N;".
void encode(const Encoder& e, std::string_view utf8, std::string& out);
/// Encodes (as encode() does) the longest prefix of whole characters of `utf8` that fits in
/// `room` (at least 32) bytes at `out`; answers the bytes of `utf8` read and sets `written`.
std::size_t encodeSome(const Encoder& e, std::string_view utf8, char* out, std::size_t room,
                       std::size_t& written);
/// Whether encode() appends its input unchanged, as for UTF-8 output.
bool passesThrough(const Encoder& e);
/// The number of bytes encode() would append.
std::size_t encodedLength(const Encoder& e, std::string_view utf8);

}  // namespace korvalis
