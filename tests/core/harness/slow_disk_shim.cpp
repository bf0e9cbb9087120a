// Preloaded into a pelu-peer, makes the folder PELU_SLOW_UNDER behave like a slow FUSE disk:
// creating a file, renaming one and closing one made or opened there each take PELU_SLOW_US
// microseconds; files there are made without O_TMPFILE and renamed without RENAME_NOREPLACE
// (EOPNOTSUPP, EINVAL), and the folder says it is a FUSE file system, as exFAT through FUSE.
// It may come after other preloaded libraries (a sanitizer's runtime first): it finds the calls
// it wraps as the next definition after its own.
// Its own definitions of open() and friends: not the inline ones of the fortified headers.
#undef _FORTIFY_SOURCE

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/statfs.h>

#include "preload_calls.h"

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr int kMaxFds = 1 << 16;

struct Setting {
    const char* under = nullptr;
    size_t underLength = 0;
    long us = 0;
};

const Setting& setting()
{
    static const Setting s = [] {
        Setting out;
        out.under = std::getenv("PELU_SLOW_UNDER");
        out.underLength = out.under ? std::strlen(out.under) : 0;
        if (const char* us = std::getenv("PELU_SLOW_US"))
            out.us = std::atol(us);
        return out;
    }();
    return s;
}

// Descriptors of files below the folder.
std::atomic<bool> slowFds[kMaxFds];

bool below(const char* path)
{
    const Setting& s = setting();
    return s.under && path && s.underLength > 0 && std::strncmp(path, s.under, s.underLength) == 0 &&
        (path[s.underLength] == '/' || path[s.underLength] == '\0');
}

bool slowFd(int fd)
{
    return fd >= 0 && fd < kMaxFds && slowFds[fd].load();
}

void markFd(int fd, bool slow)
{
    if (fd >= 0 && fd < kMaxFds)
        slowFds[fd].store(slow);
}

void takeTime()
{
    timespec t{setting().us / 1000000, (setting().us % 1000000) * 1000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

using pelu::test::preload_calls::modeOf;
using pelu::test::preload_calls::real;

// An open below the folder: a create is slow, O_TMPFILE is not supported, the descriptor is marked.
template <class Open> int slowOpen(const char* path, int flags, Open open)
{
    if (!below(path))
        return open();
    if ((flags & __O_TMPFILE) == __O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (flags & O_CREAT)
        takeTime();
    const int fd = open();
    if (fd >= 0)
        markFd(fd, true);
    return fd;
}

void fuseFs(struct statfs* fs)
{
    fs->f_type = kFuseMagic;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return slowOpen(path, flags, [&] { return next(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return slowOpen(path, flags, [&] { return next(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return slowOpen(path, flags, [&] { return next(dir, path, flags, mode); });
}

int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    if (slowFd(fd)) {
        markFd(fd, false);
        takeTime();
    }
    return next(fd);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (below(to)) {
        if (flags & RENAME_NOREPLACE) {
            errno = EINVAL;
            return -1;
        }
        takeTime();
    }
    return next(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (below(to))
        takeTime();
    return next(from, to);
}

int statfs(const char* path, struct statfs* fs)
{
    static const auto next = real<int (*)(const char*, struct statfs*)>("statfs");
    const int r = next(path, fs);
    if (r == 0 && below(path))
        fuseFs(fs);
    return r;
}

int fstatfs(int fd, struct statfs* fs)
{
    static const auto next = real<int (*)(int, struct statfs*)>("fstatfs");
    const int r = next(fd, fs);
    if (r == 0 && slowFd(fd))
        fuseFs(fs);
    return r;
}

} // extern "C"
