// The video and HEIF decoders behind their plugin: which HEIF picture a thumbnail is made from,
// grids, turns, mirrors and crops against libheif's own decode, the decode limit, damaged files,
// and a run without the plugin.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "case_name.h"
#include "files/decoders/heif_container.h"
#include "files/decoders/media_decoders.h"
#include "files/native_video_thumbnail_helper.h"
#include "files/preview_thumbnail_service.h"
#include "files/thumbnail_codec.h"
#include "files_fixtures.h"
#include "foundation/app_logger.h"
#include "heif_fixtures.h"

using namespace pelu;

namespace {

// Writes small HEIF and video files into temporary folders and checks what the decoders make of
// them. Most tests take one path: a fixture writes the file, buildImageThumbnailPng fits it into a
// 240 pixel box, pngImage turns the PNG back into pixels, and near compares colours loosely
// because the stored pictures are lossy. The container tests instead call readPrimary and hand its
// result to nalUnits. The plugin test starts a second process of this executable, passing it a
// folder through an environment variable and reading its log files once it has ended.
QImage pngImage(const QByteArray& png)
{
    return QImage::fromData(png, "PNG");
}

// Each channel may differ by up to 39, and alpha is ignored. Against pure red, a red of 216 passes
// and 215 fails, so coding loss is forgiven while red, green and blue can't be mistaken for each
// other.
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

// The embedded thumbnail and the primary image are given different colours, so the colour of the
// result alone tells which of the two was decoded.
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
    // Both samples stay a few pixels inside the edge and far from the middle, where red meets
    // blue. In a 240x180 result they are rows 4 and 175.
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

// With a target of 240, boxes of 320 and 256 are large enough to use and a box of 160 is not, so
// that case falls back to the primary image. Sizes keep the aspect ratio: 1600x1200 gives 240x180,
// since 240 * 1200 / 1600 is 180. The last case shows that a 160x120 picture is enlarged to the
// target rather than left small.
INSTANTIATE_TEST_SUITE_P(Cases, HeifThumbnailTest,
                         ::testing::Values(HeifCase{"LargeThumbnail", 1600, 1200, 320, QSize(240, 180), true},
                                           HeifCase{"PortraitThumbnail", 1200, 1600, 256, QSize(180, 240), true},
                                           HeifCase{"ThumbnailTooSmall", 1600, 1200, 160, QSize(240, 180), false},
                                           HeifCase{"NoThumbnail", 1200, 1600, 0, QSize(180, 240), false},
                                           HeifCase{"SmallerThanTarget", 160, 120, 0, QSize(240, 180), false}),
                         pelu::test::CaseName());

struct LayoutCase {
    const char* name;
    QSize canvas;
    QSize tile; // invalid: one picture
    // Order matters: a crop before a quarter turn selects a different area than the same crop
    // after it.
    std::vector<test::HeifStep> steps;
    int bits = 8;
};

class HeifLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The thumbnail shows what libheif's full decode shows, scaled: same size, each quadrant's
// colour in its place, and little difference anywhere else.
TEST_P(HeifLayoutTest, ThumbnailMatchesTheFullDecode)
{
    const LayoutCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + "/photo.heic";
    ASSERT_TRUE(
        test::writeHeifLayout(path, test::quadrantImage(c.canvas.width(), c.canvas.height()), c.tile, c.steps, c.bits));
    // The reference comes from libheif with the steps already applied, so the test needs no
    // hand-written expectation for each turn, mirror or crop.
    const QImage full = test::libheifDecoded(path);
    ASSERT_FALSE(full.isNull());
    // Three bytes per pixel without alpha is the layout that the byte comparison at the end walks
    // through. An empty PNG stays a null image through the conversion and is caught by the next
    // assertion.
    const QImage image =
        pngImage(thumbnail_codec::buildImageThumbnailPng(path, 240)).convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(image.isNull());
    // The size follows the picture after its steps. A 320x240 canvas turned once is 240x320 and
    // should give 180x240; cropped to 200x120 it should give 240x144.
    const QSize expected = full.size().scaled(240, 240, Qt::KeepAspectRatio);
    // The two deviations are added, so only one side may be off, and by one pixel at most. That
    // leaves room for a different rounding of the shorter side.
    ASSERT_LE(std::abs(image.width() - expected.width()) + std::abs(image.height() - expected.height()), 1)
        << image.width() << "x" << image.height();
    // The aspect ratio is ignored on purpose: the reference must have exactly the size of the
    // thumbnail, even when that is one pixel off, or pixels and rows would not line up.
    const QImage reference = full.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // These are the quadrant centres, the points farthest from the colour borders. For 240x180
    // they are (60,45), (180,45), (60,135) and (180,135), so a wrong turn or mirror shows up as a
    // wrong colour.
    for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)}) {
        const QPoint p(int(at.x() * image.width()), int(at.y() * image.height()));
        EXPECT_TRUE(near(image.pixelColor(p), reference.pixelColor(p)))
            << p.x() << "," << p.y() << " " << image.pixelColor(p).name().toStdString() << " vs "
            << reference.pixelColor(p).name().toStdString();
    }
    // Four samples could miss a shifted tile or a bad seam, so the whole area is summed as well.
    // Only width * 3 bytes of each row count, which leaves out the padding at the end of a scan
    // line.
    qint64 difference = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* a = image.constScanLine(y);
        const uchar* b = reference.constScanLine(y);
        for (int x = 0; x < image.width() * 3; ++x)
            difference += std::abs(int(a[x]) - int(b[x]));
    }
    // This is the mean difference per channel byte. For 240x180 there are 129600 bytes, so the sum
    // must stay below 1036800.
    EXPECT_LT(double(difference) / (image.width() * image.height() * 3), 8.0);
}

