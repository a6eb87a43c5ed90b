#pragma once
// The tables of a page as the tree builder finds them, laid out as a grid (spans, nesting)
// and written in the line layout korvalis reads: one tag a line, a cell's text on its own line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis {

struct Encoder;

/// Receives the layout's bytes, UTF-8, whole lines ending in "\n".
using LineHandler = void (*)(void* context, std::string_view utf8);
/// Receives a warning for standard error (German, without the program name or newline).
using WarningHandler = void (*)(void* context, std::string_view message);

/// Everything the table builder keeps: open tables, their pending rowspans, the open row.
struct TableBuilder {
    LineHandler output = nullptr;
    WarningHandler warning = nullptr;
    void* context = nullptr;
    const Encoder* encoder = nullptr;   // lengths for korvalis's limits are the encoded bytes
    // The builder's own fields follow.
    int tableCount = 0;
};

void startTableBuilder(TableBuilder& b, LineHandler output, WarningHandler warning, void* context,
                       const Encoder* encoder);

/// A table opens; `quirks` is the document's quirks mode (rowspan 0 means 1 there).
void beginTable(TableBuilder& b, bool quirks);
void endTable(TableBuilder& b);
/// thead, tbody or tfoot (explicit or implied); rowspan 0 and row limits end with it.
void beginRowGroup(TableBuilder& b);
void endRowGroup(TableBuilder& b);
void beginRow(TableBuilder& b);
void endRow(TableBuilder& b);
/// A td (header false) or th; the raw colspan and rowspan attribute values, nullptr when absent.
void beginCell(TableBuilder& b, bool header, const std::string* colspan, const std::string* rowspan);
void endCell(TableBuilder& b);
/// Visible text for the open cell of table `table` (0 the outermost open table).
void cellText(TableBuilder& b, int table, std::string_view utf8);
/// A <br> or a block element's bound inside that cell: white space.
void cellBreak(TableBuilder& b, int table);
/// End of the page: closes whatever is still open.
void finishTables(TableBuilder& b);

}  // namespace korvalis
