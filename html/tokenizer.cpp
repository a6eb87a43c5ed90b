#include "html/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "html/charrefs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalis {

namespace {

// The first six follow TokenizerState, so that setTokenizerState is a cast.
enum State : int {
    dataState,
    rcdataState,
    rawtextState,
    scriptDataState,
    plaintextState,
    cdataSectionState,
    tagOpenState,
    endTagOpenState,
    tagNameState,
    rcdataLessThanState,
    rawtextLessThanState,
    scriptDataLessThanState,
    // RCDATA, RAWTEXT, script data and escaped script data share these; returnState says which.
    textEndTagOpenState,
    textEndTagNameState,
    scriptDataEscapeStartState,
    scriptDataEscapeStartDashState,
    scriptDataEscapedState,
    scriptDataEscapedDashState,
    scriptDataEscapedDashDashState,
    scriptDataEscapedLessThanState,
    scriptDataDoubleEscapeStartState,
    scriptDataDoubleEscapedState,
    scriptDataDoubleEscapedDashState,
    scriptDataDoubleEscapedDashDashState,
    scriptDataDoubleEscapedLessThanState,
    scriptDataDoubleEscapeEndState,
    beforeAttributeNameState,
    attributeNameState,
    afterAttributeNameState,
    beforeAttributeValueState,
    attributeValueDoubleQuotedState,
    attributeValueSingleQuotedState,
    attributeValueUnquotedState,
    afterAttributeValueQuotedState,
    selfClosingStartTagState,
    bogusCommentState,
    markupDeclarationOpenState,
    commentStartState,
    commentStartDashState,
    commentState,
    commentLessThanState,
    commentLessThanBangState,
    commentLessThanBangDashState,
    commentLessThanBangDashDashState,
    commentEndDashState,
    commentEndState,
    commentEndBangState,
    doctypeState,
    beforeDoctypeNameState,
    doctypeNameState,
    afterDoctypeNameState,
    doctypeKeywordState, // "PUBLIC" or "SYSTEM" after the name, read a character at a time
    afterDoctypePublicKeywordState,
    beforeDoctypePublicIdentifierState,
    doctypePublicIdentifierDoubleQuotedState,
    doctypePublicIdentifierSingleQuotedState,
    afterDoctypePublicIdentifierState,
    betweenDoctypePublicAndSystemIdentifiersState,
    afterDoctypeSystemKeywordState,
    beforeDoctypeSystemIdentifierState,
    doctypeSystemIdentifierDoubleQuotedState,
    doctypeSystemIdentifierSingleQuotedState,
    afterDoctypeSystemIdentifierState,
    bogusDoctypeState,
    cdataSectionBracketState,
    cdataSectionEndState,
    characterReferenceState,
    namedCharacterReferenceState,
    numericCharacterReferenceState,
    hexadecimalCharacterReferenceStartState,
    decimalCharacterReferenceStartState,
    hexadecimalCharacterReferenceState,
    decimalCharacterReferenceState,
};

constexpr std::string_view replacement = "\xEF\xBF\xBD";

constexpr bool isAlpha(unsigned c) { return ((c | 0x20) - 'a') < 26; }
constexpr bool isUpper(unsigned c) { return c - 'A' < 26; }
constexpr bool isDigit(unsigned c) { return c - '0' < 10; }
constexpr bool isHexDigit(unsigned c) { return isDigit(c) || ((c | 0x20) - 'a') < 6; }
constexpr bool isAlphanumeric(unsigned c) { return isAlpha(c) || isDigit(c); }
constexpr bool isSpace(unsigned c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr char toLower(unsigned c) { return static_cast<char>(isUpper(c) ? c + 0x20 : c); }

std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return lead < 0xF8 ? 4 : 1;
}

// Bytes of the cut character at the end of `s`, 0 when it ends on a character boundary.
std::size_t cutTail(std::string_view s)
{
    std::size_t back = 0;
    while (back < s.size() && back < 4) {
        unsigned char b = static_cast<unsigned char>(s[s.size() - 1 - back]);
        ++back;
        if ((b & 0xC0) != 0x80) return sequenceLength(b) > back ? back : 0;
    }
    return 0;
}

// Byte classes for the name fast paths: 0 ends the run, 1 is taken as is, 2 is lower-cased.
struct ByteClasses {
    std::uint8_t tagName[256] = {};
    std::uint8_t attributeName[256] = {};
    std::uint8_t unquotedValue[256] = {};
    constexpr ByteClasses()
    {
        for (int b = 0; b < 256; ++b) {
            std::uint8_t cls = isUpper(b) ? 2 : 1;
            bool space = b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
            bool stop = space || b == 0;
            tagName[b] = stop || b == '/' || b == '>' ? 0 : cls;
            attributeName[b] = stop || b == '/' || b == '>' || b == '=' ? 0 : cls;
            unquotedValue[b] = stop || b == '&' || b == '>' ? 0 : 1;
        }
    }
};
constexpr ByteClasses byteClasses;

// The first of the bytes `needles` at or after p, or end; a block at a time.
template <char... needles>
[[gnu::always_inline]] inline const char* findAny(const char* p, const char* end)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(needles)))), ...);
        if (int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && ((*p != needles) && ...)) ++p;
    return p;
}

// The end of the run of bytes of class nonzero; `upper` learns whether one needs lower-casing.
[[gnu::always_inline]] inline const char* scanName(const std::uint8_t* classes, const char* p, const char* end, bool& upper)
{
    std::uint8_t seen = 0;
    while (p < end) {
        std::uint8_t cls = classes[static_cast<unsigned char>(*p)];
        if (cls == 0) break;
        seen |= cls;
        ++p;
    }
    upper = (seen & 2) != 0;
    return p;
}

// Names are short: an inlined byte loop beats std::string::append, a call.
[[gnu::always_inline]] inline void appendName(std::string& name, const char* p, const char* q, bool upper)
{
    if (upper)
        for (; p < q; ++p) name += toLower(static_cast<unsigned char>(*p));
    else
        for (; p < q; ++p) name += *p;
}

// A comment, name or value longer than this is cut, so that memory stays bounded whatever
// the page; nothing a browser shows depends on the rest.
constexpr std::size_t tokenLimit = std::size_t(1) << 20;

[[gnu::noinline]] void cutText(Tokenizer& t, std::string& s)
{
    std::size_t n = tokenLimit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(tokenLimit);
    // A character cut in two is blanked: the text stays full, so what follows is dropped too,
    // whatever the chunking.
    for (std::size_t i = n; i < tokenLimit; ++i) s[i] = ' ';
    t.textCut = true;
}

void bound(Tokenizer& t, std::string& s)
{
    if (s.size() > tokenLimit) [[unlikely]]
        cutText(t, s);
}

void add(Tokenizer& t, std::string& s, std::string_view v)
{
    s.append(v);
    bound(t, s);
}

void add(Tokenizer& t, std::string& s, char c)
{
    s += c;
    bound(t, s);
}

// The next input character after preprocessing: CR LF and a lone CR read as LF.
struct Input {
    unsigned c;            // the first byte (LF for a CR)
    std::size_t length;    // bytes it takes in the chunk
    std::string_view text; // its UTF-8
};

[[gnu::always_inline]] inline Input readInput(Tokenizer& t, const char* p, const char* end)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        if (c != '\r') return {c, 1, std::string_view(p, 1)};
        if (p + 1 == end) {
            t.skipLinefeed = true;
            return {'\n', 1, "\n"};
        }
        return {'\n', p[1] == '\n' ? 2u : 1u, "\n"};
    }
    std::size_t n = std::min<std::size_t>(sequenceLength(c), static_cast<std::size_t>(end - p));
    return {c, n, std::string_view(p, n)};
}

bool allSpaceText(std::string_view s)
{
    // Tab, LF, FF, CR and space as bits, so that each byte takes one test.
    constexpr std::uint64_t spaces = 1ull << '\t' | 1ull << '\n' | 1ull << '\f' | 1ull << '\r' | 1ull << ' ';
    for (char c : s) {
        unsigned u = static_cast<unsigned char>(c);
        if (u > ' ' || !(spaces >> u & 1)) return false;
    }
    return true;
}

// Hands on the characters held.
[[gnu::always_inline]] inline void passHeld(Tokenizer& t)
{
    t.textToken.text = t.heldText;
    t.heldText = {};
    t.heldCopied = false;
    t.heldSpace = false;
    t.handler(t.context, t.textToken);
}

// Held white space that the tree builder would drop before a tag goes nowhere; true when so.
[[gnu::always_inline]] inline bool dropHeldSpace(Tokenizer& t)
{
    if (!t.dropSpaceText || !(t.heldSpace || allSpaceText(t.heldText))) return false;
    t.heldText = {};
    t.heldCopied = false;
    t.heldSpace = false;
    return true;
}

[[gnu::noinline]] void flushHeld(Tokenizer& t) { passHeld(t); }

[[gnu::always_inline]] inline void flushText(Tokenizer& t)
{
    if (!t.heldText.empty()) flushHeld(t);
}

// Before a token that is no text: white space the tree builder would drop goes nowhere.
[[gnu::always_inline]] inline void flushBeforeToken(Tokenizer& t)
{
    if (t.heldText.empty() || dropHeldSpace(t)) return;
    flushHeld(t);
}

// Bytes of characters joined in heldBytes before they go out, so that memory stays bounded.
constexpr std::size_t heldLimit = 65536;

