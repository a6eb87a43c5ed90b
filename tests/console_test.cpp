#include "textio/console.h"

#include <gtest/gtest.h>

namespace korvalis {
namespace {

TEST(NumberFormat, Cases)
{
    struct Case {
        long long value;
        const char* want;
    } cases[] = {
        {0, " 0 "},
        {12, " 12 "},
        {42, " 42 "},
        {-3, "-3 "},
        {9999999, " 9999999 "},               // seven digits still plain
        {10000000, " 1E+07 "},                // trailing zeros dropped
        {12345678, " 1.234568E+07 "},         // rounded to seven significant digits
        {12345650, " 1.234565E+07 "},
        {99999999, " 1E+08 "},                // rounding carries into the exponent
        {123456789012LL, " 1.234568E+11 "},
        {-10000000, "-1E+07 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatNumber(c.value), c.want);
    }
}

TEST(ItemRule, NewLineOnlyWhenTheItemDoesNotFit)
{
    struct Case {
        std::size_t column, itemColumns;
        bool want;
    } cases[] = {
        {0, 200, false},  // an empty line takes any item
        {79, 1, false},   // exactly filling the line stays on it
        {80, 1, true},    // the 81st mark starts a new line
        {80, 0, false},   // an empty item never moves
        {77, 4, true},    // ' 42 ' needs four columns
        {76, 4, false},
        {120, 1, true},   // past the width after a long item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "+" << c.itemColumns);
        EXPECT_EQ(needsLineBreak(c.column, 80, c.itemColumns), c.want);
    }
}

TEST(ErrorMessages, Cp850Texts)
{
    EXPECT_EQ(errorMessage(5), "Unzul\x84ssiger Funktionsaufruf");
    EXPECT_EQ(errorMessage(14), "Platz f\x81r Zeichenkette nicht ausreichend");
    EXPECT_EQ(errorMessage(62), "Eingabe nach Dateiende");
    EXPECT_EQ(errorMessage(72), "Datentr\x84gerfehler");
    EXPECT_EQ(errorMessage(99), "Fehler kann nicht ausgegeben werden");
}

}  // namespace
}  // namespace korvalis
