// Writes a deterministic HTML page of price tables, one tag or cell text per line, of about the
// size asked for: genpage MEGABYTES crlf|lf OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fixed-seed xorshift generator picks cell texts, row counts and tag spellings, and main appends
// the page line by line to a string in memory. That string goes to the file whenever it has passed
// 1 MiB after a table, and once more at the end. Every draw advances this one state, so a draw
// added or dropped changes what follows it. The seed must not be 0, from which the shifts would
// only ever give 0.
std::uint64_t state = 0x2545F4914F6CDD1DULL;

// Answers 0 to n - 1; n must not be 0.
unsigned next(unsigned n)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return unsigned(state % n);
}

// Latin-1 bytes, as pages of that time stored their umlauts.
const char* const items[] = {"\xc4pfel Boskoop", "Birnen Williams", "S\xfc\xdfmost naturtr\xfc" "b", "Walnusskerne",
                             "K\xe4se vom Hof", "Gr\xfcne Bohnen", "Kartoffeln festkochend", "M\xf6hren",
                             "Wei\xdfkohl", "Honig aus der Region", "Eier Freiland", "Butter"};
// The literals are split after \xfc because a hex escape takes every hex digit that follows it,
// and c is one.
const char* const units[] = {"1&nbsp;kg", "500 g", "250&nbsp;g", "1 l", "St\xfc" "ck", "10 St\xfc" "ck"};
const char* const origins[] = {"Bodensee", "S\xfc" "dtirol", "Altes Land", "Pfalz", "eigener Anbau", "M\xfcnsterland"};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: genpage MEGABYTES crlf|lf OUTPUT\n");
        return 2;
    }
    const std::size_t target = std::size_t(std::atof(argv[1]) * 1000 * 1000);
    const char* eol = std::strcmp(argv[2], "lf") == 0 ? "\n" : "\r\n";
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    std::string page;
    std::size_t written = 0;
    auto line = [&](const std::string& text) { page += text; page += eol; };
    // Moves the pending bytes into the written count, so the sum that the table loop tests stays
    // the same.
    auto flush = [&] {
        std::fwrite(page.data(), 1, page.size(), out);
        written += page.size();
        page.clear();
    };
    line("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
    line("<html>");
    line("<head><title>Preislisten</title></head>");
    line("<body>");
    // Checked only before a table, so the page may run past the target by up to a table and the
    // closing lines.
    for (int table = 1; written + page.size() < target; ++table) {
        line("<h2>Preisliste " + std::to_string(table) + "</h2>");
        line("<TABLE border=\"1\" cellpadding=\"4\">");
        line("<TR class=\"kopf\">");
        for (const char* head : {"Artikel", "Einheit", "Herkunft", "Preis"}) {
            line("<TH>");
            line(head);
            line("</TH>");
        }
        line("</TR>");
        const int rows = 20 + int(next(200));
        for (int r = 0; r < rows; ++r) {
            line(next(2) ? "<tr>" : "  <TR>");
            line("  <td>");
            line(std::string("    ") + items[next(std::size(items))]);
            line("  </td>");
            line("  <TD align=\"right\">");
            line(units[next(std::size(units))]);
            line("  </TD>");
            line("  <td>");
            if (next(8) == 0) line("<i>Bio</i>");
            line(origins[next(std::size(origins))]);
            line("  </td>");
            line("  <td align=right>");
            // The part after the comma runs from 10 to 99, so it has two digits: draws of 7 and 5
            // give 7,15.
            line(std::to_string(next(40)) + "," + std::to_string(10 + next(90)) + (next(5) == 0 ? " *" : ""));
            line("  </td>");
            line("</tr>");
        }
        line("<tr>");
        line("<td>");
        line("Summe");
        line("</td>");
        line("<td>");
        line("</td>");
        line("</tr>");
        line("</TABLE>");
        line("<p>* aus eigenem Anbau&nbsp;| Stand: Dezember</p>");
        // Only between tables, so the string stays near 1 MiB plus one table.
        if (page.size() > (1u << 20)) flush();
    }
    line("</body>");
    line("</html>");
    flush();
    return std::fclose(out) == 0 ? 0 : 1;
}
