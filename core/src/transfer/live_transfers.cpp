/*
 * Keeps running transfers in a map by id, with a second index by peer and wire id for received
 * ones, and carries them through their status changes to their end. setStatus writes the store
 * first, then updates the object and signals the host. finish stops the workers, settles files and
 * rows, calls setStatus and erases the entry, so a pointer or reference to the transfer is dead
 * after finish, fail or failUnstored. One timer batches file changes; another reports progress for
 * transfers whose bytes have stopped coming.
 */
#include "live_transfers.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

#include "control_frame.h"
#include "core_log.h"
#include "peer_manager.h"
#include "unanswered_records.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

// File changes of running transfers go to the database together at most this often.
constexpr int kFileBatchMs = 250;
// How often running transfers are looked at for a quiet link.
constexpr int kQuietTickMs = 500;
// Folders of an ended receive removed on the core thread at once; more go on the disk thread.
constexpr size_t kFoldersRemovedAtOnce = 256;

} // namespace

bool isFinalStatus(int status)
{
    return status == TRANSFER_STATUS_COMPLETED || status == TRANSFER_STATUS_CANCELLED ||
        status == TRANSFER_STATUS_FAILED;
}

HeldPiece& HeldPiece::operator=(HeldPiece&& o) noexcept
{
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        fileId = o.fileId;
        fd = std::exchange(o.fd, -1);
        first = o.first;
        resume = o.resume;
        data = std::move(o.data);
        last = o.last;
        digest = std::move(o.digest);
    }
    return *this;
}

HeldPiece::~HeldPiece()
{
    if (fd >= 0)
        ::close(fd);
}

LiveTransfers::LiveTransfers(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent)
    : QObject(parent), store_(store), peers_(peers), covers_(std::move(previewDir))
{
    batchTimer_.setInterval(kFileBatchMs);
    batchTimer_.setSingleShot(true);
    // Changes that do not reach the database stay queued; a transfer's end stores them or fails.
    connect(&batchTimer_, &QTimer::timeout, this,
            [this] { [[maybe_unused]] const bool stored = store_->flushFileChanges(); });
    quietTimer_.setInterval(kQuietTickMs);
    connect(&quietTimer_, &QTimer::timeout, this, &LiveTransfers::onQuietTick);
    // With a single thread the pool's jobs run one after another, so two of them never work on the
    // disk at the same time.
    diskPool_.setMaxThreadCount(1);
}

LiveTransfers::~LiveTransfers() = default;

// The peer is part of the key because two peers may use the same wire id: id 7 of peer "ab" gives
// "ab:7".
QString LiveTransfers::wireKey(const QString& peerId, uint64_t wireId)
{
    return peerId + QLatin1Char(':') + QString::number(wireId);
}

LiveTransfer* LiveTransfers::find(uint64_t id) const
{
    const auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second.get();
}

LiveTransfer* LiveTransfers::findReceiving(const QString& peerId, uint64_t wireId) const
{
    return findReceiving(wireKey(peerId, wireId));
}

LiveTransfer* LiveTransfers::findReceiving(const QString& wireKey) const
{
    const auto it = receivingByWire_.constFind(wireKey);
    return it == receivingByWire_.cend() ? nullptr : find(*it);
}

// The id and the wire key are read before the move empties the pointer. If the id is already in
// the map, emplace keeps the old entry and that one is returned.
LiveTransfer& LiveTransfers::add(std::unique_ptr<LiveTransfer> t)
{
    const uint64_t id = t->id;
    if (t->direction == Direction::Receive)
        receivingByWire_.insert(wireKey(t->peerId, t->wireId), id);
    return *live_.emplace(id, std::move(t)).first->second;
}

bool LiveTransfers::hasPeer(const QString& peerId) const
{
    return std::any_of(live_.begin(), live_.end(), [&](const auto& entry) { return entry.second->peerId == peerId; });
}

std::vector<uint64_t> LiveTransfers::ofPeer(const QString& peerId) const
{
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId)
            ids.push_back(id);
    return ids;
}

std::optional<TransferringContext> LiveTransfers::progress(uint64_t id) const
{
    const LiveTransfer* t = find(id);
    if (!t)
        return std::nullopt;
    return t->meter.context(t->done, t->total, t->status == TRANSFER_STATUS_TRANSFERRING);
}

