// End-to-end runs of the built korvalis-zeilen: its command line, exit statuses and messages,
// output failures, the pipeline with korvalis over the real pages of the corpus, and bad input
// with the child's peak memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/html/layout_check.h"
#include "zeilen/pipeline.h"

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        char pattern[] = "/tmp/zeilen-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch()
    {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string write(const std::string& name, std::string_view bytes) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) ADD_FAILURE() << "could not write " << file(name);
        return file(name);
    }
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Child {
    int status = -1;          // exit status, or 128 + signal
    std::string out;          // standard output, when it went to a file of ours
    std::string err;
    long peakKiB = 0;         // ru_maxrss of the child
};

struct RunSetup {
    std::string dir = "/tmp";
    std::string stdinPath = "/dev/null";
    std::string stdoutPath;   // empty: a scratch file read back into Child::out
    int stdoutFd = -1;        // when set, standard output is this descriptor
    bool ignoreSigpipe = false;
    bool keepOut = true;      // read the output back
};

// Runs a program and waits with wait4 for its resource usage.
Child run(const std::vector<std::string>& argv, const RunSetup& setup = {})
{
    Scratch scratch;
    std::string outPath = setup.stdoutPath.empty() ? scratch.file("out") : setup.stdoutPath;
    std::string errPath = scratch.file("err");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(setup.dir.c_str()) != 0) ::_exit(126);
        int in = ::open(setup.stdinPath.c_str(), O_RDONLY);
        int out = setup.stdoutFd >= 0 ? setup.stdoutFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Child child;
    int status = 0;
    struct rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        ADD_FAILURE() << "could not run " << argv[0];
        return child;
    }
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.peakKiB = usage.ru_maxrss;
    if (setup.stdoutFd < 0 && setup.stdoutPath.empty() && setup.keepOut) child.out = readFile(outPath);
    child.err = readFile(errPath);
    return child;
}

const std::string zeilen = ZEILEN_BINARY;
const std::string korvalisBinary = KORVALIS_BINARY;

Child runZeilen(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    std::vector<std::string> argv{zeilen};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, setup);
}

std::string projectVersion()
{
    std::string cmake = readFile(std::string(ZEILEN_SOURCE) + "/CMakeLists.txt");
    std::size_t at = cmake.find("VERSION ", cmake.find("project("));
    return cmake.substr(at + 8, cmake.find_first_of(" )", at + 8) - at - 8);
}

// Everything after the meta line.
std::string body(const std::string& out)
{
    std::size_t end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(end + 1);
}

const std::string smallPage = "<table><tr><td>a<td>b</table>";
const std::string smallBody = "<table>\n<tr>\n<td>\na\n</td>\n<td>\nb\n</td>\n</tr>\n</table>\n";
const std::string usage = "Aufruf: korvalis-zeilen [-e ZEICHENSATZ] [-c ZEICHENSATZ] [DATEI]; mehr mit --help\n";

