// The split pipeline (the table builder, the encoder and the output on a second thread, fed the
// tree builder's recorded calls) against the single-thread one: the same bytes, and each warning
// in the same place among them, over the corpus pages and small cases, for any chunking and block
// size and wherever the split begins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "html/tablelane.h"
#include "tests/html/hex.h"
#include "zeilen/pipeline.h"

using namespace korvalis;

namespace {

constexpr std::size_t never = std::string::npos;

struct Run {
    Pipeline* p = nullptr;
    std::string out;   // the output with each warning as a line of its own where it was told
};

void keepBytes(void* c, std::string_view b) { static_cast<Run*>(c)->out.append(b); }

// As the command does: the lines made before a warning go out first.
void keepWarning(void* c, std::string_view m)
{
    auto& r = *static_cast<Run*>(c);
    handOnLines(r.p->tables);
    r.out += "\n!! ";
    r.out += m;
    r.out += '\n';
}

struct Way {
    std::size_t splitAt = never;   // the split begins before the chunk that starts here
    std::size_t blockSize = handoverBlockSize;
    std::size_t chunk = 128 * 1024;
};

std::string convert(std::string_view page, const PipelineOptions& options, const Way& way)
{
    auto p = std::make_unique<Pipeline>();
    Run r;
    r.p = p.get();
    p->blockSize = way.blockSize;
    startPipeline(*p, options, keepBytes, keepWarning, &r);
    bool told = false;
    for (std::size_t at = 0;; at += way.chunk) {
        if (at >= way.splitAt) splitPipeline(*p);
        if (at >= page.size()) break;
        feedPipeline(*p, page.substr(at, way.chunk));
        // The command's notice of replaced bytes, told in its place.
        if (!told && inputReplaced(*p)) {
            told = true;
            warnInOrder(*p, "ersetzt");
        }
    }
    finishPipeline(*p);
    if (!told && inputReplaced(*p)) warnInOrder(*p, "ersetzt");
    return r.out;
}

// Where two outputs first differ, with the bytes around it.
std::string firstDifference(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::size_t from = i < 40 ? 0 : i - 40;
    return "at byte " + std::to_string(i) + "\nsingle: " + korvalis::testing::hex(a.substr(from, 80)) +
           "\nsplit:  " + korvalis::testing::hex(b.substr(from, 80));
}

// The ways a page is split: from the start and from its middle, blocks of the usual size and ones
// so small that most texts and warnings run on into the next block. Each is held to the single
// thread fed the same chunks, since a notice told between chunks stands where its chunk ended.
// Answers the single-thread output of the first way.
std::string expectSameSplit(std::string_view page, const PipelineOptions& options = {})
{
    const Way ways[] = {
        {0, handoverBlockSize, 128 * 1024},
        {0, 130, 4096},              // the smallest block: 2 * 64 bytes of slack and 2 to spare
        {page.size() / 2, 300, 1000},
        {0, 4096, 7},
    };
    std::string first;
    for (const Way& way : ways) {
        SCOPED_TRACE("split at " + std::to_string(way.splitAt) + ", blocks of " + std::to_string(way.blockSize) +
                     ", chunks of " + std::to_string(way.chunk));
        std::string single = convert(page, options, Way{never, way.blockSize, way.chunk});
        std::string split = convert(page, options, way);
        EXPECT_EQ(split.size(), single.size());
        EXPECT_TRUE(split == single) << firstDifference(single, split);
        if (first.empty()) first = single;
    }
    return first;
}

std::string repeated(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(SplitPipeline, SmallCases)
{
    const std::string words = repeated("Wort \xc2\xa0", 20000);  // 140 KB: slices, U+00A0 across them
    const struct {
        const char* name;
        std::string page;
        bool warns = false;   // the case reaches a warning, whose place is compared too
    } cases[] = {
        // The lane's commands: cells, rows, short texts, their ends implied.
        {"plain rows", "<table><tr><td>a<td>b<th>c</th></tr><tr><td>d</td></table>"},
        // Texts of 1, 32 and 33 bytes: the short command and the general one.
        {"text lengths", "<table><td>x<td>" + std::string(32, 'y') + "<td>" + std::string(33, 'z') + "</table>"},
        // U+0000 in cell text is dropped by the tree builder, not by the recorder.
        {"nul in text", std::string("<table><td>a\0b<td>\0\0<td>c\0</table>", 33)},
        // Spans: parsed in the recording thread, the quirks rule applied in the replaying one.
        {"spans, quirks", "<table><tr><td colspan=3 rowspan=0>a<td rowspan=2>b<tr><td>c<tr><td>d</table>"},
        {"spans, no quirks", "<!DOCTYPE html><table><tr><td colspan='2;' rowspan=0>a<td rowspan=-1 colspan=abc>b"
                             "<tr><td>c<tr><td rowspan=65535 colspan=1001>d</table>"},
        {"long span value", "<table><td colspan=\"" + std::string(5000, ' ') + "2\">a<td>b</table>"},
        // Row groups, breaks, blocks, a select's shown option.
        {"groups and breaks", "<table><thead><tr><th>k<br>l<tbody><tr><td>m<div>n</div>o</td></tbody>"
                              "<tfoot><td><p>p<select><option>q<option selected>r</select></table>"},
        // Nested tables, and tables nested past the builder's depth (its warning, the flat text).
        {"nested", "<table><td>a<table><td>b</table>c</table>"},
        {"deep", repeated("<table><tr><td>t", 300) + "innen" + repeated("</table>", 300), true},
        // Text foster-parented out of a table, raw text, comments.
        {"foster and raw", "<table>vor<tr><td><script>x<td></script>y<!-- <td> --><style>td{}</style></table>"},
        // A text of many slices; a row too long for korvalis: the table builder's warning.
        {"long cell", "<table><td>" + words + "<td>Ende</table>", true},
        // The tree builder's warnings: elements nested too deep, an option's text too long.
        {"deep elements", "<table><td>a" + repeated("<span>", 1100) + "b</table>", true},
        {"long option", "<table><td><select><option>" + words + "</select></table>", true},
        // Invalid UTF-8: the command's notice, recorded among the lines.
        {"replaced", "<meta charset=utf-8><table><td>a\xff" + repeated("<tr><td>x\xfe", 10000) + "</table>", true},
        // An unclosed table at the end of the page.
        {"unclosed", "<table><tr><td>a<td>b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string single = expectSameSplit(c.page);
        EXPECT_EQ(single.find("\n!! ") != std::string::npos, c.warns);
    }
}

// Every output charset goes through the encoder on the second thread.
TEST(SplitPipeline, OutputCharsets)
{
    const std::string page = "<table>" + repeated("<tr><td>M\xc3\xbcller &euro; \xe2\x80\x94 \xe4\xb8\xad<td>2</td>\n", 4000) +
                             "</table>";
    for (const char* name : {"utf-8", "windows-1252", "cp850", "iso-8859-15"}) {
        SCOPED_TRACE(name);
        PipelineOptions options;
        options.inputEncoding = encodingForLabel("utf-8");
        options.outputEncoding = outputEncodingForLabel(name);
        ASSERT_NE(options.outputEncoding, noEncoding);
        expectSameSplit(page, options);
    }
}

TEST(SplitPipeline, CorpusPages)
{
    std::filesystem::path dir = std::filesystem::path(ZEILEN_SHARED) / "corpus";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".htm") && !name.ends_with(".html")) continue;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        expectSameSplit(bytes.str());
        ++pages;
    }
    EXPECT_GT(pages, 0);
}

