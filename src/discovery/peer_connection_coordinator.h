#pragma once

#include "discovery/discovery_log.h"
#include "discovery/peer_discovery_session.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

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
class PeerConnectionCoordinator {
public:
    // Monotonic time; injectable for tests.
    using Clock = std::function<std::chrono::microseconds()>;
    static constexpr std::chrono::microseconds minAttemptInterval{3'000'000};

    PeerConnectionCoordinator(std::shared_ptr<LanPeerConnector> connector, QString localPeerId, DiscoveryLogger& logger,
                              Clock clock = {});

    // Completes when the attempt it started has finished, at once when it starts none. An error
    // of the connector is passed on.
    QCoro::Task<> handleResolvedService(DiscoveredPeerService service);
    void handleLostService(const DiscoveredPeerService& service);

private:
    std::shared_ptr<LanPeerConnector> connector_;
    DiscoveryLogger& logger_;
    QString localPeerId_;
    Clock clock_;
    QSet<QString> inFlight_;
    QHash<QString, std::chrono::microseconds> lastAttemptAt_;
};

} // namespace pelu
