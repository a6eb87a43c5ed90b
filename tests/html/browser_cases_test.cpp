// Pages on which korvalis-zeilen and headless Chromium once disagreed: tests/browser/cases/NAME.html
// beside NAME.rows, the rows Chromium shows (written by tests/browser/compare.py --write-rows).
// Cases that still differ are listed in tests/html/browser_cases_known.txt with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "html/charset.h"
#include "zeilen/pipeline.h"

using namespace korvalis;

namespace {

const std::string casesDir = std::string(ZEILEN_SOURCE) + "/tests/browser/cases";
const std::string knownPath = std::string(ZEILEN_SOURCE) + "/tests/html/browser_cases_known.txt";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The layout writes a "<" that begins a line as "&lt;" and a Ctrl-Z as "&#26;", nothing else.
std::string unescapeLine(std::string line)
{
    if (line.rfind("&lt;", 0) == 0) line.replace(0, 4, "<");
    for (std::size_t at; (at = line.find("&#26;")) != std::string::npos;) line.replace(at, 5, "\x1a");
    return line;
}

struct Table {
    std::string holder;                 // " in T R": nested, written before row R of table T
    std::vector<std::string> rows;      // "tr", then "\ttd TEXT" or "\tth TEXT" a cell
};

// The line layout in the .rows format: tables numbered by their <table> line, rows in order.
std::string rowsOf(const std::string& layout)
{
    std::vector<Table> tables;
    std::vector<std::size_t> open;
    std::string row, cell;
    bool inRow = false, inCell = false;
    for (const std::string& line : splitLines(layout)) {
        if (line == "<table>") {
            Table t;
            if (!open.empty()) {
                t.holder = " in " + std::to_string(open.back() + 1) + " " +
                           std::to_string(tables[open.back()].rows.size() + 1);
            }
            open.push_back(tables.size());
            tables.push_back(t);
        } else if (line == "</table>" && !open.empty()) {
            open.pop_back();
        } else if (line == "<tr>") {
            row = "tr";
            inRow = true;
        } else if (line == "</tr>" && inRow && !open.empty()) {
            tables[open.back()].rows.push_back(row);
            inRow = false;
        } else if ((line == "<td>" || line == "<th>") && inRow) {
            cell = "\t" + line.substr(1, 2) + " ";
            inCell = true;
        } else if ((line == "</td>" || line == "</th>") && inCell) {
            row += cell;
            inCell = false;
        } else if (inCell) {
            cell += unescapeLine(line);   // a long text's lines join without a separator
        }
    }
    std::string out;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        out += "table " + std::to_string(i + 1) + tables[i].holder + "\n";
        for (const std::string& r : tables[i].rows) out += r + "\n";
    }
    return out;
}

std::string withoutComments(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (line.rfind("#", 0) != 0) out += line + "\n";
    return out;
}

// "NAME: reason" lines; "#" lines are comments.
std::map<std::string, std::string> readKnown()
{
    std::map<std::string, std::string> known;
    for (const std::string& line : splitLines(readFile(knownPath))) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t colon = line.find(':');
        known[line.substr(0, colon)] = colon == std::string::npos ? "" : line.substr(colon + 1);
    }
    return known;
}

std::string convert(const std::string& page)
{
    PipelineOptions options;
    options.outputEncoding = utf8Encoding();   // the .rows files are UTF-8 whatever the page's charset
    return convertPage(page, options);
}

}  // namespace

TEST(BrowserCases, LayoutReader)
{
    // A nested table is numbered by its <table> line and names the outer row it stands before;
    // escaped line starts and a text on two lines come back as the cell's text.
    std::string layout =
        "<meta charset=\"UTF-8\">\n<table>\n<tr>\n<td>\na\n</td>\n</tr>\n<table>\n<tr>\n<th>\n"
        "&lt;b &#26;\n</th>\n</tr>\n</table>\n<tr>\n<td>\n</td>\n<td>\nx\ny\n</td>\n</tr>\n</table>\n";
    EXPECT_EQ(rowsOf(layout), "table 1\ntr\ttd a\ntr\ttd \ttd xy\ntable 2 in 1 2\ntr\tth <b \x1a\n");
}

TEST(BrowserCases, RowsAsChromiumShowsThem)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(casesDir))
        if (entry.path().extension() == ".html") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty()) << "no cases in " << casesDir;
    auto known = readKnown();
    for (const auto& [name, reason] : known) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end())
            << knownPath << " lists " << name << ", which is not a case";
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string want = withoutComments(readFile(casesDir + "/" + name + ".rows"));
        ASSERT_FALSE(want.empty()) << name << ".rows is missing or empty";
        std::string got = rowsOf(convert(readFile(casesDir + "/" + name + ".html")));
        if (known.count(name)) {
            EXPECT_NE(got, want) << name << " now gives Chromium's rows: take it off " << knownPath;
        } else {
            EXPECT_EQ(got, want) << "korvalis-zeilen differs from Chromium on " << name
                                 << " (if on purpose, list it in " << knownPath << " with the reason)";
        }
    }
}
