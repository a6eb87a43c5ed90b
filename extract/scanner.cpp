#include "extract/scanner.h"

#include "extract/clean.h"
#include "extract/results.h"
#include "textio/console.h"
#include "textio/files.h"
#include "textio/text.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalis {
namespace {

// Leading blanks off a line from the reader, which leaves lineSlack bytes after it.
std::string_view trimLeadingOfReadLine(std::string_view line)
{
    std::size_t from = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    for (;;) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from));
        unsigned other = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, blank))) & 0xFFFFu;
        if (other != 0 || from + 16 >= line.size()) {
            from += other != 0 ? std::size_t(__builtin_ctz(other)) : 16;
            break;
        }
        from += 16;
    }
    if (from > line.size()) from = line.size();
#else
    while (from < line.size() && line[from] == ' ') ++from;
#endif
    return line.substr(from);
}

// The first bytes of a tag as they stand in a word loaded from memory.
constexpr std::uint32_t tag(const char* text)
{
    static_assert(std::endian::native == std::endian::little, "tags are compared as little-endian words");
    std::uint32_t word = 0;
    for (int i = 0; i < 4 && text[i] != '\0'; ++i) word |= std::uint32_t(std::uint8_t(text[i])) << (8 * i);
    return word;
}

}  // namespace

bool scanMayUseAvx2 = true;

namespace {

// beginsWith or beginsWithFolded; the first byte settles most rows without a loop.
inline bool beginsWithWord(std::string_view s, std::string_view w, bool foldCase)
{
    if (w.empty()) return true;
    if (s.empty()) return false;
    if (s[0] != w[0] && (!foldCase || foldByte(s[0]) != foldByte(w[0]))) return false;
    return foldCase ? beginsWithFolded(s, w) : beginsWith(s, w);
}

// The switch set and cleared by the code words at the end of a row; true when the row is written.
inline bool rowSelected(std::string_view rowText, bool foldCase, Selection& selection)
{
    if (beginsWithWord(rowText, selection.startWord, foldCase)) selection.extracting = true;
    if (beginsWithWord(rowText, selection.endWord, foldCase)) selection.extracting = false;
    return selection.extracting;
}

// The last character is normally the separator of the last cell; it goes whatever it is.
inline std::string_view rowLine(std::string_view rowText) { return rowText.substr(0, rowText.empty() ? 0 : rowText.size() - 1); }

}  // namespace

void finishRow(std::string_view rowText, bool foldCase, Selection& selection)
{
    if (!rowSelected(rowText, foldCase, selection)) return;
    writeMark();
    ++selection.rowCount;
    selection.marksShown = selection.rowCount;
    writeRow(rowLine(rowText));
}

