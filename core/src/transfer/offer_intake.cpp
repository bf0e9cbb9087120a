/*
 * Leads an incoming offer from arrival to a pending transfer. onOffer() turns away taken or
 * recorded ids, counts the offer in holdUnanswered(), marks it in checking_ and queues its check.
 * The check runs on the worker of offerTurns_ and hands its CheckedOffer back to the thread of
 * live_, where onOfferChecked() either ends it or stores it. The budgets and checking_ have no
 * lock, so they must stay out of the worker's part. What was counted is given back through
 * releaseUnanswered(): from endUnchecked(), from a failed store(), or through live_.onAnswered.
 */
#include "offer_intake.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QFileInfo>

#include "control_frame.h"
#include "core_log.h"
#include "peer_manager.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

// Rows of an offer's files and folders written per turn of the event loop.
constexpr size_t kDeferredRowsPerTurn = 4000;
// Unanswered offers a peer may hold, and their files and folders: two of the largest offer, or
// many ordinary ones.
constexpr OfferBudget::Limits kUnansweredPerPeer{32, 2 * kMaxOfferEntries};
// The devices never accepted from, all together, hold no more than one peer may.
constexpr OfferPool::Limits kUnansweredByStrangers{kUnansweredPerPeer.offers, kUnansweredPerPeer.entries};

// The number of files, folders and items an offer names.
size_t entriesOf(const pelu_wire::TransferOffer& offer)
{
    return size_t(offer.items_size()) + size_t(offer.files_size()) + size_t(offer.directories_size());
}

} // namespace

// Filled by the worker, then read on the thread of live_; the queued call between them is the
// handover, so neither side locks. Without a manifest the check failed and error says why.
struct OfferIntake::CheckedOffer {
    std::shared_ptr<const pelu_wire::TransferOffer> offer;
    std::optional<Manifest> manifest;
    QString error;
    QByteArray itemContext;
    size_t entries = 0;
    qsizetype longestPath = 0;
};

OfferIntake::OfferIntake(LiveTransfers& live)
    : live_(live), store_(live.store()), peers_(live.peers()), unansweredRecords_(store_, &live.covers()),
      unanswered_(kUnansweredPerPeer), strangers_(kUnansweredByStrangers)
{
    // An interval of 0 fires once per turn of the event loop, so rows are written in portions
    // between other events. The timer stops when writeDeferred() returns false, and store() starts
    // it again.
    deferTimer_.setInterval(0);
    QObject::connect(&deferTimer_, &QTimer::timeout, &live_, [this] {
        if (!store_->writeDeferred(kDeferredRowsPerTurn))
            deferTimer_.stop();
    });
    live_.onAnswered = [this](const QString& peerId, uint64_t wireId, size_t entries) {
        releaseUnanswered(peerId, wireId, entries);
    };
    live_.onEndedUnanswered = [this](uint64_t id, const QString& peerId) { keepUnansweredBounded(id, peerId); };
}

void OfferIntake::loadUnansweredRecords()
{
    unansweredRecords_.load([this](const QString& peerId) { return !peers_->acceptedBefore(peerId); });
}

bool OfferIntake::cancelChecking(const QString& peerId, uint64_t wireId)
{
    // The entry is only marked, not removed: the check may be running on the worker, and
    // endUnchecked() needs the entry to see that its result is unwanted.
    const auto it = checking_.find(LiveTransfers::wireKey(peerId, wireId));
    if (it == checking_.end())
        return false;
    it.value() = true;
    return true;
}

void OfferIntake::linkDown(const QString& peerId)
{
    // The colon ends the peer id, so "ab:" matches "ab:7" but not "abc:7".
    const QString prefix = peerId + QLatin1Char(':');
    for (auto it = checking_.begin(); it != checking_.end(); ++it)
        if (it.key().startsWith(prefix))
            it.value() = true;
}

bool OfferIntake::checks(const QString& peerId) const
{
    const QString prefix = peerId + QLatin1Char(':');
    return std::any_of(checking_.keyBegin(), checking_.keyEnd(),
                       [&](const QString& key) { return key.startsWith(prefix); });
}

