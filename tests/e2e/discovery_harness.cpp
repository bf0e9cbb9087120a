// Headless discovery peer for the end-to-end tests: runs the discovery controller with real
// DNS-SD sessions and prints what happens on standard output, one line each:
//   READY                                    first restart done
//   EVENT resolved|updated peer=<id> host=<h> ips=[..] port=<p>
//   EVENT lost peer=<id>
//   CONNECT peer=<id> host=<h> ips=[..] port=<p>   a ConnectPeerByLan request
//   STOPPED                                  after SIGTERM: the session is stopped
// The local peer id and port come from the command line and connection requests are only
// recorded; or, with --core, the transfer core runs in this process (home folder: HOME):
// it gives the peer id and port, gets the requests, and its device list is printed:
//   CORE peer=<id> port=<p>
//   DEVICE id=<id> status=<CONNECTION_STATUS_...>
// With --log-dir the application log is written there too.
#include "discovery/discovery_errors.h"
#include "discovery/discovery_log.h"
#include "discovery/mdns_peer_discovery_session.h"
#include "discovery/network_discovery_controller.h"
#include "discovery/network_discovery_service.h"

#include "foundation/app_logger.h"

#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_caller.h"
#include "core2host/entity/device.pb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

using namespace pelu;

void out(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class FixedPeerInfo final : public LocalPeerInfoProvider {
public:
    FixedPeerInfo(QString peerId, int port) : info_{std::move(peerId), port} {}
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    QCoro::Task<LocalPeerInfo> getLocalPeerInfo() override { co_return LocalPeerInfo(info_); }

private:
    LocalPeerInfo info_;
};

// Prints each request, then hands it on (when there is a core).
class RecordingConnector final : public LanPeerConnector {
public:
    explicit RecordingConnector(std::shared_ptr<LanPeerConnector> next = {}) : next_(std::move(next)) {}
    QCoro::Task<> connect(LanPeerConnectionRequest r) override
    {
        out(QStringLiteral("CONNECT peer=%1 host=%2 ips=%3 port=%4")
                .arg(r.remotePeerId, r.host, formatList(r.ips))
                .arg(r.port));
        if (next_)
            co_await next_->connect(std::move(r));
    }

private:
    std::shared_ptr<LanPeerConnector> next_;
};

// Log lines of discovery on standard error, and in the application log when it is set up.
class EchoLogger final : public DiscoveryLogger {
public:
    void debug(const QString& m, const QString& e) override { line("DEBUG", m, e); }
    void info(const QString& m, const QString& e) override
    {
        line("INFO", m, e);
        logger().info(m, e);
    }
    void warn(const QString& m, const QString& e) override
    {
        line("WARN", m, e);
        logger().warn(m, e);
    }
    void error(const QString& m, const QString& e) override
    {
        line("ERROR", m, e);
        logger().error(m, e);
    }

private:
    static void line(const char* level, const QString& m, const QString& e)
    {
        std::fprintf(stderr, "%s %s%s%s\n", level, qPrintable(m), e.isEmpty() ? "" : " | ", qPrintable(e));
    }
};

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = write(signalPipe[1], &c, 1);
}

// Coroutines get their inputs as parameters: a lambda's captures would not outlive its
// first suspension.
QCoro::Task<> stopAndQuit(std::shared_ptr<PeerDiscoverySession> session)
{
    if (session)
        co_await session->stop();
    out(QStringLiteral("STOPPED"));
    // Lets the goodbye packets go out.
    QTimer::singleShot(1000, QCoreApplication::instance(), &QCoreApplication::quit);
}

QCoro::Task<> startController(NetworkDiscoveryController* controller)
{
    try {
        co_await controller->start();
    } catch (const std::exception& e) {
        out(QStringLiteral("START FAILED ") + QString::fromUtf8(e.what()));
    }
    out(QStringLiteral("READY"));
}

// Starts the core; false (after a line saying why) when it does not start.
QCoro::Task<bool> startCore()
{
    const auto [bridgeError, coreError] = co_await FFICallManager::instance().init();
    if (!bridgeError.isOk() || !coreError.isOk()) {
        out(QStringLiteral("CORE FAILED ") + bridgeError.toString() + QLatin1Char(' ') + coreError.toString());
        co_return false;
    }
    co_return true;
}