namespace {

#define KORVALIS_INLINE __attribute__((always_inline)) inline

// What a tag line does: the change of the cell depth, a separator where a cell ends, and the end of a
// row, whose code words compare exactly after "<tr" and folded after "</tr".
// Which first bytes of a row may begin each code word, by the kind of comparison: a row whose
// first byte begins neither is settled by one lookup.
enum : unsigned char { startExact = 1, startFolded = 2, endExact = 4, endFolded = 8 };
// A row's end is the mask of firstBytes for its comparison, so that the loop looks it up at once.
enum : std::uint8_t { rowExact = startExact | endExact, rowFolded = startFolded | endFolded };
struct TagKind {
    std::int8_t depth = 0;
    std::uint8_t separator = 0;
    std::uint8_t row = 0;
    constexpr bool structural() const { return depth != 0 || row != 0; }
};

// Structure is recognised by the first characters only: "<tr", "<td"/"<th", "</td"/"</th", "</tr".
// four holds the first bytes of a line, and where the line is shorter, bytes that are no letter and
// no "/" (its line end, or zeros).
constexpr TagKind tagKind(std::uint32_t four)
{
    if ((four & 0xFF) != '<') return {};
    // Letters only are folded; the "/" of a closing tag is compared exactly (0x0F | 0x20 is "/").
    const std::uint32_t opening = (four | 0x00202000u) & 0x00FFFFFFu;
    if (opening == tag("<td") || opening == tag("<th")) return {1, 0, 0};
    const std::uint32_t closing = four | 0x20200000u;
    if (closing == tag("</td") || closing == tag("</th")) return {-1, 1, 0};
    if (opening == tag("<tr")) return {0, 0, rowExact};
    if (closing == tag("</tr")) return {0, 0, rowFolded};
    return {};
}

// The usual spellings of the tags, found by a key of 13 bits of their third and fourth bytes, which
// tell them apart and keep the tables small (all their bytes count against the address space the
// run starts in): one instruction and one lookup, the cell tags in one table and the row tags in
// another, so that the loop tells a cell tag from all else without a branch on rows. The second byte
// ("t" or "/") is not in the key, so of an opening tag only the spelling whose "t" has the case of
// the letter after it is there; other spellings and lines go through tagKind itself.
constexpr unsigned tagKeyFrom = 17, tagKeyBits = 13;
constexpr std::size_t tagKeyCount = std::size_t(1) << tagKeyBits;
constexpr std::size_t tagKey(std::uint32_t four) { return std::size_t((four >> tagKeyFrom) & (tagKeyCount - 1)); }

struct TagSpelling {
    std::uint32_t four = 0;  // a line's first four bytes
    TagKind kind;
};
struct TagSpellings {
    TagSpelling list[24];
    std::size_t count = 0;
    bool clash = false;  // two spellings with one key, or no tag
};

constexpr TagSpellings makeTagSpellings(bool rows)
{
    TagSpellings table;
    auto add = [&](char a, char b, char c, char d) {
        const std::uint32_t four = std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
                                   std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
        for (std::size_t i = 0; i < table.count; ++i) table.clash = table.clash || tagKey(table.list[i].four) == tagKey(four);
        table.clash = table.clash || !tagKind(four).structural();
        table.list[table.count++] = {four, tagKind(four)};
    };
    for (char kind : {'d', 'D', 'h', 'H', 'r', 'R'}) {
        if ((kind == 'r' || kind == 'R') != rows) continue;
        const bool upper = kind < 'a';
        for (char after : {'>', ' ', '\r', '\n'}) add('<', upper ? 'T' : 't', kind, after);
        for (char t : {'t', 'T'}) add('<', '/', t, kind);
    }
    return table;
}

constexpr TagSpellings cellTagSpellings = makeTagSpellings(false);
constexpr TagSpellings rowTagSpellings = makeTagSpellings(true);
static_assert(!cellTagSpellings.clash && !rowTagSpellings.clash, "every usual tag spelling has a key of its own");

// Whether the key after each cell tag's is no cell tag's: the cell separators one entry on are then
// those of an empty row, all 0.
constexpr bool nextKeysFree()
{
    for (std::size_t i = 0; i < cellTagSpellings.count; ++i)
        for (std::size_t j = 0; j < cellTagSpellings.count; ++j)
            if (tagKey(cellTagSpellings.list[i].four) + 1 == tagKey(cellTagSpellings.list[j].four)) return false;
    return true;
}
static_assert(nextKeysFree(), "the separators of an empty row lie one entry on");

// The lowest set bit of a word that is not zero. GCC clears the target of its tzcnt first, against a
// false dependency, which costs an instruction per line; the encoding runs as bsf where BMI is absent,
// with the same answer for a word that is not zero.
KORVALIS_INLINE std::size_t lowestBit(std::uint64_t bits)
{
#if defined(__x86_64__)
    std::uint64_t at;
    asm("rep bsf %1, %0" : "=r"(at) : "r"(bits) : "cc");
    return std::size_t(at);
#else
    return std::size_t(__builtin_ctzll(bits));
#endif
}

// Clears the lowest set bit of a word; true when one is left. With BMI one instruction, whose flags
// the branch takes: GCC would test the word again.
template <bool wide>
KORVALIS_INLINE bool dropLowestBit(std::uint64_t& bits)
{
#if defined(__x86_64__)
    if constexpr (wide) {
        bool more;
        asm("blsr %0, %0" : "+r"(bits), "=@ccnz"(more));
        return more;
    }
#endif
    bits &= bits - 1;
    return bits != 0;
}

// A line's length from its window of the line-end map, or 31 and more where the window holds no line
// end before 31. With BMI the lowest bit is tzcnt's, 64 for an empty window; bsf needs a bit that is set.
template <bool wide>
KORVALIS_INLINE std::size_t lineLength(std::uint64_t ends)
{
#if defined(__x86_64__)
    if constexpr (wide) return lowestBit(ends);
#endif
    return lowestBit(ends | 0xFFFFFFFF80000000u);
}

// A line's first four bytes, read past its end.
KORVALIS_INLINE std::uint32_t firstFour(const char* p)
{
    std::uint32_t four;
    std::memcpy(&four, p, 4);
    return four;
}

// The last bytes of a cell line that trimming or, in text mode, cleaning may take off: a blank, and
// an 8-bit code or a "*"; by allMode.
struct LastBytes {
    bool off[2][256] = {};
};
constexpr LastBytes makeLastBytes()
{
    LastBytes last;
    for (int c = 0; c < 256; ++c) {
        last.off[0][c] = c == ' ' || c == '*' || c > 127;
        last.off[1][c] = c == ' ';
    }
    return last;
}
constexpr LastBytes lastBytes = makeLastBytes();

// firstFour(block + i), loaded without the line's address, which most lines do not need: GCC would
// compute it into a register for the lines that do. The loop never writes the buffer it reads.
KORVALIS_INLINE std::uint32_t firstFourAt(const char* block, std::size_t i)
{
#if defined(__x86_64__)
    std::uint32_t four;
    asm("movl (%1,%2), %0" : "=r"(four) : "r"(block), "r"(i));
    return four;
#else
    return firstFour(block + i);
#endif
}

// tagKey(four) in one instruction where BMI is there.
template <bool wide>
KORVALIS_INLINE std::size_t tagKeyOf(std::uint32_t four, std::uint32_t control)
{
#if defined(__x86_64__)
    if constexpr (wide) {
        std::size_t key;
        asm("bextr %2, %1, %k0" : "=r"(key) : "r"(four), "r"(control));
        return key;
    }
#endif
    (void)control;
    return tagKey(four);
}

// bextr's control word for tagKey, made opaque by the loop, which then keeps it in a register instead
// of setting it again in each word.
constexpr std::uint32_t tagKeyControl = tagKeyFrom | tagKeyBits << 8;

// The scan's tables, and the row being assembled, in one object that one register reaches. A row
// never outgrows the longest text, so a fixed buffer holds it; static: 32 KiB is too much for the
// stack. The stretch loop checks a row's length only where it stops and where the row ends, so the
// buffer has room for what one buffer's lines add past the longest text before that. Its slack takes
// what short copies write past the text, and lets the row's write read whole words.
struct ScanMemory {
    char row[maxTextLength + fileBlockSize + copySlack];  // first: its address is the object's
    // cellTagSpellings and rowTagSpellings by their keys, each field in an array of its own, so that
    // the loop reaches each from the key and adds a cell tag's depth and separator from memory. A key
    // without a spelling holds 0, which no line's first bytes are: a line of a stretch holds no NUL.
    std::uint32_t cellFour[tagKeyCount];
    std::uint32_t rowFour[tagKeyCount];
    long cellDepth[tagKeyCount];
    // Those of a row that is not empty; one entry on, those of an empty one. The loop holds the
    // table for its row, so that a cell tag adds its separator in one instruction.
    std::size_t cellSeparator[tagKeyCount + 1];
    std::uint8_t rowKind[tagKeyCount];
    LastBytes last;                  // lastBytes
    unsigned char firstBytes[256];
    // The same by a row's first two bytes, as a little-endian word reads them, for the stretch loop:
    // a row that only shares a code word's first byte is settled without a stop. The second byte of
    // a row of one byte is whatever lies there; such a row begins no code word longer than that.
    unsigned char firstTwoBytes[256 * 256];
};
ScanMemory scanMemory;
char* const rowBytes = scanMemory.row;
unsigned char* const firstBytes = scanMemory.firstBytes;

// The scanner's values. The stretch loop works on a copy of its own, so that they stay in registers.
struct ScanState {
    Selection* selection = nullptr;  // a pointer, so that no call takes the address of a copy
    WriteBuffer* aus = nullptr;      // the result buffers, filled in place where they have room
    WriteBuffer* csv = nullptr;
    long cellDepth = 0;
    std::size_t rowLength = 0;
    bool allMode = false;
    std::string* scratch = nullptr;
};

// The marks of the rows written since they were last shown. The scan shows them when a stretch
// ends and before anything else can reach the console, so that it shows what a mark per row would.
void showMarks(Selection& selection)
{
    writeMarks(selection.rowCount - selection.marksShown);
    selection.marksShown = selection.rowCount;
}

[[noreturn]] __attribute__((noinline)) void rowTooLong(Selection& selection)
{
    showMarks(selection);
    textTooLong();
}

// more is followed by copySlack readable bytes: a line in a read buffer or the cleaning's scratch.
KORVALIS_INLINE void addToRow(ScanState& st, std::string_view more)
{
    if (more.size() > maxTextLength - st.rowLength) rowTooLong(*st.selection);
    copyBytes(rowBytes + st.rowLength, more.data(), more.size());
    st.rowLength += more.size();
}


// Whether byte b may stand at position at of a text that begins with w, compared exactly or folded.
bool mayBeginAt(char b, std::string_view w, std::size_t at, bool fold)
{
    return w.size() <= at || b == w[at] || (fold && foldByte(b) == foldByte(w[at]));
}

// firstTwoBytes for the code words: their first bytes where they are short, both where not.
void noteFirstTwoBytes(const Selection& selection)
{
    struct Word {
        std::string_view text;
        bool fold;
        unsigned char bit;
    };
    const Word words[] = {{selection.startWord, false, startExact}, {selection.startWord, true, startFolded},
                          {selection.endWord, false, endExact}, {selection.endWord, true, endFolded}};
    unsigned char shortOnes[256] = {};
    for (int c = 0; c < 256; ++c)
        for (const Word& w : words)
            if (w.text.size() < 2 && mayBeginAt(char(c), w.text, 0, w.fold)) shortOnes[c] |= w.bit;
    for (std::size_t second = 0; second < 256; ++second) std::memcpy(scanMemory.firstTwoBytes + 256 * second, shortOnes, 256);
    for (const Word& w : words) {
        if (w.text.size() < 2) continue;
        for (int first = 0; first < 256; ++first) {
            if (!mayBeginAt(char(first), w.text, 0, w.fold)) continue;
            for (int second = 0; second < 256; ++second)
                if (mayBeginAt(char(second), w.text, 1, w.fold)) scanMemory.firstTwoBytes[first + 256 * second] |= w.bit;
        }
    }
}

// The scan's tables in scanMemory, firstBytes and firstTwoBytes for the selection's code words.
void noteTables(const Selection& selection)
{
    // Only the keys of the spellings are written, so that the rest of the tables takes no memory.
    for (std::size_t i = 0; i < cellTagSpellings.count; ++i) {
        const TagSpelling& t = cellTagSpellings.list[i];
        scanMemory.cellFour[tagKey(t.four)] = t.four;
        scanMemory.cellDepth[tagKey(t.four)] = t.kind.depth;
        scanMemory.cellSeparator[tagKey(t.four)] = t.kind.separator;
    }
    for (std::size_t i = 0; i < rowTagSpellings.count; ++i) {
        const TagSpelling& t = rowTagSpellings.list[i];
        scanMemory.rowFour[tagKey(t.four)] = t.four;
        scanMemory.rowKind[tagKey(t.four)] = t.kind.row;
    }
    scanMemory.last = lastBytes;
    for (int c = 0; c < 256; ++c) {
        const char b = char(c);
        auto may = [b](std::string_view w, bool fold) {
            return w.empty() || b == w[0] || (fold && foldByte(b) == foldByte(w[0]));
        };
        firstBytes[c] = (may(selection.startWord, false) ? startExact : 0) | (may(selection.startWord, true) ? startFolded : 0) |
                        (may(selection.endWord, false) ? endExact : 0) | (may(selection.endWord, true) ? endFolded : 0);
    }
    noteFirstTwoBytes(selection);
}

// finishRow for the row being assembled (not empty), with firstBytes noted for its selection. The
// row goes straight into both result buffers where they have room, as writeRowPadded would put it.
KORVALIS_INLINE void endRow(const ScanState& st, std::size_t rowLength, bool foldCase)
{
    Selection& selection = *st.selection;
    const std::string_view row(rowBytes, rowLength);
    const unsigned may = firstBytes[static_cast<unsigned char>(rowBytes[0])] &
                         (foldCase ? startFolded | endFolded : startExact | endExact);
    if (may == 0 ? !selection.extracting : !rowSelected(row, foldCase, selection)) return;
    ++selection.rowCount;
    const std::size_t size = rowLength - 1, need = size + 2;
    WriteBuffer& aus = *st.aus;
    WriteBuffer& csv = *st.csv;
    if (aus.len + need > aus.room || csv.len + need > csv.room) {
        showMarks(selection);  // the write may fail
        writeRowPadded(rowLine(row));
        return;
    }
    char* const to = aus.data + aus.len;
    char* const also = csv.data + csv.len;
    copyBytes(to, rowBytes, size);
    copyBytes(also, rowBytes, size);
    std::memcpy(to + size, "\r\n", 2);
    std::memcpy(also + size, "\r\n", 2);
    aus.len += need;
    csv.len += need;
}

// structural for a line of size bytes (leading blanks gone) at p, read four bytes on: true when it
// was structure and has been acted on.
KORVALIS_INLINE bool structural(ScanState& st, const char* p, std::size_t size)
{
    std::uint32_t four = firstFour(p);
    if (size < 4) four &= (std::uint32_t(1) << (8 * size)) - 1;
    const TagKind kind = tagKind(four);
    if (!kind.structural()) return false;
    if (kind.row != 0) {
        if (st.rowLength != 0) endRow(st, st.rowLength, kind.row == rowFolded);
        st.rowLength = 0;
        return true;
    }
    st.cellDepth += kind.depth;
    // An empty row takes no separator, and a row of the longest text none more.
    if (kind.separator != 0) {
        if (st.rowLength - 1 < maxTextLength - 1)
            rowBytes[st.rowLength++] = ';';
        else if (st.rowLength != 0)
            rowTooLong(*st.selection);
    }
    return true;
}

// The usual line with an entity: one "&", beginning "&nbsp;", no tab or "|", and short. It goes into
// the row round the entity, and its end is cleaned there; false when the line is no such line. The
// line is followed by copySlack readable bytes.
KORVALIS_INLINE bool takeOneEntityLine(ScanState& st, std::string_view line)
{
    const std::size_t n = line.size();
    if (n > copySlack || n > maxTextLength - st.rowLength) return false;
    const char* const p = line.data();
    std::uint64_t ampersands = 0;
#if defined(__SSE2__)
    const __m128i ampersand = _mm_set1_epi8('&');
    for (std::size_t i = 0; i < n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        ampersands |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, ampersand)))) << i;
    }
    if (n < 64) ampersands &= (std::uint64_t(1) << n) - 1;
