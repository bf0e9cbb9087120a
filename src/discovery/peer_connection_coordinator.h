#pragma once

#include "discovery/dial_budget.h"
#include "discovery/discovery_log.h"
#include "discovery/peer_discovery_session.h"
#include "foundation/timing/timer_source.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace pelu {

// Asks the transfer core to connect to a peer found on the LAN.
class LanPeerConnector {
public:
    virtual ~LanPeerConnector() = default;
    virtual QCoro::Task<> connect(LanPeerConnectionRequest request) = 0;
};

// Decides which resolved peers of one session are handed to the core: not the local device,
// not without port or address, one attempt at a time per peer and at most one every 3 s.
// Attempts are also held to the dial budget, so that a neighbour announcing made-up devices
// cannot make the core dial without end: a peer it holds back waits there, and beyond its
// bounds is passed over until reported again.
class PeerConnectionCoordinator {
public:
    // Monotonic time; injectable for tests.
    using Clock = std::function<std::chrono::microseconds()>;
    static constexpr std::chrono::microseconds minAttemptInterval{3'000'000};
    // Peers passed over are logged in one line at most this often.
    static constexpr int passedOverLogMs = 10'000;

    // The clock defaults to that of `timers`, which also run the waiting attempts.
    PeerConnectionCoordinator(std::shared_ptr<LanPeerConnector> connector, QString localPeerId, DiscoveryLogger& logger,
                              Clock clock = {}, TimerSource& timers = TimerSource::system());
    ~PeerConnectionCoordinator();

    // Completes when the attempt it started has finished, at once when it starts none (also
    // when the peer waits for budget). An error of the connector is passed on; one of an
    // attempt that waited is logged.
    QCoro::Task<> handleResolvedService(DiscoveredPeerService service);
    void handleLostService(const DiscoveredPeerService& service);
    // Forgets the waiting peers; no attempt starts afterwards. For the end of the session.
    void stop();

private:
    // Marks the attempt as started.
    void start(const LanPeerConnectionRequest& request, std::chrono::microseconds now);
    void startWaited(LanPeerConnectionRequest request);
    QCoro::Task<> finish(LanPeerConnectionRequest request);
    QCoro::Task<> finishWaited(LanPeerConnectionRequest request);
    void passOver(const LanPeerConnectionRequest& request);
    void passedOverAgain();
    void logPassedOver();

    std::shared_ptr<LanPeerConnector> connector_;
    DiscoveryLogger& logger_;
    QString localPeerId_;
    Clock clock_;
    QSet<QString> inFlight_;
    QHash<QString, std::chrono::microseconds> lastAttemptAt_;
    DialBudget budget_;
    std::unique_ptr<OneShotTimer> passedOverTimer_;
    int passedOver_ = 0;
    QString lastPassedOver_;
    bool stopped_ = false;
    // An attempt that waited may outlive the coordinator: it looks here once the core answered.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