void LiveTransfers::raise(const LiveTransfer& t)
{
    if (t.direction == Direction::Send)
        Q_EMIT sentRecordChanged(t.id);
    else
        Q_EMIT receivedRecordChanged(t.id);
}

bool LiveTransfers::setStatus(LiveTransfer& t, int status, int reason, const QString& pausedBy)
{
    if (status != TRANSFER_STATUS_PENDING && t.unanswered) {
        // The exchange empties the field, so the entries are given back once, at the first status
        // other than PENDING, whether or not the store then takes it.
        const size_t entries = *std::exchange(t.unanswered, std::nullopt);
        if (onAnswered)
            onAnswered(t.peerId, t.wireId, entries);
    }
    // Captures by reference, so the second call below writes the changed status and reason.
    const auto store = [&] { return store_->setState(t.id, status, reason, pausedBy, t.done); };
    bool stored = store();
    if (!stored && status == TRANSFER_STATUS_COMPLETED) {
        // An end that is not on record is no success.
        logError(kTag, QStringLiteral("transfer %1: COMPLETED is not stored; FAILED instead").arg(t.id));
        status = TRANSFER_STATUS_FAILED;
        reason = TRANSFER_FAILED_REASON_UNKNOWN;
        stored = store();
    }
    t.status = status;
    t.pausedBy = pausedBy;
    if (status == TRANSFER_STATUS_TRANSFERRING) {
        t.meter.restart(t.done);
        if (!quietTimer_.isActive())
            quietTimer_.start();
    }
    const QString line =
        QStringLiteral("transfer %1 (%2 %3): %4 %5")
            .arg(t.id)
            .arg(t.direction == Direction::Send ? QLatin1String("to") : QLatin1String("from"), t.peerId,
                 QString::fromStdString(TransferStatus_Name(static_cast<TransferStatus>(status))))
            .arg(reason);
    if (stored)
        logInfo(kTag, line);
    else
        logError(kTag, line + QStringLiteral(", not stored"));
    raise(t);
    return stored;
}

void LiveTransfers::failUnstored(uint64_t id)
{
    LiveTransfer* t = find(id);
    if (!t)
        return;
    // Goes out before finish, which erases the transfer and with it the peer and ids the control
    // is built from.
    sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_UNKNOWN);
    finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
}

void LiveTransfers::fail(uint64_t id, int reason, const QString& why)
{
    LiveTransfer* t = find(id);
    if (!t)
        return;
    logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(why));
    sendControl(*t, Action::FAIL, static_cast<uint32_t>(reason));
    finish(id, TRANSFER_STATUS_FAILED, reason);
}

void LiveTransfers::finish(uint64_t id, int status, int reason)
{
    LiveTransfer* t = find(id);
    if (!t)
        return;
    // The workers stop first: nothing writes to a file about to be removed.
    t->reader.reset();
    t->writer.reset();
    t->held.clear();
    if (status == TRANSFER_STATUS_COMPLETED)
        t->attempt.succeed();
    else
        t->attempt.fail(QStringLiteral("the transfer ended: %1")
                            .arg(QString::fromStdString(TransferStatus_Name(static_cast<TransferStatus>(status)))));
    // The pause is on the peer's active link, not on this transfer alone; left in place, it would
    // hold up whatever else the peer sends there.
    if (t->holdingLink)
        releaseLink(*t);
    // Changes still queued are written now, because their result decides below whether COMPLETED
    // may stand.
    bool stored = store_->flushFileChanges();
    if (status != TRANSFER_STATUS_COMPLETED) {
        // Partial files go; finished ones stay.
        t->files.removeParts();
        // The clearing comes first in the expression so that it runs even when the flush above
        // failed.
        if (!t->files.empty())
            stored = store_->clearPartPaths(t->id) && stored;
        removeMadeFolders(t->files.takeMadeFolders());
    } else if (t->direction == Direction::Send) {
        stored = stored && store_->setAllFilesDone(t->id);
    }
    if (status == TRANSFER_STATUS_COMPLETED && !stored) {
        logError(kTag, QStringLiteral("transfer %1: its files are not stored; FAILED instead of COMPLETED").arg(id));
        status = TRANSFER_STATUS_FAILED;
        reason = TRANSFER_FAILED_REASON_UNKNOWN;
    }
    if (t->direction == Direction::Receive && t->status == TRANSFER_STATUS_PENDING)
        dropPendingCovers(*t);
    // Worked out before setStatus overwrites the PENDING it tests; the peer id is copied for the
    // same reason, as the erase destroys the transfer.
    const bool unanswered = t->direction == Direction::Receive && t->status == TRANSFER_STATUS_PENDING &&
        UnansweredRecords::endsUnanswered(status, reason);
    const QString peerId = t->peerId;
    // An end that is not stored is logged; the next start marks the record FAILED.
    [[maybe_unused]] const bool ended = setStatus(*t, status, reason);
    // The key is built from the transfer, so the index entry goes before the transfer itself.
    if (t->direction == Direction::Receive)
        receivingByWire_.remove(wireKey(t->peerId, t->wireId));
    live_.erase(id);
    // Called last, when find(id) already returns null.
    if (unanswered && onEndedUnanswered)
        onEndedUnanswered(id, peerId);
}

