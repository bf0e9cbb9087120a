#include "common/no_replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelu::no_replace_file {

namespace {

// Whether `path` still names the file described by `st`.
bool stillNames(const QByteArray& path, const struct stat& st)
{
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// place(), and whether a failure came from making the reservation.
int placeNoting(const QString& from, const QString& to, bool* reserving, const std::function<bool()>& holding)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!callUnsupported(errno))
        return errno;
    // The name is taken by an empty file of this call's own, which only the rename replaces.
    if (holding && !holding())
        return ECANCELED;
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reserving = true;
        return errno;
    }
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

} // namespace

bool callUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

int place(const QString& from, const QString& to, const std::function<bool()>& holding)
{
    bool reserving = false;
    return placeNoting(from, to, &reserving, holding);
}

bool move(const QString& from, const QString& to)
{
    bool reserving = false;
    const int error = placeNoting(from, to, &reserving, {});
    if (error == 0)
        return true;
    if (error == EEXIST)
        return false;
    throw std::runtime_error(((reserving ? QStringLiteral("cannot create ") : QStringLiteral("cannot name ")) + to +
                              QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

} // namespace pelu::no_replace_file
