// FFICallManager's start against a fake core: failures at each step, a retry, the parameters sent.

#include "bridge/core_ffi.h"
#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_event_stream.h"
#include "bridge_test_support.h"
#include "case_name.h"
#include "foundation/platform/known_folders.h"
#include "foundation/platform/platform_info.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace pelu {
namespace {

// Registered during static initialisation, so it is in place before the tests run. googletest
// takes ownership of the environment and deletes it itself.
auto* const environment = ::testing::AddGlobalTestEnvironment(new test::LogEnvironment);

class Platform : public PlatformInfo {
public:
    // The outer blanks and the double tab are there to be cleaned up: the start parameters checked
    // below must carry "lab box".
    QString deviceName() const override { return QStringLiteral(" lab\t\tbox "); }
    QString deviceId() const override { return QStringLiteral("id"); }
    // Expected to arrive in the start parameters as PLATFORM_LINUX.
    QString osName() const override { return QStringLiteral("linux"); }
    QString osVersion() const override { return QStringLiteral("12"); }
};

// Makes three attempts on the same manager and the same fake core, changing one condition before
// each. The order matters: the event stream set up by the second attempt is still there in the
// third, and the call count of the fake adds up over all of them.
TEST(CallManagerTest, FailedStartsReportTheirStepAndARetrySucceeds)
{
    QTemporaryDir home;
    // Kept under its concrete type so that the paths can be filled in later, while the manager is
    // already using the object. Until then both folders are unset.
    auto folders = std::make_shared<test::FixedFolders>();
    KnownFolders::setInstance(folders);
    PlatformInfo::setInstance(std::make_shared<Platform>());
    auto core = std::make_shared<test::FakeCore>();
    // Puts the fake behind CoreFfi before the manager makes its first call, so that no real
    // library is used.
    CoreFfi::resetForTesting(core);
    FFICallManager& manager = FFICallManager::instance();

    // 1. The bridge cannot start: the core error is OK and nothing else happens.
    core->initializeHostApiResult = 0;
    // Output is captured anew for each failing attempt, so the error line found below belongs to
    // this attempt.
    testing::internal::CaptureStdout();
    auto [bridge1, core1] = test::run(manager.init());
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bridge1.code, AppErrorCode::FFI_INITIALIZE_ERROR);
    EXPECT_EQ(bridge1.message, QString("InitializeHostApi returned failure"));
    // The core step was not reached, so it has no failure of its own to report and the bridge
    // error alone tells what went wrong.
    EXPECT_TRUE(core1.isOk());
    EXPECT_NE(console.find("FFICallManager | ERROR | FFI 初始化失败，提前返回: InitializeHostApi "
                           "returned failure"),
              std::string::npos);
    // The event stream comes after the bridge in the start order, so a bridge failure must leave
    // it untouched.
    EXPECT_FALSE(FFIEventStream::instance().isInitialized());
    EXPECT_FALSE(manager.isInitialized());

