// The video and HEIF decoders behind their plugin: which HEIF picture a thumbnail is made from,
// the decode limit, and a run without the plugin.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "files/decoders/media_decoders.h"
#include "files/native_video_thumbnail_helper.h"
#include "files/preview_thumbnail_service.h"
#include "files/thumbnail_codec.h"
#include "files_fixtures.h"
#include "foundation/app_logger.h"

using namespace pelu;

namespace {

QImage pngImage(const QByteArray& png)
{
    return QImage::fromData(png, "PNG");
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
        std::abs(a.blue() - b.blue()) < 40;
}

struct HeifCase {
    const char* name;
    int width;
    int height;
    int thumbnailBox; // 0: none
    QSize expected;
    bool fromThumbnail; // a plain green picture rather than the red-over-blue primary image
};

class HeifThumbnailTest : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifThumbnailTest, UsesTheEmbeddedThumbnailOnlyWhenItIsLargeEnough)
{
    const HeifCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + "/photo.heic";
    ASSERT_TRUE(test::writeHeic(path, c.width, c.height, c.thumbnailBox));
    const QImage image = pngImage(thumbnail_codec::buildImageThumbnailPng(path, 240));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.expected);
    const QColor top = image.pixelColor(image.width() / 2, 4);
    const QColor bottom = image.pixelColor(image.width() / 2, image.height() - 5);
    if (c.fromThumbnail) {
        EXPECT_TRUE(near(top, Qt::green)) << top.name().toStdString();
        EXPECT_TRUE(near(bottom, Qt::green)) << bottom.name().toStdString();
    } else {
        EXPECT_TRUE(near(top, Qt::red)) << top.name().toStdString();
        EXPECT_TRUE(near(bottom, Qt::blue)) << bottom.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeifThumbnailTest,
                         ::testing::Values(HeifCase{"LargeThumbnail", 1600, 1200, 320, QSize(240, 180), true},
                                           HeifCase{"PortraitThumbnail", 1200, 1600, 256, QSize(180, 240), true},
                                           HeifCase{"ThumbnailTooSmall", 1600, 1200, 160, QSize(240, 180), false},
                                           HeifCase{"NoThumbnail", 1200, 1600, 0, QSize(180, 240), false},
                                           HeifCase{"SmallerThanTarget", 160, 120, 0, QSize(240, 180), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone's 48-megapixel photo without a thumbnail is decoded (its RGBA frame alone would be
// 186 MiB); what cannot fit the limit gives no picture rather than an unbounded allocation.
TEST(HeifDecodeLimit, AdmitsPhonePhotosAndRefusesLargerOnes)
{
    struct Case {
        int w, h, bits;
        bool alpha, fits;
    };
    for (const Case& c :
         {Case{8064, 6048, 8, false, true}, Case{6048, 8064, 8, false, true}, Case{8192, 8192, 8, false, false},
          Case{8064, 6048, 8, true, false}, Case{8064, 6048, 10, false, false}, Case{4032, 3024, 10, true, true},
          Case{0, 100, 8, false, false}}) {
        EXPECT_EQ(media_decoders::heifDecodeFits(c.w, c.h, c.bits, c.alpha), c.fits)
            << c.w << "x" << c.h << " bits " << c.bits << " alpha " << c.alpha;
    }
}

TEST(HeifDecodeLimit, FortyEightMegapixelPhotoGetsAThumbnail)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/phone.heic";
    ASSERT_TRUE(test::writeHeic(path, 8064, 6048));
    const QImage image = pngImage(thumbnail_codec::buildImageThumbnailPng(path, 240));
    ASSERT_EQ(image.size(), QSize(240, 180));
    EXPECT_TRUE(near(image.pixelColor(120, 4), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(120, 175), Qt::blue));
}

TEST(HeifThumbnail, UnreadableFileIsAnError)
{
    EXPECT_THROW(thumbnail_codec::buildImageThumbnailPng("/nonexistent/photo.heic", 240), std::runtime_error);
}

// A copy of this test executable in a folder with every library of the build folder except the
// decoder plugin runs the child case below; its log must hold exactly one warning.
TEST(MediaDecodersPlugin, MissingPluginGivesNoThumbnailsAndOneWarning)
{
    const QString binDir = qEnvironmentVariable("PELU_BIN_DIR");
    if (binDir.isEmpty())
        GTEST_SKIP() << "PELU_BIN_DIR not set";
    QTemporaryDir dir;
    const QString copyDir = dir.path() + "/bin";
    const QString docs = dir.path() + "/docs";
    ASSERT_TRUE(QDir().mkpath(copyDir));
    for (const QFileInfo& lib : QDir(binDir).entryInfoList({"*.so", "*.so.*"}, QDir::Files)) {
        if (lib.fileName() != QLatin1String(media_decoders::kLibraryFileName))
            ASSERT_TRUE(QFile::link(lib.absoluteFilePath(), copyDir + "/" + lib.fileName()));
    }
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    const QString copy = copyDir + "/" + QFileInfo(self).fileName();
    ASSERT_TRUE(QFile::copy(self, copy));
    ASSERT_TRUE(test::writeHeic(dir.path() + "/a.heic", 64, 48));
    ASSERT_TRUE(test::writeHeic(dir.path() + "/b.heic", 64, 48));
    ASSERT_TRUE(test::writeVideo(dir.path() + "/c.mp4", 64, 48));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELU_DECODERS_CHILD", dir.path());
    child.setProcessEnvironment(env);
    child.start(copy, {"--gtest_filter=MediaDecodersChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();

    QStringList warnings;
    QDirIterator logs(docs, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line.contains("WARN"))
                warnings.append(QString::fromUtf8(line));
        }
    }
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains("[MediaDecoders]")) << warnings[0].toStdString();
}

TEST(MediaDecodersChild, ThumbnailsWithoutThePlugin)
{
    const QString dir = qEnvironmentVariable("PELU_DECODERS_CHILD");
    if (dir.isEmpty())
        GTEST_SKIP() << "run by MissingPluginGivesNoThumbnailsAndOneWarning";
    logger().init(dir + "/docs");
    EXPECT_TRUE(thumbnail_codec::buildImageThumbnailPng(dir + "/a.heic", 240).isEmpty());
    EXPECT_TRUE(thumbnail_codec::buildImageThumbnailPng(dir + "/b.heic", 240).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(NativeVideoThumbnailHelper::buildThumbnailBytes(240, 240, 80, dir + "/c.mp4")));
    PreviewThumbnailService service(PreviewConfig{}, [dir] { return dir + "/cache"; });
    EXPECT_FALSE(QCoro::waitFor(service.buildAndCachePreview("s", dir + "/b.heic")));
    EXPECT_FALSE(QCoro::waitFor(service.buildAndCachePreview("s", dir + "/c.mp4")));
    // Other pictures do not need the plugin.
    ASSERT_TRUE(test::writeImage(dir + "/d.png", 64, 48));
    EXPECT_FALSE(thumbnail_codec::buildImageThumbnailPng(dir + "/d.png", 240).isEmpty());
    logger().flush();
}

} // namespace
