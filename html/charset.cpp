#include "html/charset.h"

namespace korvalis {

// Placeholder until the Encoding Standard's tables land: UTF-8 only.
Encoding encodingForLabel(std::string_view label)
{
    return label == "utf-8" ? 0 : noEncoding;
}
std::string_view encodingName(Encoding) { return "UTF-8"; }
Encoding outputEncodingForLabel(std::string_view label) { return encodingForLabel(label); }
Encoding utf8Encoding() { return 0; }
Encoding windows1252Encoding() { return 0; }
bool holdsAscii(Encoding) { return true; }

Encoding sniffByteOrderMark(std::string_view, std::size_t& bomLength)
{
    bomLength = 0;
    return noEncoding;
}
Encoding prescanForMeta(std::string_view) { return noEncoding; }
bool looksLikeUtf8(std::string_view, bool) { return true; }
Encoding sniffEncoding(std::string_view, std::size_t& bomLength)
{
    bomLength = 0;
    return 0;
}

void startDecoder(Decoder& d, Encoding e) { d.encoding = e; }
void decode(Decoder&, std::string_view bytes, std::string& out) { out.append(bytes); }
void finishDecoder(Decoder&, std::string&) {}
void closeDecoder(Decoder&) {}

void startEncoder(Encoder& e, Encoding encoding) { e.encoding = encoding; }
void encode(const Encoder&, std::string_view utf8, std::string& out) { out.append(utf8); }
std::size_t encodedLength(const Encoder&, std::string_view utf8) { return utf8.size(); }

}  // namespace korvalis
