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

/// Receives the layout's bytes, UTF-8, whole lines ending in "\n" (a line too long for korvalis to
/// read at all may come in several calls, each ending at a character's end).
using LineHandler = void (*)(void* context, std::string_view utf8);
/// Receives a warning for standard error (German, without the program name or newline).
using WarningHandler = void (*)(void* context, std::string_view message);

/// A cell of the row being held: its first slot, its spans and where its text stands.
struct HeldCell {
    std::int64_t x = 0;
    std::int32_t colspan = 1;
    std::int32_t rowspan = 1;        // -1: down to the end of the row group
    std::size_t textStart = 0;       // in OpenTable::rowText
    std::size_t textLength = 0;
    std::size_t firstPiece = 0;      // the first SpanPiece right of x when the cell began
    bool header = false;
    bool streamed = false;           // its text went out as it came
};

/// A cell whose rowspan reaches into later rows, with the text its repeats show.
struct SpanCell {
    std::uint32_t textStart = 0;     // in OpenTable::spanText
    std::uint32_t textLength = 0;
    std::int32_t rowsLeft = 0;       // rows still to cover after the current one; -1: to the group's end
    bool header = false;
};

/// Slots [x, end) of the coming rows that a SpanCell covers; pieces never overlap.
struct SpanPiece {
    std::int32_t x = 0;              // rowspans reach no further right than slot 2^31
    std::int32_t end = 0;
    std::uint32_t cell = 0;
};

/// Bytes that grow in place: the first `size` of `bytes` are in use, the rest is room.
struct GrowingBytes {
    std::string bytes;
    std::size_t size = 0;
};

/// Where the line of a cell text being written stands.
struct LineState {
    std::size_t used = 0;            // encoded bytes of the line so far
    bool open = false;               // part of the line is written
    bool overlong = false;           // no place to break it was found within the limit
    char last = 0;                   // the last byte written of the line
};

/// A table being built.
struct OpenTable {
    int number = 0;                  // tables written, in document order, from 1
    long long rowNumber = 0;         // rows of this table begun, from 1
    bool quirks = false;
    bool inGroup = false;
    bool inRow = false;
    bool inCell = false;
    bool rowStreaming = false;       // the row's first slots are written already
    bool cellHasText = false;
    bool pendingBlank = false;
    bool pendingC2 = false;          // a 0xC2 byte ended the last text; U+00A0 if 0xA0 follows
    bool warnedSpans = false;
    bool warnedPieces = false;
    bool exactRow = false;           // rowLength is counted in encoded bytes
    bool laidOut = false;            // rowText holds the row's lines as written, tags and all
    bool irregular = false;          // a laid-out row with a cell that needs the general writing
    std::int64_t nextX = 0;          // where the next cell's search for a free slot starts
    std::int64_t writtenX = 0;       // slots of the row written
    std::size_t anchorPiece = 0;     // cursor of the free-slot search
    std::size_t emitPiece = 0;       // cursor of the writing
    std::size_t emitCell = 0;
    std::size_t spansBefore = 0;     // spans that began in earlier rows
    std::size_t held = 0;            // what this table's row holds (bytes and cells)
    std::size_t rowBytes = 0;        // UTF-8 bytes and separators korvalis would join
    std::size_t rowLength = 0;       // the same in encoded bytes, when exactRow
    std::size_t plainBytes = 0;      // rowBytes of a laid-out row's closed cells
    std::size_t unrecorded = 0;      // the row's last cells, begun in the fast lane, that have no HeldCell
    std::size_t fastFrom = 0;        // where the first of them starts in rowText
    std::size_t cellStart = 0;       // the open fast-lane cell's text start in rowText
    bool cellHeader = false;         // it is a th
    bool fastCell = false;           // the open cell is a fast-lane one
    GrowingBytes rowText;            // texts of the held cells, cleaned and escaped (laid out: with tags)
    std::vector<HeldCell> cells;
    std::string spanText;
    std::vector<SpanCell> spans;
    std::vector<SpanPiece> pieces;   // sorted by x
    std::vector<SpanPiece> fresh;    // pieces of spans begun in this row
    std::vector<SpanPiece> scratch;
    std::vector<std::uint32_t> remap;
    GrowingBytes carry;              // a streamed cell's text not yet written
    std::string keep;                // its first bytes, for the repeats
    LineState line;
    std::size_t streamedLength = 0;  // encoded bytes of the streamed text
};

