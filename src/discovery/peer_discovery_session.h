#pragma once

#include "foundation/broadcast_stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <variant>

namespace pelu {

// One peer seen by DNS-SD browsing.
struct DiscoveredPeerService {
    QString peerId; // may be empty
    QString host;   // trimmed host name, "" when the record has none
    QStringList ips;
    int port = 0;
    bool operator==(const DiscoveredPeerService&) const = default;
};

struct PeerDiscoveryError {
    QString error;
    QString stackTrace;
};
struct PeerDiscoveryServiceLost {
    DiscoveredPeerService service;
};
struct PeerDiscoveryServiceUpdated {
    DiscoveredPeerService service;
};
struct PeerDiscoveryServiceResolved {
    DiscoveredPeerService service;
};

using PeerDiscoveryEvent = std::variant<PeerDiscoveryError, PeerDiscoveryServiceLost, PeerDiscoveryServiceUpdated,
                                        PeerDiscoveryServiceResolved>;

// One run of DNS-SD. Started at most once; stop() may come at any time, also during start(),
// and afterwards nothing more is emitted.
class PeerDiscoverySession {
public:
    virtual ~PeerDiscoverySession() = default;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual BroadcastStream<PeerDiscoveryEvent>& events() = 0;
};

} // namespace pelu
