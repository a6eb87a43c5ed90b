#include "extract/scanner.h"

#include "extract/clean.h"
#include "extract/results.h"
#include "textio/console.h"
#include "textio/files.h"
#include "textio/text.h"

#include <cstring>
#include <string>

namespace korvalis {

void finishRow(std::string_view rowText, bool foldCase, Selection& selection)
{
    auto begins = foldCase ? beginsWithFolded : beginsWith;
    if (begins(rowText, selection.startWord)) selection.extracting = true;
    if (begins(rowText, selection.endWord)) selection.extracting = false;
    if (!selection.extracting) return;
    writeMark();
    ++selection.rowCount;
    // The last character is normally the separator of the last cell; it goes whatever it is.
    writeRow(rowText.substr(0, rowText.empty() ? 0 : rowText.size() - 1));
}

long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode)
{
    Selection selection{startWord, endWord};
    std::string rowText;
    std::string scratch;
    rowText.reserve(maxTextLength + 1);
    scratch.reserve(maxTextLength + 1);
    long cellDepth = 0;

    while (!atEnd(1)) {
        checkBreak();
        std::string_view line = trimBlanks(readLineView(1));
        bool tagLine = false;
        // Structure is recognised by the first characters only: "<tr", "<td"/"<th", "</td"/"</th", "</tr".
        if (line.size() >= 3 && line[0] == '<') {
            char second = foldByte(line[1]);
            char third = foldByte(line[2]);
            if (second == 't' && third == 'r') {
                tagLine = true;
                if (!rowText.empty()) finishRow(rowText, false, selection);
                rowText.clear();
            } else if (second == 't' && (third == 'd' || third == 'h')) {
                tagLine = true;
                ++cellDepth;
            } else if (second == '/' && third == 't' && line.size() >= 4) {
                char fourth = foldByte(line[3]);
                if (fourth == 'd' || fourth == 'h') {
                    tagLine = true;
                    --cellDepth;
                    if (!rowText.empty()) append(rowText, ";");
                } else if (fourth == 'r') {
                    tagLine = true;
                    if (!rowText.empty()) finishRow(rowText, true, selection);
                    rowText.clear();
                }
            }
        }
        if (cellDepth <= 0) continue;
        if (allMode) {
            if (!tagLine) append(rowText, line);
        } else if (!line.empty() && !tagLine && std::memchr(line.data(), '<', line.size()) == nullptr) {
            if (auto text = cleanCellText(line, scratch)) append(rowText, *text);
        }
    }
    return selection.rowCount;
}

}  // namespace korvalis
