#pragma once

#include "discovery/discovery_log.h"
#include "discovery/peer_discovery_session.h"
#include "foundation/timing/timer_source.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pelu {

struct LanPeerConnectionRequest {
    QString remotePeerId;
    QString host;
    QStringList ips;
    int port = 0;
    bool operator==(const LanPeerConnectionRequest&) const = default;
};

// Asks the transfer core to connect to a peer found on the LAN.
class LanPeerConnector {
public:
    virtual ~LanPeerConnector() = default;
    virtual QCoro::Task<> connect(LanPeerConnectionRequest request) = 0;
};

// Decides which resolved peers of one session are handed to the core: not the local device,
// not without port or address, one attempt at a time per peer and at most one every 3 s.
// Attempts are also held to a budget per address (each announced address and the host name)
// and in all, so that a neighbour announcing made-up devices cannot make the core dial without
// end: an attempt goes with the addresses that have budget left; a peer with none waits (a few
// per address) and goes once budget is back; beyond that it is passed over until reported again.
class PeerConnectionCoordinator {
public:
    // Monotonic time; injectable for tests.
    using Clock = std::function<std::chrono::microseconds()>;
    static constexpr std::chrono::microseconds minAttemptInterval{3'000'000};
    // Per address: a burst of attempts, then one a second.
    static constexpr int addressBurst = 4;
    static constexpr std::chrono::microseconds addressInterval{1'000'000};
    // In all: a burst of attempts, then eight a second.
    static constexpr int totalBurst = 32;
    static constexpr std::chrono::microseconds totalInterval{125'000};
    // Peers waiting for budget: per address, and in all.
    static constexpr int maxWaitingPerAddress = 4;
    static constexpr int maxWaiting = 256;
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
    // Marks the attempt as started and spends its budget.
    void start(const LanPeerConnectionRequest& request, std::chrono::microseconds now);
    QCoro::Task<> finish(LanPeerConnectionRequest request);
    QCoro::Task<> finishWaited(LanPeerConnectionRequest request);
    std::chrono::microseconds addressWait(const QString& key, std::chrono::microseconds now) const;
    // The request with only the addresses that have budget left; none when it cannot go now.
    std::optional<LanPeerConnectionRequest> withinBudget(const LanPeerConnectionRequest& request,
                                                         std::chrono::microseconds now) const;
    // How long until withinBudget() lets the request go.
    std::chrono::microseconds budgetWait(const LanPeerConnectionRequest& request, std::chrono::microseconds now) const;
    bool wait(LanPeerConnectionRequest request);
    void unwait(const QString& peerId);
    void scheduleWaiting();
    void runWaiting();
    void passOver(const LanPeerConnectionRequest& request);
    void passedOverAgain();
    void logPassedOver();

    std::shared_ptr<LanPeerConnector> connector_;
    DiscoveryLogger& logger_;
    QString localPeerId_;
    Clock clock_;
    QSet<QString> inFlight_;
    QHash<QString, std::chrono::microseconds> lastAttemptAt_;
    // Per address key, and in all: the time from which the budget is whole again.
    QHash<QString, std::chrono::microseconds> addressBudget_;
    std::chrono::microseconds totalBudget_{0};
    // Waiting peers in the order they came, and how many wait per address key.
    std::deque<QString> waitingOrder_;
    QHash<QString, LanPeerConnectionRequest> waiting_;
    QHash<QString, int> waitingPerKey_;
    std::unique_ptr<OneShotTimer> waitingTimer_;
    std::unique_ptr<OneShotTimer> passedOverTimer_;
    int passedOver_ = 0;
    QString lastPassedOver_;
    bool stopped_ = false;
    // An attempt that waited may outlive the coordinator: it looks here once the core answered.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
