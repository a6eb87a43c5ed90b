#include "textio/files.h"

#include "textio/console.h"
#include "textio/platform.h"
#include "textio/text.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace korvalis {

static_assert(maxLineLength == maxTextLength);

namespace {

constexpr std::size_t bufferSize = fileBlockSize;
constexpr int readSlots = 8;
// The buffers of the ring in use. With a processor for each thread the reader is woken at once by
// a spin, and two buffers keep what it read in the cache of a processor near the scan; on fewer, every
// wake-up costs a system call on each side, and the whole ring is used.
int ringSlots = readSlots;
constexpr std::size_t padding = 64;
// A line in a buffer is followed by the padding, which copyBytes may read and fill.
static_assert(padding >= copySlack && padding >= lineSlack);
constexpr char ctrlZ = 26;

// Buffers come from calloc: it answers null when memory is short, where even a nothrow new throws
// inside the library and ends the process when no exception can be allocated.
struct FreeBytes {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<char, FreeBytes>;
using Words = std::unique_ptr<std::uint64_t, FreeBytes>;

Bytes allocateBytes(std::size_t n) { return Bytes(static_cast<char*>(std::calloc(n, 1))); }

// The kernel copies a read or a write with one string move, which is four times slower when the
// buffer starts 1 to 31 bytes after the start of a page (or ends as close before one) that it is
// copied from or to: 64 KiB reads of a cached file took 9 to 12 ms per 100 MB, and 40 to 55 ms into
// a buffer 16 bytes into its page. calloc gives 16-byte alignment; a buffer starts on a 64-byte line.
constexpr std::size_t lineBytes = 64;
static_assert((bufferSize + padding) % lineBytes == 0, "each buffer of a ring starts on a line");

char* onLine(char* p)
{
    return p == nullptr ? nullptr : p + (lineBytes - reinterpret_cast<std::uintptr_t>(p) % lineBytes) % lineBytes;
}

// The maps of LineCursor, one after the other, each with a word past the buffer for the bit past
// the data, then the facts of the buffer.
enum MapIndex { endsMap, textMap, marksMap, startsMap, specialMap, mapCount };
constexpr std::size_t mapWords = bufferSize / 64 + 1;
enum FactIndex { specialFact = mapCount * mapWords, longLineFact, stretchEndFact, factCount };

struct IoThread;

// A result written under a temporary name while the copy-in ran, moved into its work file while the
// run writes on: until the move has caught up, the writes go on to the temporary file.
struct MoveState {
    std::mutex lock;
    int temporary = -1;
    int target = -1;        // the work file, from the move's start on
    long long held = 0;     // the bytes written to the temporary file
    bool caughtUp = false;  // all of them moved, or the move failed: no write goes there any more
    int err = 0;            // the move's error
};

// What the reader thread carries from one read of a file to the next: the reads of a file run on
// one thread in the order they were handed over, so this is that thread's alone while they run.
struct alignas(64) ReadState {
    long long offset = 0;    // the bytes read so far
    bool startsLine = true;  // the next read begins a line: the last byte read ended one, or none was read
};

// What a job does.
enum class JobKind { read, write, close, call, move };

// What an I/O thread does while the run goes on: the read or write of the buffer the run is not
// using, the last close of a replaced result, a call, or the move of a result's temporary file.
// Cache lines of its own, so that the thread writing its answer does not take lines that the run
// writes all the time (as a result's length).
struct alignas(64) Job {
    IoThread* thread = nullptr;
    int fd = -1;
    char* data = nullptr;
    std::size_t size = 0;
    JobKind kind = JobKind::read;
    std::uint64_t* maps = nullptr;  // a read makes the buffer's maps as well
    ReadState* reader = nullptr;    // where a read starts, and whether it starts a line
    void (*call)(void*) = nullptr;  // what a call runs, with data as its argument
    int alsoFd = -1;                // a write writes its data here as well, after fd
    int alsoErr = 0;
    bool kick = false;              // a write starts the write-back of alsoFd after it
    bool followCopy = false;        // a read waits until the copy-in has reached what it reads
    MoveState* move = nullptr;      // a write goes to its temporary file; a move moves it
    std::size_t got = 0;
    int err = 0;
    bool pending = false;  // handed over, answer not yet taken
    bool done = false;
    std::atomic<bool> doneSeen{false};  // done, for a wait that spins before it sleeps
};

// The write buffer (data, len, room) is the base, so that writeBuffer can hand it out.
struct alignas(64) OpenFile : WriteBuffer {
    int fd = -1;
    bool writing = false;
    bool cutAtClose = false;  // written over: cut where the writing ended
    bool behind = false;     // reads ahead or writes behind on the I/O thread (regular files only)
    // A file written has two buffers: the run fills one while job writes the other. A file read
    // behind has a ring of them, read in turn by reads, so that the reader runs for many buffers
    // before it waits, and is woken once for several.
    Bytes ownBuffers[2];  // the two buffers every file has
    Words ownMaps[2];
    Bytes ringBuffers;    // the rest of the ring, one after the other
    Words ringMaps;
    char* buffers[readSlots] = {};
    std::uint64_t* maps[readSlots] = {};
    int current = 0;         // the buffer the run uses
    Job job;
    Job reads[readSlots];
    bool inUse = false;      // the run reads from buffers[current]
    int toHand = 0;          // the next buffer to hand to the reader, after those it has
    int freeSlots = 0;       // the buffers from toHand on that the reader does not have yet
    ReadState reader;
    MoveState move;
    bool viaMove = false;    // the writes go through move
    Job moveJob;             // moves what was written under a temporary name into the file
    bool moving = false;     // moveJob handed over, answer not yet taken
    // The copy beside a result that follows the file as it is written; broken after a failed write.
    platform::CopyBeside follow;
    int followFd = -1;
    bool followBroken = false;
    std::size_t followBytes = 0;  // written since the last write-back was started
    std::size_t pos = 0;     // next unread byte (reading)
    bool ended = false;      // the end of the file has been seen
    bool dropLineFeed = false;  // a CR ended the last line at the buffer's end
    bool drained = false;    // the last read answered nothing
    bool startsLine = true;  // the next read begins a line: the last byte read ended one, or none was read
    bool followCopy = false; // the file is being copied in while it is read
    Bytes kept;  // a line that could not be a view into the buffer
    std::size_t keptLength = 0;

