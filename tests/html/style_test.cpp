/*
 * Checks the display:none decision for table elements by parsing small style sheets into a
 * StyleRules and then asking about one element at a time. addStyleSheet appends to the rules and
 * reports through its flag whether something was left out, and isDisplayNone weighs what was kept
 * against the element's tag, id, class and style values. Order matters within a test: sheets go in
 * first, in cascade order, and the quirks flag is set before them. styleSheetApplies stands apart,
 * since it takes only a style element's media and type values and no rules. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "html/style.h"

using namespace korvalis;

namespace {

// The strings are raw attribute values, so classes holds the whole class attribute with its white
// space, and "" stands for an attribute that is not there. The tables below fill the fields by
// position, so their order must stay tag, id, classes, style.
struct Element {
    const char* tag;
    const char* id;
    const char* classes;
    const char* style;
};

// Builds a new rule set for each call, so no rule of one case can reach the next. An empty sheet
// is not parsed at all, which leaves the decision to the style attribute.
bool hidden(std::string_view sheet, const Element& e)
{
    StyleRules rules;
    // Starts as true so that the check below also proves that addStyleSheet clears the flag when
    // nothing was left out.
    bool capReached = true;
    if (!sheet.empty()) addStyleSheet(rules, sheet, capReached);
    // The second half is needed because an empty sheet skips the call above and leaves the flag at
    // its starting true.
    EXPECT_FALSE(capReached && !sheet.empty());
    return isDisplayNone(rules, e.tag, e.id, e.classes, e.style);
}

}  // namespace

// Which sheets and style attributes hide which elements.
TEST(Style, DisplayNoneByRulesAndStyleAttribute)
{
    // The selector cases keep two outcomes apart. A valid selector that is not supported drops out
    // alone, so "tr > td, .x" still hides by .x. An invalid one voids its whole list, so "td..y,
    // .x" hides nothing. A new case should say by its sheet which of the two it means.
    struct Case {
        const char* name;
        // Backslashes are doubled for C++, so the parser sees n\6f ne. Hex 6f is "o" and the blank
        // only ends the escape, which gives "none".
        const char* sheet;
        Element element;
        // The cascade decides by importance, then specificity, then order. In "td.x,
        // td{display:none} .x{display:block}" the element matches td.x (one class, one type),
        // which beats the later .x (one class), so it is hidden. Through td alone it would have
        // lost.
        bool want;
    } cases[] = {
        // Selectors that count.
        {"type", "td{display:none}", {"td", "", "", ""}, true},
        {"type of another element", "td{display:none}", {"th", "", "", ""}, false},
        {"type is case-insensitive", "TD { DISPLAY : NONE }", {"td", "", "", ""}, true},
        {"class", ".loss_share{display:none}", {"td", "", "loss_share", ""}, true},
        {"class among several tokens", ".b{display:none}", {"td", "", "a\tb\nc", ""}, true},
        {"class is a whole token", ".b{display:none}", {"td", "", "ab bc", ""}, false},
        {"class is case-sensitive", ".B{display:none}", {"td", "", "b", ""}, false},
        {"id", "#k{display:none}", {"tr", "k", "", ""}, true},
        {"id is the whole value", "#k{display:none}", {"tr", "k l", "", ""}, false},
        {"type with class", "td.x{display:none}", {"td", "", "x", ""}, true},
        {"type with class, other type", "td.x{display:none}", {"th", "", "x", ""}, false},
        {"every class required", "tr#k.a.b{display:none}", {"tr", "k", "b a", ""}, true},
        {"one class missing", "tr#k.a.b{display:none}", {"tr", "k", "a", ""}, false},
        {"universal", "*{display:none}", {"td", "", "", ""}, true},
        {"any namespace", "*|td{display:none}", {"td", "", "", ""}, true},
        {"escaped class", ".a\\:b{display:none}", {"td", "", "a:b", ""}, true},
        {"escaped keyword", "td{display:n\\6f ne}", {"td", "", "", ""}, true},
        {"comma list", "th, td.x ,tr{display:none}", {"td", "", "x", ""}, true},
        {"two different ids never match", "#a#b{display:none}", {"td", "a", "", ""}, false},
        {"comment inside a compound is not a combinator", "td/**/.x{display:none}", {"td", "", "x", ""}, true},
        // Selectors that do not count here.
        {"descendant", "table td{display:none}", {"td", "", "", ""}, false},
        {"child", "tr>td{display:none}", {"td", "", "", ""}, false},
        {"attribute", "td[class]{display:none}", {"td", "", "x", ""}, false},
        {"pseudo-class", "td:first-child{display:none}", {"td", "", "", ""}, false},
        {"pseudo-element", "td::before{display:none}", {"td", "", "", ""}, false},
        {"media block", "@media print { td{display:none} }", {"td", "", "", ""}, false},
        {"rule after a media block counts", "@media print{td{display:block}} th{display:none}", {"th", "", "", ""}, true},
        {"complex one of a list does not void it", "tr > td, .x{display:none}", {"td", "", "x", ""}, true},
        {"invalid one of a list voids it", "td..y, .x{display:none}", {"td", "", "x", ""}, false},
        {"unknown pseudo-class voids the list", "td:bogus, .x{display:none}", {"td", "", "x", ""}, false},
        {"scrollbar part is valid in Chromium", "::-webkit-scrollbar-thumb:horizontal, .x{display:none}", {"td", "", "x", ""}, true},
        {"pseudo-element before a class is invalid", "td::before.x, .x{display:none}", {"td", "", "x", ""}, false},
        {"trailing comma voids the list", ".x,{display:none}", {"td", "", "x", ""}, false},
        {"digit class is invalid", ".1x, td{display:none}", {"td", "", "", ""}, false},
        {"digit id is invalid", "#1, td{display:none}", {"td", "", "", ""}, false},
        {"column combinator is invalid", "col||td, td{display:none}", {"td", "", "", ""}, false},
        {"leading combinator is invalid", "> td{display:none}", {"td", "", "", ""}, false},
        {"stray brace ends in the next prelude", "} td{display:none} th{display:none}", {"th", "", "", ""}, true},
        {"stray brace voids its rule", "} td{display:none}", {"td", "", "", ""}, false},
        {"nested rule is skipped, the next declaration counts",
         "tr{ a:hover { color:red } display:none }", {"tr", "", "", ""}, true},
        {"nested rule's display is not its parent's", "tr{ .x { display:none } }", {"tr", "", "x", ""}, false},
        {"unclosed block at the end counts", "td{display:none", {"td", "", "", ""}, true},
        {"prelude without a block", "td", {"td", "", "", ""}, false},
        {"html comment marks around the sheet", "<!-- td{display:none} -->", {"td", "", "", ""}, true},
        {"brace in a string does not open a block", "td[title=\"{\"], th{display:none}", {"th", "", "", ""}, true},
        // Values.
        {"other display shows", "td{display:table-cell}", {"td", "", "", ""}, false},
        {"invalid value is dropped", "td{display:none; display:bogus}", {"td", "", "", ""}, true},
        {"two keywords", "td{display:none; display:block flow}", {"td", "", "", ""}, false},
        {"none with another keyword is invalid", "td{display:none; display:none block}", {"td", "", "", ""}, true},
        {"list-item with outside", "td{display:none; display:list-item inline flow}", {"td", "", "", ""}, false},
        {"var() is taken as showing", "td{display:none; display:var(--d)}", {"td", "", "", ""}, false},
        {"other properties ignored", "td{visibility:hidden; color:red}", {"td", "", "", ""}, false},
        {"comment inside the value", "td{display:/*x*/none/*y*/}", {"td", "", "", ""}, true},
        {"comment splits the name", "td{dis/**/play:none}", {"td", "", "", ""}, false},
        // The cascade.
        {"later rule shows again", ".x{display:none} .x{display:block}", {"td", "", "x", ""}, false},
        {"later rule hides again", ".x{display:block} .x{display:none}", {"td", "", "x", ""}, true},
        {"class beats type, whatever the order", ".x{display:none} td{display:block}", {"td", "", "x", ""}, true},
        {"id beats classes", "#k{display:block} .a.b.c{display:none}", {"td", "k", "a b c", ""}, false},
        {"most specific selector of a list", "td.x, td{display:none} .x{display:block}", {"td", "", "x", ""}, true},
        {"important beats specificity", "td{display:none!important} #k{display:block}", {"td", "k", "", ""}, true},
        {"important in one block beats its later normal", "td{display:none !important; display:block}", {"td", "", "", ""}, true},
        {"spaced important", "td{display:none ! IMPORTANT}", {"td", "", "", ""}, true},
        {"style attribute beats an id rule", "#k{display:none}", {"td", "k", "", "display:block"}, false},
        {"style attribute hides past a rule", "#k{display:block}", {"td", "k", "", "display:none"}, true},
        {"important rule beats style attribute", "td{display:none!important}", {"td", "", "", "display:block"}, true},
        {"important style attribute beats important rule", "td{display:none!important}", {"td", "", "", "display:block!important"}, false},
        {"hidden rule of another element", ".x{display:none}", {"td", "", "", "display:block"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sheet is printed on failure because several cases differ only in a character or two.
        EXPECT_EQ(hidden(c.sheet, c.element), c.want) << c.sheet;
    }
}

