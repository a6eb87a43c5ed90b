/*
 * Finds out whether CSS hides an element with display: none, computing no other property.
 * addStyleSheet lexes a sheet, reads each top-level rule's block for display values, and files the
 * rule's simple selectors (one compound of tag, id and classes) in a StyleRules by id, class, tag
 * or as universal. isDisplayNone looks an element up there and weighs the matches against its
 * style attribute; styleSheetApplies judges a sheet's media and type on its own. Sheets have to be
 * added in cascade order, because ruleCount breaks ties, and quirks has to be set before the
 * first, because names are folded as they are kept.
 */
#include "html/style.h"

#include <algorithm>
#include <array>

namespace korvalis {

namespace {

// Beyond these a sheet's further display rules are left out: memory stays bounded.
constexpr std::size_t selectorCap = 2 * styleRuleCap;
// Compared with StyleRules::storedBytes before a rule is kept, so the last rule let in may carry
// the total past this 1 MiB mark.
constexpr std::size_t storedBytesCap = 1u << 20;
// The largest count that fits the ten bits specificityOf gives to each part.
constexpr std::uint32_t specificityPart = 1023;
// Bounds the tokens gathered for one selector of a list; parseSelectorList reads on past it
// without storing more.
constexpr std::size_t selectorTokenCap = 1024;

// A url or badUrl token already includes its closing parenthesis, whereas a function token ends
// just after its opening one and leaves the arguments and the closer to be read.
enum class Kind : unsigned char {
    eof, whitespace, ident, function, atKeyword, hash, string, badString, url, badUrl, delim,
    number, percentage, dimension, cdo, cdc, colon, semicolon, comma,
    openSquare, closeSquare, openParen, closeParen, openCurly, closeCurly
};

// Tokens hold offsets rather than text: a name is decoded from the source when it is needed, so a
// token means something only beside the very string it was lexed from.
struct Token {
    Kind kind;
    std::size_t start;          // the token's first byte
    std::size_t end;            // one past its last byte
    bool idHash;                // a hash that would start an identifier: an #id selector's
};

// CSS tokenization depends only on the position, so a prelude can be read twice.
struct Lexer {
    std::string_view text;
    // The whole state of the lexer is this offset, so copying a Lexer marks a place and assigning
    // the copy back, or setting pos to a token's start, rewinds to it.
    std::size_t pos = 0;
};

bool isNewline(unsigned char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || isNewline(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes of non-ASCII characters and NUL (read as U+FFFD) belong to names.
bool isNameStart(unsigned char c) { return isLetter(c) || c == '_' || c >= 0x80 || c == 0; }
bool isNameByte(unsigned char c) { return isNameStart(c) || isDigit(c) || c == '-'; }
// Folds ASCII letters alone; bytes of multi-byte characters pass unchanged, so UTF-8 text stays
// intact.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Past the end this gives 0xff, which equals no ASCII character, so comparisons and digit tests
// need no bounds check. It does count as a name byte, though, so name tests have to ask inside()
// first.
unsigned char at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : 0xff; }
bool inside(std::string_view s, std::size_t i) { return i < s.size(); }

// A backslash before a newline is no escape. One at the very end of the text is, and consumeEscape
// turns it into U+FFFD.
bool validEscape(std::string_view s, std::size_t i)
{
    return inside(s, i) && s[i] == '\\' && !(inside(s, i + 1) && isNewline(s[i + 1]));
}

// Tells whether a name could begin at i without reading it. A leading "-" needs a name start, a
// second "-" or an escape after it: "-a" and "--x" pass, "-5" and a lone "-" do not.
bool startsName(std::string_view s, std::size_t i)
{
    if (!inside(s, i)) return false;
    unsigned char c = s[i];
    if (c == '-')
        return (inside(s, i + 1) && (isNameStart(s[i + 1]) || s[i + 1] == '-')) || validEscape(s, i + 1);
    return isNameStart(c) || validEscape(s, i);
}

// A sign or a dot counts only with a digit behind it: "+.5" and "-3" start numbers, "+a" and ".b"
// do not, which leaves the dot of a class selector to become a delim.
bool startsNumber(std::string_view s, std::size_t i)
{
    if (!inside(s, i)) return false;
    unsigned char c = s[i];
    if (c == '+' || c == '-') {
        if (isDigit(at(s, i + 1))) return true;
        return at(s, i + 1) == '.' && isDigit(at(s, i + 2));
    }
    if (c == '.') return isDigit(at(s, i + 1));
    return isDigit(c);
}

// Expects a code point of at most 0x10ffff; consumeEscape replaces larger values and surrogates
// before calling. For 0xfffd the three-byte branch gives ef bf bd.
void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Reads the escape whose backslash is at i; appends what it stands for, if out is given.
std::size_t consumeEscape(std::string_view s, std::size_t i, std::string* out)
{
    ++i;
    // The text ended right after the backslash.
    if (!inside(s, i)) {
        if (out) appendUtf8(*out, 0xfffd);
        return i;
    }
    if (!isHex(s[i])) {
        std::size_t n = 1;
        // A whole UTF-8 character is escaped, not just its first byte.
        if (static_cast<unsigned char>(s[i]) >= 0xc0)
            while (inside(s, i + n) && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80 && n < 4) ++n;
        if (out) {
            if (s[i] == 0) appendUtf8(*out, 0xfffd);
            else out->append(s.substr(i, n));
        }
        return i + n;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // At most six digits belong to the escape, so "\000026B" is "&" followed by the letter B.
    while (digits < 6 && inside(s, i) && isHex(s[i])) {
        unsigned char c = s[i];
        value = value * 16 + (isDigit(c) ? c - '0' : lower(c) - 'a' + 10);
        ++i;
        ++digits;
    }
    // One white space after the digits ends the escape and is swallowed, CR LF counting as one.
    // That is how "\26 B" spells "&B": without the space the B would be read as a third digit.
    if (inside(s, i) && s[i] == '\r' && at(s, i + 1) == '\n') i += 2;
    else if (inside(s, i) && isSpace(s[i])) ++i;
    // Zero, surrogates and values beyond Unicode have no UTF-8 form of their own and become
    // U+FFFD.
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) value = 0xfffd;
    if (out) appendUtf8(*out, value);
    return i;
}

// Returns the index just past the name, which is i itself when no name byte or valid escape stands
// there. With a null `out` it only measures, which is all the lexer needs; nameOf passes a string
// to get the decoded text.
std::size_t consumeName(std::string_view s, std::size_t i, std::string* out)
{
    while (inside(s, i)) {
        if (isNameByte(s[i])) {
            if (out) {
                if (s[i] == 0) appendUtf8(*out, 0xfffd);
                else *out += s[i];
            }
            ++i;
        } else if (validEscape(s, i)) {
            i = consumeEscape(s, i, out);
        } else {
            break;
        }
    }
    return i;
}

// The name a token's bytes spell, escapes decoded.
std::string nameOf(std::string_view s, std::size_t start)
{
    std::string name;
    consumeName(s, start, &name);
    return name;
}

// Compares without regard to ASCII case by folding the token's side alone, so `want` has to be
// given in lower case.
bool nameIs(std::string_view s, std::size_t start, std::string_view want)
{
    // Most names hold no escape: compared in place, without a copy.
    std::size_t i = start;
    while (i < s.size() && isNameByte(s[i]) && s[i] != 0) ++i;
    // With no backslash after the plain bytes, they are compared where they lie. Otherwise the
    // name is decoded first, so that "\75rl" is still found to be "url".
    if (i >= s.size() || s[i] != '\\') {
        if (i - start != want.size()) return false;
        for (std::size_t k = 0; k < want.size(); ++k)
            if (lower(s[start + k]) != want[k]) return false;
        return true;
    }
    std::string name = nameOf(s, start);
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(name[i]) != want[i]) return false;
    return true;
}

// Expects startsNumber to have accepted i, since s[i] is read unchecked.
std::size_t consumeNumber(std::string_view s, std::size_t i)
{
    if (s[i] == '+' || s[i] == '-') ++i;
    while (isDigit(at(s, i))) ++i;
    // A dot without a digit after it stays unread: "1." is the number 1 and then a delim.
    if (at(s, i) == '.' && isDigit(at(s, i + 1))) {
        i += 2;
        while (isDigit(at(s, i))) ++i;
    }
    // The exponent is tried on a copy of the index and taken once a digit is seen. "1e3" is one
    // number, while "1em" stops after the 1 and leaves "em" to become the unit.
    if (lower(at(s, i)) == 'e') {
        std::size_t j = i + 1;
        if (at(s, j) == '+' || at(s, j) == '-') ++j;
        if (isDigit(at(s, j))) {
            i = j;
            while (isDigit(at(s, i))) ++i;
        }
    }
    return i;
}

// Called with i just past "url(" and moves i past the token. Reading to the end of the text
// without a closing parenthesis still makes a url; a byte that may not stand in an unquoted
// address makes a badUrl.
Kind consumeUrl(std::string_view s, std::size_t& i)
{
    while (inside(s, i) && isSpace(s[i])) ++i;
    while (inside(s, i)) {
        unsigned char c = s[i];
        if (c == ')') {
            ++i;
            return Kind::url;
        }
        // White space may stand only before the closing parenthesis. Anything else after it, as in
        // "url(a b)", makes the token bad.
        if (isSpace(c)) {
            while (inside(s, i) && isSpace(s[i])) ++i;
            if (!inside(s, i)) return Kind::url;
            if (s[i] == ')') {
                ++i;
                return Kind::url;
            }
            break;
        }
        if (c == '"' || c == '\'' || c == '(' || (c < 0x20 && c != '\t' && c != 0) || c == 0x7f) break;
        if (c == '\\') {
            if (!validEscape(s, i)) break;
            i = consumeEscape(s, i, nullptr);
            continue;
        }
        ++i;
    }
    if (!inside(s, i)) return Kind::url;
    // The rest of a bad url is dropped up to its ")". Escapes are stepped over whole so that "\)"
    // does not end it early.
    while (inside(s, i) && s[i] != ')') {
        if (validEscape(s, i)) i = consumeEscape(s, i, nullptr);
        else ++i;
    }
    if (inside(s, i)) ++i;
    return Kind::badUrl;
}

// Reads a name that the caller has checked to start here, and decides by the next byte what it is:
// without "(" an ident, with it a function, or a url.
Token identLike(std::string_view s, std::size_t start)
{
    Token t{Kind::ident, start, consumeName(s, start, nullptr), false};
    if (at(s, t.end) != '(') return t;
    bool url = nameIs(s, start, "url");
    t.end++;
    t.kind = Kind::function;
    if (!url) return t;
    // A quoted argument leaves "url(" an ordinary function whose string is lexed as the next
    // token. The lookahead uses its own index, so the white space before the quote stays unread.
    std::size_t j = t.end;
    while (inside(s, j) && isSpace(s[j])) ++j;
    if (at(s, j) == '"' || at(s, j) == '\'') return t;
    // consumeUrl takes t.end by reference: this call sets the token's end as well as its kind.
    t.kind = consumeUrl(s, t.end);
    return t;
}

Token nextToken(Lexer& lx)
{
    std::string_view s = lx.text;
    std::size_t& i = lx.pos;
    while (at(s, i) == '/' && at(s, i + 1) == '*') {
        std::size_t close = s.find("*/", i + 2);
        i = close == std::string_view::npos ? s.size() : close + 2;
    }
    Token t{Kind::eof, i, i, false};
    if (!inside(s, i)) return t;
    unsigned char c = s[i];
    // Finishes a token of one byte. `i` refers to lx.pos, so stepping it moves the lexer too.
    auto one = [&](Kind k) {
        ++i;
        t.kind = k;
        t.end = i;
        return t;
    };
    if (isSpace(c)) {
        while (inside(s, i) && isSpace(s[i])) ++i;
        t.kind = Kind::whitespace;
        t.end = i;
        return t;
    }
    if (c == '"' || c == '\'') {
        ++i;
        t.kind = Kind::string;
        while (inside(s, i) && s[i] != c) {
            // An unescaped newline breaks the string and is left unread, so the text after it is
            // lexed normally instead of being taken as part of the string.
            if (isNewline(s[i])) {
                t.kind = Kind::badString;
                break;
            }
            // A backslash before a newline continues the string on the next line, with CR LF
            // skipped as a pair; at the end of the text it is simply passed over. Other escapes go
            // through consumeEscape, which keeps an escaped quote from closing the string.
            if (s[i] == '\\') {
                if (!inside(s, i + 1)) ++i;
                else if (s[i + 1] == '\r' && at(s, i + 2) == '\n') i += 3;
                else if (isNewline(s[i + 1])) i += 2;
                else i = consumeEscape(s, i, nullptr);
            } else {
                ++i;
            }
        }
        if (t.kind == Kind::string && inside(s, i)) ++i;
        t.end = i;
        return t;
    }
    if (c == '#') {
        if (inside(s, i + 1) && (isNameByte(s[i + 1]) || validEscape(s, i + 1))) {
            t.kind = Kind::hash;
            // "#1a" is a hash as much as "#a1" is, but only the latter could be an identifier, and
            // parseSelector refuses the former as an id.
            t.idHash = startsName(s, i + 1);
            i = consumeName(s, i + 1, nullptr);
            t.end = i;
            return t;
        }
        return one(Kind::delim);
    }
    // Numbers are tried before names because both may begin with a sign, and the unit is read
    // straight after the digits: "10px" is one dimension, "10 px" three tokens.
    if (startsNumber(s, i)) {
        i = consumeNumber(s, i);
        t.kind = Kind::number;
        if (startsName(s, i)) {
            i = consumeName(s, i, nullptr);
            t.kind = Kind::dimension;
        } else if (at(s, i) == '%') {
            ++i;
            t.kind = Kind::percentage;
        }
        t.end = i;
        return t;
    }
    // Tested before names, since startsName accepts "--" and would make an ident of the "--" in
    // "-->".
    if (c == '-' && at(s, i + 1) == '-' && at(s, i + 2) == '>') {
        i += 3;
        t.kind = Kind::cdc;
        t.end = i;
        return t;
    }
    if (c == '<' && s.substr(i, 4) == "<!--") {
        i += 4;
        t.kind = Kind::cdo;
        t.end = i;
        return t;
    }
    if (c == '@') {
        if (startsName(s, i + 1)) {
            t.kind = Kind::atKeyword;
            i = consumeName(s, i + 1, nullptr);
            t.end = i;
            return t;
        }
        return one(Kind::delim);
    }
    if (startsName(s, i)) {
        t = identLike(s, i);
        i = t.end;
        return t;
    }
    switch (c) {
    case '(': return one(Kind::openParen);
    case ')': return one(Kind::closeParen);
    case '[': return one(Kind::openSquare);
    case ']': return one(Kind::closeSquare);
    case '{': return one(Kind::openCurly);
    case '}': return one(Kind::closeCurly);
    case ',': return one(Kind::comma);
    case ':': return one(Kind::colon);
    case ';': return one(Kind::semicolon);
    default: break;
    }
    // A delim is one character, whole.
    ++i;
    while (c >= 0xc0 && inside(s, i) && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
    t.kind = Kind::delim;
    t.end = i;
    return t;
}

// The closer a token waits for, or 0 when it opens nothing. A function counts as an opener because
// its token includes the parenthesis.
char closerOf(Kind k)
{
    switch (k) {
    case Kind::openParen:
    case Kind::function: return ')';
    case Kind::openSquare: return ']';
    case Kind::openCurly: return '}';
    default: return 0;
    }
}

// The reverse view: the closer a token is, or 0. As 0 is never pushed on a stack of closers, a
// token that closes nothing cannot match one.
char closerChar(Kind k)
{
    switch (k) {
    case Kind::closeParen: return ')';
    case Kind::closeSquare: return ']';
    case Kind::closeCurly: return '}';
    default: return 0;
    }
}

// Reads the rest of the component value that `first` begins: a block runs to its matching
// closer, and any other closer inside it is just a token.
void skipComponent(Lexer& lx, const Token& first)
{
    char closer = closerOf(first.kind);
    if (closer == 0) return;
    // A stack of the closers still awaited, innermost last. In "(a]b)" the "]" differs from the
    // awaited ")" and is passed over. At the end of the text open blocks count as closed.
    std::string open(1, closer);
    while (!open.empty()) {
        Token t = nextToken(lx);
        if (t.kind == Kind::eof) return;
        if (char c = closerOf(t.kind)) open += c;
        else if (closerChar(t.kind) == open.back()) open.pop_back();
    }
}

// What one declaration block sets: -1 nothing, 0 a display that shows, 1 none.
struct DisplayValues {
    // The two importances are kept apart because an important value wins over a normal one
    // wherever it stands in the block.
    signed char normal = -1;
    signed char important = -1;
};

bool isKeyword(std::string_view name, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), name) != words.end();
}

// The display grammar of CSS Display: one keyword, or outside and inside, or list-item with
// either; -1 when the value is not valid (the declaration is dropped), 1 for none.
signed char displayValue(std::string_view css, const Token* value, std::size_t valueCount)
{
    std::array<std::string, 3> words;
    std::size_t count = 0;
    for (std::size_t v = 0; v < valueCount; ++v) {
        const Token& t = value[v];
        if (t.kind == Kind::whitespace) continue;
        // A var() is only known when the element's style is computed: take it as showing.
        if (t.kind == Kind::function && nameIs(css, t.start, "var")) return 0;
        // No valid value has more than three keywords, so a fourth word makes the declaration
        // invalid, as does any token that is not a name.
        if (t.kind != Kind::ident || count == words.size()) return -1;
        std::string name = nameOf(css, t.start);
        for (char& ch : name) ch = char(lower(ch));
        words[count++] = std::move(name);
    }
    if (count == 0) return -1;
    if (count == 1) {
        const std::string& w = words[0];
        // "none" is valid only alone: beside another word it falls to the checks below, which do
        // not know it, and gives -1.
        if (w == "none") return 1;
        if (isKeyword(w, {"block", "inline", "run-in", "flow", "flow-root", "table", "flex", "grid",
                          "ruby", "list-item", "table-row-group", "table-header-group",
                          "table-footer-group", "table-row", "table-cell", "table-column-group",
                          "table-column", "table-caption", "ruby-base", "ruby-text",
                          "ruby-base-container", "ruby-text-container", "contents",
                          "inline-block", "inline-table", "inline-flex", "inline-grid", "math", "-webkit-box", "-webkit-inline-box",
                          "-webkit-flex", "-webkit-inline-flex", "inherit", "initial", "unset",
                          "revert", "revert-layer"}))
            return 0;
        return -1;
    }
    // flow and flow-root are counted apart from the other inside keywords because they alone may
    // stand beside list-item.
    int outside = 0, inside = 0, flowInside = 0, listItem = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& w = words[i];
        if (isKeyword(w, {"block", "inline", "run-in"})) ++outside;
        else if (isKeyword(w, {"flow", "flow-root"})) ++flowInside;
        else if (isKeyword(w, {"table", "flex", "grid", "ruby"})) ++inside;
        else if (w == "list-item") ++listItem;
        else return -1;
    }
    // At most one word of each group, in any order: "inline flow-root" passes, "flow flow-root"
    // and "block inline" do not.
    if (outside > 1 || inside + flowInside > 1 || listItem > 1) return -1;
    // "block list-item flow" shows; "list-item flex" is invalid.
    if (listItem) return inside == 0 ? 0 : -1;
    return count == 2 ? 0 : -1;
}

