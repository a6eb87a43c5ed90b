// The line reader over arbitrary bytes: the plain reader and the scan's cursor both give the lines
// of the reference, and those lines are the input without its line ends and NUL bytes.
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/reference.h"
#include "textio/files.h"
#include "textio/text.h"

#include <cstdint>

using namespace korvalis;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> want = reference::lines(bytes);
    for (const std::string& line : want)
        if (line.size() > maxTextLength) return 0;  // a fatal error by design
    const std::string file = fuzz::path("in");
    fuzz::writeFile(file, bytes);

    std::vector<std::string> plain;
    openForReading(1, file);
    while (!atEnd(1)) plain.push_back(readLine(1));
    closeFile(1);
    FUZZ_CHECK(plain == want);

    std::vector<std::string> viaCursor;
    openForReading(1, file);
    LineCursor cursor;
    std::string_view line;
    while (nextLine(1, cursor, line)) viaCursor.emplace_back(line);
    closeFile(1);
    FUZZ_CHECK(viaCursor == want);

    std::string joined, stripped;
    for (const std::string& l : want) joined += l;
    for (char c : bytes) {
        if (c == 26) break;
        if (c != '\0' && c != '\r' && c != '\n') stripped += c;
    }
    FUZZ_CHECK(joined == stripped);
    return 0;
}