    char* buffer() const { return buffers[current]; }
    std::uint64_t* map(MapIndex i) const { return maps[current] + i * mapWords; }
};

OpenFile files[4];
std::string tail;

// An I/O thread's queue. It never ends and is never destroyed: the process ends with _exit, and a
// condition variable must not be destroyed while a thread waits on it.
struct IoThread {
    std::mutex lock;
    std::condition_variable wake;  // a job was queued, or one is done
    Job* queue[readSlots + 8] = {};
    unsigned queued = 0;
    std::atomic<unsigned> queuedSeen{0};  // queued, for a wait that spins before it sleeps
};

// A wait spins up to this many time-stamp ticks (some 100 to 150 microseconds) before it sleeps.
// The reader and the run wait a few dozen microseconds for each other, but a result's writer gets
// its next buffer some 100 to 200 microseconds after the last: spinning 40, it slept before nearly
// every buffer, and each wake-up cost the run a system call, and one in seven its processor for a
// while. Only with a processor for each of the three threads: on fewer, a spin takes the time
// of the thread it waits for. By the clock, not by rounds, so that a slow processor (or valgrind)
// spins no longer.
unsigned long long spinTicks = 0;

// Spins until ready() or the spin time is up.
template <typename Ready>
inline void spinUntil(Ready ready)
{
#if defined(__x86_64__)
    if (spinTicks == 0 || ready()) return;
    const unsigned long long until = __rdtsc() + spinTicks;
    do {
        for (int i = 0; i < 16 && !ready(); ++i) _mm_pause();
    } while (!ready() && __rdtsc() < until);
#else
    (void)ready;
#endif
}
// One thread reads the work file ahead, one writes the results behind (with 5 processors or more,
// a second writes the CSV result): neither waits for the other. Another copies the input in while
// the scan runs, and later frees the result work files it replaced.
enum IoThreadIndex { readThread, writeThread, copyThread, csvThread, ioThreadCount };
alignas(IoThread) unsigned char ioStorage[ioThreadCount][sizeof(IoThread)];
IoThread* io[ioThreadCount] = {};
long ioProcess[ioThreadCount] = {};  // the process that started each: a forked child has none

// The bits of one 64-byte word of the buffer, before they become maps.
struct WordBits {
    std::uint64_t crs = 0, lfs = 0, blanks = 0, marks = 0;
};

// What makeMaps carries from one word to the next.
struct MapState {
    std::uint64_t crBefore = 0, endBefore = 0, carry = 0;
    std::size_t emptyWords = 0;  // words since the last line end
    bool longLine = false;
};

inline void storeWord(const WordBits& b, std::size_t w, std::uint64_t* maps, MapState& st)
{
    const std::uint64_t lineEnd = b.crs | b.lfs;
    // The LF of a CR LF pair belongs to the CR's line end.
    const std::uint64_t end = b.crs | (b.lfs & ~((b.crs << 1) | st.crBefore));
    st.crBefore = b.crs >> 63;
    const std::uint64_t notText = b.blanks | lineEnd;
    // The first non-blank after each line end: adding the bit after a line end to the blanks
    // carries it through the blanks that follow.
    const std::uint64_t after = (lineEnd << 1) | st.endBefore;
    st.endBefore = lineEnd >> 63;
#if defined(__x86_64__)
    unsigned long long sum = 0;
    st.carry = _addcarry_u64((unsigned char)st.carry, b.blanks, after, &sum);
#else
    const unsigned __int128 wide = (unsigned __int128)b.blanks + after + st.carry;
    st.carry = std::uint64_t(wide >> 64);
    const std::uint64_t sum = std::uint64_t(wide);
#endif
    maps[startsMap * mapWords + w] = std::uint64_t(sum) & ~notText;
    maps[endsMap * mapWords + w] = end;
    maps[textMap * mapWords + w] = ~notText;
    maps[marksMap * mapWords + w] = b.marks;
    // A line over the longest has 510 whole words without a line end; fewer may flag one too,
    // which only sends the buffer the slow way.
    st.emptyWords = end == 0 ? st.emptyWords + 1 : 0;
    st.longLine |= st.emptyWords >= maxLineLength / 64 - 1;
}

#if defined(__x86_64__) || defined(__i386__)
#define KORVALIS_AVX2 __attribute__((target("avx2"), always_inline)) inline

KORVALIS_AVX2 std::uint64_t bitsOf(__m256i lo, __m256i hi)
{
    return std::uint64_t(unsigned(_mm256_movemask_epi8(lo))) | std::uint64_t(unsigned(_mm256_movemask_epi8(hi))) << 32;
}

KORVALIS_AVX2 std::uint64_t bitsEqual(__m256i lo, __m256i hi, char c)
{
    const __m256i v = _mm256_set1_epi8(c);
    return bitsOf(_mm256_cmpeq_epi8(lo, v), _mm256_cmpeq_epi8(hi, v));
}

// "<", "&" and tab by the byte that a table indexed by the low four bits gives, "|" (whose low
// bits are those of "<") on its own. The other entries are no byte with those low bits, and a byte
// over 127 looks up 0, which it is not.
KORVALIS_AVX2 __m256i cellMarksOf(__m256i v)
{
    const __m256i table = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, '&', -1, -1, '\t', -1, -1, '<', -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, '&', -1, -1, '\t', -1, -1, '<', -1, -1, -1);
    return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('|')));
}

