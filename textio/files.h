#pragma once
// Files known by number (1 is read, 2 and 3 are written), the line reader and writer, the command tail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/platform.h"

namespace korvalis {

/// Allocates the buffers of all files at start, so that a shortage shows before the run begins; false when memory is short.
bool reserveFileBuffers();
/// Opens an existing file for reading as file n; fatal error when it cannot be.
void openForReading(int n, const std::string& path);
/// Creates or empties a file and opens it for writing as file n.
void openForWriting(int n, const std::string& path);
/// True when file n has no character left or its next character is a Ctrl-Z.
bool atEnd(int n);
/// The next line of file n; valid until the next read. Fatal error 62 at the end.
std::string_view readLineView(int n);
/// The size of every read from a file and of every write to one (a multiple of the 64-byte blocks;
/// 64 KiB copies out of the kernel faster here than larger blocks, and keeps the run small).
inline constexpr std::size_t fileBlockSize = std::size_t(1) << 16;
/// Bytes after the end of every line the reader gives that may be read (they are not part of it).
inline constexpr std::size_t lineSlack = 16;
/// The longest line the reader gives (the longest text).
inline constexpr std::size_t maxLineLength = 32767;

/// Where the reader stands in the buffer of a file, with bit maps of the buffer (one bit per byte,
/// 64 bytes to a word) made once when it was filled, so that a line costs a few word operations
/// instead of a loop over its bytes. Held by the caller; start with a default cursor, and while one
/// is in use, read that file only through nextLine.
struct LineCursor {
    const char* base = nullptr;
    const std::uint64_t* lineEnds = nullptr;  // CR, and LF but after a CR; a bit past the data too
    const std::uint64_t* text = nullptr;      // every byte but space, CR and LF; a bit past the data too
    const std::uint64_t* marks = nullptr;     // "<", "&", tab and "|"
    const std::uint64_t* starts = nullptr;    // the first non-blank of every line, where it is no line end
    std::size_t pos = 0;     // next unread byte
    std::size_t limit = 0;   // the fast path takes line ends before it: not the buffer's last byte, no NUL or Ctrl-Z
    std::size_t stretchEnd = 0;  // whole lines from pos to here may be taken through starts (see takeStretch)
    bool mapped = false;     // the last line lies in base, and the maps describe it
};

/// Whole lines of the buffer without NUL, Ctrl-Z or over-long lines, known by their first
/// non-blanks: the bits of cursor.starts in [from, to). Blank lines have none.
struct LineStretch {
    std::size_t from = 0;
    std::size_t to = 0;
};
/// Takes the stretch of whole lines before the reader, if there is one, and moves the reader past it.
inline bool takeStretch(LineCursor& c, LineStretch& stretch)
{
    if (c.pos >= c.stretchEnd) return false;
    stretch.from = c.pos;
    stretch.to = c.stretchEnd;
    c.pos = c.stretchEnd;
    return true;
}

/// Position of the first bit set at or after from; one must be set there or later.
inline std::size_t nextBit(const std::uint64_t* map, std::size_t from)
{
    std::size_t w = from >> 6;
    std::uint64_t bits = map[w] >> (from & 63);
    if (bits != 0) return from + std::size_t(__builtin_ctzll(bits));
    do bits = map[++w]; while (bits == 0);
    return (w << 6) + std::size_t(__builtin_ctzll(bits));
}

/// Position of the last bit set before to; one must be set there or earlier.
inline std::size_t lastBitBefore(const std::uint64_t* map, std::size_t to)
{
    std::size_t w = (to - 1) >> 6;
    std::uint64_t bits = map[w] << (63 - ((to - 1) & 63));
    if (bits != 0) return to - 1 - std::size_t(__builtin_clzll(bits));
    do bits = map[--w]; while (bits == 0);
    return (w << 6) + 63 - std::size_t(__builtin_clzll(bits));
}

/// True when a bit is set in [from, to) of map; from < to.
inline bool anyBit(const std::uint64_t* map, std::size_t from, std::size_t to)
{
    std::size_t w = from >> 6;
    const std::size_t last = (to - 1) >> 6;
    std::uint64_t bits = map[w] >> (from & 63);
    if (w == last) return (bits & (~std::uint64_t(0) >> (64 - (to - from)))) != 0;
    if (bits != 0) return true;
    while (++w < last)
        if (map[w] != 0) return true;
    return (map[last] & (~std::uint64_t(0) >> (63 - ((to - 1) & 63)))) != 0;
}

/// What the slow path of nextLine answers.
struct SlowLine {
    LineCursor cursor;
    std::string_view line;
    bool more = false;
};
/// What nextLine does when its fast path cannot: the full reader; answers a fresh cursor.
SlowLine nextLineSlow(int n, LineCursor cursor);

/// The end test and the read in one, with the reader's position in cursor: false at the end of file n,
/// else the next line (valid until the next read).
inline bool nextLine(int n, LineCursor& c, std::string_view& line)
{
    // A line that ends inside the buffer and holds no NUL or Ctrl-Z, found from the maps.
    const std::size_t at = c.limit > 0 ? nextBit(c.lineEnds, c.pos) : 0;
    if (at < c.limit && at - c.pos <= maxLineLength) {
        line = std::string_view(c.base + c.pos, at - c.pos);
        c.pos = at + 1 + ((c.base[at] == '\r' && c.base[at + 1] == '\n') ? 1 : 0);
        c.mapped = true;
        return true;
    }
    SlowLine slow = nextLineSlow(n, c);
    c = slow.cursor;
    line = slow.line;
    return slow.more;
}
/// The next line of file n as a text of its own.
std::string readLine(int n);
/// Writes text and CR LF to file n.
void writeLine(int n, std::string_view text);
/// Readable bytes after a text that copyBytes may read, and room after its target that it may fill.
inline constexpr std::size_t copySlack = 64;
/// Copies n bytes; a text of up to copySlack bytes costs a few loads and stores instead of a call.
inline void copyBytes(char* to, const char* from, std::size_t n)
{
    if (n <= 32)
        std::memcpy(to, from, 32);
    else if (n <= copySlack)
        std::memcpy(to, from, copySlack);
    else
        std::memcpy(to, from, n);
}
/// A file's buffer as a writer that fills it in place sees it: data[len, room) is free, and copySlack
/// bytes after room may be filled too; room is 0 while the file is not open for writing.
struct WriteBuffer {
    char* data = nullptr;
    std::size_t len = 0;  // also the bytes in the buffer of a file being read
    std::size_t room = 0;
};
/// The write buffer of file n, for a writer that fills it in place; the same object for the whole run.
WriteBuffer& writeBuffer(int n);
/// Writes text and CR LF to file a and then to file b.
void writeLineTwice(int a, int b, std::string_view text);
/// writeLineTwice for a text followed by copySlack readable bytes.
void writeLineTwicePadded(int a, int b, std::string_view text);
/// Starts run(arg) on an I/O thread, while the caller goes on; false, with nothing started, where none runs.
bool startBehind(void (*run)(void*), void* arg);
/// Waits until the work of the last startBehind is done.
void finishBehind();
/// Closes a descriptor on an I/O thread where one runs, else at once; for the holder of a replaced
/// result, whose last close frees its blocks.
void closeBehind(int fd);
/// Starts copying in on an I/O thread, with file 1 read behind the copy and files 2 and 3 written
/// under temporary names until it is complete; false, with nothing changed, where that cannot be.
bool startCopyInBehind(platform::CopyIn& copy, const std::string& workPath, const std::string& ausPath,
                       const std::string& csvPath);
/// Waits for a copy-in started behind to end and gives files 2 and 3 their names; 0, or the copy's
/// error with the work files closed and the temporary ones removed (atOpen: the names failed).
int settleCopyIn(bool& atOpen);
/// Closes file n, writing out its buffer.
void closeFile(int n);
/// Has every byte written to file n from now on written to a new file beside target too, for the copy-out.
void followFile(int n, const std::string& target);
/// After file n is closed: the copy beside target that took all it was written, still in place; false
/// (and that copy removed) when there is none.
bool takeFollowCopy(int n, const std::string& target, platform::CopyBeside& copy);
/// Removes the copies beside the results, for a run that ends before its copy-out.
void dropFollowCopies();
/// Closes every open file; answers the first error met (0 when none), having closed them all.
int closeAllFiles();

/// Records the command tail: the arguments joined by single blanks.
void setCommandTail(int argc, const char* const* argv);
/// The command tail from its first non-blank character on.
const std::string& commandTail();

}  // namespace korvalis
