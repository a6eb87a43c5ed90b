#pragma once
// The only contact with the operating system. Every call answers 0 or one of the tool's
// error numbers (or `interrupted`), never errno.
#include <atomic>
#include <cstddef>
#include <string>

namespace korvalis::platform {

/// Returned instead of an error number when a break request cut a call short.
inline constexpr int interrupted = -1;

/// What the console is, asked once at start.
struct Terminal {
    bool outIsTerminal = false;
    bool inIsTerminal = false;
    bool utf8 = false;  // the locale's character set is UTF-8
    int width = 80;
};

/// Installs the break handlers and asks the terminal questions.
Terminal startPlatform();
/// Set by the signal handlers, and nothing else: the run acts on it at its next step.
extern std::atomic<bool> breakFlag;
static_assert(std::atomic<bool>::is_always_lock_free, "the break handler may only touch a lock-free flag");
/// True once SIGINT or SIGTERM, or a hang-up (see hangUpSignal), has been received.
inline bool breakRequested() { return breakFlag.load(std::memory_order_relaxed); }

/// The longest name a file can be opened by: the platform's PATH_MAX less its NUL.
extern const std::size_t maxNameLength;

/// Opens an existing file for reading.
int openRead(const std::string& path, int& fd);
/// Creates or empties a file for writing.
int openWrite(const std::string& path, int& fd);
/// Creates a file or opens it for writing over what it holds.
int openWriteOver(const std::string& path, int& fd);
/// Cuts an open regular file where its file position stands.
int cutAtPosition(int fd);
/// Reads up to max bytes; got is 0 at the end of the file.
int readSome(int fd, char* buf, std::size_t max, std::size_t& got);
/// Writes all n bytes.
int writeAll(int fd, const char* data, std::size_t n);
/// Starts writing the file's changed pages to disk, without waiting for it; a failure is not reported.
void startWriteback(int fd);
/// Closes a descriptor, reporting a late write error.
int closeFd(int fd);
/// Writes bytes to standard output.
int writeStdout(const char* data, std::size_t n);
/// Writes bytes to standard error.
int writeStderr(const char* data, std::size_t n);

/// Whether path exists, and its size.
int fileSize(const std::string& path, bool& exists, long long& size);
/// Deletes a file.
int removeFile(const std::string& path);
/// Copies source onto target byte for byte through a temporary file renamed over target. Given
/// replaced, it takes a descriptor (or -1) that holds the file replaced, whose blocks are freed only
/// when that is closed: freeing a large file takes a while, and the caller may do it on another thread.
int copyReplacing(const std::string& source, const std::string& target, int* replaced = nullptr);
/// A copy made beside its target and not yet renamed over it (directory is -1 when there is none).
struct CopyBeside {
    int directory = -1;
    std::string temporary, base, target;
    unsigned long long device = 0, inode = 0;  // of the temporary file
};
/// The first half of copyReplacing: the copy beside target; after an error nothing is left of it.
int copyBeside(const std::string& source, const std::string& target, CopyBeside& copy);
/// The second half of copyReplacing: renames the copy over its target, replaced as there.
int renameOver(CopyBeside& copy, int* replaced);
/// Creates the temporary file of copyBeside for the caller to write as fd; false, with nothing left, when it cannot be.
bool createBeside(const std::string& target, CopyBeside& copy, int& fd);
/// True when the temporary file of copy is still in place, in the directory that target names now.
bool besideStillThere(const CopyBeside& copy, const std::string& target);
/// Removes a copy that is not to be renamed.
void dropCopy(CopyBeside& copy);
/// Where a copy that is made in pieces stands in the kernel's copy or its fallback buffer.
struct CopyState {
    bool kernel = true;
    char* buffer = nullptr;  // taken only when the kernel cannot copy
};
/// A copy of the input onto the work file made piece by piece, so that the work file can be read behind it.
struct CopyIn {
    int from = -1, to = -1;
    bool same = false;     // the target is the source itself: nothing to copy
    bool regular = false;  // both are regular files, so that the copy's progress can be followed
    bool cut = false;      // the target is cut where the copy ends
    long long copied = 0;
    CopyState state;
};
/// Opens source and target of copyInPlace; after an error nothing is left open.
int openCopyIn(const std::string& source, const std::string& target, CopyIn& copy);
/// Copies the next piece of up to max bytes; done at the end of the source.
int copySome(CopyIn& copy, std::size_t max, bool& done);
/// Cuts the target where a complete copy ended and closes both files.
int closeCopyIn(CopyIn& copy, bool complete);
/// Copies what is left, stopping at a break request, and closes both files.
int finishCopyIn(CopyIn& copy);
/// True when path names a regular file (not through a link) or nothing.
bool regularOrMissing(const std::string& path);
/// Creates a new file for reading and writing; false when it cannot be.
bool createTemporary(const std::string& path, int& fd);
/// Copies the bytes [at, end) of from to to at its file position, leaving from's position alone.
int copyRange(int from, long long at, long long end, int to);
/// Copies source into target, emptied first; leaves target alone when it is source itself.
int copyInPlace(const std::string& source, const std::string& target);
/// Takes the exclusive lock that keeps runs in one directory apart, waiting for it or not; held tells whether it is held.
int lockCurrentDirectory(bool wait, bool& held);
/// Gives the directory lock up, so that other runs go on while this one waits for a key.
void unlockCurrentDirectory();
/// The path with every missing component replaced by an existing one that differs only in letter case.
std::string resolveName(const std::string& path);

/// Drops keystrokes typed ahead on standard input.
void discardPendingKeys();
/// Waits a moment, drops typed-ahead keys and waits for one key press, not echoed.
void waitForKey();
/// The id of this process (a forked child has its own).
long processId();
/// Starts a detached thread running run(arg), with the break signals blocked in it so that they
/// reach the run's own thread; false when it cannot start.
bool startThread(void (*run)(void*), void* arg);
/// The number of processors this process may run on.
int processorsAvailable();
/// True when fd is an open regular file.
bool isRegularFile(int fd);
/// Milliseconds of a monotonic clock.
long long monotonicMillis();
/// Ends the process at once.
[[noreturn]] void exitProcess(int status);
/// The signal of a hang-up (the terminal gone) or of a write to a closed pipe that asked the run to
/// end, else 0; such a signal also sets the break.
int hangUpSignal();
/// Ends the process by signal sig, as its default action would have.
[[noreturn]] void endBySignal(int sig);

}  // namespace korvalis::platform