#else
    for (std::size_t i = 0; i < n; ++i) ampersands |= std::uint64_t(p[i] == '&') << i;
#endif
    if (ampersands == 0 || (ampersands & (ampersands - 1)) != 0) return false;
    const std::size_t at = std::size_t(__builtin_ctzll(ampersands));
    if (n - at < 6 || !isEntityAt(p + at)) return false;
    char* const to = rowBytes + st.rowLength;
    copyBytes(to, p, at);
    copyBytes(to + at, p + at + 6, n - at - 6);
    st.rowLength += cleanedLength(to, n - 6);
    return true;
}

// A trimmed cell line by the mode's rule; maybeMarked: it may hold "<", "&", a tab or "|". The line
// comes from the reader, which leaves lineSlack readable bytes after it.
KORVALIS_INLINE void takeContent(ScanState& st, std::string_view line, bool maybeMarked)
{
    if (st.allMode) {
        addToRow(st, line);
        return;
    }
    // Most cell lines are plain and end in a plain character other than "*": kept as they are.
    if (!maybeMarked && charCode(line.back()) < 128 && line.back() != '*') {
        addToRow(st, line);
        return;
    }
    const unsigned marks = maybeMarked ? cellMarksOfReadLine(line) : 0;
    if (marks & markLess) return;
    if (marks == markAmpersand && takeOneEntityLine(st, line)) return;
    if (auto text = cleanCellTextFully(line, marks, *st.scratch)) addToRow(st, *text);
}

