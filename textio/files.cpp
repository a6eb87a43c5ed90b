#include "textio/files.h"

#include "textio/console.h"
#include "textio/platform.h"
#include "textio/text.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>


namespace korvalis {

static_assert(maxLineLength == maxTextLength);

namespace {

constexpr std::size_t bufferSize = fileBlockSize;
constexpr std::size_t padding = 64;
constexpr char ctrlZ = 26;

// Buffers come from calloc: it answers null when memory is short, where even a nothrow new throws
// inside the library and ends the process when no exception can be allocated.
struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<char, FreeBytes>;

Bytes allocateBytes(std::size_t n) { return Bytes(static_cast<char*>(std::calloc(n, 1))); }

struct OpenFile {
    int fd = -1;
    bool writing = false;
    Bytes buffer;
    std::size_t pos = 0;     // next unread byte (reading)
    std::size_t len = 0;     // bytes in the buffer
    bool ended = false;      // the end of the file has been seen
    bool dropLineFeed = false;  // a CR ended the last line at the buffer's end
    bool drained = false;    // the last read answered nothing
    Bytes kept;  // a line that could not be a view into the buffer
    std::size_t keptLength = 0;
};

OpenFile files[4];
std::string tail;

inline OpenFile& fileNumber(int n)
{
    if (n < 1 || n > 3) fatal(5);
    return files[n];
}

bool ensureBuffer(OpenFile& f)
{
    if (!f.buffer) f.buffer = allocateBytes(bufferSize + padding);
    if (!f.kept) f.kept = allocateBytes(maxTextLength + padding);
    return f.buffer && f.kept;
}

// Refills an exhausted buffer; false at the end of the file.
bool refill(OpenFile& f)
{
    if (f.drained) return false;
    std::size_t got = 0;
    check(platform::readSome(f.fd, f.buffer.get(), bufferSize, got));
    f.pos = 0;
    f.len = got;
    if (got == 0) f.drained = true;
    return got > 0;
}

bool haveData(OpenFile& f) { return f.pos < f.len || refill(f); }

// The first CR, LF, NUL or Ctrl-Z in [p, end).
const char* findSpecial(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128(), sub = _mm_set1_epi8(ctrlZ);
    while (p < end) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)),
                                   _mm_or_si128(_mm_cmpeq_epi8(block, nul), _mm_cmpeq_epi8(block, sub)));
        unsigned mask = unsigned(_mm_movemask_epi8(hit));
        if (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            return at < end ? at : end;
        }
        p += 16;
    }
    return end;
#else
    for (; p < end; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n' || c == '\0' || c == ctrlZ) return p;
    }
    return end;
#endif
}

void skipPendingLineFeed(OpenFile& f)
{
    if (!f.dropLineFeed) return;
    f.dropLineFeed = false;
    if (haveData(f) && f.buffer.get()[f.pos] == '\n') ++f.pos;
}

// Keeps what was read of a line that the buffer cannot hold whole.
void keep(OpenFile& f, const char* from, const char* to)
{
    std::size_t n = std::size_t(to - from);
    if (f.keptLength + n > maxTextLength) fatal(5);
    std::memcpy(f.kept.get() + f.keptLength, from, n);
    f.keptLength += n;
}

int closeOne(OpenFile& f)
{
    if (f.fd < 0) return 0;
    int err = 0;
    if (f.writing && f.len > 0) err = platform::writeAll(f.fd, f.buffer.get(), f.len);
    f.len = 0;
    int closeErr = platform::closeFd(f.fd);
    f.fd = -1;
    return err ? err : closeErr;
}

void openNumbered(int n, const std::string& path, bool writing)
{
    OpenFile& f = fileNumber(n);
    if (f.fd >= 0) closeFile(n);
    const std::string name = platform::resolveName(path);
    check(writing ? platform::openWrite(name, f.fd) : platform::openRead(name, f.fd));
    if (!ensureBuffer(f)) fatal(14);
    f.writing = writing;
    f.pos = f.len = 0;
    f.ended = f.dropLineFeed = f.drained = false;
}

}  // namespace

