#include "receive_flow.h"

#include <optional>
#include <utility>

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>

#include "core_log.h"
#include "peer_manager.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

// Queued for the receiver's writer.
constexpr size_t kWriteQueue = 32 * 1024 * 1024;
// Part files made before their identities are stored together at the latest (each holds a
// descriptor until then).
constexpr size_t kPartsPerCommit = 64;
// File work done in one turn of the event loop at most (a step under way is finished).
constexpr qint64 kStepSliceMs = 20;
// File work that may wait before the peer is held back: pieces (and their bytes) before the
// writer, files to place.
constexpr size_t kHeldPieces = 128;
constexpr size_t kHeldBytes = 8 * 1024 * 1024;
constexpr size_t kFilesToPlace = 128;

} // namespace

// What an accept makes ready on the disk thread: the transfer's folders and every file's names,
// or why it could not.
struct ReceiveFlow::Plan {
    ReceivedFiles files;
    ReceivedFiles::Planned planned;
    QString error;
};

ReceiveFlow::ReceiveFlow(LiveTransfers& live) : live_(live), store_(live.store()) {}

void ReceiveFlow::accept(uint64_t id, const QString& downloadDir, TransferAnswer answer)
{
    LiveTransfer* t = live_.find(id);
    if (!t || t->direction != Direction::Receive) {
        answer(outcome::paramError(QStringLiteral("no pending received transfer %1").arg(id)));
        return;
    }
    if (t->status != TRANSFER_STATUS_PENDING || t->planning) {
        answer(outcome::paramError(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    if (!store_->entriesStored(id)) {
        const QString error = QStringLiteral("the files of the transfer are not stored");
        logError(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(error));
        live_.sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        live_.finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        answer(outcome::systemError(error));
        return;
    }
    t->planning = true;
    auto plan = std::make_shared<Plan>();
    plan->files.share(live_.reservations());
    const qsizetype longest = t->longestPath;
    live_.diskPool().start([this, id, downloadDir, longest, plan, manifest = t->manifest, answer]() mutable {
        plan->error = plan->files.plan(downloadDir, *manifest, id, longest, &plan->planned);
        QMetaObject::invokeMethod(
            &live_, [this, id, plan, answer] { onPlanned(id, *plan, answer); }, Qt::QueuedConnection);
    });
}

void ReceiveFlow::onPlanned(uint64_t id, Plan& plan, const TransferAnswer& answer)
{
    LiveTransfer* t = live_.find(id);
    if (!t || !t->planning) {
        // Rejected, cancelled or cut off meanwhile.
        live_.removeMadeFolders(plan.files.takeMadeFolders());
        answer(outcome::paramError(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    t->planning = false;
    if (plan.error.isEmpty() && !store_->savePlan(id, plan.files.folder(), plan.planned.dirs, plan.planned.parts)) {
        plan.error = QStringLiteral("cannot store the download plan");
        live_.removeMadeFolders(plan.files.takeMadeFolders());
    }
    if (!plan.error.isEmpty()) {
        // Still pending: the folder can be mended and the transfer accepted again.
        logError(kTag, QStringLiteral("transfer %1 not accepted: %2").arg(id).arg(plan.error));
        answer(outcome::systemError(plan.error));
        return;
    }
    t->files = std::move(plan.files);
    makeWriter(*t);
    live_.sendControl(*t, Action::ACCEPT);
    if (!live_.setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
        live_.failUnstored(id);
        answer(outcome::systemError(QStringLiteral("cannot store the state of transfer %1").arg(id)));
        return;
    }
    if (t->manifest->files.empty())
        completeWhenDurable(*t);
    answer(outcome::done());
}

TransferOutcome ReceiveFlow::reject(uint64_t id)
{
    LiveTransfer* t = live_.find(id);
    if (!t || t->direction != Direction::Receive)
        return outcome::paramError(QStringLiteral("no received transfer %1").arg(id));
    if (t->status != TRANSFER_STATUS_PENDING)
        return outcome::paramError(QStringLiteral("transfer %1 is not pending").arg(id));
    live_.sendControl(*t, Action::REJECT);
    live_.finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    return outcome::done();
}

void ReceiveFlow::makeWriter(LiveTransfer& t)
{
    const uint64_t id = t.id;
    t.writer = std::make_unique<WriteWorker>(
        kWriteQueue,
        [this, id](WriteWorker::Result r) {
            QMetaObject::invokeMethod(
                &live_, [this, id, r] { onFileWritten(id, r); }, Qt::QueuedConnection);
        },
        [this, id] {
            QMetaObject::invokeMethod(
                &live_, [this, id] { onWriterDrained(id); }, Qt::QueuedConnection);
        });
}

LiveTransfer* ReceiveFlow::chunkTarget(const QString& peerId, const pelu_wire::FileChunk& chunk)
{
    LiveTransfer* t = live_.findReceiving(peerId, chunk.transferid());
    // Data that was on its way when the transfer was paused is still taken.
    if (!t || !t->writer || (t->status != TRANSFER_STATUS_TRANSFERRING && t->status != TRANSFER_STATUS_PAUSED)) {
        live_.peers()->noteStrayFrame(peerId);
        return nullptr;
    }
    // Only the data of the attempt that goes on (none until a Continue settled where it goes on,
    // nor while its offsets wait for the go).
    if (t->unsettled || t->awaitingGo || chunk.attempt() != t->stream) {
        if (t->droppedStream != chunk.attempt()) {
            t->droppedStream = chunk.attempt();
            logInfo(kTag,
                    QStringLiteral("transfer %1: data of Continue attempt %2 dropped: it is not the one going on")
                        .arg(t->id)
                        .arg(chunk.attempt()));
        }
        return nullptr;
    }
    return t;
}

QString ReceiveFlow::misfit(const ReceivedFiles::File& f, const pelu_wire::FileChunk& chunk) const
{
    const auto n = static_cast<uint64_t>(chunk.data().size());
    if (chunk.offset() != f.offset || f.offset + n > f.size || (chunk.last() && f.offset + n != f.size))
        return QStringLiteral("file %1: data at %2 (+%3) does not fit %4 of %5")
            .arg(f.fileId)
            .arg(chunk.offset())
            .arg(n)
            .arg(f.offset)
            .arg(f.size);
    return {};
}

ReceivedFiles::Noted ReceiveFlow::partNoted(const LiveTransfer& t, uint64_t fileId)
{
    return [this, &t, fileId](const QString& partPath) {
        const ReceivedFiles::File* f = t.files.find(fileId);
        store_->queueFilePlan(t.id, fileId, partPath, f->finalPath);
        if (f->part.known())
            store_->queuePartMade(t.id, fileId, f->part);
        return store_->flushFileChanges();
    };
}

bool ReceiveFlow::openPart(LiveTransfer& t, uint64_t fileId, UniqueFd* fd, QString* error)
{
    // A part file renamed since the plan is stored before it is made.
    fd->reset(t.files.openPart(fileId, partNoted(t, fileId), error));
    if (!fd->valid())
        return false;
    // Its identity is on record before its first byte is written (commitParts()).
    store_->queuePartMade(t.id, fileId, t.files.find(fileId)->part);
    ++madeSinceCommit_;
    return true;
}

void ReceiveFlow::commitParts()
{
    madeSinceCommit_ = 0;
    std::vector<uint64_t> waiting;
    for (const auto& [id, t] : live_.all())
        if (t->heldMade > t->heldOnRecord)
            waiting.push_back(id);
    if (waiting.empty())
        return;
    const bool stored = store_->flushFileChanges();
    for (uint64_t id : waiting) {
        LiveTransfer* t = live_.find(id);
        if (!t)
            continue;
        if (!stored) {
            live_.fail(id, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR,
                       QStringLiteral("the part files of the transfer are not stored"));
            continue;
        }
        t->heldOnRecord = t->heldMade;
    }
}

void ReceiveFlow::hand(LiveTransfer& t, HeldPiece piece)
{
    QByteArray partPath;
    if (piece.first)
        partPath = QFile::encodeName(t.files.find(piece.fileId)->partPath);
    // Enough descriptors wait in the writer's queue: it opens this file again itself.
    if (piece.fd.valid() && !t.writer->takesDescriptor())
        piece.fd.reset();
    t.writer->write(piece.fileId, piece.fd.release(), std::move(partPath), std::move(piece.data), piece.last,
                    std::move(piece.digest), piece.resume);
}

bool ReceiveFlow::hasSteps(const LiveTransfer& t) const
{
    return !t.held.empty() || !t.toPlace.empty();
}

bool ReceiveFlow::step(uint64_t id)
{
    LiveTransfer* t = live_.find(id);
    if (!t || !hasSteps(*t))
        return false;
    if (!t->writer) {
        // Drained for a Continue meanwhile: the part files are measured as they are.
        t->held.clear();
        t->heldMade = t->heldOnRecord = 0;
        t->heldBytes = 0;
        t->toPlace.clear();
        return false;
    }
    if (t->heldOnRecord > 0) {
        HeldPiece piece = std::move(t->held.front());
        t->held.pop_front();
        --t->heldOnRecord;
        --t->heldMade;
        t->heldBytes -= piece.data.size();
        if (piece.first && piece.fd.valid()) {
            QString error;
            if (!t->files.namePart(piece.fileId, piece.fd.get(), partNoted(*t, piece.fileId), &error)) {
                live_.fail(id, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, error);
                return true;
            }
        }
        hand(*t, std::move(piece));
        return true;
    }
    if (!t->toPlace.empty()) {
        const uint64_t fileId = t->toPlace.front();
        t->toPlace.pop_front();
        QString error;
        if (!completeFile(*t, fileId, &error)) {
            live_.fail(id, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, error);
            return true;
        }
        if (t->files.allPlaced())
            completeWhenDurable(*t);
        return true;
    }
    if (t->heldMade < t->held.size() && madeSinceCommit_ < kPartsPerCommit) {
        HeldPiece& piece = t->held[t->heldMade];
        if (piece.make) {
            piece.make = false;
            QString error;
            if (!openPart(*t, piece.fileId, &piece.fd, &error)) {
                live_.fail(id, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, error);
                return true;
            }
        }
        ++t->heldMade;
        return true;
    }
    if (t->heldMade > t->heldOnRecord) {
        commitParts();
        return true;
    }
    return false;
}

void ReceiveFlow::queueSteps()
{
    if (stepsQueued_)
        return;
    stepsQueued_ = true;
    QMetaObject::invokeMethod(
        &live_, [this] { runSteps(); }, Qt::QueuedConnection);
}

void ReceiveFlow::runSteps()
{
    stepsQueued_ = false;
    QElapsedTimer slice;
    slice.start();
    std::vector<uint64_t> ids;
    for (bool progressed = true; progressed && slice.elapsed() < kStepSliceMs;) {
        progressed = false;
        ids.clear();
        for (const auto& [id, t] : live_.all())
            if (hasSteps(*t))
                ids.push_back(id);
        // The transfers in turn, a step each.
        for (uint64_t id : ids) {
            progressed = step(id) || progressed;
            if (slice.elapsed() >= kStepSliceMs)
                break;
        }
    }
    bool left = false;
    ids.clear();
    for (const auto& [id, t] : live_.all())
        ids.push_back(id);
    for (uint64_t id : ids) {
        if (LiveTransfer* t = live_.find(id)) {
            left = left || hasSteps(*t);
            releaseWhenCaughtUp(*t);
        }
    }
    if (left)
        queueSteps();
}

bool ReceiveFlow::behind(const LiveTransfer& t) const
{
    return (t.writer && t.writer->full()) || t.held.size() >= kHeldPieces || t.heldBytes >= kHeldBytes ||
        t.toPlace.size() >= kFilesToPlace;
}

void ReceiveFlow::holdLinkWhenFull(LiveTransfer& t)
{
    if (!t.holdingLink && t.writer && behind(t)) {
        // The disk is behind: hold the peer back until it has caught up.
        if (PeerLink* link = live_.peers()->activeLink(t.peerId)) {
            link->setReadPaused(true);
            t.holdingLink = true;
        }
    }
}

void ReceiveFlow::releaseWhenCaughtUp(LiveTransfer& t)
{
    // Half of each bound, so that the link is not held and freed for every piece.
    if (t.holdingLink && !(t.writer && t.writer->full()) && t.held.size() <= kHeldPieces / 2 &&
        t.heldBytes <= kHeldBytes / 2 && t.toPlace.size() <= kFilesToPlace / 2)
        live_.releaseLink(t);
}

void ReceiveFlow::onChunk(const QString& peerId, pelu_wire::FileChunk* chunk)
{
    LiveTransfer* t = chunkTarget(peerId, *chunk);
    if (!t)
        return;
    const uint64_t id = t->id;
    const uint64_t fileId = chunk->fileid();
    const ReceivedFiles::File* f = t->files.find(fileId);
    if (!f || f->lastSeen) {
        live_.fail(id, TRANSFER_FAILED_REASON_DATA_CORRUPTED,
                   QStringLiteral("data for an unknown or finished file %1").arg(fileId));
        return;
    }
    if (const QString why = misfit(*f, *chunk); !why.isEmpty()) {
        live_.fail(id, TRANSFER_FAILED_REASON_DATA_CORRUPTED, why);
        return;
    }
    HeldPiece piece;
    piece.fileId = fileId;
    if (t->files.takeReopen(fileId)) {
        // Its part file holds what came before the pause.
        piece.first = true;
        piece.resume = WriteWorker::Resume{f->offset, f->part};
    } else if (!f->opened && f->offset == 0) {
        // Its part file is made by the file work, before the writer gets this.
        piece.first = true;
        piece.make = true;
    }
    const auto n = static_cast<uint64_t>(chunk->data().size());
    t->files.take(fileId, n, chunk->last());
    t->done += n;
    // The data goes to the writer; the frame gets a buffer the writer is done with in exchange.
    piece.data = t->writer->spare();
    piece.data.swap(*chunk->mutable_data());
    piece.last = chunk->last();
    piece.digest = chunk->digest();
    if (piece.make || !t->held.empty()) {
        t->heldBytes += piece.data.size();
        t->held.push_back(std::move(piece));
        queueSteps();
    } else {
        hand(*t, std::move(piece));
    }
    holdLinkWhenFull(*t);
    live_.noteProgress(*t);
}

void ReceiveFlow::onWriterDrained(uint64_t id)
{
    if (LiveTransfer* t = live_.find(id))
        releaseWhenCaughtUp(*t);
}

void ReceiveFlow::onFileWritten(uint64_t id, const WriteWorker::Result& result)
{
    LiveTransfer* t = live_.find(id);
    if (!t || t->direction != Direction::Receive)
        return;
    const ReceivedFiles::File* file = t->files.find(result.fileId);
    if (!file)
        return;
    if (!result.ok) {
        live_.fail(id, result.failure,
                   result.operation.isEmpty() ? QStringLiteral("%1: %2").arg(file->path, result.error)
                                              : t->files.failure(result.operation, file->partPath, result.error));
        return;
    }
    // Placed by the file work, in the order the files were written.
    t->toPlace.push_back(result.fileId);
    queueSteps();
    holdLinkWhenFull(*t);
}

void ReceiveFlow::completeWhenDurable(LiveTransfer& t)
{
    if (t.flushing || !t.writer)
        return;
    t.flushing = true;
    const uint64_t id = t.id;
    t.writer->finish(t.files.foldersToFlush(), [this, id](bool ok, const QString& folder, const QString& error) {
        QMetaObject::invokeMethod(
            &live_, [this, id, ok, folder, error] { onFlushed(id, ok, folder, error); }, Qt::QueuedConnection);
    });
}

void ReceiveFlow::onFlushed(uint64_t id, bool ok, const QString& folder, const QString& error)
{
    LiveTransfer* live = live_.find(id);
    if (!live || !live->flushing)
        return;
    if (!ok) {
        live_.fail(id, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR,
                   live->files.failure(QStringLiteral("flush folder"), folder, error));
        return;
    }
    // Every file is in place: the transfer completes. What the database refuses of it is
    // written once it takes writes again.
    if (!store_->flushFileChanges())
        logError(kTag, QStringLiteral("transfer %1: the received files are not stored yet; it completes").arg(id));
    live_.sendControl(*live, Action::COMPLETE);
    live_.finish(id, TRANSFER_STATUS_COMPLETED, 0);
}

bool ReceiveFlow::completeFile(LiveTransfer& t, uint64_t fileId, QString* error)
{
    // A name other than the planned one is on record before the file is there, and so is a
    // name-holder before it is made; the file is known there by its part file's identity until
    // its placement is stored.
    const uint64_t id = t.id;
    const bool placed = t.files.place(
        fileId, error,
        [this, id, fileId](const QString& target) {
            store_->queueFileTarget(id, fileId, target);
            return store_->flushFileChanges();
        },
        [this, id, fileId](const QString& target) {
            store_->queueFileHolder(id, fileId, target);
            return store_->flushFileChanges();
        });
    if (!placed)
        return false;
    store_->queueFileDone(t.id, fileId, t.files.find(fileId)->finalPath);
    live_.queueBatch();
    return true;
}

} // namespace pelu::core