// Prints the core's device list whenever an entry changes.
QCoro::Task<> watchDevices()
{
    QHash<QString, QString> seen;
    for (;;) {
        core2host::Request_GetAllDeviceInfos request;
        request.set_homevisibleonly(false);
        const auto result = co_await FFICallerFactory::instance().caller().getAllDeviceInfos(request);
        if (result.first) {
            for (const auto& device : result.first->deviceinfos()) {
                const QString id = QString::fromStdString(device.deviceid());
                const QString status =
                    QString::fromStdString(core2host_entity::ConnectionStatus_Name(device.connectionstatus()));
                if (seen.value(id) == status)
                    continue;
                seen.insert(id, status);
                out(QStringLiteral("DEVICE id=%1 status=%2").arg(id, status));
            }
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(500);
        co_await timer;
    }
}

QString describe(const DiscoveredPeerService& s)
{
    return QStringLiteral("peer=%1 host=%2 ips=%3 port=%4").arg(s.peerId, s.host, formatList(s.ips)).arg(s.port);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption peerIdOption(QStringLiteral("peer-id"), QStringLiteral("Local peer id."), QStringLiteral("id"));
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Announced port."), QStringLiteral("port"));
    QCommandLineOption logDirOption(QStringLiteral("log-dir"),
                                    QStringLiteral("Documents folder of the application log."), QStringLiteral("dir"));
    QCommandLineOption coreOption(QStringLiteral("core"), QStringLiteral("Run the transfer core in this process."));
    parser.addOptions({peerIdOption, portOption, logDirOption, coreOption});
    parser.process(app);
    const bool withCore = parser.isSet(coreOption);
    if (!withCore && (!parser.isSet(peerIdOption) || !parser.isSet(portOption)))
        parser.showHelp(2);
    if (parser.isSet(logDirOption))
        AppLogger::instance().init(parser.value(logDirOption));

    static EchoLogger log;
    std::shared_ptr<LocalPeerInfoProvider> provider;
    std::shared_ptr<LanPeerConnector> connector;
    if (withCore) {
        if (!QCoro::waitFor(startCore()))
            return 1;
        provider = makeFfiLocalPeerInfoProvider();
        connector = std::make_shared<RecordingConnector>(makeFfiLanPeerConnector(log));
        const LocalPeerInfo info = QCoro::waitFor(provider->getLocalPeerInfo());
        out(QStringLiteral("CORE peer=%1 port=%2").arg(info.peerId).arg(info.listenPort));
    } else {
        provider = std::make_shared<FixedPeerInfo>(parser.value(peerIdOption), parser.value(portOption).toInt());
        connector = std::make_shared<RecordingConnector>();
    }
    std::shared_ptr<PeerDiscoverySession> latest;

    NetworkDiscoveryController controller(
        std::make_shared<SystemNetworkConnectivityMonitor>(), [&]() -> std::shared_ptr<PeerDiscoverySession> {
            latest = std::make_shared<MdnsPeerDiscoverySession>(connector, provider, log);
            return latest;
        });
    auto logging = controller.events().subscribe([](const NetworkDiscoveryEvent& event) {
        NetworkDiscoveryService::logEvent(log, event);
        if (const auto* resolved = std::get_if<DiscoveryServiceResolved>(&event)) {
            out(QStringLiteral("EVENT resolved ") + describe(resolved->service));
        } else if (const auto* updated = std::get_if<DiscoveryServiceUpdated>(&event)) {
            out(QStringLiteral("EVENT updated ") + describe(updated->service));
        } else if (const auto* lost = std::get_if<DiscoveryServiceLost>(&event)) {
            out(QStringLiteral("EVENT lost peer=") + lost->service.peerId);
        }
    });

    if (pipe(signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&]() {
        signalNotifier.setEnabled(false);
        auto stopping = stopAndQuit(latest);
    });

    auto starting = startController(&controller);
    std::optional<QCoro::Task<>> watching;
    if (withCore)
        watching.emplace(watchDevices());
    const int rc = app.exec();
    AppLogger::instance().flush();
    return rc;
}