// One declaration from its name token up to (not with) its ";" or "}"; false when it is none.
bool readDeclaration(Lexer& lx, const Token& name, DisplayValues& values)
{
    std::string_view css = lx.text;
    Token t = nextToken(lx);
    while (t.kind == Kind::whitespace) t = nextToken(lx);
    // Without a colon this is no declaration, and the caller goes back to read the same tokens as
    // a nested rule.
    if (t.kind != Kind::colon) return false;
    // A display value is a few tokens: past these the declaration is of no interest but its end.
    constexpr std::size_t kept = 24;
    std::array<Token, kept> value;
    std::size_t count = 0;
    bool hasBlock = false;
    bool overflow = false;
    for (;;) {
        // The closing ";" or "}" is put back: readBlockContents has to see the "}" itself to know
        // that the block is over.
        Lexer before = lx;
        t = nextToken(lx);
        if (t.kind == Kind::eof) break;
        if (t.kind == Kind::semicolon || t.kind == Kind::closeCurly) {
            lx = before;
            break;
        }
        if (t.kind == Kind::openCurly) hasBlock = true;
        // A function or block is stored as its opening token alone, its contents being skipped
        // here, so a ";" inside parentheses does not end the declaration.
        skipComponent(lx, t);
        if (count < kept) value[count++] = t;
        else overflow = true;
    }
    // Too long for a display value, so nothing is set; the result only tells whether the tokens
    // were a declaration or, with a {} block among them, a nested rule.
    if (overflow) return !hasBlock;
    while (count > 0 && value[count - 1].kind == Kind::whitespace) --count;
    bool important = false;
    // "!important" is looked for from the end, as a delim and an ident with optional white space
    // between. For "none ! important" the count is cut back to the "!", leaving "none" for
    // displayValue.
    if (count > 0 && value[count - 1].kind == Kind::ident && nameIs(css, value[count - 1].start, "important")) {
        std::size_t i = count - 1;
        while (i > 0 && value[i - 1].kind == Kind::whitespace) --i;
        if (i > 0 && value[i - 1].kind == Kind::delim && css[value[i - 1].start] == '!') {
            important = true;
            count = i - 1;
        }
    }
    if (hasBlock) {
        bool onlyBlock = true;
        for (std::size_t i = 0; i < count; ++i)
            if (value[i].kind != Kind::whitespace && value[i].kind != Kind::openCurly) onlyBlock = false;
        // A {} block beside other values makes it no declaration (a nested rule instead).
        if (!onlyBlock) return false;
    }
    // A declaration of another property was read correctly too: true only means that its tokens
    // are used up.
    if (!nameIs(css, name.start, "display")) return true;
    signed char shown = displayValue(css, value.data(), count);
    // An invalid value leaves an earlier one standing, so "display:none;display:foo" still hides,
    // while a later valid value of the same importance replaces it.
    if (shown >= 0) (important ? values.important : values.normal) = shown;
    return true;
}

