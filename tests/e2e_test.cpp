// Whole runs of the built tool whose setting a fixture folder cannot hold: generated pages, signals,
// a pseudo-terminal, FIFOs and several runs at once.
#include "tests/runner.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace korvalis {
namespace {

TEST(Console, MarksFillLinesOf80)
{
    struct Case {
        int rows;
        std::string tail;  // what follows the empty line after the names
    } cases[] = {
        {0, " 0  Zeilen.\r\n"},
        {3, "### 3  Zeilen.\r\n"},
        {68, std::string(68, '#') + " 68  Zeilen.\r\n"},       // exactly fills the line
        {69, std::string(69, '#') + " 69 \r\n Zeilen.\r\n"},  // number and word are two items
        {77, std::string(77, '#') + "\r\n 77  Zeilen.\r\n"},   // the number no longer fits
        {80, std::string(80, '#') + "\r\n 80  Zeilen.\r\n"},
        {81, std::string(80, '#') + "\r\n# 81  Zeilen.\r\n"},
        // more marks than the console's 64 KiB buffer holds: a run of marks crosses its end
        {70001, [] {
             std::string lines;
             for (int i = 0; i < 875; ++i) lines += std::string(80, '#') + "\r\n";
             return lines + "# 70001  Zeilen.\r\n";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", pageOfRows(c.rows));
        RunResult run = runTool(dir.path, {"s.htm"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + "s.htm\r\ns.aus\r\n\r\n" + c.tail) << hexDump(run.out);
        EXPECT_EQ(dir.read("s.csv"), rowLines(c.rows));
        EXPECT_EQ(dir.read("s.aus"), "s.htm\r\n" + rowLines(c.rows));
    }
}

TEST(Console, LinesAsWideAsTheTerminal)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(130));
    RunOptions options;
    options.terminal = true;
    options.columns = 120;
    RunResult run = runTool(dir.path, {"s.htm"}, options);
    EXPECT_EQ(run.status, 0);
    // On a terminal the line break is LF; the terminal shows it as CR LF.
    EXPECT_NE(run.out.find("s.aus\r\n\r\n" + std::string(120, '#') + "\r\n" + std::string(10, '#') + " 130  Zeilen.\r\n"),
              std::string::npos)
        << run.out;
}

TEST(Console, CharsetFollowsTheLocale)
{
    const std::string fatal5 = " Funktionsaufruf in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse 1F3A:0D40\r\n";
    const std::string cp850 = "\r\nUnzul\x84ssiger" + fatal5, utf8 = "\r\nUnzul\xC3\xA4ssiger" + fatal5;
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string want;  // after the banner
    } cases[] = {
        {"C", {"LC_ALL=C"}, cp850},
        {"POSIX", {"LC_ALL=POSIX"}, cp850},
        // Redirected output in a UTF-8 locale used to get CP850.
        {"UTF-8", {"LC_ALL=C.UTF-8"}, utf8},
        {"LANG when LC_ALL is empty", {"LC_ALL=", "LANG=C.UTF-8"}, utf8},
        {"LC_CTYPE over LANG", {"LC_ALL=", "LANG=C.UTF-8", "LC_CTYPE=C"}, cp850},
        {"LC_CTYPE alone decides", {"LC_ALL=", "LANG=C", "LC_CTYPE=C.UTF-8"}, utf8},
        // A locale that is not installed leaves the C locale: the name alone does not count.
        {"missing locale", {"LC_ALL=xx_XX.UTF-8"}, cp850},
    };
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.env = c.env;
        RunResult run = runTool(dir.path, {std::string(4200, 'n')}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + c.want) << hexDump(run.out);
    }
}

