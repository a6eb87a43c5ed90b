#include "textio/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <clocale>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace korvalis::platform {

std::atomic<bool> breakFlag{false};

const std::size_t maxNameLength = PATH_MAX - 1;

namespace {

int lockFd = -1;  // the current directory, locked

std::atomic<int> hangUpFlag{0};  // the signal of a hang-up, see recordHangUp
static_assert(std::atomic<int>::is_always_lock_free, "the hang-up handler may only touch a lock-free value");

void recordBreak(int) { breakFlag.store(true, std::memory_order_relaxed); }

// The terminal or the reader of standard output is gone: the run ends as at a break, but quietly,
// and then by the signal itself, as a shell expects of a program it hung up on or piped into head.
void recordHangUp(int sig)
{
    int none = 0;
    hangUpFlag.compare_exchange_strong(none, sig, std::memory_order_relaxed);
    breakFlag.store(true, std::memory_order_relaxed);
}

// The signals that end a run through its own cleanup, so that it leaves no temporary file behind.
void addEndingSignals(sigset_t& set)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
}

// One place that turns errno into the tool's error numbers.
int errorNumber(int err, const std::string& path = std::string())
{
    switch (err) {
    case 0: return 0;
    case ENOENT: {
        // A missing file in an existing directory, or a directory of the path missing.
        std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return 53;
        struct stat st;
        return (::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 53 : 76;
    }
    case ENOTDIR: return 76;
    case EACCES:
    case EPERM: return 70;
    case EISDIR:
    case EROFS:
    case ELOOP:
    case ENAMETOOLONG:
    case ETXTBSY:
    case EBUSY:
    case EINVAL:
    case ENXIO: return 75;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;
    case EMFILE:
    case ENFILE: return 67;
    case ENOMEM: return 7;
    case ENODEV:
    case ENOMEDIUM: return 71;
    case EIO: return 57;
    default: return 57;
    }
}

// The locale's character set, asked once; the locale goes back to "C" so that nothing else depends on it.
bool isUtf8Locale()
{
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        std::string_view codeset = ::nl_langinfo(CODESET);
        utf8 = codeset == "UTF-8";
    }
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

int terminalWidth()
{
    struct winsize ws;
    for (int fd : {1, 0}) {
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    }
    int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        int width = (::ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
        ::close(tty);
        return width;
    }
    return 80;
}

int openRetrying(const std::string& path, int flags, int& fd)
{
    for (;;) {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) return 0;
        if (errno != EINTR) return errorNumber(errno, path);
        if (breakRequested()) return interrupted;
    }
}

// Copies one piece of up to max bytes: one call of the kernel's copy, or one block through the
// buffer where the kernel cannot copy; done at the end of from. From from's file position, or from
// *at, which it moves on, leaving the position alone.
int copyPiece(int from, int to, std::size_t max, CopyState& st, long long& copied, bool& done, long long* at = nullptr)
{
    done = false;
    for (;;) {
        if (st.kernel) {
            loff_t offset = at ? *at : 0;
            ssize_t n = ::copy_file_range(from, at ? &offset : nullptr, to, nullptr, max, 0);
            if (n > 0) {
                copied += n;
                if (at) *at = offset;
                return 0;
            }
            if (n == 0) {
                // Some file systems report 0 for files they cannot copy this way; check by reading.
                st.kernel = false;
                continue;
            }
            if (errno == EINTR) return 0;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF || errno == EPERM) {
                st.kernel = false;
                continue;
            }
            return errorNumber(errno);
        }
        // A buffer of each copy's own, taken only when the kernel cannot copy: two copies may run at once.
        constexpr std::size_t bufferSize = std::size_t(1) << 18;
        if (!st.buffer) st.buffer = static_cast<char*>(std::malloc(bufferSize));
        if (!st.buffer) return errorNumber(ENOMEM);
        std::size_t got = 0;
        if (at) {
            const ssize_t n = ::pread(from, st.buffer, std::min(bufferSize, max), *at);
            if (n < 0) return errno == EINTR ? 0 : errorNumber(errno);
            got = std::size_t(n);
        } else if (int err = readSome(from, st.buffer, bufferSize, got)) {
            return err;
        }
        if (got == 0) {
            done = true;
            return 0;
        }
        if (int err = writeAll(to, st.buffer, got)) return err;
        copied += (long long)got;
        if (at) *at += (long long)got;
        return 0;
    }
}

