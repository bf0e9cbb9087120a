// Transfers while they run: the offer, accept or reject, the data stream with its checks,
// pause, resume, cancel and failure on both sides, and the events about them. Covers, where
// received files go, the progress meter and the send pump are pieces of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "core2host/entity/record.pb.h"
#include "continue_attempt.h"
#include "core2host/ffi.pb.h"
#include "line_pace.h"
#include "offer_budget.h"
#include "offer_pool.h"
#include "offer_turns.h"
#include "progress_meter.h"
#include "received_files.h"
#include "send_pump.h"
#include "stray_frames.h"
#include "transfer_covers.h"
#include "transfer_io.h"
#include "transfer_store.h"
#include "unanswered_records.h"
#include "wire/peer.pb.h"

namespace pelu::core {

class PeerManager;

class TransferEngine : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        core2host::FFIErrorCode code = core2host::OK;
        QString info;
        bool ok() const { return code == core2host::OK; }
    };
    using Answer = std::function<void(Outcome)>;

    TransferEngine(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent = nullptr);
    ~TransferEngine() override;

    // Offers a previous run left unanswered become FAILED; transfers it left under way are PAUSED,
    // their part files kept, to be resumed.
    void recoverAtStart();
    // Test aid: at most this many bytes per second go out (0: no limit).
    void setSendRateLimit(qint64 bytesPerSecond) { sendPump_.setRateLimit(bytesPerSecond); }

    Outcome sendFile(const core2host::Request_SendFile& request, core2host::Response_SendFile* response);
    // Answered once the transfer's folders are made (off the core thread); a failure leaves it
    // pending.
    void accept(uint64_t id, const QString& downloadDir, Answer answer);
    Outcome reject(uint64_t id);
    Outcome pause(uint64_t id, Direction side);
    // A transfer whose link was lost (or that a previous run left) settles with the other side
    // where each file goes on, linking to it again where it can: one attempt, answered within
    // the host's time once under way, or why not (then it stays paused).
    void resume(uint64_t id, Direction side, Answer answer);
    Outcome cancel(uint64_t id, Direction side);
    Outcome deleteRecord(uint64_t id, Direction side);
    Outcome bindPreview(const core2host::Request_BindTransferPreview& request);

    std::optional<core2host_entity::TransferringContext> progress(uint64_t id) const;
    // The received-files folder that offers are checked against.
    void setDownloadDir(const QString& dir) { downloadDir_ = dir; }
    // Whether the peer has a transfer here or an offer under check: its link is not idle.
    bool holdsPeer(const QString& peerId) const;

    // Waits for the offers under check and the accepts being made ready, and takes their
    // answers now (tests and fuzzing).
    void finishBackgroundWork();

Q_SIGNALS:
    void newReceivedRecord(quint64 id);
    void sentRecordChanged(quint64 id);
    void receivedRecordChanged(quint64 id);
    void receivedProgress(quint64 id, const core2host_entity::TransferringContext& progress);

