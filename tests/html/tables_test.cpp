#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "html/charset.h"
#include "html/tablelane.h"
#include "html/tables.h"
#include "tests/html/hex.h"

using namespace korvalis;

namespace {

struct Collected {
    std::string out;
    std::vector<std::string> warnings;
};

void collectLines(void* c, std::string_view s) { static_cast<Collected*>(c)->out.append(s); }
void collectWarning(void* c, std::string_view s) { static_cast<Collected*>(c)->warnings.emplace_back(s); }

// Drives the builder from a script: T (Tq in quirks mode) /T G /G R /R, D or H with optional
// ":c=V" and ":r=V" for colspan and rowspan, /C, | for a break, 'text' (N'text' for table N).
void run(TableBuilder& b, const std::string& script)
{
    std::size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') {
            ++i;
            continue;
        }
        int table = -1;
        if (script[i] >= '0' && script[i] <= '9' && i + 1 < script.size() && script[i + 1] == '\'') {
            table = script[i] - '0';
            ++i;
        }
        if (script[i] == '\'') {
            std::size_t end = script.find('\'', i + 1);
            cellText(b, table >= 0 ? table : b.open + b.flattened - 1, script.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::size_t end = script.find(' ', i);
        if (end == std::string::npos) end = script.size();
        std::string token = script.substr(i, end - i);
        i = end;
        if (token == "T") beginTable(b, false);
        else if (token == "Tq") beginTable(b, true);
        else if (token == "/T") endTable(b);
        else if (token == "G") beginRowGroup(b);
        else if (token == "/G") endRowGroup(b);
        else if (token == "R") beginRow(b);
        else if (token == "/R") endRow(b);
        else if (token == "/C") endCell(b);
        else if (token == "|") cellBreak(b, b.open + b.flattened - 1);
        else if (token[0] == 'D' || token[0] == 'H') {
            std::string colspan, rowspan;
            bool hasCol = false, hasRow = false;
            std::size_t at = 1;
            while (at < token.size() && token[at] == ':') {
                std::size_t next = token.find(':', at + 1);
                std::string part = token.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
                if (part.rfind("c=", 0) == 0) colspan = part.substr(2), hasCol = true;
                if (part.rfind("r=", 0) == 0) rowspan = part.substr(2), hasRow = true;
                at = next == std::string::npos ? token.size() : next;
            }
            beginCell(b, token[0] == 'H', hasCol ? &colspan : nullptr, hasRow ? &rowspan : nullptr);
        } else {
            ADD_FAILURE() << "bad script token " << token;
        }
    }
    finishTables(b);
}

// The layout in short: T /T R /R, [text] for a td, {text} for a th, lines of one text joined by
// "\\"; anything else shows as ?line?.
std::string brief(const std::string& out)
{
    std::string s;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> cell;
    bool inCell = false;
    auto add = [&s](const std::string& word) { s += (s.empty() ? "" : " ") + word; };
    while (std::getline(in, line)) {
        if (inCell && line != "</td>" && line != "</th>") {
            cell.push_back(line);
            continue;
        }
        if (line == "<table>") add("T");
        else if (line == "</table>") add("/T");
        else if (line == "<tr>") add("R");
        else if (line == "</tr>") add("/R");
        else if (line == "<td>" || line == "<th>") inCell = true, cell.clear();
        else if (line == "</td>" || line == "</th>") {
            std::string text;
            for (std::size_t k = 0; k < cell.size(); ++k) text += (k ? "\\" : "") + cell[k];
            add(line == "</td>" ? "[" + text + "]" : "{" + text + "}");
            inCell = false;
        } else {
            add("?" + line + "?");
        }
    }
    if (!out.empty() && out.back() != '\n') add("?no line end?");
    return s;
}

using korvalis::testing::hex;

struct Builder {
    Collected got;
    TableBuilder b;
    Builder() { startTableBuilder(b, collectLines, collectWarning, &got, nullptr); }
};

struct Case {
    const char* name;
    const char* script;
    const char* want;
};

TEST(Tables, Layout)
{
    const Case cases[] = {
        // The plain layout: a tag a line, the text on its own line, th kept apart from td.
        {"cells", "T R H 'Artikel' D 'Preis' /R /T", "T R {Artikel} [Preis] /R /T"},
        // An empty cell has no text line; cells end when the next begins.
        {"empty cell", "T R D D 'b' /C /R /T", "T R [] [b] /R /T"},
        // A colspan repeats the text in each slot it covers.
        {"colspan", "T R D:c=2 'a' D 'b' /R /T", "T R [a] [a] [b] /R /T"},
        // A rowspan repeats the text in the next row, in its own column.
        {"rowspan", "T R D:r=2 'a' D 'b' R D 'c' /T", "T R [a] [b] /R R [a] [c] /R /T"},
        // Both: the block of slots, header kind kept in the repeats.
        {"both", "T R H:c=2:r=2 'a' D 'b' R D 'c' R D 'd' /T",
         "T R {a} {a} [b] /R R {a} {a} [c] /R R [d] /R /T"},
        // A cell takes the first slot a rowspan from above leaves free.
        {"first free slot", "T R D 'a' D:r=2 'b' D 'c' R D 'd' D 'e' /T",
         "T R [a] [b] [c] /R R [d] [b] [e] /R /T"},
        // rowspan 0 reaches to the end of its row group, not into the next group.
        {"rowspan 0", "T G R D:r=0 'a' D 'b' R D 'c' R D 'd' /G G R D 'e' /T",
         "T R [a] [b] /R R [a] [c] /R R [a] [d] /R R [e] /R /T"},
        // In quirks mode rowspan 0 is 1.
        {"rowspan 0 quirks", "Tq G R D:r=0 'a' D 'b' R D 'c' /T", "T R [a] [b] /R R [c] /R /T"},
        // No rows are invented past a row group: the span ends with it.
        {"rows past the group", "T G R D:r=3 'a' D 'b' /G G R D 'c' /T", "T R [a] [b] /R R [c] /R /T"},
        // A slot two cells cover keeps the first.
        {"overlap keeps the first", "T R D 'a' D:r=2 'b' R D:c=2 'c' D 'd' /T",
         "T R [a] [b] /R R [c] [b] [d] /R /T"},
        // The later cell keeps the slot once the earlier span has ended there.
        {"overlap after the first ends", "T R D 'a' D:r=2 'b' R D:c=2:r=2 'c' R D 'd' /T",
         "T R [a] [b] /R R [c] [b] /R R [c] [c] [d] /R /T"},
        // An uncovered slot left of a filled one is an empty cell; rows are not padded.
        {"uncovered slots", "T R D:r=2 'a' D 'b' D:r=2 'c' R /R R D 'x' /T",
         "T R [a] [b] [c] /R R [a] [] [c] /R R [x] /R /T"},
        // A row without cells is still a row.
        {"empty row", "T R /R /T", "T R /R /T"},
        // Lenient values: digits after white space and "+", the rest ignored; 0 or none is 1.
        {"colspan 2;", "T R D:c=2; 'a' /T", "T R [a] [a] /R /T"},
        {"colspan  +2x", "T R D:c=+2x 'a' /T", "T R [a] [a] /R /T"},
        {"colspan abc", "T R D:c=abc 'a' /T", "T R [a] /R /T"},
        {"colspan 0", "T R D:c=0 'a' /T", "T R [a] /R /T"},
        {"colspan -2", "T R D:c=-2 'a' /T", "T R [a] /R /T"},
        {"rowspan abc", "T R D:r=abc 'a' R D 'b' /T", "T R [a] /R R [b] /R /T"},
        {"rowspan -0 grows", "T R D:r=-0 'a' R D 'b' /T", "T R [a] /R R [a] [b] /R /T"},
        // White space runs, tabs, CR, LF, FF and U+00A0 are one blank; none at the ends.
        {"white space", "T R D ' \xC2\xA0 a \t\r\n\f b\xC2\xA0\xC2\xA0" "c  ' /T", "T R [a b c] /R /T"},
        // A break is white space, and none at the ends either.
        {"breaks", "T R D | 'a' | | 'b' | /T", "T R [a b] /R /T"},
        // U+00A0 cut between two texts is still white space; other C2 characters stay.
        {"nbsp across texts", "T R D 'x\xC2' '\xA0y' D '\xC2' '\xA9' D 'z\xC2' /T",
         "T R [x y] [\xC2\xA9] [z\xC2] /R /T"},
        // "<" that would begin the line is escaped, after the trim; elsewhere it stays.
        {"less-than at the start", "T R D '  <td>x' D 'a <b' D '<' '<' /T",
         "T R [&lt;td>x] [a <b] [&lt;<] /R /T"},
        // Ctrl-Z, where korvalis stops reading, anywhere in a text.
        {"ctrl-z", "T R D '\x1A" "a\x1A' /T", "T R [&#26;a&#26;] /R /T"},
        // A nested table is written whole before the outer row that holds it.
        {"nested", "T R D 'a' | T R D 'x' /T | 'b' D 'c' /R R D 'd' /T",
         "T T R [x] /R /T R [a b] [c] /R R [d] /R /T"},
        // Text for the outer cell while the inner table is open (foster parenting) stays outside.
        {"outer text while nested", "T R D 'a' T 0'b' R D 'x' 0'c' /T /T",
         "T T R [x] /R /T R [abc] /R /T"},
        // A table in a caption (no row open) comes out between the outer table's rows.
        {"table between rows", "T R D 'a' /R T R D 'x' /T R D 'b' /T",
         "T R [a] /R T R [x] /R /T R [b] /R /T"},
        // Whatever is still open at the end is closed.
        {"unclosed", "T R D 'a' T R D 'b'", "T T R [b] /R /T R [a] /R /T"},
        // Cells and rows without their parents get them implied; stray ends do nothing.
        {"implied", "/R /C T D 'a' /C /C /R /R /G", "T R [a] /R /T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder t;
        run(t.b, c.script);
        EXPECT_EQ(brief(t.got.out), c.want);
        EXPECT_TRUE(t.got.warnings.empty()) << t.got.warnings.front();
        // Rows that outgrow what may be held are written as they come, to the same layout
        // (but for a table inside a cell, which would then be flattened).
        if (std::string(c.want).find("T T") != std::string::npos) continue;
        Builder s;
        s.b.heldLimit = 1;
        run(s.b, c.script);
        EXPECT_EQ(brief(s.got.out), c.want) << "written as it comes";
    }
}

// The cleaning rule restated byte by byte: white space and U+00A0 run to one blank, none at the
// ends, "<" escaped where it would begin the line, Ctrl-Z written as "&#26;".
std::string cleanedByRule(const std::string& s)
{
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (c == 0xC2 && i + 1 < s.size() && s[i + 1] == '\xA0') white = true, ++i;
        if (white) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        if (c == 0x1A) out += "&#26;";
        else if (out.empty() && c == '<') out += "&lt;";
        else out += char(c);
    }
    return out;
}

// Random texts of up to 40 bytes in up to three pieces, some ending at the end of a memory page:
// the fast lane (texts up to 32 bytes) and the general way agree with the rule.
TEST(Tables, CleaningMatchesTheRule)
{
    const char alphabet[] = {'a', 'b', ' ', ' ', '\t', '\n', '\xC2', '\xA0', '<', '\x1A', '\xC3', '\x0B'};
    std::mt19937 random(20261223);
    // Two pages: a text that ends at the first page's end has its last 16 bytes read carefully.
    char* pages = static_cast<char*>(std::aligned_alloc(4096, 8192));
    ASSERT_NE(pages, nullptr);
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        std::size_t length = random() % 41;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
        std::size_t cut1 = length ? random() % (length + 1) : 0;
        std::size_t cut2 = cut1 + (length - cut1 ? random() % (length - cut1 + 1) : 0);
        bool pageEnd = round % 3 == 0;
        std::string want = cleanedByRule(text);
        SCOPED_TRACE(hex(text) + " cut at " + std::to_string(cut1) + ", " + std::to_string(cut2) +
                     (pageEnd ? ", at a page end" : ""));
        Builder t;
        beginTable(t.b, false);
        beginRow(t.b);
        beginCell(t.b, false, nullptr, nullptr);
        for (auto [from, to] : {std::pair{std::size_t(0), cut1}, {cut1, cut2}, {cut2, length}}) {
            std::string_view piece(text.data() + from, to - from);
            if (pageEnd) {
                char* at = pages + 4096 - piece.size();
                std::memcpy(at, piece.data(), piece.size());
                piece = std::string_view(at, piece.size());
            }
            cellText(t.b, 0, piece);
        }
        finishTables(t.b);
        std::string line = want.empty() ? "" : want + "\n";
        ASSERT_EQ(hex(t.got.out), hex("<table>\n<tr>\n<td>\n" + line + "</td>\n</tr>\n</table>\n"));
    }
    std::free(pages);
}

