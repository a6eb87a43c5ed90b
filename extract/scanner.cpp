#include "extract/scanner.h"

#include "extract/clean.h"
#include "extract/results.h"
#include "textio/console.h"
#include "textio/files.h"
#include "textio/text.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalis {
namespace {

// Leading and trailing blanks off a line from the reader, which leaves lineSlack bytes after it.
std::string_view trimReadLine(std::string_view line)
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
    std::size_t to = line.size();
    while (to > from && line[to - 1] == ' ') --to;
    return line.substr(from, to - from);
}

// The row being assembled. A row can never outgrow the longest text, so a fixed buffer holds it.
struct RowText {
    std::size_t length = 0;
    char bytes[maxTextLength];

    bool empty() const { return length == 0; }
    std::string_view text() const { return std::string_view(bytes, length); }
    void add(std::string_view more)
    {
        if (more.size() > maxTextLength - length) textTooLong();
        std::memcpy(bytes + length, more.data(), more.size());
        length += more.size();
    }
};

// Folds a byte for comparing with a lower-case letter: x | 0x20 equals a letter only for that letter and
// its capital. Compared with anything but a letter the result means nothing (0x0F becomes '/').
inline char foldForLetter(char c) { return char(c | 0x20); }

}  // namespace

void finishRow(std::string_view rowText, bool foldCase, Selection& selection)
{
    if (foldCase ? beginsWithFolded(rowText, selection.startWord) : beginsWith(rowText, selection.startWord))
        selection.extracting = true;
    if (foldCase ? beginsWithFolded(rowText, selection.endWord) : beginsWith(rowText, selection.endWord))
        selection.extracting = false;
    if (!selection.extracting) return;
    writeMark();
    ++selection.rowCount;
    // The last character is normally the separator of the last cell; it goes whatever it is.
    writeRow(rowText.substr(0, rowText.empty() ? 0 : rowText.size() - 1));
}

long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode)
{
    Selection selection{startWord, endWord};
    static RowText rowText;  // static: 32 KiB is too much for the stack of every caller
    rowText.length = 0;
    std::string scratch;
    scratch.reserve(maxTextLength + 1);
    long cellDepth = 0;

    std::string_view line;
    LineCursor cursor;
    while (nextLine(1, cursor, line)) {
        checkBreak();
        line = trimReadLine(line);
        bool tagLine = false;
        // Structure is recognised by the first characters only: "<tr", "<td"/"<th", "</td"/"</th", "</tr".
        if (line.size() >= 3 && line[0] == '<') {
            const bool closing = line[1] == '/';
            char second = foldForLetter(line[1]);
            char third = foldForLetter(line[2]);
            if (second == 't' && third == 'r') {
                tagLine = true;
                if (!rowText.empty()) finishRow(rowText.text(), false, selection);
                rowText.length = 0;
            } else if (second == 't' && (third == 'd' || third == 'h')) {
                tagLine = true;
                ++cellDepth;
            } else if (closing && third == 't' && line.size() >= 4) {
                char fourth = foldForLetter(line[3]);
                if (fourth == 'd' || fourth == 'h') {
                    tagLine = true;
                    --cellDepth;
                    if (!rowText.empty()) rowText.add(";");
                } else if (fourth == 'r') {
                    tagLine = true;
                    if (!rowText.empty()) finishRow(rowText.text(), true, selection);
                    rowText.length = 0;
                }
            }
        }
        if (cellDepth <= 0) continue;
        if (allMode) {
            if (!tagLine) rowText.add(line);
        } else if (!tagLine) {
            unsigned marks = cellMarksOfReadLine(line);
            if (!(marks & markLess))
                if (auto text = cleanCellText(line, marks, scratch)) rowText.add(*text);
        }
    }
    return selection.rowCount;
}

}  // namespace korvalis
