#include "discovery/peer_connection_coordinator.h"

#include "discovery/discovery_errors.h"
#include "discovery/mdns_peer_discovery_session.h"
#include "foundation/unawaited_task.h"

#include <algorithm>

namespace pelu {
namespace {

using std::chrono::microseconds;

// Trimmed, without empty ones and duplicates, first kept.
QStringList cleanAddresses(const QStringList& ips)
{
    QStringList result;
    for (const QString& ip : ips) {
        const QString trimmed = ip.trimmed();
        if (!trimmed.isEmpty() && !result.contains(trimmed))
            result.append(trimmed);
    }
    return result;
}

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

QString describe(const LanPeerConnectionRequest& r)
{
    return QStringLiteral("peer=") + r.remotePeerId + QStringLiteral(", host=") + r.host + QStringLiteral(", ips=") +
        formatList(r.ips) + QStringLiteral(", port=") + QString::number(r.port);
}

} // namespace

PeerConnectionCoordinator::PeerConnectionCoordinator(std::shared_ptr<LanPeerConnector> connector, QString localPeerId,
                                                     DiscoveryLogger& logger, Clock clock, TimerSource& timers)
    : connector_(std::move(connector)), logger_(logger), localPeerId_(std::move(localPeerId)),
      clock_(clock ? std::move(clock) : Clock([&timers] { return std::chrono::milliseconds(timers.now()); })),
      waitingTimer_(timers.makeTimer()), passedOverTimer_(timers.makeTimer())
{
}

PeerConnectionCoordinator::~PeerConnectionCoordinator() = default;

QCoro::Task<> PeerConnectionCoordinator::handleResolvedService(DiscoveredPeerService service)
{
    const QString tag = MdnsPeerDiscoverySession::logTag;
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty() || stopped_)
        co_return;
    if (peerId == localPeerId_)
        co_return;
    if (service.port <= 0) {
        logger_.warn(tag + QStringLiteral("skip connect: invalid port, peer=") + peerId + QStringLiteral(", port=") +
                     QString::number(service.port));
        co_return;
    }
    const QString host = service.host.trimmed();
    const QStringList ips = cleanAddresses(service.ips);
    if (host.isEmpty() && ips.isEmpty()) {
        logger_.warn(tag + QStringLiteral("skip connect: no host/ip, peer=") + peerId);
        co_return;
    }
    if (inFlight_.contains(peerId))
        co_return;
    const auto now = clock_();
    const auto last = lastAttemptAt_.constFind(peerId);
    if (last != lastAttemptAt_.cend() && now - *last < minAttemptInterval)
        co_return;

    LanPeerConnectionRequest request{peerId, host, ips, service.port};
    const auto waiting = waiting_.find(peerId);
    if (waiting != waiting_.end()) {
        // Already waits for budget: it will go with what was reported last.
        for (const QString& key : budgetKeys(*waiting))
            --waitingPerKey_[key];
        for (const QString& key : budgetKeys(request))
            ++waitingPerKey_[key];
        *waiting = std::move(request);
        co_return;
    }
    std::optional<LanPeerConnectionRequest> within = withinBudget(request, now);
    if (!within) {
        if (!wait(request))
            passOver(request);
        co_return;
    }
    // No await between the checks above and these marks.
    start(*within, now);
    co_await finish(std::move(*within));
}

void PeerConnectionCoordinator::start(const LanPeerConnectionRequest& request, microseconds now)
{
    inFlight_.insert(request.remotePeerId);
    lastAttemptAt_.insert(request.remotePeerId, now);
    for (const QString& key : budgetKeys(request))
        addressBudget_.insert(key, spentOnce(addressBudget_.value(key), addressInterval, now));
    totalBudget_ = spentOnce(totalBudget_, totalInterval, now);
    // What no longer throttles or holds back anything is forgotten, so that announcements of
    // ever new peers are not all remembered.
    lastAttemptAt_.removeIf([&](const auto& entry) { return now - entry.value() >= minAttemptInterval; });
    addressBudget_.removeIf([&](const auto& entry) { return entry.value() <= now; });
}