private:
    struct Live;

    void onPeerFrame(const QString& peerId, pelu_wire::Frame* frame);
    void onPeerDown(const QString& peerId);
    // Linked again: the peer hears which of its transfers are paused here.
    void onPeerUp(const QString& peerId);
    struct CheckedOffer;
    // An offer is checked on the offer worker; the core thread stores it once it passed.
    void onOffer(const QString& peerId, std::shared_ptr<const pelu_wire::TransferOffer> offer);
    void onOfferChecked(const QString& peerId, const std::shared_ptr<CheckedOffer>& checked);
    void refuseOffer(const QString& peerId, uint64_t wireId, const QString& why);
    void sendRefuse(const QString& peerId, uint64_t wireId);
    // Refuses an offer past a bound of what may be held unanswered: one log line a second per address.
    void refuseOverBound(const QString& peerId, const QString& address, uint64_t wireId, const QString& bound);
    // Takes the offer into what peers hold unanswered; false when it was refused.
    bool holdUnanswered(const QString& peerId, uint64_t wireId, size_t entries);
    void releaseUnanswered(const QString& peerId, uint64_t wireId, size_t entries);
    // Ends a pending offer dropped to make room for another's.
    void dropUnanswered(const QString& key, const QString& forAddress);
    // A pending offer that ends unaccepted takes its covers with it.
    void dropPendingCovers(Live& t);
    void onControl(const QString& peerId, const pelu_wire::TransferControl& control);
    void onChunk(const QString& peerId, pelu_wire::FileChunk* chunk);
    void onFileWritten(uint64_t id, const WriteWorker::Result& result);
    void onWriterDrained(uint64_t id);

    Live* find(uint64_t id) const;
    Live* findReceiving(const QString& peerId, uint64_t wireId) const;
    void sendControl(Live& t, pelu_wire::TransferControl::Action action, uint32_t reason = 0);
    // A message of Continue attempt `attempt`: with resync, the sender's ask or the receiver's
    // offsets (RESUME), or the end of the attempt unanswered (PAUSE); without, the sender's go.
    void sendAttempt(Live& t, pelu_wire::TransferControl::Action action, bool resync, uint64_t attempt,
                     const std::vector<std::pair<uint64_t, uint64_t>>* offsets = nullptr);
    // A resume or standing of a transfer this side has ended: the other side is told how it ended.
    void answerEnded(const QString& peerId, const pelu_wire::TransferControl& control);
    // The link to the peer is lost: a transfer under way is PAUSED, keeping what arrived.
    void suspend(Live& t);
    // A Continue attempt of this side; `answer` may be empty (one the other side asked for).
    uint64_t beginAttempt(Live& t, Answer answer);
    void onAttemptExpired(uint64_t id, uint64_t attempt);
    // Linked: the sender asks for the offsets, the receiver measures them.
    void continueLinked(Live& t);
    // Receiving: the writer drains and the part files are measured, then the offsets go out in
    // `attempt` (this side's own, or the sender's ask).
    void settle(Live& t, uint64_t attempt, bool own);
    struct Measured;
    void measureParts(uint64_t id);
    void applyMeasured(uint64_t id, const Measured& measured);
    // The Continue messages of the other side.
    void onResumeControl(Live& t, const pelu_wire::TransferControl& control);
    void onAttemptAbandoned(Live& t, uint64_t attempt);
    // Receiving: the sender goes on in `attempt`.
    void goOn(Live& t, uint64_t attempt);
    // Sending: goes on from the receiver's offsets in `attempt`.
    void resumeSending(Live& t, const pelu_wire::TransferControl& control);
    void makeWriter(Live& t);
    // A stranger's offer ended before the user answered it: only the newest such records stay.
    void keepUnansweredBounded(uint64_t id, const QString& peerId);
    // Where the peer was reached, to link to it again.
    void notePeer(Live& t);
    // A transfer a previous run left under way, PAUSED.
    void restore(const TransferRow& row);
    // false when the database did not take the state; a COMPLETED it refuses becomes FAILED.
    [[nodiscard]] bool setStatus(Live& t, int status, int reason = 0, const QString& pausedBy = {});
    // Ends a transfer whose state the database refused: FAILED on both sides.
    void failUnstored(uint64_t id);
    // Ends a transfer (CANCELLED, FAILED or COMPLETED) and forgets it.
    void finish(uint64_t id, int status, int reason);
    void pumpPeer(const QString& peerId);
    void pump(Live& t);
    void startReading(Live& t, const std::unordered_map<uint64_t, uint64_t>* resumeFrom = nullptr);
    struct Plan;
    void onPlanned(uint64_t id, Plan& plan, const Answer& answer);
    // Removes the folders a receive made while they are empty (many on the disk thread).
    void removeMadeFolders(std::vector<QString> made);
    // Places a written file under its name; the store takes the name with the next batch.
    bool completeFile(Live& t, ReceivedFiles::File& file, QString* error);
    // COMPLETED once the files and the folders holding them are on disk.
    void completeWhenDurable(Live& t);
    void noteProgress(Live& t);
    // Transfers that no byte reached for a while: their progress, without a speed.
    void onQuietTick();
    void raise(const Live& t);
    void onRateTick();

    TransferStore* store_;
    PeerManager* peers_;
    TransferCovers covers_;
    // The records strangers' unanswered offers leave, the newest few.
    UnansweredRecords unansweredRecords_{store_, &covers_};
    // Resumes of transfers peers have none of here: a known device's answered once each.
    StrayFrames strays_;
    QString downloadDir_;
    std::map<uint64_t, std::unique_ptr<Live>> live_;
    QHash<QString, uint64_t> receivingByWire_;
    SendPump sendPump_;
    QTimer batchTimer_;
    QTimer deferTimer_;
    QTimer quietTimer_;
    // Offers under check, by wire key; true once the sender cancelled or its link went down.
    QHash<QString, bool> checking_;
    // Offers under check dropped to make room for another's (their sender told already).
    QSet<QString> droppedForRoom_;
    // What each peer holds before the user answers, from the offer's arrival.
    OfferBudget unanswered_;
    // What the devices never accepted from hold together, whatever their identities and addresses.
    OfferPool strangers_;
    LinePace refusalLines_;
    // One thread: offers of a peer are taken in the order they came, the peers in turn.
    OfferTurns offerTurns_;
    // One thread for the folders of accepted and ended transfers.
    QThreadPool diskPool_;
};

} // namespace pelu::core
