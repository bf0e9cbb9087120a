#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pelu {

struct LocalPeerInfo {
    QString peerId; // trimmed, never empty
    int listenPort = 0;
};

// Where the session learns the local peer id and the core's listen port.
class LocalPeerInfoProvider {
public:
    virtual ~LocalPeerInfoProvider() = default;
    // Throws DiscoveryStateError when the core gives no usable answer.
    virtual QCoro::Task<LocalPeerInfo> getLocalPeerInfo() = 0;
};

} // namespace pelu