// Reads a nested rule, or an at-rule when `first` is one, and leaves the next ";" or "}" unread.
void skipNestedRule(Lexer& lx, const Token& first)
{
    // Starts from a token already read, so even when the closing token is put back the caller has
    // moved on by at least one token and cannot loop in place.
    Token t = first;
    for (;;) {
        if (t.kind == Kind::eof) return;
        if (t.kind == Kind::semicolon) {
            // An at-rule ends at its ";"; a rule without a block is nothing.
            if (first.kind == Kind::atKeyword) return;
            lx.pos = t.start;
            return;
        }
        if (t.kind == Kind::closeCurly) {
            // This "}" belongs to the block around the rule, whose reader must still find it.
            lx.pos = t.start;
            return;
        }
        skipComponent(lx, t);
        // The {} block just skipped was the rule's body, so the rule ends here, without a ";".
        if (t.kind == Kind::openCurly) return;
        t = nextToken(lx);
    }
}

// The contents of a declaration block (or a style attribute) up to its "}" (read) or the end.
DisplayValues readBlockContents(Lexer& lx)
{
    DisplayValues values;
    for (;;) {
        Token t = nextToken(lx);
        switch (t.kind) {
        case Kind::whitespace:
        case Kind::semicolon: break;
        case Kind::eof:
        case Kind::closeCurly: return values;
        case Kind::atKeyword: skipNestedRule(lx, t); break;
        case Kind::ident: {
            // The mark lies just after the name. In "a:hover{} display:none" readDeclaration runs
            // over everything up to the end, meets the block and returns false; going back to the
            // mark lets skipNestedRule stop after "{}", so that the display declaration is still
            // read.
            Lexer mark = lx;
            if (readDeclaration(lx, t, values)) break;
            lx = mark;
            skipNestedRule(lx, t);
            break;
        }
        default: skipNestedRule(lx, t); break;
        }
    }
}

