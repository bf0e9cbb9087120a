// Pause and Continue. A user's pause, or the other side's; a transfer whose link was lost is
// PAUSED and unsettled. Its Continue (one attempt at a time, within the host's time) links again
// where it must, then the receiver's writer drains, its part files are measured and the offsets
// go out, and the sender goes on from them. Paused transfers are told to the peer when it links
// again, and resumes of transfers that ended here are answered with how they ended.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QString>

#include "live_transfers.h"
#include "stray_frames.h"

namespace pelu::core {

class ReceiveFlow;
class SendFlow;

class ContinueFlow {
public:
    ContinueFlow(LiveTransfers& live, ReceiveFlow& receive, SendFlow& send);

    TransferOutcome pause(uint64_t id, Direction side);
    // One attempt, answered within the host's time once under way, or why not (then it stays
    // paused).
    void resume(uint64_t id, Direction side, TransferAnswer answer);
    // The other side's PAUSE: its user's, or the end of a Continue attempt there.
    void onPauseControl(LiveTransfer& t, const pelu_wire::TransferControl& control);
    // The other side's RESUME: its user's, or a message of a Continue attempt.
    void onResumeControl(LiveTransfer& t, const pelu_wire::TransferControl& control);
    // A frame naming a transfer this side does not run (a resume, a standing, an accept, a pause,
    // or with action NONE an offer again): the peer hears how it ended here.
    void onStray(const QString& peerId, const pelu_wire::TransferControl& control);
    // How the link a transfer ran on ended: lost, taken over by a newer link of the peer, taken
    // over by the other of two links that crossed (the peer ran on), or ended at the other side
    // unseen here (it stands paused there).
    enum class LinkEnd { Lost, Replaced, Crossed, PausedThere };
    // The link the transfer ran on ended: a transfer under way is PAUSED, keeping what arrived.
    void suspend(LiveTransfer& t, LinkEnd end = LinkEnd::Lost);
    // The other side says the transfer stands paused there: one that runs here pauses too, and
    // the other side hears that it stands paused here.
    void onStanding(LiveTransfer& t);
    // Linked again: the peer hears which of its transfers are paused here.
    void onPeerUp(const QString& peerId);
    void onPeerDown(const QString& peerId) { strays_.forget(peerId); }

private:
    struct Measured;
    using Offsets = std::vector<std::pair<uint64_t, uint64_t>>;

    // Of Continue attempt `attempt`: the sender's ask or the receiver's offsets (RESUME), or the
    // end of the attempt unanswered (PAUSE).
    void sendSettling(LiveTransfer& t, pelu_wire::TransferControl::Action action, uint64_t attempt,
                      const Offsets* offsets = nullptr);
    // The sender goes on in `attempt`.
    void sendGo(LiveTransfer& t, uint64_t attempt);
    // A frame of a transfer this side has ended: the other side is told how it ended.
    // `unknownToo`: a transfer with no row here is answered as failed.
    void answerEnded(const QString& peerId, const pelu_wire::TransferControl& control, bool unknownToo);
    // A Continue attempt of this side; `answer` may be empty (one the other side asked for).
    uint64_t beginAttempt(LiveTransfer& t, TransferAnswer answer);
    void onAttemptExpired(uint64_t id, uint64_t attempt);
    void onRelinked(uint64_t id, uint64_t attempt, bool linked, const QString& reason);
    // Why a Continue (`operation`, for the log) cannot go through with the transfer's peer, whose
    // protocol is older than that of the attempts; empty when it can.
    QString olderPeer(const LiveTransfer& t, const QString& operation) const;
    // Linked: the sender asks for the offsets, the receiver measures them.
    void continueLinked(LiveTransfer& t);
    // Receiving: the writer drains and the part files are measured, then the offsets go out in
    // `attempt` (this side's own, or the sender's ask).
    void settle(LiveTransfer& t, uint64_t attempt, bool own);
    // Drains the receiver's writer once the file work waiting is done, then measures.
    void drainWriter(uint64_t id);
    // Whether the transfer's completion is under way: it ends the measuring Continue.
    bool metCompletion(LiveTransfer& t);
    void onDrained(uint64_t id);
    void measureParts(uint64_t id);
    void applyMeasured(uint64_t id, const Measured& measured);
    // The offsets of each unfinished file from what is on disk; *missing the bytes still to come.
    Offsets offsetsOf(LiveTransfer& t, const Measured& measured, uint64_t* missing);
    void onAttemptAbandoned(LiveTransfer& t, uint64_t attempt);
    // Receiving: the sender goes on in `attempt`.
    void goOn(LiveTransfer& t, uint64_t attempt);
    // Sending: goes on from the receiver's offsets in `attempt`.
    void resumeSending(LiveTransfer& t, const pelu_wire::TransferControl& control);

    LiveTransfers& live_;
    ReceiveFlow& receive_;
    SendFlow& send_;
    TransferStore* store_;
    PeerManager* peers_;
    // Resumes of transfers peers have none of here: a known device's answered once each.
    StrayFrames strays_;
};

} // namespace pelu::core