bool reserveFileBuffers()
{
    bool all = true;
    for (int n = 1; n <= 3; ++n) all = ensureBuffer(files[n]) && all;
    return all;
}

void openForReading(int n, const std::string& path) { openNumbered(n, path, false); }

void openForWriting(int n, const std::string& path) { openNumbered(n, path, true); }

bool atEnd(int n)
{
    OpenFile& f = fileNumber(n);
    if (f.fd < 0 || f.writing) fatal(5);
    if (f.ended) return true;
    skipPendingLineFeed(f);
    if (!haveData(f) || f.buffer.get()[f.pos] == ctrlZ) f.ended = true;
    return f.ended;
}

std::string_view readLineView(int n)
{
    if (atEnd(n)) fatal(62);
    OpenFile& f = files[n];
    bool kept = false;  // the line is being collected in f.kept
    f.keptLength = 0;
    auto keptLine = [&f] { return std::string_view(f.kept.get(), f.keptLength); };
    for (;;) {
        const char* base = f.buffer.get();
        const char* start = base + f.pos;
        const char* end = base + f.len;
        const char* at = findSpecial(start, end);
        if (at == end) {
            keep(f, start, end);
            kept = true;
            f.pos = f.len;
            if (!refill(f)) {
                f.ended = true;
                return keptLine();
            }
            continue;
        }
        char c = *at;
        if (c == '\0') {
            keep(f, start, at);
            kept = true;
            f.pos = std::size_t(at - base) + 1;
            if (!haveData(f)) {
                f.ended = true;
                return keptLine();
            }
            continue;
        }
        std::string_view line;
        if (kept) {
            keep(f, start, at);
            line = keptLine();
        } else {
            if (std::size_t(at - start) > maxTextLength) fatal(5);
            line = std::string_view(start, std::size_t(at - start));
        }
        f.pos = std::size_t(at - base) + 1;
        if (c == ctrlZ) {
            f.ended = true;
        } else if (c == '\r') {
            if (f.pos < f.len) {
                if (base[f.pos] == '\n') ++f.pos;
            } else {
                f.dropLineFeed = true;
            }
        }
        return line;
    }
}

LineCursor nextLineSlow(int n, LineCursor cursor, std::string_view& line, bool& more)
{
    OpenFile& f = fileNumber(n);
    if (cursor.base != nullptr) f.pos = cursor.pos;
    more = !atEnd(n);
    if (more) line = readLineView(n);
    cursor.base = f.buffer.get();
    cursor.pos = f.pos;
    cursor.len = f.len;
    cursor.ready = !f.ended && !f.dropLineFeed && !f.writing && f.pos < f.len;
    if (cursor.ready) {
        cursor.block = f.pos & ~std::size_t(63);
        cursor.mask = cursorMask(cursor);
    }
    return cursor;
}

std::string readLine(int n) { return std::string(readLineView(n)); }

void writeLine(int n, std::string_view text)
{
    OpenFile& f = fileNumber(n);
    if (f.fd < 0 || !f.writing) fatal(5);
    char* buf = f.buffer.get();
    const std::size_t need = text.size() + 2;
    if (f.len + need > bufferSize) {
        int err = platform::writeAll(f.fd, buf, f.len);
        f.len = 0;
        check(err);
    }
    std::memcpy(buf + f.len, text.data(), text.size());
    buf[f.len + text.size()] = '\r';
    buf[f.len + text.size() + 1] = '\n';
    f.len += need;
}

void closeFile(int n) { check(closeOne(fileNumber(n))); }

int closeAllFiles()
{
    int first = 0;
    for (int n = 1; n <= 3; ++n) {
        int err = closeOne(files[n]);
        if (first == 0) first = err;
    }
    return first;
}

void setCommandTail(int argc, const char* const* argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) append(joined, " ");
        append(joined, argv[i]);
    }
    tail = std::string(trimLeading(joined));
}

const std::string& commandTail() { return tail; }

}  // namespace korvalis
