// The receiving side of a transfer: the user's accept (its folders and names made on the disk
// thread) or reject, the writer taking the chunks, each file placed once written, and the end
// once the files and their folders are on disk.
#pragma once

#include <cstdint>

#include <QString>

#include "live_transfers.h"

namespace pelu::core {

class ReceiveFlow {
public:
    explicit ReceiveFlow(LiveTransfers& live);

    // Answered once the transfer's folders are made; a failure leaves it pending.
    void accept(uint64_t id, const QString& downloadDir, TransferAnswer answer);
    TransferOutcome reject(uint64_t id);
    void onChunk(const QString& peerId, pelu_wire::FileChunk* chunk);
    void makeWriter(LiveTransfer& t);
    // COMPLETED once the files and the folders holding them are on disk.
    void completeWhenDurable(LiveTransfer& t);
    // Whether file work of the transfer waits: parts to make and put on record, pieces for the
    // writer, files to place.
    bool hasSteps(const LiveTransfer& t) const;

private:
    struct Plan;
    void onPlanned(uint64_t id, Plan& plan, const TransferAnswer& answer);
    // The transfer whose data this is, or none when it is not taken.
    LiveTransfer* chunkTarget(const QString& peerId, const pelu_wire::FileChunk& chunk);
    // Why the chunk does not fit its file, or nothing.
    QString misfit(const ReceivedFiles::File& f, const pelu_wire::FileChunk& chunk) const;
    // Makes the file's part file, its identity queued for the record: its descriptor (false
    // when it could not be made).
    bool openPart(LiveTransfer& t, uint64_t fileId, UniqueFd* fd, QString* error);
    // The writer takes the piece (the part file's descriptor, when it has one and may bring it).
    void hand(LiveTransfer& t, HeldPiece piece);
    // File work runs in steps on this thread, a slice of them per turn of the event loop, so
    // links and the host are served in between however slow the disk is.
    void queueSteps();
    void runSteps();
    // One step of the transfer's file work; false when none waits.
    bool step(uint64_t id);
    // Puts the identities of the part files made since on record (one transaction for all
    // transfers); their pieces may go to the writers then.
    void commitParts();
    // Whether the disk is behind the data: the writer's queue, or the file work waiting.
    bool behind(const LiveTransfer& t) const;
    void holdLinkWhenFull(LiveTransfer& t);
    // The link reads again once the disk has caught up.
    void releaseWhenCaughtUp(LiveTransfer& t);
    void onFileWritten(uint64_t id, const WriteWorker::Result& result);
    void onWriterDrained(uint64_t id);
    void onFlushed(uint64_t id, bool ok, const QString& folder, const QString& error);
    // Places a written file under its name; the store takes the name with the next batch.
    bool completeFile(LiveTransfer& t, uint64_t fileId, QString* error);
    // Records a part file's new path (and final path) and its identity before it is made or
    // named there.
    ReceivedFiles::Noted partNoted(const LiveTransfer& t, uint64_t fileId);

    LiveTransfers& live_;
    TransferStore* store_;
    bool stepsQueued_ = false;
    // Part files made since the last commit, each holding a descriptor until then.
    size_t madeSinceCommit_ = 0;
};

} // namespace pelu::core
