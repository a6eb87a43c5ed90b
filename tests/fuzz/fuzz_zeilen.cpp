// The whole korvalis-zeilen pipeline over arbitrary bytes: the output holds only the layout's
// lines with balanced tags, it is the same whatever the input's chunking, and korvalis's reading
// (the reference scan, held to the real one by fuzz_scan) finds exactly the rows and cells written.
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference.h"
#include "tests/html/layout_check.h"
#include "zeilen/pipeline.h"

#include <cstdint>
#include <memory>

using namespace korvalis;

namespace {

struct Sink {
    std::string out;
    std::vector<std::string> warnings;
};

void keepBytes(void* c, std::string_view b) { static_cast<Sink*>(c)->out.append(b); }
void keepWarning(void* c, std::string_view m) { static_cast<Sink*>(c)->warnings.emplace_back(m); }

// The rows as korvalis -all must read them from the layout: cell texts joined, ";" after each
// cell once the row has text, the last ";" dropped, rows without text left out.
std::vector<std::string> rowsOfLayout(std::string_view out)
{
    std::vector<std::string> rows;
    std::string row;
    std::size_t at = out.find('\n') + 1;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string_view line = out.substr(at, end - at);
        at = end + 1;
        if (line == "<tr>") {
            row.clear();
        } else if (line == "</td>" || line == "</th>") {
            if (!row.empty()) row += ';';
        } else if (line == "</tr>") {
            if (!row.empty()) rows.push_back(row.substr(0, row.size() - 1));
        } else if (line != "<table>" && line != "</table>" && line != "<td>" && line != "<th>") {
            row += line;
        }
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static const char* const inputs[] = {"", "utf-8", "windows-1252", "utf-16le", "utf-16be", "shift_jis",
                                         "gb18030", "iso-8859-2"};
    static const char* const outputs[] = {"", "utf-8", "windows-1252", "cp850", "iso-8859-15"};
    PipelineOptions options;
    options.inputEncoding = encodingForLabel(inputs[data[0] % std::size(inputs)]);
    options.outputEncoding = outputEncodingForLabel(outputs[(data[0] / 8) % std::size(outputs)]);
    const std::uint8_t chunkSeed = data[1];
    std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string> warnings;
    const std::string whole = convertPage(page, options, &warnings);

    // The same page in chunks whose lengths the page's own bytes decide, some of one byte; and so
    // again with the table builder on a second thread, fed blocks small enough that texts run on.
    for (bool split : {false, true}) {
        Sink sink;
        auto p = std::make_unique<Pipeline>();
        p->blockSize = 130 + chunkSeed % 64;
        startPipeline(*p, options, keepBytes, keepWarning, &sink);
        if (split) splitPipeline(*p);
        for (std::size_t at = 0; at < page.size();) {
            std::size_t n = 1 + (std::uint8_t(page[at]) ^ chunkSeed) % 37;
            if ((chunkSeed & 0x80) && n > 30) n *= 97;
            n = std::min(n, page.size() - at);
            feedPipeline(*p, page.substr(at, n));
            at += n;
        }
        finishPipeline(*p);
        FUZZ_CHECK(sink.out == whole);
        FUZZ_CHECK(sink.warnings == warnings);
    }

    const layout::Summary summary = layout::check(whole);
    if (!summary.problem.empty()) {
        ::write(2, summary.problem.data(), summary.problem.size());
        FUZZ_CHECK(summary.problem.empty());
    }
    // A row too long for korvalis is korvalis's fatal error 5; the pipeline must have said so.
    if (summary.longRows > 0) {
        FUZZ_CHECK(!warnings.empty());
        return 0;
    }
    // A NUL never stands in a korvalis row, so this end code word never matches.
    const std::string neverEnd(1, '\0');
    FUZZ_CHECK(reference::scan(whole, "", neverEnd, true) == rowsOfLayout(whole));
    return 0;
}