void OfferIntake::keepUnansweredBounded(uint64_t id, const QString& peerId)
{
    const auto isStranger = [this](const QString& peer) { return !peers_->acceptedBefore(peer); };
    // Records of devices accepted from before are not bounded here.
    if (!isStranger(peerId))
        return;
    // The host fetches each removed record again and finds it gone.
    for (uint64_t removed : unansweredRecords_.add(id, peerId, isStranger))
        Q_EMIT live_.receivedRecordChanged(removed);
}

void OfferIntake::refuseOffer(const QString& peerId, uint64_t wireId, const QString& why)
{
    logWarn(kTag, QStringLiteral("offer %1 from %2 refused: %3").arg(wireId).arg(peerId, why));
    sendRefuse(peerId, wireId);
}

void OfferIntake::sendRefuse(const QString& peerId, uint64_t wireId)
{
    // With no active link nothing is sent, and the refusal stays on this side.
    if (PeerLink* link = peers_->activeLink(peerId))
        link->send(controlFrame(wireId, Action::REFUSE, true));
}

void OfferIntake::refuseOverBound(const QString& peerId, const QString& address, uint64_t wireId, const QString& bound)
{
    // Stays 0 unless pass() reports lines held back for this address.
    int held = 0;
    if (refusalLines_.pass(address, &held)) {
        const QString more = held > 0
            ? QStringLiteral(" (%1 more refused from %2 since the last line)").arg(held).arg(address)
            : QString();
        logWarn(kTag,
                QStringLiteral("offer %1 from %2 at %3 refused: %4%5").arg(wireId).arg(peerId, address, bound, more));
    }
    // Outside the condition above: pacing spares log lines, not answers, so the sender hears of
    // each refusal.
    sendRefuse(peerId, wireId);
}

bool OfferIntake::holdUnanswered(const QString& peerId, uint64_t wireId, size_t entries)
{
    const QString address = peers_->addressOf(peerId);
    // The peer's own share is taken first, for known peers and strangers alike; the shared pool
    // comes second.
    if (const auto bound = unanswered_.take(peerId, entries)) {
        refuseOverBound(peerId, address, wireId, *bound);
        return false;
    }
    // Devices the user accepted from before hold only their own share.
    if (peers_->acceptedBefore(peerId))
        return true;
    const QString key = LiveTransfers::wireKey(peerId, wireId);
    // Offers under check or waiting for the user may be dropped, not those being accepted.
    const auto taken = strangers_.take(key, peerId, address, entries, [this](const QString& k) {
        // A check already marked as cancelled or dropped is no candidate: it ends by itself, and
        // choosing it would send its sender another refusal.
        if (const auto checking = checking_.constFind(k); checking != checking_.cend())
            return !*checking;
        // Past its check an offer may go only while it is pending and not being planned; an offer
        // that is no longer live cannot be dropped either.
        const LiveTransfer* t = live_.findReceiving(k);
        return t && t->status == TRANSFER_STATUS_PENDING && !t->planning;
    });
    if (taken.refusal) {
        // Undoes the peer's share taken above. Otherwise each refusal by the pool would use up one
        // of the peer's 32 offers for good.
        unanswered_.release(peerId, entries);
        refuseOverBound(peerId, address, wireId, *taken.refusal);
        return false;
    }
    // Runs after take() has settled its books, so a release that follows from ending these offers
    // meets finished counts. The pool has let go of them already.
    for (const QString& dropped : taken.dropped)
        dropUnanswered(dropped, address);
    return true;
}

void OfferIntake::releaseUnanswered(const QString& peerId, uint64_t wireId, size_t entries)
{
    unanswered_.release(peerId, entries);
    // Needs no test for strangers: a known peer's offer was never in the pool and a dropped one
    // has left it, and both are passed over. It also holds when the peer became accepted in the
    // meantime.
    strangers_.release(LiveTransfers::wireKey(peerId, wireId));
}