TEST(Hint, NothingFoundOnAPageWithHiddenTags)
{
    const std::string hint =
        "korvalis: Die Seite hat Tabellen-Tags nach einem Tabulator oder nicht am Zeilenanfang; korvalis sieht sie nicht.\n"
        "korvalis: So liest korvalis ihre Tabellen: korvalis-zeilen 'Tab Seite.htm' > 'Tab Seite.zeilen.htm'"
        " && korvalis -all 'Tab Seite.zeilen.htm'\n";
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("Tab Seite.htm", "<table>\n\t<tr>\n\t\t<td>\n\t\t\tPreis\n\t\t</td>\n\t</tr>\n</table>\n");
    RunResult run = runTool(dir.path, {"Tab Seite.htm"});
    EXPECT_EQ(run.err, hint);
    // All else as without the hint.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner + "tab seite.htm\r\ntab seite.aus\r\n\r\n 0  Zeilen.\r\n");
    EXPECT_EQ(dir.read("tab seite.aus"), "tab seite.htm\r\n");
    EXPECT_EQ(dir.read("tab seite.csv"), "");

    // The example: every tag at a line start, found rows or not.
    Scratch example;
    std::filesystem::copy(std::string(KORVALIS_SOURCE) + "/examples/preisliste.htm", example.path);
    for (const std::string& words : {std::string("Artikel\r\nSumme\r\n"), std::string("Gibt es nicht\r\n\r\n")}) {
        SCOPED_TRACE(words);
        example.write("KORVALIS.INP", words);
        run = runTool(example.path, {"preisliste.htm"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("Zeilen."), std::string::npos);
    }
    EXPECT_NE(run.out.find(" 0  Zeilen."), std::string::npos);
}

TEST(Interrupt, PendingAtStartEndsAtTheFirstStep)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("s.htm", pageOfRows(2));
        RunOptions options;
        options.pendingSignal = sig;
        RunResult run = runTool(dir.path, {"s.htm"}, options);
        EXPECT_EQ(run.status, 130);
        EXPECT_EQ(run.out, banner + "*Unterbrochen*");
        for (const char* name : {"korvalis.tmp", "korvalis.aus", "korvalis.csv", "s.aus", "s.csv"})
            EXPECT_FALSE(dir.has(name)) << name;
    }
}

