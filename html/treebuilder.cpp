/*
 * Turns a stream of HTML tokens into calls on a table builder, by the HTML standard's tree
 * construction rules but without building a tree. What is kept is the stack of open elements,
 * whose entries carry the place where their text goes. Tokens enter at treeBuilderToken; the lane
 * worked out after an earlier token picks quick steps for plain cells and rows, and what those
 * refuse runs through generalToken, process and the rules of the insertion mode. Pushing and
 * popping keep the open-tag counts, the table builder and the cell breaks in step. One of the two
 * start functions has to run before the first token.
 */
#include "html/treebuilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "html/tablelane.h"

namespace korvalis {

namespace {

// Tag names the algorithm tells apart; `other` keeps its name in the entry.
#define KORVALIS_TAGS(X)                                                                       \
    X(a, "a") X(address, "address") X(annotationXml, "annotation-xml") X(applet, "applet")   \
    X(area, "area") X(article, "article") X(aside, "aside") X(audio, "audio") X(b, "b")    \
    X(base, "base")                                                                          \
    X(basefont, "basefont") X(bgsound, "bgsound") X(big, "big") X(blockquote, "blockquote") \
    X(body, "body") X(br, "br") X(button, "button") X(caption, "caption")                    \
    X(center, "center") X(code, "code") X(col, "col") X(colgroup, "colgroup")                \
    X(datalist, "datalist") X(dd, "dd") X(desc, "desc") X(details, "details")                \
    X(dialog, "dialog") X(dir, "dir") X(div, "div") X(dl, "dl") X(dt, "dt") X(em, "em")      \
    X(embed, "embed") X(fieldset, "fieldset") X(figcaption, "figcaption")                    \
    X(figure, "figure") X(font, "font") X(footer, "footer")                                  \
    X(foreignObject, "foreignobject") X(form, "form") X(frame, "frame")                     \
    X(frameset, "frameset") X(h1, "h1") X(h2, "h2") X(h3, "h3") X(h4, "h4") X(h5, "h5")      \
    X(h6, "h6") X(head, "head") X(header, "header") X(hgroup, "hgroup") X(hr, "hr")          \
    X(html, "html") X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img")            \
    X(input, "input") X(keygen, "keygen") X(legend, "legend") X(li, "li") X(link, "link")                        \
    X(listing, "listing") X(main, "main") X(malignmark, "malignmark")                       \
    X(marquee, "marquee") X(math, "math") X(menu, "menu") X(meta, "meta") X(meter, "meter")  \
    X(mglyph, "mglyph") X(mi, "mi") X(mn, "mn") X(mo, "mo") X(ms, "ms") X(mtext, "mtext")    \
    X(nav, "nav") X(nobr, "nobr") X(noembed, "noembed") X(noframes, "noframes")              \
    X(noscript, "noscript") X(object, "object") X(ol, "ol") X(optgroup, "optgroup")          \
    X(option, "option") X(p, "p") X(param, "param") X(plaintext, "plaintext") X(pre, "pre")  \
    X(progress, "progress")                                                                  \
    X(rb, "rb") X(rp, "rp") X(rt, "rt") X(rtc, "rtc") X(ruby, "ruby") X(s, "s")              \
    X(script, "script") X(search, "search") X(section, "section") X(select, "select")        \
    X(small, "small") X(source, "source") X(span, "span") X(strike, "strike")                \
    X(strong, "strong") X(style, "style") X(sub, "sub") X(summary, "summary")                \
    X(sup, "sup") X(svg, "svg") X(table, "table") X(tbody, "tbody") X(td, "td")              \
    X(template_, "template") X(textarea, "textarea") X(tfoot, "tfoot") X(th, "th")           \
    X(thead, "thead") X(title, "title") X(tr, "tr") X(track, "track") X(tt, "tt")            \
    X(u, "u") X(ul, "ul") X(var, "var") X(video, "video") X(wbr, "wbr") X(xmp, "xmp")

// The same list expands into the enum and into tagNames, in the same order, so a tag's value is
// also the index of its name. The empty name at index 0 stands for `other`.
#define KORVALIS_TAG_ENUM(id, text) id,
// `other` has to stay 0: the hash slots use 0 for "empty", and a lookup that ends on an empty slot
// yields `other`. tagCount comes last and serves as the array size.
enum Tag : std::uint8_t { other, KORVALIS_TAGS(KORVALIS_TAG_ENUM) tagCount };
#define KORVALIS_TAG_NAME(id, text) text,
constexpr std::string_view tagNames[] = {"", KORVALIS_TAGS(KORVALIS_TAG_NAME)};
// A tag is stored in one byte, in the enum and in the hash slots, so the list has to stay below
// 256 names.
static_assert(tagCount < 256);

// The namespace is compared along with the tag: an svg <title> and an HTML <title> share a Tag but
// follow different rules.
enum Space : std::uint8_t { htmlSpace, svgSpace, mathSpace };

// Tells whether the table builder was told of an element, and as what. A part gets a value here
// when its parent has the fitting one: group in table, row in group, cell in row. A td without a
// known row stays knownNone, so neither its begin nor its end is reported.
enum Known : std::uint8_t { knownNone, knownTable, knownGroup, knownRow, knownCell };

// The standard's insertion modes. `text` and inTableText are passing modes: who enters them saves
// the mode to return to in originalMode.
enum Mode {
    initial, beforeHtml, beforeHead, inHead, inHeadNoscript, afterHead, inBody, text, inTable,
    inTableText, inCaption, inColumnGroup, inTableBody, inRow, inCell, inTemplate, afterBody,
    inFrameset, afterFrameset, afterAfterBody, afterAfterFrameset,
};

// Depth limit of the stack of open elements. insertElement grants one more level to elements with
// raw text content.
constexpr std::size_t maxOpen = 1024;
// Bytes kept of one <style> element, 1 MiB; the text beyond it is cut before it reaches the style
// rules.
constexpr std::size_t maxStyleText = std::size_t(1) << 20;
// Limit in bytes for each of the two buffers of a drop-down's text, firstOption and
// selectedOption.
constexpr std::size_t maxOptionText = 65536;
// Limit of the stack of template modes; startTemplate ignores a <template> once it is reached.
constexpr std::size_t maxTemplates = 1024;

// Tag properties as bits.
enum : std::uint16_t {
    barrier = 1,         // the standard's category that end tags do not close past (HTML)
    block = 2,           // a bound of it is white space in a cell
    impliedEnd = 4,      // closed by "generate implied end tags"
    impliedThorough = 8, // closed by the thorough form
    scopeMarker = 16,    // ends "in scope" (HTML namespace)
    unseen = 32,         // a browser never shows its content
    // h1 to h6, which close one another: a heading start tag ends a heading that is the current
    // node, and any heading end tag ends the nearest heading in scope.
    headingTag = 64,
    formattingTag = 128, // the in-body rules' plain formatting elements
};

// A name of at most 15 bytes and its length as two words: compared and hashed without a loop.
struct NameKey {
    // The first eight bytes of the name, the first in the lowest byte, zero where the name is
    // shorter.
    std::uint64_t low = 0;
    // Bytes 8 to 14 of the name, with the length in the top byte.
    std::uint64_t high = 0;
};

// Bytes [p, p + m), m at most 8, as one word, the first in the lowest byte: two loads that may
// overlap, as the bytes they share are the same.
std::uint64_t packBytes(const char* p, std::size_t m)
{
    // For "option", m = 6: the first load takes "opti", the second "tion", shifted by 8 * (6 - 4)
    // = 16 bits. Bytes 2 and 3, "ti", fall on themselves, so the OR leaves them unchanged. The
    // layout assumes a machine that stores the lowest byte first.
    if (m >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + m - 4, 4);
        return a | static_cast<std::uint64_t>(b) << (8 * (m - 4));
    }
    // The same for two or three bytes: "div" is "di" joined with "iv" shifted by 8 bits.
    if (m >= 2) {
        std::uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + m - 2, 2);
        return a | static_cast<std::uint64_t>(b) << (8 * (m - 2));
    }
    // With m = 0 nothing is read, so `p` may point just past the end of the name, as it does in
    // keyOf for names of up to eight bytes.
    return m == 1 ? static_cast<unsigned char>(p[0]) : 0;
}

// The name may have at most 15 bytes: then the second word holds at most seven of them and its top
// byte is free for the length. "blockquote" gives "blockquo" in the low word and "te" plus 10 <<
// 56 in the high one.
NameKey keyOf(std::string_view n)
{
    NameKey k;
    std::size_t first = std::min<std::size_t>(n.size(), 8);
    k.low = packBytes(n.data(), first);
    // The length keeps names apart that differ just in trailing zero bytes, which padding alone
    // would make equal.
    k.high = packBytes(n.data() + first, n.size() - first) | static_cast<std::uint64_t>(n.size()) << 56;
    return k;
}

std::size_t keyHash(const NameKey& k)
{
    // The shift by 54 leaves the top ten bits of the product, a number from 0 to 1023, which is
    // the index range of TagTable::slots.
    return static_cast<std::size_t>(((k.low ^ (k.high * 0x9E3779B97F4A7C15ULL)) *
                                     0xBF58476D1CE4E5B9ULL) >> 54);
}

// An open-addressed hash table from packed names to tags, with the properties of each tag beside
// it. Fewer than 256 of the 1024 slots are filled, so a probe always meets an empty slot and ends.
struct TagTable {
    std::array<std::uint16_t, tagCount> bits{};
    std::array<std::uint8_t, 1024> slots{};  // hash of the name to tag, 0 empty
    std::array<NameKey, tagCount> keys{};
};

// Fills the table from the tag list and the property lists. The longest name of the list,
// "annotation-xml", has 14 bytes; a new name has to keep within the 15 that keyOf can pack.
TagTable buildTagTable()
{
    const TagTable built = [] {
        TagTable t;
        for (int i = 1; i < tagCount; ++i) {
            t.keys[i] = keyOf(tagNames[i]);
            // Collisions move on to the next free slot, wrapping at 1024. The lookups step the
            // same way, so a change of the step has to be made in tagOfKey and tagOf too.
            std::size_t h = keyHash(t.keys[i]);
            while (t.slots[h] != 0) h = (h + 1) & 1023;
            t.slots[h] = static_cast<std::uint8_t>(i);
        }
        // Bits are added with OR, so a tag may appear in several lists, as `p` does among the
        // barriers, the blocks and the implied ends.
        auto set = [&](std::uint16_t bit, std::initializer_list<Tag> tags) {
            for (Tag g : tags) t.bits[g] |= bit;
        };
        set(barrier, {address, applet, area, article, aside, base, basefont, bgsound, blockquote,
                      body, br, button, caption, center, col, colgroup, dd, details, dir, div, dl,
                      dt, embed, fieldset, figcaption, figure, footer, form, frame, frameset, h1,
                      h2, h3, h4, h5, h6, head, header, hgroup, hr, html, iframe, img, input,
                      keygen, li, link, listing, main, marquee, menu, meta, nav, noembed,
                      noframes, noscript, object, ol, p, param, plaintext, pre, script, search,
                      section, select, source, style, summary, table, tbody, td, template_,
                      textarea, tfoot, th, thead, title, tr, track, ul, wbr, xmp});
        set(block, {address, article, aside, blockquote, caption, center, dd, details, dialog,
                    dir, div, dl, dt, fieldset, figcaption, figure, footer, form, h1, h2, h3, h4,
                    h5, h6, header, hgroup, hr, legend, li, listing, main, menu, nav, ol, p,
                    plaintext, pre, search, section, summary, table, ul, xmp, tr, td, th});
        set(impliedEnd, {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc});
        set(impliedThorough, {caption, colgroup, dd, dt, li, optgroup, option, p, rb, rp, rt,
                              rtc, tbody, td, tfoot, th, thead, tr});
        set(scopeMarker, {applet, caption, html, table, td, th, marquee, object, template_});
        // A progress, meter, video or audio element draws itself; its content is only a fallback.
        set(unseen, {script, style, template_, iframe, noembed, noframes, title, datalist, rp,
                     progress, meter, video, audio});
        set(headingTag, {h1, h2, h3, h4, h5, h6});
        set(formattingTag, {b, big, code, em, font, i, s, small, strike, strong, tt, u});
        return t;
    }();
    return built;
}

// Filled while static objects are initialised and read-only afterwards. Nothing may parse HTML
// from another static object's initialiser, as the order between source files is not fixed.
const TagTable tagTable = buildTagTable();


// Finds the tag of a name already packed as keyOf packs it. The probe ends at an empty slot, whose
// 0 also ends the loop condition. The hash only picks where to start; both words have to be equal
// for a hit.
[[gnu::always_inline]] inline Tag tagOfKey(const NameKey& k)
{
    const TagTable& t = tagTable;
    std::size_t h = keyHash(k);
    while (std::uint8_t g = t.slots[h]) {
        if (t.keys[g].low == k.low && t.keys[g].high == k.high) return static_cast<Tag>(g);
        h = (h + 1) & 1023;
    }
    return other;
}

// The same lookup for a name not yet packed. The comparison is exact and the list is in lower
// case, so the name has to be lower-cased before. Empty names and those over 15 bytes cannot be
// packed and are `other` without a lookup.
Tag tagOf(std::string_view n)
{
    if (n.empty() || n.size() > 15) return other;
    const TagTable& t = tagTable;
    NameKey k = keyOf(n);
    std::size_t h = keyHash(k);
    while (std::uint8_t g = t.slots[h]) {
        if (t.keys[g].low == k.low && t.keys[g].high == k.high) return static_cast<Tag>(g);
        h = (h + 1) & 1023;
    }
    return other;
}

// Looks at the tag alone. The properties describe HTML elements, so callers check the namespace
// first where foreign elements can occur.
bool has(std::uint8_t g, std::uint16_t bit) { return (tagTable.bits[g] & bit) != 0; }

using Entry = OpenElement;

