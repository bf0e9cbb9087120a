/*
 * Goes through the transfers the store lists as unfinished and settles each one. Pending rows are
 * failed; the others are rebuilt in memory as paused transfers and put in the live table, except
 * receives found to be fully placed, which are closed instead. Nothing is sent to a peer here.
 */
#include "start_recovery.h"

#include <utility>
#include <vector>

#include <QFile>

#include "core_log.h"
#include "part_ledger.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;

} // namespace

void StartRecovery::run()
{
    live_.covers().removeHalfWritten();
    for (uint64_t id : store_->unfinished()) {
        const auto row = store_->find(id);
        if (!row)
            continue;
        if (row->status != TRANSFER_STATUS_PENDING)
            restore(*row);
        else
            failUnanswered(*row);
    }
}

// A receive first gives up its part files, covers and folders; a send has only its state changed.
// The state is written last, so a run cut short during the removal leaves the row pending.
void StartRecovery::failUnanswered(const TransferRow& row)
{
    const uint64_t id = row.id;
    if (row.direction == Direction::Receive) {
        bool covers = false;
        for (const FileRow& f : store_->files(id)) {
            if (!f.completed)
                part_ledger::removeOwnPart(f.partPath, f.part);
            // An offer never answered leaves no covers either.
            if (!f.previewPath.isEmpty() && live_.covers().holds(f.previewPath)) {
                // Only paths that holds() accepts are deleted, so a preview recorded elsewhere
                // stays on disk.
                QFile::remove(f.previewPath);
                covers = true;
            }
        }
        if (covers && !store_->clearPreviews(id))
            logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(id));
        live_.removeMadeFolders(store_->madeDirs(id));
    }
    if (store_->setState(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN, {}, row.transferred))
        logInfo(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED").arg(id));
    else
        logError(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED is not stored yet").arg(id));
}

bool StartRecovery::completePlaced(const TransferRow& row, const ReceivedFiles& files)
{
    // Planned (the plan is stored before the accept is told) and every file placed: each one's
    // final name and part file were on record before it was placed.
    if (row.downloadDir.isEmpty())
        return false;
    const auto records = files.records();
    // All records are checked before anything is written. With two of three files placed this
    // returns false with the row untouched, and restore() goes on to pause the transfer.
    for (const auto& [fileId, record] : records)
        if (!part_ledger::placed(record))
            return false;
    for (const auto& [fileId, record] : records)
        store_->queueFileDone(row.id, fileId, record.finalPath);
    // What the database refuses of it is owed, and written once it takes writes again.
    if (store_->setState(row.id, TRANSFER_STATUS_COMPLETED, 0, {}, row.totalSize))
        logInfo(kTag,
                QStringLiteral("transfer %1 left unfinished by the last run with every file placed: COMPLETED")
                    .arg(row.id));
    else
        logError(kTag,
                 QStringLiteral("transfer %1 left unfinished by the last run with every file placed: COMPLETED is not "
                                "stored yet")
                     .arg(row.id));
    // True even when the state could not be stored: the files are in place, so the transfer must
    // not come back as a paused one.
    return true;
}

void StartRecovery::restore(const TransferRow& row)
{
    const uint64_t id = row.id;
    auto t = std::make_unique<LiveTransfer>();
    t->id = id;
    t->direction = row.direction;
    t->peerId = row.peerId;
    t->status = TRANSFER_STATUS_PAUSED;
    // Only a row that was already PAUSED keeps who paused it. One caught in mid-transfer gets an
    // empty name, and so reason 0 instead of MANUAL below.
    t->pausedBy = row.status == TRANSFER_STATUS_PAUSED ? row.pausedBy : QString();
    t->total = row.totalSize;
    t->done = row.transferred;
    t->unsettled = true;
    const std::vector<FileRow> files = store_->files(id);
    Manifest manifest;
    manifest.files.reserve(files.size());
    // A source path is filled in for sends only, since just the sending side reads these files.
    for (const FileRow& f : files)
        manifest.files.push_back({f.fileId, f.path, f.size, f.mtimeNs,
                                  row.direction == Direction::Send ? f.localPath : QString(), QString()});
    // Indexed once the list is complete, and before the manifest is shared as const.
    manifest.indexFiles();
    t->manifest = std::make_shared<const Manifest>(std::move(manifest));
    if (row.direction == Direction::Send) {
        t->wireId = id;
        t->remoteId = row.remoteId;
        t->meter = ProgressMeter(LiveTransfer::kSendProgressMs);
    } else {
        // On the wire both sides use the sender's id. A receive stored here as 7 that its sender
        // calls 42 gets id 7 and wireId 42; a send uses its own id for both.
        t->wireId = row.remoteId;
        t->meter = ProgressMeter(LiveTransfer::kReceiveProgressMs);
        t->files.share(live_.reservations());
        t->files.restore(row.downloadDir, id, files, store_->madeDirs(id));
        // `t` has not been added to the live table yet, so returning simply discards it.
        if (completePlaced(row, t->files))
            return;
    }
    const int reason = t->pausedBy.isEmpty() ? 0 : TRANSFER_PAUSED_REASON_MANUAL;
    // Not stored yet, it is PAUSED all the same: the store writes it once the database takes it.
    if (store_->setState(id, TRANSFER_STATUS_PAUSED, reason, t->pausedBy, row.transferred))
        logInfo(kTag, QStringLiteral("transfer %1 left unfinished by the last run: PAUSED").arg(id));
    else
        logError(kTag, QStringLiteral("transfer %1 left unfinished by the last run: PAUSED is not stored yet").arg(id));
    live_.add(std::move(t));
}

} // namespace pelu::core