// A stretch's cell line at p that the quick way leaves (long, marked, or ending in a byte that
// trimming or cleaning may take), taken the way of every line; answers the row's new length.
template <bool allMode>
__attribute__((noinline)) std::size_t takeStretchLineSlowly(const ScanState& shared, const LineCursor& cursor, const char* p,
                                                            std::size_t rowLength)
{
    ScanState st = shared;
    st.rowLength = rowLength;
    const std::size_t first = std::size_t(p - cursor.base);
    const std::size_t length = nextBit(cursor.lineEnds, first) - first;
    // Before its line end a line holds no CR or LF, so its text ends at its last non-blank, and p is
    // one; the blanks after it hold no marks.
    const char* end = p + length;
    while (end[-1] == ' ') --end;
    const std::string_view line(p, std::size_t(end - p));
    if (allMode)
        addToRow(st, line);
    else
        takeContent(st, line, anyBit(cursor.marks, first, first + length));
    return st.rowLength;
}

#if defined(__x86_64__)
// 32 bytes in one load and one store: GCC's usual tuning splits an unaligned 32-byte move in two, and
// its target attribute cannot turn that off. Written out, so that the loop's function alone needs AVX;
// it clears the registers' upper halves when it returns.
KORVALIS_INLINE void copy32Wide(char* to, const char* from)
{
    asm("vmovdqu %1, %%ymm15\n\tvmovdqu %%ymm15, %0"
        : "=m"(*reinterpret_cast<char(*)[32]>(to))
        : "m"(*reinterpret_cast<const char(*)[32]>(from))
        : "xmm15");
}

