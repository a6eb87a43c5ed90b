// How fast one processor hands freshly written 64 KiB buffers to another, as korvalis's reader hands
// the page to the scan: a thread on processor FROM fills the buffers of a ring of 8 in turn, one on
// processor TO reads each once it is full, and the speed is what the second one read per second.
// On a virtual machine this moves by the second with where the host runs the two processors, and
// with it the time of a run that hands the page from one to the other.
//   handoff FROM TO    prints: GB/s
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace {

constexpr int slots = 8;
constexpr std::size_t bufferBytes = std::size_t(1) << 16;
constexpr long buffers = 4800;  // some 300 MB

alignas(64) unsigned char ring[slots][bufferBytes];
alignas(64) std::atomic<long> filled{0};
alignas(64) std::atomic<long> taken{0};

bool pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: handoff FROM TO\n");
        return 2;
    }
    const int from = std::atoi(argv[1]), to = std::atoi(argv[2]);
    bool fillerPinned = false;
    std::thread filler([&] {
        fillerPinned = pin(from);
        for (long i = 0; i < buffers; ++i) {
            while (i - taken.load(std::memory_order_acquire) >= slots) std::this_thread::yield();
            std::memset(ring[i % slots], int(i & 0xFF), bufferBytes);
            filled.store(i + 1, std::memory_order_release);
        }
    });
    const bool pinned = pin(to);
    // One byte of every 64-byte line brings the line over; the sum keeps the reads.
    unsigned long sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < buffers; ++i) {
        while (filled.load(std::memory_order_acquire) <= i) std::this_thread::yield();
        const unsigned char* p = ring[i % slots];
        for (std::size_t at = 0; at < bufferBytes; at += 64) sum += p[at];
        taken.store(i + 1, std::memory_order_release);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    filler.join();
    asm volatile("" : : "r"(sum));  // the reads stay
    if (!pinned || !fillerPinned) {
        std::fprintf(stderr, "handoff: cannot run on processors %d and %d\n", from, to);
        return 1;
    }
    std::printf("%.1f\n", double(buffers) * double(bufferBytes) / seconds / 1e9);
    return 0;
}
