#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "files/preview_config.h"

namespace pelu {

// The system temporary folder + "/pelu_transfer_preview_cache".
QString _defaultPreviewCacheRootPath();

// Builds thumbnails of local images and videos and keeps them under
// <root>/<session id>/<stable key>.<png|jpg>, with an in-memory map of recent ones and a disk
// budget enforced in the background. Lives on the event loop; decoding and file work run on
// worker threads.
class PreviewThumbnailService {
public:
    using RootPath = std::function<QString()>;
    using Clock = std::function<QDateTime()>;

    explicit PreviewThumbnailService(PreviewConfig config = PreviewConfigProvider::instance().config(),
                                     RootPath rootPath = _defaultPreviewCacheRootPath, Clock clock = {});
    ~PreviewThumbnailService();
    PreviewThumbnailService(const PreviewThumbnailService&) = delete;
    PreviewThumbnailService& operator=(const PreviewThumbnailService&) = delete;

    // The thumbnail path of the source, from the cache or newly built; none for a missing source,
    // empty ids, non-media or undecodable files, or an unusable cache root. Throws
    // std::runtime_error when reading the source or writing the thumbnail fails. Requests for
    // one source in one session while a build is running wait for that build.
    QCoro::Task<std::optional<QString>> buildAndCachePreview(QString sessionId, QString sourcePath);

    // Deletes the session's folder and forgets its hot keys; failures are logged.
    QCoro::Task<void> clearSession(QString sessionId);

    const PreviewConfig& config() const { return config_; }
    QString _rootDirPath() const { return rootPath_ ? rootPath_() : QString(); }

    // "<path>|<mtime ms>|<size>|v2", hashed with 64-bit FNV-1a over UTF-16 units, as signed hex.
    static QString _stablePathKey(const QString& sourcePath, qint64 modifiedMs, qint64 size);
    static QString _signedHex16(qint64 value);
    static quint64 _fnv1a64(QStringView text);

    // The hot map: an insertion-ordered map of at most maxHotEntries.
    std::optional<QString> hotPath(const QString& hotKey) const;
    qsizetype hotCount() const { return hotOrder_.size(); }

    // Starts a clean-up unless one ran less than 30 s ago or one is running; the returned
    // future ends with that run (or at once).
    QFuture<void> _scheduleDiskBudgetCleanup();
    std::optional<QDateTime> lastCleanupAt() const { return lastCleanupAt_; }

    // One clean-up run over `root` (blocking): expired files first, then oldest first while over
    // budget, at most maxDeletions in all. Links are never followed. Returns the deletions made.
    static int _enforceDiskBudget(const QString& root, const PreviewCacheConfig& cache, const QDateTime& now);

private:
    struct Outcome {
        std::optional<QString> path;
        QString error;
    };
    QCoro::Task<Outcome> build(QString sessionId, QString sourcePath, QString key, QString hotKey);
    void _rememberHotPath(const QString& hotKey, const QString& path);
    QDateTime now() const;

    PreviewConfig config_;
    RootPath rootPath_;
    Clock clock_;
    QHash<QString, QString> hotPaths_;
    QList<QString> hotOrder_;
    std::optional<QDateTime> lastCleanupAt_;
    std::optional<QFuture<void>> cleanupInFlight_;
    QHash<QString, QFuture<Outcome>> inFlight_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
