#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

class QQmlEngine;

namespace pelu {

// Media tile pictures with their corners already rounded, so a tile needs no layer or mask to
// draw: "image://mediatile/<radius>/<path as base64url>" gives the image upright, scaled to
// cover the requested size, cropped to it at the centre and rounded at `radius` pixels with
// antialiased, transparent corners. An image that cannot be read or decoded within the
// allocation limit gives none (the tile shows its icon); such a file, and an empty one, gets no
// URL afterwards, so its tiles ask (and the image element complains) once per version at most.
class MediaTileImageProvider : public QQuickImageProvider {
public:
    static constexpr const char* kProviderId = "mediatile";

    MediaTileImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The source URL of `path` at `radius` device pixels; empty for "", an empty file, or a
    // version of the file (size, modification time) that gave no picture before.
    static QUrl url(const QString& path, double radius);
    // Decoding and shaping behind requestImage (no size: the image's own).
    static QImage roundedTile(const QString& path, const QSize& size, double radius);
};

// Registers the media tile pictures on an engine.
void registerMediaTileImageProvider(QQmlEngine& engine);

} // namespace pelu