// A token as the modes see it: its tag looked up once, its text cut as the modes consume it.
struct Tok {
    const Token* token = nullptr;  // null for a start tag the algorithm makes up
    TokenKind kind = TokenKind::characters;
    Tag tag = other;
    // Refers to the token's own name or to tagNames, so a Tok must not outlive the token it was
    // made from.
    std::string_view name;
    // Filled for character tokens. The modes drop leading white space by moving the start of this
    // view; the token itself is not changed.
    std::string_view text;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Number of white space bytes at the start, equal to the size when there is nothing else.
std::size_t spaceRun(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// True for empty text as well, which therefore does not count as content.
bool allSpace(std::string_view s) { return spaceRun(s) == s.size(); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds `a` alone: `b` has to be in lower case already, or equal texts compare as different.
// Folding covers A to Z and leaves other bytes as they are.
bool equalsFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != b[i]) return false;
    return true;
}

bool startsFolded(std::string_view a, std::string_view prefix)
{
    return a.size() >= prefix.size() && equalsFolded(a.substr(0, prefix.size()), prefix);
}

// Null when the attribute is missing and also for a made-up tag, which has no token. Callers tell
// a missing attribute from an empty one by this.
const std::string* attribute(const Tok& t, std::string_view name)
{
    return t.token && t.token->attributeCount > 0 ? findAttribute(*t.token, name) : nullptr;
}

// The current node. The stack must not be empty.
Entry& top(TreeBuilder& tb) { return tb.open[tb.openCount - 1]; }

bool isHtml(const Entry& e, Tag g) { return e.space == htmlSpace && e.tag == g; }

// The elements in which text and ordinary tags have no place of their own. While fosterParenting
// is set, what is inserted directly into one of them goes to its `foster` place, in front of the
// table.
[[gnu::always_inline]] inline bool tableish(const Entry& e)
{
    return e.space == htmlSpace &&
           (e.tag == table || e.tag == tbody || e.tag == tfoot || e.tag == thead || e.tag == tr);
}

// An empty stack counts as no match, so this may be asked at any time.
bool topIs(TreeBuilder& tb, Tag g) { return tb.openCount > 0 && isHtml(top(tb), g); }

constexpr std::size_t maxName = 64;

// A long name is kept as its start and a hash of the whole: the stack's memory stays bounded.
void keepName(std::string& kept, std::string_view name)
{
    // Names up to 64 bytes are kept whole. A longer one becomes its first 47 bytes, a '#' and 16
    // hex digits, which is 64 bytes again.
    if (name.size() <= maxName) {
        kept.assign(name);
        return;
    }
    // The 64-bit FNV-1a hash over the whole name, so that long names with the same beginning
    // remain distinct.
    std::uint64_t h = 14695981039346656037ULL;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    kept.assign(name.substr(0, maxName - 17));
    kept += '#';
    // Sixteen digits, the highest four bits first: the shift runs 60, 56 and so on down to 0.
    for (int shift = 60; shift >= 0; shift -= 4) kept += "0123456789abcdef"[(h >> shift) & 15];
}

bool sameName(const std::string& kept, std::string_view name)
{
    // A long name has to be shortened just as keepName did it before the two can be compared; a
    // short one was stored as it is.
    if (name.size() <= maxName) return kept == name;
    std::string longName;
    keepName(longName, name);
    return kept == longName;
}

// Whether an end tag names this open HTML element. Two names outside the tag list are both
// `other`, so there the stored names decide.
bool matches(const Entry& e, const Tok& t)
{
    if (e.space != htmlSpace) return false;
    return t.tag != other ? e.tag == t.tag : e.tag == other && sameName(e.name, t.name);
}

// The standard's "special" elements in all three namespaces. The search for an end tag's element
// stops here: in "<span><div></span>" the div keeps the span open.
bool isBarrier(const Entry& e)
{
    if (e.space == htmlSpace) return has(e.tag, barrier);
    if (e.space == mathSpace)
        return e.tag == mi || e.tag == mo || e.tag == mn || e.tag == ms || e.tag == mtext ||
               e.tag == annotationXml;
    return e.tag == foreignObject || e.tag == desc || e.tag == title;
}

// The MathML elements whose text and most start tags are read by the HTML rules.
bool textIntegration(const Entry& e)
{
    return e.space == mathSpace &&
           (e.tag == mi || e.tag == mo || e.tag == mn || e.tag == ms || e.tag == mtext);
}

// The variants of "in scope" that the rules ask for; endsScope defines where each of them stops.
enum Scope { defaultScope, listItemScope, buttonScope, tableScope };

bool endsScope(const Entry& e, Scope s)
{
    // Table scope ends at html, table and template alone. Cells, captions and foreign elements do
    // not end it, so a cell's rules can find the row and the table around them.
    if (s == tableScope)
        return e.space == htmlSpace && (e.tag == html || e.tag == table || e.tag == template_);
    // List item scope and button scope are the default scope with more bounds: ol and ul for the
    // first, button for the second.
    if (e.space == htmlSpace)
        return has(e.tag, scopeMarker) || (s == listItemScope && (e.tag == ol || e.tag == ul)) ||
               (s == buttonScope && e.tag == button);
    if (e.space == mathSpace) return textIntegration(e) || e.tag == annotationXml;
    return e.tag == foreignObject || e.tag == desc || e.tag == title;
}

template <typename Match>
bool inScopeWhere(TreeBuilder& tb, Scope s, Match match)
{
    // Goes from the current node downwards. An entry is tested for a match before it may end the
    // scope, so an element that is itself a bound, such as the table in table scope, can be found.
    for (std::size_t i = tb.openCount; i-- > 0;) {
        const Entry& e = tb.open[i];
        if (match(e)) return true;
        if (endsScope(e, s)) return false;
    }
    return false;
}

bool inScope(TreeBuilder& tb, Tag g, Scope s = defaultScope)
{
    // openTags counts the open HTML elements of each tag, so a tag that is not open at all costs
    // no walk over the stack.
    if (tb.openTags[g] == 0) return false;
    return inScopeWhere(tb, s, [g](const Entry& e) { return isHtml(e, g); });
}

void warnOnce(TreeBuilder& tb, bool& warned, std::string_view message)
{
    // The flag is set even when there is no handler, so each kind of warning is given at most once
    // per parse.
    if (warned) return;
    warned = true;
    if (tb.warning) tb.warning(tb.context, message);
}

// Cuts `s` so that at most `room` bytes remain, not inside a UTF-8 sequence.
std::string_view cutUtf8(std::string_view s, std::size_t room)
{
    // From here on s[room] exists. It is the first byte cut off; while that is a continuation
    // byte, the cut moves back. With "a" and a two-byte letter and room for two bytes, the cut
    // falls inside the letter, so just "a" remains.
    if (s.size() <= room) return s;
    while (room > 0 && (static_cast<unsigned char>(s[room]) & 0xC0) == 0x80) --room;
    return s.substr(0, room);
}

void appendOption(TreeBuilder& tb, std::string& buffer, std::string_view s)
{
    // The buffer never grows past the limit, so the subtraction below cannot go under zero.
    if (buffer.size() + s.size() > maxOptionText) {
        warnOnce(tb, tb.optionWarned,
                 "Text einer Auswahlliste länger als 64 KiB: der Rest wird weggelassen");
        s = cutUtf8(s, maxOptionText - buffer.size());
    }
    buffer.append(s);
}

void optionText(TreeBuilder& tb, std::string_view s)
{
    // A list box writes all its options into the cell at once. A drop-down shows one of them, and
    // a later option may still be the selected one, so the first usable and the selected option
    // are collected apart until finishSelect chooses.
    if (tb.selectOwner < 0) return;
    if (tb.listBox) {
        cellText(*tb.tables, tb.selectOwner, s);
        return;
    }
    if (tb.optionFirst) appendOption(tb, tb.firstOption, s);
    if (tb.optionSelected) appendOption(tb, tb.selectedOption, s);
}

// Where text at the current node goes: to the foster place when something is being foster-parented
// out of a table element, otherwise to the node's own place. The reference points into the stack's
// storage and holds until the stack changes.
const TextPlace& placeForText(TreeBuilder& tb)
{
    Entry& t = top(tb);
    return tb.fosterParenting && tableish(t) ? t.foster : t.inner;
}

void insertText(TreeBuilder& tb, std::string_view s)
{
    if (s.empty() || tb.openCount == 0) return;
    const TextPlace& place = placeForText(tb);
    // An option's place carries the owner of its <select> too, so `option` has to be asked first;
    // otherwise the text would go straight into the cell. Text whose place has no owner is
    // dropped: that covers hidden text and text outside any cell.
    if (place.option)
        optionText(tb, s);
    else if (place.owner >= 0)
        cellText(*tb.tables, place.owner, s);
}

// Body text without U+0000, which the standard drops there.
void insertBodyText(TreeBuilder& tb, std::string_view s)
{
    while (!s.empty()) {
        // Without a further U+0000 the position is npos and substr takes all the rest. "a",
        // U+0000, "b" is inserted as "a" and then "b".
        std::size_t nul = s.find('\0');
        insertText(tb, s.substr(0, nul));
        if (nul == std::string_view::npos) break;
        s.remove_prefix(nul + 1);
    }
}

// Collects id, class, style and hidden in one pass, as a rule may need several of them together.
bool hiddenByAttributesSlowly(TreeBuilder& tb, std::string_view name, Space space, const Tok& t)
{
    std::string_view id, classes, style;
    bool hiddenAttribute = false;
    if (t.token) {
        for (std::size_t i = 0; i < t.token->attributeCount; ++i) {
            const Attribute& a = t.token->attributes[i];
            std::string_view n = a.name;
            switch (n.size()) {
            case 2:
                if (n == "id") id = a.value;
                break;
            case 5:
                if (n == "class") classes = a.value;
                else if (n == "style") style = a.value;
                break;
            case 6:
                if (n == "hidden") hiddenAttribute = true;
                break;
            default: break;
            }
        }
    }
    // The hidden attribute has its meaning on HTML elements alone, so a foreign one goes on to the
    // display rules.
    if (hiddenAttribute && space == htmlSpace) return true;
    if (tb.style.ruleCount == 0 && style.empty()) return false;
    return isDisplayNone(tb.style, name, id, classes, style);
}

// Most tags have no attributes and most pages no display rules: nothing to look at then.
[[gnu::always_inline]] inline bool hiddenByAttributes(TreeBuilder& tb, std::string_view name, Space space,
                                                      const Tok& t)
{
    // Has to stay in line with the slow function: without rules and without attributes that one
    // would also answer false.
    if (tb.style.ruleCount == 0 && (!t.token || t.token->attributeCount == 0)) return false;
    return hiddenByAttributesSlowly(tb, name, space, t);
}

// Elements whose content the tokenizer delivers as text until their end tag. insertElement lets
// them go one level past the depth limit, as they hold no elements.
bool textModeTag(Tag g)
{
    return g == script || g == style || g == title || g == textarea || g == xmp || g == iframe ||
           g == noembed || g == noframes || g == plaintext;
}

// The standard's rules for parsing non-negative integers: -1 when there is no number.
long long nonNegative(const std::string* value)
{
    // A missing attribute gives -1, like a value without a number, so callers need no check of
    // their own.
    if (!value) return -1;
    std::string_view v = *value;
    v.remove_prefix(spaceRun(v));
    bool minus = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        minus = v[0] == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || v[0] < '0' || v[0] > '9') return -1;
    // The value is capped at 1000000 after each digit, so a long run of digits cannot overflow.
    // Reading stops at the first other character: "3px" is 3.
    long long n = 0;
    for (std::size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = std::min(n * 10 + (v[i] - '0'), 1000000LL);
    // "-0" is a valid zero; any other negative number is refused.
    return minus && n != 0 ? -1 : n;
}

// Inserts an element for a start tag at the appropriate place and pushes it; false when the
// stack is full and the element is left out (its text then goes where its parent's goes).
bool insertElement(TreeBuilder& tb, const Tok& t, Space space = htmlSpace,
                   const bool* cloneHidden = nullptr)
{
    Tag g = t.tag;
    // The extra level matters: were a <script> left out at the limit, the tokenizer would not be
    // switched and the script's text would be read as markup.
    std::size_t cap = maxOpen + (textModeTag(g) ? 1 : 0);
    if (tb.openCount >= cap) {
        warnOnce(tb, tb.depthWarned,
                 "Elemente tiefer als 1024 Ebenen verschachtelt: ihre Tags werden übergangen, "
                 "ihr Text zählt zum umgebenden Element");
        return false;
    }
    // What the new entry needs of its parent is copied, as growing the stack below may move the
    // parent. With an empty stack the defaults remain: a shown place outside any cell.
    TextPlace parentPlace;
    TextPlace parentFoster;
    std::uint8_t parentKnown = knownNone;
    int parentTable = -1;
    bool fostered = false;
    if (tb.openCount > 0) {
        const Entry& parent = top(tb);
        // A foster-parented element stands in front of the table, so it takes the table's
        // surrounding place and loses the parent's role: it cannot become a known row or cell of
        // that table.
        fostered = tb.fosterParenting && tableish(parent);
        parentPlace = fostered ? parent.foster : parent.inner;
        parentFoster = parent.foster;
        parentKnown = fostered ? std::uint8_t(knownNone) : parent.known;
        parentTable = parent.table;
    }
    // Inside a <select> everything is hidden but its options, which may hide themselves.
    bool ownHidden = cloneHidden ? *cloneHidden
                                 : (!parentPlace.hidden || parentPlace.option ||
                                    parentPlace.selectContent) &&
                                       hiddenByAttributes(tb, t.name, space, t);
    // An element hidden by itself gives its children a place that is hidden and has no owner,
    // which they pass on in turn. Everything below therefore needs no look at its own attributes.
    TextPlace base = ownHidden ? TextPlace{-1, true} : parentPlace;
    // Slots above openCount keep their old contents and are used again, so each field has to be
    // set here.
    if (tb.openCount == tb.open.size()) tb.open.emplace_back();
    Entry& e = tb.open[tb.openCount];
    e.tag = g;
    e.space = space;
    e.known = knownNone;
    e.ownHidden = ownHidden;
    e.formatting = false;
    // Ids start at 1; the rule for <a> uses 0 for "none". The list of formatting elements refers
    // to entries by id, as their positions on the stack change.
    e.id = ++tb.nextId;
    e.integration = false;
    e.select = false;
    e.table = -1;
    e.breakOwner = -1;
    e.inner = base;
    e.foster = base;
    if (g == other) keepName(e.name, t.name);
    else e.name.clear();
    TextPlace shown;  // visible, outside any cell
    if (space == htmlSpace) {
        switch (g) {
        case table:
            // Content that does not belong in a table goes where the table itself stands, so the
            // table's foster place is its parent's place.
            e.foster = parentPlace;
            if (!base.hidden) {
                // Text directly in a table belongs to no cell; a place without an owner drops it
                // until a cell sets one.
                e.inner = shown;
                e.known = knownTable;
                // Tables are numbered by nesting: the outermost known one is 0, a table in one of
                // its cells 1. endKnown counts down again, so the next table in that cell is 1
                // too. The number is the `owner` of the cells' text.
                e.table = tb.knownTables++;
                beginTable(*tb.tables, tb.quirks);
            }
            break;
        case tbody:
        case thead:
        case tfoot:
        case tr:
            // Handed on from the table through group and row, so each of them can send misplaced
            // content in front of the table.
            e.foster = parentFoster;
            if (!base.hidden) {
                e.inner = shown;
                // A tr has to stand in a known group, a group in a known table. Otherwise the
                // element is opened without a word to the table builder, and its cells stay
                // unknown as well.
                if (parentKnown == (g == tr ? knownGroup : knownTable)) {
                    e.known = g == tr ? knownRow : knownGroup;
                    e.table = parentTable;
                    if (g == tr) beginRow(*tb.tables);
                    else beginRowGroup(*tb.tables);
                }
            }
            break;
        case td:
        case th:
            if (!base.hidden) {
                e.inner = shown;
                if (parentKnown == knownRow) {
                    e.known = knownCell;
                    e.table = parentTable;
                    // From here text has a destination: the cell of this table. The place is
                    // inherited by whatever is opened in the cell.
                    e.inner.owner = parentTable;
                    beginCell(*tb.tables, g == th, attribute(t, "colspan"), attribute(t, "rowspan"));
                }
                // A cell is where content belongs, so there is nothing to send out in front of it.
                e.foster = e.inner;
            }
            break;
        case caption:
            // Caption text belongs to no cell, even when the table stands in the cell of another
            // one.
            if (!base.hidden) e.inner = e.foster = shown;
            break;
        case select:
            // Followed just for a shown select in a cell, and one at a time: there is one set of
            // select fields in TreeBuilder, so a second select must not take them over before the
            // first is finished.
            if (!base.hidden && !base.option && base.owner >= 0 && tb.selectOwner < 0) {
                e.select = true;
                tb.selectOwner = base.owner;
                // With `multiple` or a size above 1 the select is a list box and shows all its
                // options; otherwise it is a drop-down that shows one.
                tb.listBox = attribute(t, "multiple") != nullptr ||
                             nonNegative(attribute(t, "size")) > 1;
                tb.optionCount = 0;
                tb.optionFirst = tb.optionSelected = tb.anySelected = tb.enabledSeen = false;
                tb.firstOption.clear();
                tb.selectedOption.clear();
                if (tb.listBox) cellText(*tb.tables, tb.selectOwner, " ");
            }
            // Text directly in a select is hidden. selectContent marks the place for options and
            // optgroups, which give themselves a place again.
            e.inner = e.foster = TextPlace{-1, true, false, e.select};
            break;
        case optgroup:
            if (parentPlace.selectContent && !ownHidden) {
                e.inner = e.foster = parentPlace;
                // A disabled optgroup disables its options, so the flag travels down in the place.
                e.inner.disabledGroup = e.foster.disabledGroup = attribute(t, "disabled") != nullptr;
            }
            break;
        case option:
            if (parentPlace.selectContent && !ownHidden && tb.selectOwner >= 0) {
                // Hidden for everything but text: `hidden` keeps breaks and tables out, while
                // `option` leads text to optionText.
                e.inner = e.foster = TextPlace{tb.selectOwner, true, true, false};
                ++tb.optionCount;
                // Without a selected option a drop-down shows the first one not disabled.
                bool disabled = attribute(t, "disabled") != nullptr || parentPlace.disabledGroup;
                // With options A (disabled), B and C, this is true for B alone, and the drop-down
                // shows B unless one is selected.
                tb.optionFirst = !tb.enabledSeen && !disabled;
                if (tb.optionFirst) tb.enabledSeen = true;
                tb.optionSelected = attribute(t, "selected") != nullptr;
                if (tb.optionSelected) {
                    tb.anySelected = true;
                    // The buffer starts afresh with each selected option, so the last one marked
                    // as selected wins.
                    tb.selectedOption.clear();
                }
                if (tb.listBox && tb.optionCount > 1) cellText(*tb.tables, tb.selectOwner, " ");
                // A label, when not empty, is drawn in place of the option's text.
                const std::string* label = attribute(t, "label");
                if (label && !label->empty()) {
                    // The option's own text is hidden now, or it would be shown along with the
                    // label.
                    e.inner = e.foster = TextPlace{-1, true};
                    optionText(tb, *label);
                }
            }
            break;
        default:
            if (has(g, unseen)) e.inner = e.foster = TextPlace{-1, true};
            break;
        }
        // A textarea is a box of its own: its bounds part it from the text around it.
        if ((has(g, block) || g == textarea) && !base.hidden && !parentPlace.option &&
            parentPlace.owner >= 0) {
            // What is foster-parented out of a table stands before it: its bound comes at the end.
            if (g != table) cellBreak(*tb.tables, parentPlace.owner);
            e.breakOwner = parentPlace.owner;
        }
        if (g == template_) ++tb.templates;
        // Counted for HTML elements alone; closeEntry and popTop take it back under the same
        // condition. A wrong count would make inScope miss open elements.
        ++tb.openTags[g];
    } else {
        if (g == script || g == style || g == title) e.inner = e.foster = TextPlace{-1, true};
        if (space == svgSpace) {
            // At these elements HTML rules apply again inside the SVG; process asks for the flag
            // for text and start tags.
            e.integration = g == foreignObject || g == desc || g == title;
        } else if (g == annotationXml) {
            // An annotation-xml element holds HTML when its encoding says so; the comparison
            // ignores case.
            const std::string* encoding = attribute(t, "encoding");
            e.integration = encoding && (equalsFolded(*encoding, "text/html") ||
                                         equalsFolded(*encoding, "application/xhtml+xml"));
        }
    }
    // Last, so that the entry counts as open when all its fields are set.
    ++tb.openCount;
    return true;
}

// A void element: only <br> and <hr> matter, as a bound in the cell.
void insertVoid(TreeBuilder& tb, const Tok& t)
{
    // Void elements are not pushed, as they have no content and no end tag.
    if ((t.tag != br && t.tag != hr) || tb.openCount == 0) return;
    const TextPlace& place = placeForText(tb);
    // A bound is given where text would be shown in a cell, and nowhere else.
    if (place.hidden || place.option || place.owner < 0) return;
    if (hiddenByAttributes(tb, t.name, htmlSpace, t)) return;
    cellBreak(*tb.tables, place.owner);
}

void finishSelect(TreeBuilder& tb)
{
    // A select is a box of its own: blanks part it from the text around it.
    if (!tb.listBox) {
        // A selected option counts even when it is empty: then just the two blanks are written.
        // For "<select><option>A<option selected>B</select>" the cell gets a blank, "B" and a
        // blank.
        const std::string& shown = tb.anySelected ? tb.selectedOption : tb.firstOption;
        cellText(*tb.tables, tb.selectOwner, " ");
        if (!shown.empty()) cellText(*tb.tables, tb.selectOwner, shown);
    }
    cellText(*tb.tables, tb.selectOwner, " ");
    // Frees the select fields, so that the next <select> can be followed.
    tb.selectOwner = -1;
    tb.firstOption.clear();
    tb.selectedOption.clear();
}

void finishStyle(TreeBuilder& tb)
{
    // Evaluates the collected text at the end of the <style> element, whose rules then hold for
    // elements inserted later. Those already on the stack keep their places.
    tb.readingStyle = false;
    bool capReached = false;
    addStyleSheet(tb.style, tb.styleText, capReached);
    if (capReached)
        warnOnce(tb, tb.rulesWarned,
                 "Zu viele display-Regeln in den Stilangaben: spätere werden nicht beachtet");
    tb.styleText.clear();
}

// The end of a table, row group, row or cell that the table builder was told of.
[[gnu::always_inline]] inline void endKnown(TreeBuilder& tb, Entry& e)
{
    // The order of the calls follows the nesting, as parts are popped from the top: cell, row,
    // group, table.
    switch (e.known) {
    case knownCell: endCell(*tb.tables); break;
    case knownRow: endRow(*tb.tables); break;
    case knownGroup: endRowGroup(*tb.tables); break;
    case knownTable:
        endTable(*tb.tables);
        --tb.knownTables;
        break;
    default: break;
    }
    // Keeps a second call for the same entry from reporting the end twice.
    e.known = knownNone;
}

// What an element's end does to the tables and the cell text.
void closeEntry(TreeBuilder& tb, Entry& e)
{
    // First the table's own end, then the bound below: for a table in a cell, breakOwner is the
    // outer table, whose cell may go on once the inner table is ended.
    endKnown(tb, e);
    if (e.space == htmlSpace) --tb.openTags[e.tag];
    // The element may still be in the list of formatting elements, which then has to be opened
    // again before the next text.
    if (e.formatting) tb.reconstructPending = true;
    if (e.breakOwner >= 0) cellBreak(*tb.tables, e.breakOwner);
    if (e.select) finishSelect(tb);
    if (e.space == htmlSpace && e.tag == template_) --tb.templates;
    if (e.space == htmlSpace && e.tag == style && tb.readingStyle) finishStyle(tb);
}

// Pops the current node, which exists; the common elements' ends without a call.
[[gnu::always_inline]] inline void popTop(TreeBuilder& tb)
{
    // The entries with extra work at their end go through closeEntry; the rest repeats its common
    // steps here. A new duty in closeEntry has to be added to this condition or to the short path.
    Entry& e = top(tb);
    if (e.space != htmlSpace || e.breakOwner >= 0 || e.select || e.tag == template_ ||
        e.tag == style) {
        closeEntry(tb, e);
        --tb.openCount;
        return;
    }
    endKnown(tb, e);
    --tb.openTags[e.tag];
    if (e.formatting) tb.reconstructPending = true;
    --tb.openCount;
}

void popElement(TreeBuilder& tb)
{
    // Some rules pop without asking whether anything is open, so an empty stack is left as it is.
    if (tb.openCount == 0) return;
    popTop(tb);
}

// Removes an element that need not be the current node (<form>, the head pointer's <head>).
void removeEntry(TreeBuilder& tb, std::size_t i)
{
    // The entry is ended first, while its index is still right. The swaps then carry it above the
    // open ones: the others keep their order, and the slot with its storage remains for later use.
    closeEntry(tb, tb.open[i]);
    for (std::size_t k = i; k + 1 < tb.openCount; ++k) std::swap(tb.open[k], tb.open[k + 1]);
    --tb.openCount;
}

// Pops until an element that `stop` accepts has been popped; never the root.
template <typename Stop>
void popUntilWhere(TreeBuilder& tb, Stop stop)
{
    while (tb.openCount > 1) {
        // Asked before the pop, since the entry's slot may be used again afterwards.
        bool last = stop(top(tb));
        popElement(tb);
        if (last) break;
    }
}

// Without a matching element this would empty the stack down to the root, so callers make sure
// first that one is open, by a scope test or by having just found it.
void popUntil(TreeBuilder& tb, Tag g)
{
    popUntilWhere(tb, [g](const Entry& e) { return isHtml(e, g); });
}

void generateImpliedEndTags(TreeBuilder& tb, Tag except = other)
{
    while (tb.openCount > 1) {
        const Entry& e = top(tb);
        // The loop stops at the first element that has no implied end, so in "li p" both are
        // popped but in "li div" none. `except` names the element that the caller closes itself.
        if (e.space != htmlSpace || !has(e.tag, impliedEnd) || (except != other && e.tag == except))
            break;
        popElement(tb);
    }
}

// Used at the end of a template, where table parts may be left open as well.
void generateAllImpliedEndTags(TreeBuilder& tb)
{
    while (tb.openCount > 1 && top(tb).space == htmlSpace && has(top(tb).tag, impliedThorough))
        popElement(tb);
}

// First closes what may stand open inside the paragraph, sparing the p itself, then pops up to and
// including the p. Callers make sure that one is in button scope.
void closeP(TreeBuilder& tb)
{
    generateImpliedEndTags(tb, p);
    popUntil(tb, p);
}

// Run before a block start tag is inserted: "<p>a<div>" ends the paragraph at the div.
void closePInButtonScope(TreeBuilder& tb)
{
    if (inScope(tb, p, buttonScope)) closeP(tb);
}

template <typename Keep>
void clearBackTo(TreeBuilder& tb, Keep keep)
{
    while (tb.openCount > 1 && !keep(top(tb))) popElement(tb);
}

// The three functions for contexts pop what stands above the wanted table part, so that the next
// part gets it as its parent. They stop at a template or the root too.
void clearToTableContext(TreeBuilder& tb)
{
    clearBackTo(tb, [](const Entry& e) {
        return isHtml(e, table) || isHtml(e, template_) || isHtml(e, html);
    });
}

void clearToTableBodyContext(TreeBuilder& tb)
{
    clearBackTo(tb, [](const Entry& e) {
        return isHtml(e, tbody) || isHtml(e, tfoot) || isHtml(e, thead) || isHtml(e, template_) ||
               isHtml(e, html);
    });
}

void clearToRowContext(TreeBuilder& tb)
{
    clearBackTo(tb, [](const Entry& e) {
        return isHtml(e, tr) || isHtml(e, template_) || isHtml(e, html);
    });
}

// Finds the mode from the stack after a table or template was closed: the nearest element that
// determines a mode wins. In a fragment the context element stands in for the root.
void resetInsertionMode(TreeBuilder& tb)
{
    for (std::size_t i = tb.openCount; i-- > 0;) {
        bool last = i == 0;
        const Entry& node = last && tb.fragment ? tb.contextElement : tb.open[i];
        if (node.space == htmlSpace) {
            switch (node.tag) {
            case td:
            case th:
                // As the context of a fragment a td or th does not lead to the in-cell mode, as
                // there is no cell on the stack that could be closed.
                if (!last) {
                    tb.insertionMode = inCell;
                    return;
                }
                break;
            case tr: tb.insertionMode = inRow; return;
            case tbody:
            case thead:
            case tfoot: tb.insertionMode = inTableBody; return;
            case caption: tb.insertionMode = inCaption; return;
            case colgroup: tb.insertionMode = inColumnGroup; return;
            case table: tb.insertionMode = inTable; return;
            case template_:
                // A template has its own mode, which changes with its content; see
                // switchTemplateMode.
                tb.insertionMode = tb.templateModes.empty() ? inBody : tb.templateModes.back();
                return;
            case head:
                if (!last) {
                    tb.insertionMode = inHead;
                    return;
                }
                break;
            case body: tb.insertionMode = inBody; return;
            case frameset: tb.insertionMode = inFrameset; return;
            // For a root element the mode depends on whether a head was there already.
            case html: tb.insertionMode = tb.headSeen ? afterHead : beforeHead; return;
            default: break;
            }
        }
        if (last) {
            tb.insertionMode = inBody;
            return;
        }
    }
    tb.insertionMode = inBody;
}

// Popping the whole stack, the root included, reports the open ends of cells, rows and tables;
// finishTables has to come after them. The flag then makes process and generalToken ignore further
// tokens.
void stopParsing(TreeBuilder& tb)
{
    while (tb.openCount > 0) popElement(tb);
    finishTables(*tb.tables);
    tb.stopped = true;
}

// A start tag that the algorithm supplies itself, such as the tbody around a loose tr. Without a
// token it has no attributes.
Tok madeUp(Tag g)
{
    Tok t;
    t.kind = TokenKind::startTag;
    t.tag = g;
    t.name = tagNames[g];
    return t;
}

// The token with its remaining text, for the next mode, after the white space was used up in this
// one.
Tok withText(const Tok& t, std::string_view s)
{
    Tok r = t;
    r.text = s;
    return r;
}

void process(TreeBuilder& tb, const Tok& t);
void processIn(TreeBuilder& tb, int mode, const Tok& t);

// Goes through process and not processIn, so that a changed current node is looked at afresh, for
// instance one in foreign content.
void reprocessIn(TreeBuilder& tb, int mode, const Tok& t)
{
    tb.insertionMode = mode;
    process(tb, t);
}

void rawTextElement(TreeBuilder& tb, const Tok& t, TokenizerState state)
{
    // Without the element the tokenizer must stay as it is too: no end tag would bring the `text`
    // mode back.
    if (!insertElement(tb, t)) return;
    setTokenizerState(*tb.tokenizer, state);
    // Saved before the switch: textRules returns to it at the end tag or at the end of the file.
    tb.originalMode = tb.insertionMode;
    tb.insertionMode = text;
    if (t.tag == style) {
        const std::string* media = attribute(t, "media");
        const std::string* type = attribute(t, "type");
        // A style sheet in a template has no effect on the page, and neither has one whose media
        // or type does not apply; its text is then not collected.
        tb.readingStyle = tb.templates == 0 && styleSheetApplies(media ? *media : std::string_view(),
                                                                 type ? *type : std::string_view());
        tb.styleText.clear();
    }
}

bool isQuirksDoctype(const Token& d)
{
    // In lower case, as startsFolded folds just the identifier that it is compared with.
    static constexpr std::string_view prefixes[] = {
        "+//silmaril//dtd html pro v0r11 19970101//",
        "-//as//dtd html 3.0 aswedit + extensions//",
        "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
        "-//ietf//dtd html 2.0 level 1//",
        "-//ietf//dtd html 2.0 level 2//",
        "-//ietf//dtd html 2.0 strict level 1//",
        "-//ietf//dtd html 2.0 strict level 2//",
        "-//ietf//dtd html 2.0 strict//",
        "-//ietf//dtd html 2.0//",
        "-//ietf//dtd html 2.1e//",
        "-//ietf//dtd html 3.0//",
        "-//ietf//dtd html 3.2 final//",
        "-//ietf//dtd html 3.2//",
        "-//ietf//dtd html 3//",
        "-//ietf//dtd html level 0//",
        "-//ietf//dtd html level 1//",
        "-//ietf//dtd html level 2//",
        "-//ietf//dtd html level 3//",
        "-//ietf//dtd html strict level 0//",
        "-//ietf//dtd html strict level 1//",
        "-//ietf//dtd html strict level 2//",
        "-//ietf//dtd html strict level 3//",
        "-//ietf//dtd html strict//",
        "-//ietf//dtd html//",
        "-//metrius//dtd metrius presentational//",
        "-//microsoft//dtd internet explorer 2.0 html strict//",
        "-//microsoft//dtd internet explorer 2.0 html//",
        "-//microsoft//dtd internet explorer 2.0 tables//",
        "-//microsoft//dtd internet explorer 3.0 html strict//",
        "-//microsoft//dtd internet explorer 3.0 html//",
        "-//microsoft//dtd internet explorer 3.0 tables//",
        "-//netscape comm. corp.//dtd html//",
        "-//netscape comm. corp.//dtd strict html//",
        "-//o'reilly and associates//dtd html 2.0//",
        "-//o'reilly and associates//dtd html extended 1.0//",
        "-//o'reilly and associates//dtd html extended relaxed 1.0//",
        "-//sq//dtd html 2.0 hotmetal + extensions//",
        "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
        "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
        "-//spyglass//dtd html 2.0 extended//",
        "-//sun microsystems corp.//dtd hotjava html//",
        "-//sun microsystems corp.//dtd hotjava strict html//",
        "-//w3c//dtd html 3 1995-03-24//",
        "-//w3c//dtd html 3.2 draft//",
        "-//w3c//dtd html 3.2 final//",
        "-//w3c//dtd html 3.2//",
        "-//w3c//dtd html 3.2s draft//",
        "-//w3c//dtd html 4.0 frameset//",
        "-//w3c//dtd html 4.0 transitional//",
        "-//w3c//dtd html experimental 19960712//",
        "-//w3c//dtd html experimental 970421//",
        "-//w3c//dtd w3 html//",
        "-//w3o//dtd w3 html 3.0//",
        "-//webtechs//dtd mozilla html 2.0//",
        "-//webtechs//dtd mozilla html//",
    };
    // A missing or unexpected doctype name settles it before the identifiers are looked at.
    if (d.forceQuirks || !d.hasName || d.name != "html") return true;
    if (d.hasPublicId) {
        const std::string& id = d.publicId;
        if (equalsFolded(id, "-//w3o//dtd w3 html strict 3.0//en//") ||
            equalsFolded(id, "-/w3c/dtd html 4.0 transitional/en") || equalsFolded(id, "html"))
            return true;
        for (std::string_view prefix : prefixes)
            if (startsFolded(id, prefix)) return true;
        // The two HTML 4.01 identifiers mean quirks mode only when there is no system identifier;
        // the prefixes above mean it in any case.
        if (!d.hasSystemId && (startsFolded(id, "-//w3c//dtd html 4.01 frameset//") ||
                               startsFolded(id, "-//w3c//dtd html 4.01 transitional//")))
            return true;
    }
    return d.hasSystemId &&
           equalsFolded(d.systemId, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd");
}

bool isStart(const Tok& t, Tag g) { return t.kind == TokenKind::startTag && t.tag == g; }
bool isEnd(const Tok& t, Tag g) { return t.kind == TokenKind::endTag && t.tag == g; }

template <typename... Tags>
bool oneOf(Tag g, Tags... tags)
{
    return ((g == tags) || ...);
}

// Modes whose white space is dropped and whose other text is "anything else": returns the text
// left after the white space, empty when nothing is left to do.
std::string_view afterSpace(const Tok& t) { return t.text.substr(spaceRun(t.text)); }

void inHeadRules(TreeBuilder& tb, const Tok& t);
void inBodyRules(TreeBuilder& tb, const Tok& t);
void inTableRules(TreeBuilder& tb, const Tok& t);

constexpr std::size_t npos = std::size_t(-1);
// pushFormatting adds nothing beyond this count, markers included.
constexpr std::size_t maxFormatting = 64;  // bounds the work of each reconstruction
constexpr std::size_t maxFormattingWithMarkers = 2048;

// Searched from the top, as the wanted element is mostly near it. npos means that the element was
// closed.
std::size_t stackIndexOf(const TreeBuilder& tb, std::uint32_t id)
{
    for (std::size_t i = tb.openCount; i-- > 0;)
        if (tb.open[i].id == id) return i;
    return npos;
}

std::size_t listIndexOf(const TreeBuilder& tb, std::uint32_t id)
{
    // A marker is skipped before its id is compared: pushMarkerFast sets nothing but `marker`, so
    // the other fields may hold the values of an earlier entry.
    for (std::size_t i = tb.formatting.size(); i-- > 0;)
        if (!tb.formatting[i].marker && tb.formatting[i].element == id) return i;
    return npos;
}

void pushMarker(TreeBuilder& tb)
{
    // Markers go on beyond maxFormatting, up to a limit of their own, so that cells keep their
    // markers when the list is full of elements.
    if (tb.formatting.size() < maxFormattingWithMarkers) tb.formatting.push_back(FormattingEntry{true});
}

void clearToLastMarker(TreeBuilder& tb)
{
    tb.reconstructPending = true;  // entries before the marker may be closed
    // Removes the entries since the last marker and the marker too. Formatting opened in a cell
    // thus does not go on after it. Without a marker the list ends up empty.
    while (!tb.formatting.empty()) {
        bool marker = tb.formatting.back().marker;
        tb.formatting.pop_back();
        if (marker) break;
    }
}

std::uint64_t attributeHash(const Tok& t)
{
    if (!t.token) return 0;
    // A tag without attributes gives 0, as does a made-up one, so a plain <b> and its clone count
    // as alike. plainCellFormatting relies on this 0.
    std::uint64_t sum = t.token->attributeCount;
    for (std::size_t i = 0; i < t.token->attributeCount; ++i) {
        std::uint64_t h = 14695981039346656037ULL;
        for (char c : t.token->attributes[i].name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        // The '=' parts name and value, so that moving a letter from one to the other changes the
        // hash.
        h = (h ^ '=') * 1099511628211ULL;
        for (char c : t.token->attributes[i].value) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        sum += h * 0x9E3779B97F4A7C15ULL;  // order does not matter
    }
    return sum;
}

// The current node, just inserted for `t`, joins the list; at most three alike after a marker.
void pushFormatting(TreeBuilder& tb, const Tok& t)
{
    Entry& e = top(tb);
    std::uint64_t h = attributeHash(t);
    std::size_t alike = 0, earliest = npos;
    for (std::size_t k = tb.formatting.size(); k-- > 0;) {
        const FormattingEntry& f = tb.formatting[k];
        if (f.marker) break;
        // Alike means the same tag and the same set of attributes, told by their hash.
        if (f.tag == e.tag && f.attributes == h) {
            ++alike;
            earliest = k;
        }
    }
    // In "<b><b><b><b>" the fourth finds three alike; the earliest leaves the list and three
    // remain with the new one. This bounds how many clones a later text can open.
    if (alike >= 3) tb.formatting.erase(earliest);
    // With the list full the element stays open as usual, but it will not be opened again after it
    // was closed; its `formatting` flag stays false.
    if (tb.formatting.size() >= maxFormatting) return;
    e.formatting = true;
    tb.formatting.push_back(FormattingEntry{false, e.tag, e.ownHidden, e.id, h});
}

// Formatting elements closed before their end tag open again (as clones) where text follows:
// a hidden one hides that text too.
void reconstructFormatting(TreeBuilder& tb)
{
    if (!tb.reconstructPending) return;
    tb.reconstructPending = false;
    auto& list = tb.formatting;
    // A marker counts as open: what lies before it belongs to the world outside the cell or object
    // and must not be opened here.
    auto open = [&tb](const FormattingEntry& f) {
        return f.marker || stackIndexOf(tb, f.element) != npos;
    };
    // If the last entry is open, so are those before it that matter, and nothing has to be done.
    if (list.empty() || open(list.back())) return;
    std::size_t k = list.size() - 1;
    while (k > 0 && !open(list[k - 1])) --k;
    // From the earliest closed entry onwards, in their old order. In "<p><b>x<p>y" the second p
    // closes the b; before "y" a new b is opened in the second paragraph.
    for (; k < list.size(); ++k) {
        Tok clone = madeUp(static_cast<Tag>(list[k].tag));
        // The clone has no attributes, so whether it hides its text is taken from the first
        // element.
        bool hidden = list[k].ownHidden;
        if (!insertElement(tb, clone, htmlSpace, &hidden)) return;
        top(tb).formatting = true;
        // The entry now stands for the clone, so that the end tag finds it on the stack.
        list[k].element = top(tb).id;
    }
}

// After the adoption agency moved elements: their text places follow their new parents.
void rederivePlaces(TreeBuilder& tb, std::size_t from)
{
    // `from` has to be at least 1, as each entry takes its place from the one below. Going
    // upwards, each parent is settled before its children.
    for (std::size_t k = from; k < tb.openCount; ++k) {
        const Entry& parent = tb.open[k - 1];
        // Foster parenting concerns just the element that now stands directly in a table part;
        // those above it have ordinary parents.
        bool fostered = k == from && tb.fosterParenting && tableish(parent);
        TextPlace up = fostered ? parent.foster : parent.inner;
        Entry& e = tb.open[k];
        // Known table parts, selects and options got places of their own when they were inserted;
        // these do not follow from the parent and are kept.
        if (e.known != knownNone || e.select || (isHtml(e, option) && e.inner.option)) continue;
        TextPlace place = e.ownHidden ? TextPlace{-1, true} : up;
        if (!e.ownHidden && ((e.space == htmlSpace && (has(e.tag, unseen) || e.tag == select)) ||
                             (e.space != htmlSpace &&
                              (e.tag == script || e.tag == style || e.tag == title))))
            place = TextPlace{-1, true};
        e.inner = e.foster = place;
        // No new bound is written here, but the one at the element's end has to go to the table
        // that now holds it.
        bool bound = e.space == htmlSpace && has(e.tag, block) && !place.hidden && !up.option;
        e.breakOwner = bound && up.owner >= 0 ? up.owner : -1;
    }
}

void anyOtherEndTag(TreeBuilder& tb, const Tok& t);

// The standard's adoption agency for a formatting end tag: which elements stay open, and so
// which text a hidden formatting element holds.
void adoptionAgency(TreeBuilder& tb, const Tok& t)
{
    auto& list = tb.formatting;
    Tag subject = t.tag;
    // An element that was not taken into the list, for instance because it was full, is simply
    // popped.
    if (isHtml(top(tb), subject) && listIndexOf(tb, top(tb).id) == npos) {
        popElement(tb);
        return;
    }
    // The standard's limit of eight rounds; a round without a furthest block ends the work
    // earlier.
    for (int outer = 0; outer < 8; ++outer) {
        std::size_t fi = npos;
        // The last entry with this tag after the last marker is the formatting element. An end tag
        // in a cell thus does not touch elements opened outside it.
        for (std::size_t k = list.size(); k-- > 0;) {
            if (list[k].marker) break;
            if (list[k].tag == subject) {
                fi = k;
                break;
            }
        }
        if (fi == npos) {
            anyOtherEndTag(tb, t);
            return;
        }
        std::uint32_t feId = list[fi].element;
        std::size_t si = stackIndexOf(tb, feId);
        // The element was closed already, by the end of its parent: just its entry is left to
        // remove, and it is not opened again.
        if (si == npos) {
            list.erase(fi);
            return;
        }
        if (si == 0 || !inScopeWhere(tb, defaultScope, [feId](const Entry& e) { return e.id == feId; }))
            return;
        // The furthest block is the barrier nearest above the formatting element on the stack. It
        // has to stay open although the element around it ends.
        std::size_t fb = npos;
        for (std::size_t k = si + 1; k < tb.openCount; ++k)
            if (isBarrier(tb.open[k])) {
                fb = k;
                break;
            }
        // The simple case, as in "<b>x<i>y</b>": everything from the b upwards is popped. The i
        // stays in the list and is opened again before the next text.
        if (fb == npos) {
            while (tb.openCount > si) popElement(tb);
            list.erase(fi);
            return;
        }
        // Index in the list where the clone's entry will go; it has to move along whenever an
        // entry before it is removed.
        std::size_t bookmark = fi;
        std::size_t lastNode = fb;
        std::size_t k = fb;
        // Walks down from the furthest block to the formatting element. Of the elements between
        // them, those in the list stay open as clones, at most three; the others are taken off the
        // stack.
        for (int inner = 1;; ++inner) {
            --k;
            if (k == si) break;
            std::size_t li = listIndexOf(tb, tb.open[k].id);
            if (inner > 3 && li != npos) {
                list.erase(li);
                if (li < bookmark) --bookmark;
                li = npos;
            }
            if (li == npos) {
                removeEntry(tb, k);
                // An entry below the block was removed, so the block moved down by one; `k` needs
                // no change, as it is lowered next.
                --fb;
                --lastNode;
                continue;
            }
            // The clone takes over the entry on the stack; a new id in both places is all that
            // tells it from the old element.
            std::uint32_t fresh = ++tb.nextId;
            tb.open[k].id = fresh;
            list[li].element = fresh;
            // True until a first clone was kept: the formatting element's entry then goes right
            // after that clone's.
            if (lastNode == fb) bookmark = li + 1;
            lastNode = k;
        }
        // The formatting element's clone goes right above the furthest block, holding its children.
        fi = listIndexOf(tb, feId);
        // In "<b><i><p>x</b>" the stack above the body is b, i, p. The b is removed and its clone
        // put above the p: i, p, b, and the list becomes i, b. The second round finds no block
        // above the clone and pops it, which leaves i and p open.
        FormattingEntry moved = list[fi];
        moved.element = ++tb.nextId;
        list.erase(fi);
        if (fi < bookmark) --bookmark;
        list.insert(std::min(bookmark, list.size()), moved);
        // Everything above moves down by one, the furthest block too, so `fb` has to follow.
        removeEntry(tb, si);
        --fb;
        if (tb.openCount == tb.open.size()) tb.open.emplace_back();
        // Brings a spare slot from the top down to the one above the block; the entries between
        // move up by one and keep their order. Its old contents are then overwritten field by
        // field.
        for (std::size_t j = tb.openCount; j > fb + 1; --j) std::swap(tb.open[j], tb.open[j - 1]);
        ++tb.openCount;
        Entry& n = tb.open[fb + 1];
        ++tb.openTags[moved.tag];
        n.tag = moved.tag;
        n.space = htmlSpace;
        n.known = knownNone;
        n.ownHidden = moved.ownHidden;
        n.formatting = true;
        n.id = moved.element;
        n.integration = false;
        n.select = false;
        n.table = -1;
        n.breakOwner = -1;
        n.name.clear();
        // From the first entry that lost its parent upwards: text after the end tag is no longer
        // hidden by an element that was hidden and has now ended.
        rederivePlaces(tb, si);
    }
}

void startTemplate(TreeBuilder& tb, const Tok& t)
{
    // At either limit the tag has no effect: no marker, no mode, so the end tag finds the state as
    // it was.
    if (tb.templateModes.size() >= maxTemplates || !insertElement(tb, t)) return;
    pushMarker(tb);
    tb.framesetOk = false;
    tb.insertionMode = inTemplate;
    tb.templateModes.push_back(inTemplate);
}

void endTemplate(TreeBuilder& tb)
{
    if (tb.templates == 0) return;
    // Pop, clear the marker and drop the mode first, then find the new mode: resetInsertionMode
    // reads the last template mode, which has to be that of the outer template by then.
    generateAllImpliedEndTags(tb);
    popUntil(tb, template_);
    clearToLastMarker(tb);
    if (!tb.templateModes.empty()) tb.templateModes.pop_back();
    resetInsertionMode(tb);
}

void inHeadRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters: {
        std::string_view rest = afterSpace(t);
        if (rest.empty()) return;
        // Text ends the head: the head is popped and the rest of the text goes on in the mode
        // after it.
        popElement(tb);
        reprocessIn(tb, afterHead, withText(t, rest));
        return;
    }
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag:
        switch (t.tag) {
        case html: inBodyRules(tb, t); return;
        // These elements have no content and show nothing, so they leave no trace on the stack.
        case base:
        case basefont:
        case bgsound:
        case link:
        case meta: return;
        case title: rawTextElement(tb, t, TokenizerState::rcdata); return;
        // Read as by a browser without scripts: the content of <noscript> is markup, not text.
        case noscript:
            if (insertElement(tb, t)) tb.insertionMode = inHeadNoscript;
            return;
        case noframes:
        case style: rawTextElement(tb, t, TokenizerState::rawtext); return;
        case script: rawTextElement(tb, t, TokenizerState::scriptData); return;
        case template_: startTemplate(tb, t); return;
        case head: return;
        default: break;
        }
        break;
    case TokenKind::endTag:
        if (t.tag == head) {
            popElement(tb);
            tb.insertionMode = afterHead;
            return;
        }
        if (t.tag == template_) {
            endTemplate(tb);
            return;
        }
        // Other end tags are ignored; these three end the head and are read again by the mode
        // after it.
        if (!oneOf(t.tag, body, html, br)) return;
        break;
    case TokenKind::endOfFile: break;
    }
    popElement(tb);
    reprocessIn(tb, afterHead, t);
}

void inHeadNoscriptRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::doctype:
    case TokenKind::comment: return;
    case TokenKind::characters: {
        std::string_view rest = afterSpace(t);
        if (rest.empty()) return;
        popElement(tb);
        reprocessIn(tb, inHead, withText(t, rest));
        return;
    }
    case TokenKind::startTag:
        if (t.tag == html) {
            inBodyRules(tb, t);
            return;
        }
        // What may stand in a <noscript> in the head follows the head's rules; any other start tag
        // but head and noscript ends it.
        if (oneOf(t.tag, basefont, bgsound, link, meta, noframes, style)) {
            inHeadRules(tb, t);
            return;
        }
        if (oneOf(t.tag, head, noscript)) return;
        break;
    case TokenKind::endTag:
        if (t.tag == noscript) {
            popElement(tb);
            tb.insertionMode = inHead;
            return;
        }
        if (t.tag != br) return;
        break;
    case TokenKind::endOfFile: break;
    }
    // Back to the head with the same token, which may end that in turn.
    popElement(tb);
    reprocessIn(tb, inHead, t);
}

void afterHeadRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::doctype:
    case TokenKind::comment: return;
    case TokenKind::characters: {
        // White space between head and body is dropped; the first other text opens the body that
        // was left out.
        std::string_view rest = afterSpace(t);
        if (rest.empty()) return;
        Tok b = madeUp(body);
        insertElement(tb, b);
        reprocessIn(tb, inBody, withText(t, rest));
        return;
    }
    case TokenKind::startTag:
        switch (t.tag) {
        case html: inBodyRules(tb, t); return;
        case body:
            insertElement(tb, t);
            tb.framesetOk = false;
            tb.insertionMode = inBody;
            return;
        case frameset:
            insertElement(tb, t);
            tb.insertionMode = inFrameset;
            return;
        case base:
        case basefont:
        case bgsound:
        case link:
        case meta:
        case noframes:
        case script:
        case style:
        case template_:
        case title: {
            // The head pointer goes back on the stack for this element only.
            Tok h = madeUp(head);
            // inHeadRules expects a head as the current node. It may push a <style> or <template>
            // above it that stays open.
            if (!insertElement(tb, h)) return;
            std::size_t headAt = tb.openCount - 1;
            inHeadRules(tb, t);
            // The head is taken out from below such an element. The index and the tag are both
            // checked, as the entry there may be another one by now.
            for (std::size_t i = tb.openCount; i-- > 0;)
                if (i == headAt && isHtml(tb.open[i], head)) {
                    removeEntry(tb, i);
                    break;
                }
            return;
        }
        case head: return;
        default: break;
        }
        break;
    case TokenKind::endTag:
        if (t.tag == template_) {
            inHeadRules(tb, t);
            return;
        }
        if (!oneOf(t.tag, body, html, br)) return;
        break;
    case TokenKind::endOfFile: break;
    }
    // Anything else belongs to the body, which is opened first without attributes.
    Tok b = madeUp(body);
    insertElement(tb, b);
    reprocessIn(tb, inBody, t);
}