KORVALIS_INLINE void copyRowTwiceWide(char* to, char* also, const char* row)
{
    using Half = char[32];
    asm("vmovdqu %4, %%ymm14\n\tvmovdqu %5, %%ymm15\n\t"
        "vmovdqu %%ymm14, %0\n\tvmovdqu %%ymm15, %1\n\tvmovdqu %%ymm14, %2\n\tvmovdqu %%ymm15, %3"
        : "=m"(*reinterpret_cast<Half*>(to)), "=m"(*reinterpret_cast<Half*>(to + 32)),
          "=m"(*reinterpret_cast<Half*>(also)), "=m"(*reinterpret_cast<Half*>(also + 32))
        : "m"(*reinterpret_cast<const Half*>(row)), "m"(*reinterpret_cast<const Half*>(row + 32))
        : "xmm14", "xmm15");
}
#endif

template <bool wide>
KORVALIS_INLINE void copy32(char* to, const char* from)
{
#if defined(__x86_64__)
    if constexpr (wide) {
        copy32Wide(to, from);
        return;
    }
#endif
    std::memcpy(to, from, 32);
}

// copySlack bytes of the row into both result buffers, read once: for all the compiler knows the first
// buffer's stores might reach the row.
template <bool wide>
KORVALIS_INLINE void copyRowTwice(char* to, char* also, const char* row)
{
    static_assert(copySlack == 64, "the row's copy is two 32-byte or four 16-byte words");
#if defined(__x86_64__)
    if constexpr (wide) {
        copyRowTwiceWide(to, also, row);
        return;
    }
#endif
#if defined(__SSE2__)
    const __m128i* const from = reinterpret_cast<const __m128i*>(row);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1), c = _mm_loadu_si128(from + 2),
                  d = _mm_loadu_si128(from + 3);
    __m128i* const first = reinterpret_cast<__m128i*>(to);
    __m128i* const second = reinterpret_cast<__m128i*>(also);
    _mm_storeu_si128(first, a), _mm_storeu_si128(first + 1, b), _mm_storeu_si128(first + 2, c), _mm_storeu_si128(first + 3, d);
    _mm_storeu_si128(second, a), _mm_storeu_si128(second + 1, b), _mm_storeu_si128(second + 2, c), _mm_storeu_si128(second + 3, d);
#else
    std::memcpy(to, row, copySlack);
    std::memcpy(also, row, copySlack);
#endif
}

// The cell separators for a row that is empty or not, made where they are needed: held in registers
// all through the loop, they would push its values onto the stack.
template <bool empty>
KORVALIS_INLINE const std::size_t* rowSeparators(ScanMemory& m)
{
#if defined(__x86_64__)
    const std::size_t* table;
    asm volatile("lea %c1(%2), %0" : "=r"(table) : "i"(offsetof(ScanMemory, cellSeparator) + (empty ? sizeof(std::size_t) : 0)), "r"(&m));
    return table;
#else
    return m.cellSeparator + (empty ? 1 : 0);
#endif
}

// The map word at distance bytes from base, shifted right by shift (below 64). Written out, so that
// GCC reaches it through the one distance the loop advances, not through a pointer of its own.
template <bool wide>
KORVALIS_INLINE std::uint64_t mapWordAt(std::uintptr_t base, std::ptrdiff_t distance, std::size_t shift)
{
    std::uint64_t word;
#if defined(__x86_64__)
    if constexpr (wide) {
        asm("shrx %3, (%1,%2), %0" : "=r"(word) : "r"(base), "r"(distance), "r"(shift));
        return word;
    }
    asm("movq (%1,%2), %0" : "=r"(word) : "r"(base), "r"(distance));
#else
    std::memcpy(&word, reinterpret_cast<const char*>(base + std::uintptr_t(distance)), 8);
#endif
    return word >> shift;
}

// Takes the starts' word at distance bytes from base into bits, which are 0; true when any is set.
// An or, whose flags the branch takes.
KORVALIS_INLINE bool takeWordAt(std::uint64_t& bits, std::uintptr_t base, std::ptrdiff_t distance)
{
#if defined(__x86_64__)
    bool any;
    asm("or (%2,%3), %0" : "+r"(bits), "=@ccnz"(any) : "r"(base), "r"(distance));
    return any;
#else
    std::memcpy(&bits, reinterpret_cast<const char*>(base + std::uintptr_t(distance)), 8);
    return bits != 0;
#endif
}

// What the quick loop over a stretch works with, and where it stands; it stops at a line that takes
// a call, which its caller takes before it goes on.
struct Quick {
    ScanMemory* memory = nullptr;  // scanMemory, through a pointer that one register holds
    // The word the loop stands in: its starts and its first byte; its line ends and marks lie at
    // their maps' distances from its starts, so that the loop reaches all three through one. A line that
    // reaches the next word reads the maps by the byte, so that one load holds the 57 bits from its
    // start on; past a map lies the next one.
    const std::uint64_t* starts = nullptr;
    const char* block = nullptr;
    std::ptrdiff_t toEnds = 0;
    std::ptrdiff_t toMarks = 0;
    std::uint64_t bits = 0;  // the starts of the word not yet taken
    const std::uint64_t* endStarts = nullptr;  // the loop ends before this word
    // Where the next row goes in the text result's buffer, how far on it goes in the CSV result's, and
    // the end of the room both have; the caller takes them from the buffers and puts them back round
    // each run of the loop, with the rows written.
    char* ausAt = nullptr;
    std::ptrdiff_t csvFromAus = 0;
    const char* ausEnd = nullptr;
    long long rows = 0;
    long cellDepth = 0;
    std::size_t rowLength = 0;
    const char* line = nullptr;  // the line it stopped at
    std::uint8_t row = 0;        // and its TagKind row, where it is a row line
};
enum class Stop { stretchEnd, line, row };
// The one Quick, where the loop reaches its fields without a register for its address.
Quick quick;

