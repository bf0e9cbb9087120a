// Send previews, thumbnails and album copies on a real exFAT volume (FUSE over a loop device in a
// mount namespace of this process): no hard links and no RENAME_NOREPLACE there (the placement
// itself is tested with the common library).

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

#include "exfat_volume.h"
#include "files/send_preview.h"
#include "files/thumbnail_codec.h"
#include "gallery/photo_library.h"
#include "gallery_test_support.h"

namespace pelu {
namespace {

using test::awaitTask;
using test::ExfatVolume;
using test::writeBytes;

// A file that cannot be opened reads as empty, so comparing with non-empty text also fails when
// the file is missing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class NoLinkFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExfatVolume& volume = ExfatVolume::instance();
        // GTEST_SKIP leaves SetUp here with root still empty; TearDown runs all the same.
        if (!volume.skipReason().isEmpty())
            GTEST_SKIP() << volume.skipReason().toStdString();
        // Each test gets a folder of its own name, so files such as a.jpg from one test cannot
        // change the numbering or the file counts of another.
        root = volume.path() + QStringLiteral("/") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(root));
    }
    void TearDown() override
    {
        // root is empty after a skip, and QDir reads an empty path as the current directory, which
        // must not be removed.
        if (!root.isEmpty())
            QDir(root).removeRecursively();
    }
    QString root;
};

TEST_F(NoLinkFileSystem, TheVolumeRefusesHardLinks)
{
    writeBytes(root + QStringLiteral("/a"), "a");
    EXPECT_NE(::link(QFile::encodeName(root + QStringLiteral("/a")).constData(),
                     QFile::encodeName(root + QStringLiteral("/b")).constData()),
              0);
    // errno is read straight after the failed link, before another system call can replace it.
    EXPECT_EQ(errno, EPERM);
}

TEST_F(NoLinkFileSystem, SendPreviewFilesAreMadeThere)
{
    const QString source = root + QStringLiteral("/photo.png");
    ASSERT_TRUE(QImage(480, 240, QImage::Format_RGB32).save(source));
    // The root is static state of the helper. It is put back before the first assertion that can
    // leave the test, so a failure here does not carry over.
    SendPreviewCacheHelper::setRootPath(root);
    const auto first = awaitTask(SendPreviewCacheHelper::buildPreviewPathForPath(source));
    const auto second = awaitTask(SendPreviewCacheHelper::buildPreviewPathForPath(source));
    SendPreviewCacheHelper::setRootPath(std::nullopt);
    ASSERT_TRUE(first && second);
    // The same source gives a new file for each call, hence the two files counted below.
    EXPECT_NE(*first, *second);
    // 480x240 comes out at half size with the 2:1 shape kept.
    EXPECT_EQ(QImage(*first).size(), QSize(240, 120));
    EXPECT_EQ(QDir(root + QStringLiteral("/send_preview_cache/outgoing")).entryList(QDir::Files | QDir::Hidden).size(),
              2)
        << "no temporary file left";
}

TEST_F(NoLinkFileSystem, AThumbnailIsWrittenOnceAndKept)
{
    const QString path = root + QStringLiteral("/key.png");
    EXPECT_TRUE(thumbnail_codec::writeFileAtomically(path, "first"));
    // The second write reports false and must leave the first content in place.
    EXPECT_FALSE(thumbnail_codec::writeFileAtomically(path, "second"));
    EXPECT_EQ(readAll(path), "first");
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"key.png"}) << "no temporary file left";
}

TEST_F(NoLinkFileSystem, AlbumCopiesAreNumberedAndNeverOverwrite)
{
    DesktopPhotoLibrary library(root + QStringLiteral("/Pictures"));
    const QString source = root + QStringLiteral("/a.jpg");
    QStringList ids;
    // Both rounds rewrite the same source path, so the two copies ask for the same name, a.jpg,
    // with different content. The second must become "a (1).jpg".
    for (const char* content : {"one", "two"}) {
        writeBytes(source, content);
        ids.append(awaitTask(library.saveImage(source, std::nullopt)).id);
    }
    const QString album = library.albumPath();
    EXPECT_EQ(ids, (QStringList{album + "/a.jpg", album + "/a (1).jpg"}));
    EXPECT_EQ(readAll(ids[0]), "one");
    EXPECT_EQ(readAll(ids[1]), "two");
    EXPECT_EQ(QDir(album).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
}

} // namespace
} // namespace pelu

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A thread inherits the mount namespace of the thread that starts it, so this comes before
    // QGuiApplication, which may start threads.
    pelu::test::ExfatVolume::enterOwnMountNamespace();
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The volume is released only after the last test, with the result kept for the exit code.
    pelu::test::ExfatVolume::instance().release();
    return result;
}