// A row leaves the fast lane where the general code must take over: a span, a break, a long or
// unusual text, a nested table. The cells it had begun the fast way keep their place and text.
TEST(Tables, FastLaneHandsOver)
{
    const std::string longText(40, 'x');
    struct Switch {
        const char* name;
        std::string script;
        std::string want;
    };
    const Switch cases[] = {
        // Closed cells, with and without text, before a colspan.
        {"then colspan", "T R D 'a' D H 'b' D:c=2 'c' D 'd' /T", "T R [a] [] {b} [c] [c] [d] /R /T"},
        // Before a rowspan, which repeats below.
        {"then rowspan", "T R H 'a' D 'b' D:r=2 'c' R D 'd' /T", "T R {a} [b] [c] /R R [d] [] [c] /R /T"},
        // A break while the fast cell is open.
        {"break in the open cell", "T R D 'a' D 'b' | 'c' D 'd' /T", "T R [a] [b c] [d] /R /T"},
        // A text too long for the lane while the cell is open, then more.
        {"long text", "T R D 'a' D 'b' '" + longText + "' ' c' D 'd' /T", "T R [a] [b" + longText + " c] [d] /R /T"},
        // 0xC2 at a text's end: the open cell goes the general way, its closing too.
        {"c2 at the end", "T R D 'a' D 'b\xC2' '\xA0' 'c' D 'd' /T", "T R [a] [b c] [d] /R /T"},
        // A nested table in a fast cell, then the outer row goes on.
        {"nested", "T R D 'a' D 'b' T R D 'x' /T 'c' D 'd' /T", "T T R [x] /R /T R [a] [bc] [d] /R /T"},
        // A row under a rowspan is no fast-lane row; the one after it is again.
        {"rows around a rowspan", "T R D:r=2 'a' D 'b' R D 'c' R D 'd' D 'e' /T",
         "T R [a] [b] /R R [a] [c] /R R [d] [e] /R /T"},
    };
    for (const Switch& c : cases) {
        SCOPED_TRACE(c.name);
        Builder t;
        run(t.b, c.script);
        EXPECT_EQ(brief(t.got.out), c.want);
        EXPECT_TRUE(t.got.warnings.empty());
    }
}

