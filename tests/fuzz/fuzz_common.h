#pragma once
// What every fuzz target needs: a scratch directory, files written whole, and the console kept quiet.
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "textio/console.h"

namespace korvalis::fuzz {

inline std::string& scratchDirectory()
{
    static std::string dir;
    return dir;
}

inline void setUp()
{
    startConsole();
    // Progress marks would otherwise fill the fuzzer's output.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    char pattern[] = "/tmp/korvalis-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratchDirectory() = pattern;
}

inline std::string path(const char* name) { return scratchDirectory() + "/" + name; }

inline void writeFile(const std::string& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

inline std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/// Stops the fuzzer with the input that broke a property.
#define FUZZ_CHECK(condition)                                                     \
    do {                                                                          \
        if (!(condition)) {                                                       \
            ::write(2, "property failed: " #condition "\n", sizeof("property failed: " #condition "\n") - 1); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

}  // namespace korvalis::fuzz