// A selector of the list, checked: invalid ones void the whole rule.
enum class SelectorKind { invalid, simple, complex };

// Expects a name already in lower case. An unlisted name voids the whole rule it appears in, so a
// missing entry here loses valid rules. `function` tells ":host" from ":host(", which are looked
// up in different lists.
bool knownPseudoClass(const std::string& name, bool function)
{
    if (function)
        return isKeyword(name, {"not", "is", "where", "has", "nth-child", "nth-last-child",
                                "nth-of-type", "nth-last-of-type", "lang", "dir", "host",
                                "host-context", "state", "-webkit-any", "active-view-transition-type"});
    return isKeyword(name, {"active", "any-link", "autofill", "checked", "default", "defined",
                            "disabled", "empty", "enabled", "first-child", "first-of-type", "focus",
                            "focus-visible", "focus-within", "fullscreen", "future", "hover",
                            "in-range", "indeterminate", "invalid", "last-child", "last-of-type",
                            "link", "modal", "only-child", "only-of-type", "optional",
                            "out-of-range", "past", "paused", "picture-in-picture",
                            "placeholder-shown", "playing", "popover-open", "read-only",
                            "read-write", "required", "root", "scope", "target", "user-invalid",
                            "user-valid", "valid", "visited", "open", "closed", "muted", "seeking",
                            "stalled", "buffering", "volume-locked", "host", "target-within",
                            "-webkit-autofill", "-webkit-any-link", "-webkit-full-screen",
                            "-webkit-drag", "has-slotted", "active-view-transition", "xr-overlay",
                            // Chromium's scrollbar parts
                            "horizontal", "vertical", "decrement", "increment", "start", "end",
                            "double-button", "single-button", "no-button", "corner-present",
                            "window-inactive",
                            "before", "after", "first-letter", "first-line"});
}

