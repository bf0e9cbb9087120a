/*
 * Runs the launch work that goes on beside the interface: the app-open report, the start of
 * discovery, a delayed snapshot of devices and network, and the package information.
 * _startBackgroundServicesStep starts the chain without waiting, and _startBackgroundServices
 * takes its steps from a BackgroundServices value, so other functions can stand in for the
 * application's. Each step catches its own exceptions and logs them, so that one failure does not
 * stop the next step.
 */
#include "frame/bootstrap/orvo_launch.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "bridge/ffi_caller.h"
#include "bridge/helpers/package_info_helper.h"
#include "discovery/network_discovery_service.h"
#include "foundation/exception_text.h"
#include "foundation/precise_delay.h"
#include "foundation/unawaited_task.h"
#include "frame/bootstrap/orvo_bootstrap.h"
#include "monitoring/rum_monitor.h"

namespace pelu {

namespace {

QString errorText()
{
    // Valid only inside a catch block, where std::current_exception() is the exception being
    // handled; logError has the same condition.
    return exceptionText(std::current_exception());
}

void logError(const QString& prefix)
{
    _bootstrapLog(prefix + errorText(), QStringLiteral("ERROR"));
}

// One turn of the event loop.
QCoro::Task<void> nextTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

QCoro::Task<void> _bindRumDeviceContextAndReportAppOpen()
{
    // Stays empty when the request throws, returns an error or has no answer. The two try blocks
    // are separate so that "app_open" is still reported in these cases; only a failure to bind the
    // context prevents it.
    std::optional<QString> deviceId;
    try {
        auto [answer, error] = co_await FFICallerFactory::instance().caller().getLocalDeviceInfo({});
        if (error.isOk() && answer)
            deviceId = QString::fromStdString(answer->deviceinfo().deviceid());
    } catch (...) {
        logError(QStringLiteral("获取本地设备 ID 失败（仅影响 RUM 设备维度）: "));
    }
    try {
        co_await RumMonitor::setDeviceContext(deviceId);
        RumMonitor::reportLog(QStringLiteral("app_open"));
    } catch (...) {
        logError(QStringLiteral("RUM 设备上下文绑定失败: "));
    }
}

QString networkKindName(const QList<NetworkConnectivityKind>& kinds)
{
    // The order of the tests sets the priority: {mobile, wifi} gives "wifi", an empty list gives
    // "none", and a list with none of the three named kinds gives "other".
    if (kinds.contains(NetworkConnectivityKind::wifi))
        return QStringLiteral("wifi");
    if (kinds.contains(NetworkConnectivityKind::mobile))
        return QStringLiteral("mobile");
    if (kinds.isEmpty() || kinds.contains(NetworkConnectivityKind::none))
        return QStringLiteral("none");
    return QStringLiteral("other");
}

QCoro::Task<RumData> collectDiscoverySnapshot(std::shared_ptr<NetworkConnectivityMonitor> monitor)
{
    int devices = 0;
    int online = 0;
    try {
        core2host::Request_GetAllDeviceInfos request;
        request.set_homevisibleonly(true);
        auto [answer, error] = co_await FFICallerFactory::instance().caller().getAllDeviceInfos(request);
        if (error.isOk() && answer) {
            // With three listed devices of which two are connected, devices is 3 and online is 2.
            // An error answer leaves both at 0 without a log line.
            devices = answer->deviceinfos_size();
            for (const auto& info : answer->deviceinfos()) {
                if (info.connectionstatus() == core2host_entity::CONNECTION_STATUS_CONNECTED)
                    ++online;
            }
        }
    } catch (...) {
        logError(QStringLiteral("发现快照获取设备列表失败: "));
        // An exception could come after part of the counting, so both numbers go back to 0
        // together.
        devices = online = 0;
    }
    QString net = QStringLiteral("other");
    try {
        // Thrown so that a missing monitor takes the same path as a failed check: logged, with
        // "other" as the network.
        if (!monitor)
            throw std::runtime_error("no connectivity monitor");
        net = networkKindName(co_await monitor->checkConnectivity());
    } catch (...) {
        logError(QStringLiteral("发现快照获取网络类型失败: "));
        net = QStringLiteral("other");
    }
    co_return RumData{
        {QStringLiteral("devices"), devices}, {QStringLiteral("online"), online}, {QStringLiteral("net"), net}};
}

QCoro::Task<void> _reportDiscoverySnapshot()
{
    try {
        // Awaited outside the condition: this compiler never frees a task awaited inside one.
        const bool waited = co_await waitPreciselyUnlessQuit(std::chrono::seconds(15));
        // False means the application quit during the wait; nothing is reported then.
        if (!waited)
            co_return;
        // The monitor is fetched after the wait, so the snapshot uses the one the discovery
        // service has at that time.
        const RumData data =
            co_await collectDiscoverySnapshot(NetworkDiscoveryService::instance().connectivityMonitor());
        RumMonitor::reportLog(QStringLiteral("discovery_snapshot"), data);
    } catch (...) {
        logError(QStringLiteral("发现快照上报失败: "));
    }
}

BackgroundServices BackgroundServices::ofApplication()
{
    // The order must match the fields of the struct: all three have the same type, so swapped
    // entries would still compile. The services are looked up when a function is called, not here.
    return {[] { return NetworkDiscoveryService::instance().start(); }, [] { return _reportDiscoverySnapshot(); },
            [] { return PackageInfoHelper::printInfo(); }};
}

QCoro::Task<void> _startBackgroundServices(BackgroundServices services)
{
    _bootstrapLog(QStringLiteral("NetworkDiscoveryService.instance.start..."));
    try {
        // The start runs up to its first wait here; the rest of it is awaited a turn later,
        // so that the start-up's last line never waits for it.
        auto starting = services.startDiscovery();
        co_await nextTurn();
        // An exception from the discovery start, including its first part, is rethrown by this
        // await and so reaches the catch below.
        co_await std::move(starting);
        _bootstrapLog(QStringLiteral("NetworkDiscoveryService started"));
    } catch (...) {
        logError(QStringLiteral("网络发现启动异常: "));
    }
    // Not awaited, because the snapshot waits 15 s first and would delay the package information
    // by that time.
    startUnawaited(services.reportDiscoverySnapshot(), QStringLiteral("_reportDiscoverySnapshot"));
    _bootstrapLog(QStringLiteral("PackageInfoHelper.printInfo..."));
    try {
        co_await services.printPackageInfo();
        _bootstrapLog(QStringLiteral("PackageInfoHelper printed"));
    } catch (...) {
        logError(QStringLiteral("应用信息打印异常: "));
    }
}

void _startBackgroundServicesStep(BackgroundServices services)
{
    _bootstrapLog(QStringLiteral("starting background services..."));
    // A QCoro task runs at once up to its first suspension, so the discovery start is already
    // under way when the END line is written.
    startUnawaited(_startBackgroundServices(std::move(services)), QStringLiteral("_startBackgroundServices"));
    _bootstrapLog(QStringLiteral("runOrvoBootstrap END"));
}

} // namespace pelu