    // 2. The bridge starts but there is no documents folder: the core is not started.
    core->initializeHostApiResult = 1;
    testing::internal::CaptureStdout();
    auto [bridge2, core2] = test::run(manager.init());
    console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bridge2.isOk());
    EXPECT_EQ(core2.code, AppErrorCode::FFI_INITIALIZE_ERROR);
    EXPECT_EQ(core2.message, QString("Failed to initialize core: the documents folder is not available"));
    // The folder is checked before the core is called, so the fake has not seen a start yet.
    EXPECT_EQ(core->initCoreCalls, 0);
    // The stream stays initialised although the start as a whole failed. The next attempt runs
    // into this.
    EXPECT_TRUE(FFIEventStream::instance().isInitialized());
    EXPECT_NE(console.find("FFICallManager | ERROR | init failed with coreInitError: Failed to "
                           "initialize core: the documents folder is not available"),
              std::string::npos);
    EXPECT_FALSE(manager.isInitialized());

    // 3. With the folders in place the start succeeds.
    folders->documentsDir = QDir(home.path()).filePath("Documents");
    folders->downloadsDir = QDir(home.path()).filePath("Downloads");
    auto [bridge3, core3] = test::run(manager.init());
    EXPECT_TRUE(bridge3.isOk());
    EXPECT_TRUE(core3.isOk()) << core3.toString().toStdString();
    EXPECT_TRUE(manager.isInitialized());
    // One call over all three attempts, since the first two stopped before the core.
    EXPECT_EQ(core->initCoreCalls, 1);
    // The warning says that the stream was already initialised. It comes from the third attempt
    // meeting the stream of the second, and it does not make the start fail.
    EXPECT_EQ(test::appLogLinesWith(QStringLiteral("WARN | FFIEventStream 已经初始化")).size(), 1);

    // The fake parsed these from the bytes it was handed, so the checks cover what survives
    // serialisation. Reading them is in order now because the start has finished.
    const core2host::InitCoreParams& sent = core->lastParams;
    // The fake posts its answers and events to these two ports, so both have to be filled in.
    EXPECT_NE(sent.asynccallport(), 0);
    EXPECT_NE(sent.eventport(), 0);
    EXPECT_EQ(sent.devicename(), "lab box");
    EXPECT_EQ(sent.deviceplatform(), core2host_entity::PLATFORM_LINUX);
    EXPECT_FALSE(sent.has_defaultdeviceicon());
    EXPECT_EQ(QString::fromStdString(sent.downloadpath()), folders->downloadsDir);
    EXPECT_EQ(QString::fromStdString(sent.dbdirpath()), folders->documentsDir);
    // The core's logs go into a subfolder of the documents folder, while the database directory is
    // the documents folder itself.
    EXPECT_EQ(QString::fromStdString(sent.logdirpath()), QDir(folders->documentsDir).filePath("logs/core"));
    EXPECT_FALSE(sent.enablehostlogpush());
    EXPECT_EQ(sent.mdnsmode(), core2host::MDNS_MODE_HOST);

    // The folders point into the temporary directory that is removed at the end of this test, so
    // they are taken out first. The checks above are EXPECTs, which do not leave the test when
    // they fail.
    KnownFolders::setInstance(nullptr);
    PlatformInfo::setInstance(nullptr);
}

struct CallCase {
    const char* name;
    // Returning nullopt makes the fake post nothing, which the caller sees as a timeout.
    std::function<std::optional<core2host::FFIResponse>(const core2host::FFIRequest&)> answer;
    // Whether the caller gets the response object, which is separate from whether the core sent
    // one.
    bool present;
    AppErrorCode code;
};

class ManagerCallTest : public ::testing::TestWithParam<CallCase> {};

// Starts a fresh fake core for each row and makes one call. The start is needed because the fake
// learns the port for its answers from the start parameters.
TEST_P(ManagerCallTest, GivesTheResponseOnlyOnSuccess)
{
    const CallCase& c = GetParam();
    auto core = std::make_shared<test::FakeCore>();
    CoreFfi::resetForTesting(core);
    ASSERT_FALSE(test::run(CoreFfi::initCore(core2host::InitCoreParams())).has_value());
    core->responder = c.answer;
    // The limit of 200 ms keeps the unanswered row short and lies well below the 5 seconds after
    // which run() itself would throw.
    auto [response, error] =
        test::run(FFICallManager::instance().call(test::requestWithId("m-1"), std::chrono::milliseconds(200)));
    EXPECT_EQ(response.has_value(), c.present);
    EXPECT_EQ(error.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ManagerCallTest,
    ::testing::Values(CallCase{"Answered", [](const auto& r) { return std::optional(test::answerTo(r.requestid())); },
                               true, AppErrorCode::OK},
                      // Without metadata an answer counts as a success, payload or not.
                      CallCase{"NoMetadataNoPayload",
                               [](const auto& r) {
                                   // Only the id is set. It has to be echoed, since it is what
                                   // links an answer to its call.
                                   core2host::FFIResponse response;
                                   response.set_requestid(r.requestid());
                                   return std::optional(response);
                               },
                               true, AppErrorCode::OK},
                      CallCase{"SystemError",
                               [](const auto& r) {
                                   // The payload is still in place here, so it is the error code
                                   // alone that makes the manager withhold the response.
                                   auto response = test::answerTo(r.requestid());
                                   response.mutable_metadata()->set_errcode(core2host::SYSTEM_ERROR);
                                   return std::optional(response);
                               },
                               false, AppErrorCode::FFI_CALL_ERROR},
                      CallCase{"NoAnswer", [](const auto&) { return std::optional<core2host::FFIResponse>(); }, false,
                               AppErrorCode::FFI_CALL_REQUEST_TIMEOUT}),
    pelu::test::CaseName());

} // namespace
} // namespace pelu
