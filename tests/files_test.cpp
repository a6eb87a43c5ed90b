#include "tests/scratch.h"
#include "textio/files.h"
#include "textio/platform.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace korvalis {
namespace {

std::vector<std::string> readAllLines(const std::string& path)
{
    std::vector<std::string> lines;
    openForReading(1, path);
    while (!atEnd(1)) lines.push_back(readLine(1));
    closeFile(1);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReader, LineEndsAndSpecialCodes)
{
    struct Case {
        const char* name;
        std::string bytes;
        Lines want;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"LF alone", "a\nb\n", {"a", "b"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"last line without a line end", "a\r\nb", {"a", "b"}},
        {"empty file has no line", "", {}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"NUL dropped", std::string("a\0b\0\r\n\0", 7), {"ab", ""}},
        {"only NUL reads one empty line", std::string("\0\0", 2), {""}},
        {"Ctrl-Z ends the file mid-line", "a\r\nb\x1A" "c\r\nd", {"a", "b"}},
        {"Ctrl-Z at the start of a line", "a\r\n\x1A" "b", {"a"}},
        {"Ctrl-Z first", "\x1A" "abc", {}},
        {"8-bit codes and tabs pass", "\t\x84\xFF\r\n", {"\t\x84\xFF"}},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("in", c.bytes);
        EXPECT_EQ(readAllLines(path), c.want);
    }
}

// Lines of 100 bytes up to `until`, then the rest; answers the lines it wrote.
Lines fill(std::string& bytes, std::size_t until)
{
    Lines lines;
    while (bytes.size() + 100 + 1000 < until) {
        lines.push_back(std::string(98, 'x'));
        bytes += lines.back() + "\r\n";
    }
    return lines;
}

TEST(LineReader, LinesAcrossBufferBoundaries)
{
    Scratch dir;
    const std::size_t block = std::size_t(1) << 18;  // a whole number of the reader's buffers
    {
        // A CR as the last byte of one buffer and its LF as the first of the next: one line end.
        std::string bytes;
        Lines want = fill(bytes, block);
        want.push_back(std::string(block - 1 - bytes.size(), 'a'));
        bytes += want.back() + "\r\nnext";
        want.push_back("next");
        EXPECT_EQ(readAllLines(dir.write("crlf", bytes)), want);
    }
    {
        // A CR alone at the end of a buffer, the next line's text right after it.
        std::string bytes;
        Lines want = fill(bytes, block);
        want.push_back(std::string(block - 1 - bytes.size(), 'a'));
        bytes += want.back() + "\rnext";
        want.push_back("next");
        EXPECT_EQ(readAllLines(dir.write("cr", bytes)), want);
    }
    {
        // A line with a NUL that straddles two buffers.
        std::string bytes;
        Lines want = fill(bytes, block);
        std::string head(block - 3 - bytes.size(), 'y');
        bytes += head + std::string("ab\0cd\r\nz", 8);
        want.push_back(head + "abcd");
        want.push_back("z");
        EXPECT_EQ(readAllLines(dir.write("nul", bytes)), want);
    }
    {
        std::string many;
        Lines want;
        for (int i = 0; many.size() < 3 * block; ++i) {
            want.push_back("line " + std::to_string(i));
            many += want.back() + "\n";
        }
        EXPECT_EQ(readAllLines(dir.write("many", many)), want);
    }
    // The limit counts characters, not the NUL bytes dropped from them.
    std::string longNul = std::string(40000, '\0') + "z\r\n";
    EXPECT_EQ(readAllLines(dir.write("longnul", longNul)), Lines{"z"});
    std::string longest(32767, 'q');
    EXPECT_EQ(readAllLines(dir.write("longest", longest + "\r\n")), Lines{longest});
}

std::vector<std::string> readAllThroughCursor(const std::string& path)
{
    std::vector<std::string> lines;
    openForReading(1, path);
    LineCursor cursor;
    std::string_view line;
    while (nextLine(1, cursor, line)) lines.emplace_back(line);
    closeFile(1);
    return lines;
}

// A xorshift generator: the same bytes on every run.
struct Noise {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // At least size bytes of short lines in every line end, with NUL bytes and blanks, and now and
    // then (one draw in every) a run of up to longest letters.
    std::string bytes(std::size_t size, unsigned every, unsigned longest)
    {
        const char alphabet[] = {'a', ' ', '<', '\r', '\n', '\r', '\n', '\0', 'x'};
        std::string out;
        while (out.size() < size) {
            const std::uint64_t r = next();
            if (r % every == 0) out += std::string(r % longest, 'z');
            out += alphabet[(r >> 8) % sizeof alphabet];
        }
        return out;
    }
};

// The scan's cursor must give exactly the lines of the plain reader, also where lines, CR LF pairs
// and NUL bytes fall across 64-byte blocks and across buffers.
TEST(LineReader, CursorReadsAsThePlainReader)
{
    Scratch dir;
    Noise noise{88172645463325252ULL};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::size_t size = round < 6 ? 200 + noise.next() % 3000 : 600000 + noise.next() % 10000;
        std::string bytes = noise.bytes(size, 5, 90);  // lines over a block long
        if (round % 4 == 3) bytes[bytes.size() / 2] = '\x1A';  // Ctrl-Z ends both alike
        std::string path = dir.write("in", bytes);
        EXPECT_EQ(readAllThroughCursor(path), readAllLines(path));
    }
}

