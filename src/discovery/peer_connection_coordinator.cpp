/*
 * Turns resolved peers into connection attempts, held back by a per-peer throttle and the dial
 * budget. handleResolvedService() filters a report and then dials it, lets it wait in budget_, or
 * passes it over; a waiting request comes back through the callback startWaited(). Both ways go
 * through start(), which sets the marks in inFlight_ and lastAttemptAt_, and finish(), which
 * clears the first. Attempts may outlive the object, so the coroutines look at alive_ before
 * touching it after an await.
 */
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

QString describe(const LanPeerConnectionRequest& r)
{
    return QStringLiteral("peer=") + r.remotePeerId + QStringLiteral(", host=") + r.host + QStringLiteral(", ips=") +
        formatList(r.ips) + QStringLiteral(", port=") + QString::number(r.port);
}

} // namespace

// clock_ is declared before budget_, which is built from it. The default clock keeps a reference
// to timers, which must therefore outlive this object.
PeerConnectionCoordinator::PeerConnectionCoordinator(std::shared_ptr<LanPeerConnector> connector, QString localPeerId,
                                                     DiscoveryLogger& logger, Clock clock, TimerSource& timers)
    : connector_(std::move(connector)), logger_(logger), localPeerId_(std::move(localPeerId)),
      clock_(clock ? std::move(clock) : Clock([&timers] { return std::chrono::milliseconds(timers.now()); })),
      budget_(clock_, timers, [this](LanPeerConnectionRequest request) { startWaited(std::move(request)); }),
      passedOverTimer_(timers.makeTimer())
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
    // An attempt at 10.0 s drops a report at 12.9 s; one at exactly 13.0 s goes on. A dropped
    // report is not queued: the peer is tried when it is reported again.
    if (last != lastAttemptAt_.cend() && now - *last < minAttemptInterval)
        co_return;

    LanPeerConnectionRequest request{peerId, host, ips, service.port};
    // One that already waits for budget goes with what was reported last.
    std::optional<LanPeerConnectionRequest> within = budget_.isWaiting(peerId) ? std::nullopt : budget_.take(request);
    // Empty when the peer already waits or the budget has no room now; in both cases the full
    // request goes to wait().
    if (!within) {
        if (!budget_.wait(request))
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
    // Its own age is zero, so the purge below leaves it.
    lastAttemptAt_.insert(request.remotePeerId, now);
    // What no longer throttles is forgotten, so that announcements of ever new peers are not
    // all remembered.
    lastAttemptAt_.removeIf([&](const auto& entry) { return now - entry.value() >= minAttemptInterval; });
}

void PeerConnectionCoordinator::startWaited(LanPeerConnectionRequest request)
{
    // Read anew, because time has passed while the request waited and the throttle counts from the
    // dial.
    start(request, clock_());
    startUnawaited(finishWaited(std::move(request)), QStringLiteral("discovery connect"));
}

QCoro::Task<> PeerConnectionCoordinator::finish(LanPeerConnectionRequest request)
{
    const std::weak_ptr<bool> alive = alive_;
    const QString peerId = request.remotePeerId;
    std::exception_ptr failure;
    try {
        co_await connector_->connect(std::move(request));
    } catch (...) {
        // Kept until the mark is removed: rethrowing at once would leave a failed peer in flight
        // and block its later reports.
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

void PeerConnectionCoordinator::passOver(const LanPeerConnectionRequest& request)
{
    ++passedOver_;
    lastPassedOver_ = describe(request);
    // While the timer runs, peers are merely counted. One passed over at 0 s is logged at once,
    // five more by 4 s share one line at 10 s.
    if (passedOverTimer_->isActive())
        return;
    logPassedOver();
    // Those passed over meanwhile are told in one line when the time is up.
    passedOverTimer_->start(passedOverLogMs, [this] { passedOverAgain(); });
}

void PeerConnectionCoordinator::passedOverAgain()
{
    // After a quiet interval the timer stays off, so the next peer passed over is logged at once.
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
    // Forgetting the throttle too lets a peer that comes back be dialled without the 3 s wait. A
    // running attempt is not cancelled.
    inFlight_.remove(peerId);
    lastAttemptAt_.remove(peerId);
    budget_.forget(peerId);
}

void PeerConnectionCoordinator::stop()
{
    stopped_ = true;
    budget_.stop();
    // Written out here, since the cancelled timer will not tell this count any more.
    if (passedOver_ > 0)
        logPassedOver();
    passedOverTimer_->cancel();
}

} // namespace pelu
