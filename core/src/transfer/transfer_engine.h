// Transfers while they run, as the host asks for them: the frames of the peers go to the part
// of the engine they concern (offer intake, receive flow, send flow, pause and Continue, recovery
// at start), which share the table of live transfers; cancel, records and previews are here.
#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>

#include "continue_flow.h"
#include "core2host/entity/record.pb.h"
#include "core2host/ffi.pb.h"
#include "live_transfers.h"
#include "offer_intake.h"
#include "receive_flow.h"
#include "send_flow.h"
#include "start_recovery.h"
#include "transfer_store.h"
#include "wire/peer.pb.h"

namespace pelu::core {

class PeerManager;

class TransferEngine : public QObject {
    Q_OBJECT
public:
    using Outcome = TransferOutcome;
    using Answer = TransferAnswer;

    TransferEngine(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent = nullptr);
    ~TransferEngine() override;

    // Offers a previous run left unanswered become FAILED; transfers it left under way are PAUSED,
    // their part files kept, to be resumed.
    void recoverAtStart();
    // Test aid: at most this many bytes per second go out (0: no limit).
    void setSendRateLimit(qint64 bytesPerSecond) { send_.setRateLimit(bytesPerSecond); }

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
    void setDownloadDir(const QString& dir) { intake_.setDownloadDir(dir); }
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
    void onPeerFrame(const QString& peerId, pelu_wire::Frame* frame);
    // The peer's link ended, lost or taken over by a newer one: what ran on it ends as it did.
    void onPeerDown(const QString& peerId, ContinueFlow::LinkEnd end);
    void onControl(const QString& peerId, const pelu_wire::TransferControl& control);
    // The transfer a control names, or none when it names none of the peer's (strays answered).
    LiveTransfer* controlled(const QString& peerId, const pelu_wire::TransferControl& control);

    LiveTransfers live_;
    OfferIntake intake_{live_};
    ReceiveFlow receive_{live_};
    SendFlow send_{live_};
    ContinueFlow continue_{live_, receive_, send_};
    StartRecovery recovery_{live_};
};

} // namespace pelu::core
