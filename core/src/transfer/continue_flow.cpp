#include "continue_flow.h"

#include <optional>
#include <unordered_map>

#include <QDir>
#include <QTimer>

#include "control_frame.h"
#include "core_log.h"
#include "part_ledger.h"
#include "peer_manager.h"
#include "receive_flow.h"
#include "send_flow.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

const char kPausedBySender[] = "TRANSFER_PAUSED_BY_SENDER";
const char kPausedByReceiver[] = "TRANSFER_PAUSED_BY_RECEIVER";
// A Continue's steps (linking again, the offsets, the go) all end within this: the host gives
// it 6 s.
constexpr int kContinueMs = 5000;
// How often a drain looks again whether the receive's file work is done.
constexpr int kStepsWaitMs = 10;

// Whether a Continue message settles where each file goes on (the ask, the offsets, or the end
// of an attempt unanswered) rather than being the sender's go or a user's pause or resume.
bool settles(const pelu_wire::TransferControl& control)
{
    return control.resync();
}

// The answer to a Continue of a transfer this side does not run: how its record stands (a card
// may show it paused until its host reads the end that came just before).
TransferOutcome notRunning(const TransferStore& store, uint64_t id, Direction side)
{
    const auto row = store.find(id);
    if (!row || row->direction != side)
        return outcome::paramError(QStringLiteral("no running transfer %1").arg(id));
    if (row->status == TRANSFER_STATUS_COMPLETED) {
        logInfo(kTag, QStringLiteral("transfer %1: Continue answered as done: it has completed").arg(id));
        return outcome::done();
    }
    const QString why = row->status == TRANSFER_STATUS_CANCELLED
        ? QStringLiteral("it has already ended: it was stopped")
        : row->status == TRANSFER_STATUS_FAILED ? QStringLiteral("it has already ended: it failed")
                                                : QStringLiteral("it is not under way in this run");
    logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2").arg(id).arg(why));
    return outcome::paramError(QStringLiteral("transfer %1 cannot be continued: %2").arg(id).arg(why));
}

} // namespace

// Per unfinished file what of it is on disk, or why a part file of the transfer's cannot be
// measured.
struct ContinueFlow::Measured {
    std::vector<std::pair<uint64_t, part_ledger::Standing>> files;
    std::optional<QString> failure;
};

ContinueFlow::ContinueFlow(LiveTransfers& live, ReceiveFlow& receive, SendFlow& send)
    : live_(live), receive_(receive), send_(send), store_(live.store()), peers_(live.peers())
{
}

void ContinueFlow::sendSettling(LiveTransfer& t, Action::Action action, uint64_t attempt, const Offsets* offsets)
{
    live_.sendControl(t, action, [&](pelu_wire::TransferControl& c) {
        c.set_resync(true);
        c.set_attempt(attempt);
        if (!offsets)
            return;
        c.mutable_resumefrom()->Reserve(static_cast<int>(offsets->size()));
        for (const auto& [fileId, offset] : *offsets) {
            auto* r = c.add_resumefrom();
            r->set_fileid(fileId);
            r->set_offset(offset);
        }
    });
}

void ContinueFlow::sendGo(LiveTransfer& t, uint64_t attempt)
{
    live_.sendControl(t, Action::RESUME, [attempt](pelu_wire::TransferControl& c) { c.set_attempt(attempt); });
}

void ContinueFlow::onStray(const QString& peerId, const pelu_wire::TransferControl& control)
{
    // A transfer ended here: the peer is told how, once per id and link.
    if (strays_.mayAnswer(peerId, control.fromreceiver(), control.transferid()))
        answerEnded(peerId, control, strays_.answersUnknown(peerId, [&] { return peers_->acceptedBefore(peerId); }));
    peers_->noteStrayFrame(peerId);
}