namespace {

// The table builder's own recording and replay, without a thread: each full block is replayed
// at once onto the real builder.
struct Replaying {
    TableBuilder recorder;
    TableBuilder real;
    TableReplay replay;
    std::vector<char> block;
    std::string out;
};

void keepLines(void* c, std::string_view s) { static_cast<std::string*>(c)->append(s); }

void keepBuilderWarning(void* c, std::string_view m)
{
    auto& out = *static_cast<std::string*>(c);
    out += "\n!! ";
    out += m;
    out += '\n';
}

void replayBlock(void* c)
{
    auto& r = *static_cast<Replaying*>(c);
    replayTableCommands(r.real, r.replay, std::string_view(r.block.data(), std::size_t(r.recorder.recordAt - r.block.data())));
    r.recorder.recordAt = r.block.data();
}

using Steps = std::function<void(TableBuilder&)>;

// The calls as the tree builder makes them: a lane step first, the general one where it refuses.
void text(TableBuilder& b, int table, std::string_view s)
{
    if (laneText<true>(b, table, s)) return;
    for (std::size_t nul; (nul = s.find('\0')) != std::string_view::npos; s.remove_prefix(nul + 1))
        if (nul > 0) cellText(b, table, s.substr(0, nul));
    if (!s.empty()) cellText(b, table, s);
}

void row(TableBuilder& b)
{
    if (!laneBeginRow(b)) beginRow(b);
}

void cell(TableBuilder& b, bool header)
{
    if (!laneBeginCell(b, header)) beginCell(b, header, nullptr, nullptr);
}

void nextCell(TableBuilder& b, bool header)
{
    if (laneNextCell(b, header)) return;
    endCell(b);
    beginCell(b, header, nullptr, nullptr);
}

void endRowLane(TableBuilder& b)
{
    if (!laneEndRow(b)) endRow(b);
}

std::string direct(const Steps& steps)
{
    TableBuilder b;
    std::string out;
    startTableBuilder(b, keepLines, keepBuilderWarning, &out, nullptr);
    steps(b);
    finishTables(b);
    return out;
}

std::string recorded(const Steps& steps, std::size_t blockSize)
{
    auto r = std::make_unique<Replaying>();
    startTableBuilder(r->real, keepLines, keepBuilderWarning, &r->out, nullptr);
    r->block.assign(blockSize + 64, '\0');  // past the block: room for the cleaning's 16-byte loads
    startRecording(r->recorder, replayBlock, r.get(), r->block.data(), r->block.data() + blockSize - recordSlack);
    steps(r->recorder);
    finishTables(r->recorder);
    replayBlock(r.get());
    return r->out;
}

}  // namespace

