#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "html/tables.h"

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
    }
}

}  // namespace
