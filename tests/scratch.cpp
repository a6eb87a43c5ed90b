/*
 * Gives a test its own directory and moves file contents in and out of it byte for byte. The
 * constructor sets the path that the other members build on, and the destructor deletes the whole
 * tree.
 */
#include "tests/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvalis {

Scratch::Scratch()
{
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvalis-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

Scratch::~Scratch()
{
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string Scratch::write(const std::string& name, const std::string& bytes) const
{
    std::string file = path + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only then.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string Scratch::read(const std::string& name) const
{
    std::ifstream in(path + "/" + name, std::ios::binary);
    // A missing file yields a marker text, so a comparison fails showing the name.
    if (!in) return "<no file " + name + ">";
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Scratch::has(const std::string& name) const
{
    std::error_code ignored;
    // The link itself is examined, so a dangling one counts as present.
    return std::filesystem::symlink_status(path + "/" + name, ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::string hexDump(const std::string& bytes)
{
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        char cell[24];
        std::string hex, text;
        for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            std::snprintf(cell, sizeof cell, "%02x ", c);
            hex += cell;
            text += (c >= 32 && c < 127) ? char(c) : '.';
        }
        std::snprintf(cell, sizeof cell, "%06zx", at);
        // Sixteen bytes at three characters fill 48; padding a shorter last line keeps the text
        // column aligned.
        hex.resize(48, ' ');
        out += std::string(cell) + "  " + hex + " " + text + "\n";
    }
    return out;
}

}  // namespace korvalis
