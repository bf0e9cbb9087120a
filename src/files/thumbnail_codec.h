#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// Blocking image work behind the thumbnail cache and the send previews; called off the event
// loop. Decoding is bounded: an image whose decoded frame would need more than the allocation
// limit, or that cannot be decoded, gives no bytes.
namespace pelu::thumbnail_codec {

inline constexpr int kAllocationLimitMb = 128;

// Whether a picture of this size, at four bytes a pixel, stays within the limit.
inline bool fitsAllocationLimit(const QSize& size)
{
    return qint64(size.width()) * size.height() * 4 <= qint64(kAllocationLimitMb) * 1024 * 1024;
}

// The MIME type of the path by its file name, "" when unknown.
QString mimeTypeForName(const QString& path);
bool isVideoMime(const QString& mime);
bool isImageMime(const QString& mime);

// A PNG of the first frame whose longer side is `longSide` (the shorter follows the aspect
// ratio), upright; empty when the header gives no positive size or the image cannot be
// decoded within the limit. Throws std::runtime_error when the file cannot be read.
QByteArray buildImageThumbnailPng(const QString& path, int longSide);

// JPEG bytes of the thumbnailer's default frame fitted into width x height; empty when there is
// none. Throws std::runtime_error on a failure.
QByteArray generateVideoFrameJpeg(const QString& path, int width, int height, int quality);

// "png" for the PNG signature (8 bytes or more), "jpg" for FF D8 FF (3 bytes or more), else "png".
QString guessImageExt(const QByteArray& bytes);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and moves it to `path`,
// replacing only a missing or empty file there (else false). Throws std::runtime_error when
// writing fails.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace pelu::thumbnail_codec
