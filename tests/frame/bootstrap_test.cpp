/*
 * Runs the start-up with a documents folder that fails and the launch with nothing to show, and
 * reads the outcome from the console lines. In the table cases a fake folder provider makes one
 * early step fail; the callbacks count whether the parts before and after the core's start were
 * reached. The provider is shared by the process, so it is installed before the run and removed
 * after it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "bootstrap_lines.h"
#include "case_name.h"
#include "foundation/platform/known_folders.h"
#include "frame/app/orvo_app.h"
#include "frame/bootstrap/orvo_bootstrap.h"
#include "frame/router/app_router.h"
#include "qt_printers.h"
#include "settings/ad_controller.h"
#include "settings/ad_policy_cubit.h"

using namespace pelu;

namespace {

using test::captureBootstrapLines;

class Folders final : public KnownFolders {
public:
    explicit Folders(QString documents, bool throws) : documents_(std::move(documents)), throws_(throws) {}
    QString documents() const override
    {
        // Covers the step that asks for the folder; the exception text comes back at the end of
        // the expected log line.
        if (throws_)
            throw std::runtime_error("documents unavailable");
        return documents_;
    }
    QString downloads() const override { return documents_; }
    QString temporary() const override { return documents_; }
    QString applicationSupport() const override { return documents_; }

private:
    QString documents_;
    bool throws_;
};

struct StepFailureCase {
    const char* name;
    bool throws;
    bool documentsIsAFile;
    const char* lastLine;
};

class BootstrapStepFailure : public ::testing::TestWithParam<StepFailureCase> {};

// A failing documents or store step stops the start-up like a failed core start: logged on
// the console, no crash, the core is never started.
TEST_P(BootstrapStepFailure, StopsBeforeTheCoreStarts)
{
    const StepFailureCase& c = GetParam();
    QTemporaryDir dir;
    QString documents = dir.filePath(QStringLiteral("Documents"));
    if (c.documentsIsAFile) {
        // Opening for writing creates a plain file at the documents path, so the store cannot make
        // its folder below it.
        QFile file(documents);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    KnownFolders::setInstance(std::make_shared<Folders>(documents, c.throws));
    int before = 0, after = 0;
    const QStringList lines = captureBootstrapLines([&] {
        auto task = runOrvoBootstrap(
            [&]() -> QCoro::Task<void> {
                ++before;
                co_return;
            },
            [&]() -> QCoro::Task<void> {
                ++after;
                co_return;
            },
            QUrl(), router());
        // No event loop is run here: both failures come before the start-up has to wait, so the
        // task is finished when the call returns.
        EXPECT_TRUE(task.isReady());
    });
    KnownFolders::setInstance(nullptr);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
    ASSERT_GE(lines.size(), 7) << lines.join('\n').toStdString();
    // The first seven lines are the same for both cases and show that the failure comes after the
    // monitor step, not earlier.
    EXPECT_EQ(lines.mid(0, 7),
              (QStringList{"INFO | runOrvoBootstrap START", "INFO | toolkit binding init...",
                           "INFO | toolkit binding ready", "INFO | beforeAppRun...", "INFO | beforeAppRun done",
                           "INFO | RumMonitor.init...", "INFO | RumMonitor ready"}));
    // Compared by its beginning, because the store's message goes on after the expected text.
    EXPECT_TRUE(lines.last().startsWith(QString::fromUtf8(c.lastLine))) << lines.last().toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("FFICallManager"))) << line.toStdString();
}

// Without a window or an engine the launch stops with the failure line instead of starting
// the root application (and, after it, discovery); the advertising controller goes with it.
TEST(BootstrapLaunch, StopsWithoutWindowOrEngine)
{
    // A QPointer turns null when its object is deleted, which lets the last checks see that the
    // launch took the controller down.
    QPointer<AdController> adController(
        new AdController(new AdPolicyCubit(nullptr), std::make_unique<NoOpAdManager>()));
    OrvoApp* app = nullptr;
    const QStringList lines = captureBootstrapLines([&] { app = _startOrvoApp(router(), adController, QUrl()); });
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(lines, QStringList{"ERROR | OrvoApp 启动失败: no window, no engine"});
    EXPECT_TRUE(adController.isNull());
    EXPECT_EQ(OrvoApp::instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, BootstrapStepFailure,
                         ::testing::Values(StepFailureCase{"documentsThrows", true, false,
                                                           "ERROR | documentsDirectory 失败: documents unavailable"},
                                           StepFailureCase{
                                               "storeCannotOpen", false, true,
                                               "ERROR | persisted-state store 失败: cannot create the state folder: "}),
                         pelu::test::CaseName());

} // namespace