/// Everything the table builder keeps: open tables, their pending rowspans, the open row.
struct TableBuilder {
    LineHandler output = nullptr;
    WarningHandler warning = nullptr;
    void* context = nullptr;
    const Encoder* encoder = nullptr;   // lengths for korvalis's limits are the encoded bytes
    // The builder's own fields follow.
    int tableCount = 0;
    // Limits; tests lower them to reach the rare paths with small inputs.
    std::size_t lineLimit = 32767;      // korvalis's longest line
    std::size_t rowLimit = 32767;       // korvalis's longest row text
    int depthLimit = 32;                // tables nested deeper are flattened
    std::size_t heldLimit = 256 * 1024; // text bytes (and 32 per cell) all held rows may hold
    std::size_t spanTextLimit = 256 * 1024;  // text kept for rowspan repeats, all tables
    std::size_t pieceLimit = 16384;     // pending rowspan pieces, all tables
    std::vector<OpenTable> tables;      // the first `open` are open; the rest are kept for reuse
    int open = 0;
    int flattened = 0;                  // open tables past the built ones; their text joins the cell
    std::size_t held = 0;
    std::size_t spanBytes = 0;
    std::size_t pieceCount = 0;
    bool warnedDepth = false;
    int warnings = 0;
    std::string out;                    // a buffer: its first outLength bytes are lines not yet handed on
    std::size_t outLength = 0;
    OpenTable* lane = nullptr;          // the innermost table while its open row is laid out, none flattened
    // Recording: the calls become commands for another builder (replayTableCommands), none is carried out.
    char* recordAt = nullptr;           // where the next command goes
    char* recordEnd = nullptr;          // set while recording; a command starts before it, recordSlack bytes follow
    void (*recordFull)(void* context) = nullptr;  // hands the full block on and sets recordAt/recordEnd anew
    void* recordContext = nullptr;
};

/// A replay's place in a command stream between blocks: a command whose bytes go on in the next one.
struct TableReplay {
    unsigned char command = 0;
    std::int32_t table = 0;
    std::size_t missing = 0;            // payload bytes still to come
    std::string payload;
};

/// Resets the builder; `encoder` may be nullptr (lengths are then the UTF-8 bytes).
void startTableBuilder(TableBuilder& b, LineHandler output, WarningHandler warning, void* context,
                       const Encoder* encoder);

/// A table opens; `quirks` is the document's quirks mode (rowspan 0 means 1 there).
void beginTable(TableBuilder& b, bool quirks);
/// The innermost open table ends (its open cell and row with it).
void endTable(TableBuilder& b);
/// thead, tbody or tfoot (explicit or implied); rowspan 0 and row limits end with it.
void beginRowGroup(TableBuilder& b);
/// The row group ends; rowspans reaching past it end here.
void endRowGroup(TableBuilder& b);
/// A tr of the innermost table; implies a row group when none is open.
void beginRow(TableBuilder& b);
/// The row ends and is written.
void endRow(TableBuilder& b);
/// A td (header false) or th; the raw colspan and rowspan attribute values, nullptr when absent.
void beginCell(TableBuilder& b, bool header, const std::string* colspan, const std::string* rowspan);
/// The open cell of the innermost table ends.
void endCell(TableBuilder& b);
/// Visible text for the open cell of table `table` (0 the outermost open table): whole UTF-8 characters.
void cellText(TableBuilder& b, int table, std::string_view utf8);
/// A <br> or a block element's bound inside that cell: white space.
void cellBreak(TableBuilder& b, int table);
/// End of the page: closes whatever is still open.
void finishTables(TableBuilder& b);
/// Hands on the lines written so far, so that a warning coming next follows them.
void handOnLines(TableBuilder& b);

/// Turns `b` into a recorder: from now on its calls are written as commands at recordAt.
void startRecording(TableBuilder& b, void (*full)(void* context), void* context, char* at, char* end);
/// Records a warning for standard error, to be told in its place among the lines.
void recordWarning(TableBuilder& b, std::string_view message);
/// Carries out one block of a recorder's commands on `b`, as the recorder's calls would have.
void replayTableCommands(TableBuilder& b, TableReplay& r, std::string_view block);

}  // namespace korvalis
