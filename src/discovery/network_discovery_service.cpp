/*
 * Builds discovery from the injected parts or their defaults, runs it through one controller and
 * takes it down again. start() resolves the parts, gives the controller a factory for sessions and
 * writes its events to the log. stop() ends the controller first and the DNS-SD backend second;
 * stopWithin() runs that in a local event loop with a deadline. The flags stopped_,
 * backendShutDown_ and stopEnded_ tie these paths together, so that repeated calls do the work
 * once.
 */
#include "discovery/network_discovery_service.h"

#include "discovery/discovery_errors.h"
#include "discovery/mdns_peer_discovery_session.h"

#include <QEventLoop>
#include <QTimer>

namespace pelu {

NetworkDiscoveryService& NetworkDiscoveryService::instance()
{
    static auto* service = new NetworkDiscoveryService; // never disposed
    return *service;
}

NetworkDiscoveryService::NetworkDiscoveryService() = default;

NetworkDiscoveryService::~NetworkDiscoveryService() = default;

void NetworkDiscoveryService::setParts(Parts parts)
{
    // The controller keeps what it was built from, while _shutDownBackend() reads parts_ again: a
    // later exchange would shut down another backend than the sessions use.
    if (_controller)
        return;
    parts_ = std::move(parts);
}

std::shared_ptr<NetworkConnectivityMonitor> NetworkDiscoveryService::connectivityMonitor()
{
    // The default is stored, so that start() and outside callers share one monitor, whichever asks
    // first.
    if (!parts_.connectivityMonitor) {
        parts_.connectivityMonitor = std::make_shared<SystemNetworkConnectivityMonitor>();
    }
    return parts_.connectivityMonitor;
}

QCoro::Task<> NetworkDiscoveryService::start()
{
    if (_controller || stopped_)
        co_return;
    DiscoveryLogger* logger = parts_.logger ? parts_.logger : &discoveryLog();
    auto provider = parts_.localPeerInfoProvider ? parts_.localPeerInfoProvider : makeFfiLocalPeerInfoProvider();
    auto connector = parts_.lanPeerConnector ? parts_.lanPeerConnector : makeFfiLanPeerConnector(*logger);
    auto monitor = connectivityMonitor();
    dnssd::Backend* backend = parts_.backend ? parts_.backend : &dnssd::platformBackend();
    AppLifecycle* lifecycle = parts_.lifecycle ? parts_.lifecycle : &AppLifecycle::instance();
    TimerSource* timers = parts_.timers ? parts_.timers : &TimerSource::system();

    // Stored before anything is awaited, so that a second call returns at once.
    _controller = std::make_unique<NetworkDiscoveryController>(
        monitor,
        [connector, provider, logger, backend, timers]() -> std::shared_ptr<PeerDiscoverySession> {
            // Makes a new session per call, since a session is started at most once. The shared
            // pointers are captured by value; logger, backend and timers are plain pointers and
            // must outlive the controller.
            return std::make_shared<MdnsPeerDiscoverySession>(connector, provider, *logger, *backend,
                                                              MdnsPeerDiscoverySession::defaultTimeout, *timers);
        },
        *lifecycle, *timers);
    // Subscribed before the controller starts, so that the events of the first start are logged
    // too.
    logSubscription_ =
        _controller->events().subscribe([logger](const NetworkDiscoveryEvent& event) { logEvent(*logger, event); });
    co_await _controller->start();
}

QCoro::Task<> NetworkDiscoveryService::stop()
{
    if (stopped_)
        co_return;
    // Set before the await: a second call, even during the first, returns without waiting for it.
    stopped_ = true;
    if (_controller)
        co_await _controller->stop();
    _shutDownBackend();
    DiscoveryLogger* logger = parts_.logger ? parts_.logger : &discoveryLog();
    logger->info(QStringLiteral("[Discovery] stopped"));
}

bool NetworkDiscoveryService::stopWithin(std::chrono::milliseconds limit)
{
    // The task runs up to its first suspension inside this call, so stopEnded_ may already be true
    // below and the loop is skipped. A repeated call waits for the same run.
    if (!stopRun_)
        stopRun_.emplace(_runStop());
    if (!stopEnded_) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        stopWaiter_ = &loop;
        deadline.start(limit);
        loop.exec();
        // The loop lives on this stack frame. A run that ends after the deadline finds null here
        // and leaves it alone.
        stopWaiter_ = nullptr;
    }
    // Whatever still hangs, the announcement goes now.
    if (!stopEnded_)
        _shutDownBackend();
    return stopEnded_;
}

QCoro::Task<> NetworkDiscoveryService::_runStop()
{
    try {
        co_await stop();
    } catch (...) {
        DiscoveryLogger* logger = parts_.logger ? parts_.logger : &discoveryLog();
        logger->error(QStringLiteral("[Discovery] stop failed: ") + errorText(std::current_exception()));
    }
    stopEnded_ = true;
    if (stopWaiter_)
        stopWaiter_->quit();
}

void NetworkDiscoveryService::_shutDownBackend()
{
    // Reached from stop() and from a timed-out stopWithin(); a stop() that resumes after the
    // time-out must not shut the backend down twice.
    if (backendShutDown_)
        return;
    backendShutDown_ = true;
    dnssd::Backend& backend = parts_.backend ? *parts_.backend : dnssd::platformBackend();
    backend.shutdown();
}

void NetworkDiscoveryService::logEvent(DiscoveryLogger& logger, const NetworkDiscoveryEvent& event)
{
    const QString tag = QStringLiteral("[Discovery] ");
    // An event alternative without a branch here leaves no log line.
    if (const auto* restart = std::get_if<DiscoveryRestartRequested>(&event)) {
        logger.info(tag + QStringLiteral("restart requested: reason=") + toString(restart->reason));
    } else if (std::holds_alternative<DiscoveryScanningStarted>(event)) {
        logger.info(tag + QStringLiteral("scanning started"));
    } else if (const auto* stopped = std::get_if<DiscoveryScanningStopped>(&event)) {
        logger.info(tag + QStringLiteral("scanning stopped: reason=") + toString(stopped->reason));
    } else if (const auto* resolved = std::get_if<DiscoveryServiceResolved>(&event)) {
        logger.debug(tag + QStringLiteral("service resolved: peer=") + resolved->service.peerId +
                     QStringLiteral(", host=") + resolved->service.host + QStringLiteral(", ips=") +
                     formatList(resolved->service.ips) + QStringLiteral(", port=") +
                     QString::number(resolved->service.port));
    } else if (const auto* updated = std::get_if<DiscoveryServiceUpdated>(&event)) {
        logger.debug(tag + QStringLiteral("service updated: peer=") + updated->service.peerId);
    } else if (const auto* lost = std::get_if<DiscoveryServiceLost>(&event)) {
        logger.info(tag + QStringLiteral("service lost: peer=") + lost->service.peerId);
    } else if (const auto* error = std::get_if<DiscoveryError>(&event)) {
        logger.error(tag + QStringLiteral("error: ") + error->error, error->stackTrace);
    }
}

} // namespace pelu
