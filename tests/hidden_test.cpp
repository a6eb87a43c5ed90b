/*
 * Checks the search for table tags that do not begin their line, where a line-based scan would
 * miss them. Each page in the first test goes through the search in memory and, written to a
 * scratch file, through the file version, and both must agree. The second test moves a tag and a
 * line end across the file reader's buffer boundary.
 */
#include "extract/hidden.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

namespace korvalis {
namespace {

using namespace std::string_literals;

TEST(HiddenTags, FoundWhereTheScannerCannotSeeThem)
{
    struct Case {
        const char* name;
        // A std::string, so that a page can hold NUL bytes.
        std::string page;
        bool want;
    } cases[] = {
        {"tags on lines of their own", "<table>\r\n  <tr>\r\n <TD>\r\nx\r\n</td>\r\n</TR>\r\n", false},
        {"a tab before the tag", "<tr>\r\n\t<td>\r\n", true},  // tabs are not trimmed
        {"a tag after text", "<tr>\r\n<td>Preis</td>\r\n", true},
        {"a row on one line", "<table><tr><td>x\n", true},
        {"LF and CR alone end lines", "<tr>\n<td>\rx\r</td>\n", false},
        {"NUL is dropped, not text", "\0 \0<td>\r\n"s, false},
        {"a tag with attributes", "x <td class=\"p\">\r\n", true},
        {"an end tag", "x</TH>", true},
        {"a tag cut off by the end", "x<tr", true},
        {"a tag cut off by a Ctrl-Z", "x<tr\x1A", true},
        {"tags that only begin alike", "x <table><thead><track><tt><tbody>\r\n", false},
        {"after a Ctrl-Z nothing counts", "<tr>\r\n\x1A x<td>\r\n", false},
        {"a tag on the line after text", "Text\r\n<td>\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenTagSearch search;
        searchHiddenTags(c.page, true, search);
        EXPECT_EQ(search.found, c.want);
        Scratch dir;
        EXPECT_EQ(fileHidesTableTags(dir.write("korvalis.tmp", c.page)), c.want);
    }
}

TEST(HiddenTags, ATagAcrossTheReadBuffersEnd)
{
    // The file is read 64 KiB at a time: a tag or a line end on the boundary must count as anywhere else.
    const std::size_t buffer = std::size_t(1) << 16;
    // With k = 0 the tag starts the second buffer, k = 1 to 4 cut inside it, and k = 6 cuts
    // between CR and LF.
    for (std::size_t k = 0; k <= 6; ++k) {
        SCOPED_TRACE(k);
        Scratch dir;
        EXPECT_TRUE(fileHidesTableTags(dir.write("mitten.htm", std::string(buffer - k, 'x') + "</td>\r\n")));
        EXPECT_FALSE(fileHidesTableTags(dir.write("anfang.htm", std::string(buffer - k, 'x') + "\r\n</td>\r\n")));
        // Two x fewer put the "<" itself at buffer - k, so the line end before it falls wholly in
        // the first buffer.
        EXPECT_FALSE(fileHidesTableTags(dir.write("anfang2.htm", std::string(buffer - k - 2, 'x') + "\r\n</td>\r\n")));
    }
    // A file that cannot be opened counts as hiding nothing.
    EXPECT_FALSE(fileHidesTableTags("/nonexistent/korvalis.tmp"));
}

}  // namespace
}  // namespace korvalis
