/*
 * Joins the host's requests and the peer manager's signals to the flows that run transfers. These
 * flows work on one table of live transfers, backed by the store. Requests are passed to a flow or
 * settled here; a control frame is first matched to its transfer by controlled(), then acted on by
 * onControl() according to direction and status. When a link ends, onPeerDown() decides for each
 * of the peer's transfers whether it is offered again, left alone, failed or suspended.
 * recoverAtStart() takes up what an earlier run left.
 */
#include "transfer_engine.h"

#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "core_log.h"
#include "peer_manager.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

} // namespace

TransferEngine::TransferEngine(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent)
    : QObject(parent), live_(store, peers, std::move(previewDir))
{
    connect(peers, &PeerManager::peerFrame, this, &TransferEngine::onPeerFrame);
    // Gives the intake a way to have an offer answered through the same path as a stray control
    // frame. Only the id is set; fromreceiver stays unset, so the id is read as one given by the
    // sender.
    intake_.setEndedOfferAnswer([this](const QString& peerId, uint64_t wireId) {
        pelu_wire::TransferControl offered;
        offered.set_transferid(wireId);
        continue_.onStray(peerId, offered);
    });
    connect(peers, &PeerManager::peerDown, this,
            [this](const QString& peerId) { onPeerDown(peerId, ContinueFlow::LinkEnd::Lost); });
    // Unlike a lost link, a replaced one may leave pending offers standing; the kind of end passed
    // on here decides that in onPeerDown().
    connect(peers, &PeerManager::linkReplaced, this, [this](const QString& peerId, bool crossing) {
        onPeerDown(peerId, crossing ? ContinueFlow::LinkEnd::Crossed : ContinueFlow::LinkEnd::Replaced);
    });
    connect(peers, &PeerManager::peerUp, this, [this](const QString& peerId) { continue_.onPeerUp(peerId); });
    connect(peers, &PeerManager::peerWritable, this, [this](const QString& peerId) { send_.pumpPeer(peerId); });
    connect(&live_, &LiveTransfers::newReceivedRecord, this, &TransferEngine::newReceivedRecord);
    connect(&live_, &LiveTransfers::sentRecordChanged, this, &TransferEngine::sentRecordChanged);
    connect(&live_, &LiveTransfers::receivedRecordChanged, this, &TransferEngine::receivedRecordChanged);
    connect(&live_, &LiveTransfers::receivedProgress, this, &TransferEngine::receivedProgress);
    store->setProgressSource([this](uint64_t id) { return live_.progress(id); });
}

TransferEngine::~TransferEngine()
{
    // A check or plan still running posts its answer to the table; the answer goes with it.
    intake_.waitForDone();
    // Waited for while all members still exist, since jobs on this pool may still be using the
    // transfers' state.
    live_.diskPool().waitForDone();
    TransferStore* store = live_.store();
    // The callback captures `this` and the store was passed in from outside, so it is taken back
    // before this object goes away.
    store->setProgressSource({});
    store->writeDeferred(SIZE_MAX);
    // The result is dropped on purpose: during destruction there is nobody left to report a
    // failure to.
    [[maybe_unused]] const bool stored = store->flushFileChanges();
    // Transfers cut short by the shutdown keep their part files: the next start takes them up.
    for (const auto& [id, t] : live_.all()) {
        t->reader.reset();
        t->writer.reset();
    }
}

void TransferEngine::recoverAtStart()
{
    // Recovery goes first, so the records the intake then loads already carry the states it has
    // set.
    recovery_.run();
    intake_.loadUnansweredRecords();
}

std::optional<TransferringContext> TransferEngine::progress(uint64_t id) const
{
    return live_.progress(id);
}

bool TransferEngine::holdsPeer(const QString& peerId) const
{
    // An offer still being checked has no entry in the live table, so the intake is asked as well.
    return live_.hasPeer(peerId) || intake_.checks(peerId);
}

void TransferEngine::finishBackgroundWork()
{
    intake_.waitForDone();
    live_.diskPool().waitForDone();
    // Finished jobs leave their answers as queued calls on live_. Delivering them now means their
    // effects are in place on return, without waiting for the event loop. Qt requires this to be
    // called from the thread live_ belongs to.
    QCoreApplication::sendPostedEvents(&live_, QEvent::MetaCall);
}

// ---- requests ----

TransferEngine::Outcome TransferEngine::sendFile(const core2host::Request_SendFile& request,
                                                 core2host::Response_SendFile* response)
{
    return send_.sendFile(request, response);
}

void TransferEngine::accept(uint64_t id, const QString& downloadDir, Answer answer)
{
    receive_.accept(id, downloadDir, std::move(answer));
}

TransferEngine::Outcome TransferEngine::reject(uint64_t id)
{
    return receive_.reject(id);
}

TransferEngine::Outcome TransferEngine::pause(uint64_t id, Direction side)
{
    return continue_.pause(id, side);
}

void TransferEngine::resume(uint64_t id, Direction side, Answer answer)
{
    continue_.resume(id, side, std::move(answer));
}

