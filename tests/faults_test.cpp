// Runs that meet a fault: each must end with its report and exit status, all files closed, and
// nothing already written lost. CI runs as root, so faults come from means that hold for root.
#include "tests/runner.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <memory>

namespace korvalis {
namespace {

namespace fs = std::filesystem;

const std::string names3 = "s.htm\r\ns.aus\r\n\r\n";

TEST(Faults, DiskFullWhileWritingTheResults)
{
    struct Case {
        int rows;
        std::string tail;  // console after the names
    } cases[] = {
        // Few rows stay in the buffer until the files are closed before the copy-out.
        {3, "### 3  Zeilen.\r\n" + fatalReport("Diskette/Festplatte voll", "1F3A:1180")},
        // Many rows fill the buffer during the scan.
        {40000, fatalReport("Diskette/Festplatte voll", "1F3A:0F60")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", pageOfRows(c.rows));
        fs::create_symlink("/dev/full", dir.path + "/korvalis.aus");
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 1);
        ASSERT_GE(run.out.size(), banner.size() + names3.size());
        EXPECT_EQ(run.out.substr(0, banner.size() + names3.size()), banner + names3);
        std::string after = run.out.substr(banner.size() + names3.size());
        if (c.rows > 80) after = after.substr(after.find_last_of('#') + 1);  // past the marks
        EXPECT_EQ(after, c.tail);
        // The CSV work file was closed with every row written before the failing one, each whole.
        std::string csv = dir.read("korvalis.csv");
        std::string all = rowLines(c.rows);
        EXPECT_EQ(all.compare(0, csv.size(), csv), 0);
        if (c.rows == 3) {
            EXPECT_EQ(csv, all);
        }
        EXPECT_FALSE(dir.has("s.aus"));
        EXPECT_FALSE(dir.has("s.csv"));
    }
}

TEST(Faults, DirectoriesWhereFilesMustGo)
{
    struct Case {
        const char* name;
        std::string directory;
        std::string tail;  // console after the banner
    } cases[] = {
        {"the work file", "korvalis.tmp", fatalReport("Pfad-/Datei-Zugriffsfehler", "1F3A:0D40")},
        {"a result work file", "korvalis.csv", fatalReport("Pfad-/Datei-Zugriffsfehler", "1F3A:0D48")},
        {"a result file", "s.csv", names3 + "# 1  Zeilen.\r\n" + fatalReport("Pfad-/Datei-Zugriffsfehler", "1F3A:1180")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", pageOfRows(1));
        fs::create_directory(dir.path + "/" + c.directory);
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + c.tail);
        EXPECT_TRUE(fs::is_directory(dir.path + "/" + c.directory));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
    }
}

TEST(Faults, LinesLongerThanATextAreFatal)
{
    const std::string longLine(40000, 'x');
    {
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", "<tr>\r\n<td>\r\n" + longLine + "\r\n</td>\r\n</tr>\r\n");
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + names3 + fatalReport("Unzul\x84ssiger Funktionsaufruf", "1F3A:0F60"));
        EXPECT_EQ(dir.read("korvalis.aus"), "s.htm\r\n");
        EXPECT_EQ(dir.read("korvalis.csv"), "");
    }
    {
        Scratch dir;
        dir.write("KORVALIS.INP", longLine + "\r\nSumme\r\n");
        dir.write("s.htm", pageOfRows(1));
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + fatalReport("Unzul\x84ssiger Funktionsaufruf", "1F3A:0B20"));
        EXPECT_FALSE(dir.has("korvalis.tmp"));
    }
}

