#pragma once
// Starts the built korvalis in a directory, the way a user's shell would, and collects what it did.
#include <functional>
#include <string>
#include <vector>

namespace korvalis {

struct RunOptions {
    std::string stdinPath = "/dev/null";
    int pendingSignal = 0;      // blocked and pending when the tool starts
    bool terminal = false;      // standard output (and input, unless inputOffTerminal) on a pseudo-terminal
    bool inputOffTerminal = false;
    unsigned short columns = 80;  // the width of the pseudo-terminal
    unsigned long addressSpace = 0;  // a limit on the tool's address space in bytes, 0 for none
    bool oneProcessor = false;       // the tool may run on one processor only
    unsigned long fileSize = 0;      // a limit on the size of the files the tool writes (SIGXFSZ ignored), 0 for none
    std::vector<std::string> env;  // extra NAME=value entries; LANG and LC_ALL are C unless given here
    std::function<void()> atPrompt;  // on a terminal: called once the key prompt shows, before the key is sent
};

struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error (empty when terminal)
    int status = -1;   // exit status, or 128 + signal
    bool terminalRestored = true;  // the pseudo-terminal's settings were as before
};

/// A started tool, not yet waited for.
struct Started {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
};

/// The path of the built tool.
std::string toolPath();
/// Starts the tool in dir with args; collect it with finish().
Started start(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});
/// Waits for a started tool and collects its output.
RunResult finish(const Started& started);
/// Runs the tool in dir with args and waits for it.
RunResult runTool(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});

/// The four start lines as the tool writes them to a file.
extern const std::string banner;
/// A code-word file that selects every row: empty start word, blank end word.
extern const std::string everyRow;
/// A page of rows, one cell each, texts prefix + 1, prefix + 2, ...
std::string pageOfRows(int rows, const std::string& prefix = "Zeile ");
/// The result lines of pageOfRows.
std::string rowLines(int rows, const std::string& prefix = "Zeile ");
/// The fatal report of an error message (CP850) at a location code.
std::string fatalReport(const std::string& message, const std::string& code);

}  // namespace korvalis
