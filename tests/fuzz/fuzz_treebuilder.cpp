// Tree construction over any page, as a document or as a fragment in a table context: no crash,
// bounded memory, and every table, row and cell it opens is closed.
#include "tests/fuzz/fuzz_common.h"
#include "zeilen/pipeline.h"

#include <cstdint>
#include <string_view>

using namespace korvalis;

namespace {

std::size_t count(std::string_view s, std::string_view line)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = s.find(line, at)) != std::string_view::npos; at += line.size())
        if (at == 0 || s[at - 1] == '\n') ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 200000) return 0;
    // The first byte picks the context: a whole document mostly, else one of the fragment cases.
    static constexpr std::string_view contexts[] = {"table", "tbody", "tr", "td", "caption",
                                                    "colgroup", "select", "template", "svg svg",
                                                    "math mi", "textarea", "html"};
    PipelineOptions options;
    std::uint8_t pick = data[0];
    if (pick >= 0xC0) options.fragmentContext = contexts[pick % std::size(contexts)];
    std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> warnings;
    std::string out = convertPage(page, options, &warnings);
    FUZZ_CHECK(count(out, "<table>\n") == count(out, "</table>\n"));
    FUZZ_CHECK(count(out, "<tr>\n") == count(out, "</tr>\n"));
    FUZZ_CHECK(count(out, "<td>\n") + count(out, "<th>\n") ==
               count(out, "</td>\n") + count(out, "</th>\n"));
    FUZZ_CHECK(warnings.size() < 64);
    return 0;
}