using Step = test::HeifStep;
// The crop and turn pairs differ in order: cropping to 200x120 and then turning gives 120x200,
// while turning first gives a 240x320 picture from which 100x200 is cut. The grid cases use a
// canvas that is no multiple of the tile size: five columns of 64 reach 320 and four rows reach
// 256, so what lies beyond 300x200 must not appear in the thumbnail.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeifLayoutTest,
    ::testing::Values(
        LayoutCase{"OnePicture", QSize(320, 240), {}, {}},
        LayoutCase{"QuarterTurn", QSize(320, 240), {}, {Step{Step::Rotate, 1, {}}}},
        LayoutCase{"HalfTurn", QSize(320, 240), {}, {Step{Step::Rotate, 2, {}}}},
        LayoutCase{"ThreeQuarterTurns", QSize(320, 240), {}, {Step{Step::Rotate, 3, {}}}},
        LayoutCase{"MirrorVerticalAxis", QSize(320, 240), {}, {Step{Step::Mirror, 0, {}}}},
        LayoutCase{"MirrorHorizontalAxis", QSize(320, 240), {}, {Step{Step::Mirror, 1, {}}}},
        LayoutCase{"Crop", QSize(320, 240), {}, {Step{Step::Crop, 0, QSize(200, 120)}}},
        LayoutCase{
            "CropThenTurn", QSize(320, 240), {}, {Step{Step::Crop, 0, QSize(200, 120)}, Step{Step::Rotate, 1, {}}}},
        LayoutCase{
            "TurnThenCrop", QSize(320, 240), {}, {Step{Step::Rotate, 1, {}}, Step{Step::Crop, 0, QSize(100, 200)}}},
        LayoutCase{"SmallerThanTarget", QSize(160, 120), {}, {Step{Step::Rotate, 1, {}}}},
        LayoutCase{"Grid", QSize(300, 200), QSize(64, 64), {}},
        LayoutCase{"GridTurnedAndMirrored",
                   QSize(300, 200),
                   QSize(64, 64),
                   {Step{Step::Rotate, 3, {}}, Step{Step::Mirror, 0, {}}}},
        LayoutCase{"GridCropped", QSize(300, 200), QSize(64, 64), {Step{Step::Crop, 0, QSize(180, 100)}}},
        LayoutCase{"TenBitGridTurned", QSize(300, 200), QSize(64, 64), {Step{Step::Rotate, 1, {}}}, 10}),
    pelu::test::CaseName());