// NUL and Ctrl-Z by the same kind of table: no other byte has their low bits and finds itself.
KORVALIS_AVX2 __m256i specialsOf(__m256i v)
{
    const __m256i table = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, ctrlZ, -1, -1, -1, -1, -1,
                                           0, -1, -1, -1, -1, -1, -1, -1, -1, -1, ctrlZ, -1, -1, -1, -1, -1);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// The state lives in a local while the maps are stored: through the reference it could alias them.
__attribute__((target("avx2"))) bool mapWordsAvx2(const char* p, std::size_t words, std::uint64_t* maps, MapState& shared)
{
    MapState st = shared;
    __m256i specials = _mm256_setzero_si256();
    for (std::size_t w = 0; w < words; ++w) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w + 32));
        WordBits word;
        word.crs = bitsEqual(a, b, '\r');
        word.lfs = bitsEqual(a, b, '\n');
        word.blanks = bitsEqual(a, b, ' ');
        word.marks = bitsOf(cellMarksOf(a), cellMarksOf(b));
        specials = _mm256_or_si256(specials, _mm256_or_si256(specialsOf(a), specialsOf(b)));
        storeWord(word, w, maps, st);
    }
    shared = st;
    return _mm256_movemask_epi8(specials) != 0;
}
#endif

bool mapWordsPlain(const char* p, std::size_t words, std::uint64_t* maps, MapState& shared)
{
    MapState st = shared;
    bool anySpecial = false;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' ');
    const __m128i less = _mm_set1_epi8('<'), ampersand = _mm_set1_epi8('&'), tab = _mm_set1_epi8('\t');
    const __m128i bar = _mm_set1_epi8('|'), nul = _mm_setzero_si128(), sub = _mm_set1_epi8(ctrlZ);
    __m128i specials = _mm_setzero_si128();
#endif
    for (std::size_t w = 0; w < words; ++w) {
        WordBits word;
#if defined(__SSE2__)
        for (int i = 0; i < 4; ++i) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * w + 16 * i));
            const int shift = 16 * i;
            word.crs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, cr)))) << shift;
            word.lfs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf)))) << shift;
            word.blanks |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, blank)))) << shift;
            const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, less), _mm_cmpeq_epi8(b, ampersand)),
                                           _mm_or_si128(_mm_cmpeq_epi8(b, tab), _mm_cmpeq_epi8(b, bar)));
            word.marks |= std::uint64_t(unsigned(_mm_movemask_epi8(m))) << shift;
            specials = _mm_or_si128(specials, _mm_or_si128(_mm_cmpeq_epi8(b, nul), _mm_cmpeq_epi8(b, sub)));
        }
#else
        for (int i = 0; i < 64; ++i) {
            const char c = p[64 * w + i];
            const std::uint64_t bit = std::uint64_t(1) << i;
            if (c == '\r') word.crs |= bit;
            if (c == '\n') word.lfs |= bit;
            if (c == ' ') word.blanks |= bit;
            if (c == '<' || c == '&' || c == '\t' || c == '|') word.marks |= bit;
            if (c == '\0' || c == ctrlZ) anySpecial = true;
        }
#endif
        storeWord(word, w, maps, st);
    }
    shared = st;
#if defined(__SSE2__)
    anySpecial = _mm_movemask_epi8(specials) != 0;
#endif
    return anySpecial;
}

// The maps of the n bytes at p. The buffer's padding after them is filled with a plain letter, so
// that whole words need no masks; the line end and text maps get one bit at n, so that a search
// for the next one always ends. startsLine: the byte before p ended a line.
void makeMaps(char* p, std::size_t n, std::uint64_t* maps, bool startsLine)
{
    const std::size_t words = (n + 63) / 64;
    std::memset(p + n, 'x', words * 64 - n);
    MapState st;
    st.endBefore = startsLine ? 1 : 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool anySpecial = avx2 ? mapWordsAvx2(p, words, maps, st) : mapWordsPlain(p, words, maps, st);
#else
    const bool anySpecial = mapWordsPlain(p, words, maps, st);
#endif
    std::uint64_t* ends = maps + endsMap * mapWords;
    std::uint64_t* text = maps + textMap * mapWords;
    for (std::size_t w = words; w <= n / 64; ++w)
        ends[w] = text[w] = maps[marksMap * mapWords + w] = maps[startsMap * mapWords + w] = 0;
    ends[n / 64] |= std::uint64_t(1) << (n % 64);
    text[n / 64] |= std::uint64_t(1) << (n % 64);
    // NUL and Ctrl-Z are rare: their map is made only when the buffer holds one.
    std::uint64_t* special = maps + specialMap * mapWords;
    bool found = false;
    if (anySpecial) {
        for (std::size_t w = 0; w <= n / 64; ++w) {
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 64 && 64 * w + i < n; ++i)
                if (p[64 * w + i] == '\0' || p[64 * w + i] == ctrlZ) bits |= std::uint64_t(1) << i;
            special[w] = bits;
            found = found || bits != 0;
        }
    }
    maps[specialFact] = found;
    maps[longLineFact] = st.longLine;
    // The whole lines that the scan may take from the maps end at the last line end before the
    // buffer's last byte, whose pairing with a following LF is known.
    std::size_t stretchEnd = 0;
    if (n >= 2) {
        for (std::size_t w = (n - 2) / 64 + 1; w-- > 0;) {
            std::uint64_t bits = ends[w];
            if (w == (n - 2) / 64) bits &= ~std::uint64_t(0) >> (63 - ((n - 2) % 64));
            if (bits != 0) {
                const std::size_t at = (w << 6) + 63 - std::size_t(__builtin_clzll(bits));
                stretchEnd = at + 1 + ((p[at] == '\r' && p[at + 1] == '\n') ? 1 : 0);
                break;
            }
        }
    }
    maps[stretchEndFact] = stretchEnd;
}

