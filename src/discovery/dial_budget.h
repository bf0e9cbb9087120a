#pragma once

#include "foundation/timing/timer_source.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pelu {

struct LanPeerConnectionRequest {
    QString remotePeerId;
    QString host;
    QStringList ips;
    int port = 0;
    bool operator==(const LanPeerConnectionRequest&) const = default;
};

// How many attempts the core may make toward announced addresses: a budget per address (each
// announced address and the host name) and one in all. A request goes with the addresses that
// have budget left; one with none waits (a few per address, a bounded number in all) and goes
// in the order it came once budget is back.
class DialBudget {
public:
    // Monotonic time.
    using Clock = std::function<std::chrono::microseconds()>;
    // Gets each waiting request when it may go, with the addresses it may use; already spent.
    using Ready = std::function<void(LanPeerConnectionRequest)>;
    // Per address: a burst of attempts, then one a second.
    static constexpr int addressBurst = 4;
    static constexpr std::chrono::microseconds addressInterval{1'000'000};
    // In all: a burst of attempts, then eight a second.
    static constexpr int totalBurst = 32;
    static constexpr std::chrono::microseconds totalInterval{125'000};
    // Requests waiting for budget: per address, and in all.
    static constexpr int maxWaitingPerAddress = 4;
    static constexpr int maxWaiting = 256;

    DialBudget(Clock clock, TimerSource& timers, Ready ready);
    ~DialBudget();

    // The request with the addresses that have budget left, which is spent; none (and nothing
    // spent) when it cannot go now.
    std::optional<LanPeerConnectionRequest> take(const LanPeerConnectionRequest& request);
    // Queues a request that cannot go now; one of the same peer that already waits is replaced
    // in its place. False when the request is over the bounds: then none of that peer waits.
    bool wait(LanPeerConnectionRequest request);
    bool isWaiting(const QString& peerId) const { return waiting_.contains(peerId); }
    void forget(const QString& peerId);
    // Forgets every waiting request; none goes afterwards.
    void stop();

    int waiting() const { return int(waiting_.size()); }
    // Requests waiting that would use the address (or host name) `key`.
    int waitingAt(const QString& key) const { return waitingPerKey_.value(key); }
    // Addresses that have requests waiting.
    qsizetype addressesWaitedFor() const { return waitingPerKey_.size(); }

private:
    std::chrono::microseconds addressWait(const QString& key, std::chrono::microseconds now) const;
    std::optional<LanPeerConnectionRequest> withinBudget(const LanPeerConnectionRequest& request,
                                                         std::chrono::microseconds now) const;
    // How long until withinBudget() lets the request go.
    std::chrono::microseconds budgetWait(const LanPeerConnectionRequest& request, std::chrono::microseconds now) const;
    void spend(const LanPeerConnectionRequest& request, std::chrono::microseconds now);
    bool fits(const QStringList& keys) const;
    void count(const QStringList& keys, int delta);
    void schedule();
    void runWaiting();

    Clock clock_;
    Ready ready_;
    // Per address key, and in all: the time from which the budget is whole again.
    QHash<QString, std::chrono::microseconds> addressBudget_;
    std::chrono::microseconds totalBudget_{0};
    // Waiting requests in the order they came, and how many wait per address key (no zeros).
    std::deque<QString> waitingOrder_;
    QHash<QString, LanPeerConnectionRequest> waiting_;
    QHash<QString, int> waitingPerKey_;
    std::unique_ptr<OneShotTimer> timer_;
    bool stopped_ = false;
};

} // namespace pelu
