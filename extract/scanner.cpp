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

// The row being assembled. A row can never outgrow the longest text, so a fixed buffer holds it.
struct RowText {
    std::size_t length = 0;
    char bytes[maxTextLength + copySlack];  // the slack takes what short copies write past the text

    bool empty() const { return length == 0; }
    std::string_view text() const { return std::string_view(bytes, length); }
    // more is followed by copySlack readable bytes: a line in a read buffer or the cleaning's scratch.
    void add(std::string_view more)
    {
        if (more.size() > maxTextLength - length) textTooLong();
        copyBytes(bytes + length, more.data(), more.size());
        length += more.size();
    }
    void addSeparator()
    {
        if (length >= maxTextLength) textTooLong();
        bytes[length++] = ';';
    }
};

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

// The switch set and cleared by the code words at the end of a row; true when the row is written.
inline bool rowSelected(std::string_view rowText, bool foldCase, Selection& selection)
{
    if (foldCase ? beginsWithFolded(rowText, selection.startWord) : beginsWith(rowText, selection.startWord))
        selection.extracting = true;
    if (foldCase ? beginsWithFolded(rowText, selection.endWord) : beginsWith(rowText, selection.endWord))
        selection.extracting = false;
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
    writeRow(rowLine(rowText));
}

long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode)
{
    Selection selection{startWord, endWord};
    static RowText rowText;  // static: 32 KiB is too much for the stack of every caller
    rowText.length = 0;
    std::string scratch;
    scratch.reserve(maxTextLength + copySlack);  // room for what copyBytes reads past a cleaned text
    long cellDepth = 0;

    // finishRow for the row being assembled, whose buffer lets the write copy in whole words.
    auto endRow = [&](bool foldCase) {
        if (!rowSelected(rowText.text(), foldCase, selection)) return;
        writeMark();
        ++selection.rowCount;
        writeRowPadded(rowLine(rowText.text()));
    };
    // Structure is recognised by the first characters only: "<tr", "<td"/"<th", "</td"/"</th", "</tr",
    // compared four bytes at once. True when the line at p (size bytes, leading blanks gone, read
    // four bytes on) was structural and has been acted on.
    auto structural = [&](const char* p, std::size_t size) __attribute__((always_inline)) {
        std::uint32_t four;
        std::memcpy(&four, p, 4);
        if ((four & 0xFF) != '<' || size < 3) return false;
        // Letters only are folded; the "/" of a closing tag is compared exactly (0x0F | 0x20 is "/").
        const std::uint32_t opening = (four | 0x00202000u) & 0x00FFFFFFu;
        if (opening == tag("<tr")) {
            if (!rowText.empty()) endRow(false);
            rowText.length = 0;
            return true;
        }
        if (opening == tag("<td") || opening == tag("<th")) {
            ++cellDepth;
            return true;
        }
        if (size < 4) return false;
        const std::uint32_t closing = four | 0x20200000u;
        if (closing == tag("</td") || closing == tag("</th")) {
            --cellDepth;
            if (!rowText.empty()) rowText.addSeparator();
            return true;
        }
        if (closing == tag("</tr")) {
            if (!rowText.empty()) endRow(true);
            rowText.length = 0;
            return true;
        }
        return false;
    };
    // A trimmed cell line by the mode's rule; maybeMarked: it may hold "<", "&", a tab or "|".
    auto takeContent = [&](std::string_view line, bool maybeMarked) __attribute__((always_inline)) {
        if (allMode) {
            rowText.add(line);
            return;
        }
        const unsigned marks = maybeMarked ? cellMarks(line) : 0;
        if (marks & markLess) return;
        if (auto text = cleanCellText(line, marks, scratch)) rowText.add(*text);
    };
    // A line from a stretch is followed by its line end, which is no letter and no "/", so the
    // structural tests need not know its length.
    constexpr std::size_t endFollows = std::size_t(-1);

    std::string_view line;
    LineCursor cursor;
    for (;;) {
        LineStretch stretch;
        if (takeStretch(cursor, stretch)) {
            checkBreak();
            const char* base = cursor.base;
            std::size_t w = stretch.from >> 6;
            const std::size_t lastWord = (stretch.to - 1) >> 6;
            std::uint64_t bits = cursor.starts[w] & (~std::uint64_t(0) << (stretch.from & 63));
            for (;;) {
                while (bits == 0 && w < lastWord) bits = cursor.starts[++w];
                if (bits == 0) break;
                const std::size_t first = (w << 6) + std::size_t(__builtin_ctzll(bits));
                bits &= bits - 1;
                if (first >= stretch.to) break;
                if (structural(base + first, endFollows) || cellDepth <= 0) continue;
                if (!allMode && base[first] == '<') continue;  // text mode drops a line with "<"
                const std::size_t end = lastBitBefore(cursor.text, nextBit(cursor.lineEnds, first)) + 1;
                takeContent(std::string_view(base + first, end - first), !allMode && anyBit(cursor.marks, first, end));
            }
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
            if (structural(cursor.base + first, end - first) || cellDepth <= 0) continue;
            const std::size_t to = lastBitBefore(cursor.text, end) + 1;
            takeContent(std::string_view(cursor.base + first, to - first), anyBit(cursor.marks, first, to));
        } else {
            line = trimLeadingOfReadLine(line);
            if (line.empty()) continue;
            if (structural(line.data(), line.size()) || cellDepth <= 0) continue;
            takeContent(trimTrailing(line), true);
        }
    }
    return selection.rowCount;
}

}  // namespace korvalis
