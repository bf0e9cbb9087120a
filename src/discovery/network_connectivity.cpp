/*
 * Works out the connectivity from the machine's network interfaces and reports changes by polling.
 * takeSnapshot() lists the usable interfaces, and the poller compares a new snapshot with the last
 * one every 2000 ms and publishes the kinds when they differ. Both monitor methods go through the
 * same poller, which starts its timer at first use and never stops it. The timer lives in the
 * thread of that first use, which therefore must run a Qt event loop.
 */
#include "discovery/network_connectivity.h"

#include "discovery/discovery_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace pelu {
namespace {

constexpr int kPollIntervalMs = 2000;

struct Snapshot {
    // Each kind once, in the order in which the interfaces were met; just [none] when no interface
    // is usable.
    QList<NetworkConnectivityKind> kinds;
    // Names, kinds and addresses of the usable interfaces: a change here is a network change,
    // also when the kinds stay the same (another Wi-Fi, a new address).
    QStringList signature;
};

Snapshot takeSnapshot()
{
    Snapshot snapshot;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        QStringList addresses;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (!entry.ip().isNull())
                addresses.append(entry.ip().toString());
        }
        // An interface that is up but has no address yet, such as Wi-Fi waiting for DHCP, does not
        // count.
        if (addresses.isEmpty())
            continue;
        // Sorted so that the same addresses listed in another order don't look like a change.
        addresses.sort();
        // Linux has this directory for wireless devices. Where the path doesn't exist the flag is
        // false and the Qt type and the name decide alone.
        const bool wireless =
            QFileInfo::exists(QStringLiteral("/sys/class/net/") + iface.name() + QStringLiteral("/wireless"));
        const NetworkConnectivityKind kind = interfaceKind(iface.type(), iface.name(), wireless);
        if (!snapshot.kinds.contains(kind))
            snapshot.kinds.append(kind);
        snapshot.signature.append(iface.name() + QLatin1Char('=') + toString(kind) + QLatin1Char(':') +
                                  addresses.join(QLatin1Char(',')));
    }
    if (snapshot.kinds.isEmpty())
        snapshot.kinds.append(NetworkConnectivityKind::none);
    return snapshot;
}

// The one platform monitor of the process: polls the interfaces and reports changes.
class InterfacePoller : public QObject {
public:
    static InterfacePoller& instance()
    {
        static auto* poller = new InterfacePoller; // lives as long as the process
        return *poller;
    }

    QList<NetworkConnectivityKind> current()
    {
        ensureRunning();
        // Not stored: the poller alone decides what counts as a change.
        return takeSnapshot().kinds;
    }

    BroadcastStream<QList<NetworkConnectivityKind>>& changes()
    {
        ensureRunning();
        return changes_;
    }

private:
    // Only the first call does the work. As the timer then stays active, the handler is connected
    // once and a change is not reported twice. The first snapshot is taken before the timer
    // starts, so the first tick has something to compare with.
    void ensureRunning()
    {
        if (timer_.isActive())
            return;
        last_ = takeSnapshot();
        timer_.setInterval(kPollIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this]() {
            Snapshot now = takeSnapshot();
            // Compares signatures, not kinds, so listeners can get the same list twice in a row,
            // for example [wifi] again after a move to another Wi-Fi.
            if (now.signature == last_.signature)
                return;
            last_ = now;
            changes_.add(now.kinds);
        });
        timer_.start();
    }

    QTimer timer_;
    Snapshot last_;
    BroadcastStream<QList<NetworkConnectivityKind>> changes_;
};

} // namespace

QString toString(NetworkConnectivityKind kind)
{
    switch (kind) {
    case NetworkConnectivityKind::bluetooth: return QStringLiteral("bluetooth");
    case NetworkConnectivityKind::wifi: return QStringLiteral("wifi");
    case NetworkConnectivityKind::ethernet: return QStringLiteral("ethernet");
    case NetworkConnectivityKind::mobile: return QStringLiteral("mobile");
    case NetworkConnectivityKind::none: return QStringLiteral("none");
    case NetworkConnectivityKind::vpn: return QStringLiteral("vpn");
    case NetworkConnectivityKind::satellite: return QStringLiteral("satellite");
    case NetworkConnectivityKind::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("other");
}

QString toString(const QList<NetworkConnectivityKind>& kinds)
{
    QStringList names;
    for (const auto kind : kinds)
        names.append(toString(kind));
    return formatList(names);
}

NetworkConnectivityKind interfaceKind(int qtInterfaceType, const QString& name, bool isWireless)
{
    // The name goes before the type, because such interfaces can carry a general type: "wwan0"
    // with type Ethernet gives mobile, where the switch below would say ethernet.
    if (name.startsWith(QLatin1String("bnep")))
        return NetworkConnectivityKind::bluetooth;
    if (name.startsWith(QLatin1String("wwan")) || name.startsWith(QLatin1String("rmnet"))) {
        return NetworkConnectivityKind::mobile;
    }
    if (name.startsWith(QLatin1String("wg")) || name.startsWith(QLatin1String("tun")) ||
        name.startsWith(QLatin1String("tap"))) {
        return NetworkConnectivityKind::vpn;
    }
    switch (static_cast<QNetworkInterface::InterfaceType>(qtInterfaceType)) {
    case QNetworkInterface::Wifi: return NetworkConnectivityKind::wifi;
    case QNetworkInterface::Ethernet:
        // Wi-Fi devices can show up with type Ethernet; the wireless flag tells them apart.
        return isWireless ? NetworkConnectivityKind::wifi : NetworkConnectivityKind::ethernet;
    case QNetworkInterface::Virtual: return NetworkConnectivityKind::vpn;
    case QNetworkInterface::Ieee80216: return NetworkConnectivityKind::mobile;
    default: return isWireless ? NetworkConnectivityKind::wifi : NetworkConnectivityKind::other;
    }
}

SystemNetworkConnectivityMonitor::SystemNetworkConnectivityMonitor() = default;

QCoro::Task<QList<NetworkConnectivityKind>> SystemNetworkConnectivityMonitor::checkConnectivity()
{
    co_return InterfacePoller::instance().current();
}

BroadcastStream<QList<NetworkConnectivityKind>>& SystemNetworkConnectivityMonitor::onConnectivityChanged()
{
    // The reference stays valid after this monitor is gone, since the poller is never destroyed.
    return InterfacePoller::instance().changes();
}

} // namespace pelu