TEST(Faults, BadInputEndsNormally)
{
    std::string page = pageOfRows(3);
    std::string withNul;
    for (char c : page) withNul += std::string(1, '\0') + c;
    withNul += '\0';
    std::string unbalanced;
    for (int i = 0; i < 100000; ++i) unbalanced += "<td>\r\n";
    unbalanced += "<tr>\r\nxy\r\n</tr>\r\n";
    std::string binary;
    {
        std::ifstream tool(toolPath(), std::ios::binary);
        binary.assign(std::istreambuf_iterator<char>(tool), std::istreambuf_iterator<char>());
    }
    struct Case {
        const char* name;
        std::string input;
        int rows;          // -1: as many as the tool counts
        std::string csv;   // checked when rows >= 0
    } cases[] = {
        {"an empty page", "", 0, ""},
        {"only a Ctrl-Z", "\x1A", 0, ""},
        {"NUL bytes in every position", withNul, 3, rowLines(3)},
        {"100,000 unbalanced cell lines", unbalanced, 1, "x\r\n"},
        {"a binary file", binary, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", c.input);
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.compare(0, banner.size() + names3.size(), banner + names3), 0);
        EXPECT_NE(run.out.find("  Zeilen.\r\n"), std::string::npos);
        if (c.rows >= 0) {
            EXPECT_NE(run.out.find(" " + std::to_string(c.rows) + "  Zeilen.\r\n"), std::string::npos);
            EXPECT_EQ(dir.read("s.csv"), c.csv);
        }
        EXPECT_EQ(dir.read("s.aus"), "s.htm\r\n" + dir.read("s.csv"));
        EXPECT_EQ(dir.read("korvalis.tmp"), c.input);
    }
}

TEST(Faults, InterruptDuringTheCopyIn)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    ASSERT_EQ(::mkfifo((dir.path + "/s.htm").c_str(), 0600), 0);
    Started tool = start(dir.path, {"s.htm"});
    int fifo = ::open((dir.path + "/s.htm").c_str(), O_WRONLY);  // returns once the tool reads it
    ASSERT_GE(fifo, 0);
    std::string part = pageOfRows(10);
    ASSERT_EQ(::write(fifo, part.data(), part.size()), ssize_t(part.size()));
    ::kill(tool.pid, SIGINT);
    RunResult run = finish(tool);
    ::close(fifo);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.out, banner + "*Unterbrochen*");
    EXPECT_FALSE(dir.has("korvalis.aus"));
    EXPECT_FALSE(dir.has("korvalis.csv"));
    EXPECT_FALSE(dir.has("s.aus"));
}

const std::string waitNote = "korvalis: Warte auf einen anderen Lauf in diesem Verzeichnis \xE2\x80\xA6\n";

TEST(Faults, ARunWaitsForTheDirectoryLockAndABreakEndsTheWait)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(2));
    int lock = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as another run would hold it
    Started tool = start(dir.path, {"s.htm"});
    ::usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(tool.pid, &status, WNOHANG), 0) << "the run did not wait for the lock";
    ::kill(tool.pid, SIGINT);
    RunResult run = finish(tool);
    ::close(lock);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.out, banner + "*Unterbrochen*");
    EXPECT_EQ(run.err, waitNote);
    EXPECT_FALSE(dir.has("korvalis.tmp"));
    EXPECT_FALSE(dir.has("korvalis.aus"));
}

TEST(Faults, TheLockIsGivenUpBeforeTheKeyPrompt)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("b.htm", pageOfRows(2));
    // The first run reads its page from a FIFO and so holds the lock as long as the test likes.
    ASSERT_EQ(::mkfifo((dir.path + "/a.htm").c_str(), 0600), 0);
    bool secondEndedAtPrompt = false;
    Started second;
    RunOptions options;
    options.terminal = true;
    options.atPrompt = [&] {
        siginfo_t info{};
        for (int i = 0; i < 1000 && info.si_pid == 0; ++i) {
            ::waitid(P_PID, id_t(second.pid), &info, WEXITED | WNOHANG | WNOWAIT);  // leaves it for finish()
            if (info.si_pid == 0) ::usleep(10 * 1000);
        }
        secondEndedAtPrompt = info.si_pid == second.pid;
    };
    RunResult first;
    std::thread firstRun([&] { first = runTool(dir.path, {"a.htm"}, options); });
    // Returns once the first run, locked, reads it; not inherited by the second run, which would keep it open.
    int fifo = ::open((dir.path + "/a.htm").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    second = start(dir.path, {"b.htm"});
    ::usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(second.pid, &status, WNOHANG), 0) << "the second run did not wait for the lock";
    // A line too long for a text: fatal 5 in the first run's scan, then its prompt.
    std::string page = "<tr>\r\n<td>\r\n" + std::string(40000, 'x') + "\r\n";
    ASSERT_EQ(::write(fifo, page.data(), page.size()), ssize_t(page.size()));
    ::close(fifo);
    firstRun.join();
    EXPECT_TRUE(secondEndedAtPrompt) << "the second run still waited while the first one waited for a key";
    EXPECT_NE(first.out.find("Unzul\x84ssiger Funktionsaufruf"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Fortsetzen"), std::string::npos) << first.out;
    EXPECT_EQ(first.status, 1);
    RunResult run = finish(second);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner + "b.htm\r\nb.aus\r\n\r\n## 2  Zeilen.\r\n");
    EXPECT_EQ(run.err, waitNote);
    EXPECT_EQ(dir.read("b.csv"), rowLines(2));
}