TEST(ZeilenCommand, CommandLineTable)
{
    Scratch s;
    s.write("seite.html", smallPage);
    s.write("-x", smallPage);
    ::mkdir(s.file("ordner").c_str(), 0755);
    s.write("stdin.html", smallPage);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;       // exact, or after the meta line when body is set
        bool body;
        std::string err;       // exact
        std::string stdinName = "stdin.html";
    };
    const std::string version = "korvalis-zeilen " + projectVersion() + "\n";
    const std::vector<Case> cases = {
        // Help and version go to standard output and end the run before any page is read.
        {"help -h", {"-h", "nope.html"}, 0, "", false, ""},
        {"help --help", {"--help"}, 0, "", false, ""},
        {"version", {"--version"}, 0, version, false, ""},
        // A bad command line is status 2, with the reason and the usage line, and no output.
        {"unknown option", {"-x"}, 2, "", false, "korvalis-zeilen: unbekannte Option: -x\n" + usage},
        {"unknown long option", {"--gross"}, 2, "", false, "korvalis-zeilen: unbekannte Option: --gross\n" + usage},
        {"-e without a name", {"-e"}, 2, "", false, "korvalis-zeilen: Option -e braucht einen ZEICHENSATZ\n" + usage},
        {"two files", {"a.html", "b.html"}, 2, "", false, "korvalis-zeilen: mehr als eine DATEI: b.html\n" + usage},
        {"unknown input charset", {"-e", "klingonisch", "seite.html"}, 2, "", false,
         "korvalis-zeilen: unbekannter Zeichensatz: klingonisch\n" + usage},
        {"unknown output charset", {"-cklingonisch", "seite.html"}, 2, "", false,
         "korvalis-zeilen: unbekannter Zeichensatz: klingonisch\n" + usage},
        // cp850 is an output charset only: it is not a WHATWG label.
        {"cp850 as input", {"-e", "cp850", "seite.html"}, 2, "", false,
         "korvalis-zeilen: unbekannter Zeichensatz: cp850\n" + usage},
        // Read errors are status 1 and name the file.
        {"missing file", {"nope.html"}, 1, "", false, "korvalis-zeilen: nope.html: Datei nicht gefunden\n"},
        {"directory", {"ordner"}, 1, "", false, "korvalis-zeilen: ordner: ist ein Verzeichnis\n"},
        {"path through a file", {"seite.html/x"}, 1, "", false, "korvalis-zeilen: seite.html/x: Pfad nicht gefunden\n"},
        // "--" ends the options: "-x" is a file name then.
        {"-- then a dash name", {"--", "-x"}, 0, smallBody, true, ""},
        {"file", {"seite.html"}, 0, smallBody, true, ""},
        {"standard input", {}, 0, smallBody, true, ""},
        {"dash is standard input", {"-"}, 0, smallBody, true, ""},
        {"charsets given", {"-e", "latin1", "-c", "utf-8", "seite.html"}, 0, "<meta charset=\"UTF-8\">\n" + smallBody,
         false, ""},
        {"cp850 output", {"-c", "cp850", "-"}, 0, "<meta charset=\"IBM850\">\n" + smallBody, false, ""},
        // A read error on standard input names it.
        {"directory as standard input", {}, 1, "", false, "korvalis-zeilen: Standardeingabe: ist ein Verzeichnis\n",
         "ordner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup setup;
        setup.dir = s.path;
        setup.stdinPath = s.file(c.stdinName);
        Child child = runZeilen(c.args, setup);
        EXPECT_EQ(child.status, c.status);
        EXPECT_EQ(child.err, c.err);
        if (std::string(c.name).rfind("help", 0) == 0) {
            EXPECT_EQ(child.out.rfind("Aufruf: korvalis-zeilen [-e ZEICHENSATZ] [-c ZEICHENSATZ] [DATEI]\n", 0), 0u)
                << child.out;
        } else if (c.body) {
            EXPECT_EQ(body(child.out), c.out);
        } else {
            EXPECT_EQ(child.out, c.out);
        }
    }
}

// root reads every file whatever its mode, so only another user can see this refusal.
TEST(ZeilenCommand, NoPermission)
{
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: a file's mode does not keep root out";
    Scratch s;
    s.write("geheim.html", smallPage);
    ::chmod(s.file("geheim.html").c_str(), 0);
    RunSetup setup;
    setup.dir = s.path;
    Child child = runZeilen({"geheim.html"}, setup);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "korvalis-zeilen: geheim.html: Zugriff nicht gestattet\n");
}

// A full disk is status 1 and one message, for the page and for the help text alike.
TEST(ZeilenCommand, FullDisk)
{
    Scratch s;
    std::string page = s.write("seite.html", smallPage);
    // A page this large is written by the second thread, whose write error must end the run the same way.
    std::string rows;
    for (int i = 0; i < 20000; ++i) rows += "<tr><td>Zeile " + std::to_string(i) + "<td>zwei\n";
    std::string large = s.write("gross.html", "<table>" + rows);
    for (const std::vector<std::string>& args : {std::vector<std::string>{page}, {"--help"}, {large}}) {
        SCOPED_TRACE(args[0]);
        RunSetup setup;
        setup.stdoutPath = "/dev/full";
        Child child = runZeilen(args, setup);
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.err, "korvalis-zeilen: Standardausgabe: Datentr\xc3\xa4ger voll\n");
    }
}