void ContinueFlow::answerEnded(const QString& peerId, const pelu_wire::TransferControl& control, bool unknownToo)
{
    std::optional<TransferRow> row;
    if (control.fromreceiver()) {
        row = store_->find(control.transferid());
        if (row && (row->direction != Direction::Send || row->peerId != peerId))
            row.reset();
    } else if (const auto id = store_->findReceived(peerId, control.transferid())) {
        row = store_->find(*id);
    }
    if ((row && !isFinalStatus(row->status)) || (!row && !unknownToo))
        return;
    PeerLink* link = peers_->activeLink(peerId);
    if (!link)
        return;
    Action::Action end = Action::FAIL;
    if (row && row->status == TRANSFER_STATUS_COMPLETED) {
        // Only the receiver's end tells the sender anything it did not know.
        if (row->direction == Direction::Send)
            return;
        end = Action::COMPLETE;
    } else if (row && row->status == TRANSFER_STATUS_CANCELLED) {
        end = Action::CANCEL;
    }
    const bool receiving = !control.fromreceiver();
    pelu_wire::Frame frame = controlFrame(control.transferid(), end, receiving, row && receiving ? row->id : 0);
    if (end == Action::FAIL)
        frame.mutable_control()->set_reason(
            static_cast<uint32_t>(row ? row->reason : int(TRANSFER_FAILED_REASON_UNKNOWN)));
    const char* asked = "offered again";
    switch (control.action()) {
    case Action::STANDING: asked = "is paused there"; break;
    case Action::RESUME: asked = "asked to resume"; break;
    case Action::ACCEPT: asked = "accepted"; break;
    case Action::PAUSE: asked = "paused"; break;
    default: break;
    }
    logInfo(kTag,
            QStringLiteral("transfer %1 of %2 %3: it has ended (%4)")
                .arg(control.transferid())
                .arg(peerId, QLatin1String(asked), QString::fromStdString(Action::Action_Name(end))));
    link->send(frame);
}

TransferOutcome ContinueFlow::pause(uint64_t id, Direction side)
{
    LiveTransfer* t = live_.find(id);
    if (!t || t->direction != side)
        return outcome::paramError(QStringLiteral("no running transfer %1").arg(id));
    // A Pause during a Continue holds: the attempt ends unanswered by the other side.
    const bool continuing = t->status == TRANSFER_STATUS_PAUSED && t->attempt.running();
    if (t->status != TRANSFER_STATUS_TRANSFERRING && !continuing)
        return outcome::paramError(QStringLiteral("transfer %1 is not transferring").arg(id));
    if (continuing) {
        logInfo(kTag, QStringLiteral("transfer %1: paused during Continue attempt %2").arg(id).arg(t->attempt.id()));
        if (t->awaitingGo)
            sendSettling(*t, Action::PAUSE, *std::exchange(t->awaitingGo, std::nullopt));
        t->attempt.fail(QStringLiteral("paused while it was continued"));
    }
    live_.sendControl(*t, Action::PAUSE);
    if (!live_.setStatus(*t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                         QLatin1String(side == Direction::Send ? kPausedBySender : kPausedByReceiver))) {
        live_.failUnstored(id);
        return outcome::systemError(QStringLiteral("cannot store the state of transfer %1").arg(id));
    }
    return outcome::done();
}

void ContinueFlow::onPauseControl(LiveTransfer& t, const pelu_wire::TransferControl& control)
{
    if (settles(control)) {
        onAttemptAbandoned(t, control.attempt());
        return;
    }
    // Paused by the other side's user, also while paused here without one.
    const bool sending = t.direction == Direction::Send;
    if ((t.status == TRANSFER_STATUS_TRANSFERRING || (t.status == TRANSFER_STATUS_PAUSED && t.pausedBy.isEmpty())) &&
        !live_.setStatus(t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                         QLatin1String(sending ? kPausedByReceiver : kPausedBySender)))
        live_.failUnstored(t.id);
}

