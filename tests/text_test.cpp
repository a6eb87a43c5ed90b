/*
 * Pins down the edge cases of the text helpers: cutting, trimming, folding, searching, comparing
 * and the length limit. Cases that yield a string sit in one table, the others are separate
 * expectations, and the fatal case runs as a death test.
 */
#include "textio/text.h"

#include <gtest/gtest.h>

namespace korvalis {
namespace {

TEST(Text, CutsAndSearches)
{
    struct Case {
        const char* name;
        std::string got, want;
    } cases[] = {
        {"left part longer than the text gives all of it", leftPart("abc", 9), "abc"},
        {"left part of 0 is empty", leftPart("abc", 0), ""},
        {"right part", rightPart("abcdef", 2), "ef"},
        {"right part longer than the text", rightPart("ab", 5), "ab"},
        {"rest from position 2", rest("abc", 2), "bc"},
        {"rest beyond the end is empty", rest("abc", 4), ""},
        {"folding leaves 8-bit codes alone", foldLower("\x8E" "PFEL"), "\x8E" "pfel"},
        {"folding leaves Latin-1 capitals alone", foldLower("\xC4" "PFEL Z"), "\xC4" "pfel z"},
        {"folding touches only A-Z", foldLower("@[`{AZaz"), "@[`{azaz"},
        {"trims spaces only, not tabs", std::string(trimBlanks("  \tx\t  ")), "\tx\t"},
        {"leading trim keeps trailing blanks", std::string(trimLeading("  x  ")), "x  "},
        {"trailing trim keeps leading blanks", std::string(trimTrailing("  x  ")), "  x"},
        {"join", join("ab", "cd"), "abcd"},
        {"a NUL is an ordinary code", join(std::string("a\0", 2), "b"), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Text, Comparisons)
{
    EXPECT_EQ(find("", "&nbsp;"), 0u);
    EXPECT_EQ(find("", ""), 0u);  // an empty text finds nothing, not even the empty text
    // Positions count from 1, which leaves 0 for not found: in "xx -all " the match starts at the
    // third byte.
    EXPECT_EQ(find("a b a", "a"), 1u);
    EXPECT_EQ(find("xx -all ", " -all "), 3u);
    EXPECT_EQ(find("Preis", "preis"), 0u);  // case-sensitive

    EXPECT_TRUE(beginsWith("Summe", ""));
    EXPECT_TRUE(beginsWith("Summe;1", "Summe"));
    EXPECT_FALSE(beginsWith("Sum", "Summe"));  // shorter than the word
    EXPECT_FALSE(beginsWith("summe", "Summe"));
    EXPECT_TRUE(beginsWithFolded("summe;1", "SUMME"));
    EXPECT_FALSE(beginsWithFolded("\x84pfel", "\x8Epfel"));  // umlauts have no case

    EXPECT_TRUE(equal("ab", "ab"));
    EXPECT_FALSE(equal("ab", "aB"));
    // Equality must compare lengths too, since the third byte here is a NUL that a C string
    // comparison would overlook.
    EXPECT_FALSE(equal("ab", std::string("ab\0", 3)));

    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("   "));
    EXPECT_FALSE(isBlank("\t"));
    // Where char is signed, '\xFF' is -1, so the code has to come through unsigned char to be 255.
    EXPECT_EQ(charCode('\xFF'), 255);
}

TEST(Text, JoinBeyondTheLimitIsFatal)
{
    std::string full(maxTextLength, 'x');
    std::string a = full;
    append(a, "");  // exactly the limit is allowed
    EXPECT_EQ(a.size(), maxTextLength);
    // The exit happens in a child process, so the test run goes on; the empty pattern accepts
    // whatever the child prints to standard error.
    EXPECT_EXIT(join(full, "y"), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvalis
