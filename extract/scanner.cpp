#include "extract/scanner.h"

#include "extract/clean.h"
#include "extract/results.h"
#include "textio/console.h"
#include "textio/files.h"
#include "textio/text.h"

#include <bit>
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

// The row being assembled. A row never outgrows the longest text, so a fixed buffer holds it;
// static: 32 KiB is too much for the stack. Its slack takes what short copies write past the text,
// and lets the row's write read whole words.
char rowBytes[maxTextLength + copySlack];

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

#define KORVALIS_INLINE __attribute__((always_inline)) inline

// The marks of the rows written since they were last shown. The scan shows them when a stretch
// ends and before anything else can reach the console, so that it shows what a mark per row would.
void showMarks(Selection& selection)
{
    writeMarks(selection.rowCount - selection.marksShown);
    selection.marksShown = selection.rowCount;
}

[[noreturn]] __attribute__((noinline)) void rowTooLong(const ScanState& st)
{
    showMarks(*st.selection);
    textTooLong();
}

// more is followed by copySlack readable bytes: a line in a read buffer or the cleaning's scratch.
KORVALIS_INLINE void addToRow(ScanState& st, std::string_view more)
{
    if (more.size() > maxTextLength - st.rowLength) rowTooLong(st);
    copyBytes(rowBytes + st.rowLength, more.data(), more.size());
    st.rowLength += more.size();
}

// Which first bytes of a row may begin each code word, by the kind of comparison: a row whose
// first byte begins neither is settled by one lookup.
enum : unsigned char { startExact = 1, startFolded = 2, endExact = 4, endFolded = 8 };
unsigned char firstBytes[256];

void noteFirstBytes(const Selection& selection)
{
    for (int c = 0; c < 256; ++c) {
        const char b = char(c);
        auto may = [b](std::string_view w, bool fold) {
            return w.empty() || b == w[0] || (fold && foldByte(b) == foldByte(w[0]));
        };
        firstBytes[c] = (may(selection.startWord, false) ? startExact : 0) | (may(selection.startWord, true) ? startFolded : 0) |
                        (may(selection.endWord, false) ? endExact : 0) | (may(selection.endWord, true) ? endFolded : 0);
    }
}

