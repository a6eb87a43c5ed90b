#pragma once
#include <string>

namespace korvalis {

/// The two lines of the code-word file.
struct CodeWords {
    std::string startWord;
    std::string endWord;
};

/// Stands in for a blank end code word, so that writing never stops.
inline constexpr const char* neverMatchingWord = "q7x2k9v4m1z8w3j6p0r5t2y8n4b7c1";

/// Reads KORVALIS.INP in the current directory; ends the run with its message when it is missing or empty.
CodeWords readCodeWords();

}  // namespace korvalis