// Short pieces are copied by a few loads and stores in place of a call.
[[gnu::always_inline]] inline void copyBytes(char* w, const char* s, std::size_t n)
{
    if (n > 16) {
        std::memcpy(w, s, n);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(w, &a, 8);
        std::memcpy(w + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(w, &a, 4);
        std::memcpy(w + n - 4, &b, 4);
    } else if (n > 0) {
        char a = s[0], b = s[n / 2], c = s[n - 1];
        w[0] = a;
        w[n / 2] = b;
        w[n - 1] = c;
    }
}

// heldBytes keeps 16 bytes of room past what it holds, for the word stores of references.
[[gnu::noinline]] void growHeld(Tokenizer& t, std::size_t need)
{
    t.heldBytes.resize(std::max<std::size_t>(need + 16, 2 * t.heldBytes.size() + 256));
}

// Where n more bytes of characters go in heldBytes; what was held as a view is copied there
// first. joined() ends the step.
[[gnu::always_inline]] inline char* joinRoom(Tokenizer& t, std::size_t n)
{
    t.heldSpace = false;
    if (t.heldCopied) {
        std::size_t from = t.heldText.size();
        if (t.heldBytes.size() < from + n + 16) growHeld(t, from + n);
        return t.heldBytes.data() + from;
    }
    // A long view goes out as it is, so that it is never copied.
    if (t.heldText.size() >= heldLimit) flushHeld(t);
    std::size_t from = t.heldText.size();
    if (t.heldBytes.size() < from + n + 16) growHeld(t, from + n);
    copyBytes(t.heldBytes.data(), t.heldText.data(), from);
    t.heldCopied = true;
    return t.heldBytes.data() + from;
}

[[gnu::always_inline]] inline void joined(Tokenizer& t, const char* w)
{
    std::size_t size = static_cast<std::size_t>(w - t.heldBytes.data());
    t.heldText = std::string_view(t.heldBytes.data(), size);
    if (size >= heldLimit) flushHeld(t);
}

[[gnu::noinline]] void joinText(Tokenizer& t, std::string_view s)
{
    char* w = joinRoom(t, s.size());
    copyBytes(w, s.data(), s.size());
    joined(t, w + s.size());
}

// Characters of the chunk are held as a view and grown while they follow on.
[[gnu::always_inline]] inline void holdChunkText(Tokenizer& t, const char* s, std::size_t n)
{
    t.heldSpace = false;
    if (t.heldText.empty()) {
        t.heldText = std::string_view(s, n);
        return;
    }
    if (!t.heldCopied && t.heldText.data() + t.heldText.size() == s) {
        t.heldText = std::string_view(t.heldText.data(), t.heldText.size() + n);
        return;
    }
    char* w = joinRoom(t, n);
    copyBytes(w, s, n);
    joined(t, w + n);
}

// Characters of the chunk are held as a view and grown while they follow on; the rest (made
// characters, a text after a gap) is copied.
[[gnu::always_inline]] inline void emitText(Tokenizer& t, std::string_view s)
{
    if (s.empty()) return;
    t.heldSpace = false;
    auto at = reinterpret_cast<std::uintptr_t>(s.data());
    bool inChunk = at >= reinterpret_cast<std::uintptr_t>(t.chunkBegin) &&
                   at < reinterpret_cast<std::uintptr_t>(t.chunkEnd);
    if (inChunk && !t.heldCopied) {
        if (t.heldText.empty()) {
            t.heldText = s;
            return;
        }
        if (t.heldText.data() + t.heldText.size() == s.data()) {
            t.heldText = std::string_view(t.heldText.data(), t.heldText.size() + s.size());
            return;
        }
    }
    joinText(t, s);
}

// A CR in a text state: CR LF drops the CR and lets the LF start the next run.
const char* carriageReturn(Tokenizer& t, const char* p, const char* end)
{
    if (p + 1 < end && p[1] == '\n') return p + 1;
    if (p + 1 == end) t.skipLinefeed = true;
    emitText(t, "\n");
    return p + 1;
}

void newTag(Tokenizer& t, TokenKind kind)
{
    t.handed = &t.token;
    t.token.kind = kind;
    t.token.name.clear();
    t.plainNameLength = 0;
    t.rawNameMask = 0;
    t.rawName = ~std::uint64_t(0);
    t.token.nameWords = false;
    t.token.attributeCount = 0;
    t.attributeIndexed = 0;
    t.token.selfClosing = false;
    t.attributeOpen = false;
}

Attribute& currentAttribute(Tokenizer& t) { return t.token.attributes[t.token.attributeCount]; }

// Attributes past this many in one tag are dropped, as a hostile page could hold millions.
constexpr std::size_t attributeLimit = 65536;

std::uint32_t hashName(std::string_view name)
{
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Past a few attributes the names go into a hash table, so that a tag with thousands of them
// (hostile or broken input) is read in linear time.
bool seenAttributeInTable(Tokenizer& t, const std::string& name)
{
    const std::vector<Attribute>& all = t.token.attributes;
    std::size_t count = t.token.attributeCount;
    std::vector<std::uint32_t>& slots = t.attributeSlots;
    if (t.attributeIndexed == 0 || slots.size() < 2 * count) {
        std::size_t size = 64;
        while (size < 4 * count) size *= 2;
        slots.assign(size, 0);
        t.attributeIndexed = 0;
    }
    std::size_t mask = slots.size() - 1;
    for (; t.attributeIndexed < count; ++t.attributeIndexed) {
        std::size_t s = hashName(all[t.attributeIndexed].name) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = static_cast<std::uint32_t>(t.attributeIndexed + 1);
    }
    for (std::size_t s = hashName(name) & mask; slots[s] != 0; s = (s + 1) & mask)
        if (all[slots[s] - 1].name == name) return true;
    return false;
}

// A duplicate name is dropped here, once the name is complete.
[[gnu::always_inline]] inline void closeAttribute(Tokenizer& t)
{
    if (!t.attributeOpen) return;
    t.attributeOpen = false;
    const std::string& name = currentAttribute(t).name;
    if (t.token.attributeCount >= attributeLimit) {
        t.textCut = true;
        return;
    }
    if (t.token.attributeCount < 16) {
        for (std::size_t i = 0; i < t.token.attributeCount; ++i)
            if (t.token.attributes[i].name == name) return;
    } else if (seenAttributeInTable(t, name)) {
        return;
    }
    ++t.token.attributeCount;
}

void startAttribute(Tokenizer& t)
{
    closeAttribute(t);
    if (t.token.attributes.size() <= t.token.attributeCount) t.token.attributes.emplace_back();
    Attribute& a = currentAttribute(t);
    a.name.clear();
    a.value.clear();
    t.attributeOpen = true;
}

[[gnu::always_inline]] inline void emitTag(Tokenizer& t)
{
    closeAttribute(t);
    flushBeforeToken(t);
    // Set before the call: the handler may switch to RCDATA, RAWTEXT, ... for what follows.
    t.state = dataState;
    t.inStartTag = t.token.kind == TokenKind::startTag;
    t.handed = &t.token;
    t.handler(t.context, t.token);
    t.inStartTag = false;
}

// Tokens the lane hands on from its own storage leave t.token's name behind; a comment and the
// end carry the last name read into a token, as they did before that storage. handed is
// t.token from the moment a name is read into it.
void takeHandedName(Tokenizer& t)
{
    if (!t.handed || t.handed == &t.token) return;
    t.token.name = t.handed->name;
    t.plainNameLength = 0;
    t.rawNameMask = 0;
    t.rawName = ~std::uint64_t(0);
    t.handed = &t.token;
}

void emitComment(Tokenizer& t)
{
    flushBeforeToken(t);
    takeHandedName(t);
    t.state = dataState;
    t.token.kind = TokenKind::comment;
    t.token.text = t.comment;
    t.handler(t.context, t.token);
}

void newDoctype(Tokenizer& t)
{
    t.handed = &t.token;
    t.token.name.clear();
    t.plainNameLength = 0;
    t.rawNameMask = 0;
    t.rawName = ~std::uint64_t(0);
    t.token.nameWords = false;
    t.token.hasName = false;
    t.token.forceQuirks = false;
    t.token.hasPublicId = false;
    t.token.hasSystemId = false;
    t.token.publicId.clear();
    t.token.systemId.clear();
}

void emitDoctype(Tokenizer& t)
{
    flushBeforeToken(t);
    t.state = dataState;
    t.handed = &t.token;
    t.token.kind = TokenKind::doctype;
    t.handler(t.context, t.token);
}

void emitDoctypeQuirks(Tokenizer& t)
{
    t.token.forceQuirks = true;
    emitDoctype(t);
}

bool appropriateEndTag(const Tokenizer& t) { return t.token.name == t.lastStartTag; }

bool inAttribute(const Tokenizer& t)
{
    return t.returnState == attributeValueDoubleQuotedState || t.returnState == attributeValueSingleQuotedState ||
           t.returnState == attributeValueUnquotedState;
}

void flushReference(Tokenizer& t, std::string_view s)
{
    if (inAttribute(t))
        add(t, currentAttribute(t).value, s);
    else
        emitText(t, s);
}

void startReference(Tokenizer& t, int returnState)
{
    t.returnState = returnState;
    t.temp.assign(1, '&');
    t.state = characterReferenceState;
}

// Ends a named reference; `next` is the character after temp, -1 at the end of the input.
void finishNamedReference(Tokenizer& t, int next)
{
    t.state = t.returnState;
    if (t.referenceMatch == 0) {
        flushReference(t, t.temp);
        return;
    }
    const NamedReference& r = namedReferences()[t.referenceIndex];
    std::string_view rest = std::string_view(t.temp).substr(1 + t.referenceMatch);
    int after = rest.empty() ? next : static_cast<unsigned char>(rest[0]);
    // Old pages write "?a=1&copy=2" in URLs: a reference without ";" stays as written there.
    if (inAttribute(t) && r.name.back() != ';' && after >= 0 &&
        (after == '=' || isAlphanumeric(static_cast<unsigned>(after)))) {
        flushReference(t, t.temp);
        return;
    }
    flushReference(t, r.value);
    flushReference(t, rest);
}

void finishNumericReference(Tokenizer& t)
{
    t.text.clear();
    appendNumericReference(t.text, t.referenceCode);
    t.state = t.returnState;
    flushReference(t, t.text);
}

// Reads a keyword of the markup declaration or of the DOCTYPE a character at a time: 1 when
// `word` is complete, 0 while it may still be, -1 when the input departs from it.
int matchKeyword(Tokenizer& t, unsigned c, std::string_view word, bool foldCase)
{
    std::size_t k = t.temp.size();
    unsigned got = foldCase ? static_cast<unsigned char>(toLower(c)) : c;
    if (k >= word.size() || got != static_cast<unsigned char>(word[k])) return -1;
    t.temp += static_cast<char>(c);
    return t.temp.size() == word.size() ? 1 : 0;
}

// Whether n bytes at a and b are the same, without a call for short ones.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t n)
{
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4) {
        std::uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Tags of a table repeat their attributes: a name or value that is there already stays.
[[gnu::always_inline]] inline void keepOrAssign(std::string& s, const char* p, std::size_t n)
{
    if (s.size() != n || !sameBytes(s.data(), p, n)) s.assign(p, n);
}

#if defined(__SSE2__)
// The bytes of a block that are ASCII letters or digits, and the letters alone.
[[gnu::always_inline]] inline unsigned alphanumericBytes(__m128i block, __m128i& letter)
{
    // Unsigned "b - 'a' < 26" through the sign bit, as SSE2 compares signed bytes.
    __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
    letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                            _mm_set1_epi8(static_cast<char>(-128 + 26)));
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                   _mm_set1_epi8(static_cast<char>(-128 + 10)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit)));
}
#endif

