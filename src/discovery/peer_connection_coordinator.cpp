#include "discovery/peer_connection_coordinator.h"

#include "discovery/discovery_errors.h"
#include "discovery/mdns_peer_discovery_session.h"

namespace pelu {
namespace {

std::chrono::microseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Trimmed, without empty ones and duplicates, first kept.
QStringList cleanAddresses(const QStringList& ips)
{
    QStringList result;
    for (const QString& ip : ips) {
        const QString trimmed = ip.trimmed();
        if (!trimmed.isEmpty() && !result.contains(trimmed))
            result.append(trimmed);
    }
    return result;
}

} // namespace

PeerConnectionCoordinator::PeerConnectionCoordinator(std::shared_ptr<LanPeerConnector> connector, QString localPeerId,
                                                     DiscoveryLogger& logger, Clock clock)
    : connector_(std::move(connector)), logger_(logger), localPeerId_(std::move(localPeerId)),
      clock_(clock ? std::move(clock) : Clock(steadyNow))
{
}

QCoro::Task<> PeerConnectionCoordinator::handleResolvedService(DiscoveredPeerService service)
{
    const QString tag = MdnsPeerDiscoverySession::logTag;
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty())
        co_return;
    if (peerId == localPeerId_)
        co_return;
    if (service.port <= 0) {
        logger_.warn(tag + QStringLiteral("skip connect: invalid port, peer=") + peerId + QStringLiteral(", port=") +
                     QString::number(service.port));
        co_return;
    }
    const QString host = service.host.trimmed();
    const QStringList ips = cleanAddresses(service.ips);
    if (host.isEmpty() && ips.isEmpty()) {
        logger_.warn(tag + QStringLiteral("skip connect: no host/ip, peer=") + peerId);
        co_return;
    }
    if (inFlight_.contains(peerId))
        co_return;
    const auto now = clock_();
    const auto last = lastAttemptAt_.constFind(peerId);
    if (last != lastAttemptAt_.cend() && now - *last < minAttemptInterval)
        co_return;

    // No await between the checks above and these marks.
    inFlight_.insert(peerId);
    lastAttemptAt_.insert(peerId, now);
    // A named request: g++ 12 destroys brace-initialised temporaries inside co_await twice.
    LanPeerConnectionRequest request{peerId, host, ips, service.port};
    std::exception_ptr failure;
    try {
        co_await connector_->connect(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    inFlight_.remove(peerId);
    if (failure)
        std::rethrow_exception(failure);
}

void PeerConnectionCoordinator::handleLostService(const DiscoveredPeerService& service)
{
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty())
        return;
    inFlight_.remove(peerId);
    lastAttemptAt_.remove(peerId);
}

} // namespace pelu
