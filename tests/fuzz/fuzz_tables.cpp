// The table builder under a random sequence of calls, with its limits lowered so that long
// cells, streamed rows, flattened tables and dropped rowspans all happen: only the allowed
// lines, tags balanced, text lines as korvalis joins them back, and the same layout whatever
// the chunking of the texts.
#include "html/charset.h"
#include "html/tables.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace korvalis;

namespace {

struct Sink {
    std::string out;
    std::vector<std::string> warnings;
};

void lines(void* c, std::string_view s) { static_cast<Sink*>(c)->out.append(s); }
void warned(void* c, std::string_view s) { static_cast<Sink*>(c)->warnings.emplace_back(s); }

const char* const spanValues[] = {"1", "2", "3", "0", "abc", "2;", " 3", "1001", "+4", "-1", "-0", "70000", ""};

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size - at);
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }
};

// The table builder is given text as the tokenizer hands it on: valid UTF-8 (invalid bytes became
// U+FFFD in the decoder), in whole characters. Where long lines break is decided per character.
std::string asDecoded(const std::string& bytes)
{
    Decoder d;
    startDecoder(d, utf8Encoding());
    std::string out;
    decode(d, bytes, out);
    finishDecoder(d, out);
    closeDecoder(d);
    return out;
}

// Replays the calls; with `pieces` every text goes in one character at a time.
Sink replay(const std::uint8_t* data, std::size_t size, bool pieces, const Encoder* encoder)
{
    Sink sink;
    TableBuilder b;
    b.lineLimit = 48;
    b.rowLimit = 48;
    b.depthLimit = 6;
    b.heldLimit = 300;
    b.spanTextLimit = 200;
    b.pieceLimit = 24;
    startTableBuilder(b, lines, warned, &sink, encoder);
    Reader r{data, size};
    auto text = [&](int table, const std::string& s) {
        if (!pieces) return cellText(b, table, s);
        for (std::size_t at = 0; at < s.size();) {
            std::size_t n = 1;
            while (at + n < s.size() && (s[at + n] & 0xC0) == 0x80) ++n;
            cellText(b, table, std::string_view(s).substr(at, n));
            at += n;
        }
    };
    while (r.at < r.size) {
        unsigned op = r.byte() % 14;
        switch (op) {
        case 0: beginTable(b, r.byte() & 1); break;
        case 1: endTable(b); break;
        case 2: beginRowGroup(b); break;
        case 3: endRowGroup(b); break;
        case 4: beginRow(b); break;
        case 5: endRow(b); break;
        case 6: {
            unsigned flags = r.byte();
            std::string colspan = spanValues[r.byte() % std::size(spanValues)];
            std::string rowspan = spanValues[r.byte() % std::size(spanValues)];
            beginCell(b, flags & 1, flags & 2 ? &colspan : nullptr, flags & 4 ? &rowspan : nullptr);
            break;
        }
        case 7: endCell(b); break;
        case 8: cellBreak(b, int(r.byte() % 12) - 1); break;
        case 9: {
            // Long words and blanks, to be broken into lines.
            std::string s;
            unsigned n = r.byte();
            for (unsigned i = 0; i < n; ++i) s += i % 13 == 12 ? ' ' : char('a' + i % 26);
            text(b.open + b.flattened - 1, s);
            break;
        }
        default: {
            int table = int(r.byte() % 12) - 1;
            text(table, asDecoded(r.bytes(r.byte() % 40)));
            break;
        }
        }
    }
    finishTables(b);
    return sink;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void checkLayout(const Sink& sink, const Encoder* encoder)
{
    const std::string& out = sink.out;
    FUZZ_CHECK(out.empty() || out.back() == '\n');
    bool tooLong = false;
    for (const std::string& w : sink.warnings) tooLong = tooLong || w.find("länger als") != std::string::npos;
    // Per open table: 0 between rows, 1 in a row, 2 in a cell.
    std::vector<int> tables;
    std::string cellText;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end + 1;
        int* state = tables.empty() ? nullptr : &tables.back();
        if (line == "<table>") {
            FUZZ_CHECK(!state || *state == 0);
            tables.push_back(0);
        } else if (line == "</table>") {
            FUZZ_CHECK(state && *state == 0);
            tables.pop_back();
        } else if (line == "<tr>") {
            FUZZ_CHECK(state && *state == 0);
            *state = 1;
        } else if (line == "</tr>") {
            FUZZ_CHECK(state && *state == 1);
            *state = 0;
        } else if (line == "<td>" || line == "<th>") {
            FUZZ_CHECK(state && *state == 1);
            *state = 2;
            cellText.clear();
        } else if (line == "</td>" || line == "</th>") {
            FUZZ_CHECK(state && *state == 2);
            *state = 1;
            FUZZ_CHECK(cellText.find("  ") == std::string::npos);
        } else {
            // A text line: inside a cell, never a tag for korvalis, nothing it would trim.
            FUZZ_CHECK(state && *state == 2);
            FUZZ_CHECK(!line.empty() && line[0] != '<');
            FUZZ_CHECK(line.front() != ' ' && line.back() != ' ');
            for (char c : line) FUZZ_CHECK(c != 0x1A && (c == ' ' || !isWhite(c)));
            FUZZ_CHECK(line.find("\xC2\xA0") == std::string::npos);
            FUZZ_CHECK((encoder ? encodedLength(*encoder, line) : line.size()) <= 48 || tooLong);
            cellText += line;
        }
    }
    FUZZ_CHECK(tables.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 8192) return 0;
    // Lengths in UTF-8, or in a single-byte charset where "&#N;" stands for what it cannot hold.
    Encoder latin;
    startEncoder(latin, windows1252Encoding());
    const Encoder* encoder = data[0] & 1 ? &latin : nullptr;
    Sink whole = replay(data + 1, size - 1, false, encoder);
    checkLayout(whole, encoder);
    Sink bytes = replay(data + 1, size - 1, true, encoder);
    FUZZ_CHECK(bytes.out == whole.out);
    return 0;
}
