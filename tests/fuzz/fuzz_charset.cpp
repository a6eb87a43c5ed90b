// Charsets over arbitrary bytes: decoding in any chunking gives the same valid UTF-8, encoding
// appends exactly encodedLength bytes, and the sniffing never reads past its input.
#include "html/charset.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace korvalis;

namespace {

int encodingCount()
{
    int n = 0;
    while (!encodingName(n).empty()) ++n;
    return n;
}

// Independent of the decoder: the WHATWG definition of valid UTF-8.
bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = s[i];
        std::size_t need = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 9;
        if (need == 9 || i + need >= s.size()) return false;
        std::uint32_t c = need ? b & (0x3F >> need) : b;
        for (std::size_t k = 1; k <= need; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            c = c << 6 | (t & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += need + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static const int count = encodingCount();
    Encoding in = data[0] % count;
    Encoding out = data[1] % count;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    // An exactly sized copy: AddressSanitizer stops any read past its end.
    char* exact = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(exact, bytes.data(), bytes.size());
    std::string_view view(exact, bytes.size());
    std::size_t bomLength;
    sniffEncoding(view, bomLength);
    FUZZ_CHECK(bomLength <= bytes.size());
    prescanForMeta(view);
    looksLikeUtf8(view, true);
    looksLikeUtf8(view, false);

    Decoder whole;
    startDecoder(whole, in);
    std::string wholeText;
    decode(whole, view, wholeText);
    finishDecoder(whole, wholeText);
    closeDecoder(whole);

    // Chunk lengths from the bytes themselves, 0 included.
    Decoder chunked;
    startDecoder(chunked, in);
    std::string chunkedText;
    std::size_t at = 0, k = 0;
    while (at < view.size()) {
        // An empty chunk is followed by a byte, so that the loop ends.
        std::size_t length = static_cast<unsigned char>(view[k++ % view.size()]) % 9;
        length = std::min(length, view.size() - at);
        decode(chunked, view.substr(at, length), chunkedText);
        if (length == 0) decode(chunked, view.substr(at, ++length), chunkedText);
        at += length;
    }
    finishDecoder(chunked, chunkedText);
    closeDecoder(chunked);
    std::free(exact);

    FUZZ_CHECK(wholeText == chunkedText);
    FUZZ_CHECK(whole.replaced == chunked.replaced);
    FUZZ_CHECK(validUtf8(wholeText));

    Encoder encoder;
    startEncoder(encoder, holdsAscii(out) ? out : utf8Encoding());
    std::string encoded = "x";
    encode(encoder, wholeText, encoded);
    FUZZ_CHECK(encoded.size() - 1 == encodedLength(encoder, wholeText));
    return 0;
}