void ContinueFlow::resume(uint64_t id, Direction side, TransferAnswer answer)
{
    LiveTransfer* t = live_.find(id);
    if (!t || t->direction != side) {
        answer(notRunning(*store_, id, side));
        return;
    }
    if (t->status != TRANSFER_STATUS_PAUSED || t->attempt.running()) {
        answer(outcome::paramError(QStringLiteral("transfer %1 is not paused").arg(id)));
        return;
    }
    if (!t->unsettled) {
        live_.sendControl(*t, Action::RESUME);
        if (!live_.setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
            live_.failUnstored(id);
            answer(outcome::systemError(QStringLiteral("cannot store the state of transfer %1").arg(id)));
            return;
        }
        if (side == Direction::Send)
            send_.pump(*t);
        answer(outcome::done());
        return;
    }
    const bool connected = peers_->isConnected(t->peerId);
    if (!connected && !peers_->knowsAddress(t->peerId)) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2 is not connected").arg(id).arg(t->peerId));
        answer(outcome::systemError(QStringLiteral("the other device is not connected")));
        return;
    }
    const uint64_t attempt = beginAttempt(*t, std::move(answer));
    if (connected) {
        continueLinked(*t);
        return;
    }
    logInfo(
        kTag,
        QStringLiteral("transfer %1: linking to %2 again for Continue attempt %3").arg(id).arg(t->peerId).arg(attempt));
    peers_->connectKnown(t->peerId, [this, id, attempt](bool linked, const QString& reason) {
        onRelinked(id, attempt, linked, reason);
    });
}

void ContinueFlow::onRelinked(uint64_t id, uint64_t attempt, bool linked, const QString& reason)
{
    LiveTransfer* live = live_.find(id);
    if (!live || !live->attempt.is(attempt)) {
        logInfo(kTag,
                QStringLiteral("transfer %1: the link of Continue attempt %2, which has ended, is not taken (%3)")
                    .arg(id)
                    .arg(attempt)
                    .arg(linked ? QStringLiteral("linked") : reason));
        return;
    }
    if (!linked) {
        logWarn(kTag,
                QStringLiteral("transfer %1 not resumed: %2 cannot be reached: %3").arg(id).arg(live->peerId, reason));
        live->attempt.fail(QStringLiteral("the other device is not connected: %1").arg(reason));
        return;
    }
    continueLinked(*live);
}

uint64_t ContinueFlow::beginAttempt(LiveTransfer& t, TransferAnswer answer)
{
    const uint64_t id = t.id;
    ContinueAttempt::Reply reply;
    if (answer)
        reply = [answer = std::move(answer)](bool done, const QString& why) {
            answer(done ? outcome::done() : outcome::systemError(why));
        };
    const uint64_t attempt = t.attempt.begin(ContinueAttempt::Step::Linking, std::move(reply), kContinueMs,
                                             [this, id](uint64_t a) { onAttemptExpired(id, a); });
    logInfo(kTag, QStringLiteral("transfer %1: Continue attempt %2").arg(id).arg(attempt));
    return attempt;
}

QString ContinueFlow::olderPeer(const LiveTransfer& t, const QString& operation) const
{
    // Without a link there is no hello to tell (what follows finds it not connected).
    const uint32_t version = peers_->protocolOf(t.peerId);
    if (!peers_->isConnected(t.peerId) || version >= kOldestContinueVersion)
        return {};
    logWarn(kTag,
            QStringLiteral("transfer %1 not resumed: %2 with %3, which speaks peer protocol %4, older than %5")
                .arg(t.id)
                .arg(operation, t.peerId)
                .arg(version)
                .arg(kOldestContinueVersion));
    return QStringLiteral("the other device runs an older version (peer protocol %1), which cannot continue this "
                          "transfer")
        .arg(version);
}

