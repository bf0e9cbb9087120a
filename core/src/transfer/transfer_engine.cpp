#include "transfer_engine.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core_log.h"
#include "frame_codec.h"
#include "part_ledger.h"
#include "peer_manager.h"
#include "transfer_io.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

// Queued for the receiver's writer.
constexpr size_t kWriteQueue = 32 * 1024 * 1024;
// Progress events at most this often.
constexpr qint64 kReceiveProgressMs = 500;
constexpr qint64 kSendProgressMs = 1000;

const char kPausedBySender[] = "TRANSFER_PAUSED_BY_SENDER";
const char kPausedByReceiver[] = "TRANSFER_PAUSED_BY_RECEIVER";
// File changes of running transfers go to the database together at most this often.
constexpr int kFileBatchMs = 250;
// Rows of an offer's files and folders written per turn of the event loop.
constexpr size_t kDeferredRowsPerTurn = 4000;
// Unanswered offers a peer may hold, and their files and folders: two of the largest offer, or
// many ordinary ones.
constexpr OfferBudget::Limits kUnansweredPerPeer{32, 2 * kMaxOfferEntries};
// The devices never accepted from, all together, hold no more than one peer may.
constexpr OfferPool::Limits kUnansweredByStrangers{kUnansweredPerPeer.offers, kUnansweredPerPeer.entries};

// A Continue's steps (linking again, the offsets, the go) all end within this: the host gives
// it 6 s.
constexpr int kContinueMs = 5000;
// How often running transfers are looked at for a quiet link.
constexpr int kQuietTickMs = 500;

// Folders of an ended receive removed on the core thread at once; more go on the disk thread.
constexpr size_t kFoldersRemovedAtOnce = 256;

// The number of files, folders and items an offer names.
size_t entriesOf(const pelu_wire::TransferOffer& offer)
{
    return size_t(offer.items_size()) + size_t(offer.files_size()) + size_t(offer.directories_size());
}

QString wireKey(const QString& peerId, uint64_t wireId)
{
    return peerId + QLatin1Char(':') + QString::number(wireId);
}

bool isFinal(int status)
{
    return status == TRANSFER_STATUS_COMPLETED || status == TRANSFER_STATUS_CANCELLED ||
        status == TRANSFER_STATUS_FAILED;
}

TransferEngine::Outcome ok()
{
    return {};
}
TransferEngine::Outcome param(const QString& info)
{
    return {core2host::PARAM_ERROR, info};
}
TransferEngine::Outcome system(const QString& info)
{
    return {core2host::SYSTEM_ERROR, info};
}

} // namespace

struct TransferEngine::Live {
    uint64_t id = 0;
    Direction direction = Direction::Send;
    QString peerId;
    uint64_t wireId = 0;
    uint64_t remoteId = 0; // sending: the receiver's id of the transfer, once it named it
    int status = TRANSFER_STATUS_PENDING;
    QString pausedBy;
    // Shared with the store while it writes a received offer's rows.
    std::shared_ptr<const Manifest> manifest;
    uint64_t total = 0;
    uint64_t done = 0;
    // Receiving: the entries it holds of its peer's budget while it waits for the user.
    std::optional<size_t> unanswered;

    // Sending.
    std::unique_ptr<ReadWorker> reader;
    bool allSent = false;

    // Receiving.
    std::unique_ptr<WriteWorker> writer;
    ReceivedFiles files;
    // The longest name on disk its paths lead to, in bytes.
    qsizetype longestPath = 0;
    bool planning = false; // accepted; its folders are being made
    bool holdingLink = false;
    bool flushing = false; // every file is in; waiting for the folders to reach the disk

    // The link was lost or a previous run left it: a Continue settles first where each file goes on.
    bool unsettled = false;
    // This side's Continue under way.
    ContinueAttempt attempt;
    // The attempt the data follows: the sender's chunks carry it, the receiver takes only those.
    uint64_t stream = 0;
    // Receiving: a measurement of the part files under way, for the attempt its offsets answer
    // (this side's own, or the sender's ask); the attempt whose offsets went out, until the
    // sender goes on in it; the last attempt whose data was dropped (one log line each).
    struct Measuring {
        uint64_t attempt = 0;
        bool own = false;
    };
    std::optional<Measuring> measuring;
    std::optional<uint64_t> awaitingGo;
    std::optional<uint64_t> droppedStream;
    // Where the peer was reached, to link to it again for a resume.
    QString peerHost;
    quint16 peerPort = 0;

    ProgressMeter meter;
};

TransferEngine::TransferEngine(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent)
    : QObject(parent), store_(store), peers_(peers), covers_(std::move(previewDir)), unanswered_(kUnansweredPerPeer),
      strangers_(kUnansweredByStrangers)
{
    connect(peers_, &PeerManager::peerFrame, this, &TransferEngine::onPeerFrame);
    connect(peers_, &PeerManager::peerDown, this, &TransferEngine::onPeerDown);
    connect(peers_, &PeerManager::peerUp, this, &TransferEngine::onPeerUp);
    connect(peers_, &PeerManager::peerWritable, this, &TransferEngine::pumpPeer);
    connect(&sendPump_, &SendPump::refilled, this, &TransferEngine::onRateTick);
    batchTimer_.setInterval(kFileBatchMs);
    batchTimer_.setSingleShot(true);
    // Changes that do not reach the database stay queued; a transfer's end stores them or fails.
    connect(&batchTimer_, &QTimer::timeout, this,
            [this] { [[maybe_unused]] const bool stored = store_->flushFileChanges(); });
    quietTimer_.setInterval(kQuietTickMs);
    connect(&quietTimer_, &QTimer::timeout, this, &TransferEngine::onQuietTick);
    deferTimer_.setInterval(0);
    connect(&deferTimer_, &QTimer::timeout, this, [this] {
        if (!store_->writeDeferred(kDeferredRowsPerTurn))
            deferTimer_.stop();
    });
    store_->setProgressSource([this](uint64_t id) { return progress(id); });
    diskPool_.setMaxThreadCount(1);
}

TransferEngine::~TransferEngine()
{
    // A check or plan still running posts its answer to this object; the answer goes with it.
    offerTurns_.waitForDone();
    diskPool_.waitForDone();
    store_->setProgressSource({});
    store_->writeDeferred(SIZE_MAX);
    [[maybe_unused]] const bool stored = store_->flushFileChanges();
    // Transfers cut short by the shutdown keep their part files: the next start takes them up.
    for (auto& [id, t] : live_) {
        t->reader.reset();
        t->writer.reset();
    }
}