TEST(Interrupt, MidScanKeepsTheRowsWrittenSoFar)
{
    Scratch dir;
    const int rows = 200000;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("s.htm", pageOfRows(rows));
    // The text result work file is a FIFO: the tool blocks on it once its buffer is full.
    ASSERT_EQ(::mkfifo((dir.path + "/korvalis.aus").c_str(), 0600), 0);
    Started tool = start(dir.path, {"s.htm"});
    int fifo = ::open((dir.path + "/korvalis.aus").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    struct pollfd p = {fifo, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);  // rows are arriving: the scan is under way
    ::kill(tool.pid, SIGINT);
    std::string aus;
    char buf[65536];
    for (ssize_t n; (n = ::read(fifo, buf, sizeof buf)) > 0;) aus.append(buf, std::size_t(n));
    ::close(fifo);
    RunResult run = finish(tool);
    EXPECT_EQ(run.status, 130);
    ASSERT_GE(run.out.size(), 14u);
    EXPECT_EQ(run.out.substr(run.out.size() - 14), "*Unterbrochen*");
    EXPECT_EQ(run.out.find("Zeilen."), std::string::npos);
    std::string csv = dir.read("korvalis.csv");
    EXPECT_EQ(aus, "s.htm\r\n" + csv);
    std::string all = rowLines(rows);
    EXPECT_GT(csv.size(), 0u);
    EXPECT_LT(csv.size(), all.size());
    EXPECT_EQ(all.compare(0, csv.size(), csv), 0) << "the rows so far, each whole";
    EXPECT_EQ(csv.back(), '\n');
    EXPECT_FALSE(dir.has("s.aus"));
    EXPECT_FALSE(dir.has("s.csv"));
}

TEST(KeyPrompt, OnlyOnATerminal)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    RunOptions options;
    options.terminal = true;
    options.env = {"LC_ALL=C.UTF-8"};
    RunResult run = runTool(dir.path, {"fehlt.htm"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Datei nicht gefunden in Zeile Keine Zeilennummer"), std::string::npos) << run.out;
    // The tool's own umlauts reach a UTF-8 terminal as UTF-8.
    const std::string prompt = "Beliebige Taste zum Fortsetzen dr\xC3\xBC" "cken";
    ASSERT_NE(run.out.find(prompt), std::string::npos) << run.out;
    // The key ends the wait without being echoed: only the line break follows the prompt.
    EXPECT_EQ(run.out.substr(run.out.find(prompt) + prompt.size()), "\r\n");
    EXPECT_TRUE(run.terminalRestored);

    options.env = {"LC_ALL=C"};
    run = runTool(dir.path, {"fehlt.htm"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Fortsetzen dr\x81" "cken"), std::string::npos) << run.out;
    EXPECT_TRUE(run.terminalRestored);

    // With standard input redirected there is neither prompt nor wait.
    options = RunOptions();
    run = runTool(dir.path, {"fehlt.htm"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("Fortsetzen"), std::string::npos);
}

TEST(Names, CommandTails)
{
    // One cell line with markup and one without: text mode keeps "x", all mode both.
    const std::string page = "<tr>\r\n<td>\r\n<b>y</b>\r\nx\r\n</td>\r\n</tr>\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string file;  // the page as it stands in the directory
        std::string shown, aus, csv;
        bool allMode;
    } cases[] = {
        {{"Seite.HTM"}, "Seite.HTM", "seite.htm", "seite.aus", "seite.csv", false},
        {{"-ALL", "seite.htm"}, "seite.htm", "seite.htm", "seite.aus", "seite.csv", true},
        {{"seite.htm", "-all"}, "seite.htm", "seite.htm", "seite.aus", "seite.csv", true},
        {{"seite.htm", "-ascii"}, "seite.htm", "seite.htm", "seite.aus", "seite.csv", false},
        {{"Meine Seite.htm"}, "Meine Seite.htm", "meine seite.htm", "meine seite.aus", "meine seite.csv", false},
        {{"\"Meine Seite.htm\""}, "Meine Seite.htm", "meine seite.htm", "meine seite.aus", "meine seite.csv", false},
        {{"seite"}, "seite", "seite", "seiteaus", "seitecsv", false},
        {{"-all -ascii seite.htm"}, "-ascii seite.htm", "-ascii seite.htm", "-ascii seite.aus", "-ascii seite.csv", true},
        {{"seite.htm\t-all"}, "seite.htm\t-all", "seite.htm\t-all", "seite.aus", "seite.csv", false},
        {{"v1.2/Seite.htm"}, "v1.2/Seite.htm", "v1.2/seite.htm", "v1.2/seite.aus", "v1.2/seite.csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        std::filesystem::create_directory(dir.path + "/v1.2");
        dir.write(c.file, page);
        RunResult run = runTool(dir.path, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + c.shown + "\r\n" + c.aus + "\r\n\r\n# 1  Zeilen.\r\n");
        const std::string row = c.allMode ? "<b>y</b>x\r\n" : "x\r\n";
        EXPECT_EQ(dir.read(c.aus), c.shown + "\r\n" + row);
        EXPECT_EQ(dir.read(c.csv), row);
    }
}

TEST(Names, InputThatCannotBeRead)
{
    const std::string at = " in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse 1F3A:0D40\r\n";
    struct Case {
        const char* name;
        std::string arg;
        std::string message;
    } cases[] = {
        {"no such file", "fehlt.htm", "Datei nicht gefunden"},
        {"a directory of the path missing", "fehlt/seite.htm", "Pfad nicht gefunden"},
        {"a directory", "ordner", "Pfad-/Datei-Zugriffsfehler"},
        {"a dangling symbolic link", "link.htm", "Datei nicht gefunden"},
        {"a file used as a directory", "alt.htm/seite.htm", "Pfad nicht gefunden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        dir.write("KORVALIS.INP", everyRow);
        dir.write("alt.htm", pageOfRows(1));
        std::filesystem::create_directory(dir.path + "/ordner");
        std::filesystem::create_symlink(dir.path + "/nirgends.htm", dir.path + "/link.htm");
        // An older work file is neither scanned nor changed.
        dir.write("korvalis.tmp", pageOfRows(4));
        RunResult run = runTool(dir.path, {c.arg});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + "\r\n" + c.message + at);
        EXPECT_EQ(dir.read("korvalis.tmp"), pageOfRows(4));
        EXPECT_FALSE(dir.has("korvalis.aus"));
        EXPECT_FALSE(dir.has("korvalis.csv"));
    }
}

// Directories nested below root whose relative path is levels times component + "/"; the deepest stays open.
struct DeepDirectory {
    std::vector<int> fds;  // fds[i] is level i + 1
    std::string component;
    std::string relative;
    DeepDirectory(const std::string& root, int levels, const std::string& name) : component(name)
    {
        int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels; ++i) {
            ::mkdirat(at, name.c_str(), 0700);
            at = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
            fds.push_back(at);
            relative += name + "/";
        }
    }
    // Below PATH_MAX from the root the files can only be reached from an open directory.
    void write(const std::string& name, const std::string& bytes) const
    {
        int fd = ::openat(fds.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }
    std::string read(const std::string& name) const
    {
        int fd = ::openat(fds.back(), name.c_str(), O_RDONLY);
        if (fd < 0) return "<no file " + name + ">";
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
        ::close(fd);
        return out;
    }
    // Removed from the bottom up: the paths are too long for a recursive removal by name.
    ~DeepDirectory()
    {
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (DIR* dir = ::fdopendir(::dup(fds[i]))) {
                while (struct dirent* entry = ::readdir(dir)) {
                    std::string name = entry->d_name;
                    if (name != "." && name != ".." && name != component) ::unlinkat(fds[i], name.c_str(), 0);
                }
                ::closedir(dir);
            }
            ::unlinkat(fds[i], component.c_str(), AT_REMOVEDIR);
            ::close(fds[i]);
        }
    }
};

TEST(Names, NameLengthLimits)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    const std::string fatal5 = "\r\nUnzul\x84ssiger Funktionsaufruf in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse ";
    DeepDirectory deep(dir.path, 19, std::string(214, 'e'));
    ASSERT_EQ(deep.relative.size(), 4085u);
    for (std::size_t length : {4096u, 4200u}) {
        SCOPED_TRACE(length);
        // One byte too many: fatal 5 at the copy-in, before any work file.
        RunResult run = runTool(dir.path, {deep.relative + std::string(length - deep.relative.size(), 'f')});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + fatal5 + "1F3A:0D40\r\n");
        EXPECT_FALSE(dir.has("korvalis.tmp"));
        EXPECT_FALSE(dir.has("korvalis.aus"));
    }
    {
        // A 300-byte absolute path, far past the 99 characters of a command interpreter's line.
        std::string sub(150, 'd');
        std::filesystem::create_directory(dir.path + "/" + sub);
        std::string name = dir.path + "/" + sub + "/" + std::string(300 - dir.path.size() - sub.size() - 6, 'p') + ".htm";
        ASSERT_EQ(name.size(), 300u);
        dir.write(name.substr(dir.path.size() + 1), pageOfRows(2));
        RunResult run = runTool(dir.path, {name});
        std::string shown = name;
        for (char& c : shown)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner + shown + "\r\n" + shown.substr(0, 297) + "aus\r\n\r\n## 2  Zeilen.\r\n");
        std::string relative = name.substr(dir.path.size() + 1);
        EXPECT_EQ(dir.read(relative.substr(0, relative.size() - 3) + "csv"), rowLines(2));
    }
    {
        // 4,095 bytes, the longest name the platform opens; the results are as long.
        deep.write("seite1.htm", pageOfRows(3));
        RunResult run = runTool(dir.path, {deep.relative + "seite1.htm"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(deep.read("seite1.csv"), rowLines(3));
        EXPECT_EQ(deep.read("seite1.aus"), deep.relative + "seite1.htm\r\n" + rowLines(3));
    }
    {
        // 4,093 bytes without a ".": the result names grow to 4,096 and fail at the copy-out.
        std::string name = deep.relative + "seite123";
        deep.write("seite123", pageOfRows(1));
        RunResult run = runTool(dir.path, {name});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, banner + name + "\r\n" + name + "aus\r\n\r\n# 1  Zeilen.\r\n" + fatal5 + "1F3A:1180\r\n");
        EXPECT_EQ(dir.read("korvalis.csv"), rowLines(1));
        EXPECT_EQ(deep.read("seite123aus"), "<no file seite123aus>");
    }
}

TEST(Names, ResultDirectoryGoneBeforeTheCopyOut)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    std::filesystem::create_directory(dir.path + "/sub");
    ASSERT_EQ(::mkfifo((dir.path + "/sub/s.htm").c_str(), 0600), 0);
    Started tool = start(dir.path, {"sub/s.htm"});
    int fifo = ::open((dir.path + "/sub/s.htm").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    std::string page = pageOfRows(2);
    ASSERT_EQ(::write(fifo, page.data(), page.size()), ssize_t(page.size()));
    std::filesystem::remove_all(dir.path + "/sub");
    ::close(fifo);
    RunResult run = finish(tool);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner + "sub/s.htm\r\nsub/s.aus\r\n\r\n## 2  Zeilen.\r\n"
                                "\r\nPfad nicht gefunden in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse 1F3A:1180\r\n");
    EXPECT_EQ(dir.read("korvalis.aus"), "sub/s.htm\r\n" + rowLines(2));
    EXPECT_EQ(dir.read("korvalis.csv"), rowLines(2));
}

TEST(Names, LetterCaseAsOnACaseBlindFileSystem)
{
    Scratch dir;
    dir.write("korvalis.inp", everyRow);
    std::filesystem::create_directory(dir.path + "/Daten");
    dir.write("Daten/Preise.HTML", pageOfRows(2));
    RunResult run = runTool(dir.path, {"Daten/Preise.HTML"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner + "daten/preise.html\r\ndaten/preise.aus\r\n\r\n## 2  Zeilen.\r\n");
    EXPECT_EQ(dir.read("Daten/preise.aus"), "daten/preise.html\r\n" + rowLines(2));
    EXPECT_EQ(dir.read("Daten/preise.csv"), rowLines(2));
    EXPECT_FALSE(dir.has("daten"));
}

TEST(Names, CopyingAFileOntoItselfKeepsIt)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    dir.write("korvalis.tmp", pageOfRows(3));
    RunResult run = runTool(dir.path, {"korvalis.tmp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("korvalis.tmp"), pageOfRows(3));
    // korvalis.aus and .csv are their own results here.
    EXPECT_EQ(dir.read("korvalis.csv"), rowLines(3));
    EXPECT_EQ(dir.read("korvalis.aus"), "korvalis.tmp\r\n" + rowLines(3));
}

TEST(Concurrency, RunsInOneDirectoryKeepTheirWorkFilesApart)
{
    Scratch dir;
    dir.write("KORVALIS.INP", everyRow);
    const int runs = 8;
    std::vector<std::string> names, prefixes;
    for (int i = 0; i < runs; ++i) {
        names.push_back(std::string(1, char('a' + i)));
        prefixes.push_back("Seite " + names.back() + " Zeile ");
        dir.write(names[i] + ".htm", pageOfRows(2000 + i, prefixes[i]));
    }
    std::vector<Started> started;
    for (int i = 0; i < runs; ++i) started.push_back(start(dir.path, {names[i] + ".htm"}));
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        RunResult run = finish(started[i]);
        EXPECT_EQ(run.status, 0);
        std::string rows = rowLines(2000 + i, prefixes[i]);
        EXPECT_EQ(dir.read(names[i] + ".csv"), rows);
        EXPECT_EQ(dir.read(names[i] + ".aus"), names[i] + ".htm\r\n" + rows);
    }
}

// Large texts compared without the line diff GoogleTest makes of unequal strings, which for texts of
// a megabyte takes more memory than the machine has.
::testing::AssertionResult sameText(const std::string& got, const std::string& want)
{
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were wanted, the first difference at byte " << at;
}

// With 3 processors or more the copies beside the results follow the result work files as they are
// written and the copy-out only renames them; on one processor the copy-out copies the result work
// files at the end. Both ways must leave the same bytes over an older result, and no temporary file.
TEST(Concurrency, OneProcessorAndManyLeaveTheSameResults)
{
    const std::string rows = pageOfRows(60000);  // results of some 40 write buffers each
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> args;
        std::string csv;
    } cases[] = {
        // A block lost, doubled or out of order in the copy that followed shows here.
        {"text mode", rows, {"s.htm"}, rowLines(60000)},
        {"all mode", rows, {"-all", "s.htm"}, rowLines(60000)},
        // A result of its header only, and an empty one.
        {"no rows", "<p>keine Tabelle</p>\r\n", {"s.htm"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen[2];
        for (bool one : {false, true}) {
            SCOPED_TRACE(one ? "one processor" : "all processors");
            Scratch dir;
            dir.write("KORVALIS.INP", everyRow);
            dir.write("s.htm", c.page);
            dir.write("s.aus", "older result, longer than a header\r\n");
            dir.write("s.csv", "older result\r\n");
            RunOptions options;
            options.oneProcessor = one;
            RunResult run = runTool(dir.path, c.args, options);
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(sameText(dir.read("s.csv"), c.csv));
            EXPECT_TRUE(sameText(dir.read("s.aus"), "s.htm\r\n" + c.csv));
            EXPECT_TRUE(sameText(dir.read("korvalis.aus"), dir.read("s.aus")));
            EXPECT_TRUE(sameText(dir.read("korvalis.csv"), dir.read("s.csv")));
            for (const auto& entry : std::filesystem::directory_iterator(dir.path))
                EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << "temporary file left";
            seen[one ? 1 : 0] = run.out;
        }
        EXPECT_TRUE(sameText(seen[1], seen[0]));
    }
}

}  // namespace
}  // namespace korvalis
