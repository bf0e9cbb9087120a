#include <gtest/gtest.h>

#include <QDataStream>
#include <QTemporaryDir>

#include "files/media_tile_image_provider.h"
#include "files_fixtures.h"

namespace {

using namespace pelu;
using namespace pelu::test;

// What the image element hands a provider: the URL without scheme and host.
QString providerId(const QUrl& url)
{
    return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

// The tile picture covers the requested size (cropped at the centre, never stretched), is upright
// and has transparent corners only when rounded. Pictures are red above and blue below as stored.
TEST(MediaTileImageTest, CoversCropsTurnsAndRounds)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QSize stored;
        QImageIOHandler::Transformations transform;
        QSize requested;
        double radius;
        QSize expected;
        // Where red shows in the result: "top" or "right" (a quarter turn clockwise).
        const char* red;
    };
    const Case cases[] = {
        {"wide.jpg", {200, 100}, QImageIOHandler::TransformationNone, {60, 60}, 8, {60, 60}, "top"},
        {"tall.png", {100, 300}, QImageIOHandler::TransformationNone, {50, 50}, 8, {50, 50}, "top"},
        {"turned.jpg", {100, 200}, QImageIOHandler::TransformationRotate90, {80, 40}, 6, {80, 40}, "right"},
        {"small.png", {20, 10}, QImageIOHandler::TransformationNone, {60, 60}, 8, {60, 60}, "top"},
        {"square.png", {64, 64}, QImageIOHandler::TransformationNone, {32, 32}, 0, {32, 32}, "top"},
        {"own.png", {40, 30}, QImageIOHandler::TransformationNone, {}, 4, {40, 30}, "top"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeImage(path, c.stored.width(), c.stored.height(), c.transform)) << c.name;
        const QImage image = MediaTileImageProvider::roundedTile(path, c.requested, c.radius);
        ASSERT_EQ(image.size(), c.expected) << c.name;
        const int w = image.width(), h = image.height();
        const QColor top = image.pixelColor(w / 2, 2), bottom = image.pixelColor(w / 2, h - 3);
        const QColor left = image.pixelColor(2, h / 2), right = image.pixelColor(w - 3, h / 2);
        if (QByteArray(c.red) == "top") {
            EXPECT_GT(top.red(), 200) << c.name;
            EXPECT_GT(bottom.blue(), 200) << c.name;
        } else {
            EXPECT_GT(right.red(), 200) << c.name;
            EXPECT_GT(left.blue(), 200) << c.name;
        }
        // The middle of each edge is opaque; a corner is clear when rounded.
        for (const QPoint p : {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
            EXPECT_EQ(alphaAt(image, p.x(), p.y()), 255) << c.name;
        for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(alphaAt(image, p.x(), p.y()), c.radius > 0 ? 0 : 255) << c.name;
    }
}

// A BMP header of w x h at 24 bits and no pixels: its size reads, nothing decodes.
QByteArray bmpHeader(qint32 w, qint32 h)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(54) << quint32(0) << quint32(54);
    out << quint32(40) << w << h << quint16(1) << quint16(24) << quint32(0) << quint32(0) << qint32(2835)
        << qint32(2835) << quint32(0) << quint32(0);
    return bytes;
}

TEST(MediaTileImageTest, UnreadableOrTooLargeGivesNone)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString paths[] = {
        write("corrupt.png", "\x89PNG not really"),
        write("empty.jpg", {}),
        write("huge.bmp", bmpHeader(20000, 20000)),
        dir.filePath(QStringLiteral("missing.png")),
    };
    for (const QString& path : paths)
        EXPECT_TRUE(MediaTileImageProvider::roundedTile(path, {60, 60}, 8).isNull()) << path.toStdString();
}

// An empty file gets no URL; a file that gave no picture gets none afterwards, until it changes.
TEST(MediaTileImageTest, FilesWithoutPictureGetNoUrl)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
    ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
    EXPECT_TRUE(MediaTileImageProvider::url(empty, 8).isEmpty());

    const QString corrupt = dir.filePath(QStringLiteral("corrupt.png"));
    {
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG not really");
    }
    const QUrl first = MediaTileImageProvider::url(corrupt, 8);
    ASSERT_FALSE(first.isEmpty());
    MediaTileImageProvider provider;
    QSize size;
    EXPECT_TRUE(provider.requestImage(providerId(first), &size, QSize(24, 24)).isNull());
    EXPECT_TRUE(MediaTileImageProvider::url(corrupt, 8).isEmpty());
    EXPECT_TRUE(MediaTileImageProvider::url(corrupt, 4).isEmpty());

    // Rewritten as a real picture (another size), it is asked for again.
    ASSERT_TRUE(writeImage(corrupt, 30, 20));
    const QUrl again = MediaTileImageProvider::url(corrupt, 8);
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(provider.requestImage(providerId(again), &size, QSize(24, 24)).size(), QSize(24, 24));
}

// Any local path survives the URL: characters that URLs treat specially, spaces, non-ASCII.
TEST(MediaTileImageTest, UrlCarriesAnyPath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a #1?x=%20 & ü/..photo.png"));
    ASSERT_TRUE(writeImage(path, 30, 20));
    const QUrl url = MediaTileImageProvider::url(path, 8);
    EXPECT_EQ(url.scheme(), QStringLiteral("image"));
    EXPECT_EQ(url.host(), QLatin1String(MediaTileImageProvider::kProviderId));
    MediaTileImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(providerId(url), &size, QSize(24, 24));
    EXPECT_EQ(image.size(), QSize(24, 24));
    EXPECT_EQ(size, QSize(24, 24));
    EXPECT_EQ(alphaAt(image, 0, 0), 0);

    EXPECT_TRUE(MediaTileImageProvider::url(QString(), 8).isEmpty());
    EXPECT_TRUE(provider.requestImage(QStringLiteral("8.00/"), &size, QSize(24, 24)).isNull());
    EXPECT_TRUE(provider.requestImage(QStringLiteral("garbage"), &size, QSize(24, 24)).isNull());
    EXPECT_TRUE(size.isEmpty());
}

} // namespace
