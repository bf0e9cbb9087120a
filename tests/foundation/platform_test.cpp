/*
 * Checks the folders, the device facts and the replaceable platform instance on a Linux system.
 * The folder test rewrites environment variables of the whole process, so its fixture saves them
 * first and puts them back afterwards. The device id is read from a file whose path the test
 * passes in, and the instance test swaps a shared object and restores it.
 */
#include "foundation/platform/known_folders.h"
#include "foundation/platform/platform_info.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace pelu {
namespace {

// Each copy of the application run by the end-to-end tests has a HOME of its own; its folders
// follow that HOME.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kNames) {
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            // The XDG variables take precedence over paths derived from HOME, so a value from the
            // caller's session would lead the folders away from the test's home.
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, set, value] : saved_) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    struct Saved {
        const char* name;
        // Tells an unset variable from one set to an empty value, which qgetenv() returns alike;
        // TearDown() removes the first and restores the second.
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

TEST_F(HomeTest, FoldersLieBelowHome)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    SystemKnownFolders folders;
    EXPECT_EQ(folders.documents(), home.path() + QStringLiteral("/Documents"));
    EXPECT_EQ(folders.downloads(), home.path() + QStringLiteral("/Downloads"));
    EXPECT_TRUE(folders.applicationSupport().startsWith(home.path() + QStringLiteral("/.local/share")));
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

    // With no file to read, the id comes from Qt's own machine id, trimmed the same way.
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
    // Null brings the system's own object back; the instance is shared by the whole process, so
    // later tests would otherwise still see Desk.
    PlatformInfo::setInstance(nullptr);
    EXPECT_EQ(PlatformInfo::instance().deviceName(), QSysInfo::machineHostName());
}

} // namespace
} // namespace pelu
