// Preloaded into a pelu-peer, kills it (SIGKILL) right after the Nth time it made a part file,
// right before it made one under its name (the path on record, the file not yet there), right
// after it made an empty name-holder for a placement (where the disk cannot rename without
// replacing), placed one under its final name, or opened a source file for reading:
//   PELU_KILL_ON=part|before-part|holder|place|read  PELU_KILL_AT=N
//   [PELU_KILL_UNDER=FOLDER (read: sources below it)]
// It also fails writes (EIO, as a full or failing disk does) to the files below a folder while a
// file exists, as SQLite makes them (pwrite64, ftruncate64), for the database to refuse writes:
//   PELU_REFUSE_UNDER=FOLDER/  PELU_REFUSE_WHILE=FILE
// It may come after other preloaded libraries (a sanitizer's runtime first): it finds the calls
// it wraps as the next definition after its own.
// Its own definitions of open() and friends: not the inline ones of the fortified headers.
#undef _FORTIFY_SOURCE

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "preload_calls.h"

namespace {

enum class On { None, Part, BeforePart, Holder, Place, Read };

struct Setting {
    On on = On::None;
    long at = 0;
    const char* under = nullptr;
};

const Setting& setting()
{
    static const Setting s = [] {
        Setting out;
        const char* on = std::getenv("PELU_KILL_ON");
        const char* at = std::getenv("PELU_KILL_AT");
        if (!on || !at)
            return out;
        out.at = std::atol(at);
        out.under = std::getenv("PELU_KILL_UNDER");
        if (std::strcmp(on, "part") == 0)
            out.on = On::Part;
        else if (std::strcmp(on, "before-part") == 0)
            out.on = On::BeforePart;
        else if (std::strcmp(on, "holder") == 0)
            out.on = On::Holder;
        else if (std::strcmp(on, "place") == 0)
            out.on = On::Place;
        else if (std::strcmp(on, "read") == 0)
            out.on = On::Read;
        return out;
    }();
    return s;
}

std::atomic<long> seen{0};

bool isPart(const char* path)
{
    const size_t n = path ? std::strlen(path) : 0;
    return n >= 10 && std::strcmp(path + n - 10, ".pelu-part") == 0;
}

// Counts one event of the kind; the Nth kills the process.
void happened(On on)
{
    if (setting().on == on && ++seen == setting().at)
        std::raise(SIGKILL);
}

// The name-holder of a placement: made write-only, exclusively, not through a link, 0600.
bool isHolder(const char* path, int flags, mode_t mode)
{
    const int holder = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    return (flags & (O_ACCMODE | O_CREAT | O_EXCL | O_NOFOLLOW)) == holder && mode == 0600 && !isPart(path);
}

// Before the call: an exclusive create of a part file under its name.
void opening(const char* path, int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL) && isPart(path))
        happened(On::BeforePart);
}

void opened(const char* path, int flags, mode_t mode, int result)
{
    if (result < 0)
        return;
    if ((flags & O_CREAT) && (flags & O_EXCL) && isPart(path))
        happened(On::Part);
    if (isHolder(path, flags, mode))
        happened(On::Holder);
    const char* under = setting().under;
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY) && under && path &&
        std::strncmp(path, under, std::strlen(under)) == 0)
        happened(On::Read);
}

// Whether writes to the descriptor's file are refused now.
bool refused(int fd)
{
    static const char* const under = std::getenv("PELU_REFUSE_UNDER");
    static const char* const flag = std::getenv("PELU_REFUSE_WHILE");
    if (!under || !flag || ::access(flag, F_OK) != 0)
        return false;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, under, std::strlen(under)) == 0;
}

using pelu::test::preload_calls::modeOf;
using pelu::test::preload_calls::real;

} // namespace

extern "C" {

// The real open() or open64(), counted.
static int forwardOpen(const char* name, const char* path, int flags, mode_t mode)
{
    using Open = int (*)(const char*, int, ...);
    static const Open plain = real<Open>("open");
    static const Open wide = real<Open>("open64");
    opening(path, flags);
    const int fd = (std::strcmp(name, "open") == 0 ? plain : wide)(path, flags, mode);
    opened(path, flags, mode, fd);
    return fd;
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return forwardOpen("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return forwardOpen("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    opening(path, flags);
    const int fd = next(dir, path, flags, mode);
    opened(path, flags, mode, fd);
    return fd;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int r = next(fromDir, from, toDir, to, flags);
    if (r == 0 && isPart(to))
        happened(On::Part);
    return r;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int r = next(fromDir, from, toDir, to, flags);
    if (r == 0 && isPart(from))
        happened(On::Place);
    return r;
}

int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const int r = next(from, to);
    if (r == 0 && isPart(from))
        happened(On::Place);
    return r;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (refused(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, data, n, at);
}

int ftruncate64(int fd, off64_t size)
{
    static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
    if (refused(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, size);
}

} // extern "C"