// How an attribute value starts: 0 for white space (left to the states), else its quote or 1.
struct ValueStarts {
    std::uint8_t of[256] = {};
    constexpr ValueStarts()
    {
        for (int b = 0; b < 256; ++b) of[b] = 1;
        for (int b : {'\t', '\n', '\f', '\r', ' '}) of[b] = 0;
        of[static_cast<unsigned char>('"')] = '"';
        of[static_cast<unsigned char>('\'')] = '\'';
    }
};
constexpr ValueStarts valueStarts;

// Attributes written plainly (name="value", name='value', name=value, blanks between) and the
// ">" after them, without a trip through the states for each character. Leaves the rest, and
// anything out of the ordinary, to the states; true when it changed the state.
[[gnu::always_inline]] inline bool plainAttributes(Tokenizer& t, const char*& p, const char* end, bool& emitted)
{
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
        if (p == end) return false;
        if (*p == '>') {
            ++p;
            emitTag(t);
            emitted = true;
            return true;
        }
        const char* q;
        const char* name;
        bool upper = false;
#if defined(__SSE2__)
        // A name of letters, digits and "-" before "=": lower-cased a block at a time.
        alignas(16) char lowered[16];
        if (end - p >= 17) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i letter;
            unsigned plain = alphanumericBytes(block, letter) |
                             static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('-'))));
            unsigned n = static_cast<unsigned>(__builtin_ctz(~plain));
            if (n == 0 || n == 16 || p[n] != '=') return false;
            _mm_store_si128(reinterpret_cast<__m128i*>(lowered), _mm_or_si128(block, _mm_and_si128(letter, _mm_set1_epi8(0x20))));
            q = p + n;
            name = lowered;
        } else
#endif
        {
            q = scanName(byteClasses.attributeName, p, end, upper);
            if (q == p || q + 1 >= end || *q != '=') return false;
            name = p;
        }
        const char* r = q + 1;  // the value's first byte
        unsigned start = valueStarts.of[static_cast<unsigned char>(*r)];
        if (start == 0) return false;
        closeAttribute(t);
        if (t.token.attributes.size() <= t.token.attributeCount) t.token.attributes.emplace_back();
        t.attributeOpen = true;
        Attribute& a = currentAttribute(t);
        if (upper) {
            a.name.clear();
            appendName(a.name, p, q, true);
        } else {
            keepOrAssign(a.name, name, static_cast<std::size_t>(q - p));
        }
        bound(t, a.name);
        if (start != 1) {
            const char* v = r + 1;
            const char* e = start == '"' ? findAny<'"', '&', '\r', '\0'>(v, end) : findAny<'\'', '&', '\r', '\0'>(v, end);
            keepOrAssign(a.value, v, static_cast<std::size_t>(e - v));
            bound(t, a.value);
            if (e == end || static_cast<unsigned char>(*e) != start) {
                p = e;
                t.state = start == '"' ? attributeValueDoubleQuotedState : attributeValueSingleQuotedState;
                return true;
            }
            p = e + 1;
            // After the quote: a blank or ">" as usual; "/" and the rest go to the states.
            if (p < end && *p != ' ' && *p != '>' && *p != '\t' && *p != '\n') {
                t.state = afterAttributeValueQuotedState;
                return true;
            }
            continue;
        }
        const char* e = r;
        while (e < end && byteClasses.unquotedValue[static_cast<unsigned char>(*e)]) ++e;
        a.value.clear();
        add(t, a.value, std::string_view(r, static_cast<std::size_t>(e - r)));
        p = e;
        if (e == end || (*e != ' ' && *e != '>')) {
            t.state = attributeValueUnquotedState;
            return true;
        }
    }
}

// A tag without attributes: what emitTag does, with the held text handed on inline.
[[gnu::always_inline]] inline void emitPlainTag(Tokenizer& t, const Token& token, bool start)
{
    if (!t.heldText.empty() && !dropHeldSpace(t)) passHeld(t);
    // The lane is in the data state already; the handler may switch it.
    t.inStartTag = start;
    t.handed = &token;
    t.handler(t.context, token);
    t.inStartTag = false;
}

// The slot of plainTags for a name by its first two bytes.
[[gnu::always_inline]] inline unsigned plainTagSlot(std::uint64_t raw)
{
    return (static_cast<std::uint32_t>(raw & 0xFFFF) * 0x9E3779B1u) >> 26;
}

#if defined(__SSE2__)
// A plain tag name that ends in ">" and fits a word with it gets a token of its own.
[[gnu::noinline]] Token* newPlainTag(Tokenizer& t, std::uint64_t raw, __m128i lower, unsigned n)
{
    unsigned slot = plainTagSlot(raw);
    alignas(16) char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lower);
    std::memset(bytes + n, 0, 16 - n);
    Token& token = t.plainTags[slot];
    token.name.assign(bytes, n);
    std::memcpy(&token.nameLow, bytes, 8);
    std::memcpy(&token.nameHigh, bytes + 8, 8);
    token.nameHigh |= static_cast<std::uint64_t>(n) << 56;
    token.nameWords = true;
    token.attributeCount = 0;
    token.selfClosing = false;
    t.plainTagMask[slot] = ~std::uint64_t(0) >> (8 * (7 - n));
    t.plainTagKey[slot] = ~(raw & t.plainTagMask[slot]);
    return &token;
}
#endif

// The token of a plain tag name seen lately, written the same way and ending in ">", or nullptr.
[[gnu::always_inline]] inline Token* knownPlainTag(Tokenizer& t, std::uint64_t raw, unsigned& n)
{
    unsigned slot = plainTagSlot(raw);
    if (~(raw & t.plainTagMask[slot]) != t.plainTagKey[slot]) return nullptr;
    Token& token = t.plainTags[slot];
    n = static_cast<unsigned>(token.nameHigh >> 56);
    return &token;
}

#if defined(__SSE2__)
// A tag name at r of ASCII letters and digits followed by ">" or " ": its length and that byte,
// with token.name and the name words set. Tables repeat their names, so a name written as the
// last one was is known from one compare, and a name that lower-cases to it is not set again.
[[gnu::always_inline]] inline bool plainTagName(Tokenizer& t, const char* r, unsigned& n, char& stop)
{
    std::uint64_t raw;
    std::memcpy(&raw, r, 8);
    if ((raw & t.rawNameMask) == t.rawName) {
        n = t.plainNameLength;
        stop = t.rawStop;
        return true;
    }
    if (!isAlpha(static_cast<unsigned char>(*r))) return false;
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    __m128i letter;
    n = static_cast<unsigned>(__builtin_ctz(~alphanumericBytes(block, letter)));
    stop = n < 16 ? r[n] : '\0';
    if (stop != '>' && stop != ' ') return false;
    __m128i lower = _mm_or_si128(block, _mm_and_si128(letter, _mm_set1_epi8(0x20)));
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.plainName));
    unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, last)));
    unsigned want = (1u << n) - 1;
    if (n != t.plainNameLength || (same & want) != want) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.plainName), lower);
        t.plainNameLength = static_cast<std::uint8_t>(n);
        t.token.name.assign(t.plainName, n);
        __m128i inName = _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                        _mm_set1_epi8(static_cast<char>(n)));
        alignas(16) std::uint64_t words[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_and_si128(lower, inName));
        t.token.nameLow = words[0];
        t.token.nameHigh = words[1] | static_cast<std::uint64_t>(n) << 56;
        t.token.nameWords = true;
    }
    t.rawStop = stop;
    t.rawNameMask = n < 8 ? ~std::uint64_t(0) >> (8 * (7 - n)) : 0;
    t.rawName = n < 8 ? raw & t.rawNameMask : ~std::uint64_t(0);
    return true;
}
#endif

