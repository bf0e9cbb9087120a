/*
 * Runs the sending side of a transfer: a request becomes a stored record and an offer frame, the
 * peer's accept starts a reader, and the data is then pumped into the peer's link. The accept, the
 * reader's callback and the rate tick all end in pump(), which returns quietly unless link, reader
 * and status allow sending. Work that runs later carries the transfer's id instead of a reference
 * and looks it up again, since the transfer may have ended by then.
 */
#include "send_flow.h"

#include <utility>
#include <vector>

#include <QDateTime>
#include <QSet>
#include <QTimer>

#include "core_log.h"
#include "frame_codec.h"
#include "peer_manager.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;

} // namespace

SendFlow::SendFlow(LiveTransfers& live) : live_(live), store_(live.store()), peers_(live.peers())
{
    // With live_ as context object, Qt drops the connection when live_ is destroyed.
    QObject::connect(&sendPump_, &SendPump::refilled, &live_, [this] { onRateTick(); });
}

// Every refusal comes before the insert, so a refused request leaves neither a record nor an
// offer.
TransferOutcome SendFlow::sendFile(const core2host::Request_SendFile& request, core2host::Response_SendFile* response)
{
    const QString peer = QString::fromStdString(request.destdeviceid());
    if (!peers_->isConnected(peer))
        return outcome::paramError(QStringLiteral("device not connected"));
    QString error;
    auto manifest = buildManifest(request.waitsenditems(), &error);
    if (!manifest)
        return outcome::paramError(error);
    manifest->protocolVersion = request.protocolversion();
    manifest->dynamicPhotoDeliveryProfile = request.dynamicphotodeliveryprofile();
    {
        // The peer closes the link on a frame above the ceiling and refuses more entries than this.
        pelu_wire::Frame probe;
        manifestToOffer(*manifest, probe.mutable_offer());
        // The id is known only after the insert, so the largest value stands in: as a varint, 1
        // takes one byte and UINT64_MAX ten. The real offer is then no larger than the one
        // measured.
        probe.mutable_offer()->set_transferid(UINT64_MAX);
        probe.mutable_offer()->set_sendtimestampms(UINT64_MAX);
        // Items count besides their files and folders: 2 items with 5 files and 1 folder make 8
        // entries.
        const size_t entries = manifest->items.size() + manifest->files.size() + manifest->dirs.size();
        if (probe.ByteSizeLong() > kMaxFrameSize || entries > kMaxOfferEntries)
            return outcome::paramError(QStringLiteral("too many files and folders for one transfer"));
    }

    TransferRow row;
    row.direction = Direction::Send;
    row.peerId = peer;
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = row.offeredMs = QDateTime::currentMSecsSinceEpoch();
    row.totalSize = manifest->totalSize();
    row.itemContext = QByteArray::fromStdString(itemContext(*manifest, true).SerializeAsString());
    countItems(*manifest, &row);
    // Stored before the offer goes out, because the record's id is also the id on the wire.
    const uint64_t id = store_->insert(row, *manifest);
    if (id == 0)
        return outcome::systemError(QStringLiteral("cannot store the transfer"));

    auto t = std::make_unique<LiveTransfer>();
    t->id = t->wireId = id;
    t->direction = Direction::Send;
    t->peerId = peer;
    t->total = row.totalSize;
    t->meter = ProgressMeter(LiveTransfer::kSendProgressMs);
    // The manifest is moved from here on; the row had to be filled from it before.
    t->manifest = std::make_shared<const Manifest>(std::move(*manifest));
    peers_->activeLink(peer)->send(offerFrame(*t, row.offeredMs));

    response->set_transferid(id);
    for (uint64_t fileId : previewFileIds(*t->manifest)) {
        auto* target = response->add_previewtargets();
        target->set_fileid(fileId);
        target->set_sourcepath(t->manifest->file(fileId)->sourcePath.toStdString());
    }
    logInfo(kTag,
            QStringLiteral("transfer %1 offered to %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peer)
                .arg(t->manifest->files.size())
                .arg(t->total));
    // Empties t, so the response and the log line are filled first.
    live_.add(std::move(t));
    // After the answer is out.
    QTimer::singleShot(0, &live_, [this, id] { Q_EMIT live_.sentRecordChanged(id); });
    return outcome::done();
}

pelu_wire::Frame SendFlow::offerFrame(const LiveTransfer& t, int64_t offeredMs)
{
    pelu_wire::Frame frame;
    auto* offer = frame.mutable_offer();
    manifestToOffer(*t.manifest, offer);
    offer->set_transferid(t.wireId);
    offer->set_sendtimestampms(static_cast<uint64_t>(offeredMs));
    return frame;
}

// The repeat carries the stored time of the first offer, or the current time when the record is
// not found.
void SendFlow::offerAgain(const LiveTransfer& t)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link)
        return;
    const auto row = store_->find(t.id);
    link->send(offerFrame(t, row ? row->offeredMs : QDateTime::currentMSecsSinceEpoch()));
    logInfo(kTag, QStringLiteral("transfer %1 offered to %2 again over the link now").arg(t.id).arg(t.peerId));
}

void SendFlow::onAccepted(LiveTransfer& t)
{
    // The status comes first: pump() sends nothing for a transfer that is not TRANSFERRING.
    if (!live_.setStatus(t, TRANSFER_STATUS_TRANSFERRING)) {
        live_.failUnstored(t.id);
        return;
    }
    startReading(t);
    pump(t);
}

void SendFlow::pumpPeer(const QString& peerId)
{
    // Ids are collected first because pump() can fail a transfer, which could change the map
    // during the loop.
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : live_.all())
        if (t->peerId == peerId && t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            ids.push_back(id);
    for (uint64_t id : ids)
        if (LiveTransfer* t = live_.find(id))
            pump(*t);
}

void SendFlow::onRateTick()
{
    // A set, as pumpPeer() serves all sends of a peer: three transfers to one peer need one call.
    QSet<QString> peers;
    for (const auto& [id, t] : live_.all())
        if (t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            peers.insert(t->peerId);
    if (peers.isEmpty())
        sendPump_.stopRefills();
    for (const QString& p : std::as_const(peers))
        pumpPeer(p);
}

void SendFlow::startReading(LiveTransfer& t, const std::unordered_map<uint64_t, uint64_t>* resumeFrom)
{
    const uint64_t id = t.id;
    t.reader = SendPump::reader(
        *t.manifest,
        [this, id] {
            // Queued, so pump() runs from the event loop of live_'s thread and not inside the
            // reader's callback.
            QMetaObject::invokeMethod(
                &live_,
                [this, id] {
                    if (LiveTransfer* live = live_.find(id))
                        pump(*live);
                },
                Qt::QueuedConnection);
        },
        resumeFrom);
}

void SendFlow::pump(LiveTransfer& t)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link || !t.reader || t.status != TRANSFER_STATUS_TRANSFERRING)
        return;
    const uint64_t id = t.id;
    const auto failure = sendPump_.pump(*t.reader, *link, t.wireId, t.stream, &t.allSent, [this, &t](size_t bytes) {
        t.done += bytes;
        live_.noteProgress(t);
        // Read after noteProgress(), so a status changed there is seen at once.
        return t.status == TRANSFER_STATUS_TRANSFERRING;
    });
    // Failed only after the pump has returned, when its callback no longer uses t.
    if (failure)
        live_.fail(id, failure->reason, failure->error);
}

} // namespace pelu::core