// A reader that has gone ends the run without a word: by SIGPIPE, or status 1 when it is ignored.
TEST(ZeilenCommand, ClosedPipe)
{
    Scratch s;
    std::string page;
    for (int i = 0; i < 20000; ++i) page += "<tr><td>Zeile " + std::to_string(i) + "<td>zwei\n";
    std::string path = s.write("seite.html", "<table>" + page);
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "SIGPIPE default");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        RunSetup setup;
        setup.stdoutFd = fds[1];
        setup.ignoreSigpipe = ignore;
        Child child = runZeilen({path}, setup);
        ::close(fds[1]);
        EXPECT_EQ(child.status, ignore ? 1 : 128 + SIGPIPE);
        EXPECT_EQ(child.err, "");
    }
}

// A warning comes after all the output made before it, also where both go to one file; when that
// output cannot be written, the warning is still told before the write error.
TEST(ZeilenCommand, WarningsFollowTheirOutput)
{
    Scratch s;
    std::string rows;
    for (int i = 0; i < 6000; ++i) rows += "<tr><td>Zeile " + std::to_string(i) + "<td>zwei\n";
    std::string words;
    for (int i = 0; i < 8000; ++i) words += "Wort ";
    std::string page = s.write("seite.html", "<table>" + rows + "<tr><td>" + words + "<tr><td>Ende</table>");
    const std::string warning =
        "korvalis-zeilen: " + page + ": Tabelle 1, Zeile 6001: l\xc3\xa4nger als 32767 Bytes, korvalis kann sie nicht lesen\n";
    std::string command = zeilen + " " + page + " >" + s.file("both") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string both = readFile(s.file("both"));
    std::size_t at = both.find(warning);
    ASSERT_NE(at, std::string::npos) << both.substr(0, 200);
    // Everything up to the long row's cell is out before the warning, which starts a line.
    EXPECT_LT(both.find("Zeile 5999\n</td>\n<td>\nzwei\n</td>\n</tr>\n<tr>\n<td>\nWort"), at);
    EXPECT_EQ(both[at - 1], '\n');
    EXPECT_EQ(both.find("Ende"), both.rfind("Ende"));
    EXPECT_GT(both.find("Ende"), at);

    // The long row first: nothing was written before its warning, which the write error follows.
    std::string first = s.write("zuerst.html", "<table><tr><td>" + words + "<tr><td>Ende</table>");
    RunSetup full;
    full.stdoutPath = "/dev/full";
    Child child = runZeilen({first}, full);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "korvalis-zeilen: " + first +
                             ": Tabelle 1, Zeile 1: l\xc3\xa4nger als 32767 Bytes, korvalis kann sie nicht lesen\n"
                             "korvalis-zeilen: Standardausgabe: Datentr\xc3\xa4ger voll\n");

    // The same after 300 KB of prose, so that the lines are made and written on the second
    // thread: the failed write of the output before the warning still waits for it.
    std::string prose;
    while (prose.size() < 300000) prose += "<p>Kein Tabellentext, nur Prosa.</p>\n";
    std::string late = s.write("spaet.html", prose + "<table><tr><td>" + words + "<tr><td>Ende</table>");
    child = runZeilen({late}, full);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "korvalis-zeilen: " + late +
                             ": Tabelle 1, Zeile 1: l\xc3\xa4nger als 32767 Bytes, korvalis kann sie nicht lesen\n"
                             "korvalis-zeilen: Standardausgabe: Datentr\xc3\xa4ger voll\n");
}