// The reference at p when it is "&", a name of at most 7 bytes and ";"; its name's length in
// n. The table holds names of letters and digits alone, so a name with other bytes is not found.
// The reference named by the bytes of `word` up to its first ";", found in the table and kept in
// `known`; nullptr when there is none.
[[gnu::noinline]] const ShortReference* newShortReference(std::uint64_t word, Tokenizer::KnownReference& known, unsigned& n)
{
    // The lowest byte that is ";": the first, as a borrow only runs upwards.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t x = word ^ (ones * ';');
    std::uint64_t semicolon = (x - ones) & ~x & (ones << 7);
    if (semicolon == 0) return nullptr;
    n = static_cast<unsigned>(__builtin_ctzll(semicolon)) >> 3;
    std::uint64_t mask = semicolon ^ (semicolon - 1);
    const ShortReference* reference = findShortReference(word & mask);
    if (reference) known = {word & mask, mask, reference, n};
    return reference;
}

// A name the slot knows has no ";" before its own, so the one it ends in is the first.
template <bool guarded = true>
[[gnu::always_inline]] inline const ShortReference* shortReferenceAt(Tokenizer& t, const char* p, const char* end, unsigned& n)
{
    if (guarded && end - p < 9) return nullptr;
    std::uint64_t word;
    std::memcpy(&word, p + 1, 8);
    Tokenizer::KnownReference& known = t.knownReferences[(static_cast<std::uint32_t>(word & 0xFFFF) * 0x9E3779B1u) >> 26];
    if ((word & known.mask) == known.key) {
        n = known.length;
        return known.reference;
    }
    return newShortReference(word, known, n);
}

#if defined(__SSE2__)
// The bytes that end characters in the data state: "<", "&" and CR.
[[gnu::always_inline]] inline unsigned textStops(__m128i block)
{
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')), _mm_cmpeq_epi8(block, _mm_set1_epi8('&'))),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Characters with short references among them, as most pages write them: the references'
// texts and the pieces between go to heldBytes in one loop, the pieces copied a block at a time
// as they are read. p is at the reference `ref`; returns where the lane goes on. Each piece and
// each reference is one join, as emitText would make it.
// w is where the joined bytes go on in heldBytes, with a word and a block of room.
[[gnu::always_inline]] inline const char* joinReferencesAt(Tokenizer& t, char* w, const char* p, const char* end, const ShortReference* ref, unsigned n)
{
    char* base = t.heldBytes.data();
    // Up to `room` a word and a block fit; at `full` the text goes out.
    char* room = base + t.heldBytes.size() - 32;
    char* full = base + heldLimit;
    auto grow = [&](std::size_t more) {
        std::size_t used = static_cast<std::size_t>(w - base);
        growHeld(t, used + more + 32);
        base = t.heldBytes.data();
        w = base + used;
        room = base + t.heldBytes.size() - 32;
        full = base + heldLimit;
    };
    for (;;) {
        if (w > room) grow(32);
        std::memcpy(w, &ref->text, 8);
        w += ref->text >> 56;
        p += n + 2;
        if (w >= full) break;
#if defined(__SSE2__)
        if (end - p >= 16) {
            for (;;) {
                __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), block);
                if (unsigned stops = textStops(block)) {
                    unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
                    w += k;
                    p += k;
                    break;
                }
                w += 16;
                p += 16;
                if (end - p < 16) {
                    const char* q = findAny<'<', '&', '\r'>(p, end);
                    std::size_t k = static_cast<std::size_t>(q - p);
                    if (w + k > room) grow(k);
                    copyBytes(w, p, k);
                    w += k;
                    p = q;
                    break;
                }
                if (w > room) grow(16);
            }
        } else
#endif
        {
            if (p == end) break;
            const char* q = findAny<'<', '&', '\r'>(p, end);
            std::size_t k = static_cast<std::size_t>(q - p);
            if (w + k > room) grow(k);
            copyBytes(w, p, k);
            w += k;
            p = q;
        }
        if (w >= full || p == end || *p != '&') break;
        ref = shortReferenceAt(t, p, end, n);
        if (!ref) break;
    }
    joined(t, w);
    return p;
}

[[gnu::always_inline]] inline const char* joinReferences(Tokenizer& t, const char* p, const char* end, const ShortReference* ref, unsigned n)
{
    return joinReferencesAt(t, joinRoom(t, 8), p, end, ref, n);
}

#if defined(__SSE2__)
// A text that starts nothing held and ends within its block in a short reference: its bytes go
// to heldBytes with the reference at once, as the block, not held as a view and copied. q is
// at the reference.
[[gnu::always_inline]] inline const char* joinTextAndReferences(Tokenizer& t, const char* p, __m128i block, const char* q, const char* end,
                                                               const ShortReference* ref, unsigned n)
{
    char* w = joinRoom(t, 8 + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), block);
    return joinReferencesAt(t, w + (q - p), q, end, ref, n);
}
#endif

#if defined(__SSE2__)
// Where a start tag's bytes from r end with ">" among the first 32 (0 when not there), and the
// slot and key of tagCopies for them: a hash of the length, the first two bytes and the two
// before ">", as rows tell their cells apart by a value's end (class="odd", class="even").
[[gnu::always_inline]] inline unsigned tagCopyFor(const char* r, __m128i& a, __m128i& b, std::uint64_t& key)
{
    a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16));
    __m128i gt = _mm_set1_epi8('>');
    unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, gt))) |
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, gt))) << 16;
    if (ends == 0) return 0;
    unsigned length = static_cast<unsigned>(__builtin_ctz(ends)) + 1;
    std::uint16_t head, tail;
    std::memcpy(&head, r, 2);
    std::memcpy(&tail, r + (length >= 3 ? length - 3 : 0), 2);
    key = ((head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ (length * 0x165667B19E3779F9ULL)) | 1;
    return length;
}

// Whether the slot holds the token of exactly these bytes: the kept ones end in their first
// ">", so bytes alike up to this tag's first ">" are the same tag.
[[gnu::always_inline]] inline bool sameTagCopy(const Tokenizer& t, unsigned slot, unsigned length, __m128i a, __m128i b)
{
    if (!t.tagCopyFilled[slot]) return false;
    const __m128i* kept = reinterpret_cast<const __m128i*>(t.tagCopyBytes[slot]);
    std::uint64_t same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_load_si128(kept)))) |
                         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_load_si128(kept + 1))))) << 16;
    std::uint64_t want = (std::uint64_t(1) << length) - 1;
    return (same & want) == want;
}

// After the fast path read a start tag of `length` bytes from r into t.token: the second time
// these bytes come, the token is kept for them.
[[gnu::noinline]] void keepTagCopy(Tokenizer& t, const char* r, unsigned length, std::uint64_t key)
{
    unsigned slot = static_cast<unsigned>(key >> 60);
    if (t.tagCopyKey[slot] != key || t.tagCopyLength[slot] != length) {
        t.tagCopyKey[slot] = key;
        t.tagCopyLength[slot] = static_cast<std::uint8_t>(length);
        t.tagCopyFilled[slot] = false;
        return;
    }
    Token& copy = t.tagCopies[slot];
    copy.kind = TokenKind::startTag;
    copy.name = t.token.name;
    copy.nameWords = t.token.nameWords;
    copy.nameLow = t.token.nameLow;
    copy.nameHigh = t.token.nameHigh;
    copy.selfClosing = false;
    copy.attributeCount = t.token.attributeCount;
    if (copy.attributes.size() < copy.attributeCount) copy.attributes.resize(copy.attributeCount);
    for (std::size_t i = 0; i < copy.attributeCount; ++i) {
        copy.attributes[i].name = t.token.attributes[i].name;
        copy.attributes[i].value = t.token.attributes[i].value;
    }
    std::memcpy(t.tagCopyBytes[slot], r, 32);
    t.tagCopyFilled[slot] = true;
}
#endif

// A tag that is not a plain name seen lately: a start tag repeated with the same attributes,
// a new plain name, a name with attributes, or one the states read. r is past "<" or "</";
// returns where the lane goes on, with t.state set.
[[gnu::noinline]] const char* otherTag(Tokenizer& t, const char* r, const char* end, TokenKind kind)
{
    const char* p;
#if defined(__SSE2__)
    unsigned n;
    char stop;
    unsigned copyLength = 0;
    std::uint64_t copyKey = 0;
    if (kind == TokenKind::startTag && end - r >= 32) {
        __m128i a, b;
        copyLength = tagCopyFor(r, a, b, copyKey);
        if (copyLength && sameTagCopy(t, static_cast<unsigned>(copyKey >> 60), copyLength, a, b)) {
            emitPlainTag(t, t.tagCopies[copyKey >> 60], true);
            return r + copyLength;
        }
    }
    if (end - r >= 16 && isAlpha(static_cast<unsigned char>(*r))) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        __m128i letter;
        n = static_cast<unsigned>(__builtin_ctz(~alphanumericBytes(block, letter)));
        if (n < 8 && r[n] == '>') {
            std::uint64_t raw;
            std::memcpy(&raw, r, 8);
            Token* known = newPlainTag(t, raw, _mm_or_si128(block, _mm_and_si128(letter, _mm_set1_epi8(0x20))), n);
            known->kind = kind;
            emitPlainTag(t, *known, kind == TokenKind::startTag);
            return r + n + 1;
        }
    }
    if (end - r >= 16 && plainTagName(t, r, n, stop)) {
        t.handed = &t.token;
        t.token.kind = kind;
        t.token.attributeCount = 0;
        t.attributeIndexed = 0;
        t.token.selfClosing = false;
        t.attributeOpen = false;
        p = r + n + 1;
        if (stop == ' ') {
            t.state = beforeAttributeNameState;
            bool emitted = false;
            if (plainAttributes(t, p, end, emitted) && emitted && copyLength && p == r + copyLength)
                keepTagCopy(t, r, copyLength, copyKey);
            return p;
        }
        emitPlainTag(t, t.token, kind == TokenKind::startTag);
        return p;
    }