void TransferEngine::recoverAtStart()
{
    covers_.removeHalfWritten();
    for (uint64_t id : store_->unfinished()) {
        const auto row = store_->find(id);
        if (!row)
            continue;
        if (row->status != TRANSFER_STATUS_PENDING) {
            restore(*row);
            continue;
        }
        if (row->direction == Direction::Receive) {
            bool covers = false;
            for (const FileRow& f : store_->files(id)) {
                if (!f.completed)
                    part_ledger::removeOwnPart(f.partPath, f.partInode);
                // An offer never answered leaves no covers either.
                if (row->status == TRANSFER_STATUS_PENDING && !f.previewPath.isEmpty() &&
                    covers_.holds(f.previewPath)) {
                    QFile::remove(f.previewPath);
                    covers = true;
                }
            }
            if (covers && !store_->clearPreviews(id))
                logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(id));
            removeMadeFolders(store_->madeDirs(id));
        }
        if (store_->setState(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN, {}, row->transferred))
            logInfo(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED").arg(id));
        else
            logError(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED is not stored").arg(id));
    }
    unansweredRecords_.load([this](const QString& peerId) { return !peers_->acceptedBefore(peerId); });
}

void TransferEngine::restore(const TransferRow& row)
{
    const uint64_t id = row.id;
    auto t = std::make_unique<Live>();
    t->id = id;
    t->direction = row.direction;
    t->peerId = row.peerId;
    t->status = TRANSFER_STATUS_PAUSED;
    t->pausedBy = row.status == TRANSFER_STATUS_PAUSED ? row.pausedBy : QString();
    t->total = row.totalSize;
    t->done = row.transferred;
    t->unsettled = true;
    const std::vector<FileRow> files = store_->files(id);
    Manifest manifest;
    manifest.files.reserve(files.size());
    for (const FileRow& f : files)
        manifest.files.push_back({f.fileId, f.path, f.size, f.mtimeNs,
                                  row.direction == Direction::Send ? f.localPath : QString(), QString()});
    manifest.indexFiles();
    t->manifest = std::make_shared<const Manifest>(std::move(manifest));
    if (row.direction == Direction::Send) {
        t->wireId = id;
        t->remoteId = row.remoteId;
        t->meter = ProgressMeter(kSendProgressMs);
    } else {
        t->wireId = row.remoteId;
        t->meter = ProgressMeter(kReceiveProgressMs);
        t->files.restore(row.downloadDir, id, files, store_->madeDirs(id));
    }
    const int reason = t->pausedBy.isEmpty() ? 0 : TRANSFER_PAUSED_REASON_MANUAL;
    if (!store_->setState(id, TRANSFER_STATUS_PAUSED, reason, t->pausedBy, row.transferred)) {
        logError(kTag, QStringLiteral("transfer %1 left unfinished by the last run: PAUSED is not stored").arg(id));
        return;
    }
    logInfo(kTag, QStringLiteral("transfer %1 left unfinished by the last run: PAUSED").arg(id));
    if (row.direction == Direction::Receive)
        receivingByWire_.insert(wireKey(t->peerId, t->wireId), id);
    live_.emplace(id, std::move(t));
}

TransferEngine::Live* TransferEngine::find(uint64_t id) const
{
    const auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second.get();
}

TransferEngine::Live* TransferEngine::findReceiving(const QString& peerId, uint64_t wireId) const
{
    const auto it = receivingByWire_.constFind(wireKey(peerId, wireId));
    return it == receivingByWire_.cend() ? nullptr : find(*it);
}

std::optional<TransferringContext> TransferEngine::progress(uint64_t id) const
{
    const Live* t = find(id);
    if (!t)
        return std::nullopt;
    return t->meter.context(t->done, t->total, t->status == TRANSFER_STATUS_TRANSFERRING);
}

void TransferEngine::raise(const Live& t)
{
    if (t.direction == Direction::Send)
        Q_EMIT sentRecordChanged(t.id);
    else
        Q_EMIT receivedRecordChanged(t.id);
}

bool TransferEngine::setStatus(Live& t, int status, int reason, const QString& pausedBy)
{
    if (status != TRANSFER_STATUS_PENDING && t.unanswered)
        releaseUnanswered(t.peerId, t.wireId, *std::exchange(t.unanswered, std::nullopt));
    // A state the database refuses is tried once more before it counts as not stored.
    const auto store = [&] {
        return store_->setState(t.id, status, reason, pausedBy, t.done) ||
            store_->setState(t.id, status, reason, pausedBy, t.done);
    };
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

void TransferEngine::failUnstored(uint64_t id)
{
    Live* t = find(id);
    if (!t)
        return;
    sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_UNKNOWN);
    finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
}

void TransferEngine::finish(uint64_t id, int status, int reason)
{
    Live* t = find(id);
    if (!t)
        return;
    // The workers stop first: nothing writes to a file about to be removed.
    t->reader.reset();
    t->writer.reset();
    if (status == TRANSFER_STATUS_COMPLETED)
        t->attempt.succeed();
    else
        t->attempt.fail(QStringLiteral("the transfer ended: %1")
                            .arg(QString::fromStdString(TransferStatus_Name(static_cast<TransferStatus>(status)))));
    if (t->holdingLink) {
        if (PeerLink* link = peers_->activeLink(t->peerId))
            link->setReadPaused(false);
        t->holdingLink = false;
    }
    // Each write is tried once more before it counts as failed.
    bool stored = store_->flushFileChanges() || store_->flushFileChanges();
    if (status != TRANSFER_STATUS_COMPLETED) {
        // Partial files go; finished ones stay.
        t->files.removeParts();
        if (!t->files.empty())
            stored = (store_->clearPartPaths(t->id) || store_->clearPartPaths(t->id)) && stored;
        removeMadeFolders(t->files.takeMadeFolders());
    } else if (t->direction == Direction::Send) {
        stored = stored && (store_->setAllFilesDone(t->id) || store_->setAllFilesDone(t->id));
    }
    if (status == TRANSFER_STATUS_COMPLETED && !stored) {
        logError(kTag, QStringLiteral("transfer %1: its files are not stored; FAILED instead of COMPLETED").arg(id));
        status = TRANSFER_STATUS_FAILED;
        reason = TRANSFER_FAILED_REASON_UNKNOWN;
    }
    if (t->direction == Direction::Receive && t->status == TRANSFER_STATUS_PENDING)
        dropPendingCovers(*t);
    const bool unanswered = t->direction == Direction::Receive && t->status == TRANSFER_STATUS_PENDING &&
        UnansweredRecords::endsUnanswered(status, reason);
    const QString peerId = t->peerId;
    // An end that is not stored is logged; the next start marks the record FAILED.
    [[maybe_unused]] const bool ended = setStatus(*t, status, reason);
    if (t->direction == Direction::Receive)
        receivingByWire_.remove(wireKey(t->peerId, t->wireId));
    live_.erase(id);
    if (unanswered)
        keepUnansweredBounded(id, peerId);
}

void TransferEngine::sendControl(Live& t, Action::Action action, uint32_t reason)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link)
        return;
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(t.wireId);
    c->set_action(action);
    c->set_reason(reason);
    c->set_fromreceiver(t.direction == Direction::Receive);
    if (t.direction == Direction::Receive)
        c->set_receivertransferid(t.id);
    link->send(frame);
}

void TransferEngine::sendAttempt(Live& t, Action::Action action, bool resync, uint64_t attempt,
                                 const std::vector<std::pair<uint64_t, uint64_t>>* offsets)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link)
        return;
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(t.wireId);
    c->set_action(action);
    c->set_resync(resync);
    c->set_attempt(attempt);
    c->set_fromreceiver(t.direction == Direction::Receive);
    if (t.direction == Direction::Receive)
        c->set_receivertransferid(t.id);
    if (offsets) {
        c->mutable_resumefrom()->Reserve(static_cast<int>(offsets->size()));
        for (const auto& [fileId, offset] : *offsets) {
            auto* r = c->add_resumefrom();
            r->set_fileid(fileId);
            r->set_offset(offset);
        }
    }
    link->send(frame);
}

void TransferEngine::answerEnded(const QString& peerId, const pelu_wire::TransferControl& control)
{
    std::optional<TransferRow> row;
    if (control.fromreceiver()) {
        row = store_->find(control.transferid());
        if (row && (row->direction != Direction::Send || row->peerId != peerId))
            row.reset();
    } else if (const auto id = store_->findReceived(peerId, control.transferid())) {
        row = store_->find(*id);
    }
    if (row && !isFinal(row->status))
        return;
    PeerLink* link = peers_->activeLink(peerId);
    if (!link)
        return;
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(control.transferid());
    c->set_fromreceiver(!control.fromreceiver());
    if (row && row->direction == Direction::Receive)
        c->set_receivertransferid(row->id);
    if (!row) {
        c->set_action(Action::FAIL);
        c->set_reason(TRANSFER_FAILED_REASON_UNKNOWN);
    } else if (row->status == TRANSFER_STATUS_COMPLETED) {
        // Only the receiver's end tells the sender anything it did not know.
        if (row->direction == Direction::Send)
            return;
        c->set_action(Action::COMPLETE);
    } else if (row->status == TRANSFER_STATUS_CANCELLED) {
        c->set_action(Action::CANCEL);
    } else {
        c->set_action(Action::FAIL);
        c->set_reason(static_cast<uint32_t>(row->reason));
    }
    logInfo(kTag,
            QStringLiteral("transfer %1 of %2 %3: it has ended (%4)")
                .arg(control.transferid())
                .arg(peerId,
                     control.action() == Action::STANDING ? QLatin1String("is paused there")
                                                          : QLatin1String("asked to resume"),
                     QString::fromStdString(Action::Action_Name(c->action()))));
    link->send(frame);
}

