#pragma once

#include "foundation/broadcast_stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace pelu {

enum class NetworkConnectivityKind { bluetooth, wifi, ethernet, mobile, none, vpn, satellite, other };

QString toString(NetworkConnectivityKind kind);
// "[wifi, ethernet]"
QString toString(const QList<NetworkConnectivityKind>& kinds);

class NetworkConnectivityMonitor {
public:
    virtual ~NetworkConnectivityMonitor() = default;
    virtual QCoro::Task<QList<NetworkConnectivityKind>> checkConnectivity() = 0;
    // The new list after every change.
    virtual BroadcastStream<QList<NetworkConnectivityKind>>& onConnectivityChanged() = 0;
};

// Connectivity from the machine's network interfaces (those up and running with an address,
// loopback aside), watched by one process-wide poller. [none] when there is none.
class SystemNetworkConnectivityMonitor final : public NetworkConnectivityMonitor {
public:
    SystemNetworkConnectivityMonitor();
    QCoro::Task<QList<NetworkConnectivityKind>> checkConnectivity() override;
    BroadcastStream<QList<NetworkConnectivityKind>>& onConnectivityChanged() override;
};

// The kind of one interface, from its Qt type and its Linux name ("bnep0", "wwan0", "wg0"...).
NetworkConnectivityKind interfaceKind(int qtInterfaceType, const QString& name, bool isWireless);

} // namespace pelu
