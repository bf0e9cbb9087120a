/*
 * Answers questions about paths for the transfer selection: what kind of entry a path is, how
 * large it is, which paths a pasted text names and which of them exist. Pasted text goes through
 * extractPathCandidates(), which touches no files, and then filterExistingPaths(), which does.
 * Blocking file-system calls of resolvePath() and filterExistingPaths() run in QtConcurrent jobs
 * that the coroutines await. The helpers are static and share no mutable state, so the worker jobs
 * can call them without locking.
 */
#include "transfer/transfer_file_ops.h"

#include "files/file_types.h"
#include "files/preview_actions.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelu {

const TransferFileOpsService& TransferFileOpsService::instance()
{
    static const TransferFileOpsService service;
    return service;
}

// The directory flag outranks the file name: a folder called "a.png" is a directory, not an image.
TransferSelectedItemKind TransferFileOpsService::_resolveItemKind(const QString& path, bool isDirectory)
{
    if (isDirectory)
        return TransferSelectedItemKind::directory;
    if (FileTypeToIcon::isImage(path))
        return TransferSelectedItemKind::image;
    if (FileTypeToIcon::isVideo(path))
        return TransferSelectedItemKind::video;
    return TransferSelectedItemKind::file;
}

// Both separators count, so "C:\a\b.txt" gives "b.txt" and "/tmp/dir/" gives "dir". A path made
// only of separators has no segment and is returned as it is.
QString TransferFileOpsService::_resolveDisplayName(const QString& path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList segments = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

QString TransferFileOpsService::_formatBytes(uint64_t bytes)
{
    constexpr uint64_t kB = 1024, MB = 1024 * kB, GB = 1024 * MB;
    // One decimal, halves rounded up.
    const auto oneDecimal = [](uint64_t n, uint64_t unit) {
        // Adding half a unit before the integer division rounds to the nearest tenth: 1,536 bytes
        // give (15,360 + 512) / 1,024 = 15, shown as "1.5".
        const uint64_t tenths = (n * 10 + unit / 2) / unit;
        return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
    };
    if (bytes < kB)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 10 * kB)
        return oneDecimal(bytes, kB) + QStringLiteral(" kB");
    // Whole kilobytes, also rounded to the nearest: 15,000 bytes give 15,512 / 1,024 = 15, shown
    // as "15 kB".
    if (bytes < MB)
        return QString::number((bytes + kB / 2) / kB) + QStringLiteral(" kB");
    if (bytes < GB)
        return oneDecimal(bytes, MB) + QStringLiteral(" MB");
    // Above 1.8e18 bytes the tenths would overflow; no file system gets near that.
    return oneDecimal(bytes, GB) + QStringLiteral(" GB");
}

QString TransferFileOpsService::_resolveFileSizeText(const QString& path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // stat() follows links, so a link to a file shows the size of its target. Devices, pipes and
    // sockets have no meaningful length and get "--" like a missing file.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("--");
    return _formatBytes(static_cast<uint64_t>(st.st_size));
}

std::optional<uint64_t> TransferFileOpsService::_directorySize(const QString& path)
{
    // The root is followed, so a link to a folder counts as that folder; below it links are
    // entries of their own and never followed. One folder is open at a time.
    std::vector<std::string> pending{QFile::encodeName(path).toStdString()};
    uint64_t total = 0;
    bool root = true;
    while (!pending.empty()) {
        const std::string dirPath = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW makes the open fail if a subfolder was swapped for a link after it was
        // listed, which keeps the walk below the root and free of link cycles.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW);
        root = false;
        const int fd = ::open(dirPath.c_str(), flags);
        if (fd < 0)
            return std::nullopt;
        // On success the stream owns fd and closedir() closes it; on failure fd is still ours and
        // has to be closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        bool failed = false;
        for (;;) {
            // readdir() returns null both at the end and on an error, and leaves errno alone at
            // the end. Clearing it before each call tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                failed = errno != 0;
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            struct stat st {};
            // A regular file needs its size and an unknown type needs finding out, as some file
            // systems don't fill d_type. Folders and links known from d_type cost no extra call.
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    failed = true;
                    break;
                }
                // Whatever is neither file nor folder is filed under DT_LNK, which the code below
                // neither adds up nor enters.
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            if (type == DT_REG)
                total += static_cast<uint64_t>(st.st_size);
            else if (type == DT_DIR)
                pending.push_back(dirPath + '/' + name);
        }
        ::closedir(dir);
        // Tested after closedir(), so the early return leaves no descriptor open. A partial sum is
        // never returned.
        if (failed)
            return std::nullopt;
    }
    return total;
}

