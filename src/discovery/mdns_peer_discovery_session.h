#pragma once

#include "discovery/discovery_log.h"
#include "discovery/dnssd/dns_sd.h"
#include "discovery/local_peer_info.h"
#include "discovery/peer_connection_coordinator.h"
#include "discovery/peer_discovery_session.h"
#include "foundation/timing/timer_source.h"

#include <QString>

#include <chrono>
#include <memory>

namespace pelu {

// One run of DNS-SD: announces "pelu-<peer id>" under "_pelu-core._tcp" with the core's listen
// port, browses the same type, resolves what it finds and hands resolved peers to its
// coordinator. Make it with std::make_shared: a start() or event handler under way keeps the
// session alive until it has returned.
class MdnsPeerDiscoverySession final : public PeerDiscoverySession,
                                       public std::enable_shared_from_this<MdnsPeerDiscoverySession> {
public:
    static inline const QString serviceType = QStringLiteral("_pelu-core._tcp");
    static inline const QString instancePrefix = QStringLiteral("pelu-");
    static inline const QString logTag = QStringLiteral("[Mdns] ");
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    // Longer peer ids than this from the network are ignored.
    static constexpr qsizetype maxPeerIdLength = 128;

    MdnsPeerDiscoverySession(std::shared_ptr<LanPeerConnector> connector,
                             std::shared_ptr<LocalPeerInfoProvider> localPeerInfoProvider, DiscoveryLogger& logger,
                             dnssd::Backend& backend = dnssd::platformBackend(),
                             std::chrono::milliseconds timeout = defaultTimeout,
                             TimerSource& timers = TimerSource::system());
    ~MdnsPeerDiscoverySession() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    BroadcastStream<PeerDiscoveryEvent>& events() override { return events_; }

    // Pure conversions of a browsed record.
    static DiscoveredPeerService toDiscoveredPeerService(const dnssd::ServiceRecord& record);
    static QString _extractPeerId(const dnssd::ServiceRecord& record);
    static QString _extractPeerIdFromServiceName(const QString& name);

private:
    QCoro::Task<> _startBroadcast(LocalPeerInfo info);
    QCoro::Task<> _startDiscovery();
    QCoro::Task<> _handleDiscoveryEvent(dnssd::BrowseEvent event, std::shared_ptr<dnssd::Browser> browser);
    // True when what start() is building must be dropped: stopped, or start() already failed.
    bool _abandoned() const { return stopped_ || startFailed_; }
    void _emit(PeerDiscoveryEvent event);

    std::shared_ptr<LanPeerConnector> connector_;
    std::shared_ptr<LocalPeerInfoProvider> localPeerInfoProvider_;
    DiscoveryLogger& logger_;
    dnssd::Backend& backend_;
    std::chrono::milliseconds timeout_;
    // The clock of the start's elapsedMs, and the timers of its coordinator.
    TimerSource& timers_;

    BroadcastStream<PeerDiscoveryEvent> events_;
    bool eventsClosed_ = false;
    std::shared_ptr<dnssd::Browser> browser_;
    Subscription browserSubscription_;
    std::shared_ptr<dnssd::Broadcaster> broadcaster_;
    std::shared_ptr<PeerConnectionCoordinator> coordinator_;
    bool stopped_ = false;
    bool startFailed_ = false;
};

} // namespace pelu
