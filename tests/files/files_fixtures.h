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

// An RGB libheif image of `src`; null when it cannot be made.
inline heif_image* heifImageOf(const QImage& source)
{
    const QImage src = source.convertToFormat(QImage::Format_RGB888);
    heif_image* image = nullptr;
    if (heif_image_create(src.width(), src.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code !=
        heif_error_Ok)
        return nullptr;
    if (heif_image_add_plane(image, heif_channel_interleaved, src.width(), src.height(), 8).code != heif_error_Ok) {
        heif_image_release(image);
        return nullptr;
    }
    int stride = 0;
    uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < src.height(); ++y)
        memcpy(data + y * stride, src.constScanLine(y), size_t(src.width()) * 3);
    return image;
}

// Fast coding with the sample-offset filter that phones' encoders use (and that makes the
// decoder keep a second copy of the frame).
inline void setPhoneLikeCoding(heif_encoder* encoder)
{
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_encoder_set_parameter(encoder, "preset", "ultrafast");
    heif_encoder_set_parameter(encoder, "x265:sao", "1");
}

// A HEIC of the two-tone picture at w x h. With `thumbnailBox` > 0 it also holds a thumbnail
// fitted into that square, of a plain `thumbnailColor`, so a test can tell which was decoded.
inline bool writeHeic(const QString& path, int w, int h, int thumbnailBox = 0, const QColor& thumbnailColor = Qt::green)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_image* image = ok ? heifImageOf(twoToneImage(w, h)) : nullptr;
    heif_image_handle* handle = nullptr;
    ok = ok && image;
    if (ok) {
        setPhoneLikeCoding(encoder);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok;
    }
    if (ok && thumbnailBox > 0) {
        QImage plain(w, h, QImage::Format_RGB888);
        plain.fill(thumbnailColor);
        heif_image* thumbSource = heifImageOf(plain);
        heif_image_handle* thumb = nullptr;
        ok = thumbSource &&
            heif_context_encode_thumbnail(ctx, thumbSource, handle, encoder, nullptr, thumbnailBox, &thumb).code ==
                heif_error_Ok &&
            thumb;
        if (thumb)
            heif_image_handle_release(thumb);
        if (thumbSource)
            heif_image_release(thumbSource);
    }
    if (ok)
        ok = heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    if (handle)
        heif_image_handle_release(handle);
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