// The container reader sees the layout as written, so these files take the tile-by-tile decode.
TEST(HeifLayout, ReaderSeesGridAndSteps)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/grid.heic";
    ASSERT_TRUE(test::writeHeifLayout(
        path, test::quadrantImage(300, 200), QSize(64, 64),
        {Step{Step::Crop, 0, QSize(180, 100)}, Step{Step::Rotate, 3, {}}, Step{Step::Mirror, 1, {}}}));
    namespace hc = media_decoders::heif_container;
    // The steps must come back in the order they were written, since applying them in another
    // order gives another picture.
    const std::optional<hc::PrimaryImage> image = hc::readPrimary(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(QSize(image->width, image->height), QSize(300, 200));
    // The counts are rounded up: 300 / 64 needs 5 columns and 200 / 64 needs 4 rows, which makes
    // 20 tiles.
    EXPECT_EQ(image->columns, 5);
    EXPECT_EQ(image->rows, 4);
    ASSERT_EQ(image->tiles.size(), 20u);
    EXPECT_EQ(QSize(image->tiles[0].width, image->tiles[0].height), QSize(64, 64));
    ASSERT_EQ(image->transforms.size(), 3u);
    EXPECT_EQ(image->transforms[0].kind, hc::Transform::Crop);
    // The step names only a size, and the area is centred: (300 - 180) / 2 is 60 and (200 - 100) /
    // 2 is 50.
    EXPECT_EQ(image->transforms[0].crop, QRect(60, 50, 180, 100));
    EXPECT_EQ(image->transforms[1].kind, hc::Transform::Rotate);
    EXPECT_EQ(image->transforms[1].quarterTurns, 3);
    EXPECT_EQ(image->transforms[2].kind, hc::Transform::Mirror);
    EXPECT_TRUE(image->transforms[2].leftRight);
    // Parameter sets and the picture, each behind its length.
    const QByteArray units = hc::nalUnits(path, *image, image->tiles[7]);
    ASSERT_GT(units.size(), 8);
    // Walks the units by their four-byte, big-endian lengths. A length of 00 00 00 05 moves the
    // position by 9. The loop condition keeps the four reads inside the array, and the unsigned
    // casts stop bytes above 0x7f from being sign-extended.
    qsizetype at = 0;
    int count = 0;
    while (at + 4 <= units.size()) {
        at += 4 +
            qsizetype((quint32(uchar(units[at])) << 24) | (quint32(uchar(units[at + 1])) << 16) |
                      (quint32(uchar(units[at + 2])) << 8) | quint32(uchar(units[at + 3])));
        ++count;
    }
    // A last length that is too long overshoots the end and one that is too short leaves bytes
    // over, so equality shows that the lengths add up exactly.
    EXPECT_EQ(at, units.size());
    EXPECT_GE(count, 4); // VPS, SPS, PPS and at least one slice
    // A file libheif wrote itself reads as one picture.
    ASSERT_TRUE(test::writeHeic(dir.path() + "/plain.heic", 320, 240));
    const std::optional<hc::PrimaryImage> plain = hc::readPrimary(dir.path() + "/plain.heic");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->tiles.size(), 1u);
    EXPECT_TRUE(plain->transforms.empty());
}