// A page of some megabytes (converted on two threads) gives the bytes and warnings of the
// pipeline in memory, from a file and from a pipe that delivers it in uneven pieces.
TEST(ZeilenCommand, LargePageFromFileAndPipe)
{
    Scratch s;
    std::string page = "<table>";
    for (int i = 0; i < 60000; ++i) {
        page += "<tr><td>Zeile " + std::to_string(i) + "<td>K&auml;se &amp; Brot<td colspan=2>" +
                std::string(std::size_t(i % 7), ' ') + "drei\n";
        if (i == 30000) {
            page += "<tr><td>";
            for (int w = 0; w < 8000; ++w) page += "Wort ";
        }
    }
    page += "<tr><td>kaputt \xff</table>";
    ASSERT_GT(page.size(), 3000000u);
    korvalis::PipelineOptions options;
    options.inputEncoding = korvalis::utf8Encoding();
    std::vector<std::string> warnings;
    const std::string want = korvalis::convertPage(page, options, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    auto wantErr = [&](const std::string& name) {
        return "korvalis-zeilen: " + name + ": " + warnings[0] + "\nkorvalis-zeilen: " + name +
               ": ung\xc3\xbcltige Bytes f\xc3\xbcr UTF-8 durch U+FFFD ersetzt\n";
    };
    std::string path = s.write("gross.html", page);
    Child fromFile = runZeilen({"-e", "utf-8", path});
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_TRUE(fromFile.out == want) << "output differs from the pipeline's in memory";
    EXPECT_EQ(fromFile.err, wantErr(path));

    std::string fifo = s.file("rohr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feeder([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::size_t pieces[] = {1, 65536, 7, 200000, 4095, 131072, 333};
        std::size_t at = 0;
        for (int n = 0; at < page.size(); ++n) {
            std::size_t size = std::min(pieces[n % 7], page.size() - at);
            if (::write(fd, page.data() + at, size) != ssize_t(size)) break;
            at += size;
        }
        ::close(fd);
    });
    RunSetup setup;
    setup.stdinPath = fifo;
    Child fromPipe = runZeilen({"-e", "utf-8"}, setup);
    feeder.join();
    EXPECT_EQ(fromPipe.status, 0);
    EXPECT_TRUE(fromPipe.out == want) << "output differs from the pipeline's in memory";
    EXPECT_EQ(fromPipe.err, wantErr("Standardeingabe"));
}

// Invalid UTF-8 is said once, however many bytes were replaced.
TEST(ZeilenCommand, ReplacementSaidOnce)
{
    Scratch s;
    std::string page = "<table><tr><td>a\xff\xfe b\xc3</td><td>\x80\x80\x80</td></tr></table>";
    std::string path = s.write("kaputt.html", page);
    RunSetup setup;
    setup.dir = s.path;
    Child child = runZeilen({"-e", "utf-8", "kaputt.html"}, setup);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "korvalis-zeilen: kaputt.html: ung\xc3\xbcltige Bytes f\xc3\xbcr UTF-8 durch U+FFFD ersetzt\n");
    EXPECT_NE(child.out.find("a\xef\xbf\xbd\xef\xbf\xbd b\xef\xbf\xbd"), std::string::npos) << child.out;
}

// --- The pipeline with korvalis over the corpus ---

std::string corpusDir() { return std::string(ZEILEN_SHARED) + "/corpus"; }

struct CorpusPage {
    const char* name;
    std::vector<std::string> rows;   // lines of the CSV result, bytes in the page's output charset
};