// Copies in the kernel where it can, else through a buffer; stops early on a break request.
int copyData(int from, int to, long long& copied)
{
    CopyState st;
    copied = 0;
    int err = 0;
    for (bool done = false; !done && err == 0;) {
        if (breakRequested()) {
            err = interrupted;
            break;
        }
        err = copyPiece(from, to, std::size_t(8) << 20, st, copied, done);
    }
    std::free(st.buffer);
    return err;
}

}  // namespace

Terminal startPlatform()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = recordBreak;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait must return so the break can be acted upon.
    struct sigaction old;
    if (::sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Ignored ones stay ignored: under nohup a hang-up does not end the run, and where SIGPIPE is
    // ignored a write to a closed pipe fails as an error.
    action.sa_handler = recordHangUp;
    for (int sig : {SIGHUP, SIGPIPE})
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);
    sigset_t breaks;
    sigemptyset(&breaks);
    addEndingSignals(breaks);
    ::sigprocmask(SIG_UNBLOCK, &breaks, nullptr);

    Terminal t;
    t.outIsTerminal = ::isatty(1) == 1;
    t.inIsTerminal = ::isatty(0) == 1;
    t.utf8 = isUtf8Locale();
    t.width = terminalWidth();
    return t;
}

int openRead(const std::string& path, int& fd) { return openRetrying(path, O_RDONLY, fd); }

int openWrite(const std::string& path, int& fd)
{
    return openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, fd);
}

int openWriteOver(const std::string& path, int& fd) { return openRetrying(path, O_WRONLY | O_CREAT, fd); }

int cutAtPosition(int fd)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return errorNumber(errno);
    while (::ftruncate(fd, at) != 0)
        if (errno != EINTR) return errorNumber(errno);
    return 0;
}

int readSome(int fd, char* buf, std::size_t max, std::size_t& got)
{
    for (;;) {
        ssize_t n = ::read(fd, buf, max);
        if (n >= 0) {
            got = std::size_t(n);
            return 0;
        }
        if (errno != EINTR) return errorNumber(errno);
        if (breakRequested()) return interrupted;  // a read that waits (a FIFO, a terminal) gives way to the break
    }
}

int writeAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, data, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errorNumber(errno);
        }
        data += done;
        n -= std::size_t(done);
    }
    return 0;
}

void startWriteback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int closeFd(int fd) { return (::close(fd) == 0 || errno == EINTR) ? 0 : errorNumber(errno); }

int writeStdout(const char* data, std::size_t n) { return writeAll(1, data, n); }

int writeStderr(const char* data, std::size_t n) { return writeAll(2, data, n); }

int fileSize(const std::string& path, bool& exists, long long& size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        exists = false;
        size = 0;
        return (errno == ENOENT || errno == ENOTDIR) ? 0 : errorNumber(errno, path);
    }
    exists = true;
    size = S_ISREG(st.st_mode) ? st.st_size : 1;
    return 0;
}

int removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errorNumber(errno, path);
}