// The inline lane the tree builder calls: a step it refuses has written nothing, so that the
// general entry point after it gives the same layout.
TEST(Tables, InlineLane)
{
    struct Text {
        const char* name;
        std::string text;
        bool taken;
        const char* want;
    };
    const Text texts[] = {
        // plain bytes and single blanks go straight in
        {"plain", "a b", true, "[x] [a b] /R /T"},
        // a U+0000 in the first or the second block is the tree builder's to drop
        {"nul", std::string("a\0b", 3), false, "[x] [] /R /T"},
        {"nul in the second block", std::string("0123456789abcdefg\0h", 19), false, "[x] [] /R /T"},
        // a Ctrl-Z needs the general escaping
        {"ctrl-z", "a\x1A", false, "[x] [] /R /T"},
    };
    for (const Text& c : texts) {
        SCOPED_TRACE(c.name);
        Builder t;
        // The first row, the general way, gives the row's bytes their room.
        beginTable(t.b, false);
        beginRow(t.b);
        beginCell(t.b, false, nullptr, nullptr);
        const std::string w(64, 'w');
        cellText(t.b, 0, w);
        endRow(t.b);
        beginRow(t.b);
        const std::string x = "x";
        ASSERT_TRUE(laneBeginCell(t.b, false));
        ASSERT_TRUE(laneText<true>(t.b, 0, x));
        ASSERT_TRUE(laneNextCell(t.b, false));
        EXPECT_EQ(laneText<true>(t.b, 0, c.text), c.taken);
        finishTables(t.b);
        EXPECT_EQ(brief(t.got.out), "T R [" + w + "] /R R " + c.want);
    }
    // The next cell after one begun with a span, or outside any row, is the general code's.
    Builder t;
    const std::string two = "2";
    beginTable(t.b, false);
    beginRow(t.b);
    beginCell(t.b, false, nullptr, nullptr);
    endRow(t.b);
    beginRow(t.b);
    beginCell(t.b, false, &two, nullptr);
    EXPECT_FALSE(laneNextCell(t.b, true));
    beginCell(t.b, true, nullptr, nullptr);
    finishTables(t.b);
    EXPECT_EQ(brief(t.got.out), "T R [] /R R [] [] {} /R /T");
    Builder none;
    EXPECT_FALSE(laneBeginCell(none.b, false));
}