void TransferEngine::keepUnansweredBounded(uint64_t id, const QString& peerId)
{
    const auto isStranger = [this](const QString& peer) { return !peers_->acceptedBefore(peer); };
    if (!isStranger(peerId))
        return;
    // The host fetches each removed record again and finds it gone.
    for (uint64_t removed : unansweredRecords_.add(id, peerId, isStranger))
        Q_EMIT receivedRecordChanged(removed);
}

void TransferEngine::notePeer(Live& t)
{
    if (PeerLink* link = peers_->activeLink(t.peerId)) {
        t.peerHost = link->remoteHost();
        t.peerPort = static_cast<quint16>(link->remoteHello().listenport());
    }
}

// ---- requests ----

TransferEngine::Outcome TransferEngine::sendFile(const core2host::Request_SendFile& request,
                                                 core2host::Response_SendFile* response)
{
    const QString peer = QString::fromStdString(request.destdeviceid());
    if (!peers_->isConnected(peer))
        return param(QStringLiteral("device not connected"));
    QString error;
    auto manifest = buildManifest(request.waitsenditems(), &error);
    if (!manifest)
        return param(error);
    manifest->protocolVersion = request.protocolversion();
    manifest->dynamicPhotoDeliveryProfile = request.dynamicphotodeliveryprofile();
    {
        // The peer closes the link on a frame above the ceiling and refuses more entries than this.
        pelu_wire::Frame probe;
        manifestToOffer(*manifest, probe.mutable_offer());
        probe.mutable_offer()->set_transferid(UINT64_MAX);
        probe.mutable_offer()->set_sendtimestampms(UINT64_MAX);
        const size_t entries = manifest->items.size() + manifest->files.size() + manifest->dirs.size();
        if (probe.ByteSizeLong() > kMaxFrameSize || entries > kMaxOfferEntries)
            return param(QStringLiteral("too many files and folders for one transfer"));
    }

    TransferRow row;
    row.direction = Direction::Send;
    row.peerId = peer;
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = row.offeredMs = QDateTime::currentMSecsSinceEpoch();
    row.totalSize = manifest->totalSize();
    row.itemContext = QByteArray::fromStdString(itemContext(*manifest, true).SerializeAsString());
    countItems(*manifest, &row);
    const uint64_t id = store_->insert(row, *manifest);
    if (id == 0)
        return system(QStringLiteral("cannot store the transfer"));

    auto t = std::make_unique<Live>();
    t->id = t->wireId = id;
    t->direction = Direction::Send;
    t->peerId = peer;
    t->total = row.totalSize;
    t->meter = ProgressMeter(kSendProgressMs);
    t->manifest = std::make_shared<const Manifest>(std::move(*manifest));
    pelu_wire::Frame frame;
    auto* offer = frame.mutable_offer();
    manifestToOffer(*t->manifest, offer);
    offer->set_transferid(id);
    offer->set_sendtimestampms(static_cast<uint64_t>(row.offeredMs));
    peers_->activeLink(peer)->send(frame);

    response->set_transferid(id);
    for (uint64_t fileId : previewFileIds(*t->manifest)) {
        auto* target = response->add_previewtargets();
        target->set_fileid(fileId);
        target->set_sourcepath(t->manifest->file(fileId)->sourcePath.toStdString());
    }
    logInfo(kTag,
            QStringLiteral("transfer %1 offered to %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peer)
                .arg(t->manifest->files.size())
                .arg(t->total));
    notePeer(*t);
    live_.emplace(id, std::move(t));
    // After the answer is out.
    QTimer::singleShot(0, this, [this, id] { Q_EMIT sentRecordChanged(id); });
    return ok();
}

// What an accept makes ready on the disk thread: the transfer's folders and every file's names,
// or why it could not.
struct TransferEngine::Plan {
    ReceivedFiles files;
    ReceivedFiles::Planned planned;
    QString error;
};

void TransferEngine::accept(uint64_t id, const QString& downloadDir, Answer answer)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive) {
        answer(param(QStringLiteral("no pending received transfer %1").arg(id)));
        return;
    }
    if (t->status != TRANSFER_STATUS_PENDING || t->planning) {
        answer(param(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    if (!store_->entriesStored(id)) {
        const QString error = QStringLiteral("the files of the transfer are not stored");
        logError(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(error));
        sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        answer(system(error));
        return;
    }
    t->planning = true;
    auto plan = std::make_shared<Plan>();
    const qsizetype longest = t->longestPath;
    diskPool_.start([this, id, downloadDir, longest, plan, manifest = t->manifest, answer]() mutable {
        plan->error = plan->files.plan(downloadDir, *manifest, id, longest, &plan->planned);
        QMetaObject::invokeMethod(
            this, [this, id, plan, answer] { onPlanned(id, *plan, answer); }, Qt::QueuedConnection);
    });
}

void TransferEngine::onPlanned(uint64_t id, Plan& plan, const Answer& answer)
{
    Live* t = find(id);
    if (!t || !t->planning) {
        // Rejected, cancelled or cut off meanwhile.
        removeMadeFolders(plan.files.takeMadeFolders());
        answer(param(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    t->planning = false;
    if (plan.error.isEmpty() && !store_->savePlan(id, plan.files.folder(), plan.planned.dirs, plan.planned.parts)) {
        plan.error = QStringLiteral("cannot store the download plan");
        removeMadeFolders(plan.files.takeMadeFolders());
    }
    if (!plan.error.isEmpty()) {
        // Still pending: the folder can be mended and the transfer accepted again.
        logError(kTag, QStringLiteral("transfer %1 not accepted: %2").arg(id).arg(plan.error));
        answer(system(plan.error));
        return;
    }
    t->files = std::move(plan.files);
    makeWriter(*t);
    sendControl(*t, Action::ACCEPT);
    if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
        failUnstored(id);
        answer(system(QStringLiteral("cannot store the state of transfer %1").arg(id)));
        return;
    }
    if (t->manifest->files.empty())
        completeWhenDurable(*t);
    answer(ok());
}

void TransferEngine::makeWriter(Live& t)
{
    const uint64_t id = t.id;
    t.writer = std::make_unique<WriteWorker>(
        kWriteQueue,
        [this, id](WriteWorker::Result r) {
            QMetaObject::invokeMethod(
                this, [this, id, r] { onFileWritten(id, r); }, Qt::QueuedConnection);
        },
        [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { onWriterDrained(id); }, Qt::QueuedConnection);
        });
}

void TransferEngine::removeMadeFolders(std::vector<QString> made)
{
    if (made.size() <= kFoldersRemovedAtOnce) {
        ReceivedFiles::removeEmptyFolders(made);
        return;
    }
    diskPool_.start([made = std::move(made)] { ReceivedFiles::removeEmptyFolders(made); });
}

TransferEngine::Outcome TransferEngine::reject(uint64_t id)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive)
        return param(QStringLiteral("no received transfer %1").arg(id));
    if (t->status != TRANSFER_STATUS_PENDING)
        return param(QStringLiteral("transfer %1 is not pending").arg(id));
    sendControl(*t, Action::REJECT);
    finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    return ok();
}

TransferEngine::Outcome TransferEngine::pause(uint64_t id, Direction side)
{
    Live* t = find(id);
    if (!t || t->direction != side)
        return param(QStringLiteral("no running transfer %1").arg(id));
    // A Pause during a Continue holds: the attempt ends unanswered by the other side.
    const bool continuing = t->status == TRANSFER_STATUS_PAUSED && t->attempt.running();
    if (t->status != TRANSFER_STATUS_TRANSFERRING && !continuing)
        return param(QStringLiteral("transfer %1 is not transferring").arg(id));
    if (continuing) {
        logInfo(kTag, QStringLiteral("transfer %1: paused during Continue attempt %2").arg(id).arg(t->attempt.id()));
        if (t->awaitingGo)
            sendAttempt(*t, Action::PAUSE, true, *std::exchange(t->awaitingGo, std::nullopt));
        t->attempt.fail(QStringLiteral("paused while it was continued"));
    }
    sendControl(*t, Action::PAUSE);
    if (!setStatus(*t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                   QLatin1String(side == Direction::Send ? kPausedBySender : kPausedByReceiver))) {
        failUnstored(id);
        return system(QStringLiteral("cannot store the state of transfer %1").arg(id));
    }
    return ok();
}

void TransferEngine::resume(uint64_t id, Direction side, Answer answer)
{
    Live* t = find(id);
    if (!t || t->direction != side) {
        answer(param(QStringLiteral("no running transfer %1").arg(id)));
        return;
    }
    if (t->status != TRANSFER_STATUS_PAUSED || t->attempt.running()) {
        answer(param(QStringLiteral("transfer %1 is not paused").arg(id)));
        return;
    }
    if (!t->unsettled) {
        sendControl(*t, Action::RESUME);
        if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
            failUnstored(id);
            answer(system(QStringLiteral("cannot store the state of transfer %1").arg(id)));
            return;
        }
        if (side == Direction::Send)
            pump(*t);
        answer(ok());
        return;
    }
    const bool connected = peers_->isConnected(t->peerId);
    if (!connected && t->peerHost.isEmpty()) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2 is not connected").arg(id).arg(t->peerId));
        answer(system(QStringLiteral("the other device is not connected")));
        return;
    }
    const uint64_t attempt = beginAttempt(*t, std::move(answer));
    if (connected) {
        continueLinked(*t);
        return;
    }
    logInfo(kTag, QStringLiteral("transfer %1: linking to %2 again for Continue attempt %3")
                      .arg(id)
                      .arg(t->peerId)
                      .arg(attempt));
    peers_->connectPeer({t->peerId, t->peerPort, {t->peerHost}, {}},
                        [this, id, attempt](bool linked, const QString& reason) {
                            Live* live = find(id);
                            if (!live || !live->attempt.is(attempt)) {
                                logInfo(kTag, QStringLiteral("transfer %1: the link of Continue attempt %2, which "
                                                             "has ended, is not taken (%3)")
                                                  .arg(id)
                                                  .arg(attempt)
                                                  .arg(linked ? QStringLiteral("linked") : reason));
                                return;
                            }
                            if (!linked) {
                                logWarn(kTag,
                                        QStringLiteral("transfer %1 not resumed: %2 cannot be reached: %3")
                                            .arg(id)
                                            .arg(live->peerId, reason));
                                live->attempt.fail(QStringLiteral("the other device is not connected: %1").arg(reason));
                                return;
                            }
                            continueLinked(*live);
                        });
}

