// The search for table tags the scanner cannot see, over arbitrary pages: the same answer however the
// page is cut into pieces, the same as a plain line-by-line reference, and the same from the file.
#include "extract/hidden.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>

using namespace korvalis;

namespace {

// Line by line: a line ends at CR or LF, the page at a Ctrl-Z; NUL is no text before a tag, but
// breaks a tag name.
bool reference(const std::string& page)
{
    std::string line;
    auto hides = [](const std::string& kept) {
        std::size_t start = kept.find_first_not_of(std::string(" \0", 2));
        for (std::size_t p = kept.find('<'); p != std::string::npos; p = kept.find('<', p + 1)) {
            if (p == start) continue;
            std::size_t i = p + 1;
            if (i < kept.size() && kept[i] == '/') ++i;
            if (i + 1 >= kept.size() || (kept[i] | 0x20) != 't') continue;
            char kind = char(kept[i + 1] | 0x20);
            if (kind != 'r' && kind != 'd' && kind != 'h') continue;
            if (i + 2 == kept.size()) return true;
            char after = kept[i + 2];
            if (after == '>' || after == '/' || after == ' ' || after == '\t') return true;
        }
        return false;
    };
    for (char c : page) {
        if (c == '\x1A') break;
        if (c == '\r' || c == '\n') {
            if (hides(line)) return true;
            line.clear();
        } else {
            line += c;
        }
    }
    return hides(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte chooses where the page is cut.
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = page.empty() ? 0 : data[0] % (page.size() + 1);
    const bool want = reference(page);

    HiddenTagSearch whole;
    searchHiddenTags(page, true, whole);
    FUZZ_CHECK(whole.found == want);

    // Two pieces, the unused end of the first carried into the second, as the file reader does.
    HiddenTagSearch pieces;
    std::size_t used = searchHiddenTags(std::string_view(page).substr(0, cut), false, pieces);
    FUZZ_CHECK(used <= cut);
    if (!pieces.found && !pieces.ended) searchHiddenTags(std::string_view(page).substr(used), true, pieces);
    FUZZ_CHECK(pieces.found == want);

    fuzz::writeFile(fuzz::path("korvalis.tmp"), page);
    FUZZ_CHECK(fileHidesTableTags(fuzz::path("korvalis.tmp")) == want);
    return 0;
}
