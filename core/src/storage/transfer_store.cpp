/*
 * Stores transfers with their files and folders, and keeps what it returns in step with writes
 * that have not reached the database yet. New file rows can wait in deferred_, changes to file
 * rows queue in fileChanges_, and states the database refused are kept in owed_ until writeOwed()
 * gets them in. Work that depends on file rows calls settle() first, which writes the transfer's
 * deferred rows and then the queued changes. Reads of files and transfers then lay what still
 * waits over the rows with owedOnto(), so callers see the newest state while the database fails.
 */
#include "transfer_store.h"

#include <algorithm>
#include <iterator>

#include <QDir>
#include <QHash>
#include <QStringList>

#include "core_log.h"
#include "database.h"
#include "record_mapper.h"

namespace pelu::core {
namespace {

const char kTag[] = "records";
using namespace core2host_entity;

// readRow() takes these by position, so both must change together.
const char kRowColumns[] =
    "transfer_id, direction, peer_id, remote_id, status, reason, paused_by, created_ms, offered_ms, total_size, "
    "transferred, item_context, download_dir, total_items, total_files, total_dirs, media_count, file_count, "
    "dir_count, deleted";

TransferRow readRow(const Statement& st)
{
    TransferRow r;
    r.id = static_cast<uint64_t>(st.int64At(0));
    // Stored as 1 for a send and 2 for a receive; the queries below write the 2 out.
    r.direction = st.int64At(1) == 2 ? Direction::Receive : Direction::Send;
    r.peerId = st.textAt(2);
    r.remoteId = static_cast<uint64_t>(st.int64At(3));
    r.status = static_cast<int>(st.int64At(4));
    r.reason = static_cast<int>(st.int64At(5));
    r.pausedBy = st.textAt(6);
    r.createdMs = st.int64At(7);
    r.offeredMs = st.int64At(8);
    r.totalSize = static_cast<uint64_t>(st.int64At(9));
    r.transferred = static_cast<uint64_t>(st.int64At(10));
    // The serialized item tree. It is carried as bytes here and parsed only by recordSample() and
    // pageItems().
    r.itemContext = st.blobAt(11);
    r.downloadDir = st.textAt(12);
    r.totalItems = static_cast<uint32_t>(st.int64At(13));
    r.totalFiles = static_cast<uint32_t>(st.int64At(14));
    r.totalDirs = static_cast<uint32_t>(st.int64At(15));
    r.mediaCount = static_cast<uint32_t>(st.int64At(16));
    r.fileCount = static_cast<uint32_t>(st.int64At(17));
    r.dirCount = static_cast<uint32_t>(st.int64At(18));
    r.deleted = st.int64At(19) != 0;
    return r;
}

FileRow readFile(const Statement& st)
{
    FileRow f;
    f.fileId = static_cast<uint64_t>(st.int64At(0));
    f.path = st.textAt(1);
    f.size = static_cast<uint64_t>(st.int64At(2));
    f.localPath = st.textAt(3);
    f.partPath = st.textAt(4);
    f.completed = st.int64At(5) != 0;
    f.previewPath = st.textAt(6);
    f.mtimeNs = st.int64At(7);
    f.plannedPath = st.textAt(8);
    // The identity of the part file, set by a Made change and put back to zeros whenever a new
    // part path is planned.
    f.part.inode = static_cast<uint64_t>(st.int64At(9));
    f.part.device = static_cast<uint64_t>(st.int64At(10));
    f.part.bornNs = st.int64At(11);
    f.holding = st.int64At(12) != 0;
    return f;
}

// In the order in which readFile() takes them.
const char kFileColumns[] =
    "file_id, path, size, local_path, part_path, completed, preview_path, mtime_ns, planned_path, part_inode, "
    "part_dev, part_born, holding";

std::string sql(const char* format, const char* columns)
{
    // Only the %1 is replaced. SQL parameters such as ?1 are no markers to arg() and pass through.
    return QString::fromLatin1(format).arg(QLatin1String(columns)).toStdString();
}

// The transfers the changes are of, "1, 4, 7".
template <typename Changes> QString idsOf(const Changes& changes)
{
    // Each id once, in the order first met. The linear search suits a short list of transfers,
    // however many changes each has.
    std::vector<uint64_t> ids;
    for (const auto& c : changes)
        if (std::find(ids.begin(), ids.end(), c.id) == ids.end())
            ids.push_back(c.id);
    QStringList names;
    for (uint64_t id : ids)
        names.append(QString::number(id));
    return names.join(QStringLiteral(", "));
}

using record_mapper::FolderSums;

// Files below a folder: path in [prefix + "/", prefix + "0") ("0" follows "/").
FolderSums folderSums(Database* db, uint64_t id, const QString& folder)
{
    // For the folder "a/b" the range runs from "a/b/" up to "a/b0". It takes "a/b/c.txt" and
    // anything deeper, but not "a/b.txt" or "a/bc", and wildcard characters in a folder's name
    // have no effect. total() gives 0 for an empty folder where sum() would give NULL; applied to
    // completed = 0 it counts the unfinished files.
    Statement st = db->prepare("SELECT count(*), total(size), total(completed = 0) FROM transfer_files "
                               "WHERE transfer_id = ?1 AND path >= ?2 AND path < ?3");
    st.bind(1, int64_t(id)).bind(2, folder + QLatin1Char('/')).bind(3, folder + QLatin1Char('0'));
    FolderSums sums;
    if (st.next()) {
        sums.files = static_cast<uint64_t>(st.int64At(0));
        sums.size = static_cast<uint64_t>(st.int64At(1));
        sums.incomplete = static_cast<uint64_t>(st.int64At(2));
    }
    return sums;
}

} // namespace

// Fills the counts that insertRow() stores. The first three are the sizes of the manifest's lists;
// the other three divide its items into groups that don't overlap.
void countItems(const Manifest& manifest, TransferRow* row)
{
    row->totalItems = static_cast<uint32_t>(manifest.items.size());
    row->totalFiles = static_cast<uint32_t>(manifest.files.size());
    row->totalDirs = static_cast<uint32_t>(manifest.dirs.size());
    row->mediaCount = row->fileCount = row->dirCount = 0;
    for (const auto& item : manifest.items) {
        // The same rule as in recordSample() and pageItems(). If they differed, a record's counts
        // would not match the items listed under each category.
        const bool mediaFile = item.kind == TRANSFER_ITEM_NODE_TYPE_FILE && isImageOrVideoName(item.name);
        // The conditional binds more loosely than ||, so the whole test before it decides between
        // 1 and 0. Given photo.jpg, notes.txt and a folder, each of the three counts becomes 1.
        row->mediaCount += item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA || mediaFile ? 1 : 0;
        row->fileCount += item.kind == TRANSFER_ITEM_NODE_TYPE_FILE && !mediaFile ? 1 : 0;
        row->dirCount += item.kind == TRANSFER_ITEM_NODE_TYPE_DIRECTORY ? 1 : 0;
    }
}

// Writes only the transfer's own row, inside the caller's transaction, and returns 0 when that
// fails. Reason, paused_by, transferred and download_dir start out empty whatever the row passed
// in says.
uint64_t TransferStore::insertRow(const TransferRow& row)
{
    Statement st = db_->prepare(
        "INSERT INTO transfers(direction, peer_id, remote_id, status, reason, paused_by, created_ms, offered_ms, "
        "total_size, transferred, item_context, download_dir, total_items, total_files, total_dirs, media_count, "
        "file_count, dir_count) VALUES(?1, ?2, ?3, ?4, 0, '', ?5, ?6, ?7, 0, ?8, '', ?9, ?10, ?11, ?12, ?13, ?14)");
    st.bind(1, int64_t(row.direction == Direction::Receive ? 2 : 1))
        .bind(2, row.peerId)
        .bind(3, int64_t(row.remoteId))
        .bind(4, int64_t(row.status))
        .bind(5, row.createdMs)
        .bind(6, row.offeredMs)
        .bind(7, int64_t(row.totalSize))
        .bind(8, row.itemContext)
        .bind(9, int64_t(row.totalItems))
        .bind(10, int64_t(row.totalFiles))
        .bind(11, int64_t(row.totalDirs))
        .bind(12, int64_t(row.mediaCount))
        .bind(13, int64_t(row.fileCount))
        .bind(14, int64_t(row.dirCount));
    return st.run() ? static_cast<uint64_t>(db_->lastInsertId()) : 0;
}

// Writes at most `rows` entries, files before folders, starting where the two counters stand and
// moving them on. With 5 files and 2 folders and a limit of 4, the first call writes four files
// and the second the last file and both folders.
bool TransferStore::insertEntries(uint64_t id, const Manifest& manifest, size_t* nextFile, size_t* nextDir,
                                  size_t rows) const
{
    // The counters are held by reference, so advancing them here advances the caller's.
    struct {
        uint64_t id;
        size_t& nextFile;
        size_t& nextDir;
    } d{id, *nextFile, *nextDir};
    bool ok = true;
    if (d.nextFile < manifest.files.size()) {
        Statement file =
            db_->prepare("INSERT INTO transfer_files(transfer_id, file_id, path, parent, name, size, local_path, "
                         "preview_path, mtime_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        for (; ok && rows > 0 && d.nextFile < manifest.files.size(); ++d.nextFile, --rows) {
            const auto& f = manifest.files[d.nextFile];
            file.reset();
            // The parent is stored beside the path so that pageItems() can list a folder's direct
            // children with a plain comparison.
            file.bind(1, int64_t(d.id))
                .bind(2, int64_t(f.fileId))
                .bind(3, f.path)
                .bind(4, parentOf(f.path))
                .bind(5, nameOf(f.path))
                .bind(6, int64_t(f.size))
                .bind(7, f.sourcePath)
                .bind(8, f.previewPath)
                .bind(9, f.mtimeNs);
            // The loop still steps on after a failed row, so the counters are no use after a
            // failure; callers set them back or give the rows up.
            ok = file.run();
        }
    }
    if (d.nextDir < manifest.dirs.size()) {
        Statement dir = db_->prepare(
            "INSERT INTO transfer_dirs(transfer_id, path, parent, name, local_path) VALUES(?1, ?2, ?3, ?4, ?5)");
        // Folders get what the files left of the limit.
        for (; ok && rows > 0 && d.nextDir < manifest.dirs.size(); ++d.nextDir, --rows) {
            const auto& e = manifest.dirs[d.nextDir];
            dir.reset();
            dir.bind(1, int64_t(d.id))
                .bind(2, e.path)
                .bind(3, parentOf(e.path))
                .bind(4, nameOf(e.path))
                .bind(5, e.sourcePath);
            ok = dir.run();
        }
    }
    return ok;
}

uint64_t TransferStore::insert(TransferRow row, const Manifest& manifest)
{
    uint64_t id = 0;
    // The transfer and its entries go in as one write. The counters start inside it, so the body
    // begins at the first entry whenever it runs.
    const bool stored = transaction(QStringLiteral("a transfer"), [&] {
        size_t nextFile = 0;
        size_t nextDir = 0;
        id = insertRow(row);
        return id != 0 && insertEntries(id, manifest, &nextFile, &nextDir, SIZE_MAX);
    });
    // The id may have been set before an entry failed, so it is handed out only when the whole
    // write went through.
    return stored ? id : 0;
}

// Stores the transfer's row now and leaves its files and folders for later: writeDeferred() adds
// them in slices, or settle() adds them all once something needs them. The manifest is shared and
// kept alive in the queue until then.
uint64_t TransferStore::insertDeferred(TransferRow row, std::shared_ptr<const Manifest> manifest)
{
    uint64_t id = 0;
    if (!transaction(QStringLiteral("a transfer"), [&] {
            id = insertRow(row);
            return id != 0;
        }))
        return 0;
    // Queued only after the row is stored, because the entries need its id.
    deferred_.push_back({id, std::move(manifest), 0, 0});
    return id;
}

// Writes up to `rows` waiting entries, oldest transfer first, and returns whether more are
// waiting, so a caller can spread a large transfer over many calls.
bool TransferStore::writeDeferred(size_t rows) const
{
    while (!deferred_.empty() && rows > 0) {
        Deferred& d = deferred_.front();
        // The starting point is kept outside the body, which sets the counters back to it before
        // it writes.
        const size_t nextFile = d.nextFile;
        const size_t nextDir = d.nextDir;
        const size_t before = nextFile + nextDir;
        // No more than this transfer has left, so one pass stays within one transfer. With a limit
        // of 100, 30 entries left in the first and 500 in the second, 30 and then 70 are written
        // and the result is true.
        const size_t slice = std::min(rows, d.manifest->files.size() + d.manifest->dirs.size() - before);
        if (!transaction(QStringLiteral("the files of transfer %1").arg(d.id), [&] {
                d.nextFile = nextFile;
                d.nextDir = nextDir;
                return insertEntries(d.id, *d.manifest, &d.nextFile, &d.nextDir, slice);
            })) {
            // Its rows count as lost; a read of its files finds out.
            lostEntries_.insert(d.id);
            deferred_.pop_front();
            continue;
        }
        // What was written is taken off the limit, capped so that the unsigned number cannot wrap.
        // An empty manifest takes nothing off but leaves the queue just below, so the loop still
        // ends.
        rows -= std::min(rows, d.nextFile + d.nextDir - before);
        if (d.nextFile == d.manifest->files.size() && d.nextDir == d.manifest->dirs.size())
            deferred_.pop_front();
    }
    return !deferred_.empty();
}

bool TransferStore::entriesStored(uint64_t id) const
{
    // Both tests are needed: writeDeferredOf() also returns true when nothing is waiting, which is
    // the case after an earlier attempt lost the rows.
    return writeDeferredOf(id) && !lostEntries_.contains(id);
}

bool TransferStore::write(Statement& st, const QString& what) const
{
    return transaction(what, [&] {
        // The statement arrives with its values bound and is rewound before it runs.
        st.rewind();
        return st.run();
    });
}

bool TransferStore::transaction(const QString& what, const std::function<bool()>& body, Log log) const
{
    // Every write of this class passes through here, so failures are logged in one form. Callers
    // pass Log::Quiet when they report the failure themselves or will try again.
    if (db_->write(body))
        return true;
    if (log == Log::Loud)
        logError(kTag, QStringLiteral("cannot store %1: %2").arg(what, db_->lastError()));
    return false;
}

// The bare update, without a transaction. setState() runs it directly and writeOwedOf() as part of
// what is owed, so both store the same columns.
bool TransferStore::runState(uint64_t id, const State& state) const
{
    Statement st = db_->prepare(
        "UPDATE transfers SET status = ?2, reason = ?3, paused_by = ?4, transferred = ?5 WHERE transfer_id = ?1");
    st.bind(1, int64_t(id))
        .bind(2, int64_t(state.status))
        .bind(3, int64_t(state.reason))
        .bind(4, state.pausedBy)
        .bind(5, int64_t(state.transferred));
    return st.run();
}

bool TransferStore::runAllFilesDone(uint64_t id) const
{
    Statement st = db_->prepare("UPDATE transfer_files SET completed = 1 WHERE transfer_id = ?1");
    st.bind(1, int64_t(id));
    return st.run();
}

bool TransferStore::runClearParts(uint64_t id) const
{
    // Only unfinished files lose their part file and its identity. The planned path stays.
    Statement st =
        db_->prepare("UPDATE transfer_files SET part_path = '', part_inode = 0, part_dev = 0, part_born = 0, "
                     "holding = 0 WHERE transfer_id = ?1 AND completed = 0");
    st.bind(1, int64_t(id));
    return st.run();
}

void TransferStore::addOwed(uint64_t id, const std::function<void(Owed&)>& add)
{
    // Asked before the entry is added, so owing_ is called when something starts to be owed and
    // not for each addition.
    const bool owing = owes();
    add(owed_[id]);
    if (!owing && owing_)
        owing_();
}

// For a transfer that already owes something: the new change joins the entry and the whole is
// tried at once. Writing the change by itself would let an older owed state overwrite it later.
bool TransferStore::owe(uint64_t id, const std::function<void(Owed&)>& add)
{
    addOwed(id, add);
    return writeOwedOf(id, Log::Loud);
}

bool TransferStore::writeOwedOf(uint64_t id, Log log) const
{
    const auto it = owed_.find(id);
    if (it == owed_.end())
        return true;
    // Its files' changes go first: its state never runs ahead of its files.
    if (!settle(id, log))
        return false;
    // A copy, so the body works on values that don't depend on the map's entry.
    const Owed owed = it->second;
    const bool stored = transaction(
        QStringLiteral("the state of transfer %1").arg(id),
        [&] {
            // The order matters: files are marked done first, so clearing the part files then
            // touches only files that are still unfinished, and the state comes last. The overlay
            // in owedOnto() follows the same order.
            return (!owed.allFilesDone || runAllFilesDone(id)) && (!owed.clearParts || runClearParts(id)) &&
                (!owed.state || runState(id, *owed.state));
        },
        log);
    // On failure the entry stays, and writeOwed() tries it again.
    if (stored)
        owed_.erase(id);
    return stored;
}

// Another try at everything the database refused: file changes first, then each transfer's entry,
// ending at the first failure. True once nothing is owed.
bool TransferStore::writeOwed() const
{
    if (!owes())
        return true;
    // Remembered here because a flush that succeeds clears the flag.
    const bool files = flushFailed_;
    bool ok = flush(Log::Quiet);
    std::vector<uint64_t> written;
    for (auto it = owed_.begin(); ok && it != owed_.end();) {
        // The iterator moves on before the call, which erases this entry when it succeeds.
        const uint64_t id = (it++)->first;
        ok = writeOwedOf(id, Log::Quiet);
        if (ok)
            written.push_back(id);
    }
    for (uint64_t id : written)
        logInfo(kTag, QStringLiteral("the state of transfer %1 is stored now").arg(id));
    if (ok) {
        if (files)
            logInfo(kTag, QStringLiteral("the file changes the database refused are stored now"));
        // Forgotten on success, so the same error is logged again if it comes back later.
        owedError_.clear();
        return true;
    }
    // Tried again and again while the database refuses: a line when what it says changes.
    if (const QString error = db_->lastError(); error != owedError_) {
        owedError_ = error;
        logError(kTag,
                 QStringLiteral("cannot store yet what the database refused (%1 transfers%2): %3")
                     .arg(owed_.size())
                     .arg(flushFailed_ ? QStringLiteral(", file changes") : QString())
                     .arg(error));
    }
    return false;
}

// Puts a state the database has not taken over the one just read. The other columns are left as
// stored.
void TransferStore::owedOnto(TransferRow* row) const
{
    const auto it = owed_.find(row->id);
    if (it == owed_.end() || !it->second.state)
        return;
    const State& state = *it->second.state;
    row->status = state.status;
    row->reason = state.reason;
    row->pausedBy = state.pausedBy;
    row->transferred = state.transferred;
}

void TransferStore::owedOnto(uint64_t id, std::vector<FileRow>* rows) const
{
    const auto owed = owed_.find(id);
    // With nothing queued and nothing owed, the usual case, the rows are right as read and no map
    // has to be built.
    const bool queued =
        std::any_of(fileChanges_.cbegin(), fileChanges_.cend(), [id](const FileChange& c) { return c.id == id; });
    if (!queued && owed == owed_.end())
        return;
    // Points into `rows`, which must not grow while the map is used.
    QHash<uint64_t, FileRow*> byId;
    for (FileRow& f : *rows)
        byId.insert(f.fileId, &f);
    // Replays the queue in its order, so the last change to a file wins. Each case has the same
    // effect as its statement in flush(); a change to one must be made to the other, or a file
    // would read differently before and after it is written.
    for (const FileChange& c : fileChanges_) {
        // The queue covers all transfers, and the caller may have read only some files, so changes
        // to others are passed over.
        FileRow* f = c.id == id ? byId.value(c.fileId) : nullptr;
        if (!f)
            continue;
        switch (c.kind) {
        case FileChange::Kind::Plan:
            f->partPath = c.path;
            f->plannedPath = c.planned;
            f->part = {};
            f->holding = false;
            break;
        case FileChange::Kind::Made: f->part = c.part; break;
        case FileChange::Kind::Target:
            f->plannedPath = c.path;
            f->holding = false;
            break;
        case FileChange::Kind::Holder:
            f->plannedPath = c.path;
            f->holding = true;
            break;
        case FileChange::Kind::Done:
            f->completed = true;
            f->localPath = c.path;
            f->partPath.clear();
            f->part = {};
            f->holding = false;
            break;
        }
    }
    if (owed == owed_.end())
        return;
    // What is owed comes after the queue, just as writeOwedOf() flushes before it writes. A file
    // made complete here keeps its part fields even when clearParts is set.
    for (FileRow& f : *rows) {
        f.completed = f.completed || owed->second.allFilesDone;
        if (owed->second.clearParts && !f.completed) {
            f.partPath.clear();
            f.part = {};
            f.holding = false;
        }
    }
}

std::optional<TransferRow> TransferStore::find(uint64_t id) const
{
    Statement st = db_->prepare(sql("SELECT %1 FROM transfers WHERE transfer_id = ?1", kRowColumns).c_str());
    st.bind(1, int64_t(id));
    if (!st.next())
        return std::nullopt;
    TransferRow row = readRow(st);
    // Without this a caller could act on a status that setState() has already replaced but could
    // not store.
    owedOnto(&row);
    return row;
}

std::optional<uint64_t> TransferStore::findReceived(const QString& peerId, uint64_t remoteId) const
{
    // The peer's own number for a transfer is looked up together with the peer, as two peers may
    // use the same one. The direction leaves out sends to that peer.
    Statement st =
        db_->prepare("SELECT transfer_id FROM transfers WHERE peer_id = ?1 AND remote_id = ?2 AND direction = 2");
    st.bind(1, peerId).bind(2, int64_t(remoteId));
    if (st.next())
        return static_cast<uint64_t>(st.int64At(0));
    return std::nullopt;
}

std::vector<uint64_t> TransferStore::unfinished() const
{
    // The numbers are TransferStatus values written out and have to follow that enum.
    Statement st = db_->prepare("SELECT transfer_id FROM transfers WHERE status IN (1, 2, 3)");
    std::vector<uint64_t> ids;
    while (st.next())
        ids.push_back(static_cast<uint64_t>(st.int64At(0)));
    return ids;
}

// Received offers that ended without an answer here. None of them meets the condition by which
// DeviceStore counts a transfer as accepted.
std::vector<std::pair<uint64_t, QString>> TransferStore::endedUnanswered() const
{
    // Not ended by this side's user, nothing moved and never given a folder (tested last: it
    // follows the item tree in the row).
    Statement st = db_->prepare(QStringLiteral("SELECT transfer_id, peer_id FROM transfers WHERE direction = 2 AND "
                                               "(status = %1 OR (status = %2 AND reason = %3)) AND transferred = 0 "
                                               "AND download_dir = '' ORDER BY transfer_id")
                                    .arg(TRANSFER_STATUS_FAILED)
                                    .arg(TRANSFER_STATUS_CANCELLED)
                                    .arg(TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER)
                                    .toUtf8()
                                    .constData());
    std::vector<std::pair<uint64_t, QString>> ended;
    while (st.next())
        ended.emplace_back(static_cast<uint64_t>(st.int64At(0)), st.textAt(1));
    return ended;
}

// Deletes a transfer with its files and folders and adds their preview paths to `previews`, so the
// caller learns which preview files are no longer named by it. On failure `previews` and
// everything in memory stay as they were.
bool TransferStore::remove(uint64_t id, std::vector<QString>* previews)
{
    std::vector<QString> found;
    const bool removed = transaction(QStringLiteral("the removal of transfer %1").arg(id), [&] {
        // Emptied inside the body, so the paths are gathered from the start whenever it runs.
        found.clear();
        Statement covers = db_->prepare("SELECT preview_path FROM transfer_files WHERE transfer_id = ?1 AND "
                                        "preview_path != ''");
        covers.bind(1, int64_t(id));
        while (covers.next())
            found.push_back(covers.textAt(0));
        // next() gives false at the end of the rows and on an error alike; this tells them apart.
        // After a failed read nothing is deleted, since the preview paths would be lost.
        bool ok = covers.ok();
        // Entries go before the transfer they belong to.
        for (const char* table : {"transfer_files", "transfer_dirs", "transfers"}) {
            Statement st = db_->prepare(
                QStringLiteral("DELETE FROM %1 WHERE transfer_id = ?1").arg(QLatin1String(table)).toUtf8().constData());
            st.bind(1, int64_t(id));
            ok = ok && st.run();
        }
        return ok;
    });
    if (!removed)
        return false;
    // What waits to be written of it is never written.
    std::erase_if(deferred_, [id](const Deferred& d) { return d.id == id; });
    // Otherwise a later flush would go on carrying updates for rows that are gone.
    std::erase_if(fileChanges_, [id](const FileChange& c) { return c.id == id; });
    lostEntries_.erase(id);
    owed_.erase(id);
    previews->insert(previews->end(), found.begin(), found.end());
    return true;
}

// Stores a state, or keeps it in memory when the database refuses. False means not stored yet
// rather than dropped: find() and page() already show the new state, and writeOwed() goes on
// trying.
bool TransferStore::setState(uint64_t id, int status, int reason, const QString& pausedBy, uint64_t transferred)
{
    const State state{status, reason, pausedBy, transferred};
    const auto add = [&](Owed& o) { o.state = state; };
    // With an older state still owed, a direct write would be undone by the next retry, so the new
    // state replaces the owed one.
    if (owed_.contains(id))
        return owe(id, add);
    // An end goes after its files' changes: a record never ends ahead of its files.
    const bool end =
        status == TRANSFER_STATUS_COMPLETED || status == TRANSFER_STATUS_CANCELLED || status == TRANSFER_STATUS_FAILED;
    // Only an end waits for the files. Other changes of state are written straight away and leave
    // the queue alone.
    if ((!end || settle(id)) &&
        transaction(QStringLiteral("the state of transfer %1").arg(id), [&] { return runState(id, state); }))
        return true;
    addOwed(id, add);
    return false;
}

std::vector<QString> TransferStore::madeDirs(uint64_t id) const
{
    // The order by path puts a folder before those inside it, "a" before "a/b". Folders without a
    // local path are left out.
    Statement st =
        db_->prepare("SELECT local_path FROM transfer_dirs WHERE transfer_id = ?1 AND local_path != '' ORDER BY path");
    st.bind(1, int64_t(id));
    std::vector<QString> dirs;
    while (st.next())
        dirs.push_back(st.textAt(0));
    return dirs;
}

bool TransferStore::setTransferred(uint64_t id, uint64_t transferred)
{
    // A failure is logged but not owed, unlike in setState(): the value is a running total, so the
    // next call makes up for a missed one.
    Statement st = db_->prepare("UPDATE transfers SET transferred = ?2 WHERE transfer_id = ?1");
    st.bind(1, int64_t(id)).bind(2, int64_t(transferred));
    return write(st, QStringLiteral("the progress of transfer %1").arg(id));
}

bool TransferStore::setRemoteId(uint64_t id, uint64_t remoteId)
{
    Statement st = db_->prepare("UPDATE transfers SET remote_id = ?2 WHERE transfer_id = ?1");
    st.bind(1, int64_t(id)).bind(2, int64_t(remoteId));
    return write(st, QStringLiteral("the remote id of transfer %1").arg(id));
}

bool TransferStore::setDeleted(uint64_t id)
{
    // Only hides the transfer: page() leaves it out and records carry the flag, while the row and
    // its files stay until remove().
    Statement st = db_->prepare("UPDATE transfers SET deleted = 1 WHERE transfer_id = ?1");
    st.bind(1, int64_t(id));
    return write(st, QStringLiteral("the deletion of transfer %1").arg(id));
}

void TransferStore::queueFileDone(uint64_t id, uint64_t fileId, const QString& localPath)
{
    // Queued in memory only. The update runs with the next flush(), many changes in one
    // transaction, and until then reads get it from owedOnto(). Here the change's path is the
    // finished file; for a plan it is the part file.
    fileChanges_.push_back({id, fileId, FileChange::Kind::Done, localPath, {}, {}});
}

// Marks every file of the transfer complete with one update, or owes that when it fails.
bool TransferStore::setAllFilesDone(uint64_t id)
{
    const auto add = [](Owed& o) { o.allFilesDone = true; };
    if (owed_.contains(id))
        return owe(id, add);
    // Settled first, as the update reaches only rows already in the table: entries still deferred
    // would be inserted later as unfinished.
    if (settle(id) &&
        transaction(QStringLiteral("the files of transfer %1 as done").arg(id), [&] { return runAllFilesDone(id); }))
        return true;
    addOwed(id, add);
    return false;
}

void TransferStore::queueFilePlan(uint64_t id, uint64_t fileId, const QString& partPath, const QString& plannedPath)
{
    // Starts the file over: the part file's identity and the holding flag are cleared along with
    // the new paths.
    fileChanges_.push_back({id, fileId, FileChange::Kind::Plan, partPath, plannedPath, {}});
}

void TransferStore::queuePartMade(uint64_t id, uint64_t fileId, const FileIdentity& part)
{
    // Must come after the plan for the same file, because a plan sets the identity back to zeros.
    fileChanges_.push_back({id, fileId, FileChange::Kind::Made, {}, {}, part});
}

void TransferStore::queueFileTarget(uint64_t id, uint64_t fileId, const QString& plannedPath)
{
    // Changes only the planned path and ends holding. The part file and its identity stay.
    fileChanges_.push_back({id, fileId, FileChange::Kind::Target, plannedPath, {}, {}});
}

void TransferStore::queueFileHolder(uint64_t id, uint64_t fileId, const QString& plannedPath)
{
    // Like a target, but with the holding flag set for the path. A later target, plan or done
    // change clears it.
    fileChanges_.push_back({id, fileId, FileChange::Kind::Holder, plannedPath, {}, {}});
}

// Writes all that is left of one transfer at once, out of its turn in the queue. True also when
// nothing was waiting.
bool TransferStore::writeDeferredOf(uint64_t id) const
{
    const auto it = std::find_if(deferred_.begin(), deferred_.end(), [id](const Deferred& d) { return d.id == id; });
    if (it == deferred_.end())
        return true;
    // Taken off the queue before the write and not put back on failure. The transfer is then
    // listed in lostEntries_, where entriesStored() looks.
    Deferred d = std::move(*it);
    deferred_.erase(it);
    const size_t nextFile = d.nextFile;
    const size_t nextDir = d.nextDir;
    if (!transaction(QStringLiteral("the files of transfer %1").arg(d.id), [&] {
            d.nextFile = nextFile;
            d.nextDir = nextDir;
            return insertEntries(d.id, *d.manifest, &d.nextFile, &d.nextDir, SIZE_MAX);
        })) {
        lostEntries_.insert(d.id);
        return false;
    }
    return true;
}

// Brings the file rows up to date before they are read or changed. Rows go in before the changes,
// because an update to a row that isn't there matches nothing and still succeeds.
bool TransferStore::settle(uint64_t id, Log log) const
{
    // Rows that cannot be written are lost (never owed), and always logged.
    return writeDeferredOf(id) && flush(log);
}

// Writes all queued file changes, of every transfer, in one transaction. After a failure the queue
// is as it was, and flushFailed_ makes the store owe it.
bool TransferStore::flush(Log log) const
{
    if (fileChanges_.empty()) {
        flushFailed_ = false;
        return true;
    }
    // The rows they change first; other transfers' deferred rows wait for their own turns.
    uint64_t written = 0;
    // The id last handled is remembered, so a run of changes to one transfer searches the deferred
    // queue once; 0 stands for none. A transfer whose rows are lost doesn't stop the rest: its
    // updates match nothing.
    for (const FileChange& c : fileChanges_)
        if (c.id != written && writeDeferredOf(c.id))
            written = c.id;
    // The queue is emptied by the swap, so a change queued during the write lands in a fresh list
    // and isn't mixed into the one being written.
    std::vector<FileChange> changes;
    changes.swap(fileChanges_);
    // Changes that fail go back to the front of the queue, before any queued meanwhile.
    auto keep = [&] {
        // The older changes must stay in front. If a plan and then its done change swapped places,
        // the finished file would get its part path back.
        changes.insert(changes.end(), std::make_move_iterator(fileChanges_.begin()),
                       std::make_move_iterator(fileChanges_.end()));
        fileChanges_.swap(changes);
    };
    const bool stored = transaction(
        QStringLiteral("the state of %1 files (of transfer %2)").arg(changes.size()).arg(idsOf(changes)),
        [&] {
            // One prepared statement for each kind of change, used again for every file. Their
            // columns match the cases in owedOnto().
            Statement done = db_->prepare("UPDATE transfer_files SET completed = 1, local_path = ?3, part_path = '', "
                                          "part_inode = 0, part_dev = 0, part_born = 0, holding = 0 "
                                          "WHERE transfer_id = ?1 AND file_id = ?2");
            Statement plan =
                db_->prepare("UPDATE transfer_files SET part_path = ?3, planned_path = ?4, part_inode = 0, "
                             "part_dev = 0, part_born = 0, holding = 0 WHERE transfer_id = ?1 AND file_id = ?2");
            Statement made = db_->prepare("UPDATE transfer_files SET part_inode = ?3, part_dev = ?4, part_born = ?5 "
                                          "WHERE transfer_id = ?1 AND file_id = ?2");
            Statement target = db_->prepare(
                "UPDATE transfer_files SET planned_path = ?3, holding = 0 WHERE transfer_id = ?1 AND file_id = ?2");
            Statement holder = db_->prepare(
                "UPDATE transfer_files SET planned_path = ?3, holding = 1 WHERE transfer_id = ?1 AND file_id = ?2");
            bool ok = true;
            // In queue order, since later changes to a file build on earlier ones.
            for (const FileChange& c : changes) {
                Statement* st = &done;
                switch (c.kind) {
                case FileChange::Kind::Plan: st = &plan; break;
                case FileChange::Kind::Made: st = &made; break;
                case FileChange::Kind::Target: st = &target; break;
                case FileChange::Kind::Holder: st = &holder; break;
                case FileChange::Kind::Done: break;
                }
                st->reset();
                st->bind(1, int64_t(c.id)).bind(2, int64_t(c.fileId));
                // Parameters 3 and up depend on the kind: the identity takes 3 to 5, the other
                // kinds put their path in 3, and a plan adds the final path in 4.
                if (c.kind == FileChange::Kind::Made)
                    st->bind(3, int64_t(c.part.inode)).bind(4, int64_t(c.part.device)).bind(5, c.part.bornNs);
                else
                    st->bind(3, c.path);
                if (c.kind == FileChange::Kind::Plan)
                    st->bind(4, c.planned);
                // After one failure nothing more runs, and the body reports it.
                ok = ok && st->run();
            }
            return ok;
        },
        log);
    // Asked before the flag changes, so owing_ is called at the first failure and not again at
    // each retry.
    const bool owing = owes();
    flushFailed_ = !stored;
    if (!stored) {
        keep();
        if (!owing && owing_)
            owing_();
    }
    return stored;
}

bool TransferStore::setDirLocal(uint64_t id, const QString& path, const QString& localPath)
{
    // The folder's row may still be deferred. The update would then match nothing and yet pass as
    // stored.
    if (!settle(id))
        return false;
    Statement st = db_->prepare("UPDATE transfer_dirs SET local_path = ?3 WHERE transfer_id = ?1 AND path = ?2");
    st.bind(1, int64_t(id)).bind(2, path).bind(3, localPath);
    return write(st, QStringLiteral("the folder %1 of transfer %2").arg(path).arg(id));
}

// Stores the chosen folder and the paths of all planned folders and part files in a single
// transaction, so they are reported as stored or not stored together.
bool TransferStore::savePlan(uint64_t id, const QString& downloadDir, const std::vector<PlannedDir>& dirs,
                             const std::vector<PlannedPart>& parts)
{
    // Besides adding deferred rows, this writes older queued plans now; left in the queue, they
    // would overwrite this plan at the next flush.
    if (!settle(id))
        return false;
    return transaction(QStringLiteral("the download plan of %1").arg(id), [&] {
        // A download folder that isn't empty also marks the transfer as accepted, for DeviceStore
        // and for endedUnanswered().
        Statement folder = db_->prepare("UPDATE transfers SET download_dir = ?2 WHERE transfer_id = ?1");
        folder.bind(1, int64_t(id)).bind(2, downloadDir);
        bool ok = folder.run();
        Statement dir = db_->prepare("UPDATE transfer_dirs SET local_path = ?3 WHERE transfer_id = ?1 AND path = ?2");
        for (const PlannedDir& d : dirs) {
            dir.reset();
            dir.bind(1, int64_t(id)).bind(2, d.path).bind(3, d.localPath);
            ok = ok && dir.run();
        }
        Statement part = db_->prepare("UPDATE transfer_files SET part_path = ?3, planned_path = ?4, part_inode = 0, "
                                      "part_dev = 0, part_born = 0 WHERE transfer_id = ?1 AND file_id = ?2");
        for (const PlannedPart& p : parts) {
            part.reset();
            part.bind(1, int64_t(id)).bind(2, int64_t(p.fileId)).bind(3, p.partPath).bind(4, p.finalPath);
            // Once a step has failed, the remaining ones are skipped.
            ok = ok && part.run();
        }
        return ok;
    });
}

// Forgets the part files of the unfinished files. Like setState(), it joins what is already owed,
// or becomes owed when the write fails.
bool TransferStore::clearPartPaths(uint64_t id)
{
    const auto add = [](Owed& o) { o.clearParts = true; };
    if (owed_.contains(id))
        return owe(id, add);
    if (settle(id) &&
        transaction(QStringLiteral("the part files of transfer %1").arg(id), [&] { return runClearParts(id); }))
        return true;
    addOwed(id, add);
    return false;
}

bool TransferStore::setPreview(uint64_t id, uint64_t fileId, const QString& previewPath)
{
    if (!settle(id))
        return false;
    Statement st = db_->prepare("UPDATE transfer_files SET preview_path = ?3 WHERE transfer_id = ?1 AND file_id = ?2");
    st.bind(1, int64_t(id)).bind(2, int64_t(fileId)).bind(3, previewPath);
    // True only if the file exists: an update that matches no row succeeds too, so the count of
    // changed rows is checked right after it.
    return write(st, QStringLiteral("the preview of file %1 of transfer %2").arg(fileId).arg(id)) &&
        db_->changes() == 1;
}

bool TransferStore::clearPreviews(uint64_t id)
{
    if (!settle(id))
        return false;
    // Rows without a preview are left out, so they aren't rewritten for nothing.
    Statement st =
        db_->prepare("UPDATE transfer_files SET preview_path = '' WHERE transfer_id = ?1 AND preview_path != ''");
    st.bind(1, int64_t(id));
    return write(st, QStringLiteral("the previews of transfer %1").arg(id));
}

std::vector<FileRow> TransferStore::files(uint64_t id) const
{
    // The result is not needed here: changes that could not be written are still queued, and
    // owedOnto() adds them below. Lost rows are simply absent, which entriesStored() tells.
    settle(id, Log::Quiet);
    Statement st = db_->prepare(
        sql("SELECT %1 FROM transfer_files WHERE transfer_id = ?1 ORDER BY file_id", kFileColumns).c_str());
    st.bind(1, int64_t(id));
    std::vector<FileRow> out;
    while (st.next())
        out.push_back(readFile(st));
    owedOnto(id, &out);
    return out;
}

// The rows of the files asked for, in the order asked. Ids that aren't found are skipped, so the
// result can be shorter than the list.
std::vector<FileRow> TransferStore::filesOf(uint64_t id, const std::vector<uint64_t>& fileIds) const
{
    std::vector<FileRow> out;
    // Rows still to be written are all in the manifest: a record of a waiting offer is read
    // without writing the rest of its files first.
    const auto deferred =
        std::find_if(deferred_.cbegin(), deferred_.cend(), [id](const Deferred& d) { return d.id == id; });
    if (deferred != deferred_.cend()) {
        // Built from the manifest with the same values that insertEntries() will store: the source
        // path as the local path, no part file, not complete.
        for (uint64_t fileId : fileIds)
            if (const ManifestFile* f = deferred->manifest->file(fileId))
                out.push_back({f->fileId, f->path, f->size, f->sourcePath, {}, false, f->previewPath, f->mtimeNs});
        return out;
    }
    settle(id, Log::Quiet);
    Statement st = db_->prepare(
        sql("SELECT %1 FROM transfer_files WHERE transfer_id = ?1 AND file_id = ?2", kFileColumns).c_str());
    for (uint64_t fileId : fileIds) {
        // One statement serves all ids and is reset before each.
        st.reset();
        st.bind(1, int64_t(id)).bind(2, int64_t(fileId));
        if (st.next())
            out.push_back(readFile(st));
    }
    owedOnto(id, &out);
    return out;
}

std::optional<FileRow> TransferStore::file(uint64_t id, uint64_t fileId) const
{
    settle(id, Log::Quiet);
    Statement st = db_->prepare(
        sql("SELECT %1 FROM transfer_files WHERE transfer_id = ?1 AND file_id = ?2", kFileColumns).c_str());
    st.bind(1, int64_t(id)).bind(2, int64_t(fileId));
    if (!st.next())
        return std::nullopt;
    // Put into a vector of one so that the same overlay serves single files and lists.
    std::vector<FileRow> one{readFile(st)};
    owedOnto(id, &one);
    return one.front();
}

// Cuts the sample, loads just the files it names and converts. The sample has at most 4 + 3 + 3 =
// 10 items, so the cost doesn't grow with the number of files in the transfer, apart from parsing
// its item tree.
core2host_entity::SendRecord TransferStore::sendRecord(const TransferRow& row) const
{
    TransferItemContext sample = record_mapper::recordSample(row);
    const std::vector<FileRow> named = filesOf(row.id, record_mapper::namedFileIds(sample));
    // Without a progress callback, or when it has nothing for this transfer, the record uses the
    // figures in the row.
    return record_mapper::sendRecord(row, std::move(sample), named, progress_ ? progress_(row.id) : std::nullopt);
}

core2host_entity::ReceiveRecord TransferStore::receiveRecord(const TransferRow& row) const
{
    TransferItemContext sample = record_mapper::recordSample(row);
    const std::vector<FileRow> named = filesOf(row.id, record_mapper::namedFileIds(sample));
    // The rows are loaded as for a send; the mapper leaves out the local paths of files not yet
    // complete.
    return record_mapper::receiveRecord(row, std::move(sample), named, progress_ ? progress_(row.id) : std::nullopt);
}

// Pages from the newest transfer back. The cursor is the last id of the page before, or 0 for the
// first page, so transfers added meanwhile don't shift the pages that follow.
std::vector<TransferRow> TransferStore::page(Direction direction, uint64_t cursor, uint32_t pageSize,
                                             bool* hasMore) const
{
    const int64_t before = cursor == 0 ? std::numeric_limits<int64_t>::max() : int64_t(cursor);
    Statement st =
        db_->prepare(sql("SELECT %1 FROM transfers WHERE direction = ?1 AND deleted = 0 AND transfer_id < ?2 "
                         "ORDER BY transfer_id DESC LIMIT ?3",
                         kRowColumns)
                         .c_str());
    // One row more than asked for shows whether others follow. With a page size of 20, a 21st row
    // sets hasMore and is dropped, and it comes first on the next page. The sum is made in 64
    // bits, so the largest page size doesn't wrap.
    st.bind(1, int64_t(direction == Direction::Receive ? 2 : 1)).bind(2, before).bind(3, int64_t(pageSize) + 1);
    std::vector<TransferRow> rows;
    while (st.next()) {
        rows.push_back(readRow(st));
        owedOnto(&rows.back());
    }
    *hasMore = rows.size() > pageSize;
    if (*hasMore)
        rows.pop_back();
    return rows;
}

// Lists one page of a transfer's items; false only for an unknown transfer. The content of a
// folder comes from the tables, the top level from the item tree in the transfer's row, filtered
// by category.
bool TransferStore::pageItems(const core2host::Request_PageTransferItems& request,
                              core2host::Response_PageTransferItems* out) const
{
    const auto row = find(request.transferid());
    if (!row)
        return false;
    // The counts and lists below read the tables directly, so deferred files have to be there
    // first.
    settle(row->id, Log::Quiet);
    const bool receiving = row->direction == Direction::Receive;
    out->set_transferid(row->id);
    out->set_mediacount(row->mediaCount);
    out->set_filecount(row->fileCount);
    out->set_directorycount(row->dirCount);
    out->set_direction(receiving ? core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE
                                 : core2host::TRANSFER_DETAIL_DIRECTION_SEND);
    out->set_transferstatus(record_mapper::statusOf(row->status));
    auto category = request.category();
    // A missing or unknown category is taken as the children of a folder. With no parent given,
    // that means all items at the top level.
    if (category == core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN ||
        !core2host::TransferContentCategory_IsValid(category))
        category = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD;
    out->set_category(category);
    const QString parent = QString::fromStdString(request.parentrelativepath());
    const uint32_t offset = request.offset();
    // A size of 0 means 50, and larger requests are cut: 2000 gives 500.
    const uint32_t pageSize = request.pagesize() == 0 ? 50 : std::min<uint32_t>(request.pagesize(), 500);

    // Only this category looks at the parent; the others list the top level whatever parent is
    // given.
    if (category == core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD && !parent.isEmpty()) {
        Statement count =
            db_->prepare("SELECT (SELECT count(*) FROM transfer_dirs WHERE transfer_id = ?1 AND parent = ?2) + "
                         "(SELECT count(*) FROM transfer_files WHERE transfer_id = ?1 AND parent = ?2)");
        count.bind(1, int64_t(row->id)).bind(2, parent);
        const uint32_t total = count.next() ? static_cast<uint32_t>(count.int64At(0)) : 0;
        // Folders first, then files, each by name.
        Statement st = db_->prepare(
            "SELECT 0, path, local_path, 0 FROM transfer_dirs WHERE transfer_id = ?1 AND parent = ?2 "
            "UNION ALL SELECT 1, path, '', file_id FROM transfer_files WHERE transfer_id = ?1 AND parent = ?2 "
            "ORDER BY 1, 2 LIMIT ?3 OFFSET ?4");
        st.bind(1, int64_t(row->id)).bind(2, parent).bind(3, int64_t(pageSize)).bind(4, int64_t(offset));
        // Read to the end before the details are made, because file() settles and may write while
        // folderSums() runs a query of its own for each folder.
        std::vector<std::tuple<int, QString, QString, uint64_t>> entries;
        while (st.next())
            entries.emplace_back(static_cast<int>(st.int64At(0)), st.textAt(1), st.textAt(2),
                                 static_cast<uint64_t>(st.int64At(3)));
        for (const auto& [kind, path, local, fileId] : entries) {
            // The first column tells the two halves of the union apart: 0 for a folder, 1 for a
            // file.
            if (kind == 0) {
                record_mapper::folderDetail(path, local, folderSums(db_, row->id, path), out->add_items());
            } else if (const auto f = file(row->id, fileId)) {
                record_mapper::fileDetail(*f, receiving, out->add_items());
            }
        }
        out->set_totalitemcount(total);
        // Counts the entries read, not the items added. If a file's row could not be found again,
        // the next page still starts in the right place.
        out->set_nextoffset(offset + static_cast<uint32_t>(entries.size()));
        out->set_hasmore(offset + entries.size() < total);
        return true;
    }

    TransferItemContext context;
    context.ParseFromArray(row->itemContext.constData(), static_cast<int>(row->itemContext.size()));
    // Pointers into `context`, which lives until the end of the method.
    std::vector<const TransferItemNode*> nodes;
    for (const auto& node : context.transferitemnodelist()) {
        const auto type = node.transferitemnodetype();
        // A file named as an image or a video is media, as the record's counts take it.
        const bool media = type == TRANSFER_ITEM_NODE_TYPE_MEDIA ||
            (type == TRANSFER_ITEM_NODE_TYPE_FILE &&
             isImageOrVideoName(QString::fromStdString(node.filenode().filename())));
        // The child category takes everything. The other three don't overlap: an image sent as a
        // file appears under media and not under files.
        const bool wanted = category == core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD ||
            (category == core2host::TRANSFER_CONTENT_CATEGORY_MEDIA && media) ||
            (category == core2host::TRANSFER_CONTENT_CATEGORY_FILE && type == TRANSFER_ITEM_NODE_TYPE_FILE && !media) ||
            (category == core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY && type == TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        if (wanted)
            nodes.push_back(&node);
    }
    // Offsets count within the filtered list, so a caller must keep to one category while paging.
    const auto total = static_cast<uint32_t>(nodes.size());
    QHash<uint64_t, FileRow> top;
    // Top-level files are stored with an empty parent. They are read with one query and looked up
    // by id below, the resources of media items included.
    Statement st =
        db_->prepare(sql("SELECT %1 FROM transfer_files WHERE transfer_id = ?1 AND parent = ''", kFileColumns).c_str());
    st.bind(1, int64_t(row->id));
    std::vector<FileRow> topFiles;
    while (st.next())
        topFiles.push_back(readFile(st));
    owedOnto(row->id, &topFiles);
    for (FileRow& f : topFiles)
        top.insert(f.fileId, std::move(f));
    uint32_t index = offset;
    // An offset at or past the total gives an empty page with hasMore false.
    for (; index < total && index < offset + pageSize; ++index) {
        const TransferItemNode& node = *nodes[index];
        // Added before the type is looked at, so each index gives exactly one item. A node whose
        // content doesn't fit its type leaves its item empty.
        auto* d = out->add_items();
        if (node.transferitemnodetype() == TRANSFER_ITEM_NODE_TYPE_FILE && node.has_filenode()) {
            // An id with no row gives the details of an empty FileRow.
            record_mapper::fileDetail(top.value(node.filenode().fileid()), receiving, d);
        } else if (node.transferitemnodetype() == TRANSFER_ITEM_NODE_TYPE_DIRECTORY && node.has_dirnode()) {
            // At the top level a folder's name is also its whole path, so it serves as the key
            // into transfer_dirs and as the prefix for the sums.
            const QString path = QString::fromStdString(node.dirnode().dirname());
            Statement dir = db_->prepare("SELECT local_path FROM transfer_dirs WHERE transfer_id = ?1 AND path = ?2");
            dir.bind(1, int64_t(row->id)).bind(2, path);
            const QString localPath = dir.next() ? dir.textAt(0) : QString();
            record_mapper::folderDetail(path, localPath, folderSums(db_, row->id, path), d);
        } else if (node.transferitemnodetype() == TRANSFER_ITEM_NODE_TYPE_MEDIA && node.has_mediabundle()) {
            record_mapper::mediaDetail(node.mediabundle(), top, receiving, d);
        }
    }
    out->set_totalitemcount(total);
    // One past the last item listed, ready to be passed as the next offset.
    out->set_nextoffset(index);
    out->set_hasmore(index < total);
    return true;
}

} // namespace pelu::core