bool knownPseudoElement(const std::string& name, bool function)
{
    // Chromium takes any -webkit- pseudo-element as valid, matching nothing.
    if (name.rfind("-webkit-", 0) == 0) return true;
    if (function)
        return isKeyword(name, {"highlight", "part", "slotted", "cue", "view-transition-group",
                                "view-transition-image-pair", "view-transition-old",
                                "view-transition-new", "picker"});
    return isKeyword(name, {"after", "before", "first-letter", "first-line", "marker",
                            "placeholder", "selection", "backdrop", "file-selector-button", "cue",
                            "target-text", "spelling-error", "grammar-error", "view-transition",
                            "details-content", "search-text", "checkmark", "picker-icon"});
}

// [name], [name=value], [name~="value" i] and the other operators.
bool validAttribute(std::string_view css, const std::vector<Token>& in)
{
    // White space is dropped to make the grammar below a walk over few tokens; where it matters,
    // inside an operator, the tokens' offsets are compared instead.
    std::vector<Token> t;
    for (const Token& x : in)
        if (x.kind != Kind::whitespace) t.push_back(x);
    std::size_t i = 0;
    auto isDelim = [&](std::size_t k, char c) {
        return k < t.size() && t[k].kind == Kind::delim && css[t[k].start] == c && t[k].end == t[k].start + 1;
    };
    // An optional namespace prefix: "ns|", "*|" or "|".
    if (i + 1 < t.size() && (t[i].kind == Kind::ident || isDelim(i, '*')) && isDelim(i + 1, '|') &&
        !(i + 2 < t.size() && isDelim(i + 2, '=')))
        i += 2;
    else if (isDelim(i, '|'))
        i += 1;
    // Past any namespace prefix a name has to follow. "[a|=b]" arrives here with nothing skipped,
    // since the "=" after the bar shows that the bar is half of an operator.
    if (i >= t.size() || t[i].kind != Kind::ident) return false;
    ++i;
    // "[name]" alone tests for presence.
    if (i == t.size()) return true;
    if (isDelim(i, '=')) {
        i += 1;
    } else if ((isDelim(i, '~') || isDelim(i, '|') || isDelim(i, '^') || isDelim(i, '$') || isDelim(i, '*')) &&
               isDelim(i + 1, '=')) {
        // The two characters of an operator stand together.
        if (t[i].end != t[i + 1].start) return false;
        i += 2;
    } else {
        return false;
    }
    if (i >= t.size() || (t[i].kind != Kind::ident && t[i].kind != Kind::string)) return false;
    ++i;
    // One optional flag after the value, i or s in either case, decides how the value's case is
    // compared; anything left after it makes the selector invalid.
    if (i < t.size() && t[i].kind == Kind::ident) {
        std::string flag = nameOf(css, t[i].start);
        if (flag != "i" && flag != "I" && flag != "s" && flag != "S") return false;
        ++i;
    }
    return i == t.size();
}

// What parseSelector gathers from a selector. It means something only for a simple one: in a
// complex selector the names of several compounds run together, and parseSelectorList drops the
// result.
struct Compound {
    std::string tag;
    std::string id;
    std::vector<std::string> classes;
    // Counts of occurrences for the specificity, so "#a#a" has two ids though one string is
    // stored. A "*" adds nothing and leaves the tag empty.
    std::uint32_t ids = 0, types = 0;
    bool conflicting = false;   // two different ids: matches no element
};

