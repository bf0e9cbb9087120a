#include "discovery/dial_budget.h"

#include <algorithm>

namespace pelu {
namespace {

using std::chrono::microseconds;

// What the core may dial for the request: each address, and the host name.
QStringList budgetKeys(const LanPeerConnectionRequest& request)
{
    QStringList keys = request.ips;
    if (!request.host.isEmpty())
        keys.append(request.host.toLower());
    return keys;
}

// A budget of `burst` attempts that comes back at one per `interval`, kept as the time from
// which it is whole again: how long until it allows one more attempt.
microseconds budgetWaitOf(microseconds wholeAt, int burst, microseconds interval, microseconds now)
{
    return std::max(microseconds{0}, wholeAt - (burst - 1) * interval - now);
}

microseconds spentOnce(microseconds wholeAt, microseconds interval, microseconds now)
{
    return std::max(wholeAt, now) + interval;
}

} // namespace

DialBudget::DialBudget(Clock clock, TimerSource& timers, Ready ready)
    : clock_(std::move(clock)), ready_(std::move(ready)), timer_(timers.makeTimer())
{
}

DialBudget::~DialBudget() = default;

std::optional<LanPeerConnectionRequest> DialBudget::take(const LanPeerConnectionRequest& request)
{
    if (stopped_)
        return std::nullopt;
    const auto now = clock_();
    std::optional<LanPeerConnectionRequest> within = withinBudget(request, now);
    if (within)
        spend(*within, now);
    return within;
}

bool DialBudget::wait(LanPeerConnectionRequest request)
{
    if (stopped_)
        return false;
    const QString peerId = request.remotePeerId;
    const QStringList keys = budgetKeys(request);
    const auto it = waiting_.find(peerId);
    if (it != waiting_.end()) {
        // Reported again while it waits: it goes with what was reported last, if that fits.
        count(budgetKeys(*it), -1);
        if (!fits(keys)) {
            waiting_.erase(it);
            std::erase(waitingOrder_, peerId);
            schedule();
            return false;
        }
        count(keys, +1);
        *it = std::move(request);
        schedule();
        return true;
    }
    if (int(waiting_.size()) >= maxWaiting || !fits(keys))
        return false;
    count(keys, +1);
    waiting_.insert(peerId, std::move(request));
    waitingOrder_.push_back(peerId);
    schedule();
    return true;
}

void DialBudget::forget(const QString& peerId)
{
    const auto it = waiting_.find(peerId);
    if (it == waiting_.end())
        return;
    count(budgetKeys(*it), -1);
    waiting_.erase(it);
    std::erase(waitingOrder_, peerId);
    if (waiting_.isEmpty())
        timer_->cancel();
}

void DialBudget::stop()
{
    stopped_ = true;
    timer_->cancel();
    waiting_.clear();
    waitingOrder_.clear();
    waitingPerKey_.clear();
}

bool DialBudget::fits(const QStringList& keys) const
{
    return std::none_of(keys.begin(), keys.end(),
                        [&](const QString& key) { return waitingPerKey_.value(key) >= maxWaitingPerAddress; });
}

void DialBudget::count(const QStringList& keys, int delta)
{
    for (const QString& key : keys) {
        const auto it = waitingPerKey_.find(key);
        const int n = (it == waitingPerKey_.end() ? 0 : *it) + delta;
        if (n > 0)
            waitingPerKey_.insert(key, n);
        else if (it != waitingPerKey_.end())
            waitingPerKey_.erase(it);
    }
}

microseconds DialBudget::addressWait(const QString& key, microseconds now) const
{
    return budgetWaitOf(addressBudget_.value(key), addressBurst, addressInterval, now);
}

std::optional<LanPeerConnectionRequest> DialBudget::withinBudget(const LanPeerConnectionRequest& request,
                                                                 microseconds now) const
{
    if (budgetWaitOf(totalBudget_, totalBurst, totalInterval, now) > microseconds{0})
        return std::nullopt;
    LanPeerConnectionRequest within = request;
    within.ips.clear();
    for (const QString& ip : request.ips) {
        if (addressWait(ip, now) == microseconds{0})
            within.ips.append(ip);
    }
    // The host name may stand for any address: it goes along only when nothing was left out.
    const bool hostWithin = !request.host.isEmpty() && within.ips.size() == request.ips.size() &&
        addressWait(request.host.toLower(), now) == microseconds{0};
    if (!hostWithin)
        within.host.clear();
    if (request.ips.isEmpty() ? within.host.isEmpty() : within.ips.isEmpty())
        return std::nullopt;
    return within;
}

microseconds DialBudget::budgetWait(const LanPeerConnectionRequest& request, microseconds now) const
{
    auto soonest = microseconds::max();
    for (const QString& ip : request.ips)
        soonest = std::min(soonest, addressWait(ip, now));
    if (request.ips.isEmpty())
        soonest = addressWait(request.host.toLower(), now);
    return std::max(soonest, budgetWaitOf(totalBudget_, totalBurst, totalInterval, now));
}

void DialBudget::spend(const LanPeerConnectionRequest& request, microseconds now)
{
    for (const QString& key : budgetKeys(request))
        addressBudget_.insert(key, spentOnce(addressBudget_.value(key), addressInterval, now));
    totalBudget_ = spentOnce(totalBudget_, totalInterval, now);
    // A budget that is whole again is forgotten, so that ever new addresses are not all remembered.
    addressBudget_.removeIf([&](const auto& entry) { return entry.value() <= now; });
}

void DialBudget::schedule()
{
    if (waiting_.isEmpty() || stopped_) {
        timer_->cancel();
        return;
    }
    const auto now = clock_();
    auto soonest = microseconds::max();
    for (const LanPeerConnectionRequest& w : std::as_const(waiting_))
        soonest = std::min(soonest, budgetWait(w, now));
    // Whole milliseconds, rounded up, and never less than one.
    const auto ms = std::max<long long>(1, (soonest.count() + 999) / 1000);
    timer_->start(int(std::min<long long>(ms, 60'000)), [this] { runWaiting(); });
}

void DialBudget::runWaiting()
{
    const auto now = clock_();
    // In the order they came; one whose addresses have no budget yet lets the next go.
    const std::deque<QString> order = waitingOrder_;
    for (const QString& peerId : order) {
        if (stopped_)
            return;
        const auto it = waiting_.constFind(peerId);
        if (it == waiting_.cend())
            continue;
        std::optional<LanPeerConnectionRequest> within = withinBudget(*it, now);
        if (!within)
            continue;
        forget(peerId);
        spend(*within, now);
        ready_(std::move(*within));
    }
    schedule();
}

} // namespace pelu
