#pragma once
// The console writer, the number format and the three ways a run ends.
#include <cstddef>
#include <string>
#include <string_view>

#include "textio/platform.h"

namespace korvalis {

/// Where a fatal error happened; its code shows in the fatal report.
enum class Step : unsigned {
    start = 0x0A10,
    codeWords = 0x0B20,
    commandLine = 0x0C30,
    copyIn = 0x0D40,
    openWork = 0x0D48,
    header = 0x0E50,
    scan = 0x0F60,
    summary = 0x1070,
    copyOut = 0x1180,
};

/// Asks the terminal questions and installs the break handling; call first.
void startConsole();
/// Ends the run if a break was requested, then records the step now running.
void enterStep(Step step);
/// Ends the run as interrupted, unless it is ending already.
void actOnBreak();
/// Ends the run if a break was requested.
inline void checkBreak()
{
    if (platform::breakRequested()) actOnBreak();
}

/// Writes a text of names or data as one item, unchanged.
void writeItem(std::string_view text);
/// Writes one of the tool's own texts (CP850) as one item.
void writeOwnItem(std::string_view cp850);
/// Writes a number as one item in the number format.
void writeNumber(long long value);
/// Ends the current console line.
void writeLineBreak();
/// One of the tool's own texts followed by a line break.
void writeOwnLine(std::string_view cp850);
/// The progress mark of one written row.
void writeMark();
/// The marks of count written rows, as count calls of writeMark would show them.
void writeMarks(long long count);
/// Holds what is written to the console from now on until it is released or discarded.
void holdConsole();
/// Writes out what was held, and writes from now on as usual.
void releaseConsole();
/// Drops what was held, as if it had never been written.
void discardHeldConsole();
/// A line on standard error, outside the console writer; a failed write is no failure of the run.
void writeNote(std::string_view text);

/// The item rule: a new line first when the line is not empty and the item does not fit the rest of it.
bool needsLineBreak(std::size_t column, std::size_t width, std::size_t itemColumns);
/// A number as the console shows it: sign position, at most 7 significant digits, one blank.
std::string formatNumber(long long value);
/// The message text (CP850) of a fatal error number.
std::string_view errorMessage(int number);
/// One of the tool's own texts as the console shows it; held without the heap, so that the fatal
/// report can be written when memory has run out.
struct ShownText {
    char bytes[256];
    std::size_t length = 0;
    std::string_view view() const { return std::string_view(bytes, length); }
};
/// The CP850 text as the console shows it (UTF-8 in a UTF-8 locale); own texts are short.
ShownText consoleText(std::string_view cp850);

/// Closes every open file and exits with status 0 after a run that wrote its results.
[[noreturn]] void endRun();
/// Closes every open file and exits after one of the tool's own messages.
[[noreturn]] void endRunWithMessage();
/// Writes the fatal report, closes every open file and exits.
[[noreturn]] void fatal(int number);
/// Ends the run with error number err (or as interrupted); does nothing for 0.
void check(int err);

}  // namespace korvalis
