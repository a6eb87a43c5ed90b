#pragma once
#include <string>

namespace korvalis {

/// The copy of the input that the scan reads (file 1).
inline constexpr const char* workFile = "korvalis.tmp";
/// The text result being written (file 2).
inline constexpr const char* ausWorkFile = "korvalis.aus";
/// The CSV result being written (file 3).
inline constexpr const char* csvWorkFile = "korvalis.csv";

/// How a copy reaches its target.
enum class CopyTarget {
    workFile,  // written in place: only runs under the directory lock use it
    result,    // replaced whole, so that an older result survives a failed copy
};
/// Checks the length of the name from the command line and copies source onto target byte for byte.
void runCommand(const std::string& source, const std::string& target, CopyTarget kind);
/// Takes the directory's work-file lock, copies the input to the work file and opens the three work
/// files; the copies beside the two result names follow the result work files from there on.
void copyIn(const std::string& inputName, const std::string& ausName, const std::string& csvName);
/// Closes all files and copies the two result work files to their final names.
void copyOut(const std::string& ausName, const std::string& csvName);

}  // namespace korvalis