void LiveTransfers::dropPendingCovers(LiveTransfer& t)
{
    if (TransferCovers::drop(*t.manifest) && !store_->clearPreviews(t.id))
        logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(t.id));
}

void LiveTransfers::sendControl(LiveTransfer& t, Action::Action action, uint32_t reason)
{
    sendControl(t, action, [reason](pelu_wire::TransferControl& c) { c.set_reason(reason); });
}

void LiveTransfers::sendControl(LiveTransfer& t, Action::Action action,
                                const std::function<void(pelu_wire::TransferControl&)>& fill)
{
    // Without an active link the control is dropped, not kept for later.
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link)
        return;
    const bool receiving = t.direction == Direction::Receive;
    pelu_wire::Frame frame = controlFrame(t.wireId, action, receiving, receiving ? t.id : 0);
    // Runs after the common fields are set, so it can add to them or replace them.
    fill(*frame.mutable_control());
    link->send(frame);
}

void LiveTransfers::noteProgress(LiveTransfer& t)
{
    // The meter decides when a sample is due; in between, nothing is stored or signalled. A send
    // signals just its id, a receive passes the progress along.
    if (!t.meter.note(t.done))
        return;
    // Progress that is not stored is written again with the next sample and with the end.
    [[maybe_unused]] const bool stored = store_->setTransferred(t.id, t.done);
    if (t.direction == Direction::Send) {
        Q_EMIT sentRecordChanged(t.id);
    } else if (const auto p = progress(t.id)) {
        Q_EMIT receivedProgress(t.id, *p);
    }
}

void LiveTransfers::releaseLink(LiveTransfer& t)
{
    // Cleared even when there is no active link to resume.
    t.holdingLink = false;
    if (PeerLink* link = peers_->activeLink(t.peerId))
        link->setReadPaused(false);
}

void LiveTransfers::queueBatch()
{
    // A running timer is not restarted: changes at 0, 100 and 200 ms all go out at 250 ms.
    // Restarting it would let a steady stream of changes put the write off without end.
    if (!batchTimer_.isActive())
        batchTimer_.start();
}

void LiveTransfers::removeMadeFolders(std::vector<QString> made)
{
    // Up to 256 folders are removed before this returns; with 257 the whole list moves into a pool
    // job, which holds nothing of the transfer.
    if (made.size() <= kFoldersRemovedAtOnce) {
        ReceivedFiles::removeEmptyFolders(made);
        return;
    }
    diskPool_.start([made = std::move(made)] { ReceivedFiles::removeEmptyFolders(made); });
}

void LiveTransfers::onQuietTick()
{
    bool running = false;
    // Ids are collected first and looked up again below, because a slot run by one of the signals
    // may end a transfer and change the map during the loop.
    std::vector<uint64_t> quiet;
    for (const auto& [id, t] : live_) {
        if (t->status != TRANSFER_STATUS_TRANSFERRING)
            continue;
        running = true;
        if (t->meter.quietDue())
            quiet.push_back(id);
    }
    // No transfer is TRANSFERRING, so the ticks end here; setStatus starts them again with the
    // next one that is.
    if (!running)
        quietTimer_.stop();
    for (uint64_t id : quiet) {
        const LiveTransfer* t = find(id);
        if (!t)
            continue;
        if (t->direction == Direction::Send)
            Q_EMIT sentRecordChanged(id);
        else if (const auto p = progress(id))
            Q_EMIT receivedProgress(id, *p);
    }
}

} // namespace pelu::core