// Cut short, garbled, or with boxes the container reader must refuse, a file gives no picture
// or some picture, never a crash.
TEST(HeifLayout, DamagedFilesGiveNoPictureAndNoCrash)
{
    QTemporaryDir dir;
    const QString good = dir.path() + "/good.heic";
    ASSERT_TRUE(test::writeHeifLayout(good, test::quadrantImage(300, 200), QSize(64, 64), {Step{Step::Rotate, 1, {}}}));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype meta = bytes.indexOf("meta");
    ASSERT_GT(meta, 0);
    std::vector<QByteArray> damaged;
    // The cuts leave a bare 12 bytes, end shortly after the start of the meta box or further
    // along, halve the file, or drop just its last 10 bytes.
    for (const qsizetype cut : {qsizetype(12), meta + 40, meta + 400, bytes.size() / 2, bytes.size() - 10})
        damaged.push_back(bytes.left(cut));
    // Every byte of the meta box in turn set to 0xff, eight at a time.
    for (qsizetype at = meta; at < std::min(bytes.size(), meta + 900); at += 8) {
        // Each copy differs from the good file in a single byte, so one field is hit at a time.
        // The offsets run 0, 8, 16 up to 896 from the box type, which gives at most 113 copies.
        QByteArray b = bytes;
        b[at] = char(0xff);
        damaged.push_back(b);
    }
    // Well-formed boxes that the container reader must refuse, each put in place of the handler
    // box (padded to its size, so nothing else moves).
    const qsizetype hdlr = bytes.indexOf("hdlr") - 4;
    ASSERT_GT(hdlr, meta);
    // Reads only the low two of the four size bytes, which is enough for a handler box smaller
    // than 65536 bytes.
    const qsizetype hdlrSize = qsizetype(uchar(bytes[hdlr + 2])) << 8 | uchar(bytes[hdlr + 3]);
    // Writes the new box with the given body and fills it with zeros inside the box, so that its
    // own size field covers the padding. The equal length keeps file offsets stored elsewhere
    // valid. A body that is too long for the space fails the size check. The replacement works on
    // a copy, so the good bytes stay as they are.
    auto inPlaceOfHandler = [&](const char* type, auto body) {
        test::BoxWriter w;
        w.fullBox(type, 1, 0, [&] {
            body(w);
            while (w.bytes.size() < hdlrSize)
                w.u8(0);
        });
        EXPECT_EQ(w.bytes.size(), hdlrSize) << type;
        return QByteArray(bytes).replace(hdlr, hdlrSize, w.bytes);
    };
    // Two items of 65535 extents whose fields take no bytes: a few bytes that would cost
    // megabytes each.
    const QByteArray noByteExtents = inPlaceOfHandler("iloc", [](test::BoxWriter& w) {
        w.u16(0); // offset, length, base and index: 0 bytes
        w.u16(2);
        for (const quint32 id : {1000u, 1001u}) {
            w.u16(id);
            w.u16(0);
            w.u16(0);
            w.u16(65535);
        }
    });
    // One picture whose eight extents each read all of its 64 bytes: more than the file holds.
    auto repeatedExtents = [] {
        const quint32 extents = 8, length = 64;
        // Is called twice, because the extents need the position of the media data, which depends
        // on the size of this very box. The offsets are always four bytes wide, so a first call
        // with 0 gives the right size.
        auto metaBox = [&](quint32 mdatStart) {
            test::BoxWriter w;
            w.fullBox("meta", 0, 0, [&] {
                w.fullBox("pitm", 0, 0, [&] { w.u16(1); });
                w.fullBox("iinf", 0, 0, [&] {
                    w.u16(1);
                    w.fullBox("infe", 2, 0, [&] {
                        w.u16(1);
                        w.u16(0);
                        w.raw("hvc1");
                        w.u8(0);
                    });
                });
                w.box("iprp", [&] {
                    w.box("ipco", [&] {
                        w.box("hvcC", [&] {
                            w.raw(QByteArray(21, '\0'));
                            w.u8(3); // 4-byte unit lengths
                            w.u8(0); // no parameter sets
                        });
                        w.fullBox("ispe", 0, 0, [&] {
                            w.u32(64);
                            w.u32(48);
                        });
                    });
                    w.fullBox("ipma", 0, 0, [&] {
                        w.u32(1);
                        w.u16(1);
                        w.u8(2);
                        // Properties are numbered from 1 in the order they were written above: 1
                        // is hvcC, with the high bit marking it as essential, and 2 is ispe.
                        w.u8(0x81);
                        w.u8(2);
                    });
                });
                w.fullBox("iloc", 1, 0, [&] {
                    // Offset and length take four bytes each, matching the two u32 values written
                    // per extent below. The base offset and the extent index take none.
                    w.u8(0x44);
                    w.u8(0x00);
                    w.u16(1);
                    w.u16(1);
                    w.u16(0);
                    w.u16(0);
                    w.u16(extents);
                    // All extents name the same range, so the item claims 8 * 64 = 512 bytes while
                    // the media data holds 64.
                    for (quint32 e = 0; e < extents; ++e) {
                        w.u32(mdatStart);
                        w.u32(length);
                    }
                });
            });
            return w.bytes;
        };
        test::BoxWriter heif;
        heif.box("ftyp", [&] {
            heif.raw("heic");
            heif.u32(0);
            heif.raw("mif1");
        });
        // The media data starts after the bytes written so far, the meta box and the 8 byte header
        // of the mdat box.
        heif.raw(metaBox(quint32(heif.bytes.size() + metaBox(0).size() + 8)));
        heif.box("mdat", [&] {
            // Eight units of a four-byte length and four bytes of content fill the 64 bytes
            // exactly, so the unit lengths themselves are consistent and only the repeated extents
            // are left to refuse.
            for (quint32 i = 0; i < length / 8; ++i) {
                heif.u32(4);
                heif.raw("\x26\x01\xaf\x01");
            }
        });
        return heif.bytes;
    };
    struct Refused {
        const char* name;
        QByteArray bytes;
    };
    const Refused refused[] = {{"ExtentsOfNoBytes", noByteExtents}, {"ExtentsReadAgain", repeatedExtents()}};
    namespace hc = media_decoders::heif_container;
    for (const Refused& r : refused) {
        const QString path = dir.path() + "/" + r.name + ".heic";
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(r.bytes);
        out.close();
        // Nothing to decode: no layout, or no units for any picture.
        if (const std::optional<hc::PrimaryImage> image = hc::readPrimary(path)) {
            for (const hc::CodedPicture& picture : image->tiles)
                EXPECT_TRUE(hc::nalUnits(path, *image, picture).isEmpty()) << r.name;
        }
        damaged.push_back(r.bytes);
    }
    // A changed byte may land where it does no harm, so some copies can still give a picture. That
    // is allowed as long as the picture keeps to the 240 box and at least one copy gives none.
    int pictures = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const QString path = dir.path() + QStringLiteral("/bad%1.heic").arg(i);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged[i]);
        out.close();
        const QImage image = pngImage(thumbnail_codec::buildImageThumbnailPng(path, 240));
        if (!image.isNull()) {
            ++pictures;
            EXPECT_LE(std::max(image.width(), image.height()), 240);
        }
    }
    EXPECT_LT(pictures, int(damaged.size()));
}

