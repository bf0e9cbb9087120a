// Transfers in the database: the records of both directions, their files and folders, and the
// pages that the host reads.
#pragma once

#include <memory>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core2host/entity/record.pb.h"
#include "core2host/ffi.pb.h"
#include "file_checks.h"
#include "manifest.h"

namespace pelu::core {

class Database;
class Statement;

enum class Direction { Send = 1, Receive = 2 };

struct TransferRow {
    uint64_t id = 0;
    Direction direction = Direction::Send;
    QString peerId;
    uint64_t remoteId = 0;
    int status = 0;
    int reason = 0;
    QString pausedBy;
    int64_t createdMs = 0;
    int64_t offeredMs = 0;
    uint64_t totalSize = 0;
    uint64_t transferred = 0;
    QByteArray itemContext;
    QString downloadDir;
    uint32_t totalItems = 0;
    uint32_t totalFiles = 0;
    uint32_t totalDirs = 0;
    uint32_t mediaCount = 0;
    uint32_t fileCount = 0;
    uint32_t dirCount = 0;
    bool deleted = false;
};

// Sets the counts of a transfer's row from its manifest: top-level items by kind, every file
// and folder.
void countItems(const Manifest& manifest, TransferRow* row);

struct FileRow {
    uint64_t fileId = 0;
    QString path;
    uint64_t size = 0;
    QString localPath;
    QString partPath;
    bool completed = false;
    QString previewPath;
    int64_t mtimeNs = 0; // a sent file's, at the offer
    // A received file's: where it is to be placed, chosen by the plan (or since), and the part
    // file this transfer made (none known: it made none).
    QString plannedPath{};
    FileIdentity part{};
    // An empty name-holder of its own may stand at plannedPath.
    bool holding = false;
};

class TransferStore {
public:
    // Live progress of a running transfer, when there is one.
    using ProgressFn = std::function<std::optional<core2host_entity::TransferringContext>(uint64_t id)>;

    explicit TransferStore(Database* db) : db_(db) {}
    void setProgressSource(ProgressFn fn) { progress_ = std::move(fn); }

    // Stores a new transfer with its files and folders; 0 when it fails. For a sent transfer
    // localPath of files and folders is their source.
    [[nodiscard]] uint64_t insert(TransferRow row, const Manifest& manifest);
    // The same, with only the transfer's own row written now: its files and folders follow in
    // slices (writeDeferred()), and every read or change of them writes what is left first.
    [[nodiscard]] uint64_t insertDeferred(TransferRow row, std::shared_ptr<const Manifest> manifest);
    // Writes up to `rows` deferred files and folders; true while some are left.
    bool writeDeferred(size_t rows) const;
    std::optional<TransferRow> find(uint64_t id) const;
    std::optional<uint64_t> findReceived(const QString& peerId, uint64_t remoteId) const;
    std::vector<uint64_t> unfinished() const;
    // Received offers that ended before the user answered them (the link lost, withdrawn by the
    // sender, refused, or left by a previous run), oldest first, with their senders.
    std::vector<std::pair<uint64_t, QString>> endedUnanswered() const;
    // Removes a transfer with its files and folders, and what waits to be written of them;
    // *previews gets the preview files its files named.
    [[nodiscard]] bool remove(uint64_t id, std::vector<QString>* previews);
    // Whether every file and folder row of the transfer is in the database (deferred ones are
    // written first).
    [[nodiscard]] bool entriesStored(uint64_t id) const;

    // Every write goes through the database's one rule (Database::write) and logs its failure
    // with the database's error text; callers do not try again. A transfer's state, its files all
    // done and its part files forgotten that the database refuses are owed: every read shows
    // them, writeOwed() writes them, and a later change of the transfer writes them first.
    [[nodiscard]] bool setState(uint64_t id, int status, int reason, const QString& pausedBy, uint64_t transferred);
    [[nodiscard]] bool setTransferred(uint64_t id, uint64_t transferred);
    // The other side's id of a sent transfer, once the receiver has named it.
    [[nodiscard]] bool setRemoteId(uint64_t id, uint64_t remoteId);
    [[nodiscard]] bool setDeleted(uint64_t id);
    [[nodiscard]] bool setAllFilesDone(uint64_t id);
    // Changes to files of running transfers wait in memory and go to the database together
    // (one transaction) at flushFileChanges(), after the deferred rows of the transfers they
    // change; every read of a transfer's files writes its deferred rows and flushes first.
    // Changes that did not reach the database stay queued for the next flush.
    // A received file's part file and final path chosen since the plan (nothing made yet).
    void queueFilePlan(uint64_t id, uint64_t fileId, const QString& partPath, const QString& plannedPath);
    // The part file this transfer made, by its identity.
    void queuePartMade(uint64_t id, uint64_t fileId, const FileIdentity& part);
    // The final path a finished file is about to be placed at.
    void queueFileTarget(uint64_t id, uint64_t fileId, const QString& plannedPath);
    // The same, an empty name-holder about to be made there (where the disk cannot rename
    // without replacing): a Continue or a Stop removes it when the rename did not happen.
    void queueFileHolder(uint64_t id, uint64_t fileId, const QString& plannedPath);
    void queueFileDone(uint64_t id, uint64_t fileId, const QString& localPath);
    [[nodiscard]] bool flushFileChanges() const { return flush(Log::Loud); }
    // Whether writes the database refused wait (owed, or file changes that did not go).
    bool owes() const { return !owed_.empty() || flushFailed_; }
    // Writes them; true when none is left. A failure is logged when its text is new.
    bool writeOwed() const;
    // What the database said when owed writes failed last.
    const QString& owedFailure() const { return owedError_; }
    // Called when the store begins to owe writes.
    void setOwingHandler(std::function<void()> fn) { owing_ = std::move(fn); }
    [[nodiscard]] bool setDirLocal(uint64_t id, const QString& path, const QString& localPath);
    // A received transfer's download plan in one commit: its folder, the folders made for it
    // and the part file each file will be written to and its final path, so every part file is
    // known before it exists.
    struct PlannedDir {
        QString path;
        QString localPath;
    };
    struct PlannedPart {
        uint64_t fileId = 0;
        QString partPath;
        QString finalPath;
    };
    [[nodiscard]] bool savePlan(uint64_t id, const QString& downloadDir, const std::vector<PlannedDir>& dirs,
                                const std::vector<PlannedPart>& parts);
    // Forgets the part files of a transfer's unfinished files (and that it made them).
    [[nodiscard]] bool clearPartPaths(uint64_t id);
    [[nodiscard]] bool setPreview(uint64_t id, uint64_t fileId, const QString& previewPath);
    // Forgets every preview of a transfer's files.
    [[nodiscard]] bool clearPreviews(uint64_t id);
    std::vector<FileRow> files(uint64_t id) const;
    // The folders made for a received transfer, each after its parent.
    std::vector<QString> madeDirs(uint64_t id) const;
    std::optional<FileRow> file(uint64_t id, uint64_t fileId) const;

