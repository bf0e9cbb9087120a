// FFICallManager and FFICaller against the real stand-in core. Runs in its own network namespace.

#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_caller.h"
#include "bridge_test_support.h"
#include "foundation/platform/known_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace pelu {
namespace {

// Gives each known folder its own subdirectory of one root. The paths are only computed here, not
// created, so a test that needs one on disk has to make it first.
class HomeFolders : public KnownFolders {
public:
    explicit HomeFolders(const QString& root) : root_(root) {}
    QString documents() const override { return QDir(root_).filePath("Documents"); }
    QString downloads() const override { return QDir(root_).filePath("Downloads"); }
    QString temporary() const override { return QDir(root_).filePath("tmp"); }
    QString applicationSupport() const override { return QDir(root_).filePath("support"); }

private:
    QString root_;
};

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last hit: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs the whole path from init() to a logged answer on the process-wide manager. The counts of
// exactly one start and one set of handlers hold only if nothing in this process has started the
// manager before.
TEST(CallManagerCoreTest, StartsTheCoreOnceAndAnswersThroughTheCaller)
{
    test::app();
    QTemporaryDir home;
    auto folders = std::make_shared<HomeFolders>(home.path());
    QDir().mkpath(folders->documents());
    KnownFolders::setInstance(folders);
    AppLogger::instance().init(folders->documents());

    // Two starts at once share the one in flight.
    testing::internal::CaptureStdout();
    // Started runs the coroutine up to its first suspension in the constructor, so the first init
    // is already in flight when the second is made on the next line.
    test::Started<FFICallManager::InitResult> first(FFICallManager::instance().init());
    test::Started<FFICallManager::InitResult> second(FFICallManager::instance().init());
    // Waiting spins the event loop, on which both starts finish. The limit of 60 seconds replaces
    // the default of 5 to leave room for a real core to start.
    const auto [bridgeError, coreError] = first.wait(60000);
    const auto [secondBridge, secondCore] = second.wait(60000);
    // The capture ends before the checks, so that failure messages from googletest reach the real
    // standard output.
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bridgeError.isOk()) << bridgeError.toString().toStdString();
    EXPECT_TRUE(coreError.isOk()) << coreError.toString().toStdString();
    EXPECT_TRUE(secondBridge.isOk());
    EXPECT_TRUE(secondCore.isOk());
    EXPECT_TRUE(FFICallManager::instance().isInitialized());
    // Two callers, yet one start, one wait and one completion: the second call took the result of
    // the first instead of running the steps again.
    EXPECT_EQ(count(console, "FFICallManager | INFO | CoreFfi.initialize..."), 1);
    EXPECT_EQ(count(console, "FFICallManager | INFO | init already running, waiting for it"), 1);
    EXPECT_EQ(count(console, "FFICallManager | INFO | init completed successfully"), 1);
    EXPECT_EQ(count(console,
                    "FFICallManager | INFO | _initCore returned: AppError(code: AppErrorCode.OK\n"
                    "message: null\nstackTrace: null\n)"),
              1);

    // The text searched for means "registered event handler". The total of eight, together with
    // one hit for each of the eight names below, rules out both a missing handler and a duplicate
    // or extra one.
    const QStringList registered = test::appLogLinesWith(QStringLiteral("已注册事件处理器: "));
    EXPECT_EQ(registered.size(), 8);
    for (const char* kind : {"fafUnknownEvent", "connectedDeviceChanged", "newReceivedRecord", "sentRecordChanged",
                             "receivedRecordChanged", "deviceInfoChanged", "logMessage", "clipboardTextReceived"}) {
        EXPECT_EQ(
            test::appLogLinesWith(QStringLiteral("INFO | 已注册事件处理器: Event_Fireforget.") + QLatin1String(kind))
                .size(),
            1)
            << kind;
    }
    // The first message reports that the event stream was initialised, the second that it already
    // was. One of the former and none of the latter show that the shared start reached this step a
    // single time.
    EXPECT_EQ(test::appLogLinesWith(QStringLiteral("INFO | FFIEventStream 初始化成功")).size(), 1);
    EXPECT_TRUE(test::appLogLinesWith(QStringLiteral("FFIEventStream 已经初始化")).isEmpty());

    // After a successful start a further init does nothing.
    testing::internal::CaptureStdout();
    const auto [againBridge, againCore] = test::run(FFICallManager::instance().init());
    const std::string again = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(againBridge.isOk());
    EXPECT_TRUE(againCore.isOk());
    // The start line is still printed, now with the flag set, and the early return follows before
    // the bridge is touched, which is why the initialize line must be missing.
    EXPECT_NE(again.find("FFICallManager | INFO | init START, _initialized=true"), std::string::npos);
    EXPECT_NE(again.find("FFICallManager | INFO | already initialized, returning"), std::string::npos);
    EXPECT_EQ(again.find("CoreFfi.initialize..."), std::string::npos);

    // The structured binding takes the payload and the error apart. The error is asserted first,
    // because the payload is dereferenced below.
    auto [info, error] = test::run(FFICallerFactory::instance().caller().getLocalDeviceInfo({}), 15000);
    ASSERT_TRUE(error.isOk()) << error.toString().toStdString();
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->deviceinfo().deviceid().empty());

    const QStringList requests =
        test::appLogLinesWith(QStringLiteral("[FFI] \u27A1\uFE0F Request [GetLocalDeviceInfo] "));
    // A fatal check, since requests[0] is read next.
    ASSERT_EQ(requests.size(), 1);
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b. The end anchor also shows that this operation logs nothing after
    // its id.
    const QRegularExpression requestLine("INFO \\| \\[FFI\\] \u27A1\uFE0F Request \\[GetLocalDeviceInfo\\] requestId=("
                                         "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})$");
    const auto match = requestLine.match(requests[0]);
    ASSERT_TRUE(match.hasMatch()) << requests[0].toStdString();
    const QString id = match.captured(1);
    // Searching by the captured id ties the response line to this very request.
    const QStringList responses =
        test::appLogLinesWith(QStringLiteral("INFO | [FFI] \u2B05\uFE0F Response [GetLocalDeviceInfo] requestId=") +
                              id + QStringLiteral(" success ("));
    ASSERT_EQ(responses.size(), 1);
    // The duration varies from run to run, so only its form is checked. The bracket closing right
    // after "ms" means that no summary was added for this operation.
    EXPECT_TRUE(QRegularExpression(" success \\(\\d+ms\\)$").match(responses[0]).hasMatch())
        << responses[0].toStdString();
}

} // namespace
} // namespace pelu
