#include "files/thumbnail_codec.h"

#include <cstring>
#include <memory>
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

#include <libffmpegthumbnailer/videothumbnailerc.h>
#include <libheif/heif.h>
extern "C" {
#include <libavutil/log.h>
}

namespace pelu::thumbnail_codec {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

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

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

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

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

struct HeifLibrary {
    HeifLibrary() { heif_init(nullptr); }
    ~HeifLibrary() { heif_deinit(); }
};

void ensureHeif()
{
    static HeifLibrary library;
}

struct HeifResult {
    QSize header; // the primary image's size, upright
    QImage image; // null unless decoded
};

// The primary image of a HEIF-family file; with `decode`, its pixels too, when they fit the limit.
HeifResult readHeif(const QByteArray& bytes, bool decode)
{
    ensureHeif();
    HeifResult result;
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx)
        return result;
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code !=
        heif_error_Ok) {
        return result;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
        return result;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    result.header = QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    if (!decode || result.header.width() <= 0 || result.header.height() <= 0)
        return result;
    if (!fitsAllocationLimit(result.header))
        return result;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return result;
    }
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0)
        return result;
    // A deep copy: the plane goes away with the image.
    result.image = QImage(data, w, h, stride, QImage::Format_RGBA8888).copy();
    return result;
}

QByteArray heifThumbnail(const QString& path, int longSide)
{
    const HeifResult heif = readHeif(readWholeFile(path), true);
    if (heif.header.width() <= 0 || heif.header.height() <= 0 || heif.image.isNull())
        return {};
    return encodePng(
        heif.image.scaled(fitLongSide(heif.image.size(), longSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

struct AvLogSilencer {
    AvLogSilencer() { av_log_set_level(AV_LOG_QUIET); }
};

} // namespace

QString mimeTypeForName(const QString& path)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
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

std::optional<QSize> imageHeaderSize(const QString& path)
{
    if (isHeifFamily(path, mimeTypeForName(path))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QSize header = readHeif(file.readAll(), false).header;
        if (!header.isValid())
            return std::nullopt;
        return header;
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

QByteArray buildImageThumbnailPng(const QString& path, int longSide)
{
    if (isHeifFamily(path, mimeTypeForName(path)))
        return heifThumbnail(path, longSide);
    QByteArray bytes = readWholeFile(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader::setAllocationLimit(kAllocationLimitMb);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Size and scaled size are in stored orientation; the EXIF turn is applied after scaling.
    const QSize stored = reader.size();
    if (stored.width() <= 0 || stored.height() <= 0)
        return {};
    reader.setAutoTransform(true);
    reader.setScaledSize(fitLongSide(stored, longSide));
    const QImage image = reader.read();
    return encodePng(image);
}

QByteArray generateVideoFrameJpeg(const QString& path, int width, int height, int quality)
{
    static AvLogSilencer silencer;
    std::unique_ptr<video_thumbnailer, void (*)(video_thumbnailer*)> thumbnailer(video_thumbnailer_create(),
                                                                                 video_thumbnailer_destroy);
    if (!thumbnailer)
        fail(QStringLiteral("thumbnailer unavailable"));
    std::unique_ptr<image_data, void (*)(image_data*)> data(video_thumbnailer_create_image_data(),
                                                            video_thumbnailer_destroy_image_data);
    thumbnailer->thumbnail_image_type = Rgb;
    thumbnailer->maintain_aspect_ratio = 1;
    const int longSide = qMax(width, height);
    video_thumbnailer_set_size(thumbnailer.get(), longSide, 0);
    const QByteArray file = QFile::encodeName(path);
    if (video_thumbnailer_generate_thumbnail_to_buffer(thumbnailer.get(), file.constData(), data.get()) != 0) {
        fail(QStringLiteral("no video frame"));
    }
    const int w = data->image_data_width;
    const int h = data->image_data_height;
    if (!data->image_data_ptr || w <= 0 || h <= 0 || data->image_data_size < w * h * 3)
        return {};
    QImage frame(data->image_data_ptr, w, h, w * 3, QImage::Format_RGB888);
    // Fit into the box when the thumbnailer sized by the wrong side.
    QImage fitted = (w > width || h > height)
        ? frame.scaled(QSize(width, height), Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : frame.copy();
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
    if (bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF) {
        return QStringLiteral("jpg");
    }
    return QStringLiteral("png");
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, bool exclusive)
{
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        fail(QStringLiteral("cannot create a file in ") + target.absolutePath() + QStringLiteral(": ") +
             temp.errorString());
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + temp.errorString());
    }
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (exclusive) {
        // link() never replaces an existing name.
        if (::link(from.constData(), to.constData()) != 0) {
            if (errno == EEXIST)
                return false;
            fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") +
                 QString::fromLocal8Bit(std::strerror(errno)));
        }
        return true;
    }
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0))
        return false;
    if (::rename(from.constData(), to.constData()) != 0) {
        fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(errno)));
    }
    temp.setAutoRemove(false);
    return true;
}

} // namespace pelu::thumbnail_codec