TransferEngine::Outcome TransferEngine::cancel(uint64_t id, Direction side)
{
    LiveTransfer* t = live_.find(id);
    // An id that exists but runs in the other direction gets the same error as an unknown one.
    if (!t || t->direction != side)
        return outcome::paramError(QStringLiteral("no running transfer %1").arg(id));
    // The peer is told while `t` is still in the table; after finish() the pointer is not used
    // again.
    live_.sendControl(*t, Action::CANCEL);
    live_.finish(id, TRANSFER_STATUS_CANCELLED,
                 side == Direction::Send ? TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER
                                         : TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER);
    return outcome::done();
}

TransferEngine::Outcome TransferEngine::deleteRecord(uint64_t id, Direction side)
{
    TransferStore* store = live_.store();
    const auto row = store->find(id);
    if (!row || row->direction != side)
        return outcome::paramError(QStringLiteral("no such record %1").arg(id));
    // Either condition alone refuses the request: a stored status that is not final, or a transfer
    // still in the live table whatever its row says.
    if (!isFinalStatus(row->status) || live_.find(id))
        return outcome::paramError(QStringLiteral("transfer %1 has not ended").arg(id));
    if (!store->setDeleted(id))
        return outcome::systemError(QStringLiteral("cannot delete the record"));
    // The previews go only after the record is marked deleted, so a refused delete keeps them.
    // Files outside the preview folder are left alone.
    for (const FileRow& f : store->files(id))
        if (!f.previewPath.isEmpty() && live_.covers().holds(f.previewPath))
            QFile::remove(f.previewPath);
    return outcome::done();
}

// Everything that can be refused is checked before the copy is made, and the record is changed
// only once the copy exists. Listeners are told last, when the stored path can already be read.
TransferEngine::Outcome TransferEngine::bindPreview(const core2host::Request_BindTransferPreview& request)
{
    TransferStore* store = live_.store();
    const auto row = store->find(request.transferid());
    if (!row)
        return outcome::paramError(QStringLiteral("no such transfer %1").arg(request.transferid()));
    if (!store->file(row->id, request.fileid()))
        return outcome::paramError(QStringLiteral("no file %1 in transfer %2").arg(request.fileid()).arg(row->id));
    const QString source = QString::fromStdString(request.previewpath());
    if (const QString why = TransferCovers::refusal(source); !why.isEmpty())
        return outcome::paramError(why);
    // Copied now: the host deletes its file once this request is answered.
    const QString target = live_.covers().copyPreview(source, row->id, request.fileid());
    if (target.isEmpty())
        return outcome::systemError(QStringLiteral("cannot copy the preview"));
    if (!store->setPreview(row->id, request.fileid(), target)) {
        // Without a record pointing to it, the copy would stay in the folder unreferenced.
        QFile::remove(target);
        return outcome::systemError(QStringLiteral("cannot store the preview"));
    }
    if (row->direction == Direction::Send)
        Q_EMIT sentRecordChanged(row->id);
    else
        Q_EMIT receivedRecordChanged(row->id);
    return outcome::done();
}

// ---- the peer side ----

void TransferEngine::onPeerFrame(const QString& peerId, pelu_wire::Frame* frame)
{
    switch (frame->body_case()) {
    case pelu_wire::Frame::kOffer: {
        // Taken out of the link's frame, which is read into again.
        auto offer = std::make_shared<pelu_wire::TransferOffer>();
        offer->Swap(frame->mutable_offer());
        intake_.onOffer(peerId, std::move(offer));
        break;
    }
    case pelu_wire::Frame::kControl: onControl(peerId, frame->control()); break;
    case pelu_wire::Frame::kChunk: receive_.onChunk(peerId, frame->mutable_chunk()); break;
    default: break;
    }
}

void TransferEngine::onPeerDown(const QString& peerId, ContinueFlow::LinkEnd end)
{
    // The peer ran on: of an offer not answered yet only the offer or its answer may be missing,
    // and an offer heard twice is ignored. Over a newer link an offer goes again too when the
    // peer answers one it has ended (it started again, say) with that end: else it is new there.
    const bool crossed = end == ContinueFlow::LinkEnd::Crossed;
    const bool offersAgain = crossed ||
        (end == ContinueFlow::LinkEnd::Replaced && live_.peers()->protocolOf(peerId) >= kOldestEndAnswerVersion);
    // The ids are collected first and each is looked up again, because handling one transfer may
    // change the table; an id no longer there is skipped.
    for (uint64_t id : live_.ofPeer(peerId)) {
        LiveTransfer* t = live_.find(id);
        if (!t)
            continue;
        // A pending send is offered again after a crossing, or after a replacement when the peer's
        // protocol is recent enough; otherwise it fails. A pending receive survives only a
        // crossing. Anything past PENDING is suspended, whichever way the link ended.
        if (t->status == TRANSFER_STATUS_PENDING && t->direction == Direction::Send && offersAgain) {
            send_.offerAgain(*t);
        } else if (t->status == TRANSFER_STATUS_PENDING && crossed) {
            // The sender still holds it.
        } else if (t->status == TRANSFER_STATUS_PENDING) {
            logWarn(kTag,
                    QStringLiteral("transfer %1: the link to %2 %3")
                        .arg(id)
                        .arg(peerId,
                             QLatin1String(end == ContinueFlow::LinkEnd::Lost ? "was lost"
                                                                              : "was replaced by a newer one")));
            live_.finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
        } else {
            continue_.suspend(*t, end);
        }
    }
    // After a crossing, offers still being checked go on, in line with pending receives being kept
    // above.
    if (!crossed)
        intake_.linkDown(peerId);
    // Comes after the loop, when each of the peer's transfers has been dealt with.
    continue_.onPeerDown(peerId);
}

