/*
 * Makes thumbnails for media being sent and hands them over target by target. A source path is
 * sorted by the MIME type of its name, decoded, and returned as bytes; the preview path variant
 * then writes those bytes to a new file in the outgoing folder on a worker thread. The binder
 * starts its builds together, passes each resulting path to the caller's bind and removes the file
 * afterwards. The root is one process-wide slot: until it is set no preview file is made, while
 * thumbnail bytes can still be built.
 */
#include "files/send_preview.h"

#include <chrono>
#include <stdexcept>

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include "common/no_replace_file.h"
#include "files/native_video_thumbnail_helper.h"
#include "files/thumbnail_codec.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"

namespace pelu {

namespace {

// The slot has no lock, so the setter and the readers must run on one thread or be ordered by the
// caller.
std::optional<QString>& rootSlot()
{
    static std::optional<QString> root;
    return root;
}

// Carries a worker's result back: a non-empty error means the read failed, while empty bytes
// without an error mean that no thumbnail could be made.
struct Decoded {
    QByteArray bytes;
    QString error;
};

struct Written {
    QString path;
    QString error;
};

} // namespace

std::optional<QString> SendPreviewCacheHelper::rootPath()
{
    return rootSlot();
}
void SendPreviewCacheHelper::setRootPath(std::optional<QString> root)
{
    rootSlot() = std::move(root);
}

QString SendPreviewCacheHelper::outgoingDir()
{
    const auto root = rootSlot();
    if (!root)
        return {};
    return *root + QStringLiteral("/send_preview_cache/outgoing");
}

QCoro::Task<std::optional<QByteArray>> SendPreviewCacheHelper::buildThumbnailBytesForPath(QString sourcePath)
{
    // Only the name decides, so a PNG called "scan.txt" is skipped as non-media.
    const QString mime = thumbnail_codec::mimeTypeForName(sourcePath);
    if (thumbnail_codec::isVideoMime(mime)) {
        const auto bytes =
            co_await NativeVideoThumbnailHelper::buildThumbnailBytes(kLongSide, kLongSide, kVideoQuality, sourcePath);
        if (bytes && !bytes->isEmpty())
            co_return bytes;
        logger().warn(QStringLiteral("[SendPreviewCache] build thumbnail failed (video empty), path=") + sourcePath);
        co_return std::nullopt;
    }
    if (thumbnail_codec::isImageMime(mime)) {
        // The path is captured by value because the job runs on another thread. The exception text
        // travels in the result and is thrown again after the await.
        QFuture<Decoded> job = QtConcurrent::run([sourcePath] {
            Decoded d;
            try {
                d.bytes = thumbnail_codec::buildImageThumbnailPng(sourcePath, kLongSide);
            } catch (const std::exception& e) {
                d.error = QString::fromUtf8(e.what());
            }
            return d;
        });
        const Decoded decoded = co_await job;
        if (!decoded.error.isEmpty())
            throw std::runtime_error(decoded.error.toStdString());
        if (!decoded.bytes.isEmpty())
            co_return decoded.bytes;
        logger().warn(QStringLiteral("[SendPreviewCache] build thumbnail failed (image empty), path=") + sourcePath);
        co_return std::nullopt;
    }
    logger().debug(QStringLiteral("[SendPreviewCache] skip thumbnail build (non-media), path=") + sourcePath +
                   QStringLiteral(", mime=") + mime);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SendPreviewCacheHelper::buildPreviewPathForPath(QString sourcePath)
{
    if (!rootSlot())
        co_return std::nullopt;
    const auto bytes = co_await buildThumbnailBytesForPath(sourcePath);
    if (!bytes || bytes->isEmpty())
        co_return std::nullopt;
    const QString dir = outgoingDir();
    // Asked again because the root may have been cleared while the build was suspended.
    if (dir.isEmpty())
        co_return std::nullopt;
    // Follows the thumbnail's bytes, not the source's name: the preview of a JPEG photo is a PNG
    // and ends in "png".
    const QString ext = thumbnail_codec::guessImageExt(*bytes);
    const QString hash = QString::number(qHash(sourcePath));
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QByteArray data = *bytes;
    QFuture<Written> write = QtConcurrent::run([dir, ext, hash, micros, data] {
        Written w;
        try {
            if (!QDir().mkpath(dir))
                throw std::runtime_error(("cannot create " + dir).toStdString());
            // Written and flushed under a temporary name, then moved to a free final name.
            QTemporaryFile temp(dir + QStringLiteral("/.preview-XXXXXX"));
            // The order matters: flush() empties Qt's buffer into the descriptor, and only then
            // can fsync() bring all the data to disk before the final name appears.
            if (!temp.open() || temp.write(data) != data.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
                throw std::runtime_error(
                    ("cannot write a preview in " + dir + ": " + temp.errorString()).toStdString());
            // Names differ by time and path hash; a taken name moves on by one microsecond.
            for (qint64 t = micros; t < micros + 1000; ++t) {
                // With micros 5000 and hash 7 the first try is "5000_7.png"; if that is taken,
                // "5001_7.png" follows. After 1000 taken names the job reports an error.
                const QString path =
                    dir + QLatin1Char('/') + QString::number(t) + QLatin1Char('_') + hash + QLatin1Char('.') + ext;
                if (no_replace_file::move(temp.fileName(), path)) {
                    // Until this call the destructor deletes the temporary file, which also tidies
                    // up after every failure above. Once moved, the file belongs to the caller.
                    temp.setAutoRemove(false);
                    w.path = path;
                    return w;
                }
            }
            w.error = QStringLiteral("no free preview file name in ") + dir;
        } catch (const std::exception& e) {
            w.error = QString::fromUtf8(e.what());
        }
        return w;
    });
    const Written written = co_await write;
    if (!written.error.isEmpty())
        throw std::runtime_error(written.error.toStdString());
    co_return written.path;
}

QCoro::Task<void> TransferPreviewBackgroundBinder::buildAndBind(BindFunction bind,
                                                                QList<core2host::TransferPreviewTarget> targets) const
{
    if (targets.size() > kMaxTargets)
        targets.resize(kMaxTargets);
    // Copied before the first suspension, so the rest of the coroutine no longer touches the
    // binder object.
    const PreviewPathBuilder builder = previewPathBuilder_;
    // Captures live in the lambda object, not in the coroutines it starts, so buildOne has to
    // outlive every build. It does, as a local of this coroutine, which awaits them all below. The
    // target is taken by value and thus kept in each build's own frame.
    auto buildOne = [builder](core2host::TransferPreviewTarget target) -> QCoro::Task<std::optional<QString>> {
        try {
            co_return co_await builder(QString::fromStdString(target.sourcepath()));
        } catch (...) {
            logger().warn(QStringLiteral("[PreviewBackgroundBinder] generate failed, fileId=") +
                          QString::number(target.fileid()) + QStringLiteral(", err=") +
                          exceptionText(std::current_exception()));
        }
        co_return std::nullopt;
    };
    // All builds at once, then the binds strictly in order.
    std::vector<QCoro::Task<std::optional<QString>>> builds;
    // A QCoro task starts running when it is called, so this loop sets off all builds before the
    // first one is awaited.
    for (const auto& target : targets)
        builds.push_back(buildOne(target));
    QList<std::optional<QString>> paths;
    // Awaited in list order, so paths[i] belongs to targets[i] even when a later build finishes
    // first.
    for (auto& build : builds)
        paths.append(co_await build);

    for (qsizetype i = 0; i < targets.size(); ++i) {
        const auto& path = paths[i];
        if (!path || path->isEmpty())
            continue;
        // bind takes the target by reference; this copy stays alive in the frame until the bind
        // has ended.
        const core2host::TransferPreviewTarget target = targets[i];
        try {
            co_await bind(target, *path);
        } catch (...) {
            logger().warn(QStringLiteral("[PreviewBackgroundBinder] bind failed, fileId=") +
                          QString::number(target.fileid()) + QStringLiteral(", err=") +
                          exceptionText(std::current_exception()));
        }
        // Reached after a failed bind too. The bind must therefore be done with the file when its
        // task ends; one that has already moved it away causes no log entry.
        QFile file(*path);
        if (file.exists() && !file.remove()) {
            logger().debug(QStringLiteral("[PreviewBackgroundBinder] temporary preview cleanup failed, path=") + *path +
                           QStringLiteral(", err=") + file.errorString());
        }
    }
}

} // namespace pelu
