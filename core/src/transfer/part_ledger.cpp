#include "part_ledger.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "core_log.h"
#include "text.h"

namespace pelu::core::part_ledger {
namespace {

// Whether `path` is a regular file of this inode; *error is errno when lstat fails.
bool sameFile(const QString& path, uint64_t inode, int* error)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == inode;
}

} // namespace

std::optional<uint64_t> inodeOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_ino);
}

bool isFile(const QString& path, uint64_t inode)
{
    int error = 0;
    return !path.isEmpty() && sameFile(path, inode, &error);
}

std::optional<Standing> measure(const Record& record, Failure* failure)
{
    if (record.partInode == 0 || record.partPath.isEmpty())
        return Standing{};
    int error = 0;
    if (!sameFile(record.partPath, record.partInode, &error)) {
        if (error != 0 && error != ENOENT && error != ENOTDIR) {
            *failure = {QStringLiteral("measure"), errnoText(error)};
            return std::nullopt;
        }
        // Renamed by a placement that the records did not take in yet.
        if (error != 0) {
            struct stat st {};
            const QByteArray finalPath = QFile::encodeName(record.finalPath);
            if (!record.finalPath.isEmpty() && ::lstat(finalPath.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_ino) == record.partInode &&
                static_cast<uint64_t>(st.st_size) == record.size)
                return Standing{Standing::Kind::Placed, 0};
        }
        // Gone, or another file under its name.
        return Standing{};
    }
    const int fd = ::open(QFile::encodeName(record.partPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *failure = {QStringLiteral("open"), errnoText()};
        return std::nullopt;
    }
    struct stat st {};
    std::optional<Standing> standing;
    if (::fstat(fd, &st) != 0) {
        *failure = {QStringLiteral("measure"), errnoText()};
    } else if (static_cast<uint64_t>(st.st_ino) != record.partInode || !S_ISREG(st.st_mode)) {
        // Replaced between the look and the open.
        standing = Standing{};
    } else if (::fdatasync(fd) != 0) {
        *failure = {QStringLiteral("flush"), errnoText()};
    } else {
        standing = Standing{Standing::Kind::Part, std::min<uint64_t>(static_cast<uint64_t>(st.st_size), record.size)};
    }
    ::close(fd);
    return standing;
}

void removeOwnPart(const QString& partPath, uint64_t inode)
{
    if (inode != 0 && isFile(partPath, inode) && ::unlink(QFile::encodeName(partPath).constData()) != 0 &&
        errno != ENOENT)
        logWarn("transfer", QStringLiteral("cannot remove the part file %1: %2").arg(partPath, errnoText()));
}

} // namespace pelu::core::part_ledger