uint64_t TransferEngine::beginAttempt(Live& t, Answer answer)
{
    const uint64_t id = t.id;
    ContinueAttempt::Reply reply;
    if (answer)
        reply = [answer = std::move(answer)](bool done, const QString& why) { answer(done ? ok() : system(why)); };
    const uint64_t attempt = t.attempt.begin(ContinueAttempt::Step::Linking, std::move(reply), kContinueMs,
                                             [this, id](uint64_t a) { onAttemptExpired(id, a); });
    logInfo(kTag, QStringLiteral("transfer %1: Continue attempt %2").arg(id).arg(attempt));
    return attempt;
}

void TransferEngine::onAttemptExpired(uint64_t id, uint64_t attempt)
{
    Live* t = find(id);
    if (!t || !t->attempt.is(attempt))
        return;
    const ContinueAttempt::Step step = t->attempt.step();
    logWarn(kTag, QStringLiteral("transfer %1 not resumed: Continue attempt %2 still %3 after %4 ms")
                      .arg(id)
                      .arg(attempt)
                      .arg(QLatin1String(ContinueAttempt::stepName(step)))
                      .arg(kContinueMs));
    // Whatever the other side was told goes no further.
    if (t->awaitingGo)
        sendAttempt(*t, Action::PAUSE, true, *std::exchange(t->awaitingGo, std::nullopt));
    t->attempt.fail(step == ContinueAttempt::Step::Linking ? QStringLiteral("the other device cannot be reached")
                                                           : QStringLiteral("the other device did not answer in time"));
}

void TransferEngine::continueLinked(Live& t)
{
    notePeer(t);
    if (t.direction == Direction::Receive) {
        t.attempt.setStep(ContinueAttempt::Step::Settling);
        settle(t, t.attempt.id(), true);
        return;
    }
    // Nothing more of the old stream goes out; the receiver's offsets decide what does.
    t.reader.reset();
    t.allSent = false;
    t.attempt.setStep(ContinueAttempt::Step::Asking);
    sendAttempt(t, Action::RESUME, true, t.attempt.id());
}

void TransferEngine::settle(Live& t, uint64_t attempt, bool own)
{
    if (t.flushing) {
        if (own)
            t.attempt.fail(QStringLiteral("the transfer is completing"));
        return;
    }
    // The sender asked already: its go ends this side's own attempt too.
    if (own && (t.awaitingGo || (t.measuring && !t.measuring->own))) {
        t.attempt.setStep(ContinueAttempt::Step::Answered);
        return;
    }
    // A measurement under way answers the newest attempt.
    const bool underWay = t.measuring.has_value();
    t.measuring = Live::Measuring{attempt, own};
    if (underWay)
        return;
    const uint64_t id = t.id;
    if (!t.writer) {
        measureParts(id);
        return;
    }
    // Whatever arrived is written first.
    t.writer->finish({}, [this, id](bool, const QString&, const QString&) {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                Live* live = find(id);
                if (!live || !live->measuring)
                    return;
                live->writer.reset();
                if (live->holdingLink) {
                    live->holdingLink = false;
                    if (PeerLink* link = peers_->activeLink(live->peerId))
                        link->setReadPaused(false);
                }
                measureParts(id);
            },
            Qt::QueuedConnection);
    });
}

// Per unfinished file what of it is on disk, or why a part file of the transfer's cannot be
// measured.
struct TransferEngine::Measured {
    std::vector<std::pair<uint64_t, part_ledger::Standing>> files;
    std::optional<QString> failure;
};

void TransferEngine::measureParts(uint64_t id)
{
    Live* t = find(id);
    if (!t)
        return;
    std::vector<std::pair<uint64_t, part_ledger::Record>> records;
    for (const ReceivedFiles::File* f : t->files.unfinished())
        records.push_back({f->fileId, {f->partPath, f->partInode, f->finalPath, f->size}});
    const QString folder = t->files.folder();
    diskPool_.start([this, id, folder, records = std::move(records)] {
        Measured measured;
        measured.files.reserve(records.size());
        for (const auto& [fileId, record] : records) {
            part_ledger::Failure why;
            const auto standing = part_ledger::measure(record, &why);
            if (!standing) {
                measured.failure = QStringLiteral("cannot %1 %2: %3")
                                       .arg(why.operation, QDir(folder).relativeFilePath(record.partPath), why.error);
                break;
            }
            measured.files.emplace_back(fileId, *standing);
        }
        QMetaObject::invokeMethod(
            this, [this, id, measured = std::move(measured)] { applyMeasured(id, measured); }, Qt::QueuedConnection);
    });
}