int waitForCopy(long long upTo);

// Writes to fd, or through the move: to the temporary file until the move has caught up, then to
// the work file (a write handed over before the move began names the temporary file as its fd).
int writeMoving(MoveState* move, int fd, const char* data, std::size_t n)
{
    if (move == nullptr) return platform::writeAll(fd, data, n);
    std::lock_guard<std::mutex> hold(move->lock);
    if (move->err != 0) return move->err;
    if (move->caughtUp) return platform::writeAll(move->target, data, n);
    const int err = platform::writeAll(move->temporary, data, n);
    if (err == 0) move->held += (long long)n;
    return err;
}

// Moves the temporary file into the work file until nothing is left to move, then closes it.
int moveTemporary(MoveState& m)
{
    long long moved = 0;
    for (;;) {
        long long upTo = 0;
        {
            std::lock_guard<std::mutex> hold(m.lock);
            if (moved == m.held) {
                m.caughtUp = true;
                break;
            }
            upTo = m.held;
        }
        if (int err = platform::copyRange(m.temporary, moved, upTo, m.target)) {
            std::lock_guard<std::mutex> hold(m.lock);
            m.err = err;
            m.caughtUp = true;
            break;
        }
        moved = upTo;
    }
    platform::closeFd(m.temporary);
    return m.err;
}

void runJob(Job& job)
{
    switch (job.kind) {
    case JobKind::write:
        job.err = writeMoving(job.move, job.fd, job.data, job.size);
        job.alsoErr = job.err == 0 && job.alsoFd >= 0 ? platform::writeAll(job.alsoFd, job.data, job.size) : 0;
        if (job.alsoFd >= 0 && job.alsoErr == 0 && job.kick) platform::startWriteback(job.alsoFd);
        return;
    case JobKind::close: job.err = platform::closeFd(job.fd); return;
    case JobKind::call: job.call(job.data); return;
    case JobKind::move: job.err = moveTemporary(*job.move); return;
    case JobKind::read: {
        job.got = 0;
        ReadState& r = *job.reader;
        if (job.followCopy && (job.err = waitForCopy(r.offset + (long long)job.size)) != 0) return;
        job.err = platform::readSome(job.fd, job.data, job.size, job.got);
        if (job.err != 0) return;
        makeMaps(job.data, job.got, job.maps, r.startsLine);
        r.offset += (long long)job.got;
        if (job.got > 0) r.startsLine = job.data[job.got - 1] == '\r' || job.data[job.got - 1] == '\n';
        return;
    }
    }
}

void serveJobs(void* arg)
{
    IoThread* const io = static_cast<IoThread*>(arg);
    for (;;) {
        Job* job = nullptr;
        spinUntil([io] { return io->queuedSeen.load(std::memory_order_acquire) != 0; });
        {
            std::unique_lock<std::mutex> hold(io->lock);
            io->wake.wait(hold, [io] { return io->queued > 0; });
            job = io->queue[0];
            for (unsigned i = 1; i < io->queued; ++i) io->queue[i - 1] = io->queue[i];
            --io->queued;
            io->queuedSeen.store(io->queued, std::memory_order_relaxed);
        }
        runJob(*job);
        {
            std::lock_guard<std::mutex> hold(io->lock);
            job->done = true;
            job->doneSeen.store(true, std::memory_order_release);
        }
        io->wake.notify_all();
    }
}

// The I/O thread i of this process, started the first time; null when it cannot run.
IoThread* ioThread(IoThreadIndex i)
{
    const long self = platform::processId();
    if (ioProcess[i] == self) return io[i];
    ioProcess[i] = self;
    spinTicks = platform::processorsAvailable() >= 3 ? 300000 : 0;
    ringSlots = spinTicks != 0 ? 2 : readSlots;
    io[i] = new (ioStorage[i]) IoThread;
    if (!platform::startThread(serveJobs, io[i])) io[i] = nullptr;
    return io[i];
}

// Queues the job; its thread's lock is held.
void queueLocked(Job& job)
{
    IoThread* const io = job.thread;
    job.pending = true;
    job.done = false;
    job.doneSeen.store(false, std::memory_order_relaxed);
    io->queue[io->queued++] = &job;
    io->queuedSeen.store(io->queued, std::memory_order_release);
}

void submit(Job& job)
{
    IoThread* const io = job.thread;
    {
        std::lock_guard<std::mutex> hold(io->lock);
        queueLocked(job);
    }
    io->wake.notify_all();
}

// Waits for the job's answer; the job's error, or 0.
int finish(Job& job)
{
    if (!job.pending) return 0;
    spinUntil([&job] { return job.doneSeen.load(std::memory_order_acquire); });
    {
        IoThread* const io = job.thread;
        std::unique_lock<std::mutex> hold(io->lock);
        io->wake.wait(hold, [&job] { return job.done; });
    }
    job.pending = false;
    return job.err;
}

inline OpenFile& fileNumber(int n)
{
    if (n < 1 || n > 3) fatal(5);
    return files[n];
}

// Only file 1 is ever read, and so only it needs the ring.
int slotsOf(const OpenFile& f) { return &f == &files[1] ? readSlots : 2; }

Words allocateWords(std::size_t n) { return Words(static_cast<std::uint64_t*>(std::calloc(n, 8))); }