void anyOtherEndTag(TreeBuilder& tb, const Tok& t)
{
    // For a name outside the list this is the count of all such elements, so it rules out the
    // search just when none is open.
    if (tb.openTags[t.tag] == 0) return;  // nothing to close: the search would only stop
    for (std::size_t i = tb.openCount; i-- > 0;) {
        const Entry& node = tb.open[i];
        if (matches(node, t)) {
            // Elements with implied ends above the node are popped first, then everything down to
            // the node itself; the root stays.
            generateImpliedEndTags(tb, t.tag);
            while (tb.openCount > i && tb.openCount > 1) popElement(tb);
            return;
        }
        // An end tag that finds no element of its name before a barrier is ignored.
        if (isBarrier(node)) return;
    }
}

void listItemStart(TreeBuilder& tb, const Tok& t)
{
    tb.framesetOk = false;
    // When no such item is open, the walk is skipped: it would find nothing to close.
    bool anyOpen = t.tag == li ? tb.openTags[li] > 0 : tb.openTags[dd] + tb.openTags[dt] > 0;
    for (std::size_t i = anyOpen ? tb.openCount : 0; i-- > 0;) {
        const Entry& node = tb.open[i];
        // An li ends an open li; dd and dt end each other. "<li>a<li>b" thus gives two items side
        // by side, not nested.
        bool itemMatch = t.tag == li ? isHtml(node, li) : (isHtml(node, dd) || isHtml(node, dt));
        if (itemMatch) {
            Tag found = static_cast<Tag>(node.tag);
            generateImpliedEndTags(tb, found);
            popUntil(tb, found);
            break;
        }
        // The search goes past address, div and p but stops at other barriers, such as the ul of a
        // nested list, so an inner item does not close the outer one.
        if (isBarrier(node) && !isHtml(node, address) && !isHtml(node, div) && !isHtml(node, p))
            break;
    }
    closePInButtonScope(tb);
    insertElement(tb, t);
}

void foreignStart(TreeBuilder& tb, const Tok& t, Space space)
{
    // In foreign content "<path/>" really is closed, whereas the HTML rules here do not look at
    // the slash.
    if (insertElement(tb, t, space) && t.token && t.token->selfClosing) popElement(tb);
}

// Whether the fragment's context is this HTML element. The context is not on the stack, so scope
// tests do not see it.
bool contextIs(const TreeBuilder& tb, Tag g)
{
    return tb.fragment && tb.contextElement.space == htmlSpace && tb.contextElement.tag == g;
}

void inBodyStart(TreeBuilder& tb, const Tok& t)
{
    switch (t.tag) {
    case html:
    case base:
    case basefont:
    case bgsound:
    case link:
    case meta:
    case noframes:
    case script:
    case style:
    case template_:
    case title:
        if (t.tag == html) return;
        inHeadRules(tb, t);
        return;
    case body:
        // The second entry is the body when there is one. Its repeated start tag adds no element
        // but rules out a later frameset.
        if (tb.openCount > 1 && isHtml(tb.open[1], body) && tb.templates == 0) tb.framesetOk = false;
        return;
    case frameset:
        // A frameset may still replace the body as long as nothing was seen that rules it out; all
        // but the root is popped for it.
        if (tb.openCount < 2 || !isHtml(tb.open[1], body) || !tb.framesetOk) return;
        while (tb.openCount > 1) popElement(tb);
        insertElement(tb, t);
        tb.insertionMode = inFrameset;
        return;
    case address:
    case article:
    case aside:
    case blockquote:
    case center:
    case details:
    case dialog:
    case dir:
    case div:
    case dl:
    case fieldset:
    case figcaption:
    case figure:
    case footer:
    case header:
    case hgroup:
    case main:
    case menu:
    case nav:
    case ol:
    case p:
    case search:
    case section:
    case summary:
    case ul:
        closePInButtonScope(tb);
        insertElement(tb, t);
        return;
    case h1:
    case h2:
    case h3:
    case h4:
    case h5:
    case h6:
        closePInButtonScope(tb);
        // Headings do not nest: "<h1>a<h2>" ends the h1, though only if it is the current node.
        if (tb.openCount > 0 && top(tb).space == htmlSpace && has(top(tb).tag, headingTag))
            popElement(tb);
        insertElement(tb, t);
        return;
    case pre:
    case listing:
        closePInButtonScope(tb);
        insertElement(tb, t);
        // A newline right after the tag is not part of the text; generalToken drops it from the
        // next token.
        tb.skipNewline = true;
        tb.framesetOk = false;
        return;
    case form:
        // Forms do not nest, so a second start tag is ignored, except in a template, where
        // formOpen is not used.
        if (tb.formOpen && tb.templates == 0) return;
        closePInButtonScope(tb);
        if (insertElement(tb, t) && tb.templates == 0) tb.formOpen = true;
        return;
    case li:
    case dd:
    case dt: listItemStart(tb, t); return;
    case plaintext:
        closePInButtonScope(tb);
        if (insertElement(tb, t)) setTokenizerState(*tb.tokenizer, TokenizerState::plaintext);
        return;
    case button:
        // A button in a button ends the open one first.
        if (inScope(tb, button)) {
            generateImpliedEndTags(tb);
            popUntil(tb, button);
        }
        reconstructFormatting(tb);
        insertElement(tb, t);
        tb.framesetOk = false;
        return;
    case a: {
        // No entry has the id 0, so it stands for "no open <a>".
        std::uint32_t open = 0;
        for (std::size_t k = tb.formatting.size(); k-- > 0;) {
            if (tb.formatting[k].marker) break;
            if (tb.formatting[k].tag == a) {
                open = tb.formatting[k].element;
                break;
            }
        }
        if (open != 0) {
            // An <a> ends an open one as if its end tag stood there; the copy of the token changes
            // its kind alone.
            Tok end = t;
            end.kind = TokenKind::endTag;
            adoptionAgency(tb, end);
            // The adoption agency may give up early, for instance when the element is out of
            // scope. The old <a> then has to leave the list and the stack here, or links would
            // nest.
            std::size_t li = listIndexOf(tb, open);
            if (li != npos) tb.formatting.erase(li);
            std::size_t si = stackIndexOf(tb, open);
            if (si != npos && si > 0) removeEntry(tb, si);
        }
        reconstructFormatting(tb);
        if (insertElement(tb, t)) pushFormatting(tb, t);
        return;
    }
    case nobr:
        reconstructFormatting(tb);
        // Asked after the reconstruction, which may itself have opened a nobr that is to be
        // closed.
        if (inScope(tb, nobr)) {
            Tok end = t;
            end.kind = TokenKind::endTag;
            adoptionAgency(tb, end);
            reconstructFormatting(tb);
        }
        if (insertElement(tb, t)) pushFormatting(tb, t);
        return;
    case b:
    case big:
    case code:
    case em:
    case font:
    case i:
    case s:
    case small:
    case strike:
    case strong:
    case tt:
    case u:
        reconstructFormatting(tb);
        if (insertElement(tb, t)) pushFormatting(tb, t);
        return;
    case applet:
    case marquee:
    case object:
        reconstructFormatting(tb);
        // The marker keeps formatting from outside from being opened again inside; the end tag
        // clears back to it.
        if (insertElement(tb, t)) pushMarker(tb);
        tb.framesetOk = false;
        return;
    case table:
        // In quirks mode a table may stand inside a paragraph, which otherwise ends here.
        if (!tb.quirks) closePInButtonScope(tb);
        if (insertElement(tb, t)) tb.insertionMode = inTable;
        tb.framesetOk = false;
        return;
    case area:
    case br:
    case embed:
    case img:
    case keygen:
    case wbr:
        reconstructFormatting(tb);
        insertVoid(tb, t);
        tb.framesetOk = false;
        return;
    case input: {
        if (contextIs(tb, select)) return;
        // An input cannot stand in a select and ends it.
        if (inScope(tb, select)) popUntil(tb, select);
        reconstructFormatting(tb);
        insertVoid(tb, t);
        const std::string* type = attribute(t, "type");
        // A hidden input shows nothing, so a frameset may still follow it.
        if (!type || !equalsFolded(*type, "hidden")) tb.framesetOk = false;
        return;
    }
    case param:
    case source:
    case track: return;
    case hr:
        closePInButtonScope(tb);
        if (inScope(tb, select)) generateImpliedEndTags(tb);
        insertVoid(tb, t);
        tb.framesetOk = false;
        return;
    case image: {
        // An old name for img. The name is changed along with the tag, so that display rules see
        // "img".
        Tok img2 = t;
        img2.tag = img;
        img2.name = tagNames[img];
        inBodyStart(tb, img2);
        return;
    }
    case textarea:
        if (!insertElement(tb, t)) return;
        // Set after the insertion; the tokenizer then reads the content as text in which character
        // references still count.
        tb.skipNewline = true;
        setTokenizerState(*tb.tokenizer, TokenizerState::rcdata);
        tb.originalMode = tb.insertionMode;
        tb.framesetOk = false;
        tb.insertionMode = text;
        return;
    case xmp:
        closePInButtonScope(tb);
        reconstructFormatting(tb);
        tb.framesetOk = false;
        rawTextElement(tb, t, TokenizerState::rawtext);
        return;
    case iframe:
        tb.framesetOk = false;
        rawTextElement(tb, t, TokenizerState::rawtext);
        return;
    case noembed: rawTextElement(tb, t, TokenizerState::rawtext); return;
    case select:
        if (contextIs(tb, select)) return;
        // A select start tag in an open select works as its end tag and opens no new one.
        if (inScope(tb, select)) {
            popUntil(tb, select);
            return;
        }
        reconstructFormatting(tb);
        insertElement(tb, t);
        tb.framesetOk = false;
        return;
    case option:
        // In a select the open option has an implied end, while the optgroup around it is spared.
        // Elsewhere an option ends just when it is the current node.
        if (inScope(tb, select)) generateImpliedEndTags(tb, optgroup);
        else if (topIs(tb, option)) popElement(tb);
        reconstructFormatting(tb);
        insertElement(tb, t);
        return;
    case optgroup:
        // An optgroup ends the option and the optgroup before it, so here nothing is spared.
        if (inScope(tb, select)) generateImpliedEndTags(tb);
        else if (topIs(tb, option)) popElement(tb);
        reconstructFormatting(tb);
        insertElement(tb, t);
        return;
    case rb:
    case rtc:
        if (inScope(tb, ruby)) generateImpliedEndTags(tb);
        insertElement(tb, t);
        return;
    case rp:
    case rt:
        // An rt or rp may stand in an rtc, which therefore stays open.
        if (inScope(tb, ruby)) generateImpliedEndTags(tb, rtc);
        insertElement(tb, t);
        return;
    case math:
        reconstructFormatting(tb);
        foreignStart(tb, t, mathSpace);
        return;
    case svg:
        reconstructFormatting(tb);
        foreignStart(tb, t, svgSpace);
        return;
    case caption:
    case col:
    case colgroup:
    case frame:
    case head:
    case tbody:
    case td:
    case tfoot:
    case th:
    case thead:
    case tr: return;
    default:
        // Elements without a rule of their own, and those not in the tag list, are opened like
        // plain inline elements.
        reconstructFormatting(tb);
        insertElement(tb, t);
        return;
    }
}

