// The I/O of one korvalis run and nothing else, one step after the other, through the tool's own
// platform calls: lock the directory, create the two temporary files that take the results while
// the copy-in runs, copy the page onto the work file, open the result work files and copy into them
// what the temporary files hold (done in order, nothing), remove those, create the copies beside the
// result names, read the work file once in the tool's block size, write as many bytes as the two
// results hold over the two result work files and to the copies beside (starting the write-back of
// those every 2 MiB), cut the work files there, and rename each copy over its older result. On
// fewer than 3 processors, as the tool, it copies each result work file beside its result name at
// the end instead.
//   iofloor PAGE AUSNAME CSVNAME AUSBYTES CSVBYTES
#include "textio/files.h"
#include "textio/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace korvalis;

namespace {

[[noreturn]] void fail(const char* what, int err)
{
    std::fprintf(stderr, "iofloor: %s: error %d\n", what, err);
    std::exit(1);
}

void check(const char* what, int err)
{
    if (err != 0) fail(what, err);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: iofloor PAGE AUSNAME CSVNAME AUSBYTES CSVBYTES\n");
        return 2;
    }
    const std::string page = argv[1], ausName = argv[2], csvName = argv[3];
    const long long ausBytes = std::atoll(argv[4]), csvBytes = std::atoll(argv[5]);

    bool held = false;
    check("lock", platform::lockCurrentDirectory(false, held));
    if (!held) check("lock", platform::lockCurrentDirectory(true, held));
    const std::string prefix = ".~" + std::to_string(platform::processId()) + "-";
    int early[2] = {-1, -1};
    if (!platform::createTemporary(prefix + "aus", early[0]) || !platform::createTemporary(prefix + "csv", early[1]))
        fail("temporary file", 0);
    check("copy-in", platform::copyInPlace(platform::resolveName(page), platform::resolveName("korvalis.tmp")));
    int work = -1, aus = -1, csv = -1;
    check("open work file", platform::openRead(platform::resolveName("korvalis.tmp"), work));
    check("open korvalis.aus", platform::openWriteOver(platform::resolveName("korvalis.aus"), aus));
    check("open korvalis.csv", platform::openWriteOver(platform::resolveName("korvalis.csv"), csv));
    check("remove", platform::removeFile(prefix + "aus"));
    check("remove", platform::removeFile(prefix + "csv"));
    check("move", platform::copyRange(early[0], 0, 0, aus));
    check("move", platform::copyRange(early[1], 0, 0, csv));
    check("close", platform::closeFd(early[0]));
    check("close", platform::closeFd(early[1]));
    // With 3 processors or more the copies beside the results take every block the result work
    // files take; on fewer they are copied from the result work files at the end, as the tool does.
    const bool follow = platform::processorsAvailable() >= 3;
    platform::CopyBeside ausCopy, csvCopy;
    int ausBeside = -1, csvBeside = -1;
    if (follow && (!platform::createBeside(platform::resolveName(ausName), ausCopy, ausBeside) ||
                   !platform::createBeside(platform::resolveName(csvName), csvCopy, csvBeside)))
        fail("copy beside", 0);
    bool exists = false;
    long long pageBytes = 0;
    check("size", platform::fileSize(page, exists, pageBytes));

    // The tool writes a result block whenever its buffer fills, so the writes follow the reads.
    // On a 64-byte line, as the tool's buffers: the kernel's copies are slower a few bytes into a page.
    alignas(64) static char in[fileBlockSize], out[fileBlockSize];
    for (std::size_t i = 0; i < sizeof out; ++i) out[i] = "Kartoffeln festkochend;1 l;Pfalz;12,34\r\n"[i % 40];
    long long readBytes = 0, ausDone = 0, csvDone = 0;
    const long long block = (long long)fileBlockSize, kick = 2ll << 20;
    auto writeDue = [&](int fd, int beside, long long total, long long& done, bool last) {
        long long due = last ? total : (pageBytes > 0 ? total * readBytes / pageBytes : total);
        while (done < due && (last || due - done >= block)) {
            long long n = due - done < block ? due - done : block;
            check("write", platform::writeAll(fd, out, std::size_t(n)));
            done += n;
            if (beside < 0) continue;
            check("write beside", platform::writeAll(beside, out, std::size_t(n)));
            // As the tool's writer: the copy beside is sent on to the disk every 2 MiB.
            if (done / kick != (done - n) / kick) platform::startWriteback(beside);
        }
    };
    for (;;) {
        std::size_t got = 0;
        check("read", platform::readSome(work, in, sizeof in, got));
        if (got == 0) break;
        readBytes += (long long)got;
        writeDue(aus, ausBeside, ausBytes, ausDone, false);
        writeDue(csv, csvBeside, csvBytes, csvDone, false);
    }
    writeDue(aus, ausBeside, ausBytes, ausDone, true);
    writeDue(csv, csvBeside, csvBytes, csvDone, true);
    check("cut", platform::cutAtPosition(aus));
    check("cut", platform::cutAtPosition(csv));
    check("close", platform::closeFd(work));
    check("close", platform::closeFd(aus));
    check("close", platform::closeFd(csv));
    if (!follow) {
        check("copy-out", platform::copyReplacing(platform::resolveName("korvalis.aus"), platform::resolveName(ausName)));
        check("copy-out", platform::copyReplacing(platform::resolveName("korvalis.csv"), platform::resolveName(csvName)));
        return 0;
    }
    check("close", platform::closeFd(ausBeside));
    check("close", platform::closeFd(csvBeside));
    check("copy-out", platform::renameOver(ausCopy, nullptr));
    check("copy-out", platform::renameOver(csvCopy, nullptr));
    return 0;
}
