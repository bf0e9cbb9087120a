/*
 * Gives a finished file its final name while leaving a file already under that name untouched.
 * link() and move() first try one atomic system call; where callUnsupported() says it is not
 * offered, both turn to copyExclusive(). A taken name comes back as false on either path.
 */
#include "foundation/platform/no_replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelu::no_replace_file {

namespace {

[[noreturn]] void fail(const QString& what, int error)
{
    throw std::runtime_error(
        (what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

// Owns one descriptor and closes it on every exit, including a throw from fail().
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Copies `from` into a new file `to` (never an existing one) and flushes it. False when `to` exists.
bool copyExclusive(const QByteArray& from, const QByteArray& to, const QString& toText)
{
    Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        fail(QStringLiteral("cannot read ") + QFile::decodeName(from), errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        fail(QStringLiteral("cannot read ") + QFile::decodeName(from), errno);
    // O_EXCL makes the existence check and the creation one step, so a file that appears meanwhile
    // is not overwritten. Only permission bits are taken over: mode 0100640 gives 0640, before the
    // umask.
    Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0) {
        if (errno == EEXIST)
            return false;
        fail(QStringLiteral("cannot create ") + toText, errno);
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        // write() may take less than asked: with n = 1000 and a first write of 600, the next one
        // sends 400 bytes from offset 600.
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out.get()) != 0)
        error = errno;
    // release() empties the wrapper first, so its destructor does not close again; an error
    // reported only at close still counts.
    if (!error && ::close(out.release()) != 0)
        error = errno;
    if (error) {
        // Only the name made here is removed.
        ::unlink(to.constData());
        fail(QStringLiteral("cannot write ") + toText, error);
    }
    return true;
}

} // namespace

bool callUnsupported(int error)
{
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

bool link(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::link(f.constData(), t.constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (!callUnsupported(errno))
        fail(QStringLiteral("cannot create ") + to, errno);
    // Here `to` becomes an independent file with its own data, not a second name for `from`.
    return copyExclusive(f, t, to);
}

bool move(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (!callUnsupported(errno))
        fail(QStringLiteral("cannot name ") + to, errno);
    // The source is removed only after the copy was written, flushed and closed; a taken name or a
    // throw leaves it in place.
    if (!copyExclusive(f, t, to))
        return false;
    ::unlink(f.constData());
    return true;
}

} // namespace pelu::no_replace_file