// A few rows per page, read off the pages by hand: often the first data row, and rows that show
// a rule (spans, nesting, hidden cells, entities, charsets, "<" at a line start).
const std::vector<CorpusPage> corpusPages = {
    {"amigafaq-pl.htm",  // ISO-8859-2 stays ISO-8859-2; <LI> bounds are blanks
     {"3 Jakim programem mo\xbfna liczy\xe6 \xb3" "adne krajobrazy takie jak w np. Fundation. Bryce I/II na "
      "Maca jest totalnie powolny. Czy jest taki programik na Amig\xea?"}},
    {"apache-install-de.html",  // a <br> inside <code> is a blank
     {"Auspacken;$ gzip -d httpd-2_1_NN.tar.gz $ tar xvf httpd-2_1_NN.tar",
      "Konfigurieren;$ ./configure --prefix=PREFIX"}},
    {"banklist.html",  // the style sheet hides the three loss_share columns
     {"Bank Name;City;ST;CERT;Acquiring Institution;Closing Date;Updated Date",
      "Columbia Savings Bank;Cincinnati;OH;32284;United Fidelity Bank, fsb;May 23, 2014;May 23, 2014"}},
    {"boing.html",  // CR line ends; &deg; and &agrave; into windows-1252
     {"Index du fanzine Boing Attack (n\xb0 1 \xe0 23) (en accord avec l'association : AAA)"}},
    {"dc-shortcuts.html",  // tab-indented one-line cells
     {"F2;Rename files in the same directory",
      "F3;1. On file: open file for view in internal viewer (multiple files are OK too) 2. On directory: open "
      "this directory"}},
    {"doc3.htm",  // tables nested in tables
     {"Tuesday, July 25, 2000"}},
    {"drill.htm",  // &#8211; becomes windows-1252's en dash
     {"1. Introduction;1\x96" "30", "2. Orders, commands and signals;31\x96" "47"}},
    {"dutchman.htm",  // UTF-8 stays UTF-8
     {"Erik;A Huntsman", "Mary;Senta\xe2\x80\x99s Nurse"}},
    {"fxpaint-faq.html",  // no charset declared, not UTF-8: windows-1252; a table in a cell
     {"Frage:;Wann wird fxPAINT verf\xfcgbar sein ?"}},
    {"glossar.htm",  // colspan 2 repeats the text
     {"Abschirmung;Abschirmung"}},
    {"gowiki.html",
     {"Paradigm(s);compiled, concurrent, imperative, structured", "Appeared in;2009",
      "Designed by;Robert Griesemer Rob Pike Ken Thompson"}},
    {"htmldoc-colspan.html",
     {"Column 1;Column 2",
      "Now is the time for all good men to come to the aide of their country.;Now is the time for all good "
      "men to come to the aide of their country."}},
    {"satlinks.htm",  // CR and CR LF mixed
     {"3 Sat;http://www.3sat.com"}},
    {"selfhtml-kurzref.htm",  // a cell text that begins with "<"; rowspan 2 repeats in the next row
     {"Meta-Angabe: Autor;&lt;meta name=\"author\" content=\"Name\">;",
      "Meta-Angabe: Autor;Urheber-Angabe. Im Dateikopf zwischen <head> und </head> erlaubt. Beschreibung;"
      "Urheber-Angabe. Im Dateikopf zwischen <head> und </head> erlaubt. Beschreibung"}},
    {"sonata.htm",  // &#160; cells are empty; empty cells before the first text vanish in korvalis
     {"PREFACE;v", "I.;;INTRODUCTORY;1"}},
    {"untis-vertretung.htm",  // &nbsp; at the end is trimmed
     {"Abwesende Klassen;08E3"}},
    {"valid_markup.html",  // thead and tbody write no lines of their own
     {"a;b", "0;6;7", "3;7;0"}},
    {"w3m-handbuch.html",
     {"Hyperlinks;blau;unterstrichen", "Bilder;gr\xc3\xbcn;invertiert"}},
    {"whitespace_table.html",  // runs of blanks and line ends become one blank
     {"Column A;Column B", "Test with misc. whitespace more text;Regular cell"}},
    {"wired.html",  // single-cell rows of a nested menu table
     {"Culture", "Technology", "WIRE SERVICE NEWS", "Top Headlines"}},
    {"word2000.htm",  // <p> inside cells
     {"Four;five;six"}},
};

