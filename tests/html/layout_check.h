#pragma once
// The rules that korvalis-zeilen's output must keep, checked line by line: shared by the end-to-end
// test and the fuzz target.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvalis::layout {

/// korvalis's limit for a line and for a row.
inline constexpr std::size_t korvalisLimit = 32767;

/// What a check of the whole output found.
struct Summary {
    std::string problem;          // empty when every rule holds
    std::size_t tables = 0;
    std::size_t rows = 0;
    std::size_t cells = 0;
    std::size_t longRows = 0;     // rows whose korvalis text would pass korvalisLimit
    std::size_t longestLine = 0;
};

/// Checks and counts output in pieces of any size; call finish() at the end.
struct Checker {
    Summary summary;
    std::string line;             // the line being gathered
    std::size_t lineNumber = 0;
    int tables = 0;               // open tables; an inner one stands whole between the outer's rows
    int depth = 0;                // in the innermost table: 1 between rows, 2 in a row, 3 in a cell
    bool header = false;          // the open cell is a th
    std::size_t rowLength = 0;    // the row's text as korvalis builds it: texts and ";"
    bool rowHasText = false;

    void fail(const std::string& why)
    {
        if (summary.problem.empty())
            summary.problem = "line " + std::to_string(lineNumber) + ": " + why + ": \"" +
                              std::string(line.substr(0, 80)) + "\"";
    }

    void takeLine()
    {
        ++lineNumber;
        summary.longestLine = std::max(summary.longestLine, line.size());
        if (line.size() > korvalisLimit) fail("line longer than korvalis reads");
        if (lineNumber == 1) {
            if (line.rfind("<meta charset=\"", 0) != 0 || line.size() < 17 || line.back() != '>' ||
                line[line.size() - 2] != '"')
                fail("the first line is not the meta line");
            return;
        }
        auto expect = [&](int want, int next) {
            if (depth != want) fail("tag out of place");
            depth = next;
        };
        if (line == "<table>") {
            if (depth > 1) fail("a table inside a row");
            ++tables;
            depth = 1;
            ++summary.tables;
        } else if (line == "</table>") {
            expect(1, 1);
            if (--tables == 0) depth = 0;
        } else if (line == "<tr>") {
            expect(1, 2);
            ++summary.rows;
            rowLength = 0;
            rowHasText = false;
        } else if (line == "</tr>") {
            expect(2, 1);
            if (rowLength > korvalisLimit) ++summary.longRows;
        } else if (line == "<td>" || line == "<th>") {
            expect(2, 3);
            header = line == "<th>";
            ++summary.cells;
        } else if (line == "</td>" || line == "</th>") {
            if (header != (line == "</th>")) fail("cell closed by the other tag");
            expect(3, 2);
            if (rowHasText) ++rowLength;
        } else {
            if (depth != 3) fail("text outside a cell");
            if (line.empty()) fail("empty text line");
            if (!line.empty() && (line[0] == '<' || line[0] == ' ' || line.back() == ' '))
                fail("text line korvalis would read as a tag or trim");
            if (line.find('\r') != std::string::npos || line.find('\x1a') != std::string::npos ||
                line.find('\0') != std::string::npos)
                fail("text line holds a CR, Ctrl-Z or NUL");
            rowLength += line.size();
            rowHasText = true;
        }
    }

    void feed(std::string_view bytes)
    {
        while (!bytes.empty()) {
            std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                // A line this long has failed already; keep only enough of it to show.
                if (line.size() <= korvalisLimit) line.append(bytes.substr(0, korvalisLimit + 1 - line.size()));
                else summary.longestLine = std::max(summary.longestLine, line.size() + bytes.size());
                return;
            }
            line.append(bytes.substr(0, end));
            takeLine();
            line.clear();
            bytes.remove_prefix(end + 1);
        }
    }

    Summary finish()
    {
        if (!line.empty()) fail("the output does not end in a line end");
        if (lineNumber == 0) fail("no output at all");
        if (tables != 0) fail("a table is left open");
        return summary;
    }
};

/// Checks a whole output held in memory.
inline Summary check(std::string_view output)
{
    Checker c;
    c.feed(output);
    return c.finish();
}

}  // namespace korvalis::layout