#endif
    if (r == end || !isAlpha(static_cast<unsigned char>(*r))) {
        t.state = kind == TokenKind::endTag ? endTagOpenState : tagOpenState;
        return r;
    }
    newTag(t, kind);
    bool upper;
    p = scanName(byteClasses.tagName, r, end, upper);
    appendName(t.token.name, r, p, upper);
    bound(t, t.token.name);
    if (p == end || *p != '>') {
        t.state = tagNameState;
        return p;
    }
    ++p;
    emitTag(t);
    return p;
}

// A tag at lt ("<" or "</" and a plain name seen lately with ">") handed on with its token;
// false for any other.
template <bool guarded>
[[gnu::always_inline]] inline bool knownTagAt(Tokenizer& t, const char* lt, const char* end, const char*& p)
{
    if (guarded && end - lt < 18) return false;
    const char* r = lt + 1;
    TokenKind kind = TokenKind::startTag;
    if (*r == '/') {
        ++r;
        kind = TokenKind::endTag;
    }
    std::uint64_t raw;
    std::memcpy(&raw, r, 8);
    unsigned n;
    Token* known = knownPlainTag(t, raw, n);
    if (!known) return false;
    known->kind = kind;
    p = r + n + 1;
    emitPlainTag(t, *known, kind == TokenKind::startTag);
    return true;
}

// Bytes a step of readSteps reads from where it starts at most, but for the calls that test
// for themselves.
constexpr std::ptrdiff_t stepReach = 48;

// The steps of readData from p while p < stop; unless `guarded`, stop is stepReach bytes
// before the end and the steps test nothing for it.
template <bool guarded>
[[gnu::always_inline]] inline const char* readSteps(Tokenizer& t, const char* p, const char* end, const char* stop)
{
    while (p < stop) {
        char c = *p;
        if (c == '<') {
            if (knownTagAt<guarded>(t, p, end, p)) {
                if (t.state != dataState) return p;
                continue;
            }
            const char* r = p + 1;
            TokenKind kind = TokenKind::startTag;
            if (r < end && *r == '/') {
                ++r;
                kind = TokenKind::endTag;
            }
#if defined(__SSE2__)
            if (kind == TokenKind::startTag && (!guarded || end - r >= 32)) {
                __m128i a, b;
                std::uint64_t copyKey;
                unsigned copyLength = tagCopyFor(r, a, b, copyKey);
                if (copyLength && sameTagCopy(t, static_cast<unsigned>(copyKey >> 60), copyLength, a, b)) {
                    emitPlainTag(t, t.tagCopies[copyKey >> 60], true);
                    p = r + copyLength;
                    if (t.state != dataState) return p;
                    continue;
                }
            }
#endif
            p = otherTag(t, r, end, kind);
            if (t.state != dataState) return p;
            continue;
        }
        // A line break and the indent of the next tag, as most pages write them: the spaces
        // counted in a word. Held knowing that they are white space alone, or skipped where the
        // tree builder would drop them before a tag that follows at once.
        if (c == '\n' && (!guarded || end - p >= 9) && t.heldText.empty()) {
            std::uint64_t word;
            std::memcpy(&word, p + 1, 8);
            if (std::uint64_t other = word ^ 0x2020202020202020ull) {
                unsigned k = 1 + (static_cast<unsigned>(__builtin_ctzll(other)) >> 3);
                if (p[k] == '<') {
                    if (t.dropSpaceText && knownTagAt<guarded>(t, p + k, end, p)) {
                        if (t.state != dataState) return p;
                        continue;
                    }
                    t.heldText = std::string_view(p, k);
                    t.heldSpace = true;
                    p += k;
                    continue;
                }
                // Text after the indent, as in a cell written on lines of its own.
                if (p[k] != '&' && p[k] != '\r') {
                    const char* q = findAny<'<', '&', '\r'>(p + k + 1, end);
                    t.heldText = std::string_view(p, static_cast<std::size_t>(q - p));
                    p = q;
                    continue;
                }
            }
        }
        if (c == '&') {
            // "&auml;" and the like straight here: a short name with ";" is the only match.
            unsigned n;
            if (const ShortReference* ref = shortReferenceAt<guarded>(t, p, end, n)) {
                p = joinReferences(t, p, end, ref, n);
                continue;
            }
            startReference(t, dataState);
            return p + 1;
        }
        if (c == '\r') {
            p = carriageReturn(t, p, end);
            continue;
        }
#if defined(__SSE2__)
        // Most texts end within a block. White space alone is held knowing that, and skipped
        // where the tree builder would drop it before the tag that follows at once.
        if (!guarded || end - p >= 16) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (unsigned stops = textStops(block)) {
                unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
                if (static_cast<unsigned char>(c) <= ' ' && t.heldText.empty()) {
                    __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))),
                                                 _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\f'))));
                    unsigned text = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & ((1u << k) - 1);
                    if (text == 0 && t.dropSpaceText && p[k] == '<' && knownTagAt<guarded>(t, p + k, end, p)) {
                        if (t.state != dataState) return p;
                        continue;
                    }
                    t.heldText = std::string_view(p, k);
                    t.heldSpace = text == 0;
                    p += k;
                    continue;
                }
                unsigned n;
                const ShortReference* ref;
                if (p[k] == '&' && t.heldText.empty() && (ref = shortReferenceAt<guarded>(t, p + k, end, n))) {
                    p = joinTextAndReferences(t, p, block, p + k, end, ref, n);
                    continue;
                }
                holdChunkText(t, p, k);
                p += k;
                continue;
            }
            const char* q = findAny<'<', '&', '\r'>(p + 16, end);
            holdChunkText(t, p, static_cast<std::size_t>(q - p));
            p = q;
            continue;
        }
#endif
        const char* q = findAny<'<', '&', '\r'>(p, end);
        holdChunkText(t, p, static_cast<std::size_t>(q - p));
        p = q;
    }
    return p;
}

// The data state as most pages fill it: text, tags, short references; the rest goes to the
// states. Returns where they go on.
[[gnu::noinline]] const char* readData(Tokenizer& t, const char* p, const char* end)
{
    if (end - p > stepReach) {
        p = readSteps<false>(t, p, end, end - stepReach);
        if (t.state != dataState) return p;
    }
    return readSteps<true>(t, p, end, end);
}

void readChunk(Tokenizer& t, const char* p, const char* end);

void run(Tokenizer& t, const char* p, const char* end)
{
    t.chunkBegin = p;
    t.chunkEnd = end;
    readChunk(t, p, end);
    // The chunk's bytes are gone after this call: what is held of them goes out.
    flushText(t);
    t.chunkBegin = t.chunkEnd = nullptr;
}