// The lines of a stretch, found by their first non-blanks, up to the first that needs a call: a
// cell line that is long or marked other than by one "&nbsp;", or the end of a row that a code word
// may begin or that does not fit where the result buffers have room. Without calls the loop's values
// stay in registers. Each line is followed by its line end, which is no letter and no "/", so the
// tag tests need not know its length. A cell tag line costs a lookup and no branch on its kind;
// a short cell line, its end found in one word of the map, goes into the row in one copy.
// The row's length is checked against the longest text only where the loop stops and where a row
// ends (see ScanMemory). extracting is the selection's switch: a row that might change it stops the loop.
template <bool allMode, bool wide, bool extracting>
KORVALIS_INLINE Stop quickLines()
{
    Quick& q = quick;
    ScanMemory& m = *q.memory;
    // The word is counted by its distance from the loop's end, which rises to 0, so that the step to
    // the next word sets the flags for the test of the end; the maps are reached from there.
    const std::uintptr_t startsEnd = reinterpret_cast<std::uintptr_t>(q.endStarts);
    const std::uintptr_t endsEnd = startsEnd + std::uintptr_t(q.toEnds), marksEnd = startsEnd + std::uintptr_t(q.toMarks);
    std::ptrdiff_t at = std::ptrdiff_t(reinterpret_cast<std::uintptr_t>(q.starts) - startsEnd);
    const char* block = q.block;
    std::uint32_t keyControl = tagKeyControl;
    asm("" : "+r"(keyControl));
    std::uint64_t bits = q.bits;
    long depth = q.cellDepth;
    std::size_t rowLength = q.rowLength;
    // What a cell's end adds: its separator where the row is not empty.
    const std::size_t* separators = rowLength != 0 ? rowSeparators<false>(m) : rowSeparators<true>(m);
    std::uint8_t row = 0;
    Stop stop = Stop::stretchEnd;
    // Each line ends by going on to the next, so that no jump leads to the test of the word; its bit
    // goes only then, so that the branch takes the flags of that.
#define KORVALIS_NEXT_LINE                    \
    if (dropLowestBit<wide>(bits)) goto line; \
    goto word
    if (bits == 0) goto word;
    for (;;) {
        {
        line:
            const std::size_t i = lowestBit(bits);
            // The line's address is kept only where it stops the loop, not carried from line to line.
            const char* const p = block + i;
            const std::uint32_t four = firstFourAt(block, i);
            const std::size_t key = tagKeyOf<wide>(four, keyControl);
            if (m.cellFour[key] == four) {
                depth += m.cellDepth[key];
                m.row[rowLength] = ';';
                rowLength += separators[key];
                KORVALIS_NEXT_LINE;
            }
            if ((four & 0xFF) == '<') {
                row = m.rowKind[key];
                if (m.rowFour[key] == four) goto rowLine;
                const TagKind kind = tagKind(four);
                if (kind.depth != 0) {
                    depth += kind.depth;
                    m.row[rowLength] = ';';
                    if (separators == rowSeparators<false>(m)) rowLength += kind.separator;
                    KORVALIS_NEXT_LINE;
                }
                row = kind.row;
                if (row != 0) goto rowLine;
                if (!allMode) {
                    KORVALIS_NEXT_LINE;  // text mode drops a line with "<"
                }
            }
            if (depth <= 0) [[unlikely]] {
                KORVALIS_NEXT_LINE;
            }
            {
                // A line end beyond the window counts as one at 31. Most lines end in their own word,
                // whose maps are read whole; the rest are read from the line's byte on.
                std::uint64_t marks = 0;
                std::size_t length = lineLength<wide>(mapWordAt<wide>(endsEnd, at, i));
                if (length < 31) {
                    if (!allMode) marks = mapWordAt<wide>(marksEnd, at, i);
                } else {
                    length = lineLength<wide>(mapWordAt<wide>(endsEnd, at + std::ptrdiff_t(i >> 3), i & 7));
                    if (length >= 31) {
                        q.line = p;
                        goto stopLine;
                    }
                    if (!allMode) marks = mapWordAt<wide>(marksEnd, at + std::ptrdiff_t(i >> 3), i & 7);
                }
                copy32<wide>(m.row + rowLength, p);
                std::size_t size = length;
                if (allMode) {
                    // Trailing blanks are the few; their loop is out of the usual line's way.
                    if (p[size - 1] == ' ') [[unlikely]] {
                        do --size;
                        while (p[size - 1] == ' ');
                    }
                } else {
                    marks &= (std::uint64_t(1) << length) - 1;
                    // Marked and cleaned lines are the few, kept out of the usual line's way.
                    if ((marks != 0) | m.last.off[0][static_cast<unsigned char>(p[length - 1])]) [[unlikely]] {
                        if (marks != 0) {
                            // One "&nbsp;" and no other mark: the row takes the line round it, and its end is cleaned there.
                            const std::size_t at = std::size_t(__builtin_ctzll(marks));
                            if ((marks & (marks - 1)) != 0 || length - at < 6 || !isEntityAt(p + at)) {
                                q.line = p;
                                goto stopLine;
                            }
                            // The row's address made again, not kept from the copy: the usual line
                            // then stores through its index and needs no register for it.
                            std::size_t from = rowLength;
                            asm("" : "+r"(from));
                            char* const to = m.row + from;
                            copy32<wide>(to + at, p + at + 6);
                            // The text is the line without the entity; where its last byte is plain, it
                            // stays as it is.
                            size = length - 6;
                            if (size == 0 || m.last.off[0][static_cast<unsigned char>(to[size - 1])]) size = cleanedLength(to, size);
                        } else {
                            size = cleanedLength(p, length);
                        }
                        rowLength += size;
                        separators = rowLength != 0 ? rowSeparators<false>(m) : rowSeparators<true>(m);
                        KORVALIS_NEXT_LINE;
                    }
                }
                rowLength += size;
                separators = rowSeparators<false>(m);
                KORVALIS_NEXT_LINE;
            }
        rowLine:
            // An empty row leaves nothing to clear: its separator is 0 already.
            if (rowLength == 0) {
                KORVALIS_NEXT_LINE;
            }
            {
                std::uint16_t firstTwo;
                std::memcpy(&firstTwo, m.row, 2);
                if ((m.firstTwoBytes[firstTwo] & row) != 0) goto stopRow;
                // A row over the longest text stops the loop as one too long to write here does.
                if constexpr (extracting) {
                    // As endRow puts it, where it fits in a few stores: the row but its last byte, and
                    // CR LF. Everything is read before the stores, which might reach it for all the
                    // compiler knows.
                    char* const to = q.ausAt;
                    // The room's end compared with the row's, which is the next row's start less one.
                    const std::uintptr_t rowEnd = reinterpret_cast<std::uintptr_t>(to) + rowLength;
                    if (rowLength > copySlack + 1 || rowEnd >= reinterpret_cast<std::uintptr_t>(q.ausEnd)) goto stopRow;
                    char* const also = to + q.csvFromAus;
                    copyRowTwice<wide>(to, also, m.row);
                    // CR LF as a word of four bytes: the two after it fall in the room or its slack.
                    const std::uint32_t lineEnd = 0x0A0D;
                    std::memcpy(to + rowLength - 1, &lineEnd, 4);
                    std::memcpy(also + rowLength - 1, &lineEnd, 4);
                    q.ausAt = to + rowLength + 1;
                    ++q.rows;
                } else if (rowLength > maxTextLength) {
                    goto stopRow;
                }
            }
            rowLength = 0;
            separators = rowSeparators<true>(m);
            KORVALIS_NEXT_LINE;
        }
    word:
        block += 64;
        at += 8;
        if (at == 0) goto done;
        if (!takeWordAt(bits, startsEnd, at)) goto word;
    }
#undef KORVALIS_NEXT_LINE
stopRow:
    stop = Stop::row;
    q.row = row;
    bits &= bits - 1;
    goto done;
stopLine:
    stop = Stop::line;
    bits &= bits - 1;
done:
    q.starts = reinterpret_cast<const std::uint64_t*>(startsEnd + std::uintptr_t(at));
    q.block = block;
    q.bits = bits;
    q.cellDepth = depth;
    q.rowLength = rowLength;
    return stop;
}

template <bool allMode, bool extracting>
__attribute__((noinline)) Stop quickLinesPlain()
{
    return quickLines<allMode, false, extracting>();
}

#if defined(__x86_64__)
// The same for processors with AVX2, BMI and BMI2: a short copy is one load and one store, and a
// line's bit is found and cleared in one instruction each.
template <bool allMode, bool extracting>
__attribute__((noinline, target("avx2,bmi,bmi2"))) Stop quickLinesAvx2()
{
    const Stop stop = quickLines<allMode, true, extracting>();
    asm volatile("vzeroupper" ::: "xmm14", "xmm15");
    return stop;
}