QCoro::Task<> PeerConnectionCoordinator::finish(LanPeerConnectionRequest request)
{
    const std::weak_ptr<bool> alive = alive_;
    const QString peerId = request.remotePeerId;
    std::exception_ptr failure;
    try {
        co_await connector_->connect(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.expired())
        inFlight_.remove(peerId);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> PeerConnectionCoordinator::finishWaited(LanPeerConnectionRequest request)
{
    const std::weak_ptr<bool> alive = alive_;
    DiscoveryLogger& logger = logger_;
    const QString described = describe(request);
    try {
        co_await finish(std::move(request));
    } catch (...) {
        // Nobody awaits this attempt: its failure goes to the log.
        if (!alive.expired()) {
            logger.error(MdnsPeerDiscoverySession::logTag + QStringLiteral("connect failed: ") + described,
                         errorText(std::current_exception()));
        }
    }
}

microseconds PeerConnectionCoordinator::addressWait(const QString& key, microseconds now) const
{
    return budgetWaitOf(addressBudget_.value(key), addressBurst, addressInterval, now);
}

std::optional<LanPeerConnectionRequest> PeerConnectionCoordinator::withinBudget(const LanPeerConnectionRequest& request,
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

microseconds PeerConnectionCoordinator::budgetWait(const LanPeerConnectionRequest& request, microseconds now) const
{
    auto soonest = microseconds::max();
    for (const QString& ip : request.ips)
        soonest = std::min(soonest, addressWait(ip, now));
    if (request.ips.isEmpty())
        soonest = addressWait(request.host.toLower(), now);
    return std::max(soonest, budgetWaitOf(totalBudget_, totalBurst, totalInterval, now));
}

bool PeerConnectionCoordinator::wait(LanPeerConnectionRequest request)
{
    const QStringList keys = budgetKeys(request);
    if (int(waiting_.size()) >= maxWaiting)
        return false;
    for (const QString& key : keys) {
        if (waitingPerKey_.value(key) >= maxWaitingPerAddress)
            return false;
    }
    for (const QString& key : keys)
        ++waitingPerKey_[key];
    const QString peerId = request.remotePeerId;
    waiting_.insert(peerId, std::move(request));
    waitingOrder_.push_back(peerId);
    scheduleWaiting();
    return true;
}

void PeerConnectionCoordinator::unwait(const QString& peerId)
{
    const auto it = waiting_.find(peerId);
    if (it == waiting_.end())
        return;
    for (const QString& key : budgetKeys(*it)) {
        if (--waitingPerKey_[key] <= 0)
            waitingPerKey_.remove(key);
    }
    waiting_.erase(it);
    std::erase(waitingOrder_, peerId);
    if (waiting_.isEmpty())
        waitingTimer_->cancel();
}

void PeerConnectionCoordinator::scheduleWaiting()
{
    if (waiting_.isEmpty() || stopped_) {
        waitingTimer_->cancel();
        return;
    }
    const auto now = clock_();
    auto soonest = microseconds::max();
    for (const LanPeerConnectionRequest& w : std::as_const(waiting_))
        soonest = std::min(soonest, budgetWait(w, now));
    // Whole milliseconds, rounded up, and never less than one.
    const auto ms = std::max<long long>(1, (soonest.count() + 999) / 1000);
    waitingTimer_->start(int(std::min<long long>(ms, 60'000)), [this] { runWaiting(); });
}

void PeerConnectionCoordinator::runWaiting()
{
    const auto now = clock_();
    // In the order they came; one whose addresses have no budget yet lets the next go.
    const std::deque<QString> order = waitingOrder_;
    for (const QString& peerId : order) {
        const auto it = waiting_.constFind(peerId);
        if (it == waiting_.cend())
            continue;
        std::optional<LanPeerConnectionRequest> within = withinBudget(*it, now);
        if (!within)
            continue;
        unwait(peerId);
        start(*within, now);
        startUnawaited(finishWaited(std::move(*within)), QStringLiteral("discovery connect"));
    }
    scheduleWaiting();
}

void PeerConnectionCoordinator::passOver(const LanPeerConnectionRequest& request)
{
    ++passedOver_;
    lastPassedOver_ = describe(request);
    if (passedOverTimer_->isActive())
        return;
    logPassedOver();
    // Those passed over meanwhile are told in one line when the time is up.
    passedOverTimer_->start(passedOverLogMs, [this] { passedOverAgain(); });
}

void PeerConnectionCoordinator::passedOverAgain()
{
    if (passedOver_ == 0)
        return;
    logPassedOver();
    passedOverTimer_->start(passedOverLogMs, [this] { passedOverAgain(); });
}

void PeerConnectionCoordinator::logPassedOver()
{
    logger_.warn(MdnsPeerDiscoverySession::logTag +
                 QStringLiteral("skip connect: too many attempts to its addresses, passed over ") +
                 QString::number(passedOver_) + QStringLiteral(" peers, the last ") + lastPassedOver_);
    passedOver_ = 0;
}

void PeerConnectionCoordinator::handleLostService(const DiscoveredPeerService& service)
{
    const QString peerId = service.peerId.trimmed();
    if (peerId.isEmpty())
        return;
    inFlight_.remove(peerId);
    lastAttemptAt_.remove(peerId);
    unwait(peerId);
}

void PeerConnectionCoordinator::stop()
{
    stopped_ = true;
    waitingTimer_->cancel();
    waiting_.clear();
    waitingOrder_.clear();
    waitingPerKey_.clear();
    if (passedOver_ > 0)
        logPassedOver();
    passedOverTimer_->cancel();
}

} // namespace pelu