// On one processor the reader is handed a ring of buffers in batches, instead of one buffer ahead:
// the lines must be the same, also where the ring wraps round many times and a read waits at the end.
TEST(LineReader, TheRingOnOneProcessorReadsAsTheReaderOnMany)
{
    Scratch dir;
    Noise noise{0x9E3779B97F4A7C15ULL};
    const std::string path = dir.write("in", noise.bytes(std::size_t(3) << 20, 7, 300));
    const Lines plain = readAllLines(path);
    ASSERT_EQ(readAllThroughCursor(path), plain);
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu() < 0 ? 0 : ::sched_getcpu(), &one);
            ::sched_setaffinity(0, sizeof one, &one);
            const bool same = readAllLines(path) == plain && readAllThroughCursor(path) == plain;
            std::exit(same ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// The kernel copies a read or a write four times slower into or out of a buffer that starts a few
// bytes into its page: each buffer, of the ring and of a result, starts on a 64-byte line.
TEST(FileBuffers, EachStartsOnALine)
{
    Scratch dir;
    std::string bytes;
    while (bytes.size() < 24 * fileBlockSize) bytes += std::string(62, 'x') + "\r\n";
    const std::string path = dir.write("in", bytes);
    using Starts = std::set<std::uintptr_t>;
    const auto onLines = [](const Starts& starts) {
        for (std::uintptr_t at : starts)
            if (at % 64 != 0) return false;
        return true;
    };
    // Where the lines that begin a block lie: at the start of the buffer the block was read into.
    const auto blockStarts = [&path] {
        Starts starts;
        openForReading(1, path);
        for (std::size_t at = 0; !atEnd(1); at += 64) {
            const std::string_view line = readLineView(1);
            if (at % fileBlockSize == 0) starts.insert(reinterpret_cast<std::uintptr_t>(line.data()));
        }
        closeFile(1);
        return starts;
    };
    const Starts many = blockStarts();
    EXPECT_GE(many.size(), 2u);
    EXPECT_TRUE(onLines(many));
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu() < 0 ? 0 : ::sched_getcpu(), &one);
            ::sched_setaffinity(0, sizeof one, &one);
            const Starts ring = blockStarts();
            std::exit(ring.size() >= 8 && onLines(ring) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    Starts written;
    openForWriting(2, dir.path + "/out");
    for (int i = 0; i < 3 * 1024; ++i) {
        writeLine(2, std::string(62, 'y'));
        written.insert(reinterpret_cast<std::uintptr_t>(writeBuffer(2).data));
    }
    EXPECT_EQ(closeAllFiles(), 0);
    // Both buffers where a writer thread writes one while the run fills the other, else one.
    EXPECT_GE(written.size(), 1u);
    EXPECT_TRUE(onLines(written));
}

// A result's temporary file is moved into its work file in ranges while the run goes on appending
// to it: a range copied from the wrong place, or a moved file position, misplaces those appends.
TEST(CopyRange, CopiesItsRangeAndLeavesThePositions)
{
    Scratch dir;
    int from = -1;
    ASSERT_EQ(platform::openRead(dir.write("from", "0123456789"), from), 0);
    ASSERT_EQ(::lseek(from, 2, SEEK_SET), 2);
    int to = -1;
    ASSERT_EQ(platform::openWriteOver(dir.write("to", ""), to), 0);
    ASSERT_EQ(platform::writeAll(to, "<", 1), 0);
    EXPECT_EQ(platform::copyRange(from, 3, 7, to), 0);
    EXPECT_EQ(platform::copyRange(from, 7, 7, to), 0);
    EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 2);
    ASSERT_EQ(platform::writeAll(to, ">", 1), 0);
    EXPECT_EQ(dir.read("to"), "<3456>");
    // Through the buffer where the kernel cannot copy, here into a pipe.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(platform::copyRange(from, 5, 9, pipeEnds[1]), 0);
    char got[8] = {};
    EXPECT_EQ(::read(pipeEnds[0], got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "5678");
    EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 2);
    // A range past the end is an error, not a wait for bytes that never come.
    EXPECT_NE(platform::copyRange(from, 8, 12, to), 0);
    EXPECT_NE(platform::copyRange(from, 8, 12, pipeEnds[1]), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(from);
    ::close(to);
}

TEST(LineReader, FatalEnds)
{
    Scratch dir;
    std::string tooLong = dir.write("long", std::string(32768, 'x') + "\r\n");
    std::string lfOnly;
    for (int i = 0; i < 5000; ++i) lfOnly += "<td>\n";  // LF line ends keep lines short
    std::string lf = dir.write("lf", lfOnly);
    EXPECT_EQ(readAllLines(lf).size(), 5000u);
    EXPECT_EXIT(readAllLines(tooLong), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            openForReading(1, dir.write("one", "a\r\n"));
            readLine(1);
            readLine(1);  // reading at the end
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(openForReading(1, dir.path + "/missing"), testing::ExitedWithCode(1), "");
}

TEST(LineWriter, EveryLineEndsInCrLf)
{
    Scratch dir;
    std::string path = dir.path + "/out";
    openForWriting(2, path);
    writeLine(2, "a;b");
    writeLine(2, "");
    writeLine(2, std::string("\x84\0\r", 3));  // written as it is
    EXPECT_EQ(closeAllFiles(), 0);
    EXPECT_EQ(dir.read("out"), std::string("a;b\r\n\r\n\x84\0\r\r\n", 12));
    openForWriting(2, path);  // emptied when opened again
    EXPECT_EQ(closeAllFiles(), 0);
    EXPECT_EQ(dir.read("out"), "");
}

TEST(CommandTail, ArgumentsJoinedByBlanks)
{
    const char* argv[] = {"korvalis", "  Meine Seite.htm", "-ALL", ""};
    setCommandTail(4, argv);
    EXPECT_EQ(commandTail(), "Meine Seite.htm -ALL ");
    const char* none[] = {"korvalis"};
    setCommandTail(1, none);
    EXPECT_EQ(commandTail(), "");
}

}  // namespace
}  // namespace korvalis
