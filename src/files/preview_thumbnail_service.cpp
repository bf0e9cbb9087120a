/*
 * Makes thumbnails of image and video files and keeps them in one folder per session below a cache
 * root. A request tries the in-memory path table, then a build in flight for the same key, then
 * the files on disk, and only then decodes and writes. File checks, image decoding and writing run
 * on worker threads with copied values, while the tables change only in the coroutines. After a
 * suspension, the alive flag has to be read before a member is touched. A new thumbnail may also
 * start a throttled clean-up that removes expired files and trims the cache towards its size
 * budget.
 */
#include "files/preview_thumbnail_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/native_video_thumbnail_helper.h"
#include "files/thumbnail_codec.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/platform/known_folders.h"

namespace pelu {

namespace fs = std::filesystem;

namespace {

constexpr qint64 kCleanupIntervalMs = 30'000;

fs::path nativePath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Keyed by the full message, so each distinct path is reported once per process. Worker threads
// call this, hence the mutex, which is released before logging.
void warnOnce(const QString& message)
{
    static std::mutex mutex;
    static QSet<QString> warned;
    {
        std::lock_guard lock(mutex);
        if (warned.contains(message))
            return;
        warned.insert(message);
    }
    logger().warn(message);
}

// A folder of ours: created 0700 when missing; a link or a folder of another user is refused.
bool usableDir(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        // EEXIST is accepted since another worker may create the folder first; the second lstat
        // then judges whatever is there. mkdir makes one level only, so the parent has to exist
        // already.
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(p.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        warnOnce(QStringLiteral("[PreviewThumbnailService] cache folder not used (a link or not ours), path=") + path);
        return false;
    }
    return true;
}

// The id becomes a single folder name under the root, so separators, "." and ".." are refused;
// with them the path could land outside its own session folder.
bool validSessionId(const QString& id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
        id != QLatin1String(".") && id != QLatin1String("..");
}

struct SourceStat {
    bool exists = false;
    qint64 modifiedMs = 0;
    qint64 size = 0;
};

// Follows links, unlike usableDir, so a link to a regular file is a usable source. Folders and
// paths that stat cannot reach give exists = false.
SourceStat statSource(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const qint64 sec = qint64(st.st_mtim.tv_sec);
    const qint64 ms = sec * 1000 + qint64(st.st_mtim.tv_nsec) / 1'000'000;
    return {true, ms, qint64(st.st_size)};
}

// A zero-length file does not count as a thumbnail, so build makes it anew.
bool nonEmptyFile(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

struct Decoded {
    QByteArray bytes;
    QString error;
};

struct CachedFile {
    fs::path path;
    qint64 size;
    qint64 modifiedMs;
    // Set by the expiry pass so that the budget pass does not handle the file again.
    bool deleted = false;
};

// Expired files first, then oldest first while over `budget`, at most `maxDeletions` in all.
int deleteFiles(std::vector<CachedFile>& files, qint64 cutoffMs, qint64 budget, int maxDeletions);
void removeEmptyFolders(const fs::path& root, const std::vector<std::string>& names);

// Session folder ready and a thumbnail already on disk, if any.
struct Prepared {
    // False when the root or session folder was refused; build then ends with no thumbnail and no
    // error.
    bool usable = false;
    QString sessionDir;
    std::optional<QString> existing;
};

} // namespace

QString _defaultPreviewCacheRootPath()
{
    return KnownFolders::instance().temporary() + QStringLiteral("/pelu_transfer_preview_cache");
}

PreviewThumbnailService::PreviewThumbnailService(PreviewConfig config, RootPath rootPath, Clock clock)
    : config_(config.normalize()), rootPath_(std::move(rootPath)), clock_(std::move(clock))
{
}

PreviewThumbnailService::~PreviewThumbnailService()
{
    *alive_ = false;
}

QDateTime PreviewThumbnailService::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

// FNV-1a with one step per UTF-16 unit instead of per byte, so non-ASCII text gives other values
// than a run over its UTF-8 bytes. The multiplication wraps modulo 2^64, which the algorithm
// relies on.
quint64 PreviewThumbnailService::_fnv1a64(QStringView text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar unit : text) {
        hash ^= quint64(unit.unicode());
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Hex with the sign in front, then zeros on the left up to 16 characters: 255 gives
// "00000000000000ff" and -1 gives "00000000000000-1". These texts name files on disk, so another
// format would miss the thumbnails already there.
QString PreviewThumbnailService::_signedHex16(qint64 value)
{
    QString text;
    if (value < 0) {
        const quint64 magnitude = quint64(0) - quint64(value);
        text = QStringLiteral("-") + QString::number(magnitude, 16);
    } else {
        text = QString::number(quint64(value), 16);
    }
    if (text.size() < 16)
        text.prepend(QString(16 - text.size(), QLatin1Char('0')));
    return text;
}

// Time and size are part of the key, so an edited source gets a new key and its old thumbnail is
// no longer found. A 20-byte "/a.jpg" changed at 1,000 ms hashes "/a.jpg|1000|20|v2".
QString PreviewThumbnailService::_stablePathKey(const QString& sourcePath, qint64 modifiedMs, qint64 size)
{
    const QString keyText = sourcePath + QLatin1Char('|') + QString::number(modifiedMs) + QLatin1Char('|') +
        QString::number(size) + QStringLiteral("|v2");
    return _signedHex16(qint64(_fnv1a64(keyText)));
}

// A lookup does not move the key in hotOrder_, so eviction follows the last store, not the last
// use.
std::optional<QString> PreviewThumbnailService::hotPath(const QString& hotKey) const
{
    const auto it = hotPaths_.constFind(hotKey);
    if (it == hotPaths_.cend())
        return std::nullopt;
    return *it;
}

// Keeps hotPaths_ and hotOrder_ holding the same keys, each once. A key stored again moves to the
// end; with a limit of 256, the 257th key pushes out the oldest. Only the memory entry goes, the
// file stays.
void PreviewThumbnailService::_rememberHotPath(const QString& hotKey, const QString& path)
{
    if (hotPaths_.remove(hotKey))
        hotOrder_.removeOne(hotKey);
    hotPaths_.insert(hotKey, path);
    hotOrder_.append(hotKey);
    while (hotOrder_.size() > config_.cache.maxHotEntries)
        hotPaths_.remove(hotOrder_.takeFirst());
}

QCoro::Task<std::optional<QString>> PreviewThumbnailService::buildAndCachePreview(QString sessionId, QString sourcePath)
{
    if (sourcePath.isEmpty() || sessionId.isEmpty())
        co_return std::nullopt;
    const SourceStat source = statSource(sourcePath);
    if (!source.exists)
        co_return std::nullopt;
    const QString key = _stablePathKey(sourcePath, source.modifiedMs, source.size);
    const QString hotKey = sessionId + QLatin1Char('|') + key;
    // A clean-up can delete the file behind a remembered path, so a hit counts only while the file
    // exists.
    if (const auto hot = hotPath(hotKey); hot && QFile::exists(*hot))
        co_return *hot;

    QFuture<Outcome> pending;
    if (const auto it = inFlight_.constFind(hotKey); it != inFlight_.cend()) {
        // Copied out before suspending, since the hash may change and the iterator go stale during
        // the wait. A waiter gets the first caller's result or an exception with the same text.
        pending = *it;
        const Outcome outcome = co_await pending;
        if (!outcome.error.isEmpty())
            throw std::runtime_error(outcome.error.toStdString());
        co_return outcome.path;
    }
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    inFlight_.insert(hotKey, promise->future());
    const std::shared_ptr<bool> alive = alive_;
    Outcome outcome;
    // Failures are turned into text so that waiters receive them through the same future; the
    // original exception type is lost.
    try {
        outcome = co_await build(sessionId, sourcePath, key, hotKey);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("unknown error");
    }
    // The entry goes before the future finishes, so a later request starts afresh and a failure is
    // not remembered. The promise is held by this frame and is finished even when the service is
    // gone.
    if (*alive)
        inFlight_.remove(hotKey);
    promise->addResult(outcome);
    promise->finish();
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    co_return outcome.path;
}

QCoro::Task<PreviewThumbnailService::Outcome> PreviewThumbnailService::build(QString sessionId, QString sourcePath,
                                                                             QString key, QString hotKey)
{
    const std::shared_ptr<bool> alive = alive_;
    const QString root = _rootDirPath();
    if (root.isEmpty() || !validSessionId(sessionId))
        co_return Outcome{};
    // Captures values and not `this`, because the worker can still be running when the service is
    // destroyed.
    QFuture<Prepared> prepare = QtConcurrent::run([root, sessionId, key] {
        Prepared p;
        if (!usableDir(root))
            return p;
        p.sessionDir = root + QLatin1Char('/') + sessionId;
        if (!usableDir(p.sessionDir))
            return p;
        p.usable = true;
        // The format is known only once bytes exist, so both extensions are tried, png first.
        for (const char* ext : {"png", "jpg"}) {
            const QString candidate = p.sessionDir + QLatin1Char('/') + key + QLatin1Char('.') + QLatin1String(ext);
            if (nonEmptyFile(candidate)) {
                p.existing = candidate;
                break;
            }
        }
        return p;
    });
    const Prepared prepared = co_await prepare;
    if (!*alive || !prepared.usable)
        co_return Outcome{};
    if (prepared.existing) {
        _rememberHotPath(hotKey, *prepared.existing);
        co_return Outcome{prepared.existing, {}};
    }

    // Thumbnail bytes by MIME type.
    const QString mime = thumbnail_codec::mimeTypeForName(sourcePath);
    const int longSide = int(config_.quality.thumbnailLongSide);
    QByteArray bytes;
    if (thumbnail_codec::isVideoMime(mime)) {
        const auto video = co_await NativeVideoThumbnailHelper::buildThumbnailBytes(
            longSide, longSide, int(config_.quality.quality), sourcePath);
        if (!*alive)
            co_return Outcome{};
        if (video)
            bytes = *video;
    } else if (thumbnail_codec::isImageMime(mime)) {
        QFuture<Decoded> decode = QtConcurrent::run([sourcePath, longSide] {
            Decoded d;
            try {
                d.bytes = thumbnail_codec::buildImageThumbnailPng(sourcePath, longSide);
            } catch (const std::exception& e) {
                d.error = QString::fromUtf8(e.what());
            }
            return d;
        });
        const Decoded decoded = co_await decode;
        if (!*alive)
            co_return Outcome{};
        if (!decoded.error.isEmpty())
            co_return Outcome{std::nullopt, decoded.error};
        bytes = decoded.bytes;
    }
    // Reached without bytes when the type is neither image nor video or when decoding gave
    // nothing. That is no error, and nothing is recorded, so the next request tries again.
    if (bytes.isEmpty())
        co_return Outcome{};

    const QString target =
        prepared.sessionDir + QLatin1Char('/') + key + QLatin1Char('.') + thumbnail_codec::guessImageExt(bytes);
    const QString sessionDir = prepared.sessionDir;
    QFuture<QString> write = QtConcurrent::run([sessionDir, target, bytes]() -> QString {
        try {
            // A clean-up may have removed the (then empty) session folder since it was prepared.
            if (!usableDir(sessionDir))
                return QStringLiteral("cannot use ") + sessionDir;
            thumbnail_codec::writeFileAtomically(target, bytes);
            return {};
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    });
    const QString writeError = co_await write;
    if (!*alive)
        co_return Outcome{};
    if (!writeError.isEmpty())
        co_return Outcome{std::nullopt, writeError};
    _rememberHotPath(hotKey, target);
    // Not awaited: the thumbnail is returned while the clean-up runs in the background.
    _scheduleDiskBudgetCleanup();
    co_return Outcome{target, {}};
}

QFuture<void> PreviewThumbnailService::_scheduleDiskBudgetCleanup()
{
    const QDateTime started = now();
    // The interval counts from the start of the last run: after one at 12:00:00, a thumbnail at
    // 12:00:20 starts nothing, while one at 12:00:31 does, unless that run is still going, in
    // which case its future is handed back.
    if (lastCleanupAt_ && lastCleanupAt_->msecsTo(started) < kCleanupIntervalMs)
        return QtFuture::makeReadyFuture();
    if (cleanupInFlight_ && !cleanupInFlight_->isFinished())
        return *cleanupInFlight_;
    lastCleanupAt_ = started;
    const QString root = _rootDirPath();
    const PreviewCacheConfig cache = config_.cache;
    QFuture<void> run = QtConcurrent::run([root, cache, started] {
        try {
            _enforceDiskBudget(root, cache, started);
        } catch (...) {
            logger().error(QStringLiteral("[PreviewThumbnailService] cache clean-up failed: ") +
                           exceptionText(std::current_exception()));
        }
    });
    cleanupInFlight_ = run;
    return run;
}

int PreviewThumbnailService::_enforceDiskBudget(const QString& root, const PreviewCacheConfig& cache,
                                                const QDateTime& now)
{
    if (root.isEmpty())
        return 0;
    std::error_code ec;
    const fs::path rootPath = nativePath(root);
    // The root itself must be a real folder: a link is never followed.
    if (fs::symlink_status(rootPath, ec).type() != fs::file_type::directory)
        return 0;
    // With the defaults, the cut-off lies 72 hours or 259,200,000 ms before `now`, and the budget
    // is 209,715,200 bytes.
    const qint64 cutoffMs = now.toMSecsSinceEpoch() - cache.ttlHours * 3600 * 1000;
    const qint64 budget = cache.diskBudgetMb * 1024 * 1024;

    std::vector<CachedFile> files;
    // Session folders (the root's own sub-folders, never links) last changed before the cut-off,
    // as found before any deletion below touches them.
    std::vector<std::string> oldSessions;
    // Files are gathered first and deleted afterwards, so this walk does not run over a tree it is
    // changing itself. An iteration error ends the walk, and what was found until then is still
    // processed.
    for (fs::recursive_directory_iterator it(rootPath, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory && it.depth() == 0) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1'000'000 < cutoffMs) {
                oldSessions.push_back(it->path().filename().string());
            }
        }
        if (type != fs::file_type::regular)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        files.push_back({it->path(), qint64(st.st_size),
                         qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1'000'000});
    }
    const int deletions = deleteFiles(files, cutoffMs, budget, int(cache.maxDeletionsPerCleanup));
    removeEmptyFolders(rootPath, oldSessions);
    return deletions;
}

namespace {

// Deletes one cached file; a file that will not go is logged (one gone already is not).
bool deleteCached(CachedFile& f)
{
    // True only when this call removed the file, so callers subtract its size and count it once.
    if (::unlink(f.path.c_str()) == 0) {
        f.deleted = true;
        return true;
    }
    if (errno != ENOENT)
        logger().warn(QStringLiteral("[PreviewThumbnailService] cache clean-up cannot delete ") +
                      QString::fromStdString(f.path.string()) + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Take a budget of 100 with an expired file of 20, then files of 70 and 50 by age: expiry brings
// the total from 140 to 120, removing the 70 brings it to 50, and the last file stays. A failed
// deletion changes neither the total nor the count.
int deleteFiles(std::vector<CachedFile>& files, qint64 cutoffMs, qint64 budget, int maxDeletions)
{
    if (files.empty())
        return 0;
    qint64 total = 0;
    for (const CachedFile& f : files)
        total += f.size;

    int deletions = 0;
    for (CachedFile& f : files) {
        if (deletions >= maxDeletions)
            break;
        if (f.modifiedMs < cutoffMs && deleteCached(f)) {
            total -= f.size;
            ++deletions;
        }
    }
    if (total <= budget)
        return deletions;
    std::vector<CachedFile*> byAge;
    for (CachedFile& f : files)
        byAge.push_back(&f);
    std::sort(byAge.begin(), byAge.end(),
              [](const CachedFile* a, const CachedFile* b) { return a->modifiedMs < b->modifiedMs; });
    for (CachedFile* f : byAge) {
        if (total <= budget || deletions >= maxDeletions)
            break;
        if (f->deleted)
            continue;
        if (deleteCached(*f)) {
            total -= f->size;
            ++deletions;
        }
    }
    return deletions;
}

// Removes the named folders of `root` that are empty now (those of a run that ended long ago,
// whose files have aged out). Names are taken relative to the opened root and never followed.
void removeEmptyFolders(const fs::path& root, const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return;
    for (const std::string& name : names)
        ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR); // fails on a link, a file or a folder with entries
    ::close(rootFd);
}

} // namespace

QCoro::Task<void> PreviewThumbnailService::clearSession(QString sessionId)
{
    if (sessionId.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    const QString root = _rootDirPath();
    if (root.isEmpty() || !validSessionId(sessionId))
        co_return;
    const QString dir = root + QLatin1Char('/') + sessionId;
    // Answers with "-" when there is nothing to remove, an empty string on success, and otherwise
    // the reason, which is logged below.
    QFuture<QString> removal = QtConcurrent::run([root, dir]() -> QString {
        std::error_code ec;
        const auto rootType = fs::symlink_status(nativePath(root), ec).type();
        if (rootType == fs::file_type::not_found)
            return QStringLiteral("-");
        const auto dirType = fs::symlink_status(nativePath(dir), ec).type();
        if (dirType == fs::file_type::not_found)
            return QStringLiteral("-");
        if (rootType != fs::file_type::directory || dirType != fs::file_type::directory) {
            return QStringLiteral("not a folder of ours (a link?)");
        }
        // remove_all deletes links themselves, never what they point at.
        fs::remove_all(nativePath(dir), ec);
        if (ec)
            return QString::fromStdString(ec.message());
        return {};
    });
    const QString error = co_await removal;
    if (error == QLatin1String("-"))
        co_return;
    if (!error.isEmpty()) {
        logger().warn(QStringLiteral("[PreviewThumbnailService] clear session failed, sessionId=") + sessionId +
                      QStringLiteral(", err=") + error);
        co_return;
    }
    if (!*alive)
        co_return;
    // The separator belongs to the prefix, so clearing session "a1" leaves the entries of "a12"
    // alone.
    const QString prefix = sessionId + QLatin1Char('|');
    for (auto it = hotOrder_.begin(); it != hotOrder_.end();) {
        if (it->startsWith(prefix)) {
            // The map entry is removed while `it` still refers to the key; erase then gives the
            // next position.
            hotPaths_.remove(*it);
            it = hotOrder_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace pelu
