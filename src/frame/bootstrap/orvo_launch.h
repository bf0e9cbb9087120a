#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "discovery/network_connectivity.h"
#include "monitoring/rum_data.h"

namespace pelu {

// The steps of the application launch that run beside the interface, each testable alone.

// Requests the local device information, binds the monitoring device context (without an id
// when the request failed) and reports "app_open".
QCoro::Task<void> _bindRumDeviceContextAndReportAppOpen();

// "wifi", "mobile", "none" or "other" for the current connection kinds.
QString networkKindName(const QList<NetworkConnectivityKind>& kinds);

// The "discovery_snapshot" data: the home devices and how many are connected, and the kind of
// network from `monitor` (null counts as a failed check).
QCoro::Task<RumData> collectDiscoverySnapshot(std::shared_ptr<NetworkConnectivityMonitor> monitor);

// Waits 15 s on a precise timer, then reports the snapshot; ends at once when the application
// quits first.
QCoro::Task<void> _reportDiscoverySnapshot();

// What the background services start; ofApplication() gives the running application's.
struct BackgroundServices {
    std::function<QCoro::Task<void>()> startDiscovery;
    std::function<QCoro::Task<void>()> reportDiscoverySnapshot;
    std::function<QCoro::Task<void>()> printPackageInfo;

    static BackgroundServices ofApplication();
};

// Discovery, then the snapshot (not awaited) and the information banner; a failed discovery
// start stops neither.
QCoro::Task<void> _startBackgroundServices(BackgroundServices services);

// The launch's last step: starts the background services without awaiting them and ends the
// start-up with "runOrvoBootstrap END", which comes right after the discovery start began,
// also when discovery ends at once (no network).
void _startBackgroundServicesStep(BackgroundServices services);

} // namespace pelu
