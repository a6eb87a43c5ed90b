#pragma once
// Files known by number (1 is read, 2 and 3 are written), the line reader and writer, the command tail.
#include <string>
#include <string_view>

namespace korvalis {

/// Allocates the buffers of all files at start, so that a shortage shows before the run begins.
void reserveFileBuffers();
/// Opens an existing file for reading as file n; fatal error when it cannot be.
void openForReading(int n, const std::string& path);
/// Creates or empties a file and opens it for writing as file n.
void openForWriting(int n, const std::string& path);
/// True when file n has no character left or its next character is a Ctrl-Z.
bool atEnd(int n);
/// The next line of file n; valid until the next read. Fatal error 62 at the end.
std::string_view readLineView(int n);
/// The next line of file n as a text of its own.
std::string readLine(int n);
/// Writes text and CR LF to file n.
void writeLine(int n, std::string_view text);
/// Closes file n, writing out its buffer.
void closeFile(int n);
/// Closes every open file; answers the first error met (0 when none), having closed them all.
int closeAllFiles();

/// Records the command tail: the arguments joined by single blanks.
void setCommandTail(int argc, const char* const* argv);
/// The command tail from its first non-blank character on.
const std::string& commandTail();

}  // namespace korvalis
