// The system launcher against a private session bus with a fake file manager, and a stub
// xdg-open first in PATH. Run under dbus-run-session.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "files/preview_actions.h"
#include "foundation/platform/file_launcher.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;

namespace {

// Fixture in which the file manager service is absent until a test calls startFileManager(). The
// fake service and the stub share one record file, so recorded() shows which route the launcher
// took.
class FileLauncherDbusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(dir.isValid());
        writeFile(file(), "hello");
        QDir().mkpath(dir.path() + "/bin");
        // The stub records its arguments and exits with STUB_EXIT, writing STUB_ERR to stderr.
        writeFile(dir.path() + "/bin/xdg-open",
                  "#!/bin/sh\necho \"xdg-open $*\" >> \"$STUB_RECORD\"\n"
                  "[ -n \"$STUB_ERR\" ] && echo \"$STUB_ERR\" >&2\nexit ${STUB_EXIT:-0}\n");
        // The stub is a script, so the shell that runs it needs read permission as well as execute
        // permission.
        QFile::setPermissions(dir.path() + "/bin/xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The stub's folder goes in front of the old PATH. The change outlives the test, so every
        // SetUp puts its own folder ahead of those from earlier tests.
        qputenv("PATH", (dir.path() + "/bin:").toUtf8() + qgetenv("PATH"));
        qputenv("STUB_RECORD", record().toUtf8());
        // Environment variables belong to the process, not to the test. Left in place, an exit
        // code of 3 or 4 from one test would make the stub fail in the next.
        qunsetenv("STUB_EXIT");
        qunsetenv("STUB_ERR");
    }
    void TearDown() override
    {
        // Ending the process closes its bus connection, which frees the service name, so the next
        // test starts without a file manager.
        if (fileManager.state() != QProcess::NotRunning) {
            fileManager.kill();
            fileManager.waitForFinished();
        }
    }
    QString file() const { return dir.path() + "/docs/report v2.txt"; }
    QString record() const { return dir.path() + "/record.txt"; }
    QStringList recorded() const { return QString::fromUtf8(readFile(record())).split('\n', Qt::SkipEmptyParts); }
    void startFileManager()
    {
        fileManager.start("/usr/bin/python3", {QString(PELU_SOURCE_DIR "/tests/files/fake_file_manager.py"), record()});
        ASSERT_TRUE(fileManager.waitForStarted());
        auto* bus = QDBusConnection::sessionBus().interface();
        // A started process has not necessarily claimed its bus name yet, so this waits up to 60
        // seconds for it while events keep running.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return bus->isServiceRegistered("org.freedesktop.FileManager1").value(); }, 60000));
    }

    QTemporaryDir dir;
    QProcess fileManager;
};

TEST_F(FileLauncherDbusTest, RevealGoesToTheFileManagerService)
{
    startFileManager();
    const QString uri = QUrl::fromLocalFile(file()).toString(QUrl::FullyEncoded);
    const QString folderUri = QUrl::fromLocalFile(dir.path() + "/docs").toString(QUrl::FullyEncoded);
    EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::revealInFileManager(file())), DesktopFileRevealResult::success);
    EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::revealInFileManager(dir.path() + "/docs")),
              DesktopFileRevealResult::success);
    // Comparing the whole list also proves that xdg-open was not called, since the stub would have
    // added its own line.
    EXPECT_EQ(recorded(), (QStringList{"ShowItems " + uri, "ShowFolders " + folderUri}));
}

TEST_F(FileLauncherDbusTest, WithoutTheServiceTheFolderOpensWithXdgOpen)
{
    EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::revealInFileManager(file())), DesktopFileRevealResult::success);
    EXPECT_EQ(recorded(), QStringList{"xdg-open " + dir.path() + "/docs"});
    // Child processes inherit the environment as it is when they start, so only the next xdg-open
    // call exits with 3.
    qputenv("STUB_EXIT", "3");
    EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::revealInFileManager(file())), DesktopFileRevealResult::failed);
}

TEST_F(FileLauncherDbusTest, OpenWithTypeAwaitsXdgOpen)
{
    SystemFileLauncher launcher;
    const OpenFileAnswer opened = QCoro::waitFor(launcher.openWithType(file(), "text/plain"));
    EXPECT_TRUE(opened.opened());
    EXPECT_EQ(recorded(), QStringList{"xdg-open " + file()});
    qputenv("STUB_EXIT", "4");
    qputenv("STUB_ERR", "no method available");
    const OpenFileAnswer failed = QCoro::waitFor(launcher.openWithType(file(), "text/plain"));
    // The exit code comes back as `kind` and the stderr text as `message`, without the newline
    // that echo adds.
    EXPECT_EQ(failed.kind, 4);
    EXPECT_EQ(failed.message, "no method available");
    // No portal on this bus: "*/*" reports the missing service.
    auto missingService = [&]() -> QCoro::Task<bool> {
        try {
            co_await launcher.openWithType(file(), "*/*");
        } catch (const MissingPlatformService&) {
            co_return true;
        }
        co_return false;
    };
    // The lambda captures by reference and its coroutine reads those captures through the closure,
    // so the closure is a named local that outlives the wait.
    EXPECT_TRUE(QCoro::waitFor(missingService()));
}

} // namespace