// Tables in the cell of a row that is being streamed, or nested too deep, become text of that cell.
TEST(Tables, Flattened)
{
    const Case cases[] = {
        // The row streams: a table inside it can no longer come first.
        {"table in a streamed row", "T R D 'aaaaaaaaaa' T R D 'x' /T 'y' D 'z' /T",
         "T R [aaaaaaaaaa x y] [z] /R /T"},
        // The outer cell outgrows the limit while the inner table is open: the inner table ends
        // there, its rest joins the outer cell.
        {"outer cell grows while nested", "T R D 'a' T R D 'x' 0'bbbbbbbbbbbbbbbb' R D 'z' /T 'c' /T",
         "T T R [x] /R /T R [abbbbbbbbbbbbbbbb z c] /R /T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder t;
        t.b.heldLimit = 40;
        run(t.b, c.script);
        EXPECT_EQ(brief(t.got.out), c.want);
        EXPECT_FALSE(t.got.warnings.empty());
    }
}

TEST(Tables, DepthLimit)
{
    Builder t;
    std::string script, want;
    for (int i = 1; i <= 40; ++i) script += "T R D 'L" + std::to_string(i) + "' ";
    run(t.b, script);
    // The 32 outer tables are written innermost first; the text of the deeper ones joins the 32nd.
    std::string inner = "L32";
    for (int i = 33; i <= 40; ++i) inner += " L" + std::to_string(i);
    for (int i = 0; i < 32; ++i) want += "T ";
    want += "R [" + inner + "] /R /T";
    for (int i = 31; i >= 1; --i) want += " R [L" + std::to_string(i) + "] /R /T";
    EXPECT_EQ(brief(t.got.out), want);
    ASSERT_EQ(t.got.warnings.size(), 1u);
    EXPECT_NE(t.got.warnings[0].find("32"), std::string::npos) << t.got.warnings[0];
}

TEST(Tables, SpanCaps)
{
    Builder t;
    std::string wide = "5000", tall = "70000";
    beginTable(t.b, false);
    beginRow(t.b);
    beginCell(t.b, false, nullptr, &tall);
    cellText(t.b, 0, "b");
    beginCell(t.b, false, &wide, nullptr);
    cellText(t.b, 0, "a");
    for (int i = 0; i < 65534; ++i) beginRow(t.b);
    finishTables(t.b);
    const std::string& out = t.got.out;
    std::size_t firstRow = out.find("</tr>");
    std::size_t as = 0;
    for (std::size_t at = out.find("\na\n"); at < firstRow; at = out.find("\na\n", at + 1)) ++as;
    EXPECT_EQ(as, 1000u) << "colspan is capped at 1000";
    // The rowspan covers 65534 rows: its own and 65533 more; the last row has none.
    std::size_t bs = 0, at = 0;
    while ((at = out.find("\nb\n", at + 1)) != std::string::npos) ++bs;
    EXPECT_EQ(bs, 65534u);
    const std::string tail = "</td>\n</tr>\n<tr>\n</tr>\n</table>\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Repeats of a cell too long for any row are cut to korvalis's limit; the first slot keeps it all.
TEST(Tables, LongRepeatCut)
{
    Builder t;
    t.b.rowLimit = 10;
    run(t.b, "T R D:r=2 'abcdefghijklmnop' R D 'x' /T");
    EXPECT_EQ(brief(t.got.out), "T R [abcdefghijklmnop] /R R [abcdefghij] [x] /R /T");
    // Both rows are too long for korvalis, and the cut is said.
    ASSERT_EQ(t.got.warnings.size(), 3u);
    EXPECT_NE(t.got.warnings[0].find("gekürzt"), std::string::npos) << t.got.warnings[0];
    EXPECT_NE(t.got.warnings[1].find("Tabelle 1, Zeile 1:"), std::string::npos) << t.got.warnings[1];
    EXPECT_NE(t.got.warnings[2].find("Tabelle 1, Zeile 2:"), std::string::npos) << t.got.warnings[2];
    // The same when the cell's text is written as it comes: its repeats come from what was kept.
    Builder s;
    s.b.rowLimit = 10;
    s.b.heldLimit = 40;
    run(s.b, "T R D:c=2:r=2 'abcdefghijklmnop' R D 'x' /T");
    EXPECT_EQ(brief(s.got.out),
              "T R [abcdefghijklmnop] [abcdefghij] /R R [abcdefghij] [abcdefghij] [x] /R /T");
}

// korvalis -all over a layout, in a scratch directory, selecting every row: the row lines it writes.
std::vector<std::string> korvalisRows(const std::string& layout, std::string* console = nullptr)
{
    char pattern[] = "/tmp/tables-test-XXXXXX";
    if (!mkdtemp(pattern)) return {"mkdtemp failed"};
    std::filesystem::path dir = pattern;
    std::ofstream(dir / "KORVALIS.INP", std::ios::binary) << "\r\nq7w8e9r0t1y2u3i4o5p6a7s8d9f0g1\r\n";
    std::ofstream(dir / "seite.htm", std::ios::binary) << layout;
    std::string command = "cd " + dir.string() + " && " KORVALIS_BINARY " seite.htm -all </dev/null >console 2>&1";
    int status = std::system(command.c_str());
    std::ifstream csv(dir / "seite.csv", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    if (console) {
        std::ifstream in(dir / "console", std::ios::binary);
        console->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        *console += "\nstatus " + std::to_string(status);
    }
    std::filesystem::remove_all(dir);
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(all.substr(at, end - at));
    return rows;
}

std::vector<std::string> textLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != '<') lines.push_back(line);
    return lines;
}

// Words of mixed kinds: umlauts, "<", "*", runs of blanks that collapse.
std::string words(std::size_t length)
{
    const char* pieces[] = {"Wort", "Gr\xC3\xB6\xC3\x9F" "e", "<b>", "a*", "\xE2\x82\xAC", "x<y", "Ma\xC3\x9F",
                            "1,20", "<", "\xF0\x9F\x98\x80"};
    std::string s;
    for (unsigned i = 0; s.size() < length; ++i) {
        if (!s.empty()) s += i % 7 == 0 ? "  " : " ";
        s += pieces[(i * 7 + i / 3) % 10];
    }
    return s;
}

std::string collapsed(const std::string& s)
{
    std::string r;
    for (char c : s)
        if (c != ' ' || (!r.empty() && r.back() != ' ')) r += c;
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

TEST(Tables, LongCellsJoinBack)
{
    struct LongCase {
        const char* name;
        std::string text;
        bool breakable;   // there is a place to break within every 40 bytes
    };
    const LongCase cases[] = {
        // Words: broken within the limit, never next to a blank, before "<" or inside a character.
        {"words", words(3000), true},
        // Blanks every other byte leave no place to break: one long line, nothing lost.
        {"no place to break", [] { std::string s; for (int i = 0; i < 150; ++i) s += "a "; return s; }(), false},
        // "<" everywhere: a line may not begin with it.
        {"less-than runs", "x" + std::string(200, '<') + "y", false},
        // Multi-byte characters only.
        {"umlauts", [] { std::string s; for (int i = 0; i < 300; ++i) s += "\xC3\xA4"; return s; }(), true},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        Builder t;
        t.b.lineLimit = 40;
        beginTable(t.b, false);
        beginRow(t.b);
        beginCell(t.b, false, nullptr, nullptr);
        cellText(t.b, 0, c.text);
        beginCell(t.b, false, nullptr, nullptr);
        cellText(t.b, 0, "Ende");
        finishTables(t.b);
        std::vector<std::string> lines = textLines(t.got.out);
        ASSERT_GE(lines.size(), c.breakable ? 4u : 2u);
        for (const std::string& line : lines) {
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
            if (c.breakable) {
                EXPECT_LE(line.size(), 40u) << line;
            }
        }
        std::vector<std::string> rows = korvalisRows(t.got.out);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], collapsed(c.text) + ";Ende");
        EXPECT_TRUE(t.got.warnings.empty());
    }
}

