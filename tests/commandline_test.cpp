/*
 * Checks how parseCommandLine splits a command tail. A table pairs each tail with the expected
 * mode and three names, covering option order, quotes, path components and case folding. A second
 * test feeds tails that hold no name and expects the run to end with status 1.
 */
#include "run/commandline.h"

#include <gtest/gtest.h>

namespace korvalis {
namespace {

TEST(CommandLine, Tails)
{
    // The names follow from plain text cutting. One quote goes at each end, so a doubled pair
    // leaves one inside the name, and "aus" lands behind it. The stem ends at the first dot, so
    // "seite.tar.gz" gives "seite.aus"; in the tail with a tab the option is not recognised and
    // stays in inputName, yet vanishes from the result names. The byte \xC4 shows that folding
    // leaves it alone.
    struct Case {
        const char* tail;
        bool allMode;
        const char* inputName;
        const char* ausName;
        const char* csvName;
    } cases[] = {
        {"Seite.HTM", false, "seite.htm", "seite.aus", "seite.csv"},
        {"-ALL seite.htm", true, "seite.htm", "seite.aus", "seite.csv"},
        {"seite.htm -all", true, "seite.htm", "seite.aus", "seite.csv"},
        {"seite.htm -ascii", false, "seite.htm", "seite.aus", "seite.csv"},
        {"\"Meine Seite.htm\"", false, "meine seite.htm", "meine seite.aus", "meine seite.csv"},
        {"seite", false, "seite", "seiteaus", "seitecsv"},
        // Only the last path component decides the stem.
        {"..\\web\\seite.htm", false, "..\\web\\seite.htm", "..\\web\\seite.aus", "..\\web\\seite.csv"},
        {"archiv/v1.2/seite.htm", false, "archiv/v1.2/seite.htm", "archiv/v1.2/seite.aus", "archiv/v1.2/seite.csv"},
        {"./seite.htm", false, "./seite.htm", "./seite.aus", "./seite.csv"},
        {"seite.tar.gz", false, "seite.tar.gz", "seite.aus", "seite.csv"},
        // Cutting " -all " with both blanks leaves "-ascii" without a blank before it.
        {"-all -ascii seite.htm", true, "-ascii seite.htm", "-ascii seite.aus", "-ascii seite.csv"},
        // " -all " takes the blank after "-ascii", which then is not found and sticks to the name.
        {"-ascii -all seite.htm", true, "-asciiseite.htm", "-asciiseite.aus", "-asciiseite.csv"},
        {"seite.htm\t-all", false, "seite.htm\t-all", "seite.aus", "seite.csv"},
        {"\"seite.htm", false, "seite.htm", "seite.aus", "seite.csv"},
        {"seite.htm\"", false, "seite.htm", "seite.aus", "seite.csv"},
        {"\"\"seite\"\"", false, "\"seite\"", "\"seite\"aus", "\"seite\"csv"},
        {"A-all.htm", false, "a-all.htm", "a-all.aus", "a-all.csv"},
        {"\xC4rger.htm", false, "\xC4rger.htm", "\xC4rger.aus", "\xC4rger.csv"},
    };
    for (const Case& c : cases) {
        // Names the tail in a failure message, since the cases share the same expectations.
        SCOPED_TRACE(c.tail);
        CommandLine got = parseCommandLine(c.tail);
        EXPECT_EQ(got.allMode, c.allMode);
        EXPECT_EQ(got.inputName, c.inputName);
        EXPECT_EQ(got.ausName, c.ausName);
        EXPECT_EQ(got.csvName, c.csvName);
    }
}

TEST(CommandLine, NoNameEndsTheRun)
{
    // These reach the check for a blank name by different ways: nothing given, blanks only, or an
    // option whose removal leaves only blanks, in upper case too.
    for (const char* tail : {"", "   ", "-all", "-ASCII  ", " -all  "}) {
        SCOPED_TRACE(tail);
        // The call runs in a child process, because ending the run would otherwise end the test
        // program and the remaining tails would not be tried.
        EXPECT_EXIT(parseCommandLine(tail), testing::ExitedWithCode(1), "");
    }
}

}  // namespace
}  // namespace korvalis
