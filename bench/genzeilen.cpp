// Writes a deterministic HTML page of price tables of about the size asked for, for the
// korvalis-zeilen benchmark: genzeilen MEGABYTES lines|rows OUTPUT
//   lines: one tag or cell text a line, Latin-1 bytes declared by <meta>, as pages of 2006;
//   rows:  a whole row on one line, tab-indented, end tags left out, UTF-8 and entities.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fills tables with random rows in one of two layouts, collecting the text in a string that is
// written out in pieces. The mode word picks the doctype, the declared charset and the item list
// together, so the bytes agree with the declaration. All draws come from one xorshift state with a
// fixed seed, which must not be 0, and a draw added or removed shifts the ones after it.
std::uint64_t state = 0x2545F4914F6CDD1DULL;

unsigned next(unsigned n)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return unsigned(state % n);
}

const char* const latinItems[] = {"\xc4pfel Boskoop", "Birnen Williams", "S\xfc\xdfmost naturtr\xfc" "b",
                                  "Walnusskerne", "K\xe4se vom Hof", "Gr\xfcne Bohnen", "M\xf6hren", "Wei\xdfkohl"};
// The same products in the same order as latinItems, so an index means the same item in both
// layouts.
const char* const utf8Items[] = {"&Auml;pfel Boskoop", "Birnen <i>Williams</i>", "S\xc3\xbc\xc3\x9fmost naturtr\xc3\xbc" "b",
                                 "Walnusskerne", "K&auml;se vom Hof", "Gr\xc3\xbcne Bohnen", "M&ouml;hren", "Wei&szlig;kohl"};
// Plain ASCII with entities, so both layouts can share these lists whatever charset the page
// declares.
const char* const units[] = {"1&nbsp;kg", "500 g", "250&nbsp;g", "1 l", "St&uuml;ck", "10 St&uuml;ck"};
const char* const origins[] = {"Bodensee", "S&uuml;dtirol", "Altes Land", "Pfalz", "eigener Anbau", "M&uuml;nsterland"};

// The euro sign has to be an entity in the lines layout, as ISO-8859-1 has no such character.
std::string price()
{
    return std::to_string(next(40)) + "," + std::to_string(10 + next(90)) + "&nbsp;&euro;";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "lines") != 0 && std::strcmp(argv[2], "rows") != 0)) {
        std::fprintf(stderr, "usage: genzeilen MEGABYTES lines|rows OUTPUT\n");
        return 2;
    }
    // Decimal megabytes, fractions allowed: 0.5 gives 500000 bytes. Text that is no number gives
    // 0, and the page then holds no table.
    const std::size_t target = std::size_t(std::atof(argv[1]) * 1000 * 1000);
    const bool rows = std::strcmp(argv[2], "rows") == 0;
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    std::string page;
    std::size_t written = 0;
    auto line = [&](const std::string& text) { page += text; page += '\n'; };
    auto flush = [&] {
        // A short write ends the run with status 1, so written counts only bytes that stdio took.
        if (std::fwrite(page.data(), 1, page.size(), out) != page.size()) std::exit(1);
        written += page.size();
        page.clear();
    };
    line(rows ? "<!DOCTYPE html>" : "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
    line("<html><head>");
    line(rows ? "<meta charset=\"utf-8\">" : "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
    line("<title>Preislisten</title></head><body>");
    for (int table = 1; written + page.size() < target; ++table) {
        line("<h2>Preisliste " + std::to_string(table) + "</h2>");
        const int count = 20 + int(next(200));
        if (rows) {
            line("<table class=\"preise\">");
            line("\t<thead><tr><th>Artikel<th>Einheit<th>Herkunft<th>Preis");
            line("\t<tbody>");
            for (int r = 0; r < count; ++r)
                line(std::string("\t<tr><td>") + utf8Items[next(std::size(utf8Items))] + "<td>" +
                     units[next(std::size(units))] + "<td>" + origins[next(std::size(origins))] +
                     "<td class=\"preis\">" + price());
            line("\t<tr><td colspan=\"3\">Summe<td class=\"preis\">" + price());
            line("</table>");
        } else {
            line("<TABLE border=\"1\" cellpadding=\"4\">");
            line("<TR>");
            for (const char* head : {"Artikel", "Einheit", "Herkunft", "Preis"}) {
                line("<TH>");
                line(head);
                line("</TH>");
            }
            line("</TR>");
            for (int r = 0; r < count; ++r) {
                line("<tr>");
                // A braced list is evaluated left to right, so the draws come in column order. It
                // holds strings, not pointers, because price returns a temporary; the list lives
                // until the loop ends.
                for (const std::string& cell : {std::string(latinItems[next(std::size(latinItems))]),
                                                std::string(units[next(std::size(units))]),
                                                std::string(origins[next(std::size(origins))]), price()}) {
                    line("  <td>");
                    line("    " + cell);
                    line("  </td>");
                }
                line("</tr>");
            }
            line("</TABLE>");
        }
        line("<p>Stand: Dezember</p>");
        if (page.size() > (1u << 20)) flush();
    }
    line("</body></html>");
    flush();
    // fclose writes out what stdio still buffers, so a disk that fills up only then still gives
    // status 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