// korvalis reads a row text of at most 32767 bytes, its ";" after each cell counted; one more
// byte and it stops with an error, which the builder has warned of.
TEST(Tables, RowAtKorvalisLimit)
{
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        Builder t;
        std::string first(20000, 'a'), second(32767 - 20000 - 2 + extra, 'b');
        run(t.b, "T R D '" + first + "' D '" + second + "' /T");
        std::string console;
        std::vector<std::string> rows = korvalisRows(t.got.out, &console);
        if (extra == 0) {
            EXPECT_TRUE(t.got.warnings.empty());
            ASSERT_EQ(rows.size(), 1u) << console;
            EXPECT_EQ(rows[0], first + ";" + second);
        } else {
            ASSERT_EQ(t.got.warnings.size(), 1u);
            EXPECT_EQ(t.got.warnings[0].rfind("Tabelle 1, Zeile 1:", 0), 0u) << t.got.warnings[0];
            EXPECT_TRUE(rows.empty()) << console;
        }
    }
}

// A cell longer than korvalis's line: several lines, each within the limit, joined back whole.
TEST(Tables, CellLongerThanALine)
{
    Builder t;
    std::string text = words(100000);
    run(t.b, "T R D 'x' R D '" + text + "' D 'y' /T");
    std::vector<std::string> lines = textLines(t.got.out);
    ASSERT_GE(lines.size(), 2 + (collapsed(text).size() + 32766) / 32767);
    std::string joined;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 32767u);
        joined += lines[i];
    }
    EXPECT_EQ(joined, collapsed(text));
    ASSERT_EQ(t.got.warnings.size(), 1u);
    EXPECT_EQ(t.got.warnings[0].rfind("Tabelle 1, Zeile 2:", 0), 0u) << t.got.warnings[0];
}

