// Real pages from elsewhere, used where they lie (never copied into the project): every run ends
// normally or with fatal error 5, and both result files hold the same row lines.
#include "tests/runner.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvalis {
namespace {

namespace fs = std::filesystem;

fs::path corpusFolder()
{
    const char* given = std::getenv("KORVALIS_CORPUS");
    return given != nullptr ? fs::path(given) : fs::path(KORVALIS_SOURCE) / ".." / "shared" / "corpus";
}

TEST(Corpus, RealPagesInBothModes)
{
    const fs::path folder = corpusFolder();
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus of real pages at " << folder;
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find(".htm") == std::string::npos) continue;
        ++pages;
        for (bool all : {false, true}) {
            SCOPED_TRACE(name + (all ? " -all" : ""));
            Scratch dir;
            dir.write("KORVALIS.INP", everyRow);
            fs::create_symlink(entry.path(), dir.path + "/page.htm");
            std::vector<std::string> args{"page.htm"};
            if (all) args.push_back("-all");
            RunResult run = runTool(dir.path, args);
            if (run.out.find("Unzul\x84ssiger Funktionsaufruf") != std::string::npos) {
                EXPECT_EQ(run.status, 1);  // a line or a row longer than a text
                continue;
            }
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_NE(run.out.find("  Zeilen.\r\n"), std::string::npos);
            std::string csv = dir.read("page.csv");
            EXPECT_EQ(dir.read("page.aus"), "page.htm\r\n" + csv);
            EXPECT_EQ(dir.read("korvalis.tmp"), dir.read("page.htm"));
        }
    }
    EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace korvalis