void OfferIntake::dropUnanswered(const QString& key, const QString& forAddress)
{
    if (const auto checking = checking_.find(key); checking != checking_.end()) {
        // Its check ends in nothing; the sender hears of it now.
        *checking = true;
        // Tells endUnchecked() that this end is logged and answered already, so that it does not
        // log it as a cancel.
        droppedForRoom_.insert(key);
        // Split at the last colon, so a peer id may contain colons itself: "ab:cd:17" gives peer
        // "ab:cd" and id 17. The peer's own count is given back later, when the check ends.
        const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
        const QString peerId = key.left(colon);
        const uint64_t wireId = key.mid(colon + 1).toULongLong();
        logWarn(kTag,
                QStringLiteral("offer %1 from %2 at %3 dropped while checked: room for an offer from %4")
                    .arg(wireId)
                    .arg(peerId, peers_->addressOf(peerId), forAddress));
        sendRefuse(peerId, wireId);
        return;
    }
    LiveTransfer* t = live_.findReceiving(key);
    if (!t)
        return;
    logWarn(kTag,
            QStringLiteral("transfer %1 from %2 at %3 dropped unanswered: room for an offer from %4")
                .arg(t->id)
                .arg(t->peerId, peers_->addressOf(t->peerId), forAddress));
    // The sender is told before the transfer is finished, while t is still at hand.
    live_.sendControl(*t, Action::REFUSE);
    live_.finish(t->id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
}

void OfferIntake::onOffer(const QString& peerId, std::shared_ptr<const pelu_wire::TransferOffer> offer)
{
    const uint64_t wireId = offer->transferid();
    const QString key = LiveTransfers::wireKey(peerId, wireId);
    // Id 0 is not accepted, and a second offer under a key in use would overwrite the first one's
    // entry. No REFUSE is sent: it carries just the wire id and would read as the answer to the
    // first offer.
    if (wireId == 0 || checking_.contains(key) || live_.findReceiving(peerId, wireId)) {
        logWarn(kTag, QStringLiteral("offer %1 from %2 ignored: its id is taken").arg(wireId).arg(peerId));
        return;
    }
    if (store_->findReceived(peerId, wireId)) {
        // Offered again by a sender that never heard how it ended here (this side restarted).
        logWarn(kTag, QStringLiteral("offer %1 from %2 made again: it is on record here").arg(wireId).arg(peerId));
        if (endedOfferAnswer_)
            endedOfferAnswer_(peerId, wireId);
        return;
    }
    // Counted from here: what waits for its check is held as much as what waits for the user.
    const size_t entries = entriesOf(*offer);
    if (!holdUnanswered(peerId, wireId, entries))
        return;
    // Entered only after the offer was counted, so endUnchecked() can take each entry as a count
    // to give back. False means that the result is still wanted.
    checking_.insert(key, false);
    auto checked = std::make_shared<CheckedOffer>();
    // Moved only now, since the id, the key and the entries are read from it above.
    checked->offer = std::move(offer);
    checked->entries = entries;
    const QString stem = TransferCovers::offerStem(wireId, peerId);
    // Copied here because the job runs on another thread, while setDownloadDir() may change the
    // member.
    const QString downloads = downloadDir_;
    offerTurns_.run(peerId, [this, peerId, checked, stem, downloads] {
        checked->manifest = manifestFromOffer(*checked->offer, &checked->error);
        if (checked->manifest) {
            checked->longestPath = ReceivedFiles::longestPathBytes(*checked->manifest);
            // The path is resolved through links, since the real folder can be longer than the
            // name given. canonicalFilePath() is empty for a folder that does not exist; the path
            // as given is measured then.
            const QString folder = QFileInfo(downloads).canonicalFilePath();
            if (!ReceivedFiles::fitsBelow(folder.isEmpty() ? downloads : folder, checked->longestPath)) {
                checked->manifest.reset();
                checked->error = QStringLiteral("its paths are too long for the download folder");
            }
        }
        if (checked->manifest) {
            // Covers are kept only for an offer that passed the path check, so a refused one
            // leaves none behind. From here on, whoever discards the manifest must drop them.
            live_.covers().keep(*checked->manifest, stem);
            checked->itemContext =
                QByteArray::fromStdString(itemContext(*checked->manifest, false).SerializeAsString());
        }
        // Posted even when the check failed or the offer was cancelled: onOfferChecked() is what
        // clears the entry in checking_ and gives the count back.
        QMetaObject::invokeMethod(
            &live_, [this, peerId, checked] { onOfferChecked(peerId, checked); }, Qt::QueuedConnection);
    });
}

void OfferIntake::onOfferChecked(const QString& peerId, const std::shared_ptr<CheckedOffer>& checked)
{
    // Has to come before store(), which relies on the manifest being there and on checking_ no
    // longer holding the key.
    if (endUnchecked(peerId, *checked))
        return;
    const uint64_t id = store(peerId, *checked);
    if (id == 0)
        return;
    const LiveTransfer* t = live_.find(id);
    logInfo(kTag,
            QStringLiteral("transfer %1 offered by %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peerId)
                .arg(t->manifest->files.size())
                .arg(t->total));
    Q_EMIT live_.newReceivedRecord(id);
}

bool OfferIntake::endUnchecked(const QString& peerId, const CheckedOffer& checked)
{
    const uint64_t wireId = checked.offer->transferid();
    const QString key = LiveTransfers::wireKey(peerId, wireId);
    // take() removes the entry in each case and returns its mark. The cancelled case is tested
    // before the failed one, so a sender that cancelled or was told already gets no second answer.
    if (checking_.take(key)) {
        if (!droppedForRoom_.remove(key))
            logWarn(kTag,
                    QStringLiteral("offer %1 from %2 dropped: cancelled or the link went down while it was checked")
                        .arg(wireId)
                        .arg(peerId));
        // The worker does not look at the mark, so a cancelled offer can still have covers on
        // disk.
        if (checked.manifest)
            TransferCovers::drop(*checked.manifest);
        releaseUnanswered(peerId, wireId, checked.entries);
        return true;
    }
    if (!checked.manifest) {
        releaseUnanswered(peerId, wireId, checked.entries);
        refuseOffer(peerId, wireId, checked.error);
        return true;
    }
    return false;
}

// Consumes checked: the item context and the manifest are moved out of it, while offer, entries
// and longestPath stay readable for the failure path.
uint64_t OfferIntake::store(const QString& peerId, CheckedOffer& checked)
{
    const pelu_wire::TransferOffer& offer = *checked.offer;
    auto& manifest = checked.manifest;
    TransferRow row;
    row.direction = Direction::Receive;
    row.peerId = peerId;
    row.remoteId = offer.transferid();
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = QDateTime::currentMSecsSinceEpoch();
    // The sender's time is an unsigned 64-bit number; anything above INT64_MAX is cut to it, as
    // the cast would turn it negative.
    row.offeredMs = static_cast<int64_t>(std::min<uint64_t>(offer.sendtimestampms(), uint64_t(INT64_MAX)));
    row.totalSize = manifest->totalSize();
    row.itemContext = std::move(checked.itemContext);
    // Reads the manifest, as the total size above does, so both must come before it is moved into
    // the shared one.
    countItems(*manifest, &row);
    // One manifest for the store's rows and the transfer.
    auto shared = std::make_shared<const Manifest>(std::move(*manifest));
    const uint64_t id = store_->insertDeferred(row, shared);
    // Nothing is live yet, so the covers, the count and the sender's answer are all settled here.
    if (id == 0) {
        TransferCovers::drop(*shared);
        releaseUnanswered(peerId, offer.transferid(), checked.entries);
        refuseOffer(peerId, offer.transferid(), QStringLiteral("cannot store it"));
        return 0;
    }
    // The offer is answered now; its files and folders reach the database on the next turns.
    if (!deferTimer_.isActive())
        deferTimer_.start();
    auto t = std::make_unique<LiveTransfer>();
    t->id = id;
    t->direction = Direction::Receive;
    t->peerId = peerId;
    t->wireId = offer.transferid();
    t->total = row.totalSize;
    t->meter = ProgressMeter(LiveTransfer::kReceiveProgressMs);
    t->manifest = std::move(shared);
    // The same number that was counted at arrival; giving back another one would leave the peer's
    // budget off.
    t->unanswered = checked.entries;
    t->longestPath = checked.longestPath;
    live_.add(std::move(t));
    return id;
}

} // namespace pelu::core