void inBodyEnd(TreeBuilder& tb, const Tok& t)
{
    switch (t.tag) {
    case template_: inHeadRules(tb, t); return;
    case body:
        if (inScope(tb, body)) tb.insertionMode = afterBody;
        return;
    case html:
        // </html> without </body> ends the body as well; the mode after the body then reads the
        // tag again.
        if (inScope(tb, body)) reprocessIn(tb, afterBody, t);
        return;
    case address:
    case article:
    case aside:
    case blockquote:
    case button:
    case center:
    case details:
    case dialog:
    case dir:
    case div:
    case dl:
    case fieldset:
    case figcaption:
    case figure:
    case footer:
    case header:
    case hgroup:
    case listing:
    case main:
    case menu:
    case nav:
    case ol:
    case pre:
    case search:
    case section:
    case summary:
    case ul:
        // An end tag without an open element in scope is ignored. This test also keeps popUntil
        // from emptying the stack.
        if (!inScope(tb, t.tag)) return;
        generateImpliedEndTags(tb);
        popUntil(tb, t.tag);
        return;
    case applet:
    case marquee:
    case object:
        if (!inScope(tb, t.tag)) return;
        generateImpliedEndTags(tb);
        popUntil(tb, t.tag);
        clearToLastMarker(tb);
        return;
    case a:
    case b:
    case big:
    case code:
    case em:
    case font:
    case i:
    case nobr:
    case s:
    case small:
    case strike:
    case strong:
    case tt:
    case u: adoptionAgency(tb, t); return;
    case form:
        if (tb.templates == 0) {
            // The state is read and cleared first: the form counts as closed even when its element
            // is out of scope.
            bool wasOpen = tb.formOpen;
            tb.formOpen = false;
            if (!wasOpen || !inScope(tb, form)) return;
            generateImpliedEndTags(tb);
            // The form is taken out from among the elements above it, which stay open: in
            // "<form><div></form>" the div goes on. The root at index 0 is left out of the search.
            for (std::size_t i = tb.openCount; i-- > 1;)
                if (isHtml(tb.open[i], form)) {
                    removeEntry(tb, i);
                    break;
                }
        } else {
            if (!inScope(tb, form)) return;
            generateImpliedEndTags(tb);
            popUntil(tb, form);
        }
        return;
    case p:
        // </p> without an open paragraph stands for an empty one, which still gives the bounds of
        // a block in a cell.
        if (!inScope(tb, p, buttonScope)) {
            Tok start = madeUp(p);
            insertElement(tb, start);
        }
        closeP(tb);
        return;
    case li:
        if (!inScope(tb, li, listItemScope)) return;
        generateImpliedEndTags(tb, li);
        popUntil(tb, li);
        return;
    case dd:
    case dt:
        if (!inScope(tb, t.tag)) return;
        generateImpliedEndTags(tb, t.tag);
        popUntil(tb, t.tag);
        return;
    case h1:
    case h2:
    case h3:
    case h4:
    case h5:
    case h6: {
        // Any heading end tag closes the nearest heading: "<h1>a</h2>" ends the h1.
        auto heading = [](const Entry& e) { return e.space == htmlSpace && has(e.tag, headingTag); };
        if (!inScopeWhere(tb, defaultScope, heading)) return;
        generateImpliedEndTags(tb);
        popUntilWhere(tb, heading);
        return;
    }
    case br: {
        // </br> is read as <br>.
        Tok start = madeUp(br);
        inBodyStart(tb, start);
        return;
    }
    default: anyOtherEndTag(tb, t); return;
    }
}

void inBodyRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters:
        // Before the text, as an element that is opened again may hide it.
        reconstructFormatting(tb);
        insertBodyText(tb, t.text);
        if (tb.framesetOk && !allSpace(t.text)) tb.framesetOk = false;
        return;
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag: inBodyStart(tb, t); return;
    case TokenKind::endTag: inBodyEnd(tb, t); return;
    case TokenKind::endOfFile:
        // Templates that are still open are ended one after another by the template rules before
        // parsing stops.
        if (!tb.templateModes.empty()) {
            processIn(tb, inTemplate, t);
            return;
        }
        stopParsing(tb);
        return;
    }
}

void textRules(TreeBuilder& tb, const Tok& t)
{
    if (t.kind == TokenKind::characters) {
        // The style text is collected besides the normal path; for the page itself it is hidden,
        // so insertText drops it.
        if (tb.readingStyle && topIs(tb, style)) {
            std::string_view s = t.text;
            if (tb.styleText.size() + s.size() > maxStyleText) {
                warnOnce(tb, tb.styleWarned,
                         "<style>-Element länger als 1 MiB: der Rest wird nicht ausgewertet");
                s = cutUtf8(s, maxStyleText - tb.styleText.size());
            }
            tb.styleText.append(s);
        }
        insertText(tb, t.text);
        return;
    }
    // An element left open at the end of the file is closed here; the old mode then sees the end
    // of the file too.
    if (t.kind == TokenKind::endOfFile) {
        popElement(tb);
        reprocessIn(tb, tb.originalMode, t);
        return;
    }
    // The tokenizer gives this end tag for the element whose text it was reading, so the name
    // needs no check.
    if (t.kind == TokenKind::endTag) {
        popElement(tb);
        tb.insertionMode = tb.originalMode;
    }
}

void fosterInBody(TreeBuilder& tb, const Tok& t)
{
    // Set just while the body rules take this one token: placeForText and insertElement then send
    // its content in front of the table. Left on, it would do the same for tokens that follow.
    tb.fosterParenting = true;
    inBodyRules(tb, t);
    tb.fosterParenting = false;
}

void closeTable(TreeBuilder& tb)
{
    popUntil(tb, table);
    resetInsertionMode(tb);
}

void inTableRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters:
        // Text is not judged at once: whether it is white space or has to leave the table is
        // settled in inTableText.
        if (tb.openCount > 0 && (tableish(top(tb)) || isHtml(top(tb), template_))) {
            // The three table modes share these rules, so the mode to return to may also be the
            // one of the row or the row group.
            tb.originalMode = tb.insertionMode;
            tb.tableTextSeen = false;
            tb.tableTextSpace = false;
            reprocessIn(tb, inTableText, t);
            return;
        }
        fosterInBody(tb, t);
        return;
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag:
        switch (t.tag) {
        case caption:
            clearToTableContext(tb);
            if (insertElement(tb, t)) {
                pushMarker(tb);
                tb.insertionMode = inCaption;
            }
            return;
        case colgroup:
            clearToTableContext(tb);
            if (insertElement(tb, t)) tb.insertionMode = inColumnGroup;
            return;
        // A col needs a colgroup, a row or cell a tbody: the missing parent is made up, and the
        // tag is read again in the mode that it leads to.
        case col: {
            clearToTableContext(tb);
            Tok group = madeUp(colgroup);
            if (insertElement(tb, group)) reprocessIn(tb, inColumnGroup, t);
            return;
        }
        case tbody:
        case tfoot:
        case thead:
            clearToTableContext(tb);
            if (insertElement(tb, t)) tb.insertionMode = inTableBody;
            return;
        case td:
        case th:
        case tr: {
            clearToTableContext(tb);
            Tok group = madeUp(tbody);
            if (insertElement(tb, group)) reprocessIn(tb, inTableBody, t);
            return;
        }
        case table:
            // A table directly in a table, not in a cell, ends the first one; the tag is then read
            // in the mode around it.
            if (!inScope(tb, table, tableScope)) return;
            closeTable(tb);
            process(tb, t);
            return;
        case style:
        case script:
        case template_: inHeadRules(tb, t); return;
        case input: {
            const std::string* type = attribute(t, "type");
            // Any other input is no table content and goes on to foster parenting below.
            if (!type || !equalsFolded(*type, "hidden")) break;
            return;  // a hidden input stays in the table and shows nothing
        }
        case form:
            if (tb.templates > 0 || tb.formOpen) return;
            // The form is inserted and popped at once: it holds nothing.
            tb.formOpen = true;
            return;
        default: break;
        }
        break;
    case TokenKind::endTag:
        switch (t.tag) {
        case table:
            if (inScope(tb, table, tableScope)) closeTable(tb);
            return;
        case body:
        case caption:
        case col:
        case colgroup:
        case html:
        case tbody:
        case td:
        case tfoot:
        case th:
        case thead:
        case tr: return;
        case template_: inHeadRules(tb, t); return;
        default: break;
        }
        break;
    case TokenKind::endOfFile: inBodyRules(tb, t); return;
    }
    // Whatever has no place in a table is read by the body rules and put in front of the table.
    fosterInBody(tb, t);
}

void inTableTextRules(TreeBuilder& tb, const Tok& t)
{
    if (t.kind != TokenKind::characters) {
        // Another token ends the table text. A blank that is still pending is lost with that, as
        // white space between table tags shows nowhere.
        reprocessIn(tb, tb.originalMode, t);
        return;
    }
    // Only white space stays in the table; with anything else, all of it is foster-parented.
    // White space collapses in a cell, so one pending blank stands for the whole run.
    std::string_view s = t.text;
    // The text may come in several tokens. Up to the first that is not white space just a blank is
    // noted; from then on this part is skipped, and later white space is inserted with the rest.
    if (!tb.tableTextSeen) {
        bool onlySpace = true;
        for (char c : s)
            if (!isSpace(c) && c != '\0') {
                onlySpace = false;
                break;
            }
        if (onlySpace) {
            // A token of U+0000 alone leaves no blank.
            if (!s.empty() && s.find_first_not_of(std::string_view("\0", 1)) != std::string_view::npos)
                tb.tableTextSpace = true;
            return;
        }
        tb.tableTextSeen = true;
        tb.framesetOk = false;
        tb.fosterParenting = true;
        reconstructFormatting(tb);
        // For the tokens " " and "x" the blank noted before comes first, then the "x", both in
        // front of the table.
        if (tb.tableTextSpace) insertText(tb, " ");
        tb.fosterParenting = false;
    }
    tb.fosterParenting = true;
    reconstructFormatting(tb);
    insertBodyText(tb, s);
    tb.fosterParenting = false;
}

void closeCaption(TreeBuilder& tb)
{
    // The caption's formatting elements go with the marker that was set at its start, so they do
    // not reach into the table.
    generateImpliedEndTags(tb);
    popUntil(tb, caption);
    clearToLastMarker(tb);
    tb.insertionMode = inTable;
}

void inCaptionRules(TreeBuilder& tb, const Tok& t)
{
    if (isEnd(t, caption)) {
        if (inScope(tb, caption, tableScope)) closeCaption(tb);
        return;
    }
    // A table part or </table> ends the caption and is then read by the table's rules.
    if ((t.kind == TokenKind::startTag &&
         oneOf(t.tag, caption, col, colgroup, tbody, td, tfoot, th, thead, tr)) ||
        isEnd(t, table)) {
        if (!inScope(tb, caption, tableScope)) return;
        closeCaption(tb);
        process(tb, t);
        return;
    }
    if (t.kind == TokenKind::endTag &&
        oneOf(t.tag, body, col, colgroup, html, tbody, td, tfoot, th, thead, tr))
        return;
    inBodyRules(tb, t);
}

void inColumnGroupRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters: {
        std::string_view rest = afterSpace(t);
        if (rest.empty()) return;
        // The current node can also be a template, when the columns stand directly in it; then
        // there is no colgroup to end.
        if (!topIs(tb, colgroup)) return;
        popElement(tb);
        reprocessIn(tb, inTable, withText(t, rest));
        return;
    }
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag:
        if (t.tag == html) {
            inBodyRules(tb, t);
            return;
        }
        // A column holds no text, so nothing is recorded for it.
        if (t.tag == col) return;
        if (t.tag == template_) {
            inHeadRules(tb, t);
            return;
        }
        break;
    case TokenKind::endTag:
        if (t.tag == colgroup) {
            if (topIs(tb, colgroup)) {
                popElement(tb);
                tb.insertionMode = inTable;
            }
            return;
        }
        if (t.tag == col) return;
        if (t.tag == template_) {
            inHeadRules(tb, t);
            return;
        }
        break;
    case TokenKind::endOfFile: inBodyRules(tb, t); return;
    }
    if (!topIs(tb, colgroup)) return;
    popElement(tb);
    reprocessIn(tb, inTable, t);
}

// Asked before a group is closed by the next part of the table: without a group in the same table
// the tag is ignored.
bool groupInTableScope(TreeBuilder& tb)
{
    return inScopeWhere(tb, tableScope, [](const Entry& e) {
        return isHtml(e, tbody) || isHtml(e, thead) || isHtml(e, tfoot);
    });
}

void inTableBodyRules(TreeBuilder& tb, const Tok& t)
{
    if (isStart(t, tr)) {
        clearToTableBodyContext(tb);
        if (insertElement(tb, t)) tb.insertionMode = inRow;
        return;
    }
    if (isStart(t, td) || isStart(t, th)) {
        clearToTableBodyContext(tb);
        // A cell directly in a row group gets a row made up around it.
        Tok row = madeUp(tr);
        if (insertElement(tb, row)) reprocessIn(tb, inRow, t);
        return;
    }
    if (t.kind == TokenKind::endTag && oneOf(t.tag, tbody, tfoot, thead)) {
        if (!inScope(tb, t.tag, tableScope)) return;
        clearToTableBodyContext(tb);
        popElement(tb);
        tb.insertionMode = inTable;
        return;
    }
    if ((t.kind == TokenKind::startTag && oneOf(t.tag, caption, col, colgroup, tbody, tfoot, thead)) ||
        isEnd(t, table)) {
        // The next group, a caption, a column or </table> ends this group, and the table's rules
        // read the tag again.
        if (!groupInTableScope(tb)) return;
        clearToTableBodyContext(tb);
        popElement(tb);
        reprocessIn(tb, inTable, t);
        return;
    }
    if (t.kind == TokenKind::endTag && oneOf(t.tag, body, caption, col, colgroup, html, td, th, tr))
        return;
    inTableRules(tb, t);
}

void inRowRules(TreeBuilder& tb, const Tok& t)
{
    if (isStart(t, td) || isStart(t, th)) {
        clearToRowContext(tb);
        if (insertElement(tb, t)) {
            tb.insertionMode = inCell;
            // The marker parts the formatting in the cell from that outside; closeCell and the
            // cell's end tag clear back to it.
            pushMarker(tb);
        }
        return;
    }
    if (isEnd(t, tr)) {
        if (!inScope(tb, tr, tableScope)) return;
        clearToRowContext(tb);
        popElement(tb);
        tb.insertionMode = inTableBody;
        return;
    }
    if ((t.kind == TokenKind::startTag &&
         oneOf(t.tag, caption, col, colgroup, tbody, tfoot, thead, tr)) ||
        isEnd(t, table)) {
        // One step outwards: the row ends, and the row group's rules decide what the tag does
        // there.
        if (!inScope(tb, tr, tableScope)) return;
        clearToRowContext(tb);
        popElement(tb);
        reprocessIn(tb, inTableBody, t);
        return;
    }
    if (t.kind == TokenKind::endTag && oneOf(t.tag, tbody, tfoot, thead)) {
        // Both must be open in this table: a </thead> in a tbody's row is ignored.
        if (!inScope(tb, t.tag, tableScope) || !inScope(tb, tr, tableScope)) return;
        clearToRowContext(tb);
        popElement(tb);
        reprocessIn(tb, inTableBody, t);
        return;
    }
    if (t.kind == TokenKind::endTag && oneOf(t.tag, body, caption, col, colgroup, html, td, th))
        return;
    inTableRules(tb, t);
}

void closeCell(TreeBuilder& tb)
{
    // For a cell that is ended by another tag and may be a td or a th; the end tag of its own goes
    // by its name instead.
    generateImpliedEndTags(tb);
    popUntilWhere(tb, [](const Entry& e) { return isHtml(e, td) || isHtml(e, th); });
    clearToLastMarker(tb);
    tb.insertionMode = inRow;
}

void inCellRules(TreeBuilder& tb, const Tok& t)
{
    if (isEnd(t, td) || isEnd(t, th)) {
        if (!inScope(tb, t.tag, tableScope)) return;
        generateImpliedEndTags(tb);
        popUntil(tb, t.tag);
        clearToLastMarker(tb);
        tb.insertionMode = inRow;
        return;
    }
    if (t.kind == TokenKind::startTag &&
        oneOf(t.tag, caption, col, colgroup, tbody, td, tfoot, th, thead, tr)) {
        auto cell = [](const Entry& e) { return isHtml(e, td) || isHtml(e, th); };
        // Without an open cell the tag is ignored, so closeCell always has one to pop.
        if (!inScopeWhere(tb, tableScope, cell)) return;
        closeCell(tb);
        process(tb, t);
        return;
    }
    if (t.kind == TokenKind::endTag && oneOf(t.tag, body, caption, col, colgroup, html)) return;
    if (t.kind == TokenKind::endTag && oneOf(t.tag, table, tbody, tfoot, thead, tr)) {
        // The end tag of an outer table part ends the cell when that part is open, and is then
        // read by the row's rules.
        if (!inScope(tb, t.tag, tableScope)) return;
        closeCell(tb);
        process(tb, t);
        return;
    }
    inBodyRules(tb, t);
}

void switchTemplateMode(TreeBuilder& tb, int mode, const Tok& t)
{
    // The first tag in a template shows what it holds: a tr directly in it makes the template go
    // on as a row group. resetInsertionMode returns to this mode after a nested element.
    if (!tb.templateModes.empty()) tb.templateModes.back() = mode;
    reprocessIn(tb, mode, t);
}

void inTemplateRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters:
    case TokenKind::comment:
    case TokenKind::doctype: inBodyRules(tb, t); return;
    case TokenKind::startTag:
        switch (t.tag) {
        case base:
        case basefont:
        case bgsound:
        case link:
        case meta:
        case noframes:
        case script:
        case style:
        case template_:
        case title: inHeadRules(tb, t); return;
        case caption:
        case colgroup:
        case tbody:
        case tfoot:
        case thead: switchTemplateMode(tb, inTable, t); return;
        case col: switchTemplateMode(tb, inColumnGroup, t); return;
        case tr: switchTemplateMode(tb, inTableBody, t); return;
        case td:
        case th: switchTemplateMode(tb, inRow, t); return;
        default: switchTemplateMode(tb, inBody, t); return;
        }
    case TokenKind::endTag:
        if (t.tag == template_) inHeadRules(tb, t);
        return;
    case TokenKind::endOfFile:
        // Also reached in a fragment whose context is a template: a mode is there, but no template
        // is on the stack.
        if (tb.templates == 0) {
            stopParsing(tb);
            return;
        }
        popUntil(tb, template_);
        clearToLastMarker(tb);
        if (!tb.templateModes.empty()) tb.templateModes.pop_back();
        resetInsertionMode(tb);
        // One template is closed for each round; with others left, the token comes here again
        // until none is open.
        process(tb, t);
        return;
    }
}

void afterBodyRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters:
        // White space after the body still belongs to it. Other text brings back the body mode, so
        // late content is not lost.
        if (allSpace(t.text)) {
            inBodyRules(tb, t);
            return;
        }
        break;
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag:
        if (t.tag == html) {
            inBodyRules(tb, t);
            return;
        }
        break;
    case TokenKind::endTag:
        if (t.tag == html) {
            // A fragment has no document end of its own and stays in this mode.
            if (!tb.fragment) tb.insertionMode = afterAfterBody;
            return;
        }
        break;
    case TokenKind::endOfFile: stopParsing(tb); return;
    }
    reprocessIn(tb, inBody, t);
}

void inFramesetRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::startTag:
        if (t.tag == html) inBodyRules(tb, t);
        else if (t.tag == frameset) insertElement(tb, t);
        else if (t.tag == noframes) inHeadRules(tb, t);
        return;
    case TokenKind::endTag:
        if (t.tag == frameset && tb.openCount > 1) {
            popElement(tb);
            // Leaves the mode when the outermost frameset has ended; an inner one just goes back
            // to its parent.
            if (!tb.fragment && !topIs(tb, frameset)) tb.insertionMode = afterFrameset;
        }
        return;
    case TokenKind::endOfFile: stopParsing(tb); return;
    default: return;
    }
}

void afterFramesetRules(TreeBuilder& tb, const Tok& t)
{
    if (isStart(t, html)) inBodyRules(tb, t);
    else if (isEnd(t, html)) tb.insertionMode = afterAfterFrameset;
    else if (isStart(t, noframes)) inHeadRules(tb, t);
    else if (t.kind == TokenKind::endOfFile) stopParsing(tb);
}

// Shared by the two last modes. With `frames` set, content that does not fit is ignored; otherwise
// it brings back the body mode.
void afterAfterRules(TreeBuilder& tb, const Tok& t, bool frames)
{
    switch (t.kind) {
    case TokenKind::comment: return;
    case TokenKind::doctype: inBodyRules(tb, t); return;
    case TokenKind::characters:
        if (allSpace(t.text)) {
            inBodyRules(tb, t);
            return;
        }
        break;
    case TokenKind::startTag:
        if (t.tag == html) {
            inBodyRules(tb, t);
            return;
        }
        if (frames && t.tag == noframes) {
            inHeadRules(tb, t);
            return;
        }
        break;
    case TokenKind::endOfFile: stopParsing(tb); return;
    default: break;
    }
    if (!frames) reprocessIn(tb, inBody, t);
}

void processIn(TreeBuilder& tb, int mode, const Tok& t)
{
    switch (mode) {
    case initial:
        if (t.kind == TokenKind::characters) {
            std::string_view rest = afterSpace(t);
            if (rest.empty()) return;
            // Text, or any tag, before a doctype means that there is none, and hence quirks mode.
            // The style rules keep a copy of the flag, so both have to be set together.
            tb.quirks = tb.style.quirks = true;
            reprocessIn(tb, beforeHtml, withText(t, rest));
            return;
        }
        if (t.kind == TokenKind::comment) return;
        if (t.kind == TokenKind::doctype) {
            tb.quirks = tb.style.quirks = isQuirksDoctype(*t.token);
            tb.insertionMode = beforeHtml;
            return;
        }
        tb.quirks = tb.style.quirks = true;
        reprocessIn(tb, beforeHtml, t);
        return;
    case beforeHtml: {
        // A copy whose text may be cut, as the token goes on to the next mode after the root was
        // made up.
        Tok rest = t;
        if (t.kind == TokenKind::characters) {
            rest.text = afterSpace(t);
            if (rest.text.empty()) return;
        }
        if (t.kind == TokenKind::comment || t.kind == TokenKind::doctype) return;
        if (t.kind == TokenKind::endTag && !oneOf(t.tag, head, body, html, br)) return;
        if (isStart(t, html)) {
            insertElement(tb, t);
            tb.insertionMode = beforeHead;
            return;
        }
        Tok root = madeUp(html);
        insertElement(tb, root);
        reprocessIn(tb, beforeHead, rest);
        return;
    }
    case beforeHead: {
        Tok rest = t;
        if (t.kind == TokenKind::characters) {
            rest.text = afterSpace(t);
            if (rest.text.empty()) return;
        }
        if (t.kind == TokenKind::comment || t.kind == TokenKind::doctype) return;
        if (isStart(t, html)) {
            inBodyRules(tb, t);
            return;
        }
        if (isStart(t, head)) {
            insertElement(tb, t);
            tb.headSeen = true;
            tb.insertionMode = inHead;
            return;
        }
        if (t.kind == TokenKind::endTag && !oneOf(t.tag, head, body, html, br)) return;
        Tok h = madeUp(head);
        insertElement(tb, h);
        // Set for a made-up head too: resetInsertionMode tells by it whether the head is still to
        // come.
        tb.headSeen = true;
        reprocessIn(tb, inHead, rest);
        return;
    }
    case inHead: inHeadRules(tb, t); return;
    case inHeadNoscript: inHeadNoscriptRules(tb, t); return;
    case afterHead: afterHeadRules(tb, t); return;
    case inBody: inBodyRules(tb, t); return;
    case text: textRules(tb, t); return;
    case inTable: inTableRules(tb, t); return;
    case inTableText: inTableTextRules(tb, t); return;
    case inCaption: inCaptionRules(tb, t); return;
    case inColumnGroup: inColumnGroupRules(tb, t); return;
    case inTableBody: inTableBodyRules(tb, t); return;
    case inRow: inRowRules(tb, t); return;
    case inCell: inCellRules(tb, t); return;
    case inTemplate: inTemplateRules(tb, t); return;
    case afterBody: afterBodyRules(tb, t); return;
    case inFrameset: inFramesetRules(tb, t); return;
    case afterFrameset: afterFramesetRules(tb, t); return;
    case afterAfterBody: afterAfterRules(tb, t, false); return;
    case afterAfterFrameset: afterAfterRules(tb, t, true); return;
    default: return;
    }
}

// Whether an HTML tag ends the foreign content around it, as a <div> in an <svg> does.
bool breaksOut(const Tok& t)
{
    if (t.kind == TokenKind::endTag) return t.tag == br || t.tag == p;
    if (t.kind != TokenKind::startTag) return false;
    // A font without any of these three attributes may be an element of the SVG itself.
    if (t.tag == font)
        return attribute(t, "color") || attribute(t, "face") || attribute(t, "size");
    return oneOf(t.tag, b, big, blockquote, body, br, center, code, dd, div, dl, dt, em, embed,
                 h1, h2, h3, h4, h5, h6, head, hr, i, img, li, listing, menu, meta, nobr, ol, p,
                 pre, ruby, s, small, span, strong, strike, sub, sup, table, tt, u, ul, var);
}

// The node that decides between HTML and foreign rules. In a fragment with just the root open this
// is the context element, so "svg path" starts in foreign content.
const Entry* adjustedCurrent(const TreeBuilder& tb)
{
    if (tb.openCount == 0) return nullptr;
    if (tb.fragment && tb.openCount == 1) return &tb.contextElement;
    return &tb.open[tb.openCount - 1];
}

void foreignRules(TreeBuilder& tb, const Tok& t)
{
    switch (t.kind) {
    case TokenKind::characters: {
        if (tb.framesetOk && !allSpace(t.text)) tb.framesetOk = false;
        std::string_view s = t.text;
        while (!s.empty()) {
            // Unlike in HTML text, U+0000 is not dropped here but replaced by U+FFFD, written as
            // its three UTF-8 bytes.
            std::size_t nul = s.find('\0');
            insertText(tb, s.substr(0, nul));
            if (nul == std::string_view::npos) break;
            insertText(tb, "\xEF\xBF\xBD");
            s.remove_prefix(nul + 1);
        }
        return;
    }
    case TokenKind::comment:
    case TokenKind::doctype: return;
    case TokenKind::startTag:
        if (breaksOut(t)) break;
        // The new element takes the namespace of its parent, or that of the context element in a
        // fragment.
        foreignStart(tb, t, static_cast<Space>(adjustedCurrent(tb)->space));
        return;
    case TokenKind::endTag: {
        if (breaksOut(t)) break;
        for (std::size_t i = tb.openCount; i-- > 0;) {
            const Entry& node = tb.open[i];
            if (i == 0) return;
            // Compared by name down the stack. Elements above the match are closed with it.
            if (node.space != htmlSpace &&
                (node.tag != other ? node.tag == t.tag : sameName(node.name, t.name))) {
                while (tb.openCount > i) popElement(tb);
                return;
            }
            // The next node below is HTML: from there on the insertion mode decides what the end
            // tag closes.
            if (tb.open[i - 1].space == htmlSpace) {
                processIn(tb, tb.insertionMode, t);
                return;
            }
        }
        return;
    }
    case TokenKind::endOfFile: return;
    }
    // An HTML element breaks out of the foreign content.
    while (tb.openCount > 1) {
        const Entry& e = top(tb);
        // Popping stops where HTML is allowed again: at an HTML element or at an integration
        // point.
        if (e.space == htmlSpace || textIntegration(e) || e.integration) break;
        popElement(tb);
    }
    // Called directly, since process would send the token back here when the context element is
    // foreign.
    processIn(tb, tb.insertionMode, t);
}

void process(TreeBuilder& tb, const Tok& t)
{
    if (tb.stopped) return;
    // Table text ends at any other token, which the original mode then reads.
    if (tb.insertionMode == inTableText && t.kind != TokenKind::characters)
        tb.insertionMode = tb.originalMode;
    const Entry* node = adjustedCurrent(tb);
    bool html = !node || node->space == htmlSpace || t.kind == TokenKind::endOfFile;
    // At a MathML text element, text and start tags follow HTML rules, except for the two tags
    // that MathML keeps for itself there.
    if (!html && textIntegration(*node) &&
        (t.kind == TokenKind::characters ||
         (t.kind == TokenKind::startTag && t.tag != mglyph && t.tag != malignmark)))
        html = true;
    // An svg start tag in annotation-xml is read by the HTML rules whatever the encoding.
    if (!html && node->space == mathSpace && node->tag == annotationXml && isStart(t, svg))
        html = true;
    if (!html && node->integration &&
        (t.kind == TokenKind::characters || t.kind == TokenKind::startTag))
        html = true;
    if (html) processIn(tb, tb.insertionMode, t);
    else foreignRules(tb, t);
}

// The fast lane: the tokens of a plain table in the modes they come in, each taking the steps
// the general algorithm would take for it when the current node is the element they expect.
// Anything unusual goes the general way before a step is taken.

// White space between table tags would be table text inserted where nothing shows.
[[gnu::always_inline]] inline bool tableSpaceDropped(const TreeBuilder& tb, const Entry& node)
{
    // All of this has to hold for the text to have no effect: a place with an owner would put a
    // blank into a cell, and skipNewline has to see the next token.
    return tb.openCount >= 2 && !tb.skipNewline && !tb.fosterParenting && tableish(node) &&
           node.inner.owner < 0 && !node.inner.option;
}

[[gnu::always_inline]] inline bool spaceTextDropped(const TreeBuilder& tb, const Entry* node)
{
    // Modes in which white space can be table text. In a cell it counts and must be delivered.
    int mode = tb.insertionMode;
    if (mode != inTable && mode != inTableBody && mode != inRow) return false;
    return node && tableSpaceDropped(tb, *node);
}

// The fast lane's lanes: where the current node, an HTML element that is not the root, stands
// with no newline to skip. Any other state is laneNone, which leaves each token to the general
// algorithm.
enum Lane : std::uint8_t {
    laneNone,
    // A cell that lacks one of the conditions of lanePlainCell, for example because its row is
    // unknown.
    laneCell,    // a td or th in the in-cell mode
    lanePlainCell, // such a cell as nextCellInPlace wants it, the list's last entry its marker
    laneInCell,  // another element in the in-cell mode
    laneRow,     // a tr in the in-row mode, known and shown, with room for a cell above it
    laneGroup,   // a tbody, thead or tfoot in the in-table-body mode
};

// The place of a shown table, row group or row: text there goes to no cell.
constexpr std::uint64_t shownPlace = std::bit_cast<std::uint64_t>(TextPlace{});
// The place is compared as a single word; a field that makes it larger needs another comparison.
static_assert(sizeof(TextPlace) == sizeof(std::uint64_t));

[[gnu::always_inline]] inline bool isShownPlace(const TextPlace& p)
{
    return std::bit_cast<std::uint64_t>(p) == shownPlace;
}

// Whether the current cell and its row are as nextCellInPlace wants them.
[[gnu::always_inline]] inline bool cellInPlace(TreeBuilder& tb)
{
    // At least two entries have to be open, as laneOf makes sure. The cell is at the top and its
    // row right below.
    const Entry& cell = top(tb);
    const Entry& row = tb.open[tb.openCount - 2];
    const auto& list = tb.formatting;
    // Each condition spares nextCellInPlace a step: no bound is due at the cell's end, no
    // formatting is left in the list after its marker, and the new cell would get the same table.
    return cell.known == knownCell && cell.breakOwner < 0 && list.count > 0 && list.back().marker &&
           isHtml(row, tr) && row.known == knownRow && isShownPlace(row.inner) &&
           cell.table == row.table;
}

[[gnu::always_inline]] inline Lane laneOf(TreeBuilder& tb)
{
    // The order of the checks matters, as the switch below relies on an entry above the root. A
    // newline to skip has to be seen by generalToken, so no lane may take the next token.
    if (tb.openCount < 2 || tb.skipNewline) return laneNone;
    const Entry& e = tb.open[tb.openCount - 1];
    if (e.space != htmlSpace) return laneNone;
    switch (tb.insertionMode) {
    case inCell:
        if (e.tag != td && e.tag != th) return laneInCell;
        // The text steps of lanePlainCell take the cell's own table for the text's.
        return cellInPlace(tb) && e.inner.owner == e.table && !e.inner.option ? lanePlainCell : laneCell;
    case inRow:
        // The depth is checked here so that a cell can be placed above the row without another
        // look at it.
        return e.tag == tr && e.known == knownRow && isShownPlace(e.inner) && tb.openCount < maxOpen ? laneRow
                                                                                                     : laneNone;
    case inTableBody:
        return e.tag == tbody || e.tag == thead || e.tag == tfoot ? laneGroup : laneNone;
    default: return laneNone;
    }
}

// What the tokenizer is told after each token: whether CDATA sections are allowed, whether
// white space before the next tag may be left out; and the lane for the next token.
[[gnu::always_inline]] inline void tellTokenizer(TreeBuilder& tb)
{
    // Has to run after any step that changes the current node or the mode, unless the step sets
    // the three values itself. Old values would let the tokenizer drop text that counts or send a
    // token to the wrong lane.
    const Entry* node = adjustedCurrent(tb);
    tb.tokenizer->allowCdata = node && node->space != htmlSpace;
    tb.tokenizer->dropSpaceText = spaceTextDropped(tb, node);
    tb.lane = laneOf(tb);
}

// A token the fast lane leaves: the whole algorithm.
[[gnu::noinline]] void generalToken(TreeBuilder& tb, const Token& token)
{
    if (tb.stopped) return;
    Tok t;
    t.token = &token;
    t.kind = token.kind;
    if (token.kind == TokenKind::startTag || token.kind == TokenKind::endTag) {
        t.name = token.name;
        // nameWords tells that the tokenizer packed the name already, in the layout of keyOf;
        // otherwise it is packed here.
        t.tag = token.nameWords ? tagOfKey(NameKey{token.nameLow, token.nameHigh}) : tagOf(t.name);
    }
    if (token.kind == TokenKind::characters) t.text = token.text;
    if (tb.skipNewline) {
        // Cleared for any token: the newline counts just when it is the very first thing after the
        // tag. Of "\n\nx" one newline is dropped.
        tb.skipNewline = false;
        if (t.kind == TokenKind::characters && !t.text.empty() && t.text[0] == '\n') {
            t.text.remove_prefix(1);
            // Returns without telling the tokenizer anew: the lane is still laneNone from the tag
            // before, so the next token comes here again.
            if (t.text.empty()) return;
        }
    }
    process(tb, t);
    tellTokenizer(tb);
}

[[gnu::always_inline]] inline Tag tagOfToken(const Token& token)
{
    if (!token.nameWords) return tagOf(token.name);
    // Most tags of a table are its cells and rows.
    if (token.nameHigh == std::uint64_t(2) << 56) {
        // The length is known to be two from the high word, so comparing the low word decides it
        // without hashing.
        if (token.nameLow == ('t' | 'd' << 8)) return td;
        if (token.nameLow == ('t' | 'r' << 8)) return tr;
        if (token.nameLow == ('t' | 'h' << 8)) return th;
    }
    return tagOfKey(NameKey{token.nameLow, token.nameHigh});
}

Tok tokOf(const Token& token, Tag g)
{
    Tok t;
    t.token = &token;
    t.kind = token.kind;
    t.tag = g;
    t.name = token.name;
    return t;
}

// Whether reconstructing the active formatting elements would do nothing now.
[[gnu::always_inline]] inline bool formattingSettled(const TreeBuilder& tb, const Entry& current)
{
    // Nothing is pending, or the last entry is a marker or the current node. Either way
    // reconstructFormatting would find the last entry open and return.
    if (!tb.reconstructPending || tb.formatting.count == 0) return true;
    const FormattingEntry& last = tb.formatting.back();
    return last.marker || last.element == current.id;
}

// Pops a td, th or tr, or a formatting element without a bound, as closeEntry would.
[[gnu::always_inline]] inline void popPlain(TreeBuilder& tb)
{
    Entry& e = top(tb);
    // A bound is due at the element's end, which closeEntry writes.
    if (e.breakOwner >= 0) {
        popElement(tb);
        return;
    }
    switch (e.known) {
    case knownCell:
        // The lane function answers false when it has not done the step; the general one then has
        // to do it.
        if (!laneEndCell(*tb.tables)) endCell(*tb.tables);
        break;
    case knownRow:
        if (!laneEndRow(*tb.tables)) endRow(*tb.tables);
        break;
    default: break;
    }
    --tb.openTags[e.tag];
    if (e.formatting) tb.reconstructPending = true;
    --tb.openCount;
}