void readChunk(Tokenizer& t, const char* p, const char* end)
{
    if (p < end && t.skipLinefeed) {
        if (*p == '\n') ++p;
        t.skipLinefeed = false;
    }
    while (p < end) {
        switch (t.state) {
        case dataState:
            p = readData(t, p, end);
            break;
        case rcdataState:
        case rawtextState:
        case scriptDataState:
        case plaintextState:
        case scriptDataEscapedState:
        case scriptDataDoubleEscapedState: {
            int s = t.state;
            const char* q = s == rcdataState ? findAny<'<', '&', '\r', '\0'>(p, end)
                            : s == plaintextState ? findAny<'\r', '\0'>(p, end)
                            : s == rawtextState || s == scriptDataState ? findAny<'<', '\r', '\0'>(p, end)
                                                                       : findAny<'<', '-', '\r', '\0'>(p, end);
            emitText(t, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            char c = *p;
            if (c == '\r') {
                p = carriageReturn(t, p, end);
            } else if (c == '\0') {
                ++p;
                emitText(t, replacement);
            } else if (c == '&') {
                ++p;
                startReference(t, rcdataState);
            } else if (c == '-') {
                ++p;
                emitText(t, "-");
                t.state = s == scriptDataEscapedState ? scriptDataEscapedDashState : scriptDataDoubleEscapedDashState;
            } else {  // '<'
                ++p;
                if (s == scriptDataDoubleEscapedState) {
                    emitText(t, "<");
                    t.state = scriptDataDoubleEscapedLessThanState;
                } else {
                    t.state = s == rcdataState      ? rcdataLessThanState
                              : s == rawtextState   ? rawtextLessThanState
                              : s == scriptDataState ? scriptDataLessThanState
                                                     : scriptDataEscapedLessThanState;
                }
            }
            break;
        }
        case cdataSectionState: {
            const char* q = findAny<']', '\r'>(p, end);
            emitText(t, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            if (*p == ']') {
                ++p;
                t.state = cdataSectionBracketState;
            } else {
                p = carriageReturn(t, p, end);
            }
            break;
        }
        case cdataSectionBracketState: {
            Input in = readInput(t, p, end);
            if (in.c == ']') {
                p += in.length;
                t.state = cdataSectionEndState;
            } else {
                emitText(t, "]");
                t.state = cdataSectionState;
            }
            break;
        }
        case cdataSectionEndState: {
            Input in = readInput(t, p, end);
            if (in.c == ']') {
                p += in.length;
                emitText(t, "]");
            } else if (in.c == '>') {
                p += in.length;
                t.state = dataState;
            } else {
                emitText(t, "]]");
                t.state = cdataSectionState;
            }
            break;
        }
        case tagOpenState: {
            Input in = readInput(t, p, end);
            if (in.c == '!') {
                p += in.length;
                t.temp.clear();
                t.state = markupDeclarationOpenState;
            } else if (in.c == '/') {
                p += in.length;
                t.state = endTagOpenState;
            } else if (isAlpha(in.c)) {
                newTag(t, TokenKind::startTag);
                t.state = tagNameState;
            } else if (in.c == '?') {
                t.comment.clear();
                t.state = bogusCommentState;
            } else {
                emitText(t, "<");
                t.state = dataState;
            }
            break;
        }
        case endTagOpenState: {
            Input in = readInput(t, p, end);
            if (isAlpha(in.c)) {
                newTag(t, TokenKind::endTag);
                t.state = tagNameState;
            } else if (in.c == '>') {
                p += in.length;
                t.state = dataState;
            } else {
                t.comment.clear();
                t.state = bogusCommentState;
            }
            break;
        }
        case tagNameState: {
            bool upper;
            const char* q = scanName(byteClasses.tagName, p, end, upper);
            appendName(t.token.name, p, q, upper);
            bound(t, t.token.name);
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            p += in.length;
            if (isSpace(in.c)) {
                t.state = beforeAttributeNameState;
            } else if (in.c == '/') {
                t.state = selfClosingStartTagState;
            } else if (in.c == '>') {
                emitTag(t);
            } else {  // NUL
                add(t, t.token.name, replacement);
            }
            break;
        }
        case rcdataLessThanState:
        case rawtextLessThanState: {
            Input in = readInput(t, p, end);
            int text = t.state == rcdataLessThanState ? rcdataState : rawtextState;
            if (in.c == '/') {
                p += in.length;
                t.temp.clear();
                t.returnState = text;
                t.state = textEndTagOpenState;
            } else {
                emitText(t, "<");
                t.state = text;
            }
            break;
        }
        case scriptDataLessThanState: {
            Input in = readInput(t, p, end);
            if (in.c == '/') {
                p += in.length;
                t.temp.clear();
                t.returnState = scriptDataState;
                t.state = textEndTagOpenState;
            } else if (in.c == '!') {
                p += in.length;
                emitText(t, "<!");
                t.state = scriptDataEscapeStartState;
            } else {
                emitText(t, "<");
                t.state = scriptDataState;
            }
            break;
        }
        case textEndTagOpenState: {
            Input in = readInput(t, p, end);
            if (isAlpha(in.c)) {
                newTag(t, TokenKind::endTag);
                t.state = textEndTagNameState;
            } else {
                emitText(t, "</");
                t.state = t.returnState;
            }
            break;
        }
        case textEndTagNameState: {
            Input in = readInput(t, p, end);
            if (isAlpha(in.c)) {
                p += in.length;
                add(t, t.token.name, toLower(in.c));
                add(t, t.temp, static_cast<char>(in.c));
                break;
            }
            if (appropriateEndTag(t)) {
                if (isSpace(in.c)) {
                    p += in.length;
                    t.state = beforeAttributeNameState;
                    break;
                }
                if (in.c == '/') {
                    p += in.length;
                    t.state = selfClosingStartTagState;
                    break;
                }
                if (in.c == '>') {
                    p += in.length;
                    emitTag(t);
                    break;
                }
            }
            emitText(t, "</");
            emitText(t, t.temp);
            t.state = t.returnState;
            break;
        }
        case scriptDataEscapeStartState:
        case scriptDataEscapeStartDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                emitText(t, "-");
                t.state = t.state == scriptDataEscapeStartState ? scriptDataEscapeStartDashState
                                                                : scriptDataEscapedDashDashState;
            } else {
                t.state = scriptDataState;
            }
            break;
        }
        case scriptDataEscapedDashState:
        case scriptDataEscapedDashDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                emitText(t, "-");
                t.state = scriptDataEscapedDashDashState;
            } else if (in.c == '<') {
                p += in.length;
                t.state = scriptDataEscapedLessThanState;
            } else if (in.c == '>' && t.state == scriptDataEscapedDashDashState) {
                p += in.length;
                emitText(t, ">");
                t.state = scriptDataState;
            } else {
                t.state = scriptDataEscapedState;
            }
            break;
        }
        case scriptDataEscapedLessThanState: {
            Input in = readInput(t, p, end);
            if (in.c == '/') {
                p += in.length;
                t.temp.clear();
                t.returnState = scriptDataEscapedState;
                t.state = textEndTagOpenState;
            } else if (isAlpha(in.c)) {
                t.temp.clear();
                emitText(t, "<");
                t.state = scriptDataDoubleEscapeStartState;
            } else {
                emitText(t, "<");
                t.state = scriptDataEscapedState;
            }
            break;
        }
        case scriptDataDoubleEscapeStartState:
        case scriptDataDoubleEscapeEndState: {
            Input in = readInput(t, p, end);
            bool start = t.state == scriptDataDoubleEscapeStartState;
            if (isSpace(in.c) || in.c == '/' || in.c == '>') {
                p += in.length;
                bool script = t.temp == "script";
                t.state = script == start ? scriptDataDoubleEscapedState : scriptDataEscapedState;
                emitText(t, in.text);
            } else if (isAlpha(in.c)) {
                p += in.length;
                add(t, t.temp, toLower(in.c));
                emitText(t, in.text);
            } else {
                t.state = start ? scriptDataEscapedState : scriptDataDoubleEscapedState;
            }
            break;
        }
        case scriptDataDoubleEscapedDashState:
        case scriptDataDoubleEscapedDashDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                emitText(t, "-");
                t.state = scriptDataDoubleEscapedDashDashState;
            } else if (in.c == '<') {
                p += in.length;
                emitText(t, "<");
                t.state = scriptDataDoubleEscapedLessThanState;
            } else if (in.c == '>' && t.state == scriptDataDoubleEscapedDashDashState) {
                p += in.length;
                emitText(t, ">");
                t.state = scriptDataState;
            } else {
                t.state = scriptDataDoubleEscapedState;
            }
            break;
        }
        case scriptDataDoubleEscapedLessThanState: {
            Input in = readInput(t, p, end);
            if (in.c == '/') {
                p += in.length;
                t.temp.clear();
                emitText(t, "/");
                t.state = scriptDataDoubleEscapeEndState;
            } else {
                t.state = scriptDataDoubleEscapedState;
            }
            break;
        }
        case beforeAttributeNameState: {
            bool emitted = false;
            if (plainAttributes(t, p, end, emitted) || p == end) break;
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
            } else if (in.c == '/' || in.c == '>') {
                t.state = afterAttributeNameState;
            } else if (in.c == '=') {
                p += in.length;
                startAttribute(t);
                currentAttribute(t).name += '=';
                t.state = attributeNameState;
            } else {
                startAttribute(t);
                t.state = attributeNameState;
            }
            break;
        }
        case attributeNameState: {
            bool upper;
            const char* q = scanName(byteClasses.attributeName, p, end, upper);
            appendName(currentAttribute(t).name, p, q, upper);
            bound(t, currentAttribute(t).name);
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            if (isSpace(in.c) || in.c == '/' || in.c == '>') {
                t.state = afterAttributeNameState;
            } else if (in.c == '=') {
                p += in.length;
                t.state = beforeAttributeValueState;
            } else {  // NUL
                p += in.length;
                add(t, currentAttribute(t).name, replacement);
            }
            break;
        }
        case afterAttributeNameState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
            } else if (in.c == '/') {
                p += in.length;
                t.state = selfClosingStartTagState;
            } else if (in.c == '=') {
                p += in.length;
                t.state = beforeAttributeValueState;
            } else if (in.c == '>') {
                p += in.length;
                emitTag(t);
            } else {
                startAttribute(t);
                t.state = attributeNameState;
            }
            break;
        }
        case beforeAttributeValueState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
            } else if (in.c == '"') {
                p += in.length;
                t.state = attributeValueDoubleQuotedState;
            } else if (in.c == '\'') {
                p += in.length;
                t.state = attributeValueSingleQuotedState;
            } else if (in.c == '>') {
                p += in.length;
                emitTag(t);
            } else {
                t.state = attributeValueUnquotedState;
            }
            break;
        }
        case attributeValueDoubleQuotedState:
        case attributeValueSingleQuotedState: {
            bool dq = t.state == attributeValueDoubleQuotedState;
            const char* q = dq ? findAny<'"', '&', '\r', '\0'>(p, end) : findAny<'\'', '&', '\r', '\0'>(p, end);
            std::string& value = currentAttribute(t).value;
            add(t, value, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            p += in.length;
            if (in.c == '&') {
                startReference(t, t.state);
            } else if (in.c == 0) {
                add(t, value, replacement);
            } else if (in.c == '\n') {
                add(t, value, '\n');
            } else {
                t.state = afterAttributeValueQuotedState;
            }
            break;
        }
        case attributeValueUnquotedState: {
            std::string& value = currentAttribute(t).value;
            const char* q = p;
            while (q < end && byteClasses.unquotedValue[static_cast<unsigned char>(*q)]) ++q;
            add(t, value, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            p += in.length;
            if (isSpace(in.c)) {
                t.state = beforeAttributeNameState;
            } else if (in.c == '&') {
                startReference(t, attributeValueUnquotedState);
            } else if (in.c == '>') {
                emitTag(t);
            } else {  // NUL
                add(t, value, replacement);
            }
            break;
        }
        case afterAttributeValueQuotedState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
                t.state = beforeAttributeNameState;
            } else if (in.c == '/') {
                p += in.length;
                t.state = selfClosingStartTagState;
            } else if (in.c == '>') {
                p += in.length;
                emitTag(t);
            } else {
                t.state = beforeAttributeNameState;
            }
            break;
        }
        case selfClosingStartTagState: {
            Input in = readInput(t, p, end);
            if (in.c == '>') {
                p += in.length;
                t.token.selfClosing = true;
                emitTag(t);
            } else {
                t.state = beforeAttributeNameState;
            }
            break;
        }
        case bogusCommentState: {
            const char* q = findAny<'>', '\r', '\0'>(p, end);
            add(t, t.comment, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            p += in.length;
            if (in.c == '>')
                emitComment(t);
            else if (in.c == 0)
                add(t, t.comment, replacement);
            else
                add(t, t.comment, '\n');
            break;
        }
        case markupDeclarationOpenState: {
            Input in = readInput(t, p, end);
            unsigned first = t.temp.empty() ? in.c : static_cast<unsigned char>(t.temp[0]);
            int got = -1;
            if (first == '-')
                got = matchKeyword(t, in.c, "--", false);
            else if (toLower(first) == 'd')
                got = matchKeyword(t, in.c, "doctype", true);
            else if (first == '[')
                got = matchKeyword(t, in.c, "[CDATA[", false);
            if (got == 0) {
                p += in.length;
            } else if (got < 0) {
                // What was read of a keyword is plain text, as bogus comment data.
                t.comment = t.temp;
                t.state = bogusCommentState;
            } else {
                p += in.length;
                if (t.temp[0] == '-') {
                    t.comment.clear();
                    t.state = commentStartState;
                } else if (t.temp[0] == '[') {
                    // The tree builder sets allowCdata as it reads the text before.
                    flushText(t);
                    if (t.allowCdata) {
                        t.state = cdataSectionState;
                    } else {
                        t.comment = t.temp;
                        t.state = bogusCommentState;
                    }
                } else {
                    t.state = doctypeState;
                }
            }
            break;
        }
        case commentStartState:
        case commentStartDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                t.state = t.state == commentStartState ? commentStartDashState : commentEndState;
            } else if (in.c == '>') {
                p += in.length;
                emitComment(t);
            } else {
                if (t.state == commentStartDashState) t.comment += '-';
                t.state = commentState;
            }
            break;
        }
        case commentState: {
            const char* q = findAny<'<', '-', '\r', '\0'>(p, end);
            add(t, t.comment, std::string_view(p, static_cast<std::size_t>(q - p)));
            p = q;
            if (p == end) break;
            Input in = readInput(t, p, end);
            p += in.length;
            if (in.c == '<') {
                add(t, t.comment, '<');
                t.state = commentLessThanState;
            } else if (in.c == '-') {
                t.state = commentEndDashState;
            } else if (in.c == 0) {
                add(t, t.comment, replacement);
            } else {
                add(t, t.comment, '\n');
            }
            break;
        }
        case commentLessThanState: {
            Input in = readInput(t, p, end);
            if (in.c == '!') {
                p += in.length;
                t.comment += '!';
                t.state = commentLessThanBangState;
            } else if (in.c == '<') {
                p += in.length;
                add(t, t.comment, '<');
            } else {
                t.state = commentState;
            }
            break;
        }
        case commentLessThanBangState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                t.state = commentLessThanBangDashState;
            } else {
                t.state = commentState;
            }
            break;
        }
        case commentLessThanBangDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                t.state = commentLessThanBangDashDashState;
            } else {
                t.state = commentEndDashState;
            }
            break;
        }
        case commentLessThanBangDashDashState:
            t.state = commentEndState;
            break;
        case commentEndDashState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                t.state = commentEndState;
            } else {
                add(t, t.comment, '-');
                t.state = commentState;
            }
            break;
        }
        case commentEndState: {
            Input in = readInput(t, p, end);
            if (in.c == '>') {
                p += in.length;
                emitComment(t);
            } else if (in.c == '!') {
                p += in.length;
                t.state = commentEndBangState;
            } else if (in.c == '-') {
                p += in.length;
                add(t, t.comment, '-');
            } else {
                add(t, t.comment, "--");
                t.state = commentState;
            }
            break;
        }
        case commentEndBangState: {
            Input in = readInput(t, p, end);
            if (in.c == '-') {
                p += in.length;
                add(t, t.comment, "--!");
                t.state = commentEndDashState;
            } else if (in.c == '>') {
                p += in.length;
                emitComment(t);
            } else {
                add(t, t.comment, "--!");
                t.state = commentState;
            }
            break;
        }
        case doctypeState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) p += in.length;
            t.state = beforeDoctypeNameState;
            break;
        }
        case beforeDoctypeNameState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
                break;
            }
            p += in.length;
            newDoctype(t);
            if (in.c == '>') {
                emitDoctypeQuirks(t);
                break;
            }
            t.token.hasName = true;
            if (in.c == 0)
                t.token.name = replacement;
            else if (isUpper(in.c))
                t.token.name = toLower(in.c);
            else
                t.token.name = in.text;
            t.state = doctypeNameState;
            break;
        }
        case doctypeNameState: {
            Input in = readInput(t, p, end);
            p += in.length;
            if (isSpace(in.c))
                t.state = afterDoctypeNameState;
            else if (in.c == '>')
                emitDoctype(t);
            else if (in.c == 0)
                add(t, t.token.name, replacement);
            else if (isUpper(in.c))
                add(t, t.token.name, toLower(in.c));
            else
                add(t, t.token.name, in.text);
            break;
        }
        case afterDoctypeNameState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
            } else if (in.c == '>') {
                p += in.length;
                emitDoctype(t);
            } else {
                t.temp.clear();
                t.state = doctypeKeywordState;
            }
            break;
        }
        case doctypeKeywordState: {
            Input in = readInput(t, p, end);
            unsigned first = static_cast<unsigned char>(toLower(t.temp.empty() ? in.c : static_cast<unsigned char>(t.temp[0])));
            int got = first == 'p' ? matchKeyword(t, in.c, "public", true)
                      : first == 's' ? matchKeyword(t, in.c, "system", true)
                                     : -1;
            if (got == 0) {
                p += in.length;
            } else if (got < 0) {
                t.token.forceQuirks = true;
                t.state = bogusDoctypeState;
            } else {
                p += in.length;
                t.state = first == 'p' ? afterDoctypePublicKeywordState : afterDoctypeSystemKeywordState;
            }
            break;
        }
        case afterDoctypePublicKeywordState:
        case beforeDoctypePublicIdentifierState:
        case afterDoctypeSystemKeywordState:
        case beforeDoctypeSystemIdentifierState: {
            Input in = readInput(t, p, end);
            bool publicId = t.state == afterDoctypePublicKeywordState || t.state == beforeDoctypePublicIdentifierState;
            bool keyword = t.state == afterDoctypePublicKeywordState || t.state == afterDoctypeSystemKeywordState;
            if (isSpace(in.c)) {
                p += in.length;
                if (keyword)
                    t.state = publicId ? beforeDoctypePublicIdentifierState : beforeDoctypeSystemIdentifierState;
            } else if (in.c == '"' || in.c == '\'') {
                p += in.length;
                bool dq = in.c == '"';
                if (publicId) {
                    t.token.hasPublicId = true;
                    t.token.publicId.clear();
                    t.state = dq ? doctypePublicIdentifierDoubleQuotedState : doctypePublicIdentifierSingleQuotedState;
                } else {
                    t.token.hasSystemId = true;
                    t.token.systemId.clear();
                    t.state = dq ? doctypeSystemIdentifierDoubleQuotedState : doctypeSystemIdentifierSingleQuotedState;
                }
            } else if (in.c == '>') {
                p += in.length;
                emitDoctypeQuirks(t);
            } else {
                t.token.forceQuirks = true;
                t.state = bogusDoctypeState;
            }
            break;
        }
        case doctypePublicIdentifierDoubleQuotedState:
        case doctypePublicIdentifierSingleQuotedState:
        case doctypeSystemIdentifierDoubleQuotedState:
        case doctypeSystemIdentifierSingleQuotedState: {
            Input in = readInput(t, p, end);
            p += in.length;
            bool publicId = t.state == doctypePublicIdentifierDoubleQuotedState ||
                            t.state == doctypePublicIdentifierSingleQuotedState;
            bool dq = t.state == doctypePublicIdentifierDoubleQuotedState ||
                      t.state == doctypeSystemIdentifierDoubleQuotedState;
            std::string& id = publicId ? t.token.publicId : t.token.systemId;
            if (in.c == (dq ? '"' : '\''))
                t.state = publicId ? afterDoctypePublicIdentifierState : afterDoctypeSystemIdentifierState;
            else if (in.c == 0)
                add(t, id, replacement);
            else if (in.c == '>')
                emitDoctypeQuirks(t);
            else
                add(t, id, in.text);
            break;
        }
        case afterDoctypePublicIdentifierState:
        case betweenDoctypePublicAndSystemIdentifiersState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
                t.state = betweenDoctypePublicAndSystemIdentifiersState;
            } else if (in.c == '>') {
                p += in.length;
                emitDoctype(t);
            } else if (in.c == '"' || in.c == '\'') {
                p += in.length;
                t.token.hasSystemId = true;
                t.token.systemId.clear();
                t.state = in.c == '"' ? doctypeSystemIdentifierDoubleQuotedState
                                      : doctypeSystemIdentifierSingleQuotedState;
            } else {
                t.token.forceQuirks = true;
                t.state = bogusDoctypeState;
            }
            break;
        }
        case afterDoctypeSystemIdentifierState: {
            Input in = readInput(t, p, end);
            if (isSpace(in.c)) {
                p += in.length;
            } else if (in.c == '>') {
                p += in.length;
                emitDoctype(t);
            } else {
                t.state = bogusDoctypeState;
            }
            break;
        }
        case bogusDoctypeState: {
            p = findAny<'>'>(p, end);
            if (p == end) break;
            ++p;
            emitDoctype(t);
            break;
        }
        case characterReferenceState: {
            // Mostly the whole "name;" is in the chunk: one lookup. A name with ";" is always
            // the longest match, as no name goes on past its ";".
            if (end - p > 32) {
                const char* q = p;
                while (q < p + 32 && isAlphanumeric(static_cast<unsigned char>(*q))) ++q;
                if (q > p && *q == ';') {
                    if (const NamedReference* r = findNamedReference(std::string_view(p, static_cast<std::size_t>(q + 1 - p)))) {
                        p = q + 1;
                        t.state = t.returnState;
                        flushReference(t, r->value);
                        break;
                    }
                }
            }
            Input in = readInput(t, p, end);
            if (isAlphanumeric(in.c)) {
                t.referenceLo = 0;
                t.referenceHi = namedReferences().size();
                t.referenceMatch = 0;
                t.state = namedCharacterReferenceState;
            } else if (in.c == '#') {
                p += in.length;
                t.temp += '#';
                t.state = numericCharacterReferenceState;
            } else {
                t.state = t.returnState;
                flushReference(t, t.temp);
            }
            break;
        }
        case namedCharacterReferenceState: {
            Input in = readInput(t, p, end);
            std::size_t depth = t.temp.size() - 1;
            if (in.c < 0x80 && in.length == 1 &&
                narrowNamedReferences(t.referenceLo, t.referenceHi, depth, static_cast<char>(in.c))) {
                p += in.length;
                t.temp += static_cast<char>(in.c);
                if (namedReferences()[t.referenceLo].name.size() == depth + 1) {
                    t.referenceMatch = depth + 1;
                    t.referenceIndex = t.referenceLo;
                    // No name goes on past ";": done without looking further.
                    if (in.c == ';') finishNamedReference(t, -1);
                }
            } else {
                finishNamedReference(t, static_cast<int>(in.c));
            }
            break;
        }
        case numericCharacterReferenceState: {
            Input in = readInput(t, p, end);
            t.referenceCode = 0;
            if (in.c == 'x' || in.c == 'X') {
                p += in.length;
                t.temp += static_cast<char>(in.c);
                t.state = hexadecimalCharacterReferenceStartState;
            } else {
                t.state = decimalCharacterReferenceStartState;
            }
            break;
        }
        case hexadecimalCharacterReferenceStartState:
        case decimalCharacterReferenceStartState: {
            Input in = readInput(t, p, end);
            bool hex = t.state == hexadecimalCharacterReferenceStartState;
            if (hex ? isHexDigit(in.c) : isDigit(in.c)) {
                t.state = hex ? hexadecimalCharacterReferenceState : decimalCharacterReferenceState;
            } else {
                t.state = t.returnState;
                flushReference(t, t.temp);
            }
            break;
        }
        case hexadecimalCharacterReferenceState:
        case decimalCharacterReferenceState: {
            Input in = readInput(t, p, end);
            bool hex = t.state == hexadecimalCharacterReferenceState;
            if (hex ? isHexDigit(in.c) : isDigit(in.c)) {
                p += in.length;
                unsigned digit = isDigit(in.c) ? in.c - '0' : (in.c | 0x20) - 'a' + 10;
                // Past U+10FFFF the value no longer matters, only that it is too large.
                if (t.referenceCode <= 0x10FFFF) t.referenceCode = t.referenceCode * (hex ? 16 : 10) + digit;
            } else {
                if (in.c == ';') p += in.length;
                finishNumericReference(t);
            }
            break;
        }
        }
    }
}

