/*
 * Turns send and receive records into preview data, checks which of their files still exist, and
 * makes thumbnails for a selection or a single entry. Building reads only the record;
 * rehydrateAvailability later asks the existence cache and gives new data when something differs.
 * Thumbnail work goes to the facade's own PreviewThumbnailService under a session id, and
 * clearSession empties the waiting warm-up queues before it drops that session's thumbnails.
 * Coroutines hold their own reference to the alive flag, because the facade may be destroyed while
 * they are suspended.
 */
#include "files/preview_facade.h"

#include <algorithm>
#include <map>

#include <QFileInfo>
#include <QRegularExpression>

#include "files/file_types.h"
#include "foundation/app_logger.h"

namespace pelu {

namespace pb = core2host_entity;

namespace {

// Local paths by file id, in ascending file id order.
template <typename FileContext> std::map<uint64_t, QString> localPaths(const FileContext& context)
{
    // std::map keeps the ids sorted, whatever order the protobuf map yields, so the first-match
    // folder search gives the same answer for the same record.
    std::map<uint64_t, QString> paths;
    for (const auto& [id, info] : context.fileinfomap())
        paths.emplace(id, QString::fromStdString(info.localfilepath()));
    return paths;
}

// Shared by both record types, which only need matching accessor names. A null `paths` means the
// record has no file context: local paths then stay empty, and media and file entries are marked
// not available.
template <typename Record>
PreviewDataPtr buildFromRecord(const Record& record, const std::optional<std::map<uint64_t, QString>>& paths)
{
    auto localPathOf = [&](uint64_t id) -> QString {
        if (!paths)
            return {};
        const auto it = paths->find(id);
        return it == paths->end() ? QString() : it->second;
    };
    QStringList filePaths;
    if (paths) {
        for (const auto& [id, path] : *paths)
            filePaths.append(path);
    }

    QList<PreviewEntry> entries;
    int countedNodes = 0;
    for (const pb::TransferItemNode& node : record.transferitemcontext().transferitemnodelist()) {
        if (node.has_filenode() || node.has_dirnode())
            ++countedNodes;
        // The declared node type picks the branch; a node whose payload does not match it is
        // skipped rather than shown as an empty entry.
        switch (node.transferitemnodetype()) {
        case pb::TRANSFER_ITEM_NODE_TYPE_DIRECTORY: {
            if (!node.has_dirnode())
                break;
            PreviewEntry e;
            e.name = QString::fromStdString(node.dirnode().dirname());
            e.kind = PreviewEntryKind::directory;
            e.size = int64_t(node.dirnode().totalfilesize());
            e.localPath = PreviewFacade::_resolveDirectoryLocalPathFromFilePaths(e.name, filePaths);
            entries.append(e);
            break;
        }
        case pb::TRANSFER_ITEM_NODE_TYPE_MEDIA: {
            if (!node.has_mediabundle())
                break;
            const pb::TransferMediaBundle& bundle = node.mediabundle();
            const pb::TransferMediaResource* primary = nullptr;
            // The first resource in a primary role stands for the whole bundle and gives the entry
            // its file id, local path and preview. A bundle without one makes no entry.
            for (const pb::TransferMediaResource& r : bundle.resources()) {
                if (r.role() == pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE ||
                    r.role() == pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO ||
                    r.role() == pb::TRANSFER_MEDIA_RESOURCE_ROLE_MOTION_PHOTO_CONTAINER) {
                    primary = &r;
                    break;
                }
            }
            if (!primary)
                break;
            PreviewEntry e;
            e.fileId = primary->filenode().fileid();
            e.name = QString::fromStdString(bundle.displayname());
            e.kind =
                bundle.mediakind() == pb::TRANSFER_MEDIA_KIND_VIDEO ? PreviewEntryKind::video : PreviewEntryKind::image;
            // The size covers the whole bundle: a 3 MB still with a 2 MB paired video shows 5 MB.
            for (const pb::TransferMediaResource& r : bundle.resources())
                e.size += int64_t(r.filenode().filesize());
            e.localPath = localPathOf(e.fileId);
            e.previewPath = QString::fromStdString(primary->filenode().previewpath());
            e.localAvailable = !e.localPath.isEmpty();
            e.isLivePhoto = bundle.mediakind() == pb::TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO ||
                bundle.mediakind() == pb::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO;
            for (const pb::TransferMediaResource& r : bundle.resources()) {
                if (r.role() != pb::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO)
                    continue;
                const QString paired = localPathOf(r.filenode().fileid());
                if (!paired.isEmpty())
                    e.pairedVideoPath = paired;
                break;
            }
            entries.append(e);
            break;
        }
        case pb::TRANSFER_ITEM_NODE_TYPE_FILE: {
            if (!node.has_filenode())
                break;
            const pb::TransferItemFileNode& file = node.filenode();
            PreviewEntry e;
            e.fileId = file.fileid();
            e.name = QString::fromStdString(file.filename());
            // A plain file node is classified by its name alone, with image tested before video.
            e.kind = FileTypeToIcon::isImage(e.name) ? PreviewEntryKind::image
                : FileTypeToIcon::isVideo(e.name)    ? PreviewEntryKind::video
                                                     : PreviewEntryKind::file;
            e.size = int64_t(file.filesize());
            e.localPath = localPathOf(e.fileId);
            if (e.isMedia())
                e.previewPath = QString::fromStdString(file.previewpath());
            // A recorded path is enough here; whether the file is still on disk is found out by
            // rehydrateAvailability.
            e.localAvailable = !e.localPath.isEmpty();
            entries.append(e);
            break;
        }
        default: break;
        }
    }

    // These counts stand in where the record does not state its own; a stated count wins even when
    // it is zero.
    int media = 0, files = 0, dirs = 0;
    for (const PreviewEntry& e : entries) {
        if (e.isMedia())
            ++media;
        else if (e.kind == PreviewEntryKind::file)
            ++files;
        else
            ++dirs;
    }
    return PreviewData::make(std::move(entries),
                             record.has_totalitemcount() ? int(record.totalitemcount()) : countedNodes,
                             record.has_mediacount() ? int(record.mediacount()) : media,
                             record.has_filecount() ? int(record.filecount()) : files,
                             record.has_directorycount() ? int(record.directorycount()) : dirs);
}

} // namespace

PreviewFacade::PreviewFacade()
    : PreviewFacade(std::make_unique<PreviewThumbnailService>(PreviewConfigProvider::instance().config(),
                                                              _defaultPreviewCacheRootPath),
                    std::make_unique<PathExistenceCache>(PathExistenceCache::kDefaultTtl))
{
}

PreviewFacade::PreviewFacade(std::unique_ptr<PreviewThumbnailService> thumbnails,
                             std::unique_ptr<PathExistenceCache> existence)
    : thumbnailService_(std::move(thumbnails)), pathExistenceCache_(std::move(existence))
{
}

// Tells suspended coroutines, through their copies of the pointer, to leave the members alone when
// they resume.
PreviewFacade::~PreviewFacade()
{
    *alive_ = false;
}

PreviewDataPtr PreviewFacade::buildForSend(const pb::SendRecord& record) const
{
    return buildFromRecord(
        record, record.has_senderfilecontext() ? std::optional(localPaths(record.senderfilecontext())) : std::nullopt);
}

PreviewDataPtr PreviewFacade::buildForReceive(const pb::ReceiveRecord& record) const
{
    return buildFromRecord(record,
                           record.has_receiverfilecontext() ? std::optional(localPaths(record.receiverfilecontext()))
                                                            : std::nullopt);
}

QString PreviewFacade::_resolveDirectoryLocalPathFromFilePaths(const QString& dirName, const QStringList& filePaths)
{
    if (dirName.isEmpty())
        return {};
    const QRegularExpression segment(QStringLiteral("/") + QRegularExpression::escape(dirName) +
                                     QStringLiteral("(?: \\(\\d+\\))?/"));
    for (const QString& path : filePaths) {
        QString copy = path;
        // Swapping one character for one keeps the length, so offsets found in the copy are valid
        // in the original path.
        copy.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QRegularExpressionMatch match = segment.match(copy);
        if (!match.hasMatch() || match.capturedStart() <= 0)
            continue;
        // The trailing slash is dropped: for "Trip" and "/home/u/Trip (1)/a.jpg" the match spans 7
        // to 17, so the first 16 characters, "/home/u/Trip (1)", are returned.
        return path.left(match.capturedEnd() - 1);
    }
    return {};
}

QCoro::Task<PreviewDataPtr> PreviewFacade::rehydrateAvailability(PreviewDataPtr data)
{
    if (!data)
        co_return data;
    const std::shared_ptr<bool> alive = alive_;
    QList<PreviewEntry> next;
    next.reserve(data->entries().size());
    bool changed = false;
    for (const PreviewEntry& old : data->entries()) {
        const bool previewPresent = !old.previewPath.isEmpty() && co_await pathExistenceCache_->exists(old.previewPath);
        if (!*alive)
            co_return data;
        const bool localPresent = !old.localPath.isEmpty() && co_await pathExistenceCache_->exists(old.localPath);
        if (!*alive)
            co_return data;
        PreviewEntry e = old;
        // A missing preview loses its path, while a missing local file keeps its path and only
        // turns unavailable, so a later check can find the file again.
        e.previewPath = previewPresent ? old.previewPath : QString();
        e.localAvailable = localPresent;
        if (e.previewPath != old.previewPath || e.localAvailable != old.localAvailable)
            changed = true;
        next.append(std::move(e));
    }
    if (!changed)
        co_return data;
    co_return data->copyWith(std::move(next));
}

QCoro::Task<void> PreviewFacade::warmupSelectionPreviews(QList<PreviewWarmupItem> items, WarmupProgress progress,
                                                         QString sessionId)
{
    // The workers share this queue with each other and, through warmupQueues_, with clearSession,
    // which can empty it while they are suspended.
    auto queue = std::make_shared<QList<QString>>();
    for (const PreviewWarmupItem& item : items) {
        if (item.isMedia)
            queue->append(item.path);
    }
    if (queue->isEmpty())
        co_return;
    for (const QString& path : *queue)
        progress(path, true, false, QString());

    const std::shared_ptr<bool> alive = alive_;
    // Each worker takes its next path before it suspends, so no two handle the same queue item.
    // The loop condition is read again after each item, since the facade or the queue may have
    // changed meanwhile.
    auto worker = [this, alive, queue, progress, sessionId]() -> QCoro::Task<void> {
        while (*alive && !queue->isEmpty()) {
            const QString path = queue->takeFirst();
            try {
                const std::optional<QString> result = co_await thumbnailService_->buildAndCachePreview(sessionId, path);
                if (!*alive)
                    co_return;
                const bool failed = !result || result->isEmpty();
                progress(path, false, failed, result.value_or(QString()));
            } catch (const std::exception& e) {
                logger().warn(QStringLiteral("[PreviewFacade] warmup preview failed, path=") + path +
                              QStringLiteral(", err=") + QString::fromUtf8(e.what()));
                if (!*alive)
                    co_return;
                progress(path, false, true, std::nullopt);
            }
        }
    };
    // With two items and a configured concurrency of 8, min(2, min(3, 8)) starts two workers.
    const int workers = int(std::min<qsizetype>(
        queue->size(), std::min<int64_t>(kMaxWarmupWorkers, thumbnailService_->config().warmupConcurrency)));
    // Registered before the workers start, so that clearSession can find the queue. The multi-hash
    // allows several warm-ups per session.
    warmupQueues_.insert(sessionId, queue);
    std::vector<QCoro::Task<void>> running;
    // A QCoro task runs at once up to its first suspension, so the workers overlap although they
    // are awaited in turn.
    for (int i = 0; i < workers; ++i)
        running.push_back(worker());
    for (QCoro::Task<void>& task : running)
        co_await task;
    // Only this warm-up's queue is removed; another one for the same session stays.
    if (*alive)
        warmupQueues_.remove(sessionId, queue);
}

QCoro::Task<QString> PreviewFacade::buildPreviewForLocalMedia(PreviewEntry entry, QString sessionId)
{
    if (!entry.isMedia() || !entry.localAvailable || entry.localPath.isEmpty())
        co_return QString();
    const std::shared_ptr<bool> alive = alive_;
    const bool present = co_await pathExistenceCache_->exists(entry.localPath);
    if (!*alive || !present)
        co_return QString();
    const std::optional<QString> path = co_await thumbnailService_->buildAndCachePreview(sessionId, entry.localPath);
    co_return path.value_or(QString());
}

QCoro::Task<void> PreviewFacade::clearSession(QString sessionId)
{
    // Emptied in place, because the workers hold the same queue: each finishes its current item,
    // then finds nothing left.
    for (const auto& queue : warmupQueues_.values(sessionId))
        queue->clear();
    co_await thumbnailService_->clearSession(sessionId);
}

} // namespace pelu
