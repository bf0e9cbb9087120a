#pragma once

#include "discovery/discovery_log.h"
#include "discovery/dnssd/dns_sd.h"
#include "discovery/local_peer_info.h"
#include "discovery/network_connectivity.h"
#include "discovery/network_discovery_controller.h"
#include "discovery/peer_connection_coordinator.h"

#include "foundation/broadcast_stream.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QEventLoop;

namespace pelu {

// The process-wide entry to discovery. The application launch calls
//   co_await NetworkDiscoveryService::instance().start();
// once the core runs. The first call builds everything and completes after the first restart
// (the 500 ms pause and the first session's start); later calls complete at once. Every
// discovery event is written to the application log. When the application quits, stop()
// withdraws the announcement, so that the other devices see this one go at once.
class NetworkDiscoveryService {
public:
    // What the service is built from. Left empty, the parts of the running application: the core
    // (through the bridge) for the local peer info and the connections, the system's network
    // interfaces, the platform's DNS-SD and the desktop lifecycle.
    struct Parts {
        std::shared_ptr<LocalPeerInfoProvider> localPeerInfoProvider;
        std::shared_ptr<LanPeerConnector> lanPeerConnector;
        std::shared_ptr<NetworkConnectivityMonitor> connectivityMonitor;
        dnssd::Backend* backend = nullptr;
        AppLifecycle* lifecycle = nullptr;
        DiscoveryLogger* logger = nullptr;
        // The clock of the restarts' waits and of the sessions' start times.
        TimerSource* timers = nullptr;
    };

    static NetworkDiscoveryService& instance();

    // Before the first start() only (headless tools and tests).
    void setParts(Parts parts);

    QCoro::Task<> start();

    // Ends discovery for good: stops the controller and its session, then shuts the DNS-SD
    // backend down, which sends the goodbyes of the withdrawn announcement. Only the first call
    // does anything; safe before start(), during it and after a failed one; start() does
    // nothing afterwards.
    QCoro::Task<> stop();
    // stop() for the application's quit, when the main event loop has ended: runs a local event
    // loop until stop() has finished, for at most `limit`. On time-out the backend is shut down
    // all the same. Returns whether stop() finished in time.
    bool stopWithin(std::chrono::milliseconds limit);
    bool isStopped() const { return stopped_; }

    // The controller, once start() was called.
    NetworkDiscoveryController* controller() const { return _controller.get(); }
    // The connectivity monitor discovery uses (also for reports about the network kind).
    std::shared_ptr<NetworkConnectivityMonitor> connectivityMonitor();

    // One log line per event, as the service writes it.
    static void logEvent(DiscoveryLogger& logger, const NetworkDiscoveryEvent& event);

    NetworkDiscoveryService(const NetworkDiscoveryService&) = delete;
    NetworkDiscoveryService& operator=(const NetworkDiscoveryService&) = delete;

private:
    NetworkDiscoveryService();
    ~NetworkDiscoveryService();

    void _shutDownBackend();
    // The run of stop() that stopWithin() waits for; what it throws is logged.
    QCoro::Task<> _runStop();

    Parts parts_;
    std::unique_ptr<NetworkDiscoveryController> _controller;
    bool stopped_ = false;
    bool backendShutDown_ = false;
    Subscription logSubscription_;
    // Held by the service, which lives as long as the process: a run that outlasts the wait of
    // stopWithin() still has everything it touches.
    std::optional<QCoro::Task<>> stopRun_;
    bool stopEnded_ = false;
    QEventLoop* stopWaiter_ = nullptr;
};

// The parts that talk to the core through the bridge.
std::shared_ptr<LocalPeerInfoProvider> makeFfiLocalPeerInfoProvider();
std::shared_ptr<LanPeerConnector> makeFfiLanPeerConnector(DiscoveryLogger& logger);

} // namespace pelu
