/*
 * Turns a file path into an image URL, and the id in that URL back into a cropped picture with
 * rounded corners. url() packs radius and path into the id, requestImage() unpacks them on a
 * loader thread, and roundedTile() decodes and shapes the image. Both sides share a mutex-guarded
 * set of file versions that failed: requestImage() adds to it and url() consults it, so a file
 * that changes gets a new key and another try.
 */
#include "files/media_tile_image_provider.h"

#include "files/thumbnail_codec.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace pelu {

namespace {

// A file as it is now: path, size and modification time; empty when it does not exist.
QString fileVersion(const QString& path, qint64* size = nullptr)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (size)
        *size = info.size();
    return path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
        QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Versions of files that gave no picture; asked from the GUI thread, filled by loader threads.
class NoPictureFiles {
public:
    bool contains(const QString& version)
    {
        QMutexLocker lock(&mutex_);
        return versions_.contains(version);
    }
    void insert(const QString& version)
    {
        QMutexLocker lock(&mutex_);
        // A full set is emptied as a whole; the files it forgets merely cost one more failed
        // attempt each.
        if (versions_.size() >= kMaxVersions)
            versions_.clear();
        versions_.insert(version);
    }

private:
    static constexpr qsizetype kMaxVersions = 100000;
    QMutex mutex_;
    QSet<QString> versions_;
};

NoPictureFiles& noPictureFiles()
{
    // Made on first use; initialization of a local static is thread-safe, whichever thread comes
    // first.
    static NoPictureFiles files;
    return files;
}

} // namespace

MediaTileImageProvider::MediaTileImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

QUrl MediaTileImageProvider::url(const QString& path, double radius)
{
    if (path.isEmpty())
        return {};
    // Stays -1 for a missing file, so only a file of 0 bytes is refused by size and a missing one
    // still gets a URL.
    qint64 size = -1;
    const QString version = fileVersion(path, &size);
    if (size == 0 || (!version.isEmpty() && noPictureFiles().contains(version)))
        return {};
    // This base64 alphabet has no slash, so slashes in the path cannot be confused with the one
    // that ends the radius.
    const QByteArray encoded = path.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(QStringLiteral("image://%1/%2/%3")
                    .arg(QLatin1String(kProviderId))
                    .arg(std::max(0.0, radius), 0, 'f', 2)
                    .arg(QString::fromLatin1(encoded)));
}

QImage MediaTileImageProvider::roundedTile(const QString& path, const QSize& size, double radius)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return {};
    // Over the limit gives no picture.
    if (!thumbnail_codec::fitsAllocationLimit(stored))
        return {};
    // The quarter-turn bit is also set in the 270 degree and the mirrored quarter turns, so this
    // covers each case where width and height swap.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    const QSize target = size.isValid() && !size.isEmpty() ? size : upright;

    // Cover the target; decode smaller when the reader can (its size is in stored orientation).
    const double scale = std::max(double(target.width()) / upright.width(), double(target.height()) / upright.height());
    if (scale < 1.0) {
        const QSize cover(std::max(target.width(), int(std::ceil(upright.width() * scale))),
                          std::max(target.height(), int(std::ceil(upright.height() * scale))));
        reader.setScaledSize(turned ? cover.transposed() : cover);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Reached when the aspect ratios differ, and when the picture is smaller than the target and
    // has to be enlarged.
    if (image.size() != target) {
        image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image.copy((image.width() - target.width()) / 2, (image.height() - target.height()) / 2, target.width(),
                           target.height());
    }

    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // The brush pattern starts at the origin and the image has the target's size, so filling the
    // shape paints each pixel in its place and the antialiased edge fades to transparent.
    painter.setBrush(QBrush(image));
    // Half the shorter side is the most that fits: radius 80 on a 100 x 60 tile becomes 30.
    const double r = std::clamp(radius, 0.0, std::min(target.width(), target.height()) / 2.0);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), r, r);
    painter.end();
    return out;
}

QImage MediaTileImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    QImage image;
    if (slash > 0) {
        bool ok = false;
        const double radius = id.left(slash).toDouble(&ok);
        const QString path = QString::fromUtf8(QByteArray::fromBase64(
            id.mid(slash + 1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (ok && !path.isEmpty()) {
            image = roundedTile(path, requestedSize, radius);
            if (image.isNull()) {
                // A file that does not exist has no version and is not recorded, so it is tried
                // again once it appears.
                if (const QString version = fileVersion(path); !version.isEmpty())
                    noPictureFiles().insert(version);
            }
        }
    }
    if (size)
        *size = image.size();
    return image;
}

void registerMediaTileImageProvider(QQmlEngine& engine)
{
    // The engine takes ownership of the provider.
    engine.addImageProvider(QLatin1String(MediaTileImageProvider::kProviderId), new MediaTileImageProvider());
}

} // namespace pelu