// Each command, replayed, does what its call does on the builder itself, whatever the block size.
TEST(SplitPipeline, RecordedCallsReplayed)
{
    const std::string slices = std::string(70000, 'x') + " \xc2\xa0 " + std::string(70000, 'y');
    const struct {
        const char* name;
        Steps steps;
    } cases[] = {
        // The lane's steps, texts short and long, a U+0000 the replay drops as the tree builder does.
        {"lane", [](TableBuilder& b) {
             beginTable(b, false);
             row(b);
             cell(b, false);
             text(b, 0, std::string_view("a\0b", 3));
             nextCell(b, true);
             text(b, 0, std::string(40, 'z'));
             if (!laneEndCell(b)) endCell(b);
             endRowLane(b);
             row(b);
             cell(b, false);
             text(b, 0, std::string_view("\0", 1));
             endRowLane(b);
             endTable(b);
         }},
        // The general calls, with spans parsed before the replay and the quirks rule after it.
        {"general", [](TableBuilder& b) {
             const std::string two = "2", zero = "0", bad = "x";
             beginTable(b, true);
             beginRowGroup(b);
             beginRow(b);
             beginCell(b, false, &two, &zero);
             cellText(b, 0, "gespannt");
             cellBreak(b, 0);
             cellText(b, 0, "weiter");
             beginCell(b, true, &bad, nullptr);
             cellText(b, 0, "k");
             endCell(b);
             endRow(b);
             beginRow(b);
             beginCell(b, false, nullptr, &two);
             endRowGroup(b);
             endTable(b);
         }},
        // A text of several slices with U+00A0 between them, and a row too long for korvalis (a warning).
        {"slices", [slices](TableBuilder& b) {
             beginTable(b, false);
             row(b);
             cell(b, false);
             cellText(b, 0, slices);
             nextCell(b, false);
             text(b, 0, "Ende");
         }},
        // Tables nested past the depth limit and past 255, the widest table number of a short text.
        {"deep", [](TableBuilder& b) {
             for (int i = 0; i < 300; ++i) {
                 beginTable(b, false);
                 row(b);
                 cell(b, false);
                 text(b, i, std::to_string(i));
             }
             text(b, 299, "innen");
             for (int i = 0; i < 300; ++i) endTable(b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = direct(c.steps);
        EXPECT_NE(want.find("<table>"), std::string::npos);
        for (std::size_t blockSize : {std::size_t(130), std::size_t(1000), handoverBlockSize}) {
            SCOPED_TRACE("blocks of " + std::to_string(blockSize));
            std::string got = recorded(c.steps, blockSize);
            EXPECT_TRUE(got == want) << firstDifference(want, got);
        }
    }
}