std::vector<std::string> csvLines(const std::string& csv)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < csv.size()) {
        std::size_t end = csv.find("\r\n", at);
        if (end == std::string::npos) end = csv.size();
        lines.push_back(csv.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(ZeilenCorpus, PipelineWithKorvalis)
{
    const std::string dir = corpusDir();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::string> pages;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && (n.ends_with(".htm") || n.ends_with(".html"))) pages.push_back(n);
    }
    ::closedir(d);
    std::sort(pages.begin(), pages.end());
    ASSERT_FALSE(pages.empty());
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        Scratch s;
        // Every row: an empty start code word matches all, an empty end code word none.
        s.write("KORVALIS.INP", "\r\n\r\n");
        RunSetup setup;
        setup.dir = s.path;
        setup.stdoutPath = s.file("seite.htm");
        Child converted = runZeilen({dir + "/" + page}, setup);
        ASSERT_EQ(converted.status, 0) << converted.err;
        std::string layoutOut = readFile(s.file("seite.htm"));
        korvalis::layout::Summary summary = korvalis::layout::check(layoutOut);
        EXPECT_EQ(summary.problem, "");
        EXPECT_GT(summary.rows, 0u);

        RunSetup korvalisSetup;
        korvalisSetup.dir = s.path;
        Child k = run({korvalisBinary, "-all", "seite.htm"}, korvalisSetup);
        if (summary.longRows > 0) {
            // korvalis cannot take a row past its limit; korvalis-zeilen must have said which.
            EXPECT_NE(converted.err.find("32767"), std::string::npos) << converted.err;
            if (k.status != 0) {
                EXPECT_NE(k.out.find("Unzul"), std::string::npos) << k.out;
            }
            continue;
        }
        EXPECT_EQ(k.status, 0) << k.out;
        std::vector<std::string> rows = csvLines(readFile(s.file("seite.csv")));
        auto known = std::find_if(corpusPages.begin(), corpusPages.end(),
                                  [&](const CorpusPage& p) { return page == p.name; });
        if (known == corpusPages.end()) {
            ADD_FAILURE() << "no known rows for this page: add some";
            continue;
        }
        for (const std::string& want : known->rows)
            EXPECT_TRUE(std::find(rows.begin(), rows.end(), want) != rows.end()) << "missing row: " << want;
    }
}

// --- Bad input ---

constexpr long boundKiB = 64 * 1024;

// The sanitizers slow the child tenfold: there the largest page is smaller, the release build
// runs it in full.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t largeMegabytes = 20;
#else
constexpr std::size_t largeMegabytes = 100;
#endif

// Writes a generated page a piece at a time, so that the test itself stays small: the child's
// peak memory starts from the parent's.
struct PageWriter {
    std::FILE* f;
    explicit PageWriter(const std::string& path) : f(std::fopen(path.c_str(), "wb")) { EXPECT_NE(f, nullptr); }
    void put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }
    ~PageWriter() { EXPECT_EQ(std::fclose(f), 0); }
};

// Runs korvalis-zeilen on a page, checks the layout while reading its output back in pieces.
struct Checked {
    Child child;
    korvalis::layout::Summary summary;
    std::string head;      // the first 64 KiB of the output
    std::string tail;      // the last 64 KiB
};

Checked convertChecked(const Scratch& s, const std::string& page, const std::vector<std::string>& extra = {})
{
    RunSetup setup;
    setup.dir = s.path;
    setup.stdoutPath = s.file("out.htm");
    std::vector<std::string> args = extra;
    args.push_back(page);
    Checked c;
    c.child = runZeilen(args, setup);
    korvalis::layout::Checker checker;
    std::FILE* f = std::fopen(s.file("out.htm").c_str(), "rb");
    std::vector<char> buffer(1 << 16);
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f)) {
        std::string_view piece(buffer.data(), got);
        checker.feed(piece);
        if (c.head.size() < buffer.size()) c.head.append(piece.substr(0, buffer.size() - c.head.size()));
        c.tail.append(piece);
        if (c.tail.size() > 2 * buffer.size()) c.tail.erase(0, c.tail.size() - buffer.size());
    }
    std::fclose(f);
    c.summary = checker.finish();
    return c;
}