// Inline style syntax with no sheet: the fast path must still read it all.
TEST(Style, StyleAttributeDeclarations)
{
    // An invalid declaration is dropped as if it were not written. In "display:none; display:12px"
    // the second value is no display keyword, so none stays in force, while "display:none;
    // display:inline" ends with a valid value that shows the element.
    struct Case {
        const char* name;
        const char* style;
        // Recovery depends on the kind of garbage. After "foo" parsing resumes at the next
        // semicolon, but the "{" in "}{; display:none" opens a block that runs to the end and
        // takes the declaration with it.
        bool want;
    } cases[] = {
        {"plain", "display: none", true},
        {"case-insensitive", "DISPLAY:None", true},
        {"odd white space", "\t display \n:\f none \r\n;", true},
        {"comments", "/* a */display/* b */:/* c */none/* d */", true},
        {"last declaration wins", "display:none; display:inline", false},
        {"last valid declaration wins", "display:none; display:12px", true},
        {"important over later normal", "display:none !important; display:block", true},
        {"other properties", "color:red; visibility:hidden", false},
        {"a value that is not a keyword", "display:'none'", false},
        {"garbage before", "}{; display:none", false},
        {"garbage declaration skipped", "foo; display:none", true},
        {"unterminated comment", "display:none/* and", true},
        {"empty", "", false},
        {"no colon", "display none", false},
        {"escaped name", "d\\69splay:none", true},
    };
    // No sheet is added to this one, so it can serve all cases and each answer comes from the
    // style attribute alone.
    StyleRules none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDisplayNone(none, "td", "", "", c.style), c.want) << c.style;
    }
}