    core2host_entity::SendRecord sendRecord(const TransferRow& row) const;
    core2host_entity::ReceiveRecord receiveRecord(const TransferRow& row) const;

    // Newest first, deleted left out; cursor 0 is the start, otherwise the nextCursor of the
    // page before.
    std::vector<TransferRow> page(Direction direction, uint64_t cursor, uint32_t pageSize, bool* hasMore) const;

    // false when the transfer is unknown.
    bool pageItems(const core2host::Request_PageTransferItems& request,
                   core2host::Response_PageTransferItems* out) const;

private:
    // The transfer's files of these ids that exist.
    std::vector<FileRow> filesOf(uint64_t id, const std::vector<uint64_t>& fileIds) const;
    enum class Log { Loud, Quiet };
    // Runs a write by the rule; a failure is logged as "cannot store <what>" with the database's
    // error text.
    bool write(Statement& st, const QString& what) const;
    // `body` by the database's one rule; a failure is logged as "cannot store <what>".
    bool transaction(const QString& what, const std::function<bool()>& body, Log log = Log::Loud) const;
    bool flush(Log log) const;

    struct State {
        int status = 0;
        int reason = 0;
        QString pausedBy;
        uint64_t transferred = 0;
    };
    struct Owed {
        std::optional<State> state;
        bool allFilesDone = false;
        bool clearParts = false;
    };
    // The statements of an end, inside a write.
    bool runState(uint64_t id, const State& state) const;
    bool runAllFilesDone(uint64_t id) const;
    bool runClearParts(uint64_t id) const;
    // Writes what the transfer owes, after its files' queued changes; true when it owes nothing.
    bool writeOwedOf(uint64_t id, Log log) const;
    // Adds to what the transfer owes.
    void addOwed(uint64_t id, const std::function<void(Owed&)>& add);
    // The same, and writes all it owes, in order.
    bool owe(uint64_t id, const std::function<void(Owed&)>& add);
    // Reads show what is owed and queued.
    void owedOnto(TransferRow* row) const;
    void owedOnto(uint64_t id, std::vector<FileRow>* rows) const;

    uint64_t insertRow(const TransferRow& row);
    struct Deferred {
        uint64_t id = 0;
        std::shared_ptr<const Manifest> manifest;
        size_t nextFile = 0;
        size_t nextDir = 0;
    };
    bool insertEntries(uint64_t id, const Manifest& manifest, size_t* nextFile, size_t* nextDir, size_t rows) const;
    // Writes what is left of one transfer's deferred rows (another's wait their turns).
    bool writeDeferredOf(uint64_t id) const;
    // Before a read or change of a transfer's files: its deferred rows and the queued changes
    // (a read tries them quietly: what fails is owed, and logged by writeOwed()).
    bool settle(uint64_t id, Log log = Log::Loud) const;

    struct FileChange {
        enum class Kind { Plan, Made, Target, Holder, Done };
        uint64_t id = 0;
        uint64_t fileId = 0;
        Kind kind = Kind::Done;
        QString path;    // Plan: the part file; Target, Holder: the final path; Done: where it is
        QString planned; // Plan: the final path
        FileIdentity part{};
    };

    Database* db_;
    ProgressFn progress_;
    mutable std::vector<FileChange> fileChanges_;
    mutable std::deque<Deferred> deferred_;
    // Transfers whose deferred rows could not be written.
    mutable std::unordered_set<uint64_t> lostEntries_;
    mutable std::map<uint64_t, Owed> owed_;
    mutable bool flushFailed_ = false;
    // The text of the last failure of owed writes logged.
    mutable QString owedError_;
    std::function<void()> owing_;
};

} // namespace pelu::core
