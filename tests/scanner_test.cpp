#include "extract/scanner.h"
#include "tests/scratch.h"
#include "tests/fuzz/reference.h"
#include "textio/files.h"
#include "textio/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvalis {
namespace {

// Joins lines with CR LF, as most pages store them.
std::string page(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

struct Scan {
    long long rowCount;
    std::string aus, csv;
};

Scan scan(const std::string& work, const std::string& startWord, const std::string& endWord, bool allMode)
{
    Scratch dir;
    openForReading(1, dir.write("korvalis.tmp", work));
    openForWriting(2, dir.path + "/korvalis.aus");
    openForWriting(3, dir.path + "/korvalis.csv");
    long long rows = scanWorkFile(startWord, endWord, allMode);
    EXPECT_EQ(closeAllFiles(), 0);
    return {rows, dir.read("korvalis.aus"), dir.read("korvalis.csv")};
}

const std::string never = "q7x2k9v4m1z8w3j6p0r5t2y8n4b7c1";

TEST(Scanner, WorkedExample)
{
    Scan got = scan(page({"<table>", "<tr>", "<th>", "Artikel", "</th>", "<th>", "Preis", "</th>", "</tr>",
                          "<tr>", "<td>", "Apfel&nbsp;", "</td>", "<td>", "1,20 *", "</td>", "</tr>", "<tr>",
                          "<td>", "Summe", "</td>", "<td>", "1,20", "</td>", "</tr>", "</table>"}),
                    "", "Summe", false);
    EXPECT_EQ(got.rowCount, 2);
    EXPECT_EQ(got.aus, "Artikel;Preis\r\nApfel;1,20\r\n");
    EXPECT_EQ(got.csv, got.aus);
}

TEST(Scanner, RowsAndCells)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string want;  // the result lines, CR LF after each
        bool allMode = false;
        std::string startWord = "";
        std::string endWord = never;
    } cases[] = {
        {"cell text over two lines joins", {"<tr>", "<td>", "Gesamt", "summe", "</td>", "</tr>"}, "Gesamtsumme\r\n"},
        {"empty cells: none before the first text, fields after it",
         {"<tr>", "<td>", "</td>", "<td>", "</td>", "<td>", "a", "</td>", "<td>", "</td>", "<td>", "b", "</td>",
          "<td>", "</td>", "</tr>"},
         "a;;b;\r\n"},
        {"a last cell without a close line loses a character", {"<tr>", "<td>", "a", "</td>", "<td>", "bc", "</tr>"},
         "a;b\r\n"},
        {"a row not finished at the end of the file is dropped", {"<tr>", "<td>", "a", "</td>", "</tr>", "<tr>", "<td>", "b", "</td>"},
         "a\r\n"},
        {"a row-open line finishes the row before it", {"<tr>", "<td>", "a", "</td>", "<tr>", "<td>", "b", "</td>", "</tr>"},
         "a\r\nb\r\n"},
        {"tags in upper case and with attributes", {"<TR class=x>", "<TD align=right>", "1", "</TD>", "<Th>", "2", "</tH>", "</TR>"},
         "1;2\r\n"},
        {"thead counts as cell open and close", {"<tr>", "<thead>", "x", "</thead>", "</tr>"}, "x\r\n"},
        {"indented tags and text are trimmed", {"  <tr>  ", "   <td>", "  a b  ", " </td> ", "</tr>"}, "a b\r\n"},
        {"a tab-led tag is not structure", {"<tr>", "\t<td>", "a", "</td>", "</tr>"}, ""},
        {"text outside cells is not taken", {"Titel", "<tr>", "vor", "<td>", "a", "</td>", "nach", "</tr>"}, "a\r\n"},
        {"a cell on one line leaves the depth raised",
         {"<tr>", "<td>Preis</td>", "</tr>", "<p>", "lose", "</tr>"}, "los\r\n"},
        {"surplus close lines suppress content", {"<tr>", "</td>", "<td>", "a", "</td>", "</tr>"}, ""},
        {"depth is never reset between rows",
         {"<tr>", "<td>", "<td>", "a", "</td>", "</tr>", "<tr>", "bc", "</tr>"}, "a\r\nb\r\n"},
        {"text mode ignores lines with markup", {"<tr>", "<td>", "<b>Preis</b>", "x", "</td>", "</tr>"}, "x\r\n"},
        {"all mode takes markup, entities, tabs and bars",
         {"<tr>", "<td>", "<b>Preis</b>", "a&nbsp;|\tb *", "", "</td>", "</tr>"},
         "<b>Preis</b>a&nbsp;|\tb *\r\n", true},
        {"all mode still skips structural lines", {"<tr>", "<td>", "<td>", "x", "</td>", "</td>", "</tr>"}, "x;\r\n", true},
        {"table tags match no kind", {"<table>", "<tr>", "<td>", "x", "</td>", "</tr>", "</table>"}, "x\r\n"},
        // Folding by setting bit 5 would turn these into "</t..", "<t.." lines.
        {"control bytes are no slash and no letter",
         {"<tr>", "<td>", "a", "<\x0Fth>", "<td>", "b", "</td>", "<\x0Ftr>", "</tr>"}, "ab\r\n"},
        {"lines shorter than a tag never match", {"<t", "<tr", "<td", "x", "</t", "</td", "</tr"}, "x\r\n"},
        {"a semicolon in a cell text passes", {"<tr>", "<td>", "a;b", "</td>", "<td>", "c", "</td>", "</tr>"}, "a;b;c\r\n"},
        {"8-bit codes pass", {"<tr>", "<td>", "Gr\x94\xE1" "e", "</td>", "</tr>"}, "Gr\x94\xE1" "e\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan got = scan(page(c.lines), c.startWord, c.endWord, c.allMode);
        EXPECT_EQ(got.aus, c.want) << hexDump(got.aus);
        EXPECT_EQ(got.csv, c.want);
    }
}

TEST(Scanner, SelectionByCodeWords)
{
    // Rows finished by "</tr" compare without regard to case, rows finished by "<tr" exactly.
    auto rows = [](std::vector<std::string> texts, bool closed) {
        std::vector<std::string> lines;
        for (const std::string& t : texts) {
            lines.push_back("<tr>");
            lines.insert(lines.end(), {"<td>", t, "</td>"});
            if (closed) lines.push_back("</tr>");
        }
        lines.push_back("<tr>");  // finishes the last open row
        return page(lines);
    };
    struct Case {
        const char* name;
        std::string work, startWord, endWord, want;
    } cases[] = {
        {"from start word up to, not including, end word",
         rows({"vorher", "Artikel", "Apfel", "Summe", "nachher"}, true), "Artikel", "Summe", "Artikel\r\nApfel\r\n"},
        {"writing resumes at the next start word",
         rows({"Artikel", "a", "Summe", "b", "Artikel", "c"}, true), "Artikel", "Summe", "Artikel\r\na\r\nArtikel\r\nc\r\n"},
        {"a row beginning with both words is not written", rows({"AB", "x"}, true), "A", "AB", ""},
        {"empty start word: everything but end-word rows",
         rows({"a", "Summe", "b"}, true), "", "Summe", "a\r\nb\r\n"},
        {"row-close compares without case", rows({"ARTIKEL", "x", "summe", "y"}, true), "Artikel", "Summe", "ARTIKEL\r\nx\r\n"},
        {"row-open compares exactly", rows({"ARTIKEL", "x", "Artikel", "summe", "y"}, false), "Artikel", "Summe",
         "Artikel\r\nsumme\r\ny\r\n"},
        {"start word longer than the row", rows({"Art", "x"}, true), "Artikel", never, ""},
        {"blanks in a code word count", rows({"Artikel", "x"}, true), "Artikel ", never, ""},
        // The loop settles most rows by their first two bytes; these must still reach the comparison.
        {"a code word of one byte begins rows of any second byte", rows({"x", "Ab", "y"}, true), "A", never, "Ab\r\ny\r\n"},
        {"row-close folds a code word's second byte", rows({"Artikel", "a", "SUMME", "b"}, true), "Artikel", "Summe",
         "Artikel\r\na\r\n"},
        {"a code word's second byte over 127", rows({"x", "S\xFC" "d", "y"}, true), "S\xFC", never, "S\xFC" "d\r\ny\r\n"},
        {"a row sharing only its first byte with the code words", rows({"Artikel", "Sonne", "Summe", "x"}, true), "Artikel",
         "Summe", "Artikel\r\nSonne\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan got = scan(c.work, c.startWord, c.endWord, false);
        EXPECT_EQ(got.aus, c.want);
        EXPECT_EQ(got.csv, c.want);
    }
}

TEST(Scanner, LineEndsAlike)
{
    const std::vector<std::string> lines{"<tr>", "<td>", "a", "</td>", "<td>", "b", "</td>", "</tr>"};
    for (const char* end : {"\r\n", "\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        std::string work;
        for (const std::string& line : lines) work += line + end;
        EXPECT_EQ(scan(work, "", never, false).aus, "a;b\r\n");
    }
    // A Ctrl-Z ends the scan as if the file ended there.
    EXPECT_EQ(scan(page({"<tr>", "<td>", "a", "</td>", "</tr>", "\x1A", "<tr>", "<td>", "b", "</td>", "</tr>"}), "",
                   never, false).aus,
              "a\r\n");
}

TEST(Scanner, RowTextBeyondTheLimitIsFatal)
{
    std::vector<std::string> lines{"<tr>", "<td>"};
    for (int i = 0; i < 40; ++i) lines.push_back(std::string(1000, 'x'));
    lines.push_back("</tr>");
    EXPECT_EXIT(scan(page(lines), "", never, false), testing::ExitedWithCode(1), "");
}

// Short cell lines go into the row without a length check each: the row's length is checked where
// the scan stops and where the row ends. The limit must still fall where each line would put it: a
// row of the longest text is written, one byte more is fatal, and a separator counts as a byte. The
// row also straddles two buffers, so that a stretch ends inside it.
TEST(Scanner, RowLengthLimitThroughShortLines)
{
    struct Case {
        const char* name;
        std::size_t text;  // bytes of cell text, in lines of at most 7
        bool closeCell;    // a "</td>" line after the text
        std::size_t before;  // bytes of lines before the row
        bool fatal;
    } cases[] = {
        {"a row of the longest text is written", maxTextLength, false, 0, false},
        {"one byte more is fatal", maxTextLength + 1, false, 0, true},
        {"a separator that reaches the longest text is added", maxTextLength - 1, true, 0, false},
        {"a separator past the longest text is fatal", maxTextLength, true, 0, true},
        {"across buffers, the longest text is written", maxTextLength, false, 50000, false},
        {"across buffers, one byte more is fatal", maxTextLength + 1, false, 50000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        for (std::size_t filled = 0; filled < c.before; filled += 5) lines.push_back("<p>");
        lines.insert(lines.end(), {"<tr>", "<td>"});
        std::string row;
        for (std::size_t left = c.text; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, 1 + lines.size() % 7);
            const std::string text(n, char('a' + lines.size() % 26));
            lines.push_back(std::string(lines.size() % 3, ' ') + text);
            row += text;
            left -= n;
        }
        if (c.closeCell) {
            lines.push_back("</td>");
            row += ';';
        }
        lines.push_back("</tr>");
        const std::string work = page(lines);
        for (bool avx2 : {true, false}) {
            SCOPED_TRACE(avx2 ? "AVX2 loop where the processor has one" : "loop without AVX2");
            scanMayUseAvx2 = avx2;
            if (c.fatal) {
                EXPECT_EXIT(scan(work, "", never, false), testing::ExitedWithCode(1), "");
            } else {
                Scan got = scan(work, "", never, false);
                EXPECT_EQ(got.rowCount, 1);
                EXPECT_EQ(got.aus, row.substr(0, row.size() - 1) + "\r\n");
            }
            scanMayUseAvx2 = true;
        }
    }
}

// A xorshift generator's draws below n: the same pages on every run.
struct Draws {
    std::uint64_t state;
    unsigned operator()(unsigned n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return unsigned(state % n);
    }
};

// Pages of many buffers: the scan takes most lines from the buffers' bit maps, and the lines that
// straddle buffers, hold a NUL or are long through the plain reader; all must give the rows of the
// reference. Lines, line ends and NUL bytes fall anywhere across the 64-byte words and the buffers.
TEST(Scanner, LargePagesAsTheReference)
{
    Draws next{0x9E3779B97F4A7C15ULL};
    const char* const tags[] = {"<tr>", "<TR class=x>", "  <td>", "<TD align=right>", "<th>", "</td>", "  </TD>",
                                "</th>", "</tr>", "</TR>", "<thead>", "</thead>", "<table>", "<t", "</t", "</"};
    const char* const texts[] = {"Apfel", "  Birnen  ", "1&nbsp;kg", "&NBSP;", "12,50 *", "Ma\xdf", "\xe4\xf6",
                                 "a|b", "a\tb", "\t<td>", "<i>Bio</i>", "", "   ", "Summe", "Artikel", "x;y"};
    const char* const ends[] = {"\r\n", "\r\n", "\n", "\r", "\n\r"};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::string work;
        const std::size_t size = 150000 + next(400000);
        while (work.size() < size) {
            const unsigned kind = next(100);
            if (kind < 55) {
                work += tags[next(std::size(tags))];
            } else if (kind < 97) {
                work += texts[next(std::size(texts))];
            } else if (kind < 99 || round % 4 != 3) {
                work += std::string(next(3000), 'z');  // over many words
            } else {
                work += std::string("Pre\0is", 6);  // NUL bytes are dropped; a buffer with one is read line by line
            }
            work += ends[next(std::size(ends))];
        }
        for (bool allMode : {false, true}) {
            SCOPED_TRACE(allMode);
            for (const std::string& startWord : {std::string(), std::string("Apfel")}) {
                std::vector<std::string> want = reference::scan(work, startWord, "Summe", allMode);
                std::string lines;
                for (const std::string& row : want) lines += row + "\r\n";
                // The loop without AVX2 runs on older processors only, unless a test asks for it.
                for (bool avx2 : {true, false}) {
                    SCOPED_TRACE(avx2 ? "AVX2 loop where the processor has one" : "loop without AVX2");
                    scanMayUseAvx2 = avx2;
                    Scan got = scan(work, startWord, "Summe", allMode);
                    scanMayUseAvx2 = true;
                    EXPECT_EQ(got.rowCount, (long long)want.size());
                    EXPECT_EQ(got.aus, lines);
                    EXPECT_EQ(got.csv, lines);
                }
            }
        }
    }
}

// The tag lines the loop finds by its table, those it leaves to the full test (mixed case, other
// bytes after the name, near misses), and cell lines with one entity whose end may or may not need
// cleaning, mixed so that each comes in empty rows and full ones, in cells and outside: all must give
// the rows of the reference, in both loops.
TEST(Scanner, TagSpellingsAndEntityLinesAsTheReference)
{
    std::vector<std::string> tags;
    for (const char* name : {"td", "tD", "Td", "TD", "th", "tH", "Th", "TH", "tr", "tR", "Tr", "TR", "te", "TE", "ts"}) {
        for (const char* after : {"", ">", " class=x>", "\t", "x"}) tags.push_back(std::string("<") + name + after);
        for (const char* after : {"", ">", " "}) tags.push_back(std::string("</") + name + after);
    }
    const char* const texts[] = {"a",          "1&nbsp;kg", "Apfel&nbsp;",   "1&nbsp;\xe4", "1&nbsp;*",  "1&nbsp; *",
                                 "a &nbsp;",   "&nbsp;",    "&nbsp;x",       "a&NbSp;b",    "a&nbsp;b&nbsp;c", "a&nbsp",
                                 "12,50 *",    "Ma\xdf",   "   "};
    Draws next{0x2545F4914F6CDD1DULL};
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        std::string work;
        for (int i = 0; i < 20000; ++i) {
            work += next(2) != 0 ? tags[next(unsigned(tags.size()))] : texts[next(unsigned(std::size(texts)))];
            work += end;
        }
        for (bool allMode : {false, true}) {
            SCOPED_TRACE(allMode);
            std::string lines;
            for (const std::string& row : reference::scan(work, "", never, allMode)) lines += row + "\r\n";
            for (bool avx2 : {true, false}) {
                SCOPED_TRACE(avx2 ? "AVX2 loop where the processor has one" : "loop without AVX2");
                scanMayUseAvx2 = avx2;
                Scan got = scan(work, "", never, allMode);
                scanMayUseAvx2 = true;
                EXPECT_EQ(got.aus, lines);
                EXPECT_EQ(got.csv, lines);
            }
        }
    }
}

TEST(FinishRow, CountsAndWritesSelectedRows)
{
    Scratch dir;
    openForWriting(2, dir.path + "/a");
    openForWriting(3, dir.path + "/c");
    Selection selection{"Art", "Sum"};
    finishRow("x;", true, selection);
    EXPECT_FALSE(selection.extracting);
    finishRow("art;1;", true, selection);
    EXPECT_TRUE(selection.extracting);
    finishRow("y", false, selection);  // the last character goes whatever it is
    finishRow("Sum;", false, selection);
    EXPECT_FALSE(selection.extracting);
    EXPECT_EQ(selection.rowCount, 2);
    EXPECT_EQ(closeAllFiles(), 0);
    EXPECT_EQ(dir.read("a"), "art;1\r\n\r\n");
    EXPECT_EQ(dir.read("c"), "art;1\r\n\r\n");
}

}  // namespace
}  // namespace korvalis
