/*
 * Runs three start-up steps of the launch against a scripted FFI caller and a scripted
 * connectivity monitor, then checks what they return, report and log. The Launch fixture installs
 * its fake caller in the shared FFICallerFactory and collects RUM reports, so a test body only
 * picks the kind of answer and runs the step. Each step runs inside captureBootstrapLines, which
 * hands back the log lines to compare. One parameter table each covers the discovery snapshot, the
 * app-open report and the order of the background services.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>

#include "bootstrap_lines.h"
#include "bridge/ffi_caller.h"
#include "case_name.h"
#include "frame/bootstrap/orvo_launch.h"
#include "monitoring/rum_monitor.h"
#include "pump_until.h"
#include "qt_printers.h"

using namespace pelu;

namespace {

using Kinds = QList<NetworkConnectivityKind>;
using K = NetworkConnectivityKind;
using core2host_entity::CONNECTION_STATUS_CONNECTED;
using core2host_entity::CONNECTION_STATUS_DISCONNECTED;

// The bridge can reply with a filled response, with a Result that carries an AppError, or with an
// exception. The last two are separate because the tables expect a log line only for the
// exception.
enum class Answer { devices, error, throws };

// Answers the two requests of the launch; every other operation fails.
class FakeCaller final : public IFFICaller {
public:
    Answer answer = Answer::devices;
    // Each entry becomes one device in the reply; an empty list still gives a successful reply,
    // with no devices in it.
    QList<core2host_entity::ConnectionStatus> devices;

// Expands once per entry of PELU_FFI_OPERATIONS into an override that forwards to answerFor. Resp
// is passed explicitly because it appears only in the return type and cannot be deduced, while Req
// is deduced from the argument.
#define PELU_FAKE_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                                 \
    QCoro::Task<Result<core2host::Resp>> method(core2host::Req request) override                                       \
    {                                                                                                                  \
        co_return co_await answerFor<core2host::Resp>(std::move(request));                                             \
    }
    PELU_FFI_OPERATIONS(PELU_FAKE_OPERATION)
#undef PELU_FAKE_OPERATION

private:
    template <typename Resp, typename Req> QCoro::Task<Result<Resp>> answerFor(Req)
    {
        // As this is a coroutine, the exception is kept in the task and reaches the launch code
        // where it awaits the result, not where it makes the call.
        if (answer == Answer::throws)
            throw std::runtime_error("bridge gone");
        if (answer == Answer::error)
            co_return Result<Resp>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, "failed", {}}};
        Resp response;
        // The checks must be `if constexpr`: the template is instantiated for many response types,
        // and a plain `if` would not compile for those that lack these setters.
        if constexpr (std::is_same_v<Resp, core2host::Response_GetAllDeviceInfos>) {
            for (auto status : devices)
                response.add_deviceinfos()->set_connectionstatus(status);
        } else if constexpr (std::is_same_v<Resp, core2host::Response_GetLocalDeviceInfo>) {
            response.mutable_deviceinfo()->set_deviceid("local-id");
        }
        co_return Result<Resp>{response, AppError{}};
    }
};

class FakeMonitor final : public NetworkConnectivityMonitor {
public:
    // With nullopt the check throws; an empty list is different, a successful check that found no
    // connection kind.
    explicit FakeMonitor(std::optional<Kinds> kinds) : kinds_(std::move(kinds)) {}
    QCoro::Task<Kinds> checkConnectivity() override
    {
        if (!kinds_)
            throw std::runtime_error("no interfaces");
        co_return *kinds_;
    }
    BroadcastStream<Kinds>& onConnectivityChanged() override { return changes_; }

private:
    std::optional<Kinds> kinds_;
    // Exists so that the override has a stream to return by reference; the fake itself sends
    // nothing through it.
    BroadcastStream<Kinds> changes_;
};

using test::captureBootstrapLines;

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory gets a pointer to a fixture member, and the observer below captures `this`,
        // so both hooks are valid only while this fixture lives.
        FFICallerFactory::instance().setCallerForTesting(&caller);
        RumMonitor::setReportObserverForTesting([this](const QString& name, const QVariantMap& data) {
            reports.append({name, data});
        });
    }
    void TearDown() override
    {
        // Both hooks are cleared before the fixture is destroyed; otherwise later code in the same
        // process could reach a dead caller or a dead report list.
        FFICallerFactory::instance().setCallerForTesting(nullptr);
        RumMonitor::setReportObserverForTesting(nullptr);
    }
    // Keeps the order and any repeats, so comparing with a one-element list also fails when a
    // report is sent twice.
    QStringList reportNames() const
    {
        QStringList names;
        for (const auto& [name, data] : reports)
            names << name;
        return names;
    }

    FakeCaller caller;
    QList<std::pair<QString, QVariantMap>> reports;
};

struct SnapshotCase {
    const char* name;
    Answer answer;
    QList<core2host_entity::ConnectionStatus> devices;
    // Handed to FakeMonitor, where nullopt means that the check throws. Not used when noMonitor is
    // set.
    std::optional<Kinds> kinds;
    bool noMonitor;
    int expectedDevices;
    int expectedOnline;
    const char* expectedNet;
    const char* expectedLine; // an ERROR line, or ""
};

class DiscoverySnapshot : public Launch, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(DiscoverySnapshot, CountsHomeDevicesAndNamesTheNetwork)
{
    const SnapshotCase& c = GetParam();
    caller.answer = c.answer;
    caller.devices = c.devices;
    // A null monitor is a case of its own: the snapshot has to log an error and still return its
    // data.
    auto monitor = c.noMonitor ? nullptr : std::make_shared<FakeMonitor>(c.kinds);
    RumData data;
    // waitFor blocks until the coroutine has finished, so `data` is assigned and the step's lines
    // are logged before the capture ends.
    const QStringList lines = captureBootstrapLines([&] { data = QCoro::waitFor(collectDiscoverySnapshot(monitor)); });
    EXPECT_EQ(data, (RumData{{"devices", c.expectedDevices}, {"online", c.expectedOnline}, {"net", c.expectedNet}}));
    // An empty expected string demands that nothing was logged; otherwise exactly one line is
    // allowed, so an extra line fails as well.
    if (*c.expectedLine) {
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.expectedLine)});
    } else {
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
}

// The rows fix the precedence of wifi, then mobile, then other: {ethernet, wifi} and {mobile,
// wifi} both give "wifi", and {vpn, ethernet} gives "other". An empty list or a lone `none` gives
// "none", whereas a throwing check or a null monitor gives "other". In countsConnected, connected,
// disconnected, connected yields 3 devices and 2 online. A failed device request leaves both
// counts at 0 but does not disturb the network name, and a failed network check does not stop the
// snapshot either.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscoverySnapshot,
    ::testing::Values(
        SnapshotCase{"noDevicesNoNetwork", Answer::devices, {}, Kinds{}, false, 0, 0, "none", ""},
        SnapshotCase{"networkNone", Answer::devices, {}, Kinds{K::none}, false, 0, 0, "none", ""},
        SnapshotCase{"ethernetOnly", Answer::devices, {}, Kinds{K::ethernet}, false, 0, 0, "other", ""},
        SnapshotCase{"vpnAndEthernet", Answer::devices, {}, Kinds{K::vpn, K::ethernet}, false, 0, 0, "other", ""},
        SnapshotCase{"wifiBeatsEthernet", Answer::devices, {}, Kinds{K::ethernet, K::wifi}, false, 0, 0, "wifi", ""},
        SnapshotCase{"mobile", Answer::devices, {}, Kinds{K::mobile, K::ethernet}, false, 0, 0, "mobile", ""},
        SnapshotCase{"wifiBeatsMobile", Answer::devices, {}, Kinds{K::mobile, K::wifi}, false, 0, 0, "wifi", ""},
        SnapshotCase{"countsConnected",
                     Answer::devices,
                     {CONNECTION_STATUS_CONNECTED, CONNECTION_STATUS_DISCONNECTED, CONNECTION_STATUS_CONNECTED},
                     Kinds{K::wifi},
                     false,
                     3,
                     2,
                     "wifi",
                     ""},
        SnapshotCase{"deviceRequestFails", Answer::error, {}, Kinds{K::wifi}, false, 0, 0, "wifi", ""},
        SnapshotCase{"deviceRequestThrows",
                     Answer::throws,
                     {},
                     Kinds{K::wifi},
                     false,
                     0,
                     0,
                     "wifi",
                     "ERROR | 发现快照获取设备列表失败: bridge gone"},
        SnapshotCase{"networkCheckThrows",
                     Answer::devices,
                     {},
                     std::nullopt,
                     false,
                     0,
                     0,
                     "other",
                     "ERROR | 发现快照获取网络类型失败: no interfaces"},
        SnapshotCase{"noMonitor",
                     Answer::devices,
                     {},
                     std::nullopt,
                     true,
                     0,
                     0,
                     "other",
                     "ERROR | 发现快照获取网络类型失败: no connectivity monitor"}),
    pelu::test::CaseName());

struct AppOpenCase {
    const char* name;
    Answer answer;
    const char* expectedLine;
};

class AppOpen : public Launch, public ::testing::WithParamInterface<AppOpenCase> {};

TEST_P(AppOpen, IsReportedWhateverTheDeviceRequestAnswers)
{
    caller.answer = GetParam().answer;
    const QStringList lines = captureBootstrapLines([&] { QCoro::waitFor(_bindRumDeviceContextAndReportAppOpen()); });
    // The same expectation holds in all three rows: however the device request ends, app_open is
    // sent exactly once.
    EXPECT_EQ(reportNames(), QStringList{"app_open"});
    if (*GetParam().expectedLine) {
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(GetParam().expectedLine)});
    } else {
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
}

// An AppError passes without a log line, while an exception is caught, logged as one ERROR line
// with its text, and not passed on to the caller.
INSTANTIATE_TEST_SUITE_P(
    Table, AppOpen,
    ::testing::Values(AppOpenCase{"answered", Answer::devices, ""}, AppOpenCase{"failed", Answer::error, ""},
                      AppOpenCase{"throws", Answer::throws,
                                  "ERROR | 获取本地设备 ID 失败（仅影响 RUM 设备维度）: bridge gone"}),
    pelu::test::CaseName());

struct BackgroundCase {
    const char* name;
    bool discoveryThrows;
    // The complete log in order, so a missing, extra or moved line fails the test.
    QStringList expected;
};

class BackgroundServicesOrder : public Launch, public ::testing::WithParamInterface<BackgroundCase> {};

// The start-up's last line comes right after the discovery start began, also when discovery
// ends at once (no network) or fails; a failed start stops neither the snapshot nor the banner.
TEST_P(BackgroundServicesOrder, EndsTheStartUpFirstAndRunsEveryService)
{
    const BackgroundCase& c = GetParam();
    bool snapshotStarted = false;
    bool bannerDone = false;
    // The members are filled by position: the discovery start, then the snapshot, then the banner.
    // The lambdas write to the flags by reference, so the flags are declared first and outlive
    // them.
    BackgroundServices services{[&]() -> QCoro::Task<void> {
                                    if (c.discoveryThrows)
                                        throw std::runtime_error("no backend");
                                    // This co_return makes the lambda a coroutine, so the throw
                                    // above ends up in the returned task instead of escaping from
                                    // the call itself.
                                    co_return;
                                },
                                [&]() -> QCoro::Task<void> {
                                    snapshotStarted = true;
                                    co_return;
                                },
                                [&]() -> QCoro::Task<void> {
                                    bannerDone = true;
                                    co_return;
                                }};
    const QStringList lines = captureBootstrapLines([&] {
        _startBackgroundServicesStep(services);
        // The step may return before its services have run, so events are pumped inside the
        // capture until the banner has run; lines logged after the capture ends would be missed.
        test::pumpUntil([&] { return bannerDone; });
    });
    EXPECT_TRUE(snapshotStarted);
    EXPECT_TRUE(bannerDone);
    EXPECT_EQ(lines, c.expected);
}

// The two rows differ only in the fourth line, which tells how discovery ended. END is third in
// both, ahead of that outcome, and the two PackageInfoHelper lines follow even after the
// exception.
INSTANTIATE_TEST_SUITE_P(
    Table, BackgroundServicesOrder,
    ::testing::Values(
        BackgroundCase{"discoveryEndsAtOnce",
                       false,
                       {"INFO | starting background services...", "INFO | NetworkDiscoveryService.instance.start...",
                        "INFO | runOrvoBootstrap END", "INFO | NetworkDiscoveryService started",
                        "INFO | PackageInfoHelper.printInfo...", "INFO | PackageInfoHelper printed"}},
        BackgroundCase{"discoveryThrows",
                       true,
                       {"INFO | starting background services...", "INFO | NetworkDiscoveryService.instance.start...",
                        "INFO | runOrvoBootstrap END", "ERROR | 网络发现启动异常: no backend",
                        "INFO | PackageInfoHelper.printInfo...", "INFO | PackageInfoHelper printed"}}),
    pelu::test::CaseName());

} // namespace
