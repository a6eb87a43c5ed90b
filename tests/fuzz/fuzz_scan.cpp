// The whole scan (reader, scanner, cleaning, writeRow) over an arbitrary work file with arbitrary
// code words in both modes: both result files hold the reference's row lines, as many as rowCount.
#include "extract/scanner.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference.h"
#include "textio/files.h"

#include <cstdint>

using namespace korvalis;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Below the longest text no line and no row can grow into fatal error 5.
    if (size < 3 || size > 30000) return 0;
    const bool allMode = data[0] & 1;
    scanMayUseAvx2 = !(data[0] & 2);
    std::size_t startLength = (data[1] & 7) % (size - 2);
    std::size_t endLength = (data[2] & 7) % (size - 2 - startLength + 1);
    std::size_t at = 3;
    auto take = [&](std::size_t n) {
        n = std::min(n, size - at);
        std::string word(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return word;
    };
    const std::string startWord = take(startLength);
    const std::string endWord = take(endLength);
    const std::string work = take(size);

    const std::vector<std::string> want = reference::scan(work, startWord, endWord, allMode);
    fuzz::writeFile(fuzz::path("korvalis.tmp"), work);
    openForReading(1, fuzz::path("korvalis.tmp"));
    openForWriting(2, fuzz::path("korvalis.aus"));
    openForWriting(3, fuzz::path("korvalis.csv"));
    long long rowCount = scanWorkFile(startWord, endWord, allMode);
    FUZZ_CHECK(closeAllFiles() == 0);

    std::string expected;
    for (const std::string& row : want) expected += row + "\r\n";
    FUZZ_CHECK(rowCount == (long long)want.size());
    FUZZ_CHECK(fuzz::readFile(fuzz::path("korvalis.aus")) == expected);
    FUZZ_CHECK(fuzz::readFile(fuzz::path("korvalis.csv")) == expected);
    return 0;
}