// A phone's 48-megapixel photo without a thumbnail is decoded (its RGBA frame alone would be
// 186 MiB); what cannot fit the limit gives no picture rather than an unbounded allocation.
TEST(HeifDecodeLimit, AdmitsPhonePhotosAndRefusesLargerOnes)
{
    struct Case {
        int w, h, bits;
        bool alpha, fits;
    };
    // 8064x6048 at four bytes per pixel is 195084288 bytes and fits in either orientation;
    // 8192x8192 would need 256 MiB and does not. Alpha or 10 bits raise the cost enough to refuse
    // the large photo, while a quarter of its pixels passes with both. A width of 0 is refused
    // too.
    for (const Case& c :
         {Case{8064, 6048, 8, false, true}, Case{6048, 8064, 8, false, true}, Case{8192, 8192, 8, false, false},
          Case{8064, 6048, 8, true, false}, Case{8064, 6048, 10, false, false}, Case{4032, 3024, 10, true, true},
          Case{0, 100, 8, false, false}}) {
        EXPECT_EQ(media_decoders::heifDecodeFits(c.w, c.h, c.bits, c.alpha), c.fits)
            << c.w << "x" << c.h << " bits " << c.bits << " alpha " << c.alpha;
    }
}

// Takes the admitted size through a real decode, so the limit check and the decoder are shown to
// agree.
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