void TransferEngine::applyMeasured(uint64_t id, const Measured& measured)
{
    Live* t = find(id);
    if (!t)
        return;
    if (!t->measuring)
        return;
    const auto [attempt, own] = *std::exchange(t->measuring, std::nullopt);
    if (own && !t->attempt.is(attempt)) {
        logInfo(kTag, QStringLiteral("transfer %1: the offsets of Continue attempt %2, which has ended, are not sent")
                          .arg(id)
                          .arg(attempt));
        return;
    }
    if (measured.failure) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2").arg(id).arg(*measured.failure));
        if (!own)
            sendAttempt(*t, Action::PAUSE, true, attempt);
        t->attempt.fail(*measured.failure);
        return;
    }
    if (!peers_->isConnected(t->peerId)) {
        logWarn(kTag, QStringLiteral("transfer %1 not resumed: %2 is not connected").arg(id).arg(t->peerId));
        t->attempt.fail(QStringLiteral("the other device is not connected"));
        return;
    }
    std::vector<std::pair<uint64_t, uint64_t>> offsets;
    offsets.reserve(measured.files.size());
    uint64_t missing = 0;
    for (const auto& [fileId, standing] : measured.files) {
        ReceivedFiles::File* f = t->files.find(fileId);
        if (!f || f->completed)
            continue;
        using Kind = part_ledger::Standing::Kind;
        if (standing.kind == Kind::Placed) {
            t->files.markPlaced(*f);
            store_->queueFileDone(id, fileId, f->finalPath);
            continue;
        }
        // Without a part file of its own it is written anew, never into another's.
        const bool part = standing.kind == Kind::Part;
        f->offset = part ? standing.bytes : 0;
        f->opened = part;
        f->reopen = part;
        if (!part)
            f->partInode = 0;
        f->lastSeen = false;
        missing += f->size - f->offset;
        offsets.emplace_back(fileId, f->offset);
    }
    if (!batchTimer_.isActive())
        batchTimer_.start();
    t->done = t->total >= missing ? t->total - missing : 0;
    makeWriter(*t);
    t->awaitingGo = attempt;
    if (t->attempt.running())
        t->attempt.setStep(ContinueAttempt::Step::Answered);
    sendAttempt(*t, Action::RESUME, true, attempt, &offsets);
    logInfo(kTag, QStringLiteral("transfer %1: offsets of Continue attempt %2 sent: %3 files, %4 bytes missing")
                      .arg(id)
                      .arg(attempt)
                      .arg(offsets.size())
                      .arg(missing));
}

void TransferEngine::onResumeControl(Live& t, const pelu_wire::TransferControl& control)
{
    if (t.status != TRANSFER_STATUS_PAUSED && t.status != TRANSFER_STATUS_TRANSFERRING)
        return;
    const uint64_t id = t.id;
    const uint64_t attempt = control.attempt();
    const bool sending = t.direction == Direction::Send;
    if (sending && control.resync()) {
        // The receiver's offsets: of this side's attempt, or of the receiver's own.
        if (attempt == 0 || t.attempt.ended(attempt)) {
            logInfo(kTag, QStringLiteral("transfer %1: offsets of Continue attempt %2, which has ended, dropped")
                              .arg(id)
                              .arg(attempt));
            sendAttempt(t, Action::PAUSE, true, attempt);
        } else if (t.attempt.running() && !t.attempt.is(attempt)) {
            logInfo(kTag, QStringLiteral("transfer %1: offsets of Continue attempt %2 dropped: attempt %3 is under way")
                              .arg(id)
                              .arg(attempt)
                              .arg(t.attempt.id()));
        } else {
            resumeSending(t, control);
        }
        return;
    }
    if (!sending && control.resync()) {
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
        if (!setStatus(t, TRANSFER_STATUS_TRANSFERRING))
            failUnstored(id);
        else if (sending)
            pump(t);
    }
}

void TransferEngine::goOn(Live& t, uint64_t attempt)
{
    if (!t.awaitingGo || *t.awaitingGo != attempt) {
        logInfo(kTag, QStringLiteral("transfer %1: the go of Continue attempt %2 dropped: its offsets are not out")
                          .arg(t.id)
                          .arg(attempt));
        sendAttempt(t, Action::PAUSE, true, attempt);
        return;
    }
    const uint64_t id = t.id;
    t.awaitingGo.reset();
    t.unsettled = false;
    t.stream = attempt;
    t.droppedStream.reset();
    if (!setStatus(t, TRANSFER_STATUS_TRANSFERRING)) {
        failUnstored(id);
        return;
    }
    t.attempt.succeed();
    if (Live* live = find(id); live && live->files.allPlaced())
        completeWhenDurable(*live);
}

void TransferEngine::onAttemptAbandoned(Live& t, uint64_t attempt)
{
    const uint64_t id = t.id;
    logInfo(kTag, QStringLiteral("transfer %1: Continue attempt %2 does not go on at the other side").arg(id).arg(attempt));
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
        if (!setStatus(t, TRANSFER_STATUS_PAUSED, 0, {}))
            failUnstored(id);
    }
}

void TransferEngine::resumeSending(Live& t, const pelu_wire::TransferControl& control)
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
            sendControl(t, Action::FAIL, TRANSFER_FAILED_REASON_DATA_CORRUPTED);
            finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_DATA_CORRUPTED);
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
    logInfo(kTag, QStringLiteral("transfer %1 resumes in Continue attempt %2: %3 files, %4 bytes missing")
                      .arg(id)
                      .arg(t.stream)
                      .arg(from.size())
                      .arg(missing));
    if (!setStatus(t, TRANSFER_STATUS_TRANSFERRING)) {
        failUnstored(id);
        return;
    }
    // The receiver takes the data of this attempt from here on.
    sendAttempt(t, Action::RESUME, false, t.stream);
    startReading(t, &from);
    t.attempt.succeed();
    if (Live* live = find(id))
        pump(*live);
}

TransferEngine::Outcome TransferEngine::cancel(uint64_t id, Direction side)
{
    Live* t = find(id);
    if (!t || t->direction != side)
        return param(QStringLiteral("no running transfer %1").arg(id));
    sendControl(*t, Action::CANCEL);
    finish(id, TRANSFER_STATUS_CANCELLED,
           side == Direction::Send ? TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER
                                   : TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER);
    return ok();
}

TransferEngine::Outcome TransferEngine::deleteRecord(uint64_t id, Direction side)
{
    const auto row = store_->find(id);
    if (!row || row->direction != side)
        return param(QStringLiteral("no such record %1").arg(id));
    if (!isFinal(row->status) || find(id))
        return param(QStringLiteral("transfer %1 has not ended").arg(id));
    if (!store_->setDeleted(id))
        return system(QStringLiteral("cannot delete the record"));
    for (const FileRow& f : store_->files(id))
        if (!f.previewPath.isEmpty() && covers_.holds(f.previewPath))
            QFile::remove(f.previewPath);
    return ok();
}

TransferEngine::Outcome TransferEngine::bindPreview(const core2host::Request_BindTransferPreview& request)
{
    const auto row = store_->find(request.transferid());
    if (!row)
        return param(QStringLiteral("no such transfer %1").arg(request.transferid()));
    if (!store_->file(row->id, request.fileid()))
        return param(QStringLiteral("no file %1 in transfer %2").arg(request.fileid()).arg(row->id));
    const QString source = QString::fromStdString(request.previewpath());
    if (const QString why = TransferCovers::refusal(source); !why.isEmpty())
        return param(why);
    // Copied now: the host deletes its file once this request is answered.
    const QString target = covers_.copyPreview(source, row->id, request.fileid());
    if (target.isEmpty())
        return system(QStringLiteral("cannot copy the preview"));
    if (!store_->setPreview(row->id, request.fileid(), target)) {
        QFile::remove(target);
        return system(QStringLiteral("cannot store the preview"));
    }
    if (row->direction == Direction::Send)
        Q_EMIT sentRecordChanged(row->id);
    else
        Q_EMIT receivedRecordChanged(row->id);
    return ok();
}

