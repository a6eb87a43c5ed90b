// Each folder under tests/cases is one run: input/ is copied into a fresh directory, args holds one
// argument per line, and expected/ holds the console output, the exit status, the files the run must
// leave (files/) and the names it must not leave (absent). A folder with runs/ holds several runs on
// the one input/: each folder in runs/ has its own args and expected/.
#include "tests/runner.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvalis {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Case names relative to the cases folder: "name", or "name/runs/run".
std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KORVALIS_CASES)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        if (!fs::is_directory(entry.path() / "runs")) {
            names.push_back(name);
            continue;
        }
        for (const auto& run : fs::directory_iterator(entry.path() / "runs"))
            names.push_back(name + "/runs/" + run.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, Matches)
{
    const fs::path folder = fs::path(KORVALIS_CASES) / GetParam();
    const fs::path input = GetParam().find("/runs/") == std::string::npos
                               ? folder / "input"
                               : folder.parent_path().parent_path() / "input";
    Scratch dir;
    if (fs::exists(input)) fs::copy(input, dir.path, fs::copy_options::recursive);
    RunResult run = runTool(dir.path, lines(slurp(folder / "args")));

    const std::string wantOut = slurp(folder / "expected" / "stdout");
    EXPECT_EQ(run.out, wantOut) << "got:\n" << hexDump(run.out) << "want:\n" << hexDump(wantOut);
    EXPECT_EQ(std::to_string(run.status), lines(slurp(folder / "expected" / "status")).at(0));
    EXPECT_EQ(run.err, "");
    if (fs::exists(folder / "expected" / "files")) {
        for (const auto& entry : fs::recursive_directory_iterator(folder / "expected" / "files")) {
            if (!entry.is_regular_file()) continue;
            std::string name = fs::relative(entry.path(), folder / "expected" / "files").string();
            SCOPED_TRACE(name);
            std::string want = slurp(entry.path());
            std::string got = dir.read(name);
            EXPECT_EQ(got, want) << "got:\n" << hexDump(got) << "want:\n" << hexDump(want);
        }
    }
    if (fs::exists(folder / "expected" / "absent")) {
        for (const std::string& name : lines(slurp(folder / "expected" / "absent")))
            EXPECT_FALSE(dir.has(name)) << name << " must not be left";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace korvalis
