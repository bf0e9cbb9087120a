/*
 * Makes a JPEG thumbnail of a video on a pool thread and hands it to the awaiting coroutine. Each
 * attempt ends in bytes, an error text or neither; the last two are logged and lead on to the next
 * entry of kFramePositionsMs, and the caller gets no value once the entries run out.
 */
#include "files/native_video_thumbnail_helper.h"

#include <stdexcept>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "files/thumbnail_codec.h"
#include "foundation/app_logger.h"

namespace pelu {

namespace {
// -1: the thumbnailer's default frame.
constexpr int kFramePositionsMs[] = {-1};

// Outcome of one attempt. The error is looked at first; both fields empty means that no frame came
// although nothing was thrown.
struct FrameAttempt {
    QByteArray bytes;
    QString error;
};
} // namespace

QCoro::Task<std::optional<QByteArray>> NativeVideoThumbnailHelper::buildThumbnailBytes(int width, int height,
                                                                                       int quality, QString videoPath)
{
    for (const int timeMs : kFramePositionsMs) {
        const QString tail =
            QStringLiteral(", timeMs=") + QString::number(timeMs) + QStringLiteral(", seekSupported=false");
        FrameAttempt attempt;
        if (width < 1 || height < 1) {
            attempt.error = QStringLiteral("width and height must be greater than 0");
        } else {
            // The job runs on another thread, so it captures its inputs by value and shares
            // nothing with the coroutine.
            QFuture<FrameAttempt> job = QtConcurrent::run([videoPath, width, height, quality] {
                FrameAttempt a;
                // Exceptions become text inside the job, as otherwise awaiting the future would
                // throw them again here.
                try {
                    a.bytes = thumbnail_codec::generateVideoFrameJpeg(videoPath, width, height, quality);
                } catch (const std::exception& e) {
                    a.error = QString::fromUtf8(e.what());
                } catch (...) {
                    a.error = QStringLiteral("unknown error");
                }
                return a;
            });
            attempt = co_await job;
        }
        if (!attempt.error.isEmpty()) {
            logger().warn(QStringLiteral("[NativeVideoThumbnail] failed, path=") + videoPath + tail, attempt.error);
            continue;
        }
        if (attempt.bytes.isEmpty()) {
            logger().debug(QStringLiteral("[NativeVideoThumbnail] empty, path=") + videoPath + tail);
            continue;
        }
        logger().debug(QStringLiteral("[NativeVideoThumbnail] success, path=") + videoPath +
                       QStringLiteral(", bytes=") + QString::number(attempt.bytes.size()) + tail);
        co_return attempt.bytes;
    }
    co_return std::nullopt;
}

} // namespace pelu