// Pushes an HTML element of the tables that nothing hides into the stack's storage, which has room.
[[gnu::always_inline]] inline void placePlain(TreeBuilder& tb, Tag g, Known known, int table,
                                              const TextPlace& inner, const TextPlace& foster)
{
    // The fields in their order, after every load, so that the compiler joins the stores.
    std::uint32_t id = ++tb.nextId;
    // The slot at this index has to exist already; callers check stackRoom or grow the storage
    // first.
    std::size_t at = tb.openCount;
    tb.openCount = at + 1;
    ++tb.openTags[g];
    Entry& e = tb.open[at];
    e.tag = g;
    e.space = htmlSpace;
    e.known = known;
    e.integration = false;
    e.select = false;
    e.ownHidden = false;
    e.formatting = false;
    e.id = id;
    e.table = table;
    e.breakOwner = -1;
    e.inner = inner;
    e.foster = foster;
    // The name is read only for the tag `other`.
}

// The same where the storage may have to grow; the depth is checked.
[[gnu::always_inline]] inline void pushPlain(TreeBuilder& tb, Tag g, Known known, int table,
                                             const TextPlace& inner, const TextPlace& foster)
{
    if (tb.open.data() + tb.openCount == std::to_address(tb.open.end())) tb.open.emplace_back();
    placePlain(tb, g, known, table, inner, foster);
}

// The colspan and rowspan of a cell's tag; false when its attributes or the style sheets hide it.
[[gnu::noinline]] bool readCellAttributes(const TreeBuilder& tb, const Token& token, Tag g,
                                          const std::string*& colspan, const std::string*& rowspan)
{
    // Runs before anything is changed, so a false answer leaves the stack and the table builder as
    // they were.
    std::string_view id, classes, style;
    for (std::size_t i = 0; i < token.attributeCount; ++i) {
        const Attribute& a = token.attributes[i];
        std::string_view n = a.name;
        switch (n.size()) {
        case 2:
            if (n == "id") id = a.value;
            break;
        case 5:
            if (n == "class") classes = a.value;
            else if (n == "style") style = a.value;
            break;
        case 6:
            if (n == "hidden") return false;
            break;
        case 7:
            // Points at the values in the token, which are read by beginCell while the token still
            // exists.
            if (n == "colspan") colspan = &a.value;
            else if (n == "rowspan") rowspan = &a.value;
            break;
        default: break;
        }
    }
    // Without rules and without a style of its own, a cell cannot be hidden by display.
    return (tb.style.ruleCount == 0 && style.empty()) ||
           !isDisplayNone(tb.style, tagNames[g], id, classes, style);
}

// insertPlainCell's steps for a cell with attributes or on a page with display rules.
[[gnu::noinline]] bool insertCellWithAttributes(TreeBuilder& tb, const Token& token, Tag g)
{
    const std::string* colspan = nullptr;
    const std::string* rowspan = nullptr;
    if (!readCellAttributes(tb, token, g, colspan, rowspan)) return false;
    // Taken before the push, after which the cell and not the row is at the top.
    int table = top(tb).table;
    TextPlace inner;
    inner.owner = table;
    pushPlain(tb, g, knownCell, table, inner, inner);
    beginCell(*tb.tables, g == th, colspan, rowspan);
    return true;
}

// A td or th that nothing hides in a shown row of a known table: insertElement's steps for it
// alone; false, with nothing done, for the others.
[[gnu::always_inline]] inline bool insertPlainCell(TreeBuilder& tb, const Token& token, Tag g)
{
    const Entry& row = top(tb);
    // In an unknown or hidden row a cell needs the checks of insertElement, so the caller goes
    // there.
    if (tb.openCount >= maxOpen || row.known != knownRow || !isShownPlace(row.inner)) return false;
    if (token.attributeCount > 0 || tb.style.ruleCount != 0) return insertCellWithAttributes(tb, token, g);
    int table = row.table;
    TextPlace inner;
    inner.owner = table;
    pushPlain(tb, g, knownCell, table, inner, inner);
    if (!laneBeginCell(*tb.tables, g == th)) beginCell(*tb.tables, g == th, nullptr, nullptr);
    return true;
}

// A tr without attributes in a shown row group of a known table, the same way.
[[gnu::always_inline]] inline bool insertPlainRow(TreeBuilder& tb, const Token& token)
{
    const Entry& group = top(tb);
    // A row with attributes may hide itself, which insertElement finds out.
    if (tb.openCount >= maxOpen || group.known != knownGroup || !isShownPlace(group.inner) ||
        token.attributeCount > 0 || tb.style.ruleCount != 0)
        return false;
    pushPlain(tb, tr, knownRow, group.table, TextPlace{}, group.foster);
    if (!laneBeginRow(*tb.tables)) beginRow(*tb.tables);
    return true;
}

// After a td, th or tr is popped in the table: a shown row or row group as the current node
// drops white space before the next tag as tellTokenizer would find.
[[gnu::always_inline]] inline void tellTokenizerAfterPop(TreeBuilder& tb)
{
    const Entry& node = top(tb);
    // Anything but a known, shown row or group goes through the full computation.
    if (tb.openCount < 2 || (node.known != knownRow && node.known != knownGroup) ||
        !isShownPlace(node.inner))
        return tellTokenizer(tb);
    tb.tokenizer->allowCdata = false;
    tb.tokenizer->dropSpaceText = true;
    // A known row is a tr, a known row group a tbody, thead or tfoot; the popped td, th or tr
    // stood where a cell now may.
    int mode = tb.insertionMode;
    // The lane needs the mode that goes with the element; if they differ, the general algorithm
    // takes over.
    tb.lane = node.known == knownRow ? (mode == inRow ? laneRow : laneNone)
                                     : (mode == inTableBody ? laneGroup : laneNone);
}

// After a plain tr is inserted in the in-row mode: white space before the next tag shows nowhere.
[[gnu::always_inline]] inline void tellTokenizerInRow(TreeBuilder& tb)
{
    tb.tokenizer->allowCdata = false;
    // The current node is a tr in the in-row mode whose place has no owner, so spaceTextDropped
    // would answer true.
    tb.tokenizer->dropSpaceText = true;
    tb.lane = tb.openCount < maxOpen ? laneRow : laneNone;
}

// The end of a cell of lanePlainCell, in its plain row: popElement and clearToLastMarker with
// what they would find known.
[[gnu::always_inline]] inline void endPlainCell(TreeBuilder& tb)
{
    if (!laneEndCell(*tb.tables)) endCell(*tb.tables);
    // The tag has to be read before openCount is lowered, as top depends on it.
    --tb.openTags[top(tb).tag];
    --tb.openCount;
    tb.reconstructPending = true;
    // The cell's marker is the last entry, so clearing back to it is one step down.
    --tb.formatting.count;
    tb.insertionMode = inRow;
}

// The next cell of the same row in the place of the current one: closing a cell and inserting
// the next, both plain, leave the same entry but for its tag and id, and the same marker.
// False, with nothing done, for the others.
// The lane is lanePlainCell or cellInPlace holds.
[[gnu::always_inline]] inline bool nextCellInPlace(TreeBuilder& tb, const Token& token, Tag g)
{
    Entry& cell = top(tb);
    const std::string* colspan = nullptr;
    const std::string* rowspan = nullptr;
    // Refused before anything is changed; the caller then closes the cell and inserts the next one
    // the general way.
    if ((token.attributeCount > 0 || tb.style.ruleCount != 0) &&
        !readCellAttributes(tb, token, g, colspan, rowspan))
        return false;
    // The marker cleared and pushed again: as after pushMarkerFast.
    tb.reconstructPending = false;
    // Down for the old tag and up for the new one, which cancel out for two cells of the same
    // kind.
    --tb.openTags[cell.tag];
    ++tb.openTags[g];
    cell.tag = g;
    cell.id = ++tb.nextId;
    // The lane step knows no spans, so a cell with one ends and begins by the general functions.
    if (colspan || rowspan || !laneNextCell(*tb.tables, g == th)) {
        endCell(*tb.tables);
        beginCell(*tb.tables, g == th, colspan, rowspan);
    }
    return true;
}

// The next row of the same row group in the place of the current one, the same way.
[[gnu::always_inline]] inline bool nextRowInPlace(TreeBuilder& tb, const Token& token)
{
    Entry& row = top(tb);
    const Entry& group = tb.open[tb.openCount - 2];
    // The new row would get the same table and places as the old one; just then may the entry stay
    // and take a new id.
    if (row.known != knownRow || row.breakOwner >= 0 || group.known != knownGroup ||
        !isShownPlace(group.inner) || row.table != group.table ||
        std::bit_cast<std::uint64_t>(row.foster) != std::bit_cast<std::uint64_t>(group.foster) ||
        token.attributeCount > 0 || tb.style.ruleCount != 0)
        return false;
    if (!laneEndRow(*tb.tables)) endRow(*tb.tables);
    row.id = ++tb.nextId;
    if (!laneBeginRow(*tb.tables)) beginRow(*tb.tables);
    return true;
}

// The rest of a marker's fields are never read. Nothing before a marker is reconstructed, and
// until it is cleared nothing before it changes: whatever was pending is not any more.
// Returns whether the marker is the list's last entry for sure.
[[gnu::always_inline]] inline bool pushMarkerFast(TreeBuilder& tb)
{
    auto& list = tb.formatting;
    if (list.count < list.items.size()) {
        // Markers use existing slots of the list without a limit check of their own; pushMarker,
        // with its limit, runs when the slots are used up.
        list.items[list.count++].marker = true;
        tb.reconstructPending = false;
        return true;
    }
    pushMarker(tb);
    return false;
}

[[gnu::always_inline]] inline void clearToLastMarkerFast(TreeBuilder& tb)
{
    tb.reconstructPending = true;
    auto& list = tb.formatting;
    // Each step drops the last entry and then looks at it, so the marker is dropped too. An empty
    // list ends the loop.
    while (list.count > 0 && !list.items[--list.count].marker) {}
}

// The general insertion of a start tag the plain steps refuse, then the mode it leads to.
[[gnu::noinline]] void insertGeneral(TreeBuilder& tb, const Token& token, Tag g, int mode)
{
    if (insertElement(tb, tokOf(token, g))) {
        // With the depth limit reached, the element is left out and mode and list stay as they
        // are, just as in the rules of the rows and row groups.
        tb.insertionMode = mode;
        if (mode == inCell) pushMarker(tb);
    }
    tellTokenizer(tb);
}

// The rest of a tag after a step of the fast lane: the general algorithm.
[[gnu::noinline]] void processRest(TreeBuilder& tb, const Token& token, Tag g)
{
    process(tb, tokOf(token, g));
    tellTokenizer(tb);
}

// A formatting element in a cell with nothing to reconstruct.
[[gnu::noinline]] void formattingStart(TreeBuilder& tb, const Token& token, Tag g)
{
    // The caller has found that nothing needs to be opened again, so the flag can go before the
    // new element joins the list.
    tb.reconstructPending = false;
    Tok t = tokOf(token, g);
    if (insertElement(tb, t)) pushFormatting(tb, t);
    tellTokenizer(tb);
}

// A start tag in a row whose current node is its tr: a cell, or the next row of its row group;
// false, with nothing done, for the others.
[[gnu::always_inline]] inline bool rowStart(TreeBuilder& tb, const Token& token, Tag g)
{
    if (g == td || g == th) {
        if (insertPlainCell(tb, token, g)) {
            tb.insertionMode = inCell;
            tb.lane = pushMarkerFast(tb) ? lanePlainCell : laneCell;
            tb.tokenizer->allowCdata = false;
            tb.tokenizer->dropSpaceText = false;
            return true;
        }
        // True even when the element was left out: the tag has been dealt with and must not be
        // read a second time.
        insertGeneral(tb, token, g, inCell);
        return true;
    }
    if (g != tr) return false;
    const Entry& group = tb.open[tb.openCount - 2];
    // Checked before the row is popped; a tr directly in a template, for example, is left to the
    // general algorithm while nothing is changed.
    if (!isHtml(group, tbody) && !isHtml(group, thead) && !isHtml(group, tfoot)) return false;
    if (nextRowInPlace(tb, token)) {
        tellTokenizerInRow(tb);
        return true;
    }
    // The row is ended now, so there is no way back to "nothing done": either of the next two
    // steps takes the tag.
    popPlain(tb);
    tb.insertionMode = inTableBody;
    if (insertPlainRow(tb, token)) {
        tb.insertionMode = inRow;
        tellTokenizerInRow(tb);
        return true;
    }
    insertGeneral(tb, token, g, inRow);
    return true;
}

// Text: in a cell what the in-body rules do with it once nothing waits to be reconstructed, the
// tokenizer told nothing new as the current node and the mode stay; white space between the
// table's tags, table text that stays white space so far.
[[gnu::noinline]] void characterLane(TreeBuilder& tb, const Token& token)
{
    int lane = tb.lane;
    if (lane == laneNone) return generalToken(tb, token);
    const Entry& current = top(tb);
    std::string_view s = token.text;
    if (lane == laneRow || lane == laneGroup) {
        if (!allSpace(s)) return generalToken(tb, token);
        // The same state that inTableRules and inTableTextRules leave after a first piece of white
        // space. The next token decides whether the blank is used.
        tb.originalMode = tb.insertionMode;
        tb.tableTextSeen = false;
        tb.tableTextSpace = !s.empty();
        tb.insertionMode = inTableText;
        // More white space has to be delivered now, as it may belong to text that is
        // foster-parented.
        tb.tokenizer->dropSpaceText = false;
        tb.lane = laneNone;
        return;
    }
    // Formatting to open again or an option's text needs the steps of the general algorithm.
    if (!formattingSettled(tb, current) || current.inner.option) return generalToken(tb, token);
    tb.reconstructPending = false;
    if (tb.framesetOk && !allSpace(s)) tb.framesetOk = false;
    int owner = current.inner.owner;
    // A place without an owner drops the text. Otherwise laneText takes it, or refuses and leaves
    // it to the loop below.
    if (owner < 0 || laneText<true>(*tb.tables, owner, s)) return;
    // U+0000 is dropped in body text.
    for (;;) {
        std::size_t nul = s.find('\0');
        if (nul == std::string_view::npos) {
            if (!s.empty()) cellText(*tb.tables, owner, s);
            return;
        }
        if (nul > 0) cellText(*tb.tables, owner, s.substr(0, nul));
        s.remove_prefix(nul + 1);
    }
}

// A start tag: the next cell or row, or a formatting element in a cell.
[[gnu::noinline]] void startTagLane(TreeBuilder& tb, const Token& token)
{
    int lane = tb.lane;
    if (lane == laneNone) return generalToken(tb, token);
    const Entry& current = top(tb);
    Tag g = tagOfToken(token);
    switch (lane) {
    case lanePlainCell:
    case laneCell:
        if (g == td || g == th || g == tr) {
            // For a cell after a cell the entry is used again. laneCell does not promise what that
            // needs, so it is checked there.
            if (g != tr && (lane == lanePlainCell || cellInPlace(tb)) && nextCellInPlace(tb, token, g))
                return;
            if (lane == lanePlainCell && g == tr) {
                endPlainCell(tb);
                if (rowStart(tb, token, g)) return;
                return processRest(tb, token, g);
            }
            // "<td>a<td>b<tr>": the next cell or row closes the current cell, then the row reads it.
            popPlain(tb);
            clearToLastMarkerFast(tb);
            tb.insertionMode = inRow;
            // The current node need not be a tr, for instance when the cell was opened outside a
            // known row; process then reads the tag in the in-row mode.
            if (isHtml(top(tb), tr) && rowStart(tb, token, g)) return;
            return processRest(tb, token, g);
        }
        [[fallthrough]];
    case laneInCell:
        // Without pending formatting the element can be opened at once; the other start tags in a
        // cell go the general way.
        if (has(g, formattingTag) && formattingSettled(tb, current))
            return formattingStart(tb, token, g);
        break;
    case laneRow:
        if (rowStart(tb, token, g)) return;
        break;
    case laneGroup:
        if (g != tr) break;
        if (insertPlainRow(tb, token)) {
            tb.insertionMode = inRow;
            tellTokenizerInRow(tb);
            return;
        }
        return insertGeneral(tb, token, g, inRow);
    default: break;
    }
    generalToken(tb, token);
}

// An end tag: a cell's or a row's, or that of the formatting element that is the current node.
[[gnu::noinline]] void endTagLane(TreeBuilder& tb, const Token& token)
{
    int lane = tb.lane;
    if (lane == laneNone) return generalToken(tb, token);
    const Entry& current = top(tb);
    Tag g = tagOfToken(token);
    switch (lane) {
    case lanePlainCell:
        // An end tag of another name, such as </b> or </tr>, is left to the general algorithm,
        // which finds out what it closes.
        if (current.tag != g) break;
        endPlainCell(tb);
        // As tellTokenizerAfterPop finds for the plain row.
        tb.tokenizer->allowCdata = false;
        tb.tokenizer->dropSpaceText = true;
        tb.lane = laneRow;
        return;
    case laneCell:
        if (current.tag != g) break;
        popPlain(tb);
        clearToLastMarkerFast(tb);
        tb.insertionMode = inRow;
        tellTokenizerAfterPop(tb);
        return;
    case laneInCell:
        // The adoption agency when the formatting element is the current node: it is popped.
        if (current.tag == g && current.formatting && tb.formatting.count > 0 &&
            (has(g, formattingTag) || g == a || g == nobr)) {
            const FormattingEntry& last = tb.formatting.back();
            // The list's last entry has to be this very element; otherwise the adoption agency has
            // more to do than one pop.
            if (last.marker || last.element != current.id) break;
            popPlain(tb);
            tb.formatting.pop_back();
            tellTokenizer(tb);
            return;
        }
        break;
    case laneRow:
        if (g != tr) break;
        popPlain(tb);
        tb.insertionMode = inTableBody;
        tellTokenizerAfterPop(tb);
        return;
    default: break;
    }
    generalToken(tb, token);
}

// The names of cells and rows as the tokenizer packs them: "td" is 't' | 'd' << 8, its length in
// the top byte of the second word.
constexpr std::uint64_t tdWord = 't' | 'd' << 8, thWord = 't' | 'h' << 8, trWord = 't' | 'r' << 8;
constexpr std::uint64_t twoBytes = std::uint64_t(2) << 56;

// nameLow may be compared with the words above once this holds: the high word fixes the length at
// two.
[[gnu::always_inline]] inline bool hasTwoByteName(const Token& token)
{
    return token.nameWords && token.nameHigh == twoBytes;
}

// Whether a cell's attributes leave it a plain cell, on a page without display rules: no span,
// and neither a hidden nor a non-empty style attribute that could hide it.
[[gnu::always_inline]] inline bool plainAttributes(const Token& token)
{
    for (std::size_t i = 0; i < token.attributeCount; ++i) {
        const Attribute& a = token.attributes[i];
        std::size_t n = a.name.size();
        // Lets through names of 5, 6 and 7 bytes. For shorter ones the unsigned difference wraps
        // round to a huge number and is skipped by the same test.
        if (n - 5 > 2) continue;
        const char* c = a.name.data();
        if (n == 7) {
            if (std::memcmp(c, "colspan", 7) == 0 || std::memcmp(c, "rowspan", 7) == 0) return false;
        } else if (n == 6) {
            if (std::memcmp(c, "hidden", 6) == 0) return false;
        } else if (std::memcmp(c, "style", 5) == 0 && !a.value.empty()) {
            return false;
        }
    }
    return true;
}