// Opens a source to copy: it must be readable and no directory.
int openSource(const std::string& source, int& from, struct stat& st)
{
    if (int err = openRead(source, from)) return err;
    if (::fstat(from, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(from);
        return 75;
    }
    return 0;
}

int openCopyIn(const std::string& source, const std::string& target, CopyIn& copy)
{
    copy = CopyIn();
    struct stat in;
    if (int err = openSource(source, copy.from, in)) return err;
    if (int err = openRetrying(target, O_WRONLY | O_CREAT, copy.to)) {
        ::close(copy.from);
        copy.from = -1;
        return err;
    }
    struct stat out;
    if (::fstat(copy.to, &out) != 0) {
        const int err = errorNumber(errno);
        closeCopyIn(copy, false);
        return err;
    }
    copy.same = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    copy.regular = S_ISREG(in.st_mode) && S_ISREG(out.st_mode);
    copy.cut = S_ISREG(out.st_mode);
    return 0;
}

int copySome(CopyIn& copy, std::size_t max, bool& done)
{
    done = copy.same;
    if (copy.same) return 0;
    return copyPiece(copy.from, copy.to, max, copy.state, copy.copied, done);
}

int closeCopyIn(CopyIn& copy, bool complete)
{
    int err = 0;
    // Overwritten, then cut to length: emptying first would free every block only to take them again.
    if (complete && !copy.same && copy.cut && ::ftruncate(copy.to, off_t(copy.copied)) != 0) err = errorNumber(errno);
    if (copy.from >= 0) ::close(copy.from);
    if (copy.to >= 0) {
        if (int closeErr = closeFd(copy.to); err == 0) err = closeErr;
    }
    copy.from = copy.to = -1;
    std::free(copy.state.buffer);
    copy.state.buffer = nullptr;
    return err;
}

int finishCopyIn(CopyIn& copy)
{
    int err = 0;
    for (bool done = false; !done && err == 0;) {
        if (breakRequested()) {
            err = interrupted;
            break;
        }
        err = copySome(copy, std::size_t(8) << 20, done);
    }
    const int closeErr = closeCopyIn(copy, err == 0);
    return err != 0 ? err : closeErr;
}

int copyInPlace(const std::string& source, const std::string& target)
{
    CopyIn copy;
    if (int err = openCopyIn(source, target, copy)) return err;
    return finishCopyIn(copy);
}

bool regularOrMissing(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool createTemporary(const std::string& path, int& fd)
{
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
}

int copyRange(int from, long long at, long long end, int to)
{
    CopyState st;
    long long copied = 0;
    int err = 0;
    while (at < end && err == 0) {
        if (breakRequested()) {
            err = interrupted;
            break;
        }
        bool done = false;
        err = copyPiece(from, to, std::size_t(std::min(end - at, 8ll << 20)), st, copied, done, &at);
        // Shorter than what was written to it: the file was cut behind the run's back.
        if (err == 0 && done) err = errorNumber(EIO);
    }
    std::free(st.buffer);
    return err;
}

int copyReplacing(const std::string& source, const std::string& target, int* replaced)
{
    CopyBeside copy;
    if (int err = copyBeside(source, target, copy)) return err;
    return renameOver(copy, replaced);
}

namespace {

// Opens the directory of target and creates a new temporary file in it, to become target later.
int makeBeside(const std::string& target, CopyBeside& copy, int& fd)
{
    // The temporary file is named relative to the target's directory, so that it fits wherever the target fits.
    std::string::size_type slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errorNumber(errno, target);
    std::string temporary;
    for (unsigned attempt = 0;; ++attempt) {
        temporary = ".~" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EEXIST && attempt < 100) continue;
        int err = errorNumber(errno, target);
        ::close(dir);
        return err;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        copy.device = (unsigned long long)st.st_dev;
        copy.inode = (unsigned long long)st.st_ino;
    }
    copy.directory = dir;
    copy.temporary = temporary;
    copy.base = base;
    copy.target = target;
    return 0;
}

}  // namespace

int copyBeside(const std::string& source, const std::string& target, CopyBeside& copy)
{
    copy = CopyBeside();
    int from = -1;
    struct stat st;
    if (int err = openSource(source, from, st)) return err;
    int to = -1;
    if (int err = makeBeside(target, copy, to)) {
        ::close(from);
        return err;
    }
    long long copied = 0;
    int err = copyData(from, to, copied);
    ::close(from);
    if (int closeErr = closeFd(to); err == 0) err = closeErr;
    if (err != 0) dropCopy(copy);
    return err;
}

bool createBeside(const std::string& target, CopyBeside& copy, int& fd)
{
    copy = CopyBeside();
    fd = -1;
    return makeBeside(target, copy, fd) == 0;
}

bool besideStillThere(const CopyBeside& copy, const std::string& target)
{
    if (copy.directory < 0 || target != copy.target) return false;
    struct stat file, dir, named;
    if (::fstatat(copy.directory, copy.temporary.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        (unsigned long long)file.st_dev != copy.device || (unsigned long long)file.st_ino != copy.inode)
        return false;
    // The directory that target names now must be the one the copy was made in.
    std::string::size_type slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return ::fstat(copy.directory, &dir) == 0 && ::stat(directory.c_str(), &named) == 0 &&
           dir.st_dev == named.st_dev && dir.st_ino == named.st_ino;
}

int renameOver(CopyBeside& copy, int* replaced)
{
    if (replaced) *replaced = -1;
    if (copy.directory < 0) return 0;
    const int dir = copy.directory;
    // Held, the replaced file loses its name in the rename and its blocks when the holder closes it.
    const int held = replaced ? ::openat(dir, copy.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    int err = 0;
    if (::renameat(dir, copy.temporary.c_str(), dir, copy.base.c_str()) != 0) err = errorNumber(errno, copy.target);
    if (err != 0) ::unlinkat(dir, copy.temporary.c_str(), 0);
    if (held >= 0 && err == 0)
        *replaced = held;
    else if (held >= 0)
        ::close(held);
    ::close(dir);
    copy.directory = -1;
    return err;
}

void dropCopy(CopyBeside& copy)
{
    if (copy.directory < 0) return;
    ::unlinkat(copy.directory, copy.temporary.c_str(), 0);
    ::close(copy.directory);
    copy.directory = -1;
}

int lockCurrentDirectory(bool wait, bool& held)
{
    held = false;
    // Locking the directory itself leaves no extra file behind and survives renames of the work files.
    if (lockFd < 0) lockFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0) return errorNumber(errno);
    for (;;) {
        if (::flock(lockFd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            held = true;
            return 0;
        }
        if (errno == EWOULDBLOCK && !wait) return 0;
        if (errno != EINTR) {
            int err = errorNumber(errno);
            unlockCurrentDirectory();
            return err;
        }
        if (breakRequested()) return interrupted;
    }
}

void unlockCurrentDirectory()
{
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
}

std::string resolveName(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) == 0) return path;
    std::string resolved;
    std::string::size_type start = 0;
    if (path[0] == '/') {
        resolved = "/";
        start = 1;
    }
    bool lost = false;  // below a missing directory nothing can be found any more
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        std::string candidate = resolved + part;
        if (!lost && !part.empty() && part != "." && part != ".." &&
            ::lstat(candidate.c_str(), &st) != 0) {
            std::string best;
            bool found = false;
            if (DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str())) {
                while (struct dirent* entry = ::readdir(dir)) {
                    std::string_view name(entry->d_name);
                    if (name.size() != part.size()) continue;
                    bool same = true;
                    for (std::size_t i = 0; i < name.size() && same; ++i) {
                        char a = name[i], b = part[i];
                        if (a >= 'A' && a <= 'Z') a = char(a + 32);
                        if (b >= 'A' && b <= 'Z') b = char(b + 32);
                        same = a == b;
                    }
                    if (same && (!found || name < best)) {
                        best = std::string(name);
                        found = true;
                    }
                }
                ::closedir(dir);
            }
            if (found) {
                candidate = resolved + best;
            } else {
                lost = true;
            }
        }
        resolved = candidate;
        if (slash == path.size()) break;
        resolved += '/';
        start = slash + 1;
    }
    return resolved;
}

