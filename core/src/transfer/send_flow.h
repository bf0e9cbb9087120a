// The sending side of a transfer: the offer, its files read on a worker once accepted, and the
// chunks pumped out while the link and the rate budget let them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include <QString>

#include "core2host/ffi.pb.h"
#include "live_transfers.h"
#include "send_pump.h"

namespace pelu::core {

class SendFlow {
public:
    explicit SendFlow(LiveTransfers& live);

    // At most this many bytes per second go out (0: no limit).
    void setRateLimit(qint64 bytesPerSecond) { sendPump_.setRateLimit(bytesPerSecond); }
    TransferOutcome sendFile(const core2host::Request_SendFile& request, core2host::Response_SendFile* response);
    // The offer once more, over the peer's link now, for one that may have been lost with a link;
    // the receiver ignores an offer it holds.
    void offerAgain(const LiveTransfer& t);
    // The receiver accepted the offer: the files are read and sent.
    void onAccepted(LiveTransfer& t);
    // With `resumeFrom`, only the files it names, each from its offset there.
    void startReading(LiveTransfer& t, const std::unordered_map<uint64_t, uint64_t>* resumeFrom = nullptr);
    void pump(LiveTransfer& t);
    // The peer's link takes more: its running transfers send on.
    void pumpPeer(const QString& peerId);

private:
    void onRateTick();
    static pelu_wire::Frame offerFrame(const LiveTransfer& t, int64_t offeredMs);

    LiveTransfers& live_;
    TransferStore* store_;
    PeerManager* peers_;
    SendPump sendPump_;
};

} // namespace pelu::core
