/*
 * Remembers where each peer is reached and tries lost peers again after growing waits. A lookup
 * asks this run's reaches first and falls back to the device table, which setReach() also writes.
 * schedule() arms a peer's timer, its timeout starts a try through the callback, and tryFailed()
 * arms the timer again; these share one pending entry per peer, which end() drops.
 */
#include "relinker.h"

#include <algorithm>

#include <QTimer>

#include "core_log.h"
#include "device_store.h"

namespace pelu::core {
namespace {

const char kTag[] = "peers";

} // namespace

Relinker::Relinker(DeviceStore* devices, int firstMs, int maxMs, Linked linked, TryAgain tryAgain, QObject* parent)
    : QObject(parent), devices_(devices), firstMs_(std::max(1, firstMs)), maxMs_(std::max(1, maxMs)),
      linked_(std::move(linked)), tryAgain_(std::move(tryAgain))
{
}

Relinker::Reach Relinker::reachOf(const QString& peerId) const
{
    if (const auto it = reach_.constFind(peerId); it != reach_.cend())
        return *it;
    Reach stored;
    // The port is checked to be 1 to 65535 before the cast to 16 bits; otherwise the reach stays
    // empty with port 0, which knowsAddress() takes as unknown.
    if (const auto device = devices_->find(peerId); device && device->lastPort > 0 && device->lastPort <= 65535) {
        stored.hosts = device->lastHosts;
        stored.port = static_cast<quint16>(device->lastPort);
    }
    return stored;
}

bool Relinker::knowsAddress(const QString& peerId) const
{
    const Reach reach = reachOf(peerId);
    return reach.port != 0 && !reach.hosts.isEmpty();
}

void Relinker::setReach(const QString& peerId, const Reach& reach)
{
    if (reach.port == 0 || reach.hosts.isEmpty())
        return;
    // The comparison leaves out `told`, so even an equal reach is inserted, to keep a changed
    // mark; only the write to the device table is spared.
    const bool same = reachOf(peerId) == reach;
    reach_.insert(peerId, reach);
    if (!same)
        devices_->setReach(peerId, reach.hosts, reach.port);
}

void Relinker::noteIncoming(const QString& peerId, const QString& host, quint16 port)
{
    if (port != 0 && !reach_.value(peerId).told)
        setReach(peerId, {{host}, port, false});
}

void Relinker::schedule(const QString& peerId)
{
    if (!knowsAddress(peerId))
        return;
    Pending& pending = pending_[peerId];
    if (!pending.timer) {
        pending.timer = new QTimer(this);
        pending.timer->setSingleShot(true);
        connect(pending.timer, &QTimer::timeout, this, [this, peerId] { tryNow(peerId); });
        pending.waitMs = firstMs_;
    }
    // A wait that already runs is not started over, so repeated losses do not put off the try.
    if (!pending.timer->isActive())
        pending.timer->start(pending.waitMs);
}

void Relinker::tryNow(const QString& peerId)
{
    const auto it = pending_.find(peerId);
    if (it == pending_.end())
        return;
    if (linked_(peerId) || !knowsAddress(peerId)) {
        end(peerId);
        return;
    }
    it->since.start();
    // Doubled before the try: after a first wait of 1000 ms this try runs with 2000, so if it
    // fails after 600 ms, tryFailed() waits 1400 more.
    it->waitMs = std::min(it->waitMs * 2, maxMs_);
    // Must stay last: a callback that comes back at once through end() erases the entry `it`
    // points to.
    tryAgain_(peerId);
}

void Relinker::tryFailed(const QString& peerId, const QString& reason)
{
    const auto it = pending_.find(peerId);
    if (it == pending_.end() || linked_(peerId))
        return;
    const qint64 left = std::max<qint64>(0, it->waitMs - it->since.elapsed());
    int held = 0;
    if (failedLines_.pass(peerId, &held))
        logInfo(kTag,
                QStringLiteral("peer %1 not linked again: %2; next try in %3 ms").arg(peerId, reason).arg(left) +
                    LinePace::heldText(held));
    it->timer->start(static_cast<int>(left));
}

void Relinker::end(const QString& peerId)
{
    const auto it = pending_.find(peerId);
    if (it == pending_.end())
        return;
    // It may be the timer whose timeout runs now.
    it->timer->stop();
    it->timer->deleteLater();
    pending_.erase(it);
}

void Relinker::forget(const QString& peerId)
{
    end(peerId);
    reach_.remove(peerId);
}

} // namespace pelu::core
