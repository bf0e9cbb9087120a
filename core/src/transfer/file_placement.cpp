#include "file_placement.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace pelu::core::file_placement {
namespace {

// Errors of renameat2() that mean the file system does not offer RENAME_NOREPLACE.
bool notOffered(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Whether `path` still names the file described by `st`.
bool stillNames(const QByteArray& path, const struct stat& st)
{
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

} // namespace

int placeWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!notOffered(errno))
        return errno;
    // The name is taken by an empty file of this call's own, which only the rename replaces.
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    struct stat reserved {};
    const bool known = ::fstat(fd, &reserved) == 0;
    ::close(fd);
    // A file put in the reservation's place meanwhile is never replaced.
    if (known && !stillNames(t, reserved))
        return EEXIST;
    if (::rename(f.constData(), t.constData()) == 0)
        return 0;
    const int error = errno;
    if (!known || stillNames(t, reserved))
        ::unlink(t.constData());
    return error;
}

bool writeNewFile(const QString& path, const std::string& bytes, const QString& tempPrefix)
{
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QLatin1Char('/') + tempPrefix + QStringLiteral("XXXXXX"));
    if (!temp.open() || temp.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !temp.flush() ||
        ::fdatasync(temp.handle()) != 0)
        return false;
    if (placeWithoutReplacing(temp.fileName(), path) != 0)
        return false;
    temp.setAutoRemove(false);
    return true;
}

} // namespace pelu::core::file_placement