// The limits count the bytes of the output charset, not of UTF-8.
TEST(Tables, LimitInOutputBytes)
{
    Encoder latin;
    startEncoder(latin, windows1252Encoding());
    if (encodedLength(latin, "\xC3\xA4") != 1) GTEST_SKIP() << "the output charsets are not there yet";
    Collected got;
    TableBuilder b;
    startTableBuilder(b, collectLines, collectWarning, &got, &latin);
    std::string umlauts;
    for (int i = 0; i < 30000; ++i) umlauts += "\xC3\xA4";
    run(b, "T R D '" + umlauts + "' /T");
    EXPECT_TRUE(got.warnings.empty());
    EXPECT_EQ(textLines(got.out).size(), 1u);
}

long statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// The sanitizers' shadow memory and quarantine make resident memory mean nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memoryMeasurable = false;
#else
constexpr bool memoryMeasurable = true;
#endif
#else
constexpr bool memoryMeasurable = true;
#endif

struct Measured {
    long growthKiB = -1;        // peak resident memory over what the process held at the start
    long long outBytes = 0;
    long long warnings = 0;
    long long textLines = 0;    // lines that are no tag
    bool lineStart = true;
};

// Runs work in a child process, whose peak resident memory shows what the work alone needed.
Measured measure(void (*work)(TableBuilder&))
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        static Measured m;
        long start = statusKiB("VmRSS:");
        TableBuilder b;
        auto count = [](void* c, std::string_view s) {
            auto& m = *static_cast<Measured*>(c);
            m.outBytes += (long long)s.size();
            for (char ch : s) {
                if (m.lineStart && ch != '<') ++m.textLines;
                m.lineStart = ch == '\n';
            }
        };
        auto warned = [](void* c, std::string_view) { ++static_cast<Measured*>(c)->warnings; };
        startTableBuilder(b, count, warned, &m, nullptr);
        work(b);
        m.growthKiB = statusKiB("VmHWM:") - start;
        ssize_t ignored = write(fds[1], &m, sizeof m);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    Measured m;
    ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, ssize_t(sizeof m));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return m;
}