// Rules accumulate over several sheets in their order, and later sheets see earlier ones.
TEST(Style, SheetsInOrder)
{
    StyleRules rules;
    bool capReached = true;
    addStyleSheet(rules, ".x{display:none}", capReached);
    EXPECT_FALSE(capReached);
    EXPECT_TRUE(isDisplayNone(rules, "td", "", "x", ""));
    // The new .x rule has the same specificity as the one from the first sheet, so it wins only by
    // coming later. If each sheet started its order afresh, the two would tie.
    addStyleSheet(rules, "td.y{color:red} .x{display:block}", capReached);
    EXPECT_FALSE(isDisplayNone(rules, "td", "", "x", ""));
    // Three rules were read over the two sheets. td.y sets only a color and is not stored, which
    // leaves the two .x rules.
    EXPECT_EQ(rules.ruleCount, 2u) << "only rules that set display are kept";
}

// Past the cap, later rules are left out and the caller is told; what was kept still holds.
TEST(Style, CapOnRules)
{
    std::string sheet;
    // Gives every rule its own class, .c0 up to the cap less one, so the sheet fills the cap
    // exactly and each rule can be asked for by name.
    for (std::size_t i = 0; i < styleRuleCap; ++i) sheet += ".c" + std::to_string(i) + "{display:none}";
    StyleRules rules;
    bool capReached = true;
    addStyleSheet(rules, sheet, capReached);
    // A set that is exactly full is not reported. The flag means that something was left out, not
    // that no room is left.
    EXPECT_FALSE(capReached);
    EXPECT_EQ(rules.ruleCount, styleRuleCap);
    addStyleSheet(rules, "td{display:none}", capReached);
    EXPECT_TRUE(capReached);
    EXPECT_FALSE(isDisplayNone(rules, "td", "", "", ""));
    // Class c9999 exists only while styleRuleCap is at least 10000, so a lower cap needs another
    // class here.
    EXPECT_TRUE(isDisplayNone(rules, "td", "", "c9999", ""));
    addStyleSheet(rules, "td{color:red}", capReached);
    // The flag was true after the call before, so this also shows that it speaks for the latest
    // sheet only and is not carried along.
    EXPECT_FALSE(capReached) << "a sheet without display rules loses nothing";
}

