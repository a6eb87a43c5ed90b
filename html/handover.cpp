#include "html/handover.h"

#include <system_error>

#include "html/tablelane.h"

namespace korvalis {

namespace {

// The replay's 16-byte loads read up to 32 bytes past a text's end: a gap after each block, which
// nobody writes, keeps them off the block being recorded.
constexpr std::size_t blockGap = 32;

char* blockAt(TableHandover& h, std::uint64_t n)
{
    return h.memory.get() + (n % h.blockCount) * (h.blockSize + blockGap);
}

void recordInto(TableHandover& h, char* block)
{
    h.recorder->recordAt = block;
    h.recorder->recordEnd = block + h.blockSize - recordSlack;
}

// The recording thread: the block being recorded goes over; the next one is taken once it is free.
void handOver(TableHandover& h, bool last)
{
    char* block = blockAt(h, h.filled);
    std::size_t n = std::size_t(h.recorder->recordAt - block);
    std::unique_lock<std::mutex> hold(h.lock);
    h.used[h.filled % h.blockCount] = n;
    ++h.filled;
    h.ended = last;
    // The replaying thread, faster as a rule, is woken for half the ring at once: fewer wake-ups
    // for this thread to pay.
    if (last || h.filled - h.replayed >= (h.blockCount + 1) / 2) h.blockReady.notify_one();
    if (last) return;
    h.blockFree.wait(hold, [&h] { return h.filled - h.replayed < h.blockCount; });
    hold.unlock();
    recordInto(h, blockAt(h, h.filled));
}

void blockFull(void* context) { handOver(*static_cast<TableHandover*>(context), false); }

// The replaying thread.
void replayAll(TableHandover& h)
{
    std::unique_lock<std::mutex> hold(h.lock);
    for (;;) {
        h.blockReady.wait(hold, [&h] { return h.replayed < h.filled; });
        std::uint64_t n = h.replayed;
        bool last = h.ended && n + 1 == h.filled;
        hold.unlock();
        replayTableCommands(*h.real, h.replay, std::string_view(blockAt(h, n), h.used[n % h.blockCount]));
        hold.lock();
        ++h.replayed;
        h.blockFree.notify_one();
        if (last) return;
    }
}

}  // namespace

bool startHandover(TableHandover& h, TableBuilder& recorder, TableBuilder& real, std::size_t blockSize,
                   std::size_t blockCount)
{
    h.recorder = &recorder;
    h.real = &real;
    h.blockSize = blockSize < 2 * recordSlack ? 2 * recordSlack : blockSize;
    h.blockCount = blockCount < 2 ? 2 : blockCount;
    h.memory = std::make_unique<char[]>((h.blockSize + blockGap) * h.blockCount);
    h.used = std::make_unique<std::size_t[]>(h.blockCount);
    h.filled = h.replayed = 0;
    h.ended = false;
    h.replay = TableReplay{};
    try {
        h.worker = std::thread(replayAll, std::ref(h));
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the builder goes on in this one.
        h.memory.reset();
        return false;
    }
    char* first = blockAt(h, 0);
    startRecording(recorder, blockFull, &h, first, first + h.blockSize - recordSlack);
    h.running = true;
    return true;
}

void handOverWarning(TableHandover& h, std::string_view message) { recordWarning(*h.recorder, message); }

void finishHandover(TableHandover& h)
{
    if (!h.running) return;
    handOver(h, true);
    h.worker.join();
    h.running = false;
    h.recorder->recordAt = h.recorder->recordEnd = nullptr;
    h.memory.reset();
}

}  // namespace korvalis
