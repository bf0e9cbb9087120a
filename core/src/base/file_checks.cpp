/*
 * Answers questions about files on disk: when one was modified, which file a descriptor or path
 * stands for, and whether a folder can be written to. Both identity lookups share identityFrom(),
 * which accepts regular files only.
 */
#include "file_checks.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/vfs.h>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace pelu::core {

// Follows symbolic links; 0 stands for a failed stat().
int64_t modifiedNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return modifiedNs(st);
}

namespace {

// File systems whose inode numbers are given out as files are looked up.
bool numbersLast(long type)
{
    constexpr long kFuse = 0x65735546;
    constexpr long kMsdos = 0x4d44;
    constexpr long kExfat = 0x2011BAB0;
    return type != kFuse && type != kMsdos && type != kExfat;
}

// Empty with *error 0 means the file exists but is not a regular one; otherwise *error holds
// errno.
std::optional<FileIdentity> identityFrom(int dirfd, const char* path, int flags, int* error, uint64_t* size)
{
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(st.stx_mode)) {
        if (error)
            *error = 0;
        return std::nullopt;
    }
    FileIdentity id;
    // Major number in the upper half, minor in the lower: 8:1 becomes 0x800000001.
    id.device = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        id.bornNs = int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    if (size)
        *size = st.stx_size;
    // An empty path means dirfd is the file itself. If this query fails, the numbers are kept.
    struct statfs fs {};
    const int kind = *path ? ::statfs(path, &fs) : ::fstatfs(dirfd, &fs);
    if (kind == 0 && !numbersLast(long(fs.f_type)))
        return FileIdentity::anyByName();
    return id;
}

} // namespace

std::optional<FileIdentity> identityOf(int fd)
{
    int error = 0;
    auto id = identityFrom(fd, "", AT_EMPTY_PATH, &error, nullptr);
    // Callers read errno, so a file that is not regular needs a code of its own.
    if (!id)
        errno = error == 0 ? EINVAL : error;
    return id;
}

std::optional<FileIdentity> identityAt(const QString& path, int* error, uint64_t* size)
{
    return identityFrom(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, error, size);
}

QString writeTrialError(const QString& folder)
{
    QTemporaryFile trial(QDir(folder).filePath(QStringLiteral(".pelu-write-test-XXXXXX")));
    // The flush forces the buffered byte out, so a full disk shows here. QTemporaryFile removes
    // the file when it goes out of scope.
    if (!trial.open() || trial.write("x", 1) != 1 || !trial.flush())
        return trial.errorString();
    return {};
}

} // namespace pelu::core
