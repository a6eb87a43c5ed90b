#pragma once
// Files known by number (1 is read, 2 and 3 are written), the line reader and writer, the command tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
/// The size of every read from a file and of every write to one (a multiple of the 64-byte blocks).
inline constexpr std::size_t fileBlockSize = std::size_t(1) << 18;
/// Bytes after the end of every line the reader gives that may be read (they are not part of it).
inline constexpr std::size_t lineSlack = 16;
/// The longest line the reader gives (the longest text).
inline constexpr std::size_t maxLineLength = 32767;
/// Where the reader stands in the buffer of a file, held by the caller so that the common line
/// costs no call. Start with a default cursor; while one is in use, read that file only through nextLine.
struct LineCursor {
    const char* base = nullptr;
    std::size_t pos = 0;    // next unread byte
    std::size_t len = 0;    // bytes in the buffer
    std::size_t block = 0;  // offset of the 64-byte block that mask describes
    std::uint64_t mask = 0; // CR, LF, NUL and Ctrl-Z in that block, at or after pos
    bool ready = false;     // the fast path may be used
};

/// One bit for every CR, LF, NUL or Ctrl-Z among the 64 bytes at p.
inline std::uint64_t lineEndMask(const char* p)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128(), sub = _mm_set1_epi8(26);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, lf)),
                                   _mm_or_si128(_mm_cmpeq_epi8(b, nul), _mm_cmpeq_epi8(b, sub)));
        mask |= std::uint64_t(unsigned(_mm_movemask_epi8(hit))) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        char c = p[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == 26) mask |= std::uint64_t(1) << i;
    }
    return mask;
#endif
}

/// The line ends of the cursor's block that stand inside the data and not before pos.
inline std::uint64_t cursorMask(const LineCursor& c)
{
    std::uint64_t mask = lineEndMask(c.base + c.block);
    if (c.len - c.block < 64) mask &= (std::uint64_t(1) << (c.len - c.block)) - 1;
    if (c.pos > c.block) mask &= ~std::uint64_t(0) << (c.pos - c.block);
    return mask;
}

/// What nextLine does when its fast path cannot: the full reader; answers a fresh cursor.
LineCursor nextLineSlow(int n, LineCursor cursor, std::string_view& line, bool& more);

/// The end test and the read in one, with the reader's position in cursor: false at the end of file n,
/// else the next line (valid until the next read).
inline bool nextLine(int n, LineCursor& c, std::string_view& line)
{
    // A line ended by LF, or by CR with its next byte in the buffer, found without a search loop.
    if (c.ready) {
        while (c.mask == 0 && c.block + 64 < c.len) {
            c.block += 64;
            c.mask = cursorMask(c);
        }
        if (c.mask != 0) {
            std::size_t at = c.block + std::size_t(__builtin_ctzll(c.mask));
            char end = c.base[at];
            if ((end == '\n' || (end == '\r' && at + 1 < c.len)) && at - c.pos <= maxLineLength) {
                line = std::string_view(c.base + c.pos, at - c.pos);
                std::size_t next = at + 1 + ((end == '\r' && c.base[at + 1] == '\n') ? 1 : 0);
                c.pos = next;
                std::size_t shift = next - c.block;
                c.mask = shift < 64 ? c.mask & (~std::uint64_t(0) << shift) : 0;
                return true;
            }
        }
    }
    bool more = false;
    c = nextLineSlow(n, c, line, more);
    return more;
}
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
