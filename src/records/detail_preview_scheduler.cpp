/*
 * Finds or makes the thumbnails of a detail page while limiting how many are built at once.
 * resolve() answers from an existing preview file, then from remembered futures, and otherwise
 * queues a job that _pump() starts as soon as a place is free. _run() awaits the builder,
 * completes the job's future and pumps again. Jobs already running outlive the scheduler and still
 * deliver their answer.
 */
#include "records/detail_preview_scheduler.h"

#include <QFileInfo>

#include "files/preview_facade.h"
#include "foundation/unawaited_task.h"

namespace pelu {

namespace {

bool fileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QFuture<QString> readyFuture(const QString& value)
{
    QPromise<QString> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}

void complete(QPromise<QString>& promise, const QString& value)
{
    if (promise.future().isFinished())
        return;
    promise.addResult(value);
    promise.finish();
}

} // namespace

PreviewEntry previewEntryFromTransferItem(const core2host::TransferItemDetail& item)
{
    PreviewEntry entry;
    entry.fileId = item.fileid();
    entry.name = QString::fromStdString(item.name());
    // Whatever is not a video counts as an image, unknown types included; resolve() turns those
    // away beforehand.
    entry.kind =
        item.mediatype() == core2host::TRANSFER_MEDIA_TYPE_VIDEO ? PreviewEntryKind::video : PreviewEntryKind::image;
    entry.size = int64_t(item.size());
    entry.localPath = QString::fromStdString(item.localpath());
    entry.previewPath = QString::fromStdString(item.previewpath());
    entry.localAvailable = fileExists(entry.localPath);
    entry.isLivePhoto = item.sourcemediakind() == core2host_entity::TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO ||
        item.sourcemediakind() == core2host_entity::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO;
    for (const auto& resource : item.mediaresources()) {
        if (resource.role() == core2host_entity::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO &&
            !resource.localpath().empty()) {
            entry.pairedVideoPath = QString::fromStdString(resource.localpath());
            break;
        }
    }
    return entry;
}

QString detailPreviewKey(const core2host::TransferItemDetail& item)
{
    return QString::fromStdString(item.localpath()) + QLatin1Char('|') + QString::fromStdString(item.previewpath());
}

DetailPreviewScheduler::DetailPreviewScheduler(QString sessionId, Builder builder)
    : sessionId_(std::move(sessionId)), builder_(std::move(builder))
{
    if (!builder_) {
        // Shared with every running job, so a job may outlive the scheduler.
        auto facade = std::make_shared<PreviewFacade>();
        builder_ = [facade](PreviewEntry entry, QString session) -> QCoro::Task<QString> {
            // A lambda's captures belong to the lambda object, not to the coroutine. This copy
            // lies in the coroutine frame and keeps the facade alive across the co_await.
            auto keep = facade;
            co_return co_await keep->buildPreviewForLocalMedia(std::move(entry), std::move(session));
        };
    }
}

DetailPreviewScheduler::~DetailPreviewScheduler()
{
    *alive_ = false;
    cancelPending();
}

QString DetailPreviewScheduler::sessionIdFor(quint64 transferId)
{
    return QStringLiteral("transfer_detail_") + QString::number(transferId);
}

QFuture<QString> DetailPreviewScheduler::resolve(const core2host::TransferItemDetail& item)
{
    const QString previewPath = QString::fromStdString(item.previewpath());
    // Checked before the memo, so a preview file that has appeared since wins over a remembered
    // answer.
    if (fileExists(previewPath))
        return readyFuture(previewPath);
    if (item.localpath().empty() || item.mediatype() == core2host::TRANSFER_MEDIA_TYPE_UNKNOWN)
        return readyFuture(QString());

    const QString key = detailPreviewKey(item);
    // The memo holds futures, so a second request for a key still being built shares its job. An
    // empty answer is remembered as well.
    if (const auto found = memo_.constFind(key); found != memo_.constEnd())
        return found.value();

    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    memo_.insert(key, future);
    memoOrder_.push_back(key);
    queue_.push_back(Job{item, promise, key});
    _pump();

    // The 257th key pushes out the oldest one added; a hit does not renew a key's place. Only the
    // memory goes: the job and the futures already handed out carry on.
    while (memo_.size() > kMemoLimit && !memoOrder_.empty()) {
        memo_.remove(memoOrder_.front());
        memoOrder_.pop_front();
    }
    return future;
}

void DetailPreviewScheduler::cancelPending()
{
    std::deque<Job> dropped;
    // Emptied first, because completing a future can run code that calls resolve() and changes the
    // queue. Forgetting the key lets a later request start afresh instead of finding "".
    dropped.swap(queue_);
    for (Job& job : dropped) {
        if (memo_.remove(job.key) > 0)
            memoOrder_.erase(std::find(memoOrder_.begin(), memoOrder_.end(), job.key));
        complete(*job.promise, QString());
    }
}

void DetailPreviewScheduler::_pump()
{
    while (running_ < kMaxRunning && !queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Counted before _run() starts, since the job may finish within that call and take itself
        // off the count.
        ++running_;
        startUnawaited(_run(std::move(job)), QStringLiteral("DetailPreviewScheduler._run"));
    }
}

QCoro::Task<void> DetailPreviewScheduler::_run(Job job)
{
    // Copies in the coroutine frame, because the scheduler and its members may be gone when the
    // builder returns.
    auto alive = alive_;
    Builder builder = builder_;
    const QString session = sessionId_;
    QString answer;
    try {
        answer = co_await builder(previewEntryFromTransferItem(job.item), session);
    } catch (...) {
        answer.clear();
    }
    complete(*job.promise, answer);
    // Checked after completing the future, as code waiting on it may delete the scheduler; the
    // members below are then out of reach.
    if (!*alive)
        co_return;
    --running_;
    _pump();
}

} // namespace pelu
