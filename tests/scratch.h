#pragma once
// A fresh temporary directory for one test, removed afterwards.
#include <string>

namespace korvalis {

struct Scratch {
    std::string path;
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    /// Writes bytes to a file in the directory; answers its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    /// The bytes of a file in the directory.
    std::string read(const std::string& name) const;
    /// Whether the directory holds a file of that name.
    bool has(const std::string& name) const;
};

/// A file's bytes as lines of hex and printable characters, for readable mismatches.
std::string hexDump(const std::string& bytes);

}  // namespace korvalis
