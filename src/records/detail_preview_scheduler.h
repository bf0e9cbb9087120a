#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core2host/ffi.pb.h"
#include "files/preview_data.h"

namespace pelu {

// The preview entry of one item of a detail page: media kind from the item's media type, the
// live flag from its source kind, the paired video from its resources. Checks the local file.
PreviewEntry previewEntryFromTransferItem(const core2host::TransferItemDetail& item);

// "<local path>|<preview path>".
QString detailPreviewKey(const core2host::TransferItemDetail& item);

// Thumbnails of one detail page: at most three in the making, one job per key, the results of
// the last 256 keys remembered.
class DetailPreviewScheduler {
public:
    // Makes the thumbnail of an entry in a session folder; "" for none.
    using Builder = std::function<QCoro::Task<QString>(PreviewEntry entry, QString sessionId)>;

    static constexpr int kMaxRunning = 3;
    static constexpr int kMemoLimit = 256;

    // Without a builder, thumbnails come from a preview facade of the scheduler's own.
    explicit DetailPreviewScheduler(QString sessionId, Builder builder = {});
    ~DetailPreviewScheduler();
    DetailPreviewScheduler(const DetailPreviewScheduler&) = delete;
    DetailPreviewScheduler& operator=(const DetailPreviewScheduler&) = delete;

    static QString sessionIdFor(quint64 transferId);

    const QString& sessionId() const { return sessionId_; }

    // The path to show for the item, or "" for none. A preview file that exists answers at
    // once; items without a local path or media type answer "" at once.
    QFuture<QString> resolve(const core2host::TransferItemDetail& item);

    // Drops the jobs not yet started; their futures complete with "".
    void cancelPending();

    int running() const { return running_; }
    int queued() const { return int(queue_.size()); }
    int memoSize() const { return int(memo_.size()); }
    bool remembers(const QString& key) const { return memo_.contains(key); }

private:
    struct Job {
        core2host::TransferItemDetail item;
        std::shared_ptr<QPromise<QString>> promise;
        QString key;
    };

    void _pump();
    QCoro::Task<void> _run(Job job);

    QString sessionId_;
    Builder builder_;
    std::deque<Job> queue_;
    QHash<QString, QFuture<QString>> memo_;
    std::deque<QString> memoOrder_;
    int running_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