TEST(Tables, BoundedMemory)
{
    // 100 MB of text in one cell: written as it comes, in lines korvalis could join.
    Measured cell = measure([](TableBuilder& b) {
        static const std::string chunk = words(1 << 16);
        beginTable(b, false);
        beginRow(b);
        beginCell(b, false, nullptr, nullptr);
        for (int i = 0; i < 1600; ++i) cellText(b, 0, chunk);
        beginCell(b, false, nullptr, nullptr);
        cellText(b, 0, "Ende");
        finishTables(b);
    });
    if (memoryMeasurable) {
        EXPECT_LT(cell.growthKiB, 2048);
    }
    EXPECT_GT(cell.outBytes, 100000000);
    EXPECT_GE(cell.textLines, 100000000 / 32767);
    EXPECT_EQ(cell.warnings, 2) << "streamed, and too long for korvalis";

    // A rowspan of 65534 on every cell of a wide row, then rows under it.
    Measured spans = measure([](TableBuilder& b) {
        std::string tall = "65534";
        beginTable(b, false);
        beginRow(b);
        for (int i = 0; i < 40000; ++i) {
            beginCell(b, false, nullptr, &tall);
            cellText(b, 0, "x");
        }
        for (int i = 0; i < 200; ++i) {
            beginRow(b);
            beginCell(b, false, nullptr, nullptr);
            cellText(b, 0, "y");
        }
        finishTables(b);
    });
    if (memoryMeasurable) {
        EXPECT_LT(spans.growthKiB, 4096);
    }
    // The first 16384 rowspans reach down; the rest hold for their own row only.
    EXPECT_EQ(spans.textLines, 40000 + 200 * (16384 + 1));
    EXPECT_GE(spans.warnings, 2) << "held rows streamed; rowspans dropped";

    // 100 MB of ordinary rows.
    Measured rows = measure([](TableBuilder& b) {
        beginTable(b, false);
        for (int r = 0; r < 1000000; ++r) {
            beginRow(b);
            for (int c = 0; c < 5; ++c) {
                beginCell(b, c == 0, nullptr, nullptr);
                cellText(b, 0, "Zelle ");
                cellText(b, 0, "12,50\xC2\xA0\xE2\x82\xAC");
            }
        }
        finishTables(b);
    });
    // About 500 KiB as a rule; the allocator's page faults have reached 1068 under load.
    if (memoryMeasurable) {
        EXPECT_LT(rows.growthKiB, 2048);
    }
    EXPECT_EQ(rows.textLines, 5000000);
    EXPECT_EQ(rows.warnings, 0);
    std::printf("peak growth: 100 MB cell %ld KiB, wide rowspans %ld KiB, 100 MB of rows %ld KiB\n",
                cell.growthKiB, spans.growthKiB, rows.growthKiB);
}

}  // namespace