void discardPendingKeys()
{
    if (::isatty(0)) ::tcflush(0, TCIFLUSH);
}

void waitForKey()
{
    struct timespec moment = {0, 200 * 1000 * 1000};
    ::nanosleep(&moment, nullptr);
    struct termios saved;
    if (::tcgetattr(0, &saved) != 0) return;
    struct termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH also drops what was typed ahead.
    if (::tcsetattr(0, TCSAFLUSH, &raw) == 0) {
        char key;
        // A signal ends the wait like a key press; the settings are restored either way.
        (void)::read(0, &key, 1);
    }
    ::tcsetattr(0, TCSANOW, &saved);
}

long processId() { return long(::getpid()); }

namespace {

struct ThreadStart {
    void (*run)(void*);
    void* arg;
};
// Each thread reads its own slot, so that one started right after another cannot change it first.
ThreadStart threadStarts[8];
unsigned threadsStarted = 0;

void* runThread(void* slot)
{
    const ThreadStart& start = *static_cast<ThreadStart*>(slot);
    start.run(start.arg);
    return nullptr;
}

}  // namespace

bool startThread(void (*run)(void*), void* arg)
{
    if (threadsStarted == std::size(threadStarts)) return false;
    ThreadStart* slot = &threadStarts[threadsStarted++];
    *slot = ThreadStart{run, arg};
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, std::size_t(1) << 18);
    // The new thread inherits the mask: blocked there, the break signals always reach the run.
    sigset_t breaks, old;
    sigemptyset(&breaks);
    addEndingSignals(breaks);
    ::pthread_sigmask(SIG_BLOCK, &breaks, &old);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, &attr, runThread, slot) == 0;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::pthread_attr_destroy(&attr);
    return started;
}

int processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

bool isRegularFile(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

long long monotonicMillis()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void exitProcess(int status) { ::_exit(status); }

int hangUpSignal() { return hangUpFlag.load(std::memory_order_relaxed); }

void endBySignal(int sig)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace korvalis::platform
