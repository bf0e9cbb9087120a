#pragma once

// Connectivity and lifecycle for tests: a list the test sets, changes it pushes, and a record
// of who registered for lifecycle changes.

#include "discovery/network_connectivity.h"
#include "foundation/app_lifecycle.h"

#include <stdexcept>
#include <vector>

namespace pelu::testing {

class FakeMonitor final : public NetworkConnectivityMonitor {
public:
    QCoro::Task<QList<NetworkConnectivityKind>> checkConnectivity() override
    {
        ++checks;
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        co_return QList<NetworkConnectivityKind>(kinds);
    }
    BroadcastStream<QList<NetworkConnectivityKind>>& onConnectivityChanged() override { return stream; }

    QList<NetworkConnectivityKind> kinds{NetworkConnectivityKind::wifi};
    QString failure;
    int checks = 0;
    BroadcastStream<QList<NetworkConnectivityKind>> stream;
};

class FakeLifecycle final : public AppLifecycle {
public:
    void addObserver(AppLifecycleObserver* o) override { observers.push_back(o); }
    void removeObserver(AppLifecycleObserver* o) override { std::erase(observers, o); }
    std::vector<AppLifecycleObserver*> observers;
};

} // namespace pelu::testing