// Asked when the scan starts: a value set before main could ask before the processor was looked at.
bool haveAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
template <bool allMode, bool extracting>
Stop quickLinesAvx2()
{
    return quickLines<allMode, false, extracting>();
}

bool haveAvx2() { return false; }
#endif

// The lines of a stretch: the quick loop, and what it leaves to calls.
template <bool allMode>
void takeStretchLines(ScanState& st, const LineCursor& cursor, LineStretch stretch, bool avx2)
{
    Quick& q = quick;
    q.memory = &scanMemory;
    const std::size_t w = stretch.from >> 6;
    q.starts = cursor.starts + w;
    q.block = cursor.base + (w << 6);
    const auto distance = [&](const std::uint64_t* map) {
        return std::ptrdiff_t(reinterpret_cast<std::uintptr_t>(map) - reinterpret_cast<std::uintptr_t>(cursor.starts));
    };
    q.toEnds = distance(cursor.lineEnds);
    q.toMarks = distance(cursor.marks);
    // Whole words up to the last, whose bits at and past the stretch's end are dropped, so that no
    // line is tested against it; then the last.
    const std::uint64_t* const lastStarts = cursor.starts + ((stretch.to - 1) >> 6);
    const std::uint64_t lastMask = ~std::uint64_t(0) >> (63 - ((stretch.to - 1) & 63));
    q.bits = *q.starts & (~std::uint64_t(0) << (stretch.from & 63));
    q.endStarts = lastStarts;
    if (q.starts == lastStarts) {
        q.bits &= lastMask;
        q.endStarts = lastStarts + 1;
    }
    q.cellDepth = st.cellDepth;
    q.rowLength = st.rowLength;
    Selection& selection = *st.selection;
    WriteBuffer& aus = *st.aus;
    WriteBuffer& csv = *st.csv;
    for (;;) {
        char* const ausFrom = aus.data + aus.len;
        q.ausAt = ausFrom;
        q.csvFromAus = (csv.data + csv.len) - ausFrom;
        q.ausEnd = ausFrom + std::min(aus.room - aus.len, csv.room - csv.len);
        q.rows = 0;
        // The switch chooses the loop: no row in it changes the switch.
        const Stop stop = selection.extracting ? (avx2 ? quickLinesAvx2<allMode, true>() : quickLinesPlain<allMode, true>())
                                               : (avx2 ? quickLinesAvx2<allMode, false>() : quickLinesPlain<allMode, false>());
        const std::size_t written = std::size_t(q.ausAt - ausFrom);
        aus.len += written;
        csv.len += written;
        selection.rowCount += q.rows;
        if (q.rowLength > maxTextLength) rowTooLong(selection);
        if (stop == Stop::line) {
            q.rowLength = takeStretchLineSlowly<allMode>(st, cursor, q.line, q.rowLength);
            continue;
        }
        if (stop == Stop::row) {
            if (q.rowLength != 0) endRow(st, q.rowLength, q.row == rowFolded);
            q.rowLength = 0;
            continue;
        }
        if (q.endStarts == lastStarts) {
            q.bits = *lastStarts & lastMask;
            q.endStarts = lastStarts + 1;
            continue;
        }
        st.cellDepth = q.cellDepth;
        st.rowLength = q.rowLength;
        return;
    }
}

}  // namespace

long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode)
{
    std::string scratch;
    scratch.reserve(maxTextLength + copySlack);  // room for what copyBytes reads past a cleaned text
    Selection selection{startWord, endWord};
    noteTables(selection);
    ScanState st;
    st.selection = &selection;
    st.aus = &textResultBuffer();
    st.csv = &csvResultBuffer();
    st.allMode = allMode;
    st.scratch = &scratch;

    const bool avx2 = scanMayUseAvx2 && haveAvx2();
    std::string_view line;
    LineCursor cursor;
    for (;;) {
        showMarks(selection);
        LineStretch stretch;
        if (takeStretch(cursor, stretch)) {
            checkBreak();
            if (allMode)
                takeStretchLines<true>(st, cursor, stretch, avx2);
            else
                takeStretchLines<false>(st, cursor, stretch, avx2);
            continue;
        }
        if (!nextLine(1, cursor, line)) break;
        checkBreak();
        if (line.empty()) continue;  // adds nothing in either mode
        // A line in the buffer is trimmed and searched through the cursor's maps, any other by its bytes.
        if (cursor.mapped) {
            const std::size_t from = std::size_t(line.data() - cursor.base);
            const std::size_t end = from + line.size();
            const std::size_t first = nextBit(cursor.text, from);
            if (first >= end) continue;
            if (structural(st, cursor.base + first, end - first) || st.cellDepth <= 0) continue;
            const std::size_t to = lastBitBefore(cursor.text, end) + 1;
            takeContent(st, std::string_view(cursor.base + first, to - first), anyBit(cursor.marks, first, to));
        } else {
            line = trimLeadingOfReadLine(line);
            if (line.empty()) continue;
            if (structural(st, line.data(), line.size()) || st.cellDepth <= 0) continue;
            takeContent(st, trimTrailing(line), true);
        }
    }
    showMarks(selection);
    return selection.rowCount;
}

}  // namespace korvalis
