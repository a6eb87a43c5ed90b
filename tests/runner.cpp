/*
 * Runs the tool in a child process and hands back its output and exit status, and builds the input
 * pages and expected texts to compare with. On the pipe path, start() forks and returns the read
 * ends, and finish() drains them and then reaps the child. With options.terminal set, runTool()
 * uses a pseudo-terminal instead and answers the key prompt itself. Both children end in
 * execTool(), which sets up environment, signals and limits just before the exec. Each Started
 * goes to finish() once, since that closes its descriptors and reaps its pid.
 */
#include "tests/runner.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <sched.h>
#include <unistd.h>

namespace korvalis {

const std::string banner =
    "\r\nKORVALIS - HTML Tabellen extrahieren.\r\n"
    "Freie Software der KORVALIS-Entwickler, Version 1.03 vom 4. August 2006.\r\n"
    "Siehe auch man korvalis\r\n";

const std::string everyRow = "\r\n\r\n";

std::string pageOfRows(int rows, const std::string& prefix)
{
    std::string page = "<table>\r\n";
    for (int i = 1; i <= rows; ++i) page += "<tr>\r\n<td>\r\n" + prefix + std::to_string(i) + "\r\n</td>\r\n</tr>\r\n";
    return page + "</table>\r\n";
}

// Numbering and line ends must match pageOfRows(): 2 rows with prefix "Zeile " give "Zeile
// 1\r\nZeile 2\r\n", and 0 rows give an empty string.
std::string rowLines(int rows, const std::string& prefix)
{
    std::string out;
    for (int i = 1; i <= rows; ++i) out += prefix + std::to_string(i) + "\r\n";
    return out;
}

std::string fatalReport(const std::string& message, const std::string& code)
{
    return "\r\n" + message + " in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse " + code + "\r\n";
}

std::string toolPath() { return KORVALIS_BINARY; }

namespace {

// Called only in a forked child. A failed chdir or exec ends it with 127, the shell's status for a
// command not found; _exit skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void execTool(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<std::string> env = options.env;
    for (const std::string& base : std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=dumb", "LANG=C", "LC_ALL=C", "HOME=" + dir}) {
        // The name keeps its '=', so "LANG=C" yields "LANG=" and an entry such as LANGUAGE=de does
        // not count as giving LANG.
        std::string name = base.substr(0, base.find('=') + 1);
        bool given = false;
        for (const std::string& e : options.env) given = given || e.compare(0, name.size(), name) == 0;
        if (!given) env.push_back(base);
    }
    // These pointers lead into env, tool and args, so none of those strings may change from here
    // to the exec.
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string tool = toolPath();
    argv.push_back(tool.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A signal mask and ignored signals survive an exec, so whatever the parent had set is cleared
    // first.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    // Blocking comes before the kill, or the signal would strike this child at once. Mask and
    // pending signal both pass through the exec.
    if (options.pendingSignal) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, options.pendingSignal);
        ::sigprocmask(SIG_BLOCK, &one, nullptr);
        ::kill(::getpid(), options.pendingSignal);
    }
    if (options.addressSpace != 0) {
        struct rlimit limit = {options.addressSpace, options.addressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.oneProcessor) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu() < 0 ? 0 : ::sched_getcpu(), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    if (options.fileSize != 0) {
        // Ignored, the signal leaves the write failing with EFBIG, as a full disk fails it.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {options.fileSize, options.fileSize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(tool.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// Reads until every write end is closed; a read error other than EINTR also ends it, keeping what
// has arrived.
std::string drain(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
int waitStatus(int pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the tool on a pseudo-terminal and answers its key prompt with one key.
RunResult runOnTerminal(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    int master = -1, slave = -1;
    struct winsize ws = {25, options.columns, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    // Taken before the fork, so the tool cannot have changed the settings yet.
    struct termios before;
    ::tcgetattr(slave, &before);
    int pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        if (options.inputOffTerminal) {
            int in = ::open(options.stdinPath.c_str(), O_RDONLY);
            ::dup2(in, 0);
        } else {
            ::dup2(slave, 0);
        }
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // If the slave itself landed on 0, 1 or 2, closing it would take away a standard stream.
        if (slave > 2) ::close(slave);
        execTool(dir, args, options);
    }
    ::close(slave);  // the master then reads an end once the tool has gone
    RunResult run;
    int keys = 0;  // keys sent; the tool drops keys typed before it listens, so a key may need sending again
    char buf[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        // Up to ten seconds for output before the first key, one second after it. Each silent
        // second then sends another key, up to ten in all.
        int ready = ::poll(&p, 1, keys > 0 ? 1000 : 10000);
        if (ready == 0 && keys > 0 && keys < 10) {
            if (::write(master, "x", 1) != 1) break;
            ++keys;
            continue;
        }
        if (ready <= 0) break;  // a tool that waits this long has hung
        ssize_t n = ::read(master, buf, sizeof buf);
        // On Linux the master's read fails with EIO once the last slave descriptor is closed, so
        // an error here is the normal end.
        if (n <= 0) break;
        run.out.append(buf, std::size_t(n));
        // Searches all output so far, so a prompt split over two reads is still found.
        if (keys == 0 && run.out.find("Fortsetzen") != std::string::npos) {
            if (options.atPrompt) options.atPrompt();
            ::usleep(300 * 1000);  // the tool waits a moment before it listens
            if (::write(master, "x", 1) != 1) break;
            keys = 1;
        }
    }
    struct termios after;
    ::tcgetattr(master, &after);
    run.terminalRestored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                           after.c_oflag == before.c_oflag &&
                           std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc) == 0;
    ::kill(pid, SIGKILL);
    run.status = waitStatus(pid);
    ::close(master);
    return run;
}

}  // namespace

Started start(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    int pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();  // no controlling terminal: the line width is then 80
        // Unreadable input ends with 126, apart from the 127 of execTool().
        int in = ::open(options.stdinPath.c_str(), O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        execTool(dir, args, options);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; otherwise drain() would never see an end.
    return {pid, out[0], err[0]};
}

RunResult finish(const Started& started)
{
    RunResult run;
    // Reading comes before the wait, because a tool blocked on a full pipe would not exit.
    run.out = drain(started.outFd);
    run.err = drain(started.errFd);
    ::close(started.outFd);
    ::close(started.errFd);
    run.status = waitStatus(started.pid);
    return run;
}

RunResult runTool(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    // The options columns, inputOffTerminal and atPrompt count only on this path; on the pipe path
    // terminalRestored keeps its default of true.
    if (options.terminal) return runOnTerminal(dir, args, options);
    return finish(start(dir, args, options));
}

}  // namespace korvalis