// Whether a row and its group are as nextRowInPlace wants them.
[[gnu::always_inline]] inline bool rowInPlace(const Entry& row, const Entry& group)
{
    // Also requires the group to be a row group by its tag, as the new row must not stand anywhere
    // else.
    return row.known == knownRow && row.breakOwner < 0 && group.known == knownGroup &&
           group.space == htmlSpace && (group.tag == tbody || group.tag == thead || group.tag == tfoot) &&
           isShownPlace(group.inner) && row.table == group.table &&
           std::bit_cast<std::uint64_t>(row.foster) == std::bit_cast<std::uint64_t>(group.foster);
}

// Whether the stack's storage holds an entry past the open ones.
[[gnu::always_inline]] inline bool stackRoom(const TreeBuilder& tb)
{
    // Slots above openCount stay in the vector, so after the first deep rows there is mostly room
    // without growing.
    return tb.open.data() + tb.openCount != std::to_address(tb.open.end());
}

// The table builder's end of a row and the start of the next, where the plain lane refused the end.
[[gnu::noinline]] void nextRowSlowly(TableBuilder& b)
{
    endRow(b);
    if (!laneBeginRow(b)) beginRow(b);
}

// Whether the table builder records its calls and its block is full, so that its next step would
// hand the block over. Checked just before a lane step, it spares that step the call, and the step
// that calls nothing saves no registers.
[[gnu::always_inline]] inline bool recordingBlockFull(const TableBuilder& b)
{
    // Without a recordEnd the table builder carries its calls out itself, and there is no block to
    // fill.
    return b.recordEnd && b.recordAt >= b.recordEnd;
}

// The steps of the common tokens of a plain table, taken whole: each checks all it needs before
// it changes anything and leaves the others to the lane's general steps. Where the table builder's
// plain lane refuses a later step, its general function follows. Each step is a function of its
// own, reached and left by tail calls, so that those that call nothing save no registers.

[[gnu::always_inline]] inline void plainCellTextStep(TreeBuilder& tb, const Token& token)
{
    if (!laneText<true>(*tb.tables, top(tb).inner.owner, token.text)) return characterLane(tb, token);
    // Nothing waits to be reconstructed: the list's last entry is the cell's marker.
    tb.reconstructPending = false;
}

// Where the table builder carries its calls out itself.
[[gnu::noinline]] void plainCellTextDirect(TreeBuilder& tb, const Token& token)
{
    plainCellTextStep(tb, token);
}

// Where it records them, a short text is copied in 32-byte loads unless it lies near the end of a
// memory page: that page and the recording block's room, checked first, spare the recording its
// calls, and the step saves no registers.
[[gnu::noinline]] void plainCellText(TreeBuilder& tb, const Token& token)
{
    const TableBuilder& b = *tb.tables;
    // The two ways are apart so that the check for the page and the block is made just where calls
    // are recorded.
    if (!b.recordEnd) return plainCellTextDirect(tb, token);
    // Offsets up to 4064 within a 4096-byte page are accepted: a 32-byte load from there ends at
    // byte 4095, still inside the page.
    if (b.recordAt >= b.recordEnd || (reinterpret_cast<std::uintptr_t>(token.text.data()) & 4095) > 4096 - 32)
        return characterLane(tb, token);
    plainCellTextStep(tb, token);
}

[[gnu::always_inline]] inline void characterToken(TreeBuilder& tb, const Token& token)
{
    // The plain step does not look at framesetOk, so it may run just when the flag is false
    // already. Until then characterLane checks whether the text clears it.
    if (tb.lane != lanePlainCell || tb.framesetOk) return characterLane(tb, token);
    plainCellText(tb, token);
}

// A td or th in lanePlainCell: the next cell takes the place of the current one.
[[gnu::noinline]] void nextPlainCell(TreeBuilder& tb, const Token& token, bool header)
{
    // With display rules any cell might be hidden; without them its attributes decide, and just
    // when it has some.
    if ((token.attributeCount != 0 || tb.style.ruleCount != 0) &&
        (tb.style.ruleCount != 0 || !plainAttributes(token)))
        return startTagLane(tb, token);
    // laneNextCell comes last, as it acts when it agrees. After it no step may refuse any more.
    if (recordingBlockFull(*tb.tables) || !laneNextCell(*tb.tables, header)) return startTagLane(tb, token);
    Tag g = header ? th : td;
    Entry& cell = top(tb);
    tb.reconstructPending = false;
    // The entry keeps its id: ids tell formatting elements apart, and no cell is one.
    if (cell.tag != g) {
        --tb.openTags[cell.tag];
        ++tb.openTags[g];
        cell.tag = g;
    }
}

// A tr in lanePlainCell: the cell ends, its row ends and the next row takes the row's place.
[[gnu::noinline]] void nextPlainRow(TreeBuilder& tb, const Token& token)
{
    Entry& row = tb.open[tb.openCount - 2];
    // laneEndCell comes last for the same reason. The row below the cell is known and was
    // therefore pushed on a known group, so the third entry from the top exists.
    if (token.attributeCount != 0 || tb.style.ruleCount != 0 ||
        !rowInPlace(row, tb.open[tb.openCount - 3]) || !laneEndCell(*tb.tables))
        return startTagLane(tb, token);
    --tb.openTags[top(tb).tag];
    // The cell leaves the stack; the row's entry stays and stands for the next row from here on,
    // so the count of open tr elements does not change.
    --tb.openCount;
    --tb.formatting.count;
    // As clearToLastMarker leaves it; the marker it clears is the list's last entry.
    tb.reconstructPending = true;
    tb.insertionMode = inRow;
    tellTokenizerInRow(tb);
    TableBuilder& b = *tb.tables;
    // The cell is ended already, so a refusal here cannot go back to startTagLane; the general
    // functions finish the step instead. The builder's own state is complete before these calls.
    if (!laneEndRow(b)) return nextRowSlowly(b);
    if (!laneBeginRow(b)) return beginRow(b);
}

// A td in laneRow: insertPlainCell and the marker; the lane holds what insertPlainCell checks of
// the row and the depth.
[[gnu::noinline]] void firstPlainCell(TreeBuilder& tb, const Token& token)
{
    const Entry& row = top(tb);
    // Checks room on the stack and in the list as well, since neither is grown here. laneBeginCell
    // stands last because it acts.
    if (token.attributeCount != 0 || tb.style.ruleCount != 0 || !stackRoom(tb) ||
        tb.formatting.count == tb.formatting.items.size() || recordingBlockFull(*tb.tables) ||
        !laneBeginCell(*tb.tables, false))
        return startTagLane(tb, token);
    int table = row.table;
    TextPlace inner;
    inner.owner = table;
    placePlain(tb, td, knownCell, table, inner, inner);
    tb.insertionMode = inCell;
    // The slot may hold an older entry; setting `marker` is enough, as no one reads the rest of a
    // marker.
    tb.formatting.items[tb.formatting.count++].marker = true;
    tb.reconstructPending = false;
    tb.lane = lanePlainCell;
    tb.tokenizer->allowCdata = false;
    tb.tokenizer->dropSpaceText = false;
}

// A tr in laneGroup: insertPlainRow.
[[gnu::noinline]] void firstPlainRow(TreeBuilder& tb, const Token& token)
{
    const Entry& group = top(tb);
    if (token.attributeCount != 0 || tb.style.ruleCount != 0 || tb.openCount >= maxOpen ||
        group.known != knownGroup || !isShownPlace(group.inner) || !stackRoom(tb) ||
        recordingBlockFull(*tb.tables))
        return startTagLane(tb, token);
    // The answer is kept and acted on at the end, so that the call to beginRow is the last thing
    // done. beginRow sees no difference, as it takes the table builder alone.
    bool laned = laneBeginRow(*tb.tables);
    placePlain(tb, tr, knownRow, group.table, TextPlace{}, group.foster);
    tb.insertionMode = inRow;
    tellTokenizerInRow(tb);
    if (!laned) beginRow(*tb.tables);
}

// A formatting element without attributes in lanePlainCell: formattingStart's steps, with the
// marker as the list's last entry, and laneInCell after it.
[[gnu::noinline]] void plainCellFormatting(TreeBuilder& tb, const Token& token)
{
    Tag g = tagOfKey(NameKey{token.nameLow, token.nameHigh});
    // An unknown name gives `other`, which has no property bits and is refused here. The count of
    // alike elements needs no check: the last entry is the cell's marker, so none stands after it.
    if (!has(g, formattingTag) || token.attributeCount != 0 || tb.style.ruleCount != 0 ||
        tb.openCount >= maxOpen || !stackRoom(tb) || tb.formatting.count >= maxFormatting ||
        tb.formatting.count == tb.formatting.items.size())
        return startTagLane(tb, token);
    // A copy, as the top changes with the push. The element hides nothing and passes the cell's
    // place on.
    TextPlace inner = top(tb).inner;
    Entry& e = tb.open[tb.openCount];
    placePlain(tb, g, knownNone, -1, inner, inner);
    e.formatting = true;
    e.name.clear();
    // The last 0 is the attribute hash of a tag without attributes, as attributeHash gives it.
    tb.formatting.items[tb.formatting.count++] = FormattingEntry{false, g, false, e.id, 0};
    tb.reconstructPending = false;
    tb.lane = laneInCell;
    tb.tokenizer->allowCdata = false;
    tb.tokenizer->dropSpaceText = false;
}

[[gnu::always_inline]] inline void startTagToken(TreeBuilder& tb, const Token& token)
{
    // Picks the plain step by the lane and the packed name alone; each step checks the rest itself
    // and falls back to startTagLane.
    int lane = tb.lane;
    if (lane == lanePlainCell) {
        if (hasTwoByteName(token)) {
            if (token.nameLow == tdWord) return nextPlainCell(tb, token, false);
            if (token.nameLow == thWord) return nextPlainCell(tb, token, true);
            if (token.nameLow == trWord) return nextPlainRow(tb, token);
        }
        if (token.nameWords) return plainCellFormatting(tb, token);
    } else if (lane == laneRow && hasTwoByteName(token) && token.nameLow == tdWord) {
        return firstPlainCell(tb, token);
    } else if (lane == laneGroup && hasTwoByteName(token) && token.nameLow == trWord) {
        return firstPlainRow(tb, token);
    }
    startTagLane(tb, token);
}

// The cell's end tag in lanePlainCell.
[[gnu::noinline]] void endPlainCellTag(TreeBuilder& tb, const Token& token)
{
    std::uint8_t g = top(tb).tag;
    // Another two-byte name, such as </tr> or </em>, or the end of the other kind of cell goes to
    // endTagLane.
    if (token.nameLow != (g == td ? tdWord : thWord) || recordingBlockFull(*tb.tables) ||
        !laneEndCell(*tb.tables))
        return endTagLane(tb, token);
    --tb.openTags[g];
    --tb.openCount;
    tb.reconstructPending = true;
    --tb.formatting.count;
    // The row becomes the current node. lanePlainCell has vouched for it, so the values for the
    // tokenizer and the lane are fixed.
    tb.insertionMode = inRow;
    tb.tokenizer->allowCdata = false;
    tb.tokenizer->dropSpaceText = true;
    tb.lane = laneRow;
}

// </tr> in laneRow.
[[gnu::always_inline]] inline void endPlainRowStep(TreeBuilder& tb, const Token& token)
{
    const Entry& row = top(tb);
    // laneEndRow acts when it agrees and hence comes last; a refusal leaves all to endTagLane.
    if (row.known != knownRow || row.breakOwner >= 0 || !laneEndRow(*tb.tables))
        return endTagLane(tb, token);
    --tb.openTags[tr];
    --tb.openCount;
    tb.insertionMode = inTableBody;
    tellTokenizerAfterPop(tb);
}

[[gnu::noinline]] void endPlainRowDirect(TreeBuilder& tb, const Token& token)
{
    endPlainRowStep(tb, token);
}

// Split as plainCellText is, for the same reason.
[[gnu::noinline]] void endPlainRowTag(TreeBuilder& tb, const Token& token)
{
    if (!tb.tables->recordEnd) return endPlainRowDirect(tb, token);
    // A full block would make the step hand it over, which is left to the slower path.
    if (recordingBlockFull(*tb.tables)) return endTagLane(tb, token);
    endPlainRowStep(tb, token);
}

// In laneInCell, the end tag of the formatting element that is the current node, its entry the
// list's last: the adoption agency pops it and its entry.
[[gnu::noinline]] void endCellFormatting(TreeBuilder& tb, const Token& token)
{
    const Entry& e = top(tb);
    // The packed name of the current node, so a matching end tag is recognised without looking up
    // its tag.
    const NameKey& name = tagTable.keys[e.tag];
    if (!token.nameWords || token.nameLow != name.low || token.nameHigh != name.high || !e.formatting ||
        e.breakOwner >= 0 || e.known != knownNone || tb.formatting.count == 0 ||
        !(has(e.tag, formattingTag) || e.tag == a || e.tag == nobr))
        return endTagLane(tb, token);
    const FormattingEntry& last = tb.formatting.back();
    // The entry has to belong to this element, as popping both together is just what the adoption
    // agency would do then.
    if (last.marker || last.element != e.id) return endTagLane(tb, token);
    --tb.openTags[e.tag];
    tb.reconstructPending = true;
    --tb.openCount;
    --tb.formatting.count;
    tellTokenizer(tb);
}

[[gnu::always_inline]] inline void endTagToken(TreeBuilder& tb, const Token& token)
{
    // The counterpart of startTagToken for end tags; again each step may fall back to endTagLane.
    int lane = tb.lane;
    if (lane == lanePlainCell && hasTwoByteName(token)) return endPlainCellTag(tb, token);
    if (lane == laneRow && hasTwoByteName(token) && token.nameLow == trWord) return endPlainRowTag(tb, token);
    if (lane == laneInCell) return endCellFormatting(tb, token);
    endTagLane(tb, token);
}

// Sets up all state shared by whole documents and fragments. A TreeBuilder can be used again: its
// vectors keep their storage, and slots of the stack above openCount are written anew on each
// push.
void startCommon(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables, WarningHandler warning,
                 void* context)
{
    tb.tokenizer = &tokenizer;
    tb.tables = &tables;
    tb.warning = warning;
    tb.context = context;
    tb.insertionMode = initial;
    tb.quirks = false;
    tb.originalMode = initial;
    tb.openCount = 0;
    // Has to go along with openCount: a count left over from an earlier parse would claim elements
    // that are not open.
    std::fill(std::begin(tb.openTags), std::end(tb.openTags), std::uint16_t(0));
    tb.templateModes.clear();
    tb.formatting.clear();
    // Room for the entries of a few cells and formatting elements, so that the plain steps, which
    // do not grow the list, take the first rows of a page too.
    if (tb.formatting.items.size() < 16) tb.formatting.items.resize(16);
    tb.nextId = 0;
    tb.reconstructPending = false;
    // The first token thus takes the general way, which then works out the first real lane.
    tb.lane = laneNone;
    tb.knownTables = 0;
    tb.templates = 0;
    tb.fragment = false;
    tb.headSeen = tb.formOpen = tb.fosterParenting = tb.skipNewline = tb.stopped = false;
    // True until content rules out a frameset; until then characterToken does not use its plain
    // step.
    tb.framesetOk = true;
    tb.tableTextSeen = tb.tableTextSpace = false;
    tb.selectOwner = -1;
    tb.readingStyle = false;
    tb.styleText.clear();
    tb.style = StyleRules{};
    tb.depthWarned = tb.styleWarned = tb.rulesWarned = tb.optionWarned = false;
    // The plain steps take an entry of this storage and do not grow it.
    if (tb.open.size() < 64) tb.open.resize(64);
}

}  // namespace

void startTreeBuilder(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                      WarningHandler warning, void* context)
{
    startCommon(tb, tokenizer, tables, warning, context);
}

void startTreeBuilderFragment(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                              WarningHandler warning, void* context, std::string_view contextElement)
{
    // A fragment is read as if it stood inside the context element. That one is kept beside the
    // stack, while a made-up html element serves as the root.
    startCommon(tb, tokenizer, tables, warning, context);
    // "svg path", "math mi": a foreign context names its namespace first.
    Space space = htmlSpace;
    std::string_view name = contextElement;
    // For "svg path" the namespace is SVG and the name "path"; without a prefix the name is an
    // HTML one.
    if (name.substr(0, 4) == "svg ") {
        space = svgSpace;
        name.remove_prefix(4);
    } else if (name.substr(0, 5) == "math ") {
        space = mathSpace;
        name.remove_prefix(5);
    }
    std::string folded;
    // Lower-cased, as tagOf compares with lower-case names; the namespace prefix has to be in
    // lower case already.
    for (char c : name) folded += lower(c);
    OpenElement& c = tb.contextElement;
    c = OpenElement{};
    c.tag = tagOf(folded);
    c.space = space;
    // Kept as insertElement keeps it, so that long names are shortened in the same way.
    if (c.tag == other) keepName(c.name, folded);
    c.integration = space == svgSpace && (c.tag == foreignObject || c.tag == desc || c.tag == title);
    // The context element itself is not written, nor its text: only what it holds, as tables.
    Tok root = madeUp(html);
    insertElement(tb, root);
    // Set after the root was pushed; from then on adjustedCurrent gives the context element while
    // just the root is open.
    tb.fragment = true;
    tb.headSeen = true;
    // The tokenizer starts in the state that the element's own start tag would have led to;
    // foreign elements of the same name have no such states.
    if (space == htmlSpace) {
        switch (c.tag) {
        case title:
        case textarea: setTokenizerState(tokenizer, TokenizerState::rcdata); break;
        case style:
        case xmp:
        case iframe:
        case noembed:
        case noframes: setTokenizerState(tokenizer, TokenizerState::rawtext); break;
        case script: setTokenizerState(tokenizer, TokenizerState::scriptData); break;
        case plaintext: setTokenizerState(tokenizer, TokenizerState::plaintext); break;
        // resetInsertionMode below reads this entry for a template context. The template itself is
        // not on the stack, and `templates` stays 0.
        case template_: tb.templateModes.push_back(inTemplate); break;
        default: break;
        }
    }
    resetInsertionMode(tb);
    tb.headSeen = false;
    // An html context begins before the head, with the head still to come.
    if (tb.insertionMode == afterHead) tb.insertionMode = beforeHead;
    // The tokenizer is told here because the first token is read before tellTokenizer has run.
    tokenizer.allowCdata = space != htmlSpace;
}

void treeBuilderToken(void* context, const Token& token)
{
    // The callback for the tokenizer: `context` has to be the TreeBuilder that was set up by one
    // of the start functions.
    auto& tb = *static_cast<TreeBuilder*>(context);
    // A stopped tree builder has nothing open: each token goes the general way, which ends there.
    // Tags come most often.
    if (token.kind == TokenKind::startTag) [[likely]]
        return startTagToken(tb, token);
    if (token.kind == TokenKind::endTag) return endTagToken(tb, token);
    if (token.kind == TokenKind::characters) return characterToken(tb, token);
    // Comments, doctypes and the end of the file, which have no quick step.
    generalToken(tb, token);
}

}  // namespace korvalis