std::size_t count(std::string_view s, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Bytes of no page at all: the layout holds, memory stays small, nothing crashes.
TEST(ZeilenBadInput, BinaryFiles)
{
    Scratch s;
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    {
        PageWriter w(s.file("zufall.bin"));
        std::string block(1 << 16, '\0');
        for (int i = 0; i < 32; ++i) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x);
            }
            // Some table tags among the noise, so that the tree builder has work.
            block.replace(std::size_t(i) * 100, 16, "<table><tr><td>");
            w.put(block);
        }
    }
    for (const std::string& page : {s.file("zufall.bin"), korvalisBinary, zeilen}) {
        for (const char* charset : {"", "utf-8", "utf-16le", "shift_jis"}) {
            SCOPED_TRACE(page + " " + charset);
            std::vector<std::string> extra;
            if (*charset) extra = {"-e", charset};
            Checked c = convertChecked(s, page, extra);
            EXPECT_EQ(c.child.status, 0) << c.child.err;
            EXPECT_EQ(c.summary.problem, "");
            EXPECT_LT(c.child.peakKiB, boundKiB);
            // Random bytes are no UTF-8: said once, however many there are.
            if (std::string_view(charset) == "utf-8") {
                EXPECT_EQ(count(c.child.err, "U+FFFD"), 1u) << c.child.err;
            }
            // Each message is one line that names the page.
            for (std::size_t at = 0; at < c.child.err.size();) {
                std::size_t end = c.child.err.find('\n', at);
                ASSERT_NE(end, std::string::npos);
                EXPECT_EQ(c.child.err.compare(at, 17 + page.size() + 2, "korvalis-zeilen: " + page + ": "), 0)
                    << c.child.err.substr(at, end - at);
                at = end + 1;
            }
        }
    }
}

// NUL bytes: the standard drops them in cell text, and korvalis must never see one.
TEST(ZeilenBadInput, NulBytes)
{
    Scratch s;
    std::string page("<table><tr><td>a\0b</td><td>\0</td><td>c</td></tr></table>\0\0", 58);
    s.write("nul.html", page);
    Checked c = convertChecked(s, s.file("nul.html"));
    EXPECT_EQ(c.child.status, 0);
    EXPECT_EQ(c.summary.problem, "");
    EXPECT_EQ(body(c.head), "<table>\n<tr>\n<td>\nab\n</td>\n<td>\n</td>\n<td>\nc\n</td>\n</tr>\n</table>\n");
}

// A page cut anywhere (in a tag, an attribute, a reference, a comment, a character) still
// gives a whole layout, and the table it had begun.
TEST(ZeilenBadInput, TruncatedPages)
{
    Scratch s;
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>T</title></head><body>"
        "<table border=\"1\"><tr><th title='x'>K\xc3\xa4se</th><th>Preis &amp; Menge</th></tr>"
        "<!-- ein Kommentar --><tr><td>&Auml;pfel&nbsp;</td><td rowspan=\"2\">1,20 &#8364;</td></tr>"
        "<tr><td><script>var s = '</td>';</script>Birnen</td></tr></table></body></html>";
    for (std::size_t cut = 0; cut <= page.size(); cut += 3) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        s.write("cut.html", page.substr(0, cut));
        Checked c = convertChecked(s, s.file("cut.html"));
        EXPECT_EQ(c.child.status, 0);
        EXPECT_EQ(c.summary.problem, "");
        // Once the first cell's text is in, the table is there.
        if (cut >= page.find("</th>")) {
            EXPECT_GE(c.summary.tables, 1u);
        }
    }
}

// 10,000 tables, each in the cell of the one before: bounded memory, a message, a whole layout.
TEST(ZeilenBadInput, TenThousandNestedTables)
{
    Scratch s;
    {
        PageWriter w(s.file("tief.html"));
        for (int i = 0; i < 10000; ++i) w.put("<table><tr><td>" + std::to_string(i) + " ");
    }
    Checked c = convertChecked(s, s.file("tief.html"));
    EXPECT_EQ(c.child.status, 0);
    EXPECT_EQ(c.summary.problem, "");
    EXPECT_LT(c.child.peakKiB, boundKiB);
    EXPECT_GE(c.summary.tables, 32u) << "at least 32 levels are tables of their own";
    EXPECT_EQ(c.child.err.rfind("korvalis-zeilen: " + s.file("tief.html") + ": ", 0), 0u) << c.child.err;
    EXPECT_NE(c.child.err.find("verschachtelt"), std::string::npos) << "flattening must be said: " << c.child.err;
    // The innermost text is still written, as text of some cell: inner tables come first.
    EXPECT_NE((c.head + c.tail).find("9999"), std::string::npos);
}

