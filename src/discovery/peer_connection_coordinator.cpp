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
    : _connector(std::move(connector)), _logger(logger), _localPeerId(std::move(localPeerId)),
      _clock(clock ? std::move(clock) : Clock(steadyNow))
{
}

QCoro::Task<> PeerConnectionCoordinator::handleResolvedService(DiscoveredPeerService service)
{
    const QString tag = MdnsPeerDiscoverySession::logTag;
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty())
        co_return;
    if (peerId == _localPeerId)
        co_return;
    if (service.port <= 0) {
        _logger.warn(tag + QStringLiteral("skip connect: invalid port, peer=") + peerId + QStringLiteral(", port=") +
                     QString::number(service.port));
        co_return;
    }
    const QString host = service.host.trimmed();
    const QStringList ips = cleanAddresses(service.ips);
    if (host.isEmpty() && ips.isEmpty()) {
        _logger.warn(tag + QStringLiteral("skip connect: no host/ip, peer=") + peerId);
        co_return;
    }
    if (_inFlight.contains(peerId))
        co_return;
    const auto now = _clock();
    const auto last = _lastAttemptAt.constFind(peerId);
    if (last != _lastAttemptAt.cend() && now - *last < minAttemptInterval)
        co_return;

    // No await between the checks above and these marks.
    _inFlight.insert(peerId);
    _lastAttemptAt.insert(peerId, now);
    // A named request: g++ 12 destroys brace-initialised temporaries inside co_await twice.
    LanPeerConnectionRequest request{peerId, host, ips, service.port};
    std::exception_ptr failure;
    try {
        co_await _connector->connect(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    _inFlight.remove(peerId);
    if (failure)
        std::rethrow_exception(failure);
}

void PeerConnectionCoordinator::handleLostService(const DiscoveredPeerService& service)
{
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty())
        return;
    _inFlight.remove(peerId);
    _lastAttemptAt.remove(peerId);
}

} // namespace pelu
