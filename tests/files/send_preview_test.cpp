/*
 * Checks how small previews of outgoing files are built, stored and handed to a bind callback. The
 * tests write real images, a video and undecodable files into a temporary folder, then run the
 * coroutines to completion with QCoro::waitFor. The preview root is static state shared by the
 * tests, so the fixture sets it before a test and clears it afterwards. Thumbnail bytes work
 * without that root, while preview files and the binder depend on it.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include "files/send_preview.h"
#include "files_fixtures.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;

namespace {

// Sources go under src and previews under Documents, so the two kinds of file never mix in the
// temporary folder.
class SendPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SendPreviewCacheHelper::setRootPath(dir.path() + QStringLiteral("/Documents"));
    }
    // The root outlives the fixture object; left set, it would point the next user at a deleted
    // folder.
    void TearDown() override { SendPreviewCacheHelper::setRootPath(std::nullopt); }
    QString src(const QString& name) const { return dir.path() + QStringLiteral("/src/") + name; }

    QTemporaryDir dir;
};

TEST_F(SendPreviewTest, CoversAre240OnTheLongerSide)
{
    // The longer side becomes 240 and the other keeps the ratio: 300x400 is scaled by 240 / 400 =
    // 0.6 to 180x240. Smaller pictures are enlarged too, as the 100x100 case shows.
    const struct {
        const char* name;
        int w, h;
        QSize expected;
    } cases[] = {
        {"portrait.jpg", 300, 400, {180, 240}},
        {"landscape.jpg", 400, 300, {240, 180}},
        {"square.png", 100, 100, {240, 240}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeImage(src(QLatin1String(c.name)), c.w, c.h));
        const auto bytes =
            QCoro::waitFor(SendPreviewCacheHelper::buildThumbnailBytesForPath(src(QLatin1String(c.name))));
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_TRUE(bytes->startsWith("\x89PNG"));
        EXPECT_EQ(QImage::fromData(*bytes).size(), c.expected) << c.name;
    }
    ASSERT_TRUE(writeVideo(src(QStringLiteral("clip.mp4")), 320, 240));
    const auto video =
        QCoro::waitFor(SendPreviewCacheHelper::buildThumbnailBytesForPath(src(QStringLiteral("clip.mp4"))));
    ASSERT_TRUE(video);
    // These are the first bytes of a JPEG: a video frame comes back as JPEG, whereas the pictures
    // above come back as PNG even from a .jpg source.
    EXPECT_TRUE(video->startsWith("\xff\xd8\xff"));
    EXPECT_EQ(QImage::fromData(*video).size(), QSize(240, 180));

    writeFile(src(QStringLiteral("notes.txt")), "text");
    // A file that is no picture or video, or one that can't be decoded despite its name, gives an
    // empty optional rather than an exception.
    EXPECT_FALSE(QCoro::waitFor(SendPreviewCacheHelper::buildThumbnailBytesForPath(src(QStringLiteral("notes.txt")))));
    writeFile(src(QStringLiteral("broken.jpg")), "not a picture");
    EXPECT_FALSE(QCoro::waitFor(SendPreviewCacheHelper::buildThumbnailBytesForPath(src(QStringLiteral("broken.jpg")))));
}

TEST_F(SendPreviewTest, PreviewFilesNeedARoot)
{
    ASSERT_TRUE(writeImage(src(QStringLiteral("a.jpg")), 400, 300));
    const auto path = QCoro::waitFor(SendPreviewCacheHelper::buildPreviewPathForPath(src(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absolutePath(), dir.path() + QStringLiteral("/Documents/send_preview_cache/outgoing"));
    EXPECT_TRUE(path->endsWith(QLatin1String(".png")));
    EXPECT_EQ(QImage(*path).size(), QSize(240, 180));
    // Two previews of one source at once get two files.
    auto first = SendPreviewCacheHelper::buildPreviewPathForPath(src(QStringLiteral("a.jpg")));
    auto second = SendPreviewCacheHelper::buildPreviewPathForPath(src(QStringLiteral("a.jpg")));
    // Both tasks are created before either is waited for, so a name derived from the source path
    // alone would collide here.
    EXPECT_NE(*QCoro::waitFor(first), *QCoro::waitFor(second));

    SendPreviewCacheHelper::setRootPath(std::nullopt);
    EXPECT_FALSE(QCoro::waitFor(SendPreviewCacheHelper::buildPreviewPathForPath(src(QStringLiteral("a.jpg")))));
    // Bytes are returned in memory, so this path still succeeds once the root is gone.
    EXPECT_TRUE(QCoro::waitFor(SendPreviewCacheHelper::buildThumbnailBytesForPath(src(QStringLiteral("a.jpg")))));
}

core2host::TransferPreviewTarget target(uint64_t id, const QString& path)
{
    core2host::TransferPreviewTarget t;
    t.set_fileid(id);
    t.set_sourcepath(path.toStdString());
    return t;
}

TEST_F(SendPreviewTest, BinderBindsTheFirstFourAndDeletesEveryFile)
{
    QList<core2host::TransferPreviewTarget> targets;
    for (int i = 1; i <= 6; ++i) {
        const QString p = src(QStringLiteral("p%1.jpg").arg(i));
        ASSERT_TRUE(writeImage(p, 40 + i, 30));
        targets.append(target(i, p));
    }
    // The third target is a text file: no preview, no bind.
    writeFile(src(QStringLiteral("t.txt")), "x");
    // Ids start at 1 and list indices at 0, so index 2 replaces the target with id 3.
    targets[2] = target(3, src(QStringLiteral("t.txt")));

    QList<uint64_t> bound;
    QStringList paths;
    TransferPreviewBackgroundBinder binder;
    QCoro::waitFor(binder.buildAndBind(
        [&](const core2host::TransferPreviewTarget& t, QString path) -> QCoro::Task<void> {
            bound.append(t.fileid());
            paths.append(path);
            EXPECT_TRUE(QFile::exists(path));
            // Thrown after the id and path are recorded, so target 2 counts as bound and its file
            // must still be deleted.
            if (t.fileid() == 2)
                throw std::runtime_error("bind preview failed");
            co_return;
        },
        targets));
    // Targets 1 to 4 are considered; 3 yields no preview and 5 does not take its place. Target 4
    // shows that the failure of 2 does not stop the rest.
    EXPECT_EQ(bound, (QList<uint64_t>{1, 2, 4}));
    for (const QString& p : paths)
        EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
    EXPECT_TRUE(QDir(SendPreviewCacheHelper::outgoingDir()).isEmpty());
}

TEST_F(SendPreviewTest, BinderWithoutRootOrWithFailingBuildsSendsNothing)
{
    ASSERT_TRUE(writeImage(src(QStringLiteral("a.jpg")), 40, 30));
    int binds = 0;
    auto bind = [&](const core2host::TransferPreviewTarget&, QString) -> QCoro::Task<void> {
        ++binds;
        co_return;
    };
    SendPreviewCacheHelper::setRootPath(std::nullopt);
    QCoro::waitFor(TransferPreviewBackgroundBinder().buildAndBind(bind, {target(1, src(QStringLiteral("a.jpg")))}));
    EXPECT_EQ(binds, 0);

    TransferPreviewBackgroundBinder failing([](QString) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("decode failed");
        // Never reached, but the keyword makes the lambda a coroutine. Without it the exception
        // would leave the call itself instead of being delivered when the task is awaited.
        co_return std::nullopt;
    });
    QCoro::waitFor(failing.buildAndBind(bind, {target(1, src(QStringLiteral("a.jpg")))}));
    EXPECT_EQ(binds, 0);
}

} // namespace