// The rest of the ring comes in two blocks, large enough to be mapped fresh: where the run uses
// two buffers only, they take no memory (calloc clears smaller blocks by hand). They also leave
// where the two buffers and the results' buffers lie as they were: with all of them in one block,
// at the same offsets in their pages, a run on all processors took 28% longer, measured before
// the buffers started on a line (so the kernel's copies may have paid for it, not the scan).
bool ensureBuffer(OpenFile& f)
{
    for (int i = 0; i < 2; ++i) {
        if (!f.ownBuffers[i]) f.ownBuffers[i] = allocateBytes(bufferSize + padding + lineBytes);
        if (!f.ownMaps[i]) f.ownMaps[i] = allocateWords(factCount);
        f.buffers[i] = onLine(f.ownBuffers[i].get());
        f.maps[i] = f.ownMaps[i].get();
    }
    if (!f.kept) f.kept = allocateBytes(maxTextLength + padding);
    bool all = f.buffers[0] && f.buffers[1] && f.maps[0] && f.maps[1] && f.kept;
    const std::size_t more = std::size_t(slotsOf(f) - 2);
    if (more > 0) {
        if (!f.ringBuffers) f.ringBuffers = allocateBytes(more * (bufferSize + padding) + lineBytes);
        if (!f.ringMaps) f.ringMaps = allocateWords(more * factCount);
        all = all && f.ringBuffers && f.ringMaps;
        for (std::size_t i = 0; all && i < more; ++i) {
            f.buffers[2 + i] = onLine(f.ringBuffers.get()) + i * (bufferSize + padding);
            f.maps[2 + i] = f.ringMaps.get() + i * factCount;
        }
    }
    return all;
}

// Hands the reader every buffer it does not have yet, in ring order, with one wake-up.
void handFreeBuffers(OpenFile& f)
{
    IoThread* const io = f.job.thread;
    {
        std::lock_guard<std::mutex> hold(io->lock);
        for (; f.freeSlots > 0; --f.freeSlots) {
            Job& job = f.reads[f.toHand];
            job.thread = io;
            job.fd = f.fd;
            job.kind = JobKind::read;
            job.data = f.buffers[f.toHand];
            job.size = bufferSize;
            job.maps = f.maps[f.toHand];
            job.reader = &f.reader;
            job.followCopy = f.followCopy;
            queueLocked(job);
            f.toHand = (f.toHand + 1) % ringSlots;
        }
    }
    io->wake.notify_all();
}

// Waits for every read handed over; their answers are not needed.
void finishReads(OpenFile& f)
{
    for (Job& job : f.reads) finish(job);
}

void settleWhenCopied();

// Refills an exhausted buffer; false at the end of the file.
bool refill(OpenFile& f)
{
    if (f.drained) return false;
    std::size_t got = 0;
    if (f.behind) {
        // The buffer the run leaves goes back to the reader, with others in a batch so that a
        // reader ahead of the run is woken once for half the ring; at once when the run would wait.
        if (f.inUse) {
            ++f.freeSlots;
            f.current = (f.current + 1) % ringSlots;
        }
        f.inUse = true;
        if (f.freeSlots >= ringSlots / 2 || (f.freeSlots > 0 && !f.reads[f.current].pending)) handFreeBuffers(f);
        Job& job = f.reads[f.current];
        check(finish(job));
        got = job.got;
        if (f.followCopy) settleWhenCopied();
    } else {
        check(platform::readSome(f.fd, f.buffer(), bufferSize, got));
        makeMaps(f.buffer(), got, f.maps[f.current], f.startsLine);
        if (got > 0) f.startsLine = f.buffer()[got - 1] == '\r' || f.buffer()[got - 1] == '\n';
    }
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
    if (haveData(f) && f.buffer()[f.pos] == '\n') ++f.pos;
}

// Keeps what was read of a line that the buffer cannot hold whole.
void keep(OpenFile& f, const char* from, const char* to)
{
    std::size_t n = std::size_t(to - from);
    if (f.keptLength + n > maxTextLength) fatal(5);
    std::memcpy(f.kept.get() + f.keptLength, from, n);
    f.keptLength += n;
}

constexpr std::size_t kickEvery = std::size_t(2) << 20;

// Takes the move's answer once it is done, without waiting for it: the writes go through the move
// until then, and the run goes on meanwhile. The move's error, or 0.
int takeMove(OpenFile& f)
{
    if (!f.moving || !f.moveJob.doneSeen.load(std::memory_order_acquire)) return 0;
    f.moving = false;
    f.viaMove = false;
    return finish(f.moveJob);
}

// Hands a full write buffer over: to the I/O thread, which writes it while the run fills the other.
void writeOut(OpenFile& f)
{
    if (!f.behind) {
        int err = takeMove(f);
        if (err == 0) err = writeMoving(f.viaMove ? &f.move : nullptr, f.fd, f.buffer(), f.len);
        f.len = 0;
        check(err);
        return;
    }
    int err = finish(f.job);
    if (f.job.alsoErr != 0) f.followBroken = true;
    if (int moveErr = takeMove(f); err == 0) err = moveErr;
    if (err != 0) {
        // After a failed write nothing more goes to the file, so that it holds whole lines only.
        f.len = 0;
        check(err);
    }
    f.job.fd = f.fd;
    f.job.kind = JobKind::write;
    f.job.move = f.viaMove ? &f.move : nullptr;
    f.job.data = f.buffer();
    f.job.size = f.len;
    f.job.alsoFd = f.followBroken ? -1 : f.followFd;
    f.followBytes += f.len;
    f.job.kick = f.followBytes >= kickEvery;
    if (f.job.kick) f.followBytes = 0;
    submit(f.job);
    f.current = 1 - f.current;
    f.data = f.buffer();
    f.len = 0;
}

int closeOne(OpenFile& f)
{
    if (f.fd < 0) return 0;
    // A read ahead that nobody needed reports nothing.
    int err = f.writing ? finish(f.job) : (finishReads(f), 0);
    if (f.job.alsoErr != 0) f.followBroken = true;
    // With no write left, the move catches up and ends.
    if (f.moving) {
        f.moving = false;
        if (int moveErr = finish(f.moveJob); err == 0) err = moveErr;
    }
    f.viaMove = false;
    if (f.writing && f.len > 0 && err == 0) {
        err = platform::writeAll(f.fd, f.buffer(), f.len);
        if (err == 0 && f.followFd >= 0 && !f.followBroken && platform::writeAll(f.followFd, f.buffer(), f.len) != 0)
            f.followBroken = true;
    }
    if (f.followFd >= 0) {
        if (platform::closeFd(f.followFd) != 0) f.followBroken = true;
        f.followFd = -1;
    }
    // Also after a failed write, so that the file holds what was written and no older bytes.
    if (f.cutAtClose) {
        const int cutErr = platform::cutAtPosition(f.fd);
        if (err == 0) err = cutErr;
        f.cutAtClose = false;
    }
    f.len = 0;
    f.room = 0;
    int closeErr = platform::closeFd(f.fd);
    f.fd = -1;
    return err ? err : closeErr;
}

