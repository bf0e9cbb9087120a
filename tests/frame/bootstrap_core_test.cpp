// The start-up over the real core, whose database in the documents folder is unreadable: the
// core's start fails with its reason, the start-up writes its failure lines and never launches
// the application, and the database file is left as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "bootstrap_lines.h"
#include "foundation/platform/known_folders.h"
#include "frame/app/orvo_app.h"
#include "frame/bootstrap/orvo_bootstrap.h"
#include "frame/router/app_router.h"
#include "pump_until.h"
#include "test_files.h"

using namespace pelu;

namespace {

// Places the four folders below one root, so that the start-up finds its database in the test's
// own directory.
class Folders final : public KnownFolders {
public:
    explicit Folders(QString root) : root_(std::move(root)) {}
    QString documents() const override { return QDir(root_).filePath(QStringLiteral("Documents")); }
    QString downloads() const override { return QDir(root_).filePath(QStringLiteral("Downloads")); }
    QString temporary() const override { return QDir(root_).filePath(QStringLiteral("tmp")); }
    QString applicationSupport() const override { return QDir(root_).filePath(QStringLiteral("support")); }

private:
    QString root_;
};

TEST(BootstrapOverCore, UnreadableDatabaseStopsTheStartWithTheCoresReason)
{
    QTemporaryDir home;
    auto folders = std::make_shared<Folders>(home.path());
    const QString database = QDir(folders->documents()).filePath(QStringLiteral("pelucore.db"));
    // 25 bytes repeated 200 times make a file of 5000 bytes, filled with text where the core
    // expects a database.
    const QByteArray junk = QByteArray("this was a database once\n").repeated(200);
    test::writeFile(database, junk);
    // Must be in place before the start-up runs, since that is where it learns the documents
    // folder.
    KnownFolders::setInstance(folders);

    int after = 0;
    const QStringList lines = test::captureBootstrapLines([&] {
        auto task = runOrvoBootstrap([]() -> QCoro::Task<void> { co_return; },
                                     [&]() -> QCoro::Task<void> {
                                         ++after;
                                         co_return;
                                     },
                                     QUrl(), router());
        // The core answers later, through the event loop, so the loop is run until the task ends
        // or the limit passes.
        EXPECT_TRUE(test::pumpUntil([&] { return task.isReady(); }, 60000));
    });
    // Put back before the first ASSERT, which would leave the test early and keep these folders
    // for the tests after it.
    KnownFolders::setInstance(nullptr);

    // Guards the index below: with fewer than two lines, size() - 2 would be negative.
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    const QString failure = lines[lines.size() - 2];
    EXPECT_TRUE(failure.startsWith(QStringLiteral("ERROR | 内核初始化失败: InitCore failed: ")))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains(database + QStringLiteral(" is not a database"))) << failure.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("ERROR | 内核初始化堆栈: null"));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("OrvoApp starting"))) << line.toStdString();
    // Neither the callback for after the start nor the application object may be reached once the
    // core has failed.
    EXPECT_EQ(after, 0);
    EXPECT_EQ(OrvoApp::instance(), nullptr);
    EXPECT_EQ(test::readFile(database), junk);
}

} // namespace