// A file that can't be opened throws, unlike a damaged one, which gives an empty result. Callers
// have to handle both.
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
    // The libraries are only linked, to avoid copying them. The plugin is left out by its exact
    // file name.
    for (const QFileInfo& lib : QDir(binDir).entryInfoList({"*.so", "*.so.*"}, QDir::Files)) {
        if (lib.fileName() != QLatin1String(media_decoders::kLibraryFileName)) {
            ASSERT_TRUE(QFile::link(lib.absoluteFilePath(), copyDir + "/" + lib.fileName()));
        }
    }
    // The executable itself must be a real copy: the path of a running program started through a
    // link resolves to the link's target, which here is the build folder that has the plugin.
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    const QString copy = copyDir + "/" + QFileInfo(self).fileName();
    ASSERT_TRUE(QFile::copy(self, copy));
    // Several files of both kinds make the child need the plugin repeatedly, so a single warning
    // shows that it is not given once per file.
    ASSERT_TRUE(test::writeHeic(dir.path() + "/a.heic", 64, 48));
    ASSERT_TRUE(test::writeHeic(dir.path() + "/b.heic", 64, 48));
    ASSERT_TRUE(test::writeVideo(dir.path() + "/c.mp4", 64, 48));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable both switches the child case on and tells it where the files and the log folder
    // are.
    env.insert("PELU_DECODERS_CHILD", dir.path());
    child.setProcessEnvironment(env);
    child.start(copy, {"--gtest_filter=MediaDecodersChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code alone is not enough: a skipped case, or a filter that matches nothing, also
    // ends with 0.
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();

    QStringList warnings;
    // The logs are read only after the child has exited, so nothing is still being written. Any
    // line with WARN counts, so an unrelated warning fails the test as well.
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

// Does its work only in the process started by the case above; in a normal run the variable is
// unset and it skips.
TEST(MediaDecodersChild, ThumbnailsWithoutThePlugin)
{
    const QString dir = qEnvironmentVariable("PELU_DECODERS_CHILD");
    if (dir.isEmpty())
        GTEST_SKIP() << "run by MissingPluginGivesNoThumbnailsAndOneWarning";
    // Must come before the first decode, so that the warning about the plugin lands in the folder
    // the parent searches.
    logger().init(dir + "/docs");
    EXPECT_TRUE(thumbnail_codec::buildImageThumbnailPng(dir + "/a.heic", 240).isEmpty());
    EXPECT_TRUE(thumbnail_codec::buildImageThumbnailPng(dir + "/b.heic", 240).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(NativeVideoThumbnailHelper::buildThumbnailBytes(240, 240, 80, dir + "/c.mp4")));
    // Goes through the service as well, which must answer with no preview rather than fail when
    // the decoder gives nothing.
    PreviewThumbnailService service(PreviewConfig{}, [dir] { return dir + "/cache"; });
    EXPECT_FALSE(QCoro::waitFor(service.buildAndCachePreview("s", dir + "/b.heic")));
    EXPECT_FALSE(QCoro::waitFor(service.buildAndCachePreview("s", dir + "/c.mp4")));
    // Other pictures do not need the plugin.
    ASSERT_TRUE(test::writeImage(dir + "/d.png", 64, 48));
    EXPECT_FALSE(thumbnail_codec::buildImageThumbnailPng(dir + "/d.png", 240).isEmpty());
    logger().flush();
}

} // namespace
