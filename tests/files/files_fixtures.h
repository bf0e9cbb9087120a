#pragma once

// Tiny media files made by the tests: images with QImage, HEIC with libheif, videos with ffmpeg.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QString>

#include <libheif/heif.h>

#include <sys/time.h>

namespace pelu::test {

// A picture whose top half is red and bottom half blue, so the orientation can be seen.
inline QImage twoToneImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter p(&image);
    p.fillRect(0, 0, w, h / 2, Qt::red);
    return image;
}

// A JPEG (or another format by suffix) of w x h stored pixels; `transform` is written as the
// EXIF orientation.
inline bool writeImage(const QString& path, int w, int h,
                       QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path);
    writer.setTransformation(transform);
    return writer.write(twoToneImage(w, h));
}

inline bool writeHeic(const QString& path, int w, int h)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_image* image = nullptr;
    if (ok)
        ok = heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok;
    if (ok)
        ok = heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const QImage src = twoToneImage(w, h).convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            memcpy(data + y * stride, src.constScanLine(y), size_t(w) * 3);
        heif_encoder_set_lossy_quality(encoder, 50);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    }
    if (ok)
        ok = heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok && QFileInfo(path).size() > 0;
}

// A one-second test-pattern video of w x h.
inline bool writeVideo(const QString& path, int w, int h)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=%1x%2:rate=10").arg(w).arg(h), QStringLiteral("-t"), QStringLiteral("1"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0 && QFileInfo(path).size() > 0;
}

inline QSize imageSize(const QString& path)
{
    return QImageReader(path).size();
}

// The colour at the middle of the top edge of the decoded image.
inline QColor topColor(const QString& path)
{
    const QImage image(path);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, 2);
}

inline void setModified(const QString& path, qint64 msSinceEpoch)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = msSinceEpoch / 1000;
    times[0].tv_usec = times[1].tv_usec = (msSinceEpoch % 1000) * 1000;
    ::utimes(QFile::encodeName(path).constData(), times);
}

// A file of `bytes` length that takes no disk space.
inline void writeSparse(const QString& path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.resize(bytes);
}

} // namespace pelu::test