// With a processor for each, the CSV result has a writer of its own: at 1000 MB one writer for both
// results and their copies beside them is busier than the scan.
IoThreadIndex writerOf(const OpenFile& f)
{
    return &f == &files[3] && platform::processorsAvailable() >= 5 && ioThread(csvThread) ? csvThread : writeThread;
}

// Makes the open descriptor f.fd file n, with its buffers.
void setUpOpened(OpenFile& f, bool writing, bool follow)
{
    const bool regular = platform::isRegularFile(f.fd);
    f.writing = writing;
    f.cutAtClose = writing && regular;
    if (!ensureBuffer(f)) fatal(14);
    // A pipe or a terminal can wait for ever; only regular files are read ahead or written behind,
    // so that a break always finds the run itself waiting.
    f.job.thread = regular ? ioThread(writing ? writerOf(f) : readThread) : nullptr;
    // Where the threads share processors, the run writes its results itself: a write costs less
    // than waking the writer for it, and the scan, which then waits, is not woken out of its cache.
    if (writing && spinTicks == 0) f.job.thread = nullptr;
    f.behind = f.job.thread != nullptr;
    f.viaMove = false;
    f.current = 0;
    f.data = f.buffer();
    f.room = writing ? bufferSize : 0;
    f.pos = f.len = 0;
    f.ended = f.dropLineFeed = f.drained = false;
    f.startsLine = true;
    f.followCopy = follow && f.behind;
    f.reader = ReadState();
    f.inUse = false;
    f.toHand = 0;
    f.freeSlots = 0;
    if (f.behind && !writing) {
        f.freeSlots = ringSlots;
        handFreeBuffers(f);
    }
}

