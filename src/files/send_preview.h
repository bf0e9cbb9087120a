#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core2host/ffi.pb.h"

namespace pelu {

// Covers (bytes inside the send request) and preview files (bound after the send) of media
// being sent. Preview files live under <root>/send_preview_cache/outgoing until bound.
class SendPreviewCacheHelper {
public:
    static constexpr int kLongSide = 240;
    static constexpr int kVideoQuality = 72;

    // Set once by the start-up to the documents folder; none before.
    static std::optional<QString> rootPath();
    static void setRootPath(std::optional<QString> root);
    // <root>/send_preview_cache/outgoing, or "" without a root.
    static QString outgoingDir();

    // PNG of an image or JPEG of a video frame, 240 px on the longer side; none for other
    // files or when nothing could be made. A read error is passed on.
    static QCoro::Task<std::optional<QByteArray>> buildThumbnailBytesForPath(QString sourcePath);
    // A new preview file (created exclusively, flushed, under a final name only once complete),
    // or none without a root or without thumbnail bytes.
    static QCoro::Task<std::optional<QString>> buildPreviewPathForPath(QString sourcePath);
};

// Builds previews for the first four preview targets of a send, binds them one after another
// and deletes each preview file after its bind attempt.
class TransferPreviewBackgroundBinder {
public:
    using PreviewPathBuilder = std::function<QCoro::Task<std::optional<QString>>(QString sourcePath)>;
    // Sends BindTransferPreview for the target; throws on a failed answer.
    using BindFunction =
        std::function<QCoro::Task<void>(const core2host::TransferPreviewTarget& target, QString previewPath)>;
    static constexpr int kMaxTargets = 4;

    explicit TransferPreviewBackgroundBinder(
        PreviewPathBuilder builder = SendPreviewCacheHelper::buildPreviewPathForPath)
        : previewPathBuilder_(std::move(builder))
    {
    }

    // Never throws; failures are logged and the other targets go on.
    QCoro::Task<void> buildAndBind(BindFunction bind, QList<core2host::TransferPreviewTarget> targets) const;

private:
    PreviewPathBuilder previewPathBuilder_;
};

} // namespace pelu
