// Cell cleaning over arbitrary lines: the same answer as the step-by-step reference, in both ways of
// finding the marks, and never a trailing blank, a tab or a "|".
#include "extract/clean.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference.h"
#include "textio/files.h"

#include <cstdint>
#include <cstring>

using namespace korvalis;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096) return 0;
    const std::string line = reference::trimmed(std::string(reinterpret_cast<const char*>(data), size));
    if (line.find('<') != std::string::npos) return 0;  // the scanner never passes such a line
    std::string scratch;
    const auto want = reference::clean(line);
    const auto got = cleanCellText(line, scratch);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) {
        FUZZ_CHECK(std::string(*got) == *want);
        FUZZ_CHECK(got->back() != ' ');
        FUZZ_CHECK(got->find('\t') == std::string_view::npos && got->find('|') == std::string_view::npos);
    }
    // The fast marks read whole blocks past the end, as the reader's lines allow.
    std::string padded = line + std::string(lineSlack, 'x');
    std::string_view inPlace(padded.data(), line.size());
    FUZZ_CHECK(cellMarksOfReadLine(inPlace) == cellMarks(line));
    const auto fast = cleanCellText(inPlace, cellMarksOfReadLine(inPlace), scratch);
    FUZZ_CHECK(fast.has_value() == want.has_value());
    if (fast) FUZZ_CHECK(std::string(*fast) == *want);
    return 0;
}