void openNumbered(int n, const std::string& path, bool writing)
{
    OpenFile& f = fileNumber(n);
    if (f.fd >= 0) closeFile(n);
    const std::string name = platform::resolveName(path);
    // A file to write is written over and cut to length when it is closed: emptying it first would
    // free every block of an older result only to take them again (as the copy-in does).
    check(writing ? platform::openWriteOver(name, f.fd) : platform::openRead(name, f.fd));
    setUpOpened(f, writing, false);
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
    if (!haveData(f) || f.buffer()[f.pos] == ctrlZ) f.ended = true;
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
        const char* base = f.buffer();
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

SlowLine nextLineSlow(int n, LineCursor cursor)
{
    OpenFile& f = fileNumber(n);
    if (cursor.base != nullptr) f.pos = cursor.pos;
    SlowLine slow;
    slow.more = !atEnd(n);
    if (slow.more) slow.line = readLineView(n);
    LineCursor& c = slow.cursor;
    c.base = f.buffer();
    c.pos = f.pos;
    c.mapped = false;
    c.limit = 0;
    c.stretchEnd = 0;
    if (!f.ended && !f.dropLineFeed && !f.writing && f.pos < f.len) {
        const std::uint64_t* maps = f.maps[f.current];
        c.lineEnds = maps + endsMap * mapWords;
        c.text = maps + textMap * mapWords;
        c.marks = maps + marksMap * mapWords;
        c.starts = maps + startsMap * mapWords;
        // The special map exists only where the buffer holds a NUL or a Ctrl-Z.
        std::size_t special = f.len - 1;
        if (maps[specialFact]) {
            const std::uint64_t* specials = maps + specialMap * mapWords;
            for (std::size_t w = f.pos >> 6; w <= (f.len - 1) >> 6; ++w) {
                std::uint64_t bits = specials[w] & (w == (f.pos >> 6) ? ~std::uint64_t(0) << (f.pos & 63) : ~std::uint64_t(0));
                if (bits != 0) {
                    special = std::min(special, (w << 6) + std::size_t(__builtin_ctzll(bits)));
                    break;
                }
            }
        } else if (!maps[longLineFact]) {
            c.stretchEnd = std::size_t(maps[stretchEndFact]);
        }
        c.limit = special;
    }
    return slow;
}

std::string readLine(int n) { return std::string(readLineView(n)); }

void writeLine(int n, std::string_view text)
{
    OpenFile& f = fileNumber(n);
    if (f.fd < 0 || !f.writing) fatal(5);
    const std::size_t need = text.size() + 2;
    if (f.len + need > bufferSize) writeOut(f);
    char* buf = f.buffer();
    std::memcpy(buf + f.len, text.data(), text.size());
    buf[f.len + text.size()] = '\r';
    buf[f.len + text.size() + 1] = '\n';
    f.len += need;
}

namespace {

// Appends text and CR LF to the write buffer of f; padded: text is followed by copySlack readable bytes.
inline void appendLine(OpenFile& f, std::string_view text, bool padded)
{
    if (f.fd < 0 || !f.writing) fatal(5);
    const std::size_t need = text.size() + 2;
    if (f.len + need > bufferSize) writeOut(f);
    // The buffer's padding takes what copyBytes writes past the line.
    char* to = f.buffer() + f.len;
    if (padded)
        copyBytes(to, text.data(), text.size());
    else
        std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    f.len += need;
}

}  // namespace

void writeLineTwice(int a, int b, std::string_view text)
{
    appendLine(fileNumber(a), text, false);
    appendLine(fileNumber(b), text, false);
}

namespace {

// appendLine for a padded text; where the buffer has room (and so is open for writing), two short copies.
inline void appendPadded(OpenFile& f, std::string_view text)
{
    const std::size_t need = text.size() + 2;
    if (f.len + need > f.room) {
        appendLine(f, text, true);
        return;
    }
    char* to = f.data + f.len;
    copyBytes(to, text.data(), text.size());
    std::memcpy(to + text.size(), "\r\n", 2);
    f.len += need;
}

}  // namespace

void writeLineTwicePadded(int a, int b, std::string_view text)
{
    OpenFile& first = fileNumber(a);
    OpenFile& second = fileNumber(b);
    const std::size_t need = text.size() + 2;
    // Where both buffers have room, one test and two short copies.
    if (first.len + need > first.room || second.len + need > second.room || a == b) {
        appendPadded(first, text);
        appendPadded(second, text);
        return;
    }
    char* const to = first.data + first.len;
    char* const also = second.data + second.len;
    copyBytes(to, text.data(), text.size());
    copyBytes(also, text.data(), text.size());
    std::memcpy(to + text.size(), "\r\n", 2);
    std::memcpy(also + text.size(), "\r\n", 2);
    first.len += need;
    second.len += need;
}

WriteBuffer& writeBuffer(int n) { return fileNumber(n); }

namespace {
Job behind;  // the work of startBehind
}

bool startBehind(void (*run)(void*), void* arg)
{
    IoThread* const thread = ioProcess[writeThread] == platform::processId() ? io[writeThread] : nullptr;
    if (thread == nullptr || behind.pending) return false;
    behind.thread = thread;
    behind.kind = JobKind::call;
    behind.call = run;
    behind.data = static_cast<char*>(arg);
    submit(behind);
    return true;
}

void finishBehind() { finish(behind); }

void closeBehind(int fd)
{
    // One job for each of the read and write threads, each used once: the run holds at most its two
    // replaced results.
    static Job closings[2];
    static unsigned used = 0;
    const IoThreadIndex i = used == 0 ? readThread : writeThread;
    IoThread* const thread = used < 2 && ioProcess[i] == platform::processId() ? io[i] : nullptr;
    if (thread == nullptr) {
        platform::closeFd(fd);
        return;
    }
    Job& job = closings[used++];
    job.thread = thread;
    job.fd = fd;
    job.kind = JobKind::close;
    submit(job);
}

namespace {

// The progress of a copy-in made behind the scan, shared by the copy thread, the reader and the run.
// Like an I/O thread it is never destroyed, since a thread may still wait on it when the process ends.
struct CopyProgress {
    std::mutex lock;
    std::condition_variable moved;
    long long copied = 0;
    bool finished = false;
    int err = 0;
    std::atomic<bool> finishedSeen{false};
};
alignas(CopyProgress) unsigned char progressStorage[sizeof(CopyProgress)];
CopyProgress* progress = nullptr;

enum class Behind { none, running, committed, failed };

// A copy-in behind the scan. Until the copy is complete, files 2 and 3 are written to temporary
// files, so that a copy that fails leaves the result work files as they were; then the result work
// files are opened as the run in order opens them, and what was written so far is copied into them.
struct CopyInBehind {
    Behind state = Behind::none;
    platform::CopyIn copy;
    std::string names[2];        // the result work files, files 2 and 3
    std::string temporaries[2];  // what they are written to until the copy is complete
    bool removed[2] = {};        // the temporary file's name is gone
    Job job;
    int err = 0;
    bool atOpen = false;  // the error is in opening the result work files, not in the copy
};
CopyInBehind behindCopy;

// The first piece is small, so that the scan starts soon; later pieces are fewer and larger.
constexpr std::size_t firstPiece = std::size_t(1) << 19;
constexpr std::size_t largestPiece = std::size_t(8) << 20;

void copyInJob(void*)
{
    CopyInBehind& b = behindCopy;
    int err = 0;
    std::size_t piece = firstPiece;
    for (bool done = false; !done && err == 0;) {
        if (platform::breakRequested()) {
            err = platform::interrupted;
            break;
        }
        err = platform::copySome(b.copy, piece, done);
        if (err == 0 && !done) {
            {
                std::lock_guard<std::mutex> hold(progress->lock);
                progress->copied = b.copy.copied;
            }
            progress->moved.notify_all();
        }
        piece = std::min(piece * 2, largestPiece);
    }
    const int closeErr = platform::closeCopyIn(b.copy, err == 0);
    if (err == 0) err = closeErr;
    {
        std::lock_guard<std::mutex> hold(progress->lock);
        progress->err = err;
        progress->finished = true;
        progress->finishedSeen.store(true, std::memory_order_release);
    }
    progress->moved.notify_all();
}

// 0 once the work file holds its bytes up to upTo, or all of them; else the copy's error.
int waitForCopy(long long upTo)
{
    std::unique_lock<std::mutex> hold(progress->lock);
    progress->moved.wait(hold, [upTo] { return progress->finished || progress->copied >= upTo; });
    return progress->finished ? progress->err : 0;
}

// Closes the files of a copy-in that failed and removes its temporary files.
void dropBehind()
{
    CopyInBehind& b = behindCopy;
    for (int n = 1; n <= 3; ++n) {
        OpenFile& f = files[n];
        f.len = 0;
        f.cutAtClose = false;
        closeOne(f);
        f.followCopy = false;
    }
    for (int i = 0; i < 2; ++i)
        if (!b.removed[i]) platform::removeFile(b.temporaries[i]);
}

// Opens the result work files as the run in order would, after the copy-in; from there on files 2
// and 3 write to them, after a copy of what went to the temporary files.
int commitBehind()
{
    CopyInBehind& b = behindCopy;
    int real[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        if (int err = platform::openWriteOver(b.names[i], real[i])) {
            // As in order: a result work file opened before the failing one is cut where nothing was written.
            if (i == 1) {
                platform::cutAtPosition(real[0]);
                platform::closeFd(real[0]);
            }
            return err;
        }
    }
    for (int i = 0; i < 2; ++i) {
        OpenFile& f = files[i + 2];
        platform::removeFile(b.temporaries[i]);
        b.removed[i] = true;
        // On the copy thread, done with the copy-in, so that the writer and the run go on meanwhile.
        {
            std::lock_guard<std::mutex> hold(f.move.lock);
            f.move.target = real[i];
        }
        f.moveJob.thread = io[copyThread];
        f.moveJob.kind = JobKind::move;
        f.moveJob.move = &f.move;
        submit(f.moveJob);
        f.moving = true;
        f.fd = real[i];
        f.cutAtClose = platform::isRegularFile(real[i]);
    }
    return 0;
}

void settleWhenCopied()
{
    if (!progress->finishedSeen.load(std::memory_order_acquire)) return;
    bool atOpen = false;
    check(settleCopyIn(atOpen));
}

}  // namespace

bool startCopyInBehind(platform::CopyIn& copy, const std::string& workPath, const std::string& ausPath,
                       const std::string& csvPath)
{
    CopyInBehind& b = behindCopy;
    if (b.state != Behind::none || !copy.regular || copy.same) return false;
    if (!ioThread(readThread) || !ioThread(writeThread) || !ioThread(copyThread)) return false;
    b.names[0] = platform::resolveName(ausPath);
    b.names[1] = platform::resolveName(csvPath);
    // Only files that take the copy as the run in order would write them: no pipe, device or link.
    if (!platform::regularOrMissing(b.names[0]) || !platform::regularOrMissing(b.names[1])) return false;
    const std::string prefix = ".~" + std::to_string(platform::processId()) + "-";
    b.temporaries[0] = prefix + "aus";
    b.temporaries[1] = prefix + "csv";
    int fds[3] = {-1, -1, -1};
    bool ready = platform::createTemporary(b.temporaries[0], fds[1]);
    ready = ready && platform::createTemporary(b.temporaries[1], fds[2]);
    ready = ready && platform::openRead(platform::resolveName(workPath), fds[0]) == 0;
    ready = ready && platform::isRegularFile(fds[0]);
    if (!ready) {
        for (int i = 0; i < 3; ++i)
            if (fds[i] >= 0) platform::closeFd(fds[i]);
        for (int i = 0; i < 2; ++i)
            if (fds[i + 1] >= 0) platform::removeFile(b.temporaries[i]);
        return false;
    }
    if (progress == nullptr) progress = new (progressStorage) CopyProgress;
    b.copy = copy;
    copy = platform::CopyIn();
    b.state = Behind::running;
    holdConsole();
    for (int n = 1; n <= 3; ++n) {
        OpenFile& f = files[n];
        if (f.fd >= 0) closeFile(n);
        f.fd = fds[n - 1];
        setUpOpened(f, n > 1, n == 1);
        if (n == 1) continue;
        // Every write to the temporary file goes through the move, which so knows what to move.
        std::lock_guard<std::mutex> hold(f.move.lock);
        f.move.temporary = f.fd;
        f.move.target = -1;
        f.move.held = 0;
        f.move.caughtUp = false;
        f.move.err = 0;
        f.viaMove = true;
    }
    b.job.thread = io[copyThread];
    b.job.kind = JobKind::call;
    b.job.call = copyInJob;
    b.job.data = nullptr;
    submit(b.job);
    return true;
}

int settleCopyIn(bool& atOpen)
{
    CopyInBehind& b = behindCopy;
    atOpen = b.atOpen;
    if (b.state == Behind::none || b.state == Behind::committed) return 0;
    if (b.state == Behind::failed) return b.err;
    int err = 0;
    {
        std::unique_lock<std::mutex> hold(progress->lock);
        progress->moved.wait(hold, [] { return progress->finished; });
        err = progress->err;
    }
    if (err == 0) {
        err = commitBehind();
        b.atOpen = err != 0;
    }
    atOpen = b.atOpen;
    if (err != 0) {
        b.state = Behind::failed;
        b.err = err;
        dropBehind();
        discardHeldConsole();
        return err;
    }
    b.state = Behind::committed;
    files[1].followCopy = false;
    releaseConsole();
    return 0;
}

void closeFile(int n) { check(closeOne(fileNumber(n))); }

void followFile(int n, const std::string& target)
{
    OpenFile& f = fileNumber(n);
    // From the first byte on, and only where an I/O thread writes the file. On fewer than 3
    // processors the second copy of every write slows the scan more than the copy-out costs.
    if (f.fd < 0 || !f.writing || !f.behind || f.len > 0 || f.job.pending || f.follow.directory >= 0) return;
    if (platform::processorsAvailable() < 3) return;
    if (target.size() > platform::maxNameLength) return;
    f.followBroken = false;
    if (!platform::createBeside(target, f.follow, f.followFd)) f.followFd = -1;
}

bool takeFollowCopy(int n, const std::string& target, platform::CopyBeside& copy)
{
    OpenFile& f = fileNumber(n);
    if (f.follow.directory < 0) return false;
    const bool whole = f.fd < 0 && !f.followBroken && platform::besideStillThere(f.follow, target);
    if (!whole) {
        platform::dropCopy(f.follow);
        return false;
    }
    copy = f.follow;
    f.follow = platform::CopyBeside();
    return true;
}

void dropFollowCopies()
{
    for (int n = 1; n <= 3; ++n) {
        OpenFile& f = files[n];
        if (f.followFd >= 0) {
            finish(f.job);
            platform::closeFd(f.followFd);
            f.followFd = -1;
        }
        platform::dropCopy(f.follow);
    }
}

int closeAllFiles()
{
    bool atOpen = false;
    if (int err = settleCopyIn(atOpen)) return err;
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
