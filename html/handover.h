#pragma once
// The table builder on a second thread: a recording builder's commands go over in a bounded ring
// of blocks, which the second thread replays on the real builder in order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "html/tables.h"

namespace korvalis {

/// The ring of blocks between the recording thread and the replaying one.
struct TableHandover {
    TableBuilder* recorder = nullptr;
    TableBuilder* real = nullptr;
    std::size_t blockSize = 0;
    std::size_t blockCount = 0;
    std::unique_ptr<char[]> memory;         // blockCount blocks of blockSize bytes, a gap after each
    std::unique_ptr<std::size_t[]> used;    // bytes of each block handed over
    std::mutex lock;
    std::condition_variable blockReady;     // the replaying thread waits for a block
    std::condition_variable blockFree;      // the recording thread waits for room
    std::uint64_t filled = 0;               // blocks handed over
    std::uint64_t replayed = 0;             // blocks replayed and free again
    bool ended = false;
    bool running = false;
    TableReplay replay;
    std::thread worker;
};

/// The size of a ring's blocks, when the caller gives none: a few hand-overs per 128 KiB read.
inline constexpr std::size_t handoverBlockSize = 32 * 1024;
/// The blocks of a ring, when the caller gives none.
inline constexpr std::size_t handoverBlockCount = 4;

/// Turns `recorder` into a recording builder whose commands `real` carries out on a new thread;
/// false, with nothing changed, when no thread can be started.
bool startHandover(TableHandover& h, TableBuilder& recorder, TableBuilder& real,
                   std::size_t blockSize = handoverBlockSize, std::size_t blockCount = handoverBlockCount);
/// Records a warning in its place among the lines.
void handOverWarning(TableHandover& h, std::string_view message);
/// Hands over the last block and waits until all is replayed; the real builder is the caller's again.
void finishHandover(TableHandover& h);

}  // namespace korvalis