TEST(Faults, KeyPromptAfterAnInterrupt)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(1));
    RunOptions options;
    options.terminal = true;
    options.pendingSignal = SIGINT;
    RunResult run = runTool(dir.path, {"s.htm"}, options);
    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.out.find("*Unterbrochen*\r\nBeliebige Taste zum Fortsetzen dr\x81" "cken"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.terminalRestored);
    // Output on the terminal but input redirected: no prompt, no wait.
    options.inputOffTerminal = true;
    run = runTool(dir.path, {"s.htm"}, options);
    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.out.find("*Unterbrochen*"), std::string::npos);
    EXPECT_EQ(run.out.find("Fortsetzen"), std::string::npos);
}

TEST(Faults, FailedCopyOutLeavesTheOlderResultWhole)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(2));
    dir.write("s.csv", "older result\r\n");
    // An immutable file cannot be replaced, not even by root.
    std::string target = dir.path + "/s.csv";
    if (std::system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not possible here, so a copy-out cannot be made to fail";
    RunResult run = runTool(dir.path, {"s.htm"});
    std::system(("chattr -i '" + target + "'").c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner + names3 + "## 2  Zeilen.\r\n" + fatalReport("Zugriff nicht gestattet", "1F3A:1180"));
    EXPECT_EQ(dir.read("s.csv"), "older result\r\n");
    EXPECT_EQ(dir.read("s.aus"), "s.htm\r\n" + rowLines(2));
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
}

TEST(Faults, ASecondRunReplacesTheWorkFileWhole)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("gross.htm", pageOfRows(500));
    dir.write("klein.htm", pageOfRows(2));
    EXPECT_EQ(runTool(dir.path, {"gross.htm"}).status, 0);
    EXPECT_EQ(runTool(dir.path, {"klein.htm"}).status, 0);
    EXPECT_EQ(dir.read("korvalis.tmp"), pageOfRows(2));
    EXPECT_EQ(dir.read("klein.csv"), rowLines(2));
    EXPECT_EQ(dir.read("gross.csv"), rowLines(500));
}