// finishRow for the row being assembled (not empty), with firstBytes noted for its selection. The
// row goes straight into both result buffers where they have room, as writeRowPadded would put it.
KORVALIS_INLINE void endRow(const ScanState& st, bool foldCase)
{
    Selection& selection = *st.selection;
    const std::string_view row(rowBytes, st.rowLength);
    const unsigned may = firstBytes[static_cast<unsigned char>(rowBytes[0])] &
                         (foldCase ? startFolded | endFolded : startExact | endExact);
    if (may == 0 ? !selection.extracting : !rowSelected(row, foldCase, selection)) return;
    ++selection.rowCount;
    const std::size_t size = st.rowLength - 1, need = size + 2;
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

// Structure is recognised by the first characters only: "<tr", "<td"/"<th", "</td"/"</th", "</tr",
// compared four bytes at once. True when the line at p (size bytes, leading blanks gone, read four
// bytes on) was structural and has been acted on.
KORVALIS_INLINE bool structural(ScanState& st, const char* p, std::size_t size)
{
    std::uint32_t four;
    std::memcpy(&four, p, 4);
    if ((four & 0xFF) != '<' || size < 3) return false;
    // Letters only are folded; the "/" of a closing tag is compared exactly (0x0F | 0x20 is "/").
    const std::uint32_t opening = (four | 0x00202000u) & 0x00FFFFFFu;
    if (opening == tag("<td") || opening == tag("<th")) {
        ++st.cellDepth;
        return true;
    }
    const std::uint32_t closing = four | 0x20200000u;
    if (size >= 4 && (closing == tag("</td") || closing == tag("</th"))) {
        --st.cellDepth;
        // An empty row takes no separator, and a row of the longest text none more.
        if (st.rowLength - 1 < maxTextLength - 1)
            rowBytes[st.rowLength++] = ';';
        else if (st.rowLength != 0)
            rowTooLong(st);
        return true;
    }
    if (opening == tag("<tr")) {
        if (st.rowLength != 0) endRow(st, false);
        st.rowLength = 0;
        return true;
    }
    if (size >= 4 && closing == tag("</tr")) {
        if (st.rowLength != 0) endRow(st, true);
        st.rowLength = 0;
        return true;
    }
    return false;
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

// The lines of a stretch, found by their first non-blanks. Each is followed by its line end, which
// is no letter and no "/", so the structural tests need not know its length. One copy per mode, and
// the maps in locals: a store into the row could alias anything reached through a reference.
template <bool allMode>
KORVALIS_INLINE void stretchLines(ScanState& shared, const LineCursor& cursor, LineStretch stretch)
{
    ScanState st = shared;
    const char* const base = cursor.base;
    const std::uint64_t* const starts = cursor.starts;
    const std::uint64_t* const lineEnds = cursor.lineEnds;
    const std::uint64_t* const marks = cursor.marks;
    std::size_t w = stretch.from >> 6;
    const std::size_t lastWord = (stretch.to - 1) >> 6;
    // The last word's bits at and past the stretch's end are dropped, so that no line is tested against it.
    const std::uint64_t lastMask = ~std::uint64_t(0) >> (63 - ((stretch.to - 1) & 63));
    std::uint64_t bits = starts[w] & (~std::uint64_t(0) << (stretch.from & 63));
    if (w == lastWord) bits &= lastMask;
    const char* block = base + (w << 6);
    for (;;) {
        while (bits == 0) {
            if (w == lastWord) {
                shared = st;
                return;
            }
            bits = starts[++w];
            block += 64;
            if (w == lastWord) bits &= lastMask;
        }
        const char* const p = block + std::size_t(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (structural(st, p, std::size_t(-1)) || st.cellDepth <= 0) continue;
        if (!allMode && *p == '<') continue;  // text mode drops a line with "<"
        const std::size_t first = std::size_t(p - base);
        // Most lines end in the word they begin in: their end and their marks come from one word of each map.
        const std::size_t w0 = first >> 6;
        const unsigned shift = unsigned(first & 63);
        const std::uint64_t endsAfter = lineEnds[w0] >> shift;
        std::size_t length = 0;
        bool marked = false;
        if (endsAfter != 0) {
            length = std::size_t(__builtin_ctzll(endsAfter));
            marked = !allMode && ((marks[w0] >> shift) & ((std::uint64_t(1) << length) - 1)) != 0;
        } else {
            length = nextBit(lineEnds, first) - first;
            marked = !allMode && anyBit(marks, first, first + length);
        }
        // Before its line end a line holds no CR or LF, so its text ends at its last non-blank, and p is
        // one; the blanks after it hold no marks.
        const char* end = p + length;
        while (end[-1] == ' ') --end;
        const std::size_t size = std::size_t(end - p);
        if (allMode)
            addToRow(st, std::string_view(p, size));
        else
            takeContent(st, std::string_view(p, size), marked);
    }
}

template <bool allMode>
__attribute__((noinline)) void takeStretchLines(ScanState& shared, const LineCursor& cursor, LineStretch stretch)
{
    stretchLines<allMode>(shared, cursor, stretch);
}

#if defined(__x86_64__)
// The same for processors with AVX2, BMI and BMI2: a short copy is one load and one store, and a
// line's bit is found and cleared in one instruction each.
template <bool allMode>
__attribute__((noinline, target("avx2,bmi,bmi2"))) void takeStretchLinesAvx2(ScanState& shared, const LineCursor& cursor,
                                                                       LineStretch stretch)
{
    stretchLines<allMode>(shared, cursor, stretch);
}

// Asked when the scan starts: a value set before main could ask before the processor was looked at.
bool haveAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
template <bool allMode>
void takeStretchLinesAvx2(ScanState& shared, const LineCursor& cursor, LineStretch stretch)
{
    stretchLines<allMode>(shared, cursor, stretch);
}

bool haveAvx2() { return false; }
#endif

}  // namespace

long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode)
{
    std::string scratch;
    scratch.reserve(maxTextLength + copySlack);  // room for what copyBytes reads past a cleaned text
    Selection selection{startWord, endWord};
    noteFirstBytes(selection);
    ScanState st;
    st.selection = &selection;
    st.aus = &textResultBuffer();
    st.csv = &csvResultBuffer();
    st.allMode = allMode;
    st.scratch = &scratch;

    const bool avx2 = haveAvx2();
    std::string_view line;
    LineCursor cursor;
    for (;;) {
        showMarks(selection);
        LineStretch stretch;
        if (takeStretch(cursor, stretch)) {
            checkBreak();
            if (avx2)
                allMode ? takeStretchLinesAvx2<true>(st, cursor, stretch) : takeStretchLinesAvx2<false>(st, cursor, stretch);
            else
                allMode ? takeStretchLines<true>(st, cursor, stretch) : takeStretchLines<false>(st, cursor, stretch);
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
