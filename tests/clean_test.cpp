/*
 * Checks what cleanCellText leaves of one cell line, or that it gives nothing. A table covers the
 * removal of "&nbsp;" in either case, the trimming at the line's end and the marks that drop a
 * line. Two further tests cover a NUL inside the text and a line near 32,000 bytes full of
 * entities.
 */
#include "extract/clean.h"

#include <gtest/gtest.h>

namespace korvalis {
namespace {

TEST(CleanCellText, Cases)
{
    // Removal has to look again at the joined text: "&nb&nbsp;sp;x" loses its inner entity,
    // becomes "&nbsp;x" and ends as "x". At the end of the line the 8-bit codes go before the
    // asterisk, and just one asterisk goes: "x **\xA0" becomes "x **", then "x *".
    struct Case {
        const char* name;
        std::string line;
        const char* want;  // nullptr: the line gives nothing
    } cases[] = {
        {"plain text stays", "Preis", "Preis"},
        {"only the entity", "&nbsp;", nullptr},
        {"entity inside", "3&nbsp;km", "3km"},
        {"entity in upper case", "Preis&NBSP;", "Preis"},
        {"entity in mixed case", "a&Nbsp;b", "ab"},
        {"uncovered leading blank stays", "&nbsp; x", " x"},
        {"blank before a trailing entity goes", "x &nbsp;", "x"},
        {"a removal that forms a new entity", "&nb&nbsp;sp;x", "x"},
        {"nested entities", "&n&nb&nbsp;sp;bsp;y", "y"},
        {"entity without its semicolon stays", "&nbsp x", "&nbsp x"},
        {"the rest keeps its case", "A&nbsp;B", "AB"},
        {"trailing asterisk", "Summe *", "Summe"},
        {"only one asterisk goes", "Summe **", "Summe *"},
        {"asterisk alone", "*", nullptr},
        {"trailing code 160 and the blanks before it", "Preis \xA0", "Preis"},
        {"trailing sharp s", "Ma\xE1", "Ma"},
        {"trailing UTF-8 goes byte by byte", "Ma\xC3\x9F", "Ma"},
        {"inner umlaut stays", "Gr\x94\xE1" "e", "Gr\x94\xE1" "e"},
        {"only 8-bit codes", "\x84\x94\x81", nullptr},
        {"8-bit codes, then an asterisk", "x*\xA0", "x"},
        {"asterisk before 8-bit codes only once", "x **\xA0", "x *"},
        {"bar drops the line", "a|b", nullptr},
        {"tab drops the line", "a\tb", nullptr},
        {"tab-led line drops", "\tPreis", nullptr},
        {"empty line", "", nullptr},
    };
    // Shared by all cases, so each call after the first must cope with a buffer that has been used
    // before.
    std::string scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = cleanCellText(c.line, scratch);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.has_value()) << "got '" << std::string(got.value_or("")) << "'";
        } else {
            // Must stop here when there is no value, since the next line dereferences got.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(std::string(*got), c.want);
        }
    }
}

TEST(CleanCellText, NulIsAnOrdinaryCode)
{
    std::string scratch;
    // The length is given because a plain literal would end at the NUL: three characters and the
    // six of the entity make 9.
    const std::string line("a\0b&nbsp;", 9);
    auto got = cleanCellText(line, scratch);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(*got), std::string("a\0b", 3));
}

// Many entities in one long line must not take time that grows with their square.
TEST(CleanCellText, LongLineOfEntities)
{
    std::string line;
    while (line.size() + 12 <= 32000) line += "&nbsp;&NBSP;";
    // The loop adds 12 bytes a pass and stops at 31,992, so 5,332 entities stand before this word
    // and the line has 31,996 bytes.
    line += "Ende";
    std::string scratch;
    auto got = cleanCellText(line, scratch);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(*got), "Ende");
}

}  // namespace
}  // namespace korvalis