// Hostile sheets stay linear: deep brackets, a huge selector list, unclosed constructs.
TEST(Style, HostileSheetsStayFast)
{
    std::string deep(200000, '(');
    std::string list;
    for (int i = 0; i < 15000; ++i) list += "td.a" + std::to_string(i) + ",";
    list += "td{display:none}";
    std::string many;
    // Each round opens two blocks and closes neither, so the nesting grows to 40000 levels.
    for (int i = 0; i < 20000; ++i) many += "a{b:c{d:e;f";
    auto start = std::chrono::steady_clock::now();
    // The answers are ignored here. What counts is that each sheet is parsed to its end and that
    // the time stays within the limit checked below.
    for (const std::string& sheet : {deep, list, many, std::string(100000, '\\'), std::string(50000, '"')}) {
        StyleRules rules;
        bool capReached = false;
        addStyleSheet(rules, sheet, capReached);
        isDisplayNone(rules, "td", "", "a1", "");
    }
    // The loop discarded its rule sets, so the list is parsed once more to look at its result.
    StyleRules rules;
    bool capReached = false;
    addStyleSheet(rules, list, capReached);
    // The element has no class, so only the final plain td can match. With 15001 selectors in the
    // list, and list selectors counting towards the cap, this needs a cap of at least that many.
    EXPECT_TRUE(isDisplayNone(rules, "td", "", "", "")) << "the list's last selector counts";
    // Many rules that share one class: an element with it must not try them all.
    std::string shared;
    for (int i = 0; i < 10000; ++i) shared += ".row.c" + std::to_string(i) + "{display:none}";
    StyleRules sharedRules;
    addStyleSheet(sharedRules, shared, capReached);
    // Trying all 10000 rules for each of the 200000 questions would make two billion attempts,
    // which is what the time limit is meant to catch.
    for (int i = 0; i < 200000; ++i) EXPECT_FALSE(isDisplayNone(sharedRules, "tr", "", "row odd", ""));
    // Guards the other side: a lookup that skips rules must still find the one whose two classes
    // are both present.
    EXPECT_TRUE(isDisplayNone(sharedRules, "tr", "", "row c77", ""));
    // Covers everything since start, the building of the shared sheet included, but not the capped
    // sheet below.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::string huge;
    for (std::size_t i = 0; i < 3 * styleRuleCap; ++i) huge += ".a" + std::to_string(i) + ",";
    huge += "td{display:none}";
    StyleRules capped;
    addStyleSheet(capped, huge, capReached);
    EXPECT_TRUE(capReached) << "selectors past the cap are left out";
    // Selectors are kept from the front of the list, so .a0 survives although the list is three
    // times the cap.
    EXPECT_TRUE(isDisplayNone(capped, "td", "", "a0", ""));
}

// In quirks mode classes and ids match in any ASCII case, and nothing else changes.
TEST(Style, QuirksModeFoldsClassesAndIds)
{
    StyleRules quirks;
    // Set before the sheet is added, so that parsing and matching both see the same mode.
    quirks.quirks = true;
    bool capReached = false;
    // The last class is a capital A umlaut in UTF-8. It is asked for below in its small form,
    // which differs only in the second byte, outside ASCII.
    const char* sheet = ".X{display:none} #K{display:none} TD.Y{display:none} .\xC3\x84{display:none}";
    addStyleSheet(quirks, sheet, capReached);
    EXPECT_TRUE(isDisplayNone(quirks, "td", "", "a x", ""));
    EXPECT_TRUE(isDisplayNone(quirks, "td", "k", "", ""));
    EXPECT_TRUE(isDisplayNone(quirks, "td", "", "Y", ""));
    EXPECT_FALSE(isDisplayNone(quirks, "td", "", "\xC3\xA4", "")) << "only ASCII is folded";
    // Folding does not loosen token matching: "xy" is neither x nor y.
    EXPECT_FALSE(isDisplayNone(quirks, "td", "", "xy", ""));
    StyleRules standards;
    addStyleSheet(standards, sheet, capReached);
    EXPECT_FALSE(isDisplayNone(standards, "td", "", "a x", ""));
    EXPECT_FALSE(isDisplayNone(standards, "td", "k", "", ""));
    // TD matches td in this mode too, because type names ignore case in both, and the class is
    // written in the same case as in the sheet.
    EXPECT_TRUE(isDisplayNone(standards, "td", "", "Y", ""));
}

// Which <style> elements are style sheets for the screen, by their media and type attributes.
TEST(Style, StyleSheetApplies)
{
    // Empty strings stand for missing attributes. Blanks are treated differently in the two: a
    // media value of blanks counts as empty and applies, while a type with a leading blank is not
    // text/css.
    struct Case {
        const char* name;
        const char* media;
        const char* type;
        // One matching query is enough, so "print, screen" applies. A query that does not parse,
        // such as "screen screen", matches nothing rather than everything.
        bool want;
    } cases[] = {
        {"no attributes", "", "", true},
        {"css type in any case", "", "Text/CSS", true},
        {"another type", "", "text/plain", false},
        {"type with blanks is not css", "", " text/css", false},
        {"screen", "screen", "", true},
        {"all", "ALL", "", true},
        {"print", "print", "", false},
        {"a list with screen", "print, screen", "", true},
        {"only screen", "only screen", "", true},
        {"not print", "not print", "", true},
        {"not screen", "not screen", "", false},
        {"a condition is left out as @media blocks are", "screen and (min-width: 1px)", "", false},
        {"an unknown type", "tv", "", false},
        {"garbage is not all", "screen screen", "", false},
        {"an empty query in a list", "print,", "", false},
        {"blanks only", " \t", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(styleSheetApplies(c.media, c.type), c.want);
    }
}