void ContinueFlow::onAttemptExpired(uint64_t id, uint64_t attempt)
{
    LiveTransfer* t = live_.find(id);
    if (!t || !t->attempt.is(attempt))
        return;
    const ContinueAttempt::Step step = t->attempt.step();
    logWarn(kTag,
            QStringLiteral("transfer %1 not resumed: Continue attempt %2 still %3 after %4 ms")
                .arg(id)
                .arg(attempt)
                .arg(QLatin1String(ContinueAttempt::stepName(step)))
                .arg(kContinueMs));
    // Whatever the other side was told goes no further.
    if (t->awaitingGo)
        sendSettling(*t, Action::PAUSE, *std::exchange(t->awaitingGo, std::nullopt));
    t->attempt.fail(step == ContinueAttempt::Step::Linking
                        ? QStringLiteral("the other device is not connected: it cannot be reached")
                        : QStringLiteral("the other device did not answer in time"));
}

void ContinueFlow::continueLinked(LiveTransfer& t)
{
    if (const QString why = olderPeer(t, QStringLiteral("Continue attempt %1").arg(t.attempt.id())); !why.isEmpty()) {
        t.attempt.fail(why);
        return;
    }
    if (t.direction == Direction::Receive) {
        t.attempt.setStep(ContinueAttempt::Step::Settling);
        settle(t, t.attempt.id(), true);
        return;
    }
    // Nothing more of the old stream goes out; the receiver's offsets decide what does.
    t.reader.reset();
    t.allSent = false;
    t.attempt.setStep(ContinueAttempt::Step::Asking);
    sendSettling(t, Action::RESUME, t.attempt.id());
}

void ContinueFlow::settle(LiveTransfer& t, uint64_t attempt, bool own)
{
    if (t.flushing) {
        // Every file is in and its completion under way: its end answers this side's attempt.
        logInfo(kTag, QStringLiteral("transfer %1: Continue attempt %2 meets its completion").arg(t.id).arg(attempt));
        return;
    }
    // The sender asked already: its go ends this side's own attempt too.
    if (own && (t.awaitingGo || (t.measuring && !t.measuring->own))) {
        t.attempt.setStep(ContinueAttempt::Step::Answered);
        return;
    }
    // A measurement under way answers the newest attempt.
    const bool underWay = t.measuring.has_value();
    t.measuring = LiveTransfer::Measuring{attempt, own};
    if (underWay)
        return;
    const uint64_t id = t.id;
    if (!t.writer) {
        measureParts(id);
        return;
    }
    drainWriter(id);
}

void ContinueFlow::drainWriter(uint64_t id)
{
    LiveTransfer* t = live_.find(id);
    if (!t || !t->measuring || !t->writer || metCompletion(*t))
        return;
    // The file work waiting goes first (pieces to the writer, written files to their names), in
    // its steps: the writer then drains what arrived.
    if (receive_.hasSteps(*t)) {
        QTimer::singleShot(kStepsWaitMs, &live_, [this, id] { drainWriter(id); });
        return;
    }
    t->writer->finish({}, [this, id](bool, const QString&, const QString&) {
        QMetaObject::invokeMethod(
            &live_, [this, id] { onDrained(id); }, Qt::QueuedConnection);
    });
}

bool ContinueFlow::metCompletion(LiveTransfer& t)
{
    if (!t.flushing)
        return false;
    // The last file came in meanwhile: its completion, under way in the writer, ends the
    // Continue (the sender hears COMPLETE).
    logInfo(kTag,
            QStringLiteral("transfer %1: every file came in before Continue attempt %2 measured them; it completes")
                .arg(t.id)
                .arg(t.measuring->attempt));
    t.measuring.reset();
    return true;
}

void ContinueFlow::onDrained(uint64_t id)
{
    LiveTransfer* live = live_.find(id);
    if (!live || !live->measuring || metCompletion(*live))
        return;
    // Data that came in meanwhile is written first.
    if (receive_.hasSteps(*live)) {
        drainWriter(id);
        return;
    }
    live->writer.reset();
    if (live->holdingLink)
        live_.releaseLink(*live);
    measureParts(id);
}

