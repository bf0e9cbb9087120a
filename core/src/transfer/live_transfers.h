// The transfers under way and what every part of the engine does with them: look one up, store
// its state, end it, tell the peer, report it to the host. The engine's parts post their queued
// work to this object, which outlives them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "continue_attempt.h"
#include "core2host/entity/record.pb.h"
#include "core2host/ffi.pb.h"
#include "progress_meter.h"
#include "received_files.h"
#include "transfer_covers.h"
#include "transfer_io.h"
#include "transfer_store.h"
#include "unique_fd.h"
#include "wire/peer.pb.h"

namespace pelu::core {

class PeerManager;

struct TransferOutcome {
    core2host::FFIErrorCode code = core2host::OK;
    QString info;
    bool ok() const { return code == core2host::OK; }
};
using TransferAnswer = std::function<void(TransferOutcome)>;

namespace outcome {
inline TransferOutcome done()
{
    return {};
}
inline TransferOutcome paramError(const QString& info)
{
    return {core2host::PARAM_ERROR, info};
}
inline TransferOutcome systemError(const QString& info)
{
    return {core2host::SYSTEM_ERROR, info};
}
} // namespace outcome

bool isFinalStatus(int status);

// A received piece that waits for the identity of its file's new part file to be on record
// before the writer gets it. Owns its descriptor.
struct HeldPiece {
    uint64_t fileId = 0;
    UniqueFd fd;
    bool first = false; // names the part file for the writer
    bool make = false;  // its part file is still to be made
    // A part file from before a pause, written on.
    std::optional<WriteWorker::Resume> resume;
    std::string data;
    bool last = false;
    std::string digest;
};

struct LiveTransfer {
    // Progress events at most this often.
    static constexpr qint64 kReceiveProgressMs = 500;
    static constexpr qint64 kSendProgressMs = 1000;

    uint64_t id = 0;
    Direction direction = Direction::Send;
    QString peerId;
    uint64_t wireId = 0;
    uint64_t remoteId = 0; // sending: the receiver's id of the transfer, once it named it
    int status = core2host_entity::TRANSFER_STATUS_PENDING;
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
    // What the transfer knows of its files on disk; changed only through its calls.
    ReceivedFiles files;
    // Pieces in the order they came, from the first one of a part file that is not made or whose
    // identity is not on record yet: the writer gets them once it is. The first `heldMade` need
    // no more making, the first `heldOnRecord` of them may go to the writer.
    std::deque<HeldPiece> held;
    size_t heldMade = 0;
    size_t heldOnRecord = 0;
    size_t heldBytes = 0;
    // Files written and flushed, waiting to be placed under their names.
    std::deque<uint64_t> toPlace;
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

    ProgressMeter meter;
};

class LiveTransfers : public QObject {
    Q_OBJECT
public:
    using Action = pelu_wire::TransferControl;

    LiveTransfers(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent = nullptr);
    ~LiveTransfers() override;

    TransferStore* store() const { return store_; }
    PeerManager* peers() const { return peers_; }
    TransferCovers& covers() { return covers_; }
    const std::map<uint64_t, std::unique_ptr<LiveTransfer>>& all() const { return live_; }
    // One thread for the folders of accepted and ended transfers and the part files' measures.
    QThreadPool& diskPool() { return diskPool_; }
    // The paths every unfinished receive holds.
    const std::shared_ptr<PathReservations>& reservations() const { return reservations_; }

    static QString wireKey(const QString& peerId, uint64_t wireId);
    LiveTransfer* find(uint64_t id) const;
    LiveTransfer* findReceiving(const QString& peerId, uint64_t wireId) const;
    LiveTransfer* findReceiving(const QString& wireKey) const;
    // Takes the transfer in; a received one is found by its sender's id too.
    LiveTransfer& add(std::unique_ptr<LiveTransfer> t);
    // The ids of the peer's transfers.
    std::vector<uint64_t> ofPeer(const QString& peerId) const;
    bool hasPeer(const QString& peerId) const;

    std::optional<core2host_entity::TransferringContext> progress(uint64_t id) const;
    void sendControl(LiveTransfer& t, Action::Action action, uint32_t reason = 0);
    // Sends a control of the transfer to its peer, filled in by fill beyond the fields every
    // control of it carries; nothing without a link.
    void sendControl(LiveTransfer& t, Action::Action action,
                     const std::function<void(pelu_wire::TransferControl&)>& fill);
    // false when the database did not take the state yet: it is owed, shown to the host all the
    // same and written once the database takes writes again.
    [[nodiscard]] bool setStatus(LiveTransfer& t, int status, int reason = 0, const QString& pausedBy = {});
    // Ends a transfer whose state the database refused: FAILED on both sides.
    void failUnstored(uint64_t id);
    // Tells the peer of the failure and ends the transfer FAILED.
    void fail(uint64_t id, int reason, const QString& why);
    // Ends a transfer (CANCELLED, FAILED or COMPLETED) and forgets it; its end reaches the host
    // whether the database takes it now or later.
    void finish(uint64_t id, int status, int reason);
    void noteProgress(LiveTransfer& t);
    // The peer's link reads again where the writer held it back.
    void releaseLink(LiveTransfer& t);
    // File changes go to the database with the next batch.
    void queueBatch();
    // Removes the folders a receive made while they are empty (many on the disk thread).
    void removeMadeFolders(std::vector<QString> made);
    void raise(const LiveTransfer& t);

    // Set by the offer intake: what a received offer held of its peer's budget, given back once
    // it is answered; a stranger's offer that ended unanswered.
    std::function<void(const QString& peerId, uint64_t wireId, size_t entries)> onAnswered;
    std::function<void(uint64_t id, const QString& peerId)> onEndedUnanswered;

Q_SIGNALS:
    void newReceivedRecord(quint64 id);
    void sentRecordChanged(quint64 id);
    void receivedRecordChanged(quint64 id);
    void receivedProgress(quint64 id, const core2host_entity::TransferringContext& progress);

private:
    // Transfers that no byte reached for a while: their progress, without a speed.
    void onQuietTick();
    // A pending offer that ends unaccepted takes its covers with it.
    void dropPendingCovers(LiveTransfer& t);

    TransferStore* store_;
    PeerManager* peers_;
    TransferCovers covers_;
    std::map<uint64_t, std::unique_ptr<LiveTransfer>> live_;
    QHash<QString, uint64_t> receivingByWire_;
    QTimer batchTimer_;
    QTimer quietTimer_;
    // Tries the writes the database refused again while there are any.
    QTimer owedTimer_;
    QThreadPool diskPool_;
    std::shared_ptr<PathReservations> reservations_ = std::make_shared<PathReservations>();
};

} // namespace pelu::core
