#pragma once
// The command's only contact with the operating system: files by number, errors as German text.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvalis {

/// Opens a file for reading; answers its number, or -1 with `error` set to errno.
int openInputFile(const std::string& path, int& error);
/// Reads up to `max` bytes, retrying on EINTR; answers the count (0 at the end), or -1 with `error`.
long readInputBlock(int fd, char* buffer, std::size_t max, int& error);
/// Writes all bytes, retrying partial writes and EINTR; answers 0 or errno.
int writeBytes(int fd, const char* data, std::size_t size);
/// Closes a file; answers 0 or errno (a late write error shows here).
int closeDescriptor(int fd);
/// A read error in German ("Datei nicht gefunden").
std::string readErrorText(int error);
/// A write error in German ("Datenträger voll").
std::string writeErrorText(int error);
/// True for the error of a pipe whose reader has gone.
bool isClosedPipe(int error);
/// The processors this process may run on (at least 1).
int usableProcessors();
/// Ends the process at once with `status`, without flushing anything.
[[noreturn]] void exitNow(int status);

}  // namespace korvalis