// ---- the peer side ----

void TransferEngine::onPeerFrame(const QString& peerId, pelu_wire::Frame* frame)
{
    switch (frame->body_case()) {
    case pelu_wire::Frame::kOffer: {
        // Taken out of the link's frame, which is read into again.
        auto offer = std::make_shared<pelu_wire::TransferOffer>();
        offer->Swap(frame->mutable_offer());
        onOffer(peerId, std::move(offer));
        break;
    }
    case pelu_wire::Frame::kControl: onControl(peerId, frame->control()); break;
    case pelu_wire::Frame::kChunk: onChunk(peerId, frame->mutable_chunk()); break;
    default: break;
    }
}

void TransferEngine::onPeerDown(const QString& peerId)
{
    std::vector<uint64_t> lost;
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId)
            lost.push_back(id);
    for (uint64_t id : lost) {
        Live* t = find(id);
        if (!t)
            continue;
        if (t->status == TRANSFER_STATUS_PENDING) {
            logWarn(kTag, QStringLiteral("transfer %1: the link to %2 was lost").arg(id).arg(peerId));
            finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
        } else {
            suspend(*t);
        }
    }
    const QString prefix = peerId + QLatin1Char(':');
    for (auto it = checking_.begin(); it != checking_.end(); ++it)
        if (it.key().startsWith(prefix))
            it.value() = true;
    strays_.forget(peerId);
}

void TransferEngine::onPeerUp(const QString& peerId)
{
    // Ended there while apart: the answer ends it here.
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId && t->status == TRANSFER_STATUS_PAUSED)
            sendControl(*t, Action::STANDING);
}

void TransferEngine::suspend(Live& t)
{
    logWarn(kTag, QStringLiteral("transfer %1: the link to %2 was lost; PAUSED").arg(t.id).arg(t.peerId));
    // The receiver's writer takes in what arrived; where each file goes on is settled at the resume.
    t.reader.reset();
    t.allSent = false;
    t.holdingLink = false;
    t.unsettled = true;
    t.awaitingGo.reset();
    t.attempt.fail(QStringLiteral("the link to the other device was lost"));
    const int reason = t.pausedBy.isEmpty() ? 0 : TRANSFER_PAUSED_REASON_MANUAL;
    if (!setStatus(t, TRANSFER_STATUS_PAUSED, reason, t.pausedBy))
        failUnstored(t.id);
}

struct TransferEngine::CheckedOffer {
    std::shared_ptr<const pelu_wire::TransferOffer> offer;
    std::optional<Manifest> manifest;
    QString error;
    QByteArray itemContext;
    size_t entries = 0;
    qsizetype longestPath = 0;
};

void TransferEngine::dropPendingCovers(Live& t)
{
    if (TransferCovers::drop(*t.manifest) && !store_->clearPreviews(t.id))
        logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(t.id));
}

void TransferEngine::refuseOffer(const QString& peerId, uint64_t wireId, const QString& why)
{
    logWarn(kTag, QStringLiteral("offer %1 from %2 refused: %3").arg(wireId).arg(peerId, why));
    sendRefuse(peerId, wireId);
}

void TransferEngine::sendRefuse(const QString& peerId, uint64_t wireId)
{
    if (PeerLink* link = peers_->activeLink(peerId)) {
        pelu_wire::Frame frame;
        frame.mutable_control()->set_transferid(wireId);
        frame.mutable_control()->set_action(Action::REFUSE);
        frame.mutable_control()->set_fromreceiver(true);
        link->send(frame);
    }
}

void TransferEngine::refuseOverBound(const QString& peerId, const QString& address, uint64_t wireId,
                                     const QString& bound)
{
    int held = 0;
    if (refusalLines_.pass(address, &held)) {
        const QString more = held > 0
            ? QStringLiteral(" (%1 more refused from %2 since the last line)").arg(held).arg(address)
            : QString();
        logWarn(kTag,
                QStringLiteral("offer %1 from %2 at %3 refused: %4%5").arg(wireId).arg(peerId, address, bound, more));
    }
    sendRefuse(peerId, wireId);
}

bool TransferEngine::holdUnanswered(const QString& peerId, uint64_t wireId, size_t entries)
{
    const QString address = peers_->addressOf(peerId);
    if (const auto bound = unanswered_.take(peerId, entries)) {
        refuseOverBound(peerId, address, wireId, *bound);
        return false;
    }
    // Devices the user accepted from before hold only their own share.
    if (peers_->acceptedBefore(peerId))
        return true;
    const QString key = wireKey(peerId, wireId);
    // Offers under check or waiting for the user may be dropped, not those being accepted.
    const auto taken = strangers_.take(key, peerId, address, entries, [this](const QString& k) {
        if (const auto checking = checking_.constFind(k); checking != checking_.cend())
            return !*checking;
        const Live* t = find(receivingByWire_.value(k));
        return t && t->status == TRANSFER_STATUS_PENDING && !t->planning;
    });
    if (taken.refusal) {
        unanswered_.release(peerId, entries);
        refuseOverBound(peerId, address, wireId, *taken.refusal);
        return false;
    }
    for (const QString& dropped : taken.dropped)
        dropUnanswered(dropped, address);
    return true;
}

void TransferEngine::releaseUnanswered(const QString& peerId, uint64_t wireId, size_t entries)
{
    unanswered_.release(peerId, entries);
    strangers_.release(wireKey(peerId, wireId));
}