void ContinueFlow::measureParts(uint64_t id)
{
    LiveTransfer* t = live_.find(id);
    if (!t)
        return;
    auto records = t->files.records();
    const QString folder = t->files.folder();
    live_.diskPool().start([this, id, folder, records = std::move(records)] {
        std::vector<part_ledger::Record> parts;
        parts.reserve(records.size());
        for (const auto& entry : records)
            parts.push_back(entry.second);
        Measured measured;
        part_ledger::Failure why;
        QString failedPath;
        if (const auto standings = part_ledger::measureAll(parts, &why, &failedPath)) {
            measured.files.reserve(records.size());
            for (size_t i = 0; i < records.size(); ++i)
                measured.files.emplace_back(records[i].first, (*standings)[i]);
        } else {
            measured.failure = QStringLiteral("cannot %1 %2: %3")
                                   .arg(why.operation, QDir(folder).relativeFilePath(failedPath), why.error);
        }
        QMetaObject::invokeMethod(
            &live_, [this, id, measured = std::move(measured)] { applyMeasured(id, measured); }, Qt::QueuedConnection);
    });
}

void ContinueFlow::applyMeasured(uint64_t id, const Measured& measured)
{
    LiveTransfer* t = live_.find(id);
    if (!t)
        return;
    if (!t->measuring)
        return;
    const auto [attempt, own] = *std::exchange(t->measuring, std::nullopt);
    if (own && !t->attempt.is(attempt)) {
        logInfo(kTag,
                QStringLiteral("transfer %1: the offsets of Continue attempt %2, which has ended, are not sent")
                    .arg(id)
                    .arg(attempt));
        return;
    }
    if (measured.failure) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2").arg(id).arg(*measured.failure));
        if (!own)
            sendSettling(*t, Action::PAUSE, attempt);
        t->attempt.fail(*measured.failure);
        return;
    }
    if (!peers_->isConnected(t->peerId)) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2 is not connected").arg(id).arg(t->peerId));
        t->attempt.fail(QStringLiteral("the other device is not connected"));
        return;
    }
    uint64_t missing = 0;
    const Offsets offsets = offsetsOf(*t, measured, &missing);
    live_.queueBatch();
    if (t->files.allPlaced()) {
        // Every file is here (its end was cut short before it was stored): it completes here,
        // and the sender hears so, whether it ended already or not.
        logInfo(kTag,
                QStringLiteral("transfer %1: every file is in; Continue attempt %2 completes it").arg(id).arg(attempt));
        receive_.makeWriter(*t);
        t->unsettled = false;
        if (!live_.setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
            live_.failUnstored(id);
            return;
        }
        receive_.completeWhenDurable(*t);
        return;
    }
    t->done = t->total >= missing ? t->total - missing : 0;
    receive_.makeWriter(*t);
    t->awaitingGo = attempt;
    if (t->attempt.running())
        t->attempt.setStep(ContinueAttempt::Step::Answered);
    sendSettling(*t, Action::RESUME, attempt, &offsets);
    logInfo(kTag,
            QStringLiteral("transfer %1: offsets of Continue attempt %2 sent: %3 files, %4 bytes missing")
                .arg(id)
                .arg(attempt)
                .arg(offsets.size())
                .arg(missing));
}

ContinueFlow::Offsets ContinueFlow::offsetsOf(LiveTransfer& t, const Measured& measured, uint64_t* missing)
{
    Offsets offsets;
    offsets.reserve(measured.files.size());
    for (const auto& [fileId, standing] : measured.files) {
        const ReceivedFiles::File* f = t.files.find(fileId);
        if (!f || f->completed)
            continue;
        if (t.files.goOnFrom(fileId, standing)) {
            store_->queueFileDone(t.id, fileId, f->finalPath);
            continue;
        }
        *missing += f->size - f->offset;
        offsets.emplace_back(fileId, f->offset);
    }
    return offsets;
}