// One selector of a list, tokens without the ones around it; a simple one fills `out`.
SelectorKind parseSelector(std::string_view css, const std::vector<Token>& tokens, Compound& out)
{
    std::size_t n = tokens.size();
    std::size_t i = 0;
    auto isDelim = [&](std::size_t k, char c) {
        return k < n && tokens[k].kind == Kind::delim && css[tokens[k].start] == c &&
               tokens[k].end == tokens[k].start + 1;
    };
    // Starts true and is cleared by whatever isDisplayNone could not test with tag, id and classes
    // alone. Parsing still goes on after that, because an error further along voids the rule for
    // its other selectors too.
    bool simple = true;
    std::size_t compounds = 0;
    bool needCompound = true;   // at the start and after a combinator
    while (i < n) {
        // A compound: [type] [subclasses] [pseudo-elements with their pseudo-classes].
        std::size_t begin = i;
        bool afterPseudoElement = false;
        if (tokens[i].kind == Kind::ident || isDelim(i, '*') || isDelim(i, '|')) {
            std::size_t j = i;
            bool prefixed = false;
            // A prefix may be empty, as in "|td", or stand before the bar. In "a||b" the second
            // bar keeps the first from being taken for one, and the selector ends up invalid.
            if (isDelim(j, '|')) {
                prefixed = true;
                ++j;
            } else if (isDelim(j + 1, '|') && !isDelim(j + 2, '|')) {
                prefixed = true;
                // "*|td" is any namespace's td; other prefixes are not read here.
                if (!isDelim(j, '*')) simple = false;
                j += 2;
            }
            if (prefixed && !(j < n && (tokens[j].kind == Kind::ident || isDelim(j, '*'))))
                return SelectorKind::invalid;
            if (prefixed && isDelim(i, '|')) simple = false;
            // Tag names are folded to lower case whatever the mode, unlike ids and classes, which
            // keep their case until keepRule.
            if (tokens[j].kind == Kind::ident) {
                std::string name = nameOf(css, tokens[j].start);
                for (char& ch : name) ch = char(lower(ch));
                out.tag = std::move(name);
                out.types++;
            }
            i = j + 1;
        }
        for (;;) {
            if (i >= n) break;
            const Token& t = tokens[i];
            if (t.kind == Kind::hash) {
                if (!t.idHash || afterPseudoElement) return SelectorKind::invalid;
                std::string id = nameOf(css, t.start + 1);
                // No element has two different ids, so "#a#b" is valid but can match nothing, and
                // it is left out without voiding the rule.
                if (!out.id.empty() && out.id != id) out.conflicting = true;
                out.id = std::move(id);
                out.ids++;
                ++i;
            } else if (isDelim(i, '.')) {
                if (afterPseudoElement || i + 1 >= n || tokens[i + 1].kind != Kind::ident) return SelectorKind::invalid;
                out.classes.push_back(nameOf(css, tokens[i + 1].start));
                i += 2;
            } else if (isDelim(i, '&')) {
                // The nesting selector stands for the root at the top level.
                simple = false;
                ++i;
            } else if (t.kind == Kind::openSquare) {
                if (afterPseudoElement) return SelectorKind::invalid;
                std::size_t j = i + 1;
                std::vector<Token> inner;
                int depth = 0;
                // Looks for the bracket's own closer: depth counts blocks opened inside, whose
                // closers are not to be mistaken for it.
                while (j < n && !(depth == 0 && tokens[j].kind == Kind::closeSquare)) {
                    if (closerOf(tokens[j].kind)) ++depth;
                    else if (closerChar(tokens[j].kind)) --depth;
                    inner.push_back(tokens[j]);
                    ++j;
                }
                if (j >= n || !validAttribute(css, inner)) return SelectorKind::invalid;
                simple = false;
                i = j + 1;
            } else if (t.kind == Kind::colon) {
                bool element = i + 1 < n && tokens[i + 1].kind == Kind::colon;
                std::size_t k = i + (element ? 2 : 1);
                if (k >= n || (tokens[k].kind != Kind::ident && tokens[k].kind != Kind::function))
                    return SelectorKind::invalid;
                bool function = tokens[k].kind == Kind::function;
                std::string name = nameOf(css, tokens[k].start);
                for (char& ch : name) ch = char(lower(ch));
                // These four may be written with a single colon and still are pseudo-elements, so
                // ids, classes and attributes after ":before" are refused as they are after
                // "::before".
                bool legacyElement = !element && !function &&
                                     isKeyword(name, {"before", "after", "first-letter", "first-line"});
                if (element ? !knownPseudoElement(name, function) : !knownPseudoClass(name, function))
                    return SelectorKind::invalid;
                if (element || legacyElement) afterPseudoElement = true;
                simple = false;
                i = k + 1;
                if (function) {
                    // Arguments are not checked: the selector is complex whatever they hold.
                    int depth = 1;
                    while (i < n && depth > 0) {
                        if (closerOf(tokens[i].kind)) ++depth;
                        else if (closerChar(tokens[i].kind) == ')') --depth;
                        ++i;
                    }
                    if (depth > 0) return SelectorKind::invalid;
                }
            } else {
                break;
            }
        }
        // Nothing was read where a compound has to stand, as in "> a" or at a token no selector
        // holds.
        if (i == begin) {
            if (needCompound) return SelectorKind::invalid;
        } else {
            ++compounds;
            needCompound = false;
        }
        if (i >= n) break;
        // A combinator: white space, or ">", "+" or "~" with optional white space around.
        bool space = false;
        // A loop, because a comment amid the white space splits it into several tokens.
        while (i < n && tokens[i].kind == Kind::whitespace) {
            space = true;
            ++i;
        }
        if (i >= n) break;
        if (isDelim(i, '>') || isDelim(i, '+') || isDelim(i, '~')) {
            ++i;
            while (i < n && tokens[i].kind == Kind::whitespace) ++i;
        } else if (!space) {
            return SelectorKind::invalid;
        }
        // The selector ends in a combinator, as in "a >".
        if (i >= n) return SelectorKind::invalid;
        needCompound = true;
        simple = false;
    }
    if (compounds == 0 || needCompound) return SelectorKind::invalid;
    return simple ? SelectorKind::simple : SelectorKind::complex;
}

// Packs the three counts so that one integer comparison orders them: "#a.b.c" gives 1<<20 | 2<<10
// = 1050624 and "p.a" gives 1025. Clamping each count to 1023 keeps a long run of classes from
// spilling over into the ids.
std::uint32_t specificityOf(const Compound& c)
{
    auto part = [](std::size_t v) { return std::uint32_t(std::min<std::size_t>(v, specificityPart)); };
    return part(c.ids) << 20 | part(c.classes.size()) << 10 | part(c.types);
}

// Reads the prelude again as a selector list; false when the rule is invalid.
bool parseSelectorList(std::string_view css, std::size_t start, std::size_t end,
                       std::vector<Compound>& simple, bool& truncated)
{
    // The text is cut at the end but not at the start, so token offsets stay valid in the whole
    // sheet, which parseSelector reads names from.
    Lexer lx{css.substr(0, end), start};
    std::vector<Token> selector;
    bool tooLong = false;
    auto finish = [&]() {
        while (!selector.empty() && selector.back().kind == Kind::whitespace) selector.pop_back();
        std::size_t first = 0;
        while (first < selector.size() && selector[first].kind == Kind::whitespace) ++first;
        selector.erase(selector.begin(), selector.begin() + std::ptrdiff_t(first));
        Compound c;
        // An empty selector, as in "a,,b" or after a last comma, is invalid and takes the whole
        // list with it.
        SelectorKind kind = selector.empty() ? SelectorKind::invalid : parseSelector(css, selector, c);
        if (tooLong) kind = SelectorKind::complex;
        tooLong = false;
        selector.clear();
        if (kind == SelectorKind::invalid) return false;
        // A complex selector is valid but not kept: the rule still applies through its simple
        // ones, and "td, .a > b" hides by "td" alone.
        if (kind == SelectorKind::simple && !c.conflicting) {
            if (simple.size() < selectorCap) simple.push_back(std::move(c));
            else truncated = true;
        }
        return true;
    };
    std::string open;   // the closers of the blocks the selector is in
    for (;;) {
        Token t = nextToken(lx);
        if (t.kind == Kind::eof) break;
        // Commas inside parentheses or brackets belong to an argument, so ":is(a,b)" stays one
        // selector.
        if (open.empty() && t.kind == Kind::comma) {
            if (!finish()) return false;
            continue;
        }
        if (char c = closerOf(t.kind)) open += c;
        else if (!open.empty() && closerChar(t.kind) == open.back()) open.pop_back();
        // A selector this long cannot be simple: it is taken as a valid complex one.
        if (selector.size() < selectorTokenCap) selector.push_back(t);
        else tooLong = true;
    }
    return finish();
}