void TransferEngine::dropUnanswered(const QString& key, const QString& forAddress)
{
    if (const auto checking = checking_.find(key); checking != checking_.end()) {
        // Its check ends in nothing; the sender hears of it now.
        *checking = true;
        droppedForRoom_.insert(key);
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
    Live* t = find(receivingByWire_.value(key));
    if (!t)
        return;
    logWarn(kTag,
            QStringLiteral("transfer %1 from %2 at %3 dropped unanswered: room for an offer from %4")
                .arg(t->id)
                .arg(t->peerId, peers_->addressOf(t->peerId), forAddress));
    sendControl(*t, Action::REFUSE);
    finish(t->id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
}

void TransferEngine::onOffer(const QString& peerId, std::shared_ptr<const pelu_wire::TransferOffer> offer)
{
    const uint64_t wireId = offer->transferid();
    const QString key = wireKey(peerId, wireId);
    if (wireId == 0 || checking_.contains(key) || findReceiving(peerId, wireId) ||
        store_->findReceived(peerId, wireId)) {
        logWarn(kTag, QStringLiteral("offer %1 from %2 ignored: its id is taken").arg(wireId).arg(peerId));
        return;
    }
    // Counted from here: what waits for its check is held as much as what waits for the user.
    const size_t entries = entriesOf(*offer);
    if (!holdUnanswered(peerId, wireId, entries))
        return;
    checking_.insert(key, false);
    auto checked = std::make_shared<CheckedOffer>();
    checked->offer = std::move(offer);
    checked->entries = entries;
    const QString stem = TransferCovers::offerStem(wireId, peerId);
    const QString downloads = downloadDir_;
    offerTurns_.run(peerId, [this, peerId, checked, stem, downloads] {
        checked->manifest = manifestFromOffer(*checked->offer, &checked->error);
        if (checked->manifest) {
            checked->longestPath = ReceivedFiles::longestPathBytes(*checked->manifest);
            const QString folder = QFileInfo(downloads).canonicalFilePath();
            if (!ReceivedFiles::fitsBelow(folder.isEmpty() ? downloads : folder, checked->longestPath)) {
                checked->manifest.reset();
                checked->error = QStringLiteral("its paths are too long for the download folder");
            }
        }
        if (checked->manifest) {
            covers_.keep(*checked->manifest, stem);
            checked->itemContext =
                QByteArray::fromStdString(itemContext(*checked->manifest, false).SerializeAsString());
        }
        QMetaObject::invokeMethod(
            this, [this, peerId, checked] { onOfferChecked(peerId, checked); }, Qt::QueuedConnection);
    });
}

void TransferEngine::finishBackgroundWork()
{
    offerTurns_.waitForDone();
    diskPool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TransferEngine::onOfferChecked(const QString& peerId, const std::shared_ptr<CheckedOffer>& checked)
{
    const pelu_wire::TransferOffer& offer = *checked->offer;
    const auto dropped = checking_.take(wireKey(peerId, offer.transferid()));
    if (dropped) {
        if (!droppedForRoom_.remove(wireKey(peerId, offer.transferid())))
            logWarn(kTag,
                    QStringLiteral("offer %1 from %2 dropped: cancelled or the link went down while it was checked")
                        .arg(offer.transferid())
                        .arg(peerId));
        if (checked->manifest)
            TransferCovers::drop(*checked->manifest);
        releaseUnanswered(peerId, offer.transferid(), checked->entries);
        return;
    }
    if (!checked->manifest) {
        releaseUnanswered(peerId, offer.transferid(), checked->entries);
        refuseOffer(peerId, offer.transferid(), checked->error);
        return;
    }
    auto& manifest = checked->manifest;
    TransferRow row;
    row.direction = Direction::Receive;
    row.peerId = peerId;
    row.remoteId = offer.transferid();
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = QDateTime::currentMSecsSinceEpoch();
    row.offeredMs = static_cast<int64_t>(std::min<uint64_t>(offer.sendtimestampms(), uint64_t(INT64_MAX)));
    row.totalSize = manifest->totalSize();
    row.itemContext = std::move(checked->itemContext);
    countItems(*manifest, &row);
    // One manifest for the store's rows and the transfer.
    auto shared = std::make_shared<const Manifest>(std::move(*manifest));
    const uint64_t id = store_->insertDeferred(row, shared);
    if (id == 0) {
        TransferCovers::drop(*shared);
        releaseUnanswered(peerId, offer.transferid(), checked->entries);
        refuseOffer(peerId, offer.transferid(), QStringLiteral("cannot store it"));
        return;
    }
    // The offer is answered now; its files and folders reach the database on the next turns.
    if (!deferTimer_.isActive())
        deferTimer_.start();
    auto t = std::make_unique<Live>();
    t->id = id;
    t->direction = Direction::Receive;
    t->peerId = peerId;
    t->wireId = offer.transferid();
    t->total = row.totalSize;
    t->meter = ProgressMeter(kReceiveProgressMs);
    t->manifest = std::move(shared);
    t->unanswered = checked->entries;
    t->longestPath = checked->longestPath;
    receivingByWire_.insert(wireKey(peerId, t->wireId), id);
    notePeer(*t);
    logInfo(kTag,
            QStringLiteral("transfer %1 offered by %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peerId)
                .arg(t->manifest->files.size())
                .arg(t->total));
    live_.emplace(id, std::move(t));
    Q_EMIT newReceivedRecord(id);
}

void TransferEngine::onControl(const QString& peerId, const pelu_wire::TransferControl& control)
{
    Live* t = control.fromreceiver() ? find(control.transferid()) : findReceiving(peerId, control.transferid());
    if (!t && (control.action() == Action::RESUME || control.action() == Action::STANDING)) {
        // A transfer ended here: a device accepted from before is told how, once per id and link.
        if (strays_.mayAnswer(peerId, control.fromreceiver(), control.transferid(),
                              [&] { return peers_->acceptedBefore(peerId); }))
            answerEnded(peerId, control);
        peers_->noteStrayFrame(peerId);
        return;
    }
    if (!t && !control.fromreceiver() && control.action() == Action::CANCEL) {
        // Cancelled by the sender while its offer is still being checked: it is not taken.
        const auto it = checking_.find(wireKey(peerId, control.transferid()));
        if (it != checking_.end())
            it.value() = true;
        else
            peers_->noteStrayFrame(peerId);
        return;
    }
    if (!t || t->peerId != peerId || (control.fromreceiver() && t->direction != Direction::Send)) {
        peers_->noteStrayFrame(peerId);
        return;
    }
    const uint64_t id = t->id;
    const bool sending = t->direction == Direction::Send;
    if (sending && control.receivertransferid() != 0 && t->remoteId == 0) {
        t->remoteId = control.receivertransferid();
        if (!store_->setRemoteId(id, t->remoteId) && !store_->setRemoteId(id, t->remoteId)) {
            failUnstored(id);
            return;
        }
    }
    switch (control.action()) {
    case Action::ACCEPT:
        if (sending && t->status == TRANSFER_STATUS_PENDING) {
            notePeer(*t);
            if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
                failUnstored(id);
                break;
            }
            startReading(*t);
            pump(*t);
        }
        break;
    case Action::REJECT:
        if (sending && t->status == TRANSFER_STATUS_PENDING)
            finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
        break;
    case Action::REFUSE:
        if (sending && t->status == TRANSFER_STATUS_PENDING) {
            logWarn(kTag, QStringLiteral("transfer %1: the receiver refused the offer").arg(id));
            finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
        }
        break;
    case Action::PAUSE:
        if (control.resync()) {
            onAttemptAbandoned(*t, control.attempt());
            break;
        }
        // Paused by the other side's user, also while paused here without one.
        if ((t->status == TRANSFER_STATUS_TRANSFERRING || (t->status == TRANSFER_STATUS_PAUSED && t->pausedBy.isEmpty())) &&
            !setStatus(*t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                       QLatin1String(sending ? kPausedByReceiver : kPausedBySender)))
            failUnstored(id);
        break;
    case Action::RESUME: onResumeControl(*t, control); break;
    case Action::CANCEL:
        finish(id, TRANSFER_STATUS_CANCELLED,
               sending ? TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER : TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
        break;
    case Action::COMPLETE:
        if (sending && (t->status == TRANSFER_STATUS_TRANSFERRING || t->status == TRANSFER_STATUS_PAUSED))
            finish(id, TRANSFER_STATUS_COMPLETED, 0);
        break;
    case Action::FAIL: {
        const int reason = TransferFailedReason_IsValid(static_cast<int>(control.reason()))
            ? static_cast<int>(control.reason())
            : TRANSFER_FAILED_REASON_UNKNOWN;
        finish(id, TRANSFER_STATUS_FAILED, reason);
        break;
    }
    default: break;
    }
}

void TransferEngine::onChunk(const QString& peerId, pelu_wire::FileChunk* chunk)
{
    Live* t = findReceiving(peerId, chunk->transferid());
    // Data that was on its way when the transfer was paused is still taken.
    if (!t || !t->writer || (t->status != TRANSFER_STATUS_TRANSFERRING && t->status != TRANSFER_STATUS_PAUSED)) {
        peers_->noteStrayFrame(peerId);
        return;
    }
    const uint64_t id = t->id;
    // Only the data of the attempt that goes on (none while its offsets wait for the go).
    if (t->awaitingGo || chunk->attempt() != t->stream) {
        if (t->droppedStream != chunk->attempt()) {
            t->droppedStream = chunk->attempt();
            logInfo(kTag, QStringLiteral("transfer %1: data of Continue attempt %2 dropped: it is not the one going on")
                              .arg(id)
                              .arg(chunk->attempt()));
        }
        return;
    }
    auto fail = [&](int reason, const QString& why) {
        logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(why));
        sendControl(*t, Action::FAIL, static_cast<uint32_t>(reason));
        finish(id, TRANSFER_STATUS_FAILED, reason);
    };
    ReceivedFiles::File* file = t->files.find(chunk->fileid());
    if (!file || file->lastSeen) {
        fail(TRANSFER_FAILED_REASON_DATA_CORRUPTED,
             QStringLiteral("data for an unknown or finished file %1").arg(chunk->fileid()));
        return;
    }
    ReceivedFiles::File& f = *file;
    const auto n = static_cast<uint64_t>(chunk->data().size());
    if (chunk->offset() != f.offset || f.offset + n > f.size || (chunk->last() && f.offset + n != f.size)) {
        fail(TRANSFER_FAILED_REASON_DATA_CORRUPTED,
             QStringLiteral("file %1: data at %2 (+%3) does not fit %4 of %5")
                 .arg(f.fileId)
                 .arg(chunk->offset())
                 .arg(n)
                 .arg(f.offset)
                 .arg(f.size));
        return;
    }
    int fd = -1;
    QByteArray partPath;
    std::optional<WriteWorker::Resume> resume;
    if (f.reopen) {
        // Its part file holds what came before the pause.
        f.reopen = false;
        partPath = QFile::encodeName(f.partPath);
        resume = WriteWorker::Resume{f.offset, f.partInode};
    } else if (!f.opened) {
        QString error;
        // A part file renamed since the plan is stored before it is made, and once made it is
        // on record as this transfer's.
        fd = t->files.openPart(
            f,
            [this, id, &f](const QString& renamed) {
                store_->queueFilePlan(id, f.fileId, renamed, f.finalPath);
                return store_->flushFileChanges();
            },
            &error);
        if (fd < 0) {
            fail(TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, error);
            return;
        }
        store_->queuePartMade(id, f.fileId, f.partInode);
        if (!batchTimer_.isActive())
            batchTimer_.start();
        f.opened = true;
        partPath = QFile::encodeName(f.partPath);
        // Enough descriptors wait in the writer's queue: it opens this file again itself.
        if (!t->writer->takesDescriptor()) {
            ::close(fd);
            fd = -1;
        }
    }
    f.offset += n;
    f.lastSeen = chunk->last();
    t->done += n;
    // The data goes to the writer; the frame gets a buffer the writer is done with in exchange.
    std::string data = t->writer->spare();
    data.swap(*chunk->mutable_data());
    t->writer->write(f.fileId, fd, std::move(partPath), std::move(data), chunk->last(), chunk->digest(), resume);
    if (!t->holdingLink && t->writer->full()) {
        // The disk is behind: hold the peer back until the writer has caught up.
        if (PeerLink* link = peers_->activeLink(t->peerId)) {
            link->setReadPaused(true);
            t->holdingLink = true;
        }
    }
    noteProgress(*t);
}

void TransferEngine::onWriterDrained(uint64_t id)
{
    Live* t = find(id);
    if (!t || !t->holdingLink)
        return;
    t->holdingLink = false;
    if (PeerLink* link = peers_->activeLink(t->peerId))
        link->setReadPaused(false);
}

void TransferEngine::onFileWritten(uint64_t id, const WriteWorker::Result& result)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive)
        return;
    auto fail = [&](int reason, const QString& why) {
        logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(why));
        sendControl(*t, Action::FAIL, static_cast<uint32_t>(reason));
        finish(id, TRANSFER_STATUS_FAILED, reason);
    };
    ReceivedFiles::File* file = t->files.find(result.fileId);
    if (!file)
        return;
    if (!result.ok) {
        fail(result.failure,
             result.operation.isEmpty() ? QStringLiteral("%1: %2").arg(file->path, result.error)
                                        : t->files.failure(result.operation, file->partPath, result.error));
        return;
    }
    QString renameError;
    if (!completeFile(*t, *file, &renameError)) {
        fail(TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, renameError);
        return;
    }
    if (t->files.allPlaced())
        completeWhenDurable(*t);
}