void ContinueFlow::onResumeControl(LiveTransfer& t, const pelu_wire::TransferControl& control)
{
    if (t.status != TRANSFER_STATUS_PAUSED && t.status != TRANSFER_STATUS_TRANSFERRING)
        return;
    if ((settles(control) || t.unsettled) && !olderPeer(t, QStringLiteral("the other side's Continue")).isEmpty()) {
        // It stays paused there too (an older peer goes on as soon as it has asked or answered).
        live_.sendControl(t, Action::PAUSE);
        return;
    }
    const uint64_t id = t.id;
    const uint64_t attempt = control.attempt();
    const bool sending = t.direction == Direction::Send;
    if (sending && settles(control)) {
        // The receiver's offsets: of this side's attempt, or of the receiver's own.
        if (attempt == 0 || t.attempt.ended(attempt)) {
            logInfo(kTag,
                    QStringLiteral("transfer %1: offsets of Continue attempt %2, which has ended, dropped")
                        .arg(id)
                        .arg(attempt));
            sendSettling(t, Action::PAUSE, attempt);
        } else if (t.attempt.running() && !t.attempt.is(attempt)) {
            logInfo(kTag,
                    QStringLiteral("transfer %1: offsets of Continue attempt %2 dropped: attempt %3 is under way")
                        .arg(id)
                        .arg(attempt)
                        .arg(t.attempt.id()));
        } else {
            resumeSending(t, control);
        }
        return;
    }
    if (!sending && settles(control)) {
        // The sender asks where each file goes on.
        settle(t, attempt, false);
        return;
    }
    if (!sending && attempt != 0) {
        goOn(t, attempt);
        return;
    }
    if (t.unsettled) {
        // The other side goes on while this side lost what was in flight: settled first.
        if (t.status == TRANSFER_STATUS_PAUSED && !t.attempt.running()) {
            beginAttempt(t, {});
            continueLinked(t);
        }
        return;
    }
    if (t.status == TRANSFER_STATUS_PAUSED) {
        if (!live_.setStatus(t, TRANSFER_STATUS_TRANSFERRING))
            live_.failUnstored(id);
        else if (sending)
            send_.pump(t);
    }
}

void ContinueFlow::goOn(LiveTransfer& t, uint64_t attempt)
{
    if (!t.awaitingGo || *t.awaitingGo != attempt) {
        logInfo(kTag,
                QStringLiteral("transfer %1: the go of Continue attempt %2 dropped: its offsets are not out")
                    .arg(t.id)
                    .arg(attempt));
        sendSettling(t, Action::PAUSE, attempt);
        return;
    }
    const uint64_t id = t.id;
    t.awaitingGo.reset();
    t.unsettled = false;
    t.stream = attempt;
    t.droppedStream.reset();
    if (!live_.setStatus(t, TRANSFER_STATUS_TRANSFERRING)) {
        live_.failUnstored(id);
        return;
    }
    t.attempt.succeed();
    if (LiveTransfer* live = live_.find(id); live && live->files.allPlaced())
        receive_.completeWhenDurable(*live);
}

void ContinueFlow::onAttemptAbandoned(LiveTransfer& t, uint64_t attempt)
{
    const uint64_t id = t.id;
    logInfo(kTag,
            QStringLiteral("transfer %1: Continue attempt %2 does not go on at the other side").arg(id).arg(attempt));
    if (t.awaitingGo == attempt) {
        t.awaitingGo.reset();
        t.attempt.fail(QStringLiteral("the other device did not go on"));
    }
    if (t.attempt.is(attempt))
        t.attempt.fail(QStringLiteral("the other device did not go on"));
    if (t.status == TRANSFER_STATUS_TRANSFERRING && t.stream == attempt) {
        // It went on here alone: paused again, to be settled anew.
        t.reader.reset();
        t.allSent = false;
        t.unsettled = true;
        if (!live_.setStatus(t, TRANSFER_STATUS_PAUSED, 0, {}))
            live_.failUnstored(id);
    }
}