// A selector is filed under its class with the fewest selectors, so that no one class's list
// grows with every rule that names it beside another.
const std::string* rarestClass(const StyleRules& rules, const std::vector<std::string>& classes)
{
    // Needs at least one class. A class not filed yet counts as 0, and on a tie the first named
    // wins: after ".btn.x" went under btn, ".btn.y" finds one selector there and none under y, and
    // goes under y.
    const std::string* best = &classes.front();
    std::size_t fewest = SIZE_MAX;
    for (const std::string& k : classes) {
        auto found = rules.byClass.find(k);
        std::size_t n = found == rules.byClass.end() ? 0 : found->second.size();
        if (n < fewest) {
            fewest = n;
            best = &k;
        }
    }
    return best;
}

// Folds in place and returns the same string, so a view taken of the result lives as long as the
// argument does.
std::string& foldAscii(std::string& s)
{
    for (char& c : s) c = char(lower(c));
    return s;
}

std::string foldAsciiCopy(std::string s) { return std::move(foldAscii(s)); }

void keepRule(StyleRules& rules, std::vector<Compound>& compounds, const DisplayValues& values)
{
    // All selectors of a rule share its number. It keeps counting from sheet to sheet, which makes
    // a later sheet win at equal specificity.
    auto order = std::uint32_t(rules.ruleCount++);
    for (Compound& c : compounds) {
        // Folding comes before filing, because the index keys have to equal the folded names
        // isDisplayNone looks up in quirks mode.
        if (rules.quirks) {
            foldAscii(c.id);
            for (std::string& k : c.classes) foldAscii(k);
        }
        // The index this selector will have once it is pushed at the end of the loop. The lists
        // hold such indexes, so rules.selectors may be appended to but not reordered.
        auto place = std::uint32_t(rules.selectors.size());
        StyleSelector s;
        s.specificity = specificityOf(c);
        s.order = order;
        s.normal = values.normal;
        s.important = values.important;
        // A rough measure of memory that holds a sheet to storedBytesCap, not an exact size.
        rules.storedBytes += c.tag.size() + c.id.size() + 16;
        for (const std::string& k : c.classes) rules.storedBytes += k.size() + 8;
        // Each selector is filed once, under its most telling part: id, then class, then tag. The
        // names are moved out below, after this, since filing reads them.
        if (!c.id.empty()) rules.byId[c.id].push_back(place);
        else if (!c.classes.empty()) rules.byClass[*rarestClass(rules, c.classes)].push_back(place);
        else if (!c.tag.empty()) rules.byTag[c.tag].push_back(place);
        else rules.universal.push_back(place);
        s.tag = std::move(c.tag);
        s.id = std::move(c.id);
        s.classes = std::move(c.classes);
        rules.selectors.push_back(std::move(s));
    }
}

bool isClassSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Compares whole words, so "ab" does not contain the class "a". Bytes have to be equal; in quirks
// mode both sides arrive folded.
bool hasClass(std::string_view classes, std::string_view name)
{
    std::size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && isClassSpace(classes[i])) ++i;
        std::size_t start = i;
        while (i < classes.size() && !isClassSpace(classes[i])) ++i;
        if (i > start && classes.substr(start, i - start) == name) return true;
    }
    return false;
}

// The winner so far among matching rules of one importance: higher specificity, then later.
struct Best {
    signed char display = -1;
    std::uint32_t specificity = 0;
    std::uint32_t order = 0;
};

// A display of -1 means that the rule says nothing at this importance, so it does not compete
// there. Otherwise the candidate wins unless it is weaker, or equally specific and earlier: 1025
// from rule 3 beats 1024 from rule 9.
void consider(Best& best, signed char display, const StyleSelector& s)
{
    if (display < 0) return;
    if (best.display >= 0 && (s.specificity < best.specificity ||
                              (s.specificity == best.specificity && s.order < best.order)))
        return;
    best = {display, s.specificity, s.order};
}

// The index vouched for one name at most, so the selector's tag, id and classes are all tested
// here, an empty part matching anything. Kept tags are in lower case, so `tag` has to be as well.
void matchList(const StyleRules& rules, const std::vector<std::uint32_t>& places, std::string_view tag,
               std::string_view id, std::string_view classes, Best& normal, Best& important)
{
    for (std::uint32_t place : places) {
        const StyleSelector& s = rules.selectors[place];
        if (!s.tag.empty() && s.tag != tag) continue;
        if (!s.id.empty() && s.id != id) continue;
        bool all = true;
        for (const std::string& k : s.classes)
            if (!hasClass(classes, k)) {
                all = false;
                break;
            }
        if (!all) continue;
        consider(normal, s.normal, s);
        // One rule may set both importances, and each has its own contest.
        consider(important, s.important, s);
    }
}

void matchKey(const StyleRules& rules, const StyleIndex& index, std::string_view key, std::string_view tag,
              std::string_view id, std::string_view classes, Best& normal, Best& important)
{
    auto found = index.find(key);
    if (found != index.end()) matchList(rules, found->second, tag, id, classes, normal, important);
}

// Whether a style attribute can hold a display declaration: its name spelled out, or escaped.
bool mayNameDisplay(std::string_view style)
{
    // A cheap scan that spares most style attributes the lexer. It may say yes needlessly, as for
    // "displayed", since the lexer then decides. A backslash anywhere is a yes, because
    // "d\69splay" is the same name.
    for (std::size_t y = 0; y < style.size(); ++y) {
        char c = style[y];
        if (c == '\\') return true;
        // Looks back from each y: with "display:none" it is at index 6 and the six bytes before it
        // are compared. A y nearer the start has no room for them.
        if ((c | 0x20) != 'y' || y < 6) continue;
        bool same = true;
        for (std::size_t i = 0; i < 6; ++i)
            if (lower(style[y - 6 + i]) != "displa"[i]) same = false;
        if (same) return true;
    }
    return false;
}

// One query of a media list: [not|only] type, for the screen; a query with a condition is left
// out as @media blocks are, and one that does not parse is "not all".
bool queryMatchesScreen(std::string_view media, const std::vector<Token>& query)
{
    std::vector<std::string> words;
    for (const Token& t : query) {
        if (t.kind == Kind::whitespace) continue;
        // A parenthesis or any other token that is not a name is a condition or an error, and both
        // leave the query unmatched; so does a fourth word.
        if (t.kind != Kind::ident || words.size() == 3) return false;
        words.push_back(foldAsciiCopy(nameOf(media, t.start)));
    }
    bool negated = false;
    std::size_t i = 0;
    if (!words.empty() && (words[0] == "not" || words[0] == "only")) {
        negated = words[0] == "not";
        ++i;
    }
    // Just one word may remain after the optional prefix: "not" alone and "screen and" are
    // refused.
    if (words.size() != i + 1) return false;
    const std::string& type = words[i];
    if (isKeyword(type, {"not", "only", "and", "or", "layer"})) return false;
    bool screen = type == "all" || type == "screen";
    // "not print" gives true and "not screen" false. The failures above return false before this,
    // so a "not" does not turn them into a match.
    return negated ? !screen : screen;
}

}  // namespace

