#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core2host/entity/record.pb.h"
#include "files/path_existence_cache.h"
#include "files/preview_data.h"
#include "files/preview_thumbnail_service.h"

namespace pelu {

// One item of the Transfer page's selection as the warm-up reads it.
struct PreviewWarmupItem {
    QString path;
    bool isMedia = false; // the selection's kind is image or video
};

// The one entry point to previews: records to preview data, availability checks, thumbnails of
// the selection and of single entries. Every owner makes its own.
class PreviewFacade {
public:
    // (path, loading, failed, previewPath); an absent previewPath keeps the item's current one.
    using WarmupProgress =
        std::function<void(const QString& path, bool loading, bool failed, const std::optional<QString>& previewPath)>;

    PreviewFacade();
    PreviewFacade(std::unique_ptr<PreviewThumbnailService> thumbnails, std::unique_ptr<PathExistenceCache> existence);
    ~PreviewFacade();

    // Synchronous, no file access.
    PreviewDataPtr buildForSend(const core2host_entity::SendRecord& record) const;
    PreviewDataPtr buildForReceive(const core2host_entity::ReceiveRecord& record) const;

    // The same object when no entry changed, else a copy with the new entries.
    QCoro::Task<PreviewDataPtr> rehydrateAvailability(PreviewDataPtr data);

    // Thumbnails of the selection's new media items, at most three at a time; completes when
    // every attempt has ended, or once those begun have ended after its session is cleared.
    // Progress is reported on the event loop.
    QCoro::Task<void> warmupSelectionPreviews(QList<PreviewWarmupItem> items, WarmupProgress progress,
                                              QString sessionId);

    // The thumbnail of a local image or video entry whose file exists, else "". Thumbnail
    // errors are passed on.
    QCoro::Task<QString> buildPreviewForLocalMedia(PreviewEntry entry, QString sessionId);

    // Drops the session's thumbnails and the ones its warm-ups have not begun yet.
    QCoro::Task<void> clearSession(QString sessionId);

    PathExistenceCache& pathExistenceCache() { return *pathExistenceCache_; }

    // The folder of `dirName` among the record's file paths: the first path holding
    // "/<dirName>/" (or "/<dirName> (n)/", a folder renamed on arrival) past its start, cut after
    // that segment; "" when none does.
    static QString _resolveDirectoryLocalPathFromFilePaths(const QString& dirName, const QStringList& filePaths);

    static constexpr int kMaxWarmupWorkers = 3;

private:
    std::unique_ptr<PreviewThumbnailService> thumbnailService_;
    std::unique_ptr<PathExistenceCache> pathExistenceCache_;
    // The paths still waiting in each running warm-up, by session.
    QMultiHash<QString, std::shared_ptr<QList<QString>>> warmupQueues_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
