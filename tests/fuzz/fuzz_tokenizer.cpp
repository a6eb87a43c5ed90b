// The tokenizer over arbitrary text: made valid UTF-8 first, as the decoder hands it on, then
// tokenized whole and in chunks cut at points the data chooses; the tokens must be the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "html/tokenizer.h"

namespace {

using namespace korvalis;

// The message goes straight to descriptor 2 with write, so it is out before the trap ends the
// process; the - 1 leaves out the literal's closing NUL.
#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            ::write(2, "property failed: " #condition "\n", sizeof("property failed: " #condition "\n") - 1); \
            __builtin_trap();                                                                              \
        }                                                                                                  \
    } while (0)

// Invalid sequences, overlong forms, surrogates and values past U+10FFFF become U+FFFD.
std::string validUtf8(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size;) {
        std::uint8_t b = data[i];
        // The length follows from the lead byte; 0 marks a byte that can start nothing: a stray
        // continuation byte, C0, C1, or F5 and up.
        std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        // The length is tested before the loop below, which reads as far as data[i + n - 1].
        bool ok = n > 0 && i + n <= size;
        for (std::size_t k = 1; ok && k < n; ++k) ok = (data[i + k] & 0xC0) == 0x80;
        if (ok && n == 3) {
            std::uint8_t c = data[i + 1];
            // E0 followed by less than A0 would encode a value below U+0800, and ED followed by A0
            // or more a surrogate: ED A0 80 would be U+D800.
            ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0);
        }
        if (ok && n == 4) {
            std::uint8_t c = data[i + 1];
            // F0 followed by less than 90 stays below U+10000; F4 followed by 90 or more passes
            // U+10FFFF.
            ok = !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Just one byte is skipped and the rest judged anew: ED A0 80 gives three U+FFFD, and
            // ASCII after a broken lead byte survives.
            ++i;
        }
    }
    return out;
}

// Looks at the two ends only: the first byte must not be a continuation byte, and the last lead
// byte must have its full count behind it. The middle is taken as valid, since the text comes from
// validUtf8.
bool wholeCharacters(std::string_view s)
{
    if (s.empty()) return true;
    if ((static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) return false;
    std::size_t i = s.size(), back = 0;
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i, ++back;
    // Here i is at least 1, since s[0] is no continuation byte and stops the loop. For E2 82, back
    // is 1 and want is 3, so the cut character is refused.
    unsigned char b = static_cast<unsigned char>(s[i - 1]);
    std::size_t want = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return want == back + 1;
}

struct Record {
    Tokenizer* tokenizer = nullptr;
    std::string out;
    // True while the last token was text. Chunking may split one text into several tokens, so
    // successive ones share a single "C:" and still compare equal.
    bool inText = false;
};

void record(void* context, const Token& token)
{
    auto& r = *static_cast<Record*>(context);
    if (token.kind == TokenKind::characters) {
        FUZZ_CHECK(!token.text.empty());
        FUZZ_CHECK(wholeCharacters(token.text));
        if (!r.inText) r.out += "\nC:";
        r.inText = true;
        r.out.append(token.text);
        return;
    }
    r.inText = false;
    r.out += "\n";
    r.out += static_cast<char>('0' + static_cast<int>(token.kind));
    r.out += token.name;
    if (token.kind == TokenKind::startTag || token.kind == TokenKind::endTag) {
        for (char c : token.name) FUZZ_CHECK(c < 'A' || c > 'Z');
        for (std::size_t i = 0; i < token.attributeCount; ++i) {
            const Attribute& a = token.attributes[i];
            for (char c : a.name) FUZZ_CHECK(c < 'A' || c > 'Z');
            // Each name is compared with those before it, so a tag that carries an attribute twice
            // fails.
            for (std::size_t k = 0; k < i; ++k) FUZZ_CHECK(token.attributes[k].name != a.name);
            r.out += " " + a.name + "=" + a.value;
        }
        if (token.selfClosing) r.out += "/";
    }
    if (token.kind == TokenKind::comment) r.out.append(token.text);
    if (token.kind == TokenKind::doctype) {
        r.out += token.forceQuirks ? "q" : "-";
        if (token.hasPublicId) r.out += "P" + token.publicId;
        if (token.hasSystemId) r.out += "S" + token.systemId;
    }
    // As the tree builder does, so that every state is reached.
    Tokenizer& t = *r.tokenizer;
    if (token.kind == TokenKind::startTag) {
        const std::string& n = token.name;
        if (n == "title" || n == "textarea") setTokenizerState(t, TokenizerState::rcdata);
        if (n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes")
            setTokenizerState(t, TokenizerState::rawtext);
        if (n == "script") setTokenizerState(t, TokenizerState::scriptData);
        if (n == "plaintext") setTokenizerState(t, TokenizerState::plaintext);
        if (n == "svg" || n == "math") t.allowCdata = true;
    }
    if (token.kind == TokenKind::endTag && (token.name == "svg" || token.name == "math")) t.allowCdata = false;
}

std::string tokenize(std::string_view text, std::uint32_t seed)
{
    Tokenizer t;
    Record r;
    r.tokenizer = &t;
    startTokenizer(t, record, &r);
    if (seed == 0) {
        feedTokenizer(t, text);
    } else {
        std::uint32_t x = seed;
        while (!text.empty()) {
            x = x * 1103515245u + 12345u;
            // Chunks are 1 to 3 bytes long when the seed is a multiple of 7, else 1 to 40, and may
            // cut inside a UTF-8 character. The shift takes the upper bits, as the low bits of
            // such a generator repeat quickly.
            std::size_t n = std::min<std::size_t>(text.size(), 1 + (x >> 16) % (seed % 7 == 0 ? 3 : 40));
            // A chunk of its own on the heap, so that a read past its end is caught.
            std::unique_ptr<char[]> chunk(new char[n]);
            std::memcpy(chunk.get(), text.data(), n);
            // The chunk is freed at the end of this turn, so the tokenizer must have copied
            // whatever it still needs.
            feedTokenizer(t, std::string_view(chunk.get(), n));
            text.remove_prefix(n);
        }
    }
    finishTokenizer(t);
    return r.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text = validUtf8(data, size);
    std::string whole = tokenize(text, 0);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed * 31 + data[i];
    // The | 1 keeps the seed from being 0, which would feed the text whole and compare that run
    // with itself.
    FUZZ_CHECK(tokenize(text, seed | 1) == whole);
    // An odd number times 7 stays odd even when it wraps, so this run is chunked too, with other
    // cuts.
    FUZZ_CHECK(tokenize(text, (seed | 1) * 7) == whole);
    return 0;
}