void TransferEngine::completeWhenDurable(Live& t)
{
    if (t.flushing || !t.writer)
        return;
    t.flushing = true;
    const uint64_t id = t.id;
    t.writer->finish(t.files.foldersToFlush(), [this, id](bool ok, const QString& folder, const QString& error) {
        QMetaObject::invokeMethod(
            this,
            [this, id, ok, folder, error] {
                Live* live = find(id);
                if (!live || !live->flushing)
                    return;
                if (!ok) {
                    logWarn(kTag,
                            QStringLiteral("transfer %1: %2")
                                .arg(id)
                                .arg(live->files.failure(QStringLiteral("flush folder"), folder, error)));
                    sendControl(*live, Action::FAIL, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
                    finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
                    return;
                }
                // The files' new names are on record before the sender hears of the end.
                if (!store_->flushFileChanges() && !store_->flushFileChanges()) {
                    logError(kTag, QStringLiteral("transfer %1: the received files are not stored").arg(id));
                    failUnstored(id);
                    return;
                }
                sendControl(*live, Action::COMPLETE);
                finish(id, TRANSFER_STATUS_COMPLETED, 0);
            },
            Qt::QueuedConnection);
    });
}

bool TransferEngine::completeFile(Live& t, ReceivedFiles::File& file, QString* error)
{
    // A name other than the planned one is on record before the file is there.
    const bool placed = t.files.place(file, error, [this, id = t.id, fileId = file.fileId](const QString& target) {
        store_->queueFileTarget(id, fileId, target);
        return store_->flushFileChanges();
    });
    if (!placed)
        return false;
    store_->queueFileDone(t.id, file.fileId, file.finalPath);
    if (!batchTimer_.isActive())
        batchTimer_.start();
    return true;
}

void TransferEngine::noteProgress(Live& t)
{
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

void TransferEngine::onQuietTick()
{
    bool running = false;
    std::vector<uint64_t> quiet;
    for (const auto& [id, t] : live_) {
        if (t->status != TRANSFER_STATUS_TRANSFERRING)
            continue;
        running = true;
        if (t->meter.quietDue())
            quiet.push_back(id);
    }
    if (!running)
        quietTimer_.stop();
    for (uint64_t id : quiet) {
        const Live* t = find(id);
        if (!t)
            continue;
        if (t->direction == Direction::Send)
            Q_EMIT sentRecordChanged(id);
        else if (const auto p = progress(id))
            Q_EMIT receivedProgress(id, *p);
    }
}

// ---- sending ----

void TransferEngine::pumpPeer(const QString& peerId)
{
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId && t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            ids.push_back(id);
    for (uint64_t id : ids)
        if (Live* t = find(id))
            pump(*t);
}

void TransferEngine::onRateTick()
{
    QSet<QString> peers;
    for (const auto& [id, t] : live_)
        if (t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            peers.insert(t->peerId);
    if (peers.isEmpty())
        sendPump_.stopRefills();
    for (const QString& p : std::as_const(peers))
        pumpPeer(p);
}

void TransferEngine::startReading(Live& t, const std::unordered_map<uint64_t, uint64_t>* resumeFrom)
{
    const uint64_t id = t.id;
    t.reader = SendPump::reader(
        *t.manifest,
        [this, id] {
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    if (Live* live = find(id))
                        pump(*live);
                },
                Qt::QueuedConnection);
        },
        resumeFrom);
}

void TransferEngine::pump(Live& t)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link || !t.reader || t.status != TRANSFER_STATUS_TRANSFERRING)
        return;
    const uint64_t id = t.id;
    const auto failure = sendPump_.pump(*t.reader, *link, t.wireId, t.stream, &t.allSent, [this, &t](size_t bytes) {
        t.done += bytes;
        noteProgress(t);
        return t.status == TRANSFER_STATUS_TRANSFERRING;
    });
    if (failure) {
        logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(failure->error));
        sendControl(t, Action::FAIL, static_cast<uint32_t>(failure->reason));
        finish(id, TRANSFER_STATUS_FAILED, failure->reason);
    }
}

bool TransferEngine::holdsPeer(const QString& peerId) const
{
    const QString prefix = peerId + QLatin1Char(':');
    return std::any_of(live_.cbegin(), live_.cend(), [&](const auto& live) { return live.second->peerId == peerId; }) ||
        std::any_of(checking_.keyBegin(), checking_.keyEnd(),
                    [&](const QString& key) { return key.startsWith(prefix); });
}

} // namespace pelu::core