bool styleSheetApplies(std::string_view media, std::string_view type)
{
    // An empty type passes as CSS; otherwise it has to be exactly "text/css", in any case, without
    // parameters.
    if (!type.empty() && foldAsciiCopy(std::string(type)) != "text/css") return false;
    Lexer lx{media, 0};
    std::vector<Token> query;
    bool any = false, empty = true;
    std::string open;
    for (;;) {
        Token t = nextToken(lx);
        if (t.kind == Kind::eof || (open.empty() && t.kind == Kind::comma)) {
            // The end of the text closes the last query just as a comma does, so one matching
            // query anywhere in the list is enough.
            for (const Token& q : query)
                if (q.kind != Kind::whitespace) empty = false;
            if (queryMatchesScreen(media, query)) any = true;
            query.clear();
            if (t.kind == Kind::eof) break;
            // A comma means that there is a list, even one of empty queries, so "," does not count
            // as the empty list that applies everywhere.
            empty = false;
            continue;
        }
        if (char c = closerOf(t.kind)) open += c;
        else if (!open.empty() && closerChar(t.kind) == open.back()) open.pop_back();
        // Past 16 tokens the last place is overwritten with a delim, which queryMatchesScreen
        // refuses: a long query takes no more memory and cannot match by its first words.
        if (query.size() < 16) query.push_back(t);
        else query.back() = Token{Kind::delim, t.start, t.end, false};
    }
    // No query at all is the whole list "all".
    return any || empty;
}

void addStyleSheet(StyleRules& rules, std::string_view css, bool& capReached)
{
    // Reset on each call, so it tells about this sheet and not about earlier ones.
    capReached = false;
    Lexer lx{css, 0};
    std::vector<Compound> compounds;
    for (;;) {
        Token t = nextToken(lx);
        if (t.kind == Kind::eof) return;
        if (t.kind == Kind::whitespace || t.kind == Kind::cdo || t.kind == Kind::cdc) continue;
        if (t.kind == Kind::atKeyword) {
            // At-rules and the rules in their blocks (@media, @supports, @layer) are left out.
            for (;;) {
                Token u = nextToken(lx);
                if (u.kind == Kind::eof || u.kind == Kind::semicolon) break;
                skipComponent(lx, u);
                // The block of an at-rule ends it, with no ";" needed.
                if (u.kind == Kind::openCurly) break;
            }
            continue;
        }
        // A qualified rule: its prelude runs to the first "{" outside other blocks.
        std::size_t preludeStart = t.start;
        // The prelude is only measured here and read as selectors later. A stray "}" at the top
        // level falls into the next rule's prelude and makes that rule invalid.
        Token u = t;
        while (u.kind != Kind::openCurly && u.kind != Kind::eof) {
            skipComponent(lx, u);
            u = nextToken(lx);
        }
        if (u.kind == Kind::eof) return;
        std::size_t preludeEnd = u.start;
        // The block is read before the selectors are checked. That leaves the lexer after the rule
        // whatever becomes of it, and rules that do not set display, dropped next, cost no
        // selector parsing.
        DisplayValues values = readBlockContents(lx);
        if (values.normal < 0 && values.important < 0) continue;
        compounds.clear();
        bool truncated = false;
        if (!parseSelectorList(css, preludeStart, preludeEnd, compounds, truncated) || compounds.empty())
            continue;
        if (truncated) capReached = true;
        // A rule is kept with all its gathered selectors or not at all. Reading goes on after a
        // refusal, so a later rule with fewer selectors may still fit.
        if (rules.ruleCount >= styleRuleCap || rules.selectors.size() + compounds.size() > selectorCap ||
            rules.storedBytes >= storedBytesCap) {
            capReached = true;
            continue;
        }
        keepRule(rules, compounds, values);
    }
}

bool isDisplayNone(const StyleRules& rules, std::string_view tag, std::string_view id,
                   std::string_view classes, std::string_view styleAttribute)
{
    DisplayValues inline_;
    // The style attribute is read as the contents of a block without braces.
    if (mayNameDisplay(styleAttribute)) {
        Lexer lx{styleAttribute, 0};
        inline_ = readBlockContents(lx);
    }
    // The style attribute's !important beats every rule's.
    if (inline_.important >= 0) return inline_.important == 1;
    // With no rules kept, the attribute's normal value decides alone, and no value at all means
    // shown.
    if (rules.selectors.empty()) return inline_.normal == 1;
    // Declared outside the branch because `id` and `classes` become views of these strings and are
    // used down to the end.
    std::string foldedId, foldedClasses;
    if (rules.quirks) {
        // The rules' names were folded as they were kept.
        foldedId = id;
        foldedClasses = classes;
        id = foldAscii(foldedId);
        classes = foldAscii(foldedClasses);
    }
    // Every list that could hold a match is searched into the same two winners; the order of the
    // searches does not matter, since consider() ranks by specificity and rule order.
    Best normal, important;
    if (!id.empty()) matchKey(rules, rules.byId, id, tag, id, classes, normal, important);
    if (!rules.byClass.empty()) {
        std::size_t i = 0;
        // Looks up each word of the class attribute. The rule's other classes are checked by
        // matchList, so it is enough that the one it was filed under is among these words. A
        // repeated word only finds the same selectors again.
        while (i < classes.size()) {
            while (i < classes.size() && isClassSpace(classes[i])) ++i;
            std::size_t start = i;
            while (i < classes.size() && !isClassSpace(classes[i])) ++i;
            if (i > start)
                matchKey(rules, rules.byClass, classes.substr(start, i - start), tag, id, classes, normal, important);
        }
    }
    matchKey(rules, rules.byTag, tag, tag, id, classes, normal, important);
    matchList(rules, rules.universal, tag, id, classes, normal, important);
    // The cascade in falling order: the attribute's important value has returned above, then come
    // important rules, the attribute's normal value and normal rules. A display of -1 at the end
    // compares unequal to 1, so an element nothing speaks of is shown.
    if (important.display >= 0) return important.display == 1;
    if (inline_.normal >= 0) return inline_.normal == 1;
    return normal.display == 1;
}

}  // namespace korvalis