// What each state does at the end of the input; a state that reconsumes loops again.
void finishStates(Tokenizer& t)
{
    for (;;) {
        switch (t.state) {
        case tagOpenState:
            emitText(t, "<");
            return;
        case endTagOpenState:
            emitText(t, "</");
            return;
        case rcdataLessThanState:
        case rawtextLessThanState:
        case scriptDataLessThanState:
        case scriptDataEscapedLessThanState:
            emitText(t, "<");
            return;
        case textEndTagOpenState:
            emitText(t, "</");
            return;
        case textEndTagNameState:
            emitText(t, "</");
            emitText(t, t.temp);
            return;
        case cdataSectionBracketState:
            emitText(t, "]");
            return;
        case cdataSectionEndState:
            emitText(t, "]]");
            return;
        case bogusCommentState:
        case commentStartState:
        case commentStartDashState:
        case commentState:
        case commentLessThanState:
        case commentLessThanBangState:
        case commentLessThanBangDashState:
        case commentLessThanBangDashDashState:
        case commentEndDashState:
        case commentEndState:
        case commentEndBangState:
            emitComment(t);
            return;
        case markupDeclarationOpenState:
            t.comment = t.temp;
            emitComment(t);
            return;
        case doctypeState:
        case beforeDoctypeNameState:
            newDoctype(t);
            emitDoctypeQuirks(t);
            return;
        case doctypeNameState:
        case afterDoctypeNameState:
        case doctypeKeywordState:
        case afterDoctypePublicKeywordState:
        case beforeDoctypePublicIdentifierState:
        case doctypePublicIdentifierDoubleQuotedState:
        case doctypePublicIdentifierSingleQuotedState:
        case afterDoctypePublicIdentifierState:
        case betweenDoctypePublicAndSystemIdentifiersState:
        case afterDoctypeSystemKeywordState:
        case beforeDoctypeSystemIdentifierState:
        case doctypeSystemIdentifierDoubleQuotedState:
        case doctypeSystemIdentifierSingleQuotedState:
        case afterDoctypeSystemIdentifierState:
            emitDoctypeQuirks(t);
            return;
        case bogusDoctypeState:
            emitDoctype(t);
            return;
        case characterReferenceState:
        case numericCharacterReferenceState:
        case hexadecimalCharacterReferenceStartState:
        case decimalCharacterReferenceStartState:
            t.state = t.returnState;
            flushReference(t, t.temp);
            break;
        case namedCharacterReferenceState:
            finishNamedReference(t, -1);
            break;
        case hexadecimalCharacterReferenceState:
        case decimalCharacterReferenceState:
            finishNumericReference(t);
            break;
        default:  // text states end quietly; a tag cut off by the end is dropped
            return;
        }
    }
}

}  // namespace

