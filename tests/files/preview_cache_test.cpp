/*
 * Checks how thumbnails are named, built, found again and thrown away, working on real files in a
 * temporary folder. The plain tests pin the pure parts: clamping of the settings, the text of a
 * key and the extension chosen from the bytes. The fixture tests give the service a root and a
 * clock they control, then follow a request from the source file through its key to a file under
 * root/session, with a bounded hot map in memory and a lookup on disk. The clean-up tests set file
 * times by hand after the last write, because age decides what is deleted.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "files/preview_config.h"
#include "files/preview_thumbnail_service.h"
#include "files/thumbnail_codec.h"
#include "files_fixtures.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;

namespace {

TEST(PreviewConfigTest, DefaultsAndClampsAtTheirBounds)
{
    // Reads the shared provider, so this holds only while no earlier test in the same process has
    // changed its configuration.
    EXPECT_EQ(PreviewConfigProvider::instance().config(), PreviewConfig{});
    PreviewConfig wild;
    // Each group mixes values beyond the upper and the lower bound, and the second set swaps the
    // sides, so the two together pin both ends of each range. For the first quality field that is
    // 4096 down to 1024 here and 39 up to 40 below.
    wild.quality = {4096, 0};
    wild.warmupConcurrency = 0;
    wild.cache = {19, 5000, 0, 2049};
    const PreviewConfig low = wild.normalize();
    EXPECT_EQ(low.quality, (PreviewQualityConfig{1024, 1}));
    EXPECT_EQ(low.warmupConcurrency, 1);
    EXPECT_EQ(low.cache, (PreviewCacheConfig{20, 4096, 1, 2048}));
    PreviewConfig other;
    other.quality = {39, 101};
    other.warmupConcurrency = 9;
    other.cache = {2049, 31, 721, 15};
    const PreviewConfig high = other.normalize();
    EXPECT_EQ(high.quality, (PreviewQualityConfig{40, 100}));
    EXPECT_EQ(high.warmupConcurrency, 8);
    EXPECT_EQ(high.cache, (PreviewCacheConfig{2048, 32, 720, 16}));
    // Values on a bound stay.
    PreviewConfig edge;
    edge.quality = {40, 100};
    EXPECT_EQ(edge.normalize().quality, edge.quality);
}

TEST(StableKeyTest, SignedHexTextAndHash)
{
    // Zeros pad on the left to 16 characters and the minus sign counts as one of them, standing
    // right before the digits: -0xabc gives twelve zeros and "-abc". Sixteen is a minimum width,
    // since the lowest value needs 17 characters. That value has no positive qint64 counterpart,
    // so its magnitude cannot come from a plain negation.
    const struct {
        qint64 value;
        const char* text;
    } cases[] = {
        {0, "0000000000000000"},
        {0xabc, "0000000000000abc"},
        {-0xabc, "000000000000-abc"},
        {std::numeric_limits<qint64>::min(), "-8000000000000000"},
        {std::numeric_limits<qint64>::max(), "7fffffffffffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewThumbnailService::_signedHex16(c.value), QLatin1String(c.text));

    EXPECT_EQ(PreviewThumbnailService::_fnv1a64(u"abc"), 0xe71fa2190541574bULL);
    // The hash has its top bit set, so the cast to qint64 makes it negative and the text shows
    // 2^64 minus the hash after a minus sign.
    EXPECT_EQ(PreviewThumbnailService::_signedHex16(qint64(PreviewThumbnailService::_fnv1a64(u"abc"))),
              QStringLiteral("-18e05de6fabea8b5"));
    // One step per UTF-16 unit, both halves of a surrogate pair.
    EXPECT_EQ(PreviewThumbnailService::_signedHex16(qint64(PreviewThumbnailService::_fnv1a64(u"\U0001F600"))),
              QStringLiteral("-1a1ba5f5dbe47728"));
    // Pins the key for a fixed path, modification time in milliseconds and size. Thumbnail files
    // are named by this key, so a change to the hash or to the way the parts are joined would
    // leave existing files unfindable.
    EXPECT_EQ(PreviewThumbnailService::_stablePathKey(QStringLiteral("/p/x.jpg"), 1700000000123, 42),
              QStringLiteral("-536992e02da39bde"));
}

TEST(ImageExtTest, ChosenFromTheBytes)
{
    // The fallback is png as well, so the rows expecting png cannot tell a recognised signature
    // from an unknown one. The three JPEG bytes are the row that shows the content being read; two
    // of them are not enough.
    const struct {
        QByteArray bytes;
        const char* ext;
    } cases[] = {
        {QByteArray::fromHex("89504e470d0a1a0a"), "png"},
        {QByteArray::fromHex("89504e47"), "png"}, // too short, default
        {QByteArray::fromHex("ffd8ff"), "jpg"},
        {QByteArray::fromHex("ffd8"), "png"},
        {QByteArray("GIF89a"), "png"},
        {QByteArray(), "png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thumbnail_codec::guessImageExt(c.bytes), QLatin1String(c.ext));
}

// Shared ground for the service tests. The services take the root by value but read the clock
// through the fixture, so assigning the member moves time for a service that already exists, and a
// service must not outlive its fixture.
class ThumbnailServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Not created here: the service has to make this folder itself, which lets one test check its
    // permissions and another put a link in its place.
    QString root() const { return dir.path() + QStringLiteral("/cache"); }
    QString src(const QString& name) const { return dir.path() + QStringLiteral("/src/") + name; }
    std::unique_ptr<PreviewThumbnailService> makeService(PreviewConfig config = {})
    {
        const QString r = root();
        return std::make_unique<PreviewThumbnailService>(
            config, [r] { return r; }, [this] { return now; });
    }
    // Runs an event loop until the coroutine is done, so a test can treat the request as a plain
    // call. An empty optional means no thumbnail was made or found.
    std::optional<QString> build(PreviewThumbnailService& s, const QString& session, const QString& path)
    {
        return QCoro::waitFor(s.buildAndCachePreview(session, path));
    }

    QTemporaryDir dir;
    // A fixed instant, unrelated to the real clock. Files written by a test carry real times until
    // setModified changes them, so tests about age must set them.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
};

// The longer side becomes 240 and the other follows in proportion: 400 x 300 is scaled by 0.6 to
// 240 x 180. The result is a PNG for JPEG sources too.
TEST_F(ThumbnailServiceTest, ImagesGiveUprightPngsOf240OnTheLongerSide)
{
    auto service = makeService();
    const struct {
        const char* name;
        int w, h;
        QImageIOHandler::Transformations transform;
        QSize expected;
    } cases[] = {
        {"land.jpg", 400, 300, QImageIOHandler::TransformationNone, {240, 180}},
        {"port.png", 300, 400, QImageIOHandler::TransformationNone, {180, 240}},
        {"square.jpg", 500, 500, QImageIOHandler::TransformationNone, {240, 240}},
        // Stored 400 x 300, shown turned: upright 300 x 400, the red half on the right.
        {"turned.jpg", 400, 300, QImageIOHandler::TransformationRotate90, {180, 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = src(QLatin1String(c.name));
        ASSERT_TRUE(writeImage(path, c.w, c.h, c.transform));
        const auto thumb = build(*service, QStringLiteral("s1"), path);
        ASSERT_TRUE(thumb);
        EXPECT_TRUE(thumb->endsWith(QLatin1String(".png")));
        EXPECT_EQ(QFileInfo(*thumb).absolutePath(), root() + QStringLiteral("/s1"));
        QImage image(*thumb);
        EXPECT_EQ(image.size(), c.expected);
        // The size alone would also accept a picture turned the wrong way, so the colours decide.
        // In the 180 x 240 result the pixel at x 177 must be red and the one at x 2 must not.
        if (c.transform == QImageIOHandler::TransformationRotate90) {
            EXPECT_GT(image.pixelColor(image.width() - 3, image.height() / 2).red(), 200);
            EXPECT_LT(image.pixelColor(2, image.height() / 2).red(), 60);
        } else {
            EXPECT_GT(topColor(*thumb).red(), 200);
        }
    }
    // The root is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root()).constData(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ThumbnailServiceTest, HeicAndVideoThumbnails)
{
    auto service = makeService();
    ASSERT_TRUE(writeHeic(src(QStringLiteral("shot.heic")), 320, 240));
    const auto heic = build(*service, QStringLiteral("s"), src(QStringLiteral("shot.heic")));
    ASSERT_TRUE(heic);
    EXPECT_TRUE(heic->endsWith(QLatin1String(".png")));
    EXPECT_EQ(imageSize(*heic), QSize(240, 180));

    ASSERT_TRUE(writeVideo(src(QStringLiteral("clip.mp4")), 320, 240));
    const auto video = build(*service, QStringLiteral("s"), src(QStringLiteral("clip.mp4")));
    ASSERT_TRUE(video);
    // Video frames are stored as JPEG while pictures, HEIC included, become PNG. That is why a
    // lookup on disk has to try both extensions for one key.
    EXPECT_TRUE(video->endsWith(QLatin1String(".jpg")));
    EXPECT_EQ(imageSize(*video), QSize(240, 180));
}

TEST_F(ThumbnailServiceTest, NothingForMissingEmptyCorruptOrNonMediaSources)
{
    auto service = makeService();
    writeFile(src(QStringLiteral("empty.jpg")), {});
    // Starts with the JPEG signature, so a check of the first bytes accepts it and the refusal has
    // to come from decoding. The length of 12 includes the literal's closing NUL.
    writeFile(src(QStringLiteral("corrupt.jpg")), QByteArray("\xff\xd8\xff garbage", 12));
    writeFile(src(QStringLiteral("notes.txt")), "hello");
    // A valid picture, paired below with an empty session, so that the session is the one reason
    // for the refusal.
    ASSERT_TRUE(writeImage(src(QStringLiteral("ok.png")), 20, 10));
    const struct {
        QString session;
        QString path;
    } cases[] = {
        {QStringLiteral("s"), src(QStringLiteral("missing.jpg"))},
        {QStringLiteral("s"), src(QStringLiteral("empty.jpg"))},
        {QStringLiteral("s"), src(QStringLiteral("corrupt.jpg"))},
        {QStringLiteral("s"), src(QStringLiteral("notes.txt"))},
        {QString(), src(QStringLiteral("ok.png"))},
        {QStringLiteral("s"), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(build(*service, c.session, c.path)) << c.path.toStdString();
    }
    // Nothing torn or temporary is left behind.
    const QStringList left = QDir(root() + QStringLiteral("/s")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
}

TEST_F(ThumbnailServiceTest, DiskLookupPrefersNonEmptyPngThenJpg)
{
    auto service = makeService();
    const QString source = src(QStringLiteral("a.jpg"));
    ASSERT_TRUE(writeImage(source, 40, 30));
    // Taken after the image is written, because the key contains the modification time and the
    // size. Reading them earlier would give a key the service does not look for.
    const QFileInfo info(source);
    const QString key =
        PreviewThumbnailService::_stablePathKey(source, info.lastModified().toMSecsSinceEpoch(), info.size());
    const QString base = root() + QStringLiteral("/s/") + key;
    // One byte each and no valid image, so a match depends on the name and a size above zero, not
    // on decoding.
    writeFile(base + QStringLiteral(".png"), "P");
    writeFile(base + QStringLiteral(".jpg"), "J");
    EXPECT_EQ(build(*service, QStringLiteral("s"), source), base + QStringLiteral(".png"));

    // A new service starts with an empty hot map, so the answer must come from the disk rather
    // than from the lookup above. A fresh build of this picture would give a PNG, so the .jpg path
    // shows that the planted file was found.
    auto second = makeService();
    writeFile(base + QStringLiteral(".png"), {});
    EXPECT_EQ(build(*second, QStringLiteral("s"), source), base + QStringLiteral(".jpg"));
}

TEST_F(ThumbnailServiceTest, TouchGivesANewKeyAndTheOldThumbnailStays)
{
    auto service = makeService();
    const QString source = src(QStringLiteral("a.png"));
    ASSERT_TRUE(writeImage(source, 40, 30));
    // Sets the times explicitly, one second apart, instead of waiting. Path and size stay the
    // same, which leaves the modification time as the one part of the key that differs.
    setModified(source, 1'600'000'000'000);
    const auto first = build(*service, QStringLiteral("s"), source);
    setModified(source, 1'600'000'001'000);
    const auto second = build(*service, QStringLiteral("s"), source);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(QFile::exists(*first));
}

TEST_F(ThumbnailServiceTest, HotMapEvictsTheOldestAndConcurrentRequestsShareOneBuild)
{
    PreviewConfig config;
    // 32 is also the lowest value that normalize() allows, so clamping would not alter it. The
    // loop makes 33 entries, one more than fits, and the first must give way.
    config.cache.maxHotEntries = 32;
    auto service = makeService(config);
    QStringList keys;
    for (int i = 0; i < 33; ++i) {
        const QString source = src(QStringLiteral("i%1.png").arg(i));
        ASSERT_TRUE(writeImage(source, 8 + i, 8));
        const auto thumb = build(*service, QStringLiteral("s"), source);
        ASSERT_TRUE(thumb);
        // Rebuilds the hot map's own key, session and stable key joined by a bar. The stable key
        // is the thumbnail's file name without its extension.
        keys.append(QStringLiteral("s|") + QFileInfo(*thumb).completeBaseName());
    }
    EXPECT_EQ(service->hotCount(), 32);
    EXPECT_FALSE(service->hotPath(keys.first()));
    EXPECT_TRUE(service->hotPath(keys.last()));
    // The evicted thumbnail is found again on disk.
    EXPECT_TRUE(build(*service, QStringLiteral("s"), src(QStringLiteral("i0.png"))));

    const QString source = src(QStringLiteral("shared.jpg"));
    ASSERT_TRUE(writeImage(source, 200, 100));
    // QCoro tasks start when they are called, so both requests are under way before either is
    // awaited. Awaiting the first before making the second would test the cache instead.
    auto a = service->buildAndCachePreview(QStringLiteral("t"), source);
    auto b = service->buildAndCachePreview(QStringLiteral("t"), source);
    const auto pa = QCoro::waitFor(a);
    const auto pb = QCoro::waitFor(b);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(*pa, *pb);
    // Counts hidden files as well, so a leftover temporary file would make this fail.
    EXPECT_EQ(QDir(root() + QStringLiteral("/t")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(ThumbnailServiceTest, ALinkedOrForeignRootIsNotUsed)
{
    QDir().mkpath(dir.path() + QStringLiteral("/elsewhere"));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/elsewhere"), root()));
    auto service = makeService();
    ASSERT_TRUE(writeImage(src(QStringLiteral("a.png")), 20, 10));
    EXPECT_FALSE(build(*service, QStringLiteral("s"), src(QStringLiteral("a.png"))));
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/elsewhere")).isEmpty());
    // Clean-up and clearing never go through the link either.
    writeFile(dir.path() + QStringLiteral("/elsewhere/s/keep.png"), "x");
    // The kept file has a real modification time, so the clock is pushed five years past the fixed
    // one to make it count as expired. A result of 0 then comes from refusing the linked root, not
    // from the file being young.
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), {20, 32, 1, 64}, now.addYears(5)), 0);
    QCoro::waitFor(service->clearSession(QStringLiteral("s")));
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/elsewhere/s/keep.png")));
}

TEST_F(ThumbnailServiceTest, ClearSessionRemovesItsFolderAndHotKeysOnly)
{
    auto service = makeService();
    ASSERT_TRUE(writeImage(src(QStringLiteral("a.png")), 20, 10));
    const auto one = build(*service, QStringLiteral("one"), src(QStringLiteral("a.png")));
    // The same source gives a separate file and a separate hot entry for each session, so clearing
    // one must leave the other's intact.
    const auto two = build(*service, QStringLiteral("two"), src(QStringLiteral("a.png")));
    ASSERT_TRUE(one && two);
    // A link inside the session is removed, not followed.
    writeFile(dir.path() + QStringLiteral("/outside.txt"), "keep");
    QFile::link(dir.path() + QStringLiteral("/outside.txt"), root() + QStringLiteral("/one/link"));
    QCoro::waitFor(service->clearSession(QStringLiteral("one")));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/one")));
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/outside.txt")));
    EXPECT_EQ(service->hotCount(), 1);
    EXPECT_TRUE(QFile::exists(*two));
    QCoro::waitFor(service->clearSession(QStringLiteral("unknown")));
    // An empty session name joined to the root would be the root itself, so it must clear nothing.
    QCoro::waitFor(service->clearSession(QString()));
    EXPECT_EQ(service->hotCount(), 1);
}

// Session folders of runs that ended long ago go once their files have aged out; a folder that
// changed within the TTL, one that still holds files, and a link (and what it points at) stay.
TEST_F(ThumbnailServiceTest, CleanupRemovesSessionFoldersLeftEmptySinceBeforeTheTtl)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 hour = 3600 * 1000;
    const auto folder = [this](const char* name) { return root() + QLatin1Char('/') + QLatin1String(name); };
    QDir().mkpath(folder("killed"));
    // Folder times are set last, since creating a file inside a folder renews that folder's time.
    // With the default limit of 72 hours, 73 is past it and 71 is not.
    setModified(folder("killed"), nowMs - 73 * hour);
    writeSparse(folder("aged") + QStringLiteral("/old.png"), 10);
    setModified(folder("aged") + QStringLiteral("/old.png"), nowMs - 80 * hour);
    // Deleting the old file renews the folder's time as well. For the folder to go in the same
    // run, its age has to be judged by the time it had before that deletion.
    setModified(folder("aged"), nowMs - 80 * hour);
    QDir().mkpath(folder("recent"));
    setModified(folder("recent"), nowMs - 71 * hour);
    writeSparse(folder("busy") + QStringLiteral("/young.png"), 10);
    setModified(folder("busy") + QStringLiteral("/young.png"), nowMs - hour);
    setModified(folder("busy"), nowMs - 80 * hour);
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    // Old and empty, so the target would qualify for removal if the link were followed.
    setModified(elsewhere, nowMs - 80 * hour);
    ASSERT_TRUE(QFile::link(elsewhere, folder("linked")));

    // The result counts deleted files, not folders: one expired file, although two folders
    // disappear.
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), PreviewCacheConfig{}, now), 1);
    EXPECT_FALSE(QFileInfo::exists(folder("killed")));
    EXPECT_FALSE(QFileInfo::exists(folder("aged")));
    EXPECT_TRUE(QFileInfo(folder("recent")).isDir());
    EXPECT_TRUE(QFileInfo::exists(folder("busy") + QStringLiteral("/young.png")));
    EXPECT_TRUE(QFileInfo(folder("linked")).isSymLink());
    EXPECT_TRUE(QFileInfo(elsewhere).isDir());
}

TEST_F(ThumbnailServiceTest, CleanupStartsAtMostOncePer30Seconds)
{
    auto service = makeService();
    service->_scheduleDiskBudgetCleanup().waitForFinished();
    const auto first = service->lastCleanupAt();
    ASSERT_TRUE(first);
    now = now.addSecs(10);
    service->_scheduleDiskBudgetCleanup().waitForFinished();
    EXPECT_EQ(service->lastCleanupAt(), first);
    // This makes 30 seconds since the first start, and exactly 30 is enough. The interval runs
    // from the last start that took place; the refused attempt 10 seconds in does not restart it.
    now = now.addSecs(20);
    service->_scheduleDiskBudgetCleanup().waitForFinished();
    EXPECT_EQ(service->lastCleanupAt(), now);
}

TEST_F(ThumbnailServiceTest, DiskBudgetDeletesExpiredThenOldestWithinTheCap)
{
    const qint64 mib = 1024 * 1024;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 hour = 3600 * 1000;
    PreviewCacheConfig cache; // 200 MiB, 72 h, 64 deletions

    // Expiry: older than the TTL goes, younger stays, whatever the budget.
    writeSparse(root() + QStringLiteral("/a/old.png"), 10);
    setModified(root() + QStringLiteral("/a/old.png"), nowMs - 73 * hour);
    writeSparse(root() + QStringLiteral("/a/young.png"), 10);
    setModified(root() + QStringLiteral("/a/young.png"), nowMs - 71 * hour);
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), cache, now), 1);
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/a/old.png")));
    EXPECT_TRUE(QFile::exists(root() + QStringLiteral("/a/young.png")));
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/a")).isDir()); // empty folders stay

    // This file would be the oldest in the next part. It would take one of the 64 deletions, and
    // f063 would survive.
    QFile::remove(root() + QStringLiteral("/a/young.png"));
    // 300 files of 1 MiB: oldest first, but at most 64 in one run.
    for (int i = 0; i < 300; ++i) {
        const QString path = root() + QStringLiteral("/b/f%1.png").arg(i, 3, 10, QLatin1Char('0'));
        writeSparse(path, mib);
        // Ages run from 300 seconds for f000 down to one second for f299, all far inside the 72
        // hours, so only the budget can cause deletions. Distinct times also make the order
        // certain.
        setModified(path, nowMs - (300 - i) * 1000);
    }
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), cache, now), 64);
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/b/f000.png")));
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/b/f063.png")));
    EXPECT_TRUE(QFile::exists(root() + QStringLiteral("/b/f064.png")));
    // The next runs bring it under budget and stop there.
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), cache, now), 36);
    // 300 less 64 leaves 236 MiB, and 36 more deletions leave 200. A total equal to the budget is
    // allowed, so the third run deletes nothing and f100 is the oldest file left.
    EXPECT_EQ(PreviewThumbnailService::_enforceDiskBudget(root(), cache, now), 0);
    EXPECT_TRUE(QFile::exists(root() + QStringLiteral("/b/f100.png")));
}

} // namespace
