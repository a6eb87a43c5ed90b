#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "zeilen/pipeline.h"

using namespace korvalis;

// The bank list's <style> hides its three loss_share columns (an id rule for the header cells, a
// class rule for the data cells): every one of its rows must keep exactly the other seven.
TEST(BankList, StyleSheetHidesThreeColumnsInEveryRow)
{
    std::ifstream in(std::string(ZEILEN_SHARED) + "/corpus/banklist.html", std::ios::binary);
    if (!in) GTEST_SKIP() << "no ../shared/corpus/banklist.html";
    std::stringstream page;
    page << in.rdbuf();
    std::string out = convertPage(page.str(), PipelineOptions{});

    std::istringstream lines(out);
    std::string line;
    int rows = 0, cells = 0, rowsOfSeven = 0;
    std::string firstRow, row;
    bool inCell = false;
    while (std::getline(lines, line)) {
        if (line == "<tr>") {
            cells = 0;
            row.clear();
        } else if (line == "<td>" || line == "<th>") {
            ++cells;
            inCell = true;
            if (cells > 1) row += ';';
        } else if (line == "</td>" || line == "</th>") {
            inCell = false;
        } else if (line == "</tr>") {
            ++rows;
            if (cells == 7) ++rowsOfSeven;
            if (rows == 1) firstRow = row;
        } else if (inCell) {
            row += line;
        }
    }
    EXPECT_EQ(rows, 525);
    EXPECT_EQ(rowsOfSeven, rows);
    EXPECT_EQ(firstRow, "Bank Name;City;ST;CERT;Acquiring Institution;Closing Date;Updated Date");
    EXPECT_EQ(out.find("Loss Share"), std::string::npos);
}
