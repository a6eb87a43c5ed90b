#pragma once
// The legacy multi-byte decoders (Big5, EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR, GBK, gb18030):
// the WHATWG state machines over indexes built once from glibc's iconv tables.
#include <cstdint>
#include <string>
#include <string_view>

#include "html/charset.h"

namespace korvalis {

/// How an encoding decodes and encodes.
enum class CharsetKind : std::uint8_t {
    utf8,
    utf16be,
    utf16le,
    userDefined,
    replacement,
    singleByte,
    big5,
    eucJp,
    iso2022Jp,
    shiftJis,
    eucKr,
    gbk,
    gb18030,
};

/// Appends the UTF-8 of a code point.
void appendCodePoint(std::string& out, std::uint32_t codePoint);

/// Decodes `bytes` of a multi-byte encoding; lead bytes wait in d.pending.
void decodeMultiByte(Decoder& d, CharsetKind kind, std::string_view bytes, std::string& out);
/// Ends the input of a multi-byte decoder.
void finishMultiByte(Decoder& d, CharsetKind kind, std::string& out);

}  // namespace korvalis
