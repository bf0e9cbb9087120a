#pragma once

#include "discovery/network_connectivity.h"
#include "discovery/peer_discovery_session.h"
#include "foundation/app_lifecycle.h"

#include "foundation/broadcast_stream.h"
#include "foundation/timing/timer_source.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace pelu {

enum class DiscoveryRestartReason { initialStart, connectivityChanged, appResumed };
enum class DiscoveryStopReason { restarting, noNetwork, error };

QString toString(DiscoveryRestartReason reason);
QString toString(DiscoveryStopReason reason);

struct DiscoveryError {
    QString error;
    QString stackTrace;
};
struct DiscoveryServiceLost {
    DiscoveredPeerService service;
};
struct DiscoveryServiceUpdated {
    DiscoveredPeerService service;
};
struct DiscoveryServiceResolved {
    DiscoveredPeerService service;
};
struct DiscoveryScanningStopped {
    DiscoveryStopReason reason;
};
struct DiscoveryScanningStarted {};
struct DiscoveryRestartRequested {
    DiscoveryRestartReason reason;
};

using NetworkDiscoveryEvent =
    std::variant<DiscoveryError, DiscoveryServiceLost, DiscoveryServiceUpdated, DiscoveryServiceResolved,
                 DiscoveryScanningStopped, DiscoveryScanningStarted, DiscoveryRestartRequested>;

// Owns at most one discovery session and replaces it by a fresh one whenever the network may
// have changed: at the first start, 1 s after the last of a burst of connectivity changes, and
// when the application comes back to the foreground. A generation counter drops restarts and
// session events that a newer restart has overtaken.
class NetworkDiscoveryController final : public AppLifecycleObserver {
public:
    using SessionFactory = std::function<std::shared_ptr<PeerDiscoverySession>()>;
    static constexpr std::chrono::milliseconds debounceDelay{1000};
    static constexpr std::chrono::milliseconds restartPause{500};

    NetworkDiscoveryController(std::shared_ptr<NetworkConnectivityMonitor> connectivity, SessionFactory sessionFactory,
                               AppLifecycle& lifecycle = AppLifecycle::instance(),
                               TimerSource& timers = TimerSource::system());
    ~NetworkDiscoveryController() override;

    // Once: registers for lifecycle changes, watches connectivity and runs the first restart.
    QCoro::Task<> start();
    // Ends discovery for good, when the application quits: no restart runs any more (also none
    // under way), the current session is stopped, and start() does nothing afterwards. Only the
    // first call does anything; safe before start() and after a failed one.
    QCoro::Task<> stop();
    bool isStopped() const { return stopped_; }
    BroadcastStream<NetworkDiscoveryEvent>& events() { return events_; }
    void didChangeAppLifecycleState(AppLifecycleState state) override;

    static bool _hasUsableNetwork(const QList<NetworkConnectivityKind>& kinds);

private:
    void _scheduleRediscovery(QList<NetworkConnectivityKind> kinds);
    QCoro::Task<> _resume();
    QCoro::Task<> _rediscover(QList<NetworkConnectivityKind> kinds, DiscoveryRestartReason reason);
    QCoro::Task<> _stopCurrentSession(DiscoveryStopReason reason);
    void _handleSessionEvent(const PeerDiscoveryEvent& event);
    void _emit(NetworkDiscoveryEvent event);

    std::shared_ptr<NetworkConnectivityMonitor> connectivity_;
    SessionFactory sessionFactory_;
    AppLifecycle& lifecycle_;
    TimerSource& timers_;
    BroadcastStream<NetworkDiscoveryEvent> events_;
    std::shared_ptr<PeerDiscoverySession> currentSession_;
    Subscription currentSubscription_;
    Subscription connectivitySubscription_;
    std::unique_ptr<OneShotTimer> debounceTimer_;
    bool started_ = false;
    bool stopped_ = false;
    bool observing_ = false;
    int _generation = 0;
    // Cleared by the destructor; coroutines check it after every await.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