// Finds the transfer a control frame is about, or returns null once the frame has been dealt with
// here. A frame from a receiver names the id given on this side; one from a sender names the
// sender's own id, which is looked up together with the peer because two peers may both use 5, for
// example.
LiveTransfer* TransferEngine::controlled(const QString& peerId, const pelu_wire::TransferControl& control)
{
    LiveTransfer* t =
        control.fromreceiver() ? live_.find(control.transferid()) : live_.findReceiving(peerId, control.transferid());
    // What asks for an answer is answered with where the transfer stands here; ends are not.
    const bool asks = control.action() == Action::RESUME || control.action() == Action::STANDING ||
        control.action() == Action::ACCEPT || control.action() == Action::PAUSE;
    if (!t && asks) {
        continue_.onStray(peerId, control);
        return nullptr;
    }
    // Cancelled by the sender while its offer is still being checked: it is not taken.
    if (!t && !control.fromreceiver() && control.action() == Action::CANCEL) {
        // If the intake is not checking such an offer either, the cancel counts as a stray frame.
        if (!intake_.cancelChecking(peerId, control.transferid()))
            live_.peers()->noteStrayFrame(peerId);
        return nullptr;
    }
    // A peer can act only on its own transfers: an id belonging to another peer is treated like an
    // unknown one. A frame that claims to come from the receiver must also name a transfer sent
    // from here.
    if (!t || t->peerId != peerId || (control.fromreceiver() && t->direction != Direction::Send)) {
        live_.peers()->noteStrayFrame(peerId);
        return nullptr;
    }
    // The receiver's id is learned from the first frame that carries one and is not replaced
    // afterwards; 0 means not known yet.
    if (t->direction == Direction::Send && control.receivertransferid() != 0 && t->remoteId == 0) {
        t->remoteId = control.receivertransferid();
        if (!live_.store()->setRemoteId(t->id, t->remoteId)) {
            // Null keeps the caller from going on with a transfer that has just been failed.
            live_.failUnstored(t->id);
            return nullptr;
        }
    }
    return t;
}

void TransferEngine::onControl(const QString& peerId, const pelu_wire::TransferControl& control)
{
    LiveTransfer* t = controlled(peerId, control);
    if (!t)
        return;
    // These are read up front, so the cases below need not look at `t` again once finish() has
    // been called.
    const uint64_t id = t->id;
    const bool sending = t->direction == Direction::Send;
    const bool pending = t->status == TRANSFER_STATUS_PENDING;
    switch (control.action()) {
    case Action::ACCEPT:
        // Counts only for an offer still waiting, so a repeated ACCEPT does not start the reading
        // twice.
        if (sending && pending)
            send_.onAccepted(*t);
        break;
    case Action::REJECT:
        if (sending && pending)
            live_.finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
        break;
    case Action::REFUSE:
        if (sending && pending) {
            logWarn(kTag, QStringLiteral("transfer %1: the receiver refused the offer").arg(id));
            live_.finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
        }
        break;
    case Action::PAUSE: continue_.onPauseControl(*t, control); break;
    case Action::RESUME: continue_.onResumeControl(*t, control); break;
    case Action::STANDING: continue_.onStanding(*t); break;
    case Action::CANCEL:
        // The peer is the one cancelling, so the reasons are the reverse of those in cancel():
        // when this side sends, it was the receiver.
        live_.finish(id, TRANSFER_STATUS_CANCELLED,
                     sending ? TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER
                             : TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
        break;
    case Action::COMPLETE:
        // Also taken while PAUSED, since the receiver may have finished just as a pause was under
        // way. A transfer still pending, or one being received here, ignores it.
        if (sending && (t->status == TRANSFER_STATUS_TRANSFERRING || t->status == TRANSFER_STATUS_PAUSED))
            live_.finish(id, TRANSFER_STATUS_COMPLETED, 0);
        break;
    case Action::FAIL: {
        // The number comes from the peer, so a value outside the enum is stored as UNKNOWN. FAIL,
        // like CANCEL, is taken in either direction and at any status.
        const int reason = TransferFailedReason_IsValid(static_cast<int>(control.reason()))
            ? static_cast<int>(control.reason())
            : TRANSFER_FAILED_REASON_UNKNOWN;
        live_.finish(id, TRANSFER_STATUS_FAILED, reason);
        break;
    }
    default: break;
    }
}

} // namespace pelu::core
