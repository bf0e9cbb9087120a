#include "foundation/platform/known_folders.h"
#include "foundation/platform/platform_info.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelu {
namespace {

class PeluHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hadHome_ = qEnvironmentVariableIsSet("PELU_HOME");
        savedHome_ = qgetenv("PELU_HOME");
    }
    void TearDown() override
    {
        if (hadHome_)
            qputenv("PELU_HOME", savedHome_);
        else
            qunsetenv("PELU_HOME");
    }
    bool hadHome_ = false;
    QByteArray savedHome_;
};

TEST_F(PeluHomeTest, FoldersLieBelowTheOverriddenHome)
{
    QTemporaryDir home;
    qputenv("PELU_HOME", home.path().toUtf8());
    SystemKnownFolders folders;
    EXPECT_EQ(folders.documents(), home.path() + QStringLiteral("/Documents"));
    EXPECT_EQ(folders.downloads(), home.path() + QStringLiteral("/Downloads"));
    EXPECT_EQ(folders.temporary(), home.path() + QStringLiteral("/tmp"));
    EXPECT_TRUE(folders.applicationSupport().startsWith(home.path() + QStringLiteral("/.local/share")));
}

// Callers make only their own folder in it (the thumbnail cache, 0700), as in the system's.
TEST_F(PeluHomeTest, TheTemporaryFolderOfAFreshHomeExists)
{
    QTemporaryDir home;
    qputenv("PELU_HOME", home.path().toUtf8());
    EXPECT_TRUE(QFileInfo(SystemKnownFolders().temporary()).isDir());
}

TEST_F(PeluHomeTest, WithoutOverrideTheStandardLocationsAreUsed)
{
    qunsetenv("PELU_HOME");
    SystemKnownFolders folders;
    EXPECT_EQ(folders.documents(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(folders.downloads(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

TEST(PlatformInfoTest, DeviceIdIsTheTrimmedMachineIdWithAFallback)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("machine-id"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("  0123456789abcdef0123456789abcdef\n");
    file.close();
    EXPECT_EQ(SystemPlatformInfo(path).deviceId(), QStringLiteral("0123456789abcdef0123456789abcdef"));

    const QString fallback = QString::fromUtf8(QSysInfo::machineUniqueId()).trimmed();
    EXPECT_EQ(SystemPlatformInfo(dir.filePath(QStringLiteral("missing"))).deviceId(), fallback);
}

TEST(PlatformInfoTest, ReportsLinuxAndTheHostName)
{
    SystemPlatformInfo info;
    EXPECT_EQ(info.osName(), QStringLiteral("linux"));
    EXPECT_EQ(info.deviceName(), QSysInfo::machineHostName());
    EXPECT_FALSE(info.osVersion().isEmpty());
}

class FakePlatformInfo : public PlatformInfo {
public:
    QString deviceName() const override { return QStringLiteral("Desk"); }
    QString deviceId() const override { return QStringLiteral("id-1"); }
    QString osName() const override { return QStringLiteral("linux"); }
    QString osVersion() const override { return QStringLiteral("12"); }
};

TEST(PlatformInfoTest, InstanceCanBeReplacedAndRestored)
{
    PlatformInfo::setInstance(std::make_shared<FakePlatformInfo>());
    EXPECT_EQ(PlatformInfo::instance().deviceName(), QStringLiteral("Desk"));
    PlatformInfo::setInstance(nullptr);
    EXPECT_EQ(PlatformInfo::instance().deviceName(), QSysInfo::machineHostName());
}

} // namespace
} // namespace pelu
