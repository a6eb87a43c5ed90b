/*
 * Wraps the system calls for files, processor count and process exit, and words errno values in
 * German. Failures are handed back as errno values, which a caller can pass to readErrorText or
 * writeErrorText.
 */
#include "zeilen/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace korvalis {

int openInputFile(const std::string& path, int& error)
{
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

long readInputBlock(int fd, char* buffer, std::size_t max, int& error)
{
    for (;;) {
        // A pipe or terminal may deliver less than max; only 0 means the end.
        ssize_t got = ::read(fd, buffer, max);
        if (got >= 0) return long(got);
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int writeBytes(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write(2) answers 0 only for a zero-byte request; treat it as the device refusing more.
        if (put == 0) return ENOSPC;
        // If 4 of 10 bytes were taken, the next round writes the remaining 6 from data + 4.
        data += put;
        size -= std::size_t(put);
    }
    return 0;
}

int closeDescriptor(int fd)
{
    // Linux releases the descriptor even when close fails with EINTR: never close it twice.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

std::string readErrorText(int error)
{
    switch (error) {
    case ENOENT: return "Datei nicht gefunden";
    case ENOTDIR: return "Pfad nicht gefunden";
    case EACCES:
    case EPERM: return "Zugriff nicht gestattet";
    case EISDIR: return "ist ein Verzeichnis";
    case ENAMETOOLONG: return "Name zu lang";
    case ELOOP: return "zu viele symbolische Verweise";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "Speicher reicht nicht aus";
    case EIO: return "Lesefehler des Ger\xc3\xa4ts";
    default: return "Lesefehler (errno " + std::to_string(error) + ")";
    }
}

std::string writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "Datentr\xc3\xa4ger voll";
    case EFBIG: return "Datei zu gro\xc3\x9f";
    // The literal is split because "f" is a hex digit and would be read as part of the escape
    // before it.
    case EBADF: return "Ausgabe nicht ge\xc3\xb6" "ffnet";
    case EACCES:
    case EPERM: return "Zugriff nicht gestattet";
    case EIO: return "Schreibfehler des Ger\xc3\xa4ts";
    default: return "Schreibfehler (errno " + std::to_string(error) + ")";
    }
}

bool isClosedPipe(int error) { return error == EPIPE; }

int usableProcessors()
{
    cpu_set_t set;
    // The affinity mask counts what this process may use: bound to one processor of eight, it
    // gives 1. The online count serves only when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

// _exit runs no atexit handlers or static destructors, so buffered output must be written before
// this call.
[[noreturn]] void exitNow(int status) { ::_exit(status); }

}  // namespace korvalis
