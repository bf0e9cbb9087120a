/*
 * Turns images and video frames into small encoded pictures and places bytes on disk without
 * overwriting content. Images of the HEIF family and video frames come from the separately loaded
 * media decoders, other images from QImageReader, and both image routes end in encodePng. Empty
 * bytes mean there is no thumbnail, for instance because the decoders are not available, while
 * failures to read or write leave as exceptions through fail().
 */
#include "files/thumbnail_codec.h"

#include <cstring>
#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/no_replace_file.h"
#include "files/media_decoder_loader.h"

namespace pelu::thumbnail_codec {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Either sign is enough: when the MIME database does not know the suffix, the name still decides,
// in any letter case.
bool isHeifFamily(const QString& path, const QString& mime)
{
    static const QStringList mimes{QStringLiteral("image/heic"), QStringLiteral("image/heif"),
                                   QStringLiteral("image/avif"), QStringLiteral("image/heic-sequence"),
                                   QStringLiteral("image/heif-sequence")};
    if (mimes.contains(mime))
        return true;
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("heic") || suffix == QLatin1String("heif") || suffix == QLatin1String("avif");
}

// Both sides must be positive, since the longer one is the divisor. For longSide 240, 4000x3000
// gives 240x180 and 3000x4000 gives 180x240; 10000x10 would round to a height of 0 and is raised
// to 1. Small pictures are enlarged: 24x12 becomes 240x120.
QSize fitLongSide(QSize size, int longSide)
{
    if (size.width() >= size.height()) {
        return QSize(longSide, qMax(1, int(qRound64(double(size.height()) * longSide / size.width()))));
    }
    return QSize(qMax(1, int(qRound64(double(size.width()) * longSide / size.height()))), longSide);
}

QByteArray encodePng(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return out;
}

QByteArray heifThumbnail(const QString& path, int longSide)
{
    const media_decoders::Api* api = media_decoders::decoders();
    if (!api)
        return {};
    const media_decoders::Picture picture = api->heifPicture(path, longSide);
    if (!picture.error.isEmpty())
        fail(picture.error);
    if (picture.image.isNull())
        return {};
    // The decoder's size is not taken for granted: 240x180 is its own fit and is encoded as it is,
    // 320x240 is scaled to 240x180 first.
    if (picture.image.size() == fitLongSide(picture.image.size(), longSide))
        return encodePng(picture.image);
    return encodePng(picture.image.scaled(fitLongSide(picture.image.size(), longSide), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
}

} // namespace

QString mimeTypeForName(const QString& path)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // The default type, application/octet-stream, stands for "no match" and is reported as
    // unknown.
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name();
}

bool isVideoMime(const QString& mime)
{
    return mime.startsWith(QLatin1String("video/"));
}
bool isImageMime(const QString& mime)
{
    return mime.startsWith(QLatin1String("image/"));
}

QByteArray buildImageThumbnailPng(const QString& path, int longSide)
{
    if (isHeifFamily(path, mimeTypeForName(path)))
        return heifThumbnail(path, longSide);
    // Read from the file as it is decoded, never a copy of the whole file in memory.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    // This limit is static in Qt and so applies to every QImageReader in the process.
    QImageReader::setAllocationLimit(kAllocationLimitMb);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // Size and scaled size are in stored orientation; the EXIF turn is applied after scaling.
    const QSize stored = reader.size();
    // A header without a usable size ends here, which also keeps fitLongSide from dividing by
    // zero.
    if (stored.width() <= 0 || stored.height() <= 0)
        return {};
    reader.setAutoTransform(true);
    // A stored 4000x3000 picture with a quarter turn is scaled to 240x180 and comes out as
    // 180x240, so the longer side is right either way.
    reader.setScaledSize(fitLongSide(stored, longSide));
    const QImage image = reader.read();
    return encodePng(image);
}

QByteArray generateVideoFrameJpeg(const QString& path, int width, int height, int quality)
{
    const media_decoders::Api* api = media_decoders::decoders();
    if (!api)
        return {};
    // Asks by the longer side of the box. For a 240x240 box a 240x135 frame passes unchanged, a
    // 480x240 one is scaled to 240x120, and smaller frames are not enlarged.
    const media_decoders::Picture picture = api->videoFrame(path, qMax(width, height));
    if (!picture.error.isEmpty())
        fail(picture.error);
    const QImage& frame = picture.image;
    if (frame.isNull())
        return {};
    // Fit into the box when the thumbnailer sized by the wrong side.
    const QImage fitted = (frame.width() > width || frame.height() > height)
        ? frame.scaled(QSize(width, height), Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : frame;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!fitted.save(&buffer, "JPEG", quality))
        return {};
    return out;
}

QString guessImageExt(const QByteArray& bytes)
{
    static const char png[] = {char(0x89), 'P', 'N', 'G'};
    if (bytes.size() >= 8 && std::memcmp(bytes.constData(), png, 4) == 0)
        return QStringLiteral("png");
    // The casts are needed because char may be signed, and 0xFF would then compare as -1.
    if (bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF) {
        return QStringLiteral("jpg");
    }
    return QStringLiteral("png");
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // Created in the target's own folder, so the final move does not have to cross file systems.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        fail(QStringLiteral("cannot create a file in ") + target.absolutePath() + QStringLiteral(": ") +
             temp.errorString());
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + temp.errorString());
    }
    const QByteArray to = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the entry itself: a symbolic link is not a regular file, so it is left alone
    // and the result is false.
    if (::lstat(to.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_size > 0)
            return false;
        // An empty file: a write cut short before its data was placed.
        ::unlink(to.constData());
    }
    // Fails if another writer has taken the name since the check; the temporary file is then
    // removed by its destructor.
    if (!no_replace_file::move(temp.fileName(), path))
        return false;
    temp.setAutoRemove(false);
    return true;
}

} // namespace pelu::thumbnail_codec