void ContinueFlow::resumeSending(LiveTransfer& t, const pelu_wire::TransferControl& control)
{
    const uint64_t id = t.id;
    std::unordered_map<uint64_t, uint64_t> from;
    uint64_t missing = 0;
    for (const auto& r : control.resumefrom()) {
        const ManifestFile* f = t.manifest->file(r.fileid());
        if (!f || r.offset() > f->size || from.count(r.fileid())) {
            logWarn(kTag,
                    QStringLiteral("transfer %1: the receiver cannot resume file %2 at %3")
                        .arg(id)
                        .arg(r.fileid())
                        .arg(r.offset()));
            live_.sendControl(t, Action::FAIL, TRANSFER_FAILED_REASON_DATA_CORRUPTED);
            live_.finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_DATA_CORRUPTED);
            return;
        }
        from.emplace(r.fileid(), r.offset());
        missing += f->size - r.offset();
    }
    t.reader.reset();
    t.allSent = false;
    t.unsettled = false;
    t.stream = control.attempt();
    t.done = t.total >= missing ? t.total - missing : 0;
    logInfo(kTag,
            QStringLiteral("transfer %1 resumes in Continue attempt %2: %3 files, %4 bytes missing")
                .arg(id)
                .arg(t.stream)
                .arg(from.size())
                .arg(missing));
    if (!live_.setStatus(t, TRANSFER_STATUS_TRANSFERRING)) {
        live_.failUnstored(id);
        return;
    }
    // The receiver takes the data of this attempt from here on.
    sendGo(t, t.stream);
    send_.startReading(t, &from);
    t.attempt.succeed();
    if (LiveTransfer* live = live_.find(id))
        send_.pump(*live);
}

void ContinueFlow::suspend(LiveTransfer& t, LinkEnd end)
{
    const char* what = end == LinkEnd::Lost ? "the link to %2 was lost"
        : end == LinkEnd::Replaced          ? "the link to %2 was replaced by a newer one"
        : end == LinkEnd::Crossed           ? "the link to %2 gave way to one that crossed it"
                                            : "%2 has it paused: its link there ended";
    logWarn(kTag, QStringLiteral("transfer %1: %2; PAUSED").arg(t.id).arg(QString::fromLatin1(what).arg(t.peerId)));
    // The receiver's writer takes in what arrived; where each file goes on is settled at the resume.
    t.reader.reset();
    t.allSent = false;
    t.holdingLink = false;
    t.unsettled = true;
    t.awaitingGo.reset();
    t.attempt.fail(QStringLiteral("the link to the other device was lost"));
    const int reason = t.pausedBy.isEmpty() ? 0 : TRANSFER_PAUSED_REASON_MANUAL;
    if (!live_.setStatus(t, TRANSFER_STATUS_PAUSED, reason, t.pausedBy))
        live_.failUnstored(t.id);
}

void ContinueFlow::onStanding(LiveTransfer& t)
{
    // Paused there, at the start of a link, while it runs here: the other side lost what was in
    // flight when a link ended that this side did not see end.
    if (t.status != TRANSFER_STATUS_TRANSFERRING)
        return;
    const uint64_t id = t.id;
    suspend(t, LinkEnd::PausedThere);
    if (LiveTransfer* live = live_.find(id); live && live->status == TRANSFER_STATUS_PAUSED)
        live_.sendControl(*live, Action::STANDING);
}

void ContinueFlow::onPeerUp(const QString& peerId)
{
    // A link that takes over without the peer going down starts afresh too: the STANDING sent
    // again over it is answered again.
    strays_.forget(peerId);
    // Ended there while apart: the answer ends it here.
    for (const auto& [id, t] : live_.all())
        if (t->peerId == peerId && t->status == TRANSFER_STATUS_PAUSED)
            live_.sendControl(*t, Action::STANDING);
}

} // namespace pelu::core
