#pragma once
// The command line of korvalis-zeilen and the texts it answers with.
#include <string>
#include <string_view>
#include <vector>

#include "zeilen/pipeline.h"

namespace korvalis {

/// What the command line asks for.
enum class CommandAction { convert, help, version, bad };

/// The command line, read.
struct CommandLine {
    CommandAction action = CommandAction::convert;
    std::string fileName;          // empty for standard input
    PipelineOptions options;
    std::string error;             // German, for CommandAction::bad
};

/// Reads the arguments that follow the program name.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);
/// The text of -h and --help.
std::string_view helpText();
/// The text of --version.
std::string versionText();
/// The short usage line that follows a bad command line.
std::string_view usageLine();

}  // namespace korvalis
