#pragma once
#include <string>
#include <string_view>

namespace korvalis {

/// What the command tail asks for.
struct CommandLine {
    bool allMode = false;
    std::string inputName;
    std::string ausName;
    std::string csvName;
};

/// Takes the mode and the names from the command tail; ends the run with its message when no name is given.
CommandLine parseCommandLine(std::string_view tail);
/// The result stem of an input name: up to the first "." of its last path component.
std::string resultStem(std::string_view inputName);

}  // namespace korvalis