// The result work files are written over and cut where the run stopped writing: after a larger
// earlier run they hold this run's lines only, also when the scan fails, and the marks of the rows
// written come before the report.
TEST(Faults, AFailedRunLeavesOnlyItsOwnLinesInTheWorkFiles)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("gross.htm", pageOfRows(500));
    std::string tooLong = "<tr>\r\n<td>\r\n";
    for (int i = 0; i < 40; ++i) tooLong += std::string(1000, 'x') + "\r\n";
    dir.write("s.htm", pageOfRows(3) + tooLong + "</tr>\r\n");
    EXPECT_EQ(runTool(dir.path, {"gross.htm"}).status, 0);
    RunResult run = runTool(dir.path, {"s.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner + names3 + "###" + fatalReport("Unzul\x84ssiger Funktionsaufruf", "1F3A:0F60"));
    EXPECT_EQ(dir.read("korvalis.aus"), "s.htm\r\n" + rowLines(3));
    EXPECT_EQ(dir.read("korvalis.csv"), rowLines(3));
    EXPECT_EQ(dir.read("gross.csv"), rowLines(500));
}

// The copy-in runs while the scan reads the work file behind it. Whatever the scan has done by the
// time the copy-in fails, the run shows and leaves what the copy-in failing before the scan would:
// no names, no marks, the older result work files whole, no temporary file. A scan that fails
// while the copy-in goes on to succeed reports its own error, as after a complete copy-in.
TEST(Faults, ACopyInFailingPartWayLeavesTheOlderWorkFilesWhole)
{
    const std::string rows = pageOfRows(200000);  // some 8 MB
    const std::string tooLong = "<tr>\r\n<td>\r\n" + std::string(40000, 'x') + "\r\n</td>\r\n</tr>\r\n";
    const unsigned long limit = 2ul << 20;
    const std::string full = fatalReport("Diskette/Festplatte voll", "1F3A:0D40");
    struct Case {
        const char* name;
        std::string page;
        unsigned long fileSize;
        std::string tail;  // console after the banner
        bool older;        // the result work files are the older run's
    } cases[] = {
        // Rows and marks made before the copy-in fails must not show, nor reach korvalis.aus.
        {"the copy-in fails part-way", rows, limit, full, true},
        // The scan fails at once, but the copy-in that fails later comes first in the run's order.
        {"the scan fails before the copy-in does", tooLong + rows, limit, full, true},
        // The same scan with a copy-in that completes: the scan's own error, after the names.
        {"the scan fails, the copy-in completes", tooLong + rows, 0, names3 + fatalReport("Unzul\x84ssiger Funktionsaufruf", "1F3A:0F60"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("alt.htm", pageOfRows(500));
        dir.write("s.htm", c.page);
        ASSERT_EQ(runTool(dir.path, {"alt.htm"}).status, 0);
        RunOptions options;
        options.fileSize = c.fileSize;
        RunResult run = runTool(dir.path, {"s.htm"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + c.tail);
        EXPECT_EQ(dir.read("korvalis.aus"), c.older ? "alt.htm\r\n" + rowLines(500) : "s.htm\r\n");
        EXPECT_EQ(dir.read("korvalis.csv"), c.older ? rowLines(500) : "");
        EXPECT_FALSE(dir.has("s.aus"));
        EXPECT_FALSE(dir.has("s.csv"));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
    }
}

// A break during the scan, while the copy beside the text result follows its work file: the run
// ends as interrupted and leaves no copy beside the result, nor a temporary file. A hang-up ends it
// the same way but without a word, and then by the signal, as the shell expects.
TEST(Faults, AnInterruptedScanLeavesNoTemporaryFile)
{
    struct Case {
        int signal;
        int status;
        bool told;  // the console ends "*Unterbrochen*"
    } cases[] = {{SIGINT, 130, true}, {SIGTERM, 130, true}, {SIGHUP, 128 + SIGHUP, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", pageOfRows(200000));
        dir.write("s.aus", "older result\r\n");
        // The CSV result work file is a FIFO: the tool blocks on it once its buffer is full.
        ASSERT_EQ(::mkfifo((dir.path + "/korvalis.csv").c_str(), 0600), 0);
        Started tool = start(dir.path, {"s.htm"});
        int fifo = ::open((dir.path + "/korvalis.csv").c_str(), O_RDONLY);
        ASSERT_GE(fifo, 0);
        char buf[65536];
        ASSERT_GT(::read(fifo, buf, sizeof buf), 0);  // rows are arriving: the scan is under way
        ::kill(tool.pid, c.signal);
        while (::read(fifo, buf, sizeof buf) > 0) {
        }
        ::close(fifo);
        RunResult run = finish(tool);
        EXPECT_EQ(run.status, c.status);
        const std::string told = "*Unterbrochen*";
        const bool endsTold = run.out.size() >= told.size() && run.out.substr(run.out.size() - told.size()) == told;
        EXPECT_EQ(endsTold, c.told);
        EXPECT_EQ(run.out.find(told) == std::string::npos, !c.told);
        EXPECT_EQ(dir.read("s.aus"), "older result\r\n");
        EXPECT_FALSE(dir.has("s.csv"));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
    }
}

// A console piped into a reader that stops early (korvalis ... | head): the write that finds the
// pipe closed ends the run through its cleanup, and then by SIGPIPE, as the signal alone would.
TEST(Faults, AClosedConsolePipeLeavesNoTemporaryFile)
{
    for (bool one : {false, true}) {
        SCOPED_TRACE(one ? "one processor" : "all processors");
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        // Enough rows that the console's buffer is written out many times during the scan.
        dir.write("s.htm", pageOfRows(600000));
        dir.write("s.aus", "older result\r\n");
        RunOptions options;
        options.oneProcessor = one;
        Started tool = start(dir.path, {"s.htm"}, options);
        char buf[16];
        ASSERT_GT(::read(tool.outFd, buf, sizeof buf), 0);  // the first of the console is out: the scan runs
        ::close(tool.outFd);
        tool.outFd = ::open("/dev/null", O_RDONLY);
        RunResult run = finish(tool);
        EXPECT_EQ(run.status, 128 + SIGPIPE);
        EXPECT_EQ(dir.read("s.aus"), "older result\r\n");
        EXPECT_FALSE(dir.has("s.csv"));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
    }
}

// A name of run i: "p<i><suffix>".
std::string runName(int i, const char* suffix)
{
    std::string name = "p";
    name.append(std::to_string(i)).append(suffix);
    return name;
}

std::string runPrefix(int i)
{
    std::string prefix = "Lauf ";
    prefix.append(std::to_string(i)).append(" Zeile ");
    return prefix;
}

TEST(Faults, NoMemoryAtStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits leave";
#else
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(1));
    const std::string message = "\r\nSpeicherkapazit\x84t reicht nicht aus\r\n";
    // Raise the address space step by step: first the loader refuses, then the tool has too little for
    // its buffers and says so, then it runs. It must never die in between.
    bool sawMessage = false, ran = false;
    for (unsigned long limit = 2ul << 20; limit < (64ul << 20) && !ran; limit += 64ul << 10) {
        SCOPED_TRACE(limit);
        RunOptions options;
        options.addressSpace = limit;
        RunResult run = runTool(dir.path, {"s.htm"}, options);
        if (run.out.empty()) {
            EXPECT_FALSE(sawMessage) << "no output once the tool had started";
            EXPECT_EQ(run.status, 127) << run.err;  // the loader could not map the tool
        } else if (run.out == message) {
            sawMessage = true;
            EXPECT_EQ(run.status, 1);
            EXPECT_FALSE(dir.has("korvalis.tmp"));
        } else {
            ran = true;
            EXPECT_EQ(run.out.compare(0, banner.size(), banner), 0) << run.out;
        }
    }
    EXPECT_TRUE(sawMessage);
    EXPECT_TRUE(ran);
#endif
}

TEST(Load, SixteenRunsAtOnce)
{
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "one directory" : "separate directories");
        std::vector<std::unique_ptr<Scratch>> dirs;
        const int runs = 16;
        for (int i = 0; i < (shared ? 1 : runs); ++i) {
            dirs.push_back(std::make_unique<Scratch>());
            dirs.back()->write("KORVALIS.INP", everyRow);
        }
        auto dirOf = [&](int i) -> Scratch& { return *dirs[shared ? 0 : i]; };
        for (int i = 0; i < runs; ++i) dirOf(i).write(runName(i, ".htm"), pageOfRows(3000 + i, runPrefix(i)));
        std::vector<Started> started;
        for (int i = 0; i < runs; ++i) started.push_back(start(dirOf(i).path, {runName(i, ".htm")}));
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(finish(started[i]).status, 0);
            EXPECT_EQ(dirOf(i).read(runName(i, ".csv")), rowLines(3000 + i, runPrefix(i)));
        }
    }
}

}  // namespace
}  // namespace korvalis
