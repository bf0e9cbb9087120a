// Send previews, album copies and the no-replace placement on a real exFAT volume (FUSE over a
// loop device in a mount namespace of this process): no hard links and no RENAME_NOREPLACE there.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "files/gallery/photo_library.h"
#include "files/send_preview.h"
#include "foundation/platform/no_replace_file.h"
#include "gallery_test_support.h"

namespace pelu {
namespace {

using test::awaitTask;
using test::writeBytes;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One exFAT volume for the whole program, mounted in a mount namespace of its own.
class ExfatVolume {
public:
    static ExfatVolume& instance()
    {
        static ExfatVolume volume;
        return volume;
    }
    QString path() const { return mount_; }
    QString skipReason() const { return reason_; }

    // Before any thread starts, so every thread of the program sees the volume and the host
    // never does.
    static bool enterOwnMountNamespace()
    {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    static bool inOwnNamespace;

    void release()
    {
        if (mounted_)
            run({QStringLiteral("umount"), mount_});
        if (!loop_.isEmpty())
            run({QStringLiteral("losetup"), QStringLiteral("-d"), loop_});
        mounted_ = false;
        loop_.clear();
    }

private:
    ExfatVolume()
    {
        if (!inOwnNamespace) {
            reason_ = QStringLiteral("no mount namespace of its own (needs root)");
            return;
        }
        const QString image = dir_.filePath(QStringLiteral("volume.img"));
        mount_ = dir_.filePath(QStringLiteral("mnt"));
        QDir().mkpath(mount_);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20)) {
            reason_ = QStringLiteral("cannot make the image");
            return;
        }
        file.close();
        if (!run({QStringLiteral("mkfs.exfat"), image})) {
            reason_ = QStringLiteral("mkfs.exfat failed (exfatprogs)");
            return;
        }
        QString out;
        if (!run({QStringLiteral("losetup"), QStringLiteral("-f"), QStringLiteral("--show"), image}, &out)) {
            reason_ = QStringLiteral("no loop device");
            return;
        }
        loop_ = out.trimmed();
        if (!run({QStringLiteral("mount.exfat-fuse"), loop_, mount_})) {
            reason_ = QStringLiteral("mount.exfat-fuse failed (exfat-fuse, /dev/fuse)");
            return;
        }
        mounted_ = true;
    }

    static bool run(QStringList command, QString* out = nullptr)
    {
        QProcess p;
        const QString program = command.takeFirst();
        p.start(program, command);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return true;
    }

    QTemporaryDir dir_;
    QString mount_;
    QString loop_;
    QString reason_;
    bool mounted_ = false;
};

bool ExfatVolume::inOwnNamespace = false;

class NoLinkFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExfatVolume& volume = ExfatVolume::instance();
        if (!volume.skipReason().isEmpty())
            GTEST_SKIP() << volume.skipReason().toStdString();
        root = volume.path() + QStringLiteral("/") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(root));
    }
    void TearDown() override
    {
        if (!root.isEmpty())
            QDir(root).removeRecursively();
    }
    QString root;
};

TEST_F(NoLinkFileSystem, TheVolumeRefusesBothCalls)
{
    writeBytes(root + QStringLiteral("/a"), "a");
    EXPECT_NE(::link(QFile::encodeName(root + QStringLiteral("/a")).constData(),
                     QFile::encodeName(root + QStringLiteral("/b")).constData()),
              0);
    EXPECT_TRUE(no_replace_file::callUnsupported(errno)) << errno;
    EXPECT_NE(::renameat2(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/a")).constData(), AT_FDCWD,
                          QFile::encodeName(root + QStringLiteral("/c")).constData(), RENAME_NOREPLACE),
              0);
    EXPECT_TRUE(no_replace_file::callUnsupported(errno)) << errno;
}

struct PlaceCase {
    const char* label;
    bool move;
    bool taken;
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.label;
}

class NoReplacePlacement : public NoLinkFileSystem, public ::testing::WithParamInterface<PlaceCase> {};

// A free name gets the content (a move leaves no source behind); a taken one is never replaced.
TEST_P(NoReplacePlacement, CopiesIntoAFreeNameAndNeverReplaces)
{
    const PlaceCase c = GetParam();
    const QString from = root + QStringLiteral("/from");
    const QString to = root + QStringLiteral("/to");
    writeBytes(from, QByteArray(3 << 20, 'n'));
    if (c.taken)
        writeBytes(to, "old");
    const bool placed = c.move ? no_replace_file::move(from, to) : no_replace_file::link(from, to);
    EXPECT_EQ(placed, !c.taken);
    EXPECT_EQ(readAll(to), c.taken ? QByteArray("old") : QByteArray(3 << 20, 'n'));
    EXPECT_EQ(QFile::exists(from), !(c.move && placed));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoReplacePlacement,
                         ::testing::Values(PlaceCase{"link to a free name", false, false},
                                           PlaceCase{"link to a taken name", false, true},
                                           PlaceCase{"move to a free name", true, false},
                                           PlaceCase{"move to a taken name", true, true}));

TEST_F(NoLinkFileSystem, SendPreviewFilesAreMadeThere)
{
    const QString source = root + QStringLiteral("/photo.png");
    ASSERT_TRUE(QImage(480, 240, QImage::Format_RGB32).save(source));
    SendPreviewCacheHelper::setRootPath(root);
    const auto first = awaitTask(SendPreviewCacheHelper::buildPreviewPathForPath(source));
    const auto second = awaitTask(SendPreviewCacheHelper::buildPreviewPathForPath(source));
    SendPreviewCacheHelper::setRootPath(std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(QImage(*first).size(), QSize(240, 120));
    EXPECT_EQ(QDir(root + QStringLiteral("/send_preview_cache/outgoing")).entryList(QDir::Files | QDir::Hidden).size(),
              2)
        << "no temporary file left";
}

TEST_F(NoLinkFileSystem, AlbumCopiesAreNumberedAndNeverOverwrite)
{
    DesktopPhotoLibrary library(root + QStringLiteral("/Pictures"));
    const QString source = root + QStringLiteral("/a.jpg");
    QStringList ids;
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
    pelu::ExfatVolume::inOwnNamespace = pelu::ExfatVolume::enterOwnMountNamespace();
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    pelu::ExfatVolume::instance().release();
    return result;
}