QString TransferFileOpsService::_resolveDirectorySizeText(const QString& path)
{
    const std::optional<uint64_t> size = _directorySize(path);
    return size ? _formatBytes(*size) : QStringLiteral("--");
}

QCoro::Task<TransferResolvedPath> TransferFileOpsService::resolvePath(QString path) const
{
    // The job owns a copy of the path and reads no member, so it does not depend on the service
    // object while it runs.
    QFuture<TransferResolvedPath> job = QtConcurrent::run([path]() {
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        const bool isDirectory = ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        TransferResolvedPath resolved;
        resolved.path = path;
        resolved.kind = _resolveItemKind(path, isDirectory);
        resolved.sizeText = isDirectory ? _resolveDirectorySizeText(path) : _resolveFileSizeText(path);
        resolved.displayName = _resolveDisplayName(path);
        return resolved;
    });
    co_return co_await job;
}

QString TransferFileOpsService::_fileUriToLocalPath(const QString& uri)
{
    // Some tools write blanks raw ("file:///tmp/a b.txt"); strict parsing takes them escaped.
    QString escaped = uri;
    escaped.replace(QLatin1Char(' '), QLatin1String("%20"));
    const QUrl url(escaped, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || url.hasQuery() || url.hasFragment())
        return {};
    // Only this machine's files: a host part other than "localhost" names another machine.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    QUrl local = url;
    local.setHost(QString());
    return local.toLocalFile();
}

QStringList TransferFileOpsService::extractPathCandidates(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression drivePath(QStringLiteral("^[a-zA-Z]:[\\\\/]"));
    QStringList candidates;
    QSet<QString> seen;
    for (const QString& raw : text.split(lineBreaks)) {
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The length check keeps a lone quote from matching itself as both ends. Only one matching
        // pair is taken off, and blanks inside it are trimmed too.
        if (line.size() >= 2 && (line.front() == QLatin1Char('"') || line.front() == QLatin1Char('\'')) &&
            line.back() == line.front()) {
            line = line.mid(1, line.size() - 2).trimmed();
        }
        QString candidate;
        // Lines that are neither file URIs, absolute paths nor drive paths leave the candidate
        // empty and are skipped, so ordinary prose yields no paths.
        if (line.startsWith(QLatin1String("file://"))) {
            candidate = _fileUriToLocalPath(line);
        } else if (line.startsWith(QLatin1Char('/')) || drivePath.match(line).hasMatch()) {
            candidate = line;
        }
        if (!candidate.isEmpty() && !seen.contains(candidate)) {
            seen.insert(candidate);
            candidates << candidate;
        }
    }
    return candidates;
}

QCoro::Task<QStringList> TransferFileOpsService::filterExistingPaths(QStringList candidates) const
{
    QFuture<QStringList> job = QtConcurrent::run([candidates]() {
        QStringList existing;
        for (const QString& raw : candidates) {
            const QString path = raw.trimmed();
            if (path.isEmpty())
                continue;
            struct stat st {};
            // A link whose target is gone fails stat() and is left out.
            if (::stat(QFile::encodeName(path).constData(), &st) == 0)
                existing << path;
        }
        return existing;
    });
    co_return co_await job;
}

QCoro::Task<RevealPathResult> TransferFileOpsService::revealPath(QString path) const
{
    // Answered here, so the helper isn't started for an empty path.
    if (path.isEmpty())
        co_return RevealPathResult::emptyPath;
    // Awaited outside the condition: this compiler never frees a task awaited inside one.
    const DesktopFileRevealResult result = co_await DesktopFileRevealHelper::revealInFileManager(path);
    switch (result) {
    case DesktopFileRevealResult::success: co_return RevealPathResult::success;
    case DesktopFileRevealResult::missingPath: co_return RevealPathResult::missingPath;
    case DesktopFileRevealResult::failed: break;
    }
    co_return RevealPathResult::failed;
}

} // namespace pelu
