#pragma once

#include <QImage>
#include <QString>

// The video and HEIF decoders. They live in a plugin library of their own
// (libpelu_media_decoders.so beside the executable) that the files area opens on first use, so
// the codec libraries behind them are loaded only once a video or HEIF-family picture needs them.
namespace pelu::media_decoders {

inline constexpr int kApiVersion = 1;
inline constexpr char kLibraryFileName[] = "libpelu_media_decoders.so";
inline constexpr char kEntryPoint[] = "pelu_media_decoders";

// Decoded pixels are bounded: a HEIF primary image is decoded only when its planes, counted at
// three samples a pixel, stay within this many bytes (a 48-megapixel 8-bit photo needs 140 MiB).
inline constexpr qint64 kHeifDecodeLimitBytes = qint64(160) * 1024 * 1024;

struct Picture {
    QImage image;  // null when there is none
    QString error; // why the file could not be read or decoded, when that is worth telling
};

struct Api {
    int version;
    // The primary image's size; invalid when it cannot be read.
    QSize (*heifSize)(const QString& path);
    // A picture of a HEIF-family file, upright, whose longer side is at most `longSide` (fitted
    // to it when the source is larger): the smallest embedded thumbnail that is at least that
    // long, else the primary image scaled down while it is decoded. An unreadable file gives an
    // error; an image that cannot be decoded within the limit gives neither picture nor error.
    Picture (*heifPicture)(const QString& path, int longSide);
    // The video thumbnailer's default frame with `longSide` on its longer side.
    Picture (*videoFrame)(const QString& path, int longSide);
};

// Whether a primary image of this size and luma depth can be decoded within the limit.
inline bool heifDecodeFits(int width, int height, int lumaBits, bool alpha)
{
    if (width <= 0 || height <= 0)
        return false;
    const qint64 sampleBytes = lumaBits > 8 ? 2 : 1;
    const qint64 planes = alpha ? 4 : 3;
    return qint64(width) * height * sampleBytes * planes <= kHeifDecodeLimitBytes;
}

} // namespace pelu::media_decoders

extern "C" {
// The plugin's one entry point.
const pelu::media_decoders::Api* pelu_media_decoders();
}
