// Built when the core bridge is not part of the build: discovery then needs its parts given.
#include "discovery/network_discovery_service.h"

namespace pelu {

std::shared_ptr<LocalPeerInfoProvider> makeFfiLocalPeerInfoProvider()
{
    return nullptr;
}

std::shared_ptr<LanPeerConnector> makeFfiLanPeerConnector(DiscoveryLogger&)
{
    return nullptr;
}

} // namespace pelu