// Every cell spans 65534 rows: each row starts right of all spans above it, no rows are
// invented past the row group, and memory is the pending spans only.
TEST(ZeilenBadInput, RowspanOnEveryCell)
{
    Scratch s;
    const int rows = 200, cellsPerRow = 5;
    {
        PageWriter w(s.file("spann.html"));
        w.put("<table>");
        for (int r = 0; r < rows; ++r) {
            w.put("<tr>");
            for (int c = 0; c < cellsPerRow; ++c) w.put("<td rowspan=65534>x");
        }
        w.put("</table>");
    }
    Checked c = convertChecked(s, s.file("spann.html"));
    EXPECT_EQ(c.child.status, 0) << c.child.err;
    EXPECT_EQ(c.summary.problem, "");
    EXPECT_LT(c.child.peakKiB, boundKiB);
    EXPECT_EQ(c.summary.rows, std::size_t(rows)) << "rows past the row group were invented";
    // Row r holds its own cells right of the (r - 1) * 5 slots spanned from above.
    EXPECT_EQ(c.summary.cells, std::size_t(cellsPerRow) * rows * (rows + 1) / 2);
    std::size_t lastRow = c.tail.rfind("<tr>\n");
    ASSERT_NE(lastRow, std::string::npos);
    EXPECT_EQ(count(std::string_view(c.tail).substr(lastRow), "<td>\nx\n</td>\n"), std::size_t(cellsPerRow * rows));
}

// One cell of 100 MB: split into lines korvalis joins back, never held whole, nothing lost.
TEST(ZeilenBadInput, HundredMegabyteCell)
{
    Scratch s;
    const std::size_t words = largeMegabytes * 1000 * 1000 / 10;
    {
        PageWriter w(s.file("riesig.html"));
        w.put("<table><tr><td>Anfang</td><td>");
        std::string block;
        for (int i = 0; i < 10000; ++i) block += "Wort&amp;" + std::string(i % 7 == 0 ? "\n" : " ");
        for (std::size_t i = 0; i < words / 10000; ++i) w.put(block);
        w.put("Ende</td></tr></table>");
    }
    Checked c = convertChecked(s, s.file("riesig.html"));
    EXPECT_EQ(c.child.status, 0);
    EXPECT_EQ(c.summary.problem, "");
    EXPECT_LT(c.child.peakKiB, boundKiB);
    EXPECT_EQ(c.summary.cells, 2u);
    EXPECT_EQ(c.summary.longRows, 1u);
    // "Wort& " is 6 bytes a word; the lines are joined without blanks, so a split keeps them.
    struct stat st{};
    ASSERT_EQ(::stat(s.file("out.htm").c_str(), &st), 0);
    EXPECT_GT(std::size_t(st.st_size), words * 5);
    const std::string closing = "\n</td>\n</tr>\n</table>\n";
    ASSERT_TRUE(c.tail.ends_with(closing));
    std::string lastLines = c.tail.substr(0, c.tail.size() - closing.size());
    lastLines = lastLines.substr(lastLines.size() - 64);
    lastLines.erase(std::remove(lastLines.begin(), lastLines.end(), '\n'), lastLines.end());
    EXPECT_TRUE(lastLines.ends_with("Wort& Wort& Ende")) << lastLines;
    // The row is too long for korvalis: say so, naming the table and the row.
    EXPECT_NE(c.child.err.find(": Tabelle 1, Zeile 1: "), std::string::npos) << c.child.err;
    EXPECT_NE(c.child.err.find("32767"), std::string::npos) << c.child.err;
}

}  // namespace