const std::string* findAttribute(const Token& token, std::string_view name)
{
    // The tree builder asks for several names a tag: the lengths mostly differ, and short
    // names are compared without a call.
    for (std::size_t i = 0; i < token.attributeCount; ++i) {
        const std::string& a = token.attributes[i].name;
        if (a.size() == name.size() && sameBytes(a.data(), name.data(), name.size())) return &token.attributes[i].value;
    }
    return nullptr;
}

void startTokenizer(Tokenizer& t, TokenHandler handler, void* context)
{
    t.handler = handler;
    t.context = context;
    t.allowCdata = false;
    t.textCut = false;
    t.lastStartTag.clear();
    t.state = dataState;
    t.returnState = dataState;
    t.temp.clear();
    t.comment.clear();
    t.attributeOpen = false;
    t.skipLinefeed = false;
    t.carryLength = 0;
    t.inStartTag = false;
    t.plainNameLength = 0;
    t.rawNameMask = 0;
    t.rawName = ~std::uint64_t(0);
    for (unsigned i = 0; i < Tokenizer::plainTagSlots; ++i) t.plainTagKey[i] = t.plainTagMask[i] = 0;
    for (unsigned i = 0; i < Tokenizer::tagCopySlots; ++i) {
        t.tagCopyKey[i] = 0;
        t.tagCopyFilled[i] = false;
    }
    for (Tokenizer::KnownReference& known : t.knownReferences) known = {};
    t.handed = nullptr;
    t.token.nameWords = false;
    t.token.attributeCount = 0;
    t.attributeIndexed = 0;
    t.heldText = {};
    t.heldCopied = false;
    t.heldSpace = false;
    t.textToken.kind = TokenKind::characters;
    t.heldBytes.clear();
    t.dropSpaceText = false;
}

void feedTokenizer(Tokenizer& t, std::string_view utf8)
{
    if (t.carryLength > 0) {
        std::size_t want = sequenceLength(static_cast<unsigned char>(t.carry[0]));
        while (t.carryLength < want && !utf8.empty()) {
            t.carry[t.carryLength++] = utf8[0];
            utf8.remove_prefix(1);
        }
        if (t.carryLength < want) return;
        run(t, t.carry, t.carry + t.carryLength);
        t.carryLength = 0;
    }
    std::size_t cut = cutTail(utf8);
    run(t, utf8.data(), utf8.data() + utf8.size() - cut);
    for (std::size_t i = utf8.size() - cut; i < utf8.size(); ++i) t.carry[t.carryLength++] = utf8[i];
}

void finishTokenizer(Tokenizer& t)
{
    if (t.carryLength > 0) {
        run(t, t.carry, t.carry + t.carryLength);
        t.carryLength = 0;
    }
    finishStates(t);
    flushBeforeToken(t);
    takeHandedName(t);
    t.token.kind = TokenKind::endOfFile;
    t.token.text = {};
    t.handler(t.context, t.token);
}

void setTokenizerState(Tokenizer& t, TokenizerState state)
{
    // Only these states test for an appropriate end tag, so the name is kept only then.
    if (t.inStartTag) t.lastStartTag = t.handed->name;
    t.state = static_cast<int>(state);
}

}  // namespace korvalis
