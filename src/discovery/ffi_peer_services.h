#pragma once

#include "discovery/discovery_log.h"
#include "discovery/local_peer_info.h"
#include "discovery/peer_connection_coordinator.h"

namespace pelu {

// The local peer id and listen port, from the core's GetLocalPeerInfo.
class FfiLocalPeerInfoProvider final : public LocalPeerInfoProvider {
public:
    QCoro::Task<LocalPeerInfo> getLocalPeerInfo() override;
};

// Hands a found peer to the core with ConnectPeerByLan; the core's answer is only logged.
class FfiLanPeerConnector final : public LanPeerConnector {
public:
    explicit FfiLanPeerConnector(DiscoveryLogger& logger) : logger_(logger) {}
    QCoro::Task<> connect(LanPeerConnectionRequest request) override;

private:
    DiscoveryLogger& logger_;
};

} // namespace pelu
