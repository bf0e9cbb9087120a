// Accept on the received card over the real core in this process, beside a pelu-peer in the same
// network namespace: an accept into a download folder that cannot be written shows the failure
// with its reason and leaves the record pending, and once the folder is mended the same card
// accepts it.
#include "../e2e/peer_process.h"
#include "foundation/toast_sink.h"
#include "real_core_records.h"
#include "records/transfer_record_actions.h"
#include "records_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace pelu::test;
using S = core2host_entity::TransferStatus;

// Asks the core directly, so the result does not depend on what the card or its flow believes. A
// failed request gives UNKNOWN, which is neither of the states the test looks for, so a wait goes
// on and a check fails.
S statusOf(uint64_t id)
{
    core2host::Request_GetReceiveRecord request;
    request.set_transferid(id);
    const auto answer = runToEnd(FFICallerFactory::instance().caller().getReceiveRecord(request));
    return answer.first ? answer.first->receiverecord().status() : S::TRANSFER_STATUS_UNKNOWN;
}

// The newest received record's id, 0 while there is none.
uint64_t newestReceived()
{
    core2host::Request_PagePullReceiveRecords request;
    // One record is enough, as the first page starts with the newest. A failed request and an
    // empty list both give 0, which lets callers poll until a real id appears.
    request.set_pagesize(1);
    const auto answer = runToEnd(FFICallerFactory::instance().caller().pagePullReceiveRecords(request));
    return answer.first && answer.first->receiverecords_size() > 0 ? answer.first->receiverecords(0).transferid() : 0;
}

TEST(AcceptOnTheCard, AnUnwritableFolderShowsWhyAndTheRecordWaitsToBeAcceptedAgain)
{
    QTemporaryDir home;
    QTemporaryDir peerHome;
    ASSERT_TRUE(startCore(home.path()));
    PeerProcess peer;
    ASSERT_TRUE(peer.start(peerHome.path(), {QStringLiteral("--name"), QStringLiteral("Peer")}));
    const auto local = runToEnd(FFICallerFactory::instance().caller().getLocalPeerInfo({}));
    ASSERT_TRUE(local.second.isOk());
    core2host::Request_ConnectPeerByLan connect;
    connect.set_remotepeerid(peer.peerId().toStdString());
    connect.set_port(peer.port());
    connect.add_iplist("127.0.0.1");
    ASSERT_TRUE(runToEnd(FFICallerFactory::instance().caller().connectPeerByLan(connect)).second.isOk());
    // The peer must have seen the connection before it is told to send, so wait for its own report
    // of it.
    ASSERT_TRUE(peer.waitLine(QStringLiteral("^event connectedDeviceChanged"), std::chrono::seconds(30)));

    // The download folder became a file.
    const QString downloads = home.filePath(QStringLiteral("downloads"));
    // Opening a file for writing under the folder's old name creates it, so the path exists but
    // cannot hold downloads.
    ASSERT_TRUE(QDir(downloads).removeRecursively());
    QFile blocker(downloads);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString photo = peerHome.filePath(QStringLiteral("photo.jpg"));
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'p'));
    file.close();
    // The peer sends to this process's core, addressed by the peer id fetched above. The path is
    // quoted so that it stays one argument.
    const auto sent = peer.command(
        QStringLiteral("send %1 --to %2").arg(jsonQuoted(photo), QString::fromStdString(local.first->peerid())));
    ASSERT_TRUE(sent && sent->startsWith(QStringLiteral("ok "))) << (sent ? sent->toStdString() : "no answer");
    uint64_t id = 0;
    // The assignment inside the condition keeps the id that ended the wait, for use in the steps
    // below.
    ASSERT_TRUE(pumpUntil([&] { return (id = newestReceived()) != 0; }));

    QStringList errors;
    // Only error toasts are collected, so other kinds cannot disturb the exact comparison below.
    ToastSink::install([&](const QString& text, ToastSinkKind kind, int) {
        if (kind == ToastSinkKind::error)
            errors << text;
    });
    FfiTransferRecordActions actions(FFICallerFactory::instance().caller());
    TransferCardActionFlow flow;
    flow.setActions(&actions);
    QObject card;
    flow.run(int(TransferCardAction::acceptReceive), QString::number(id), &card);
    ASSERT_TRUE(pumpUntil([&] { return !errors.isEmpty(); }));
    // The message must carry the core's reason through to the toast, with the path and what is
    // wrong with it.
    EXPECT_EQ(errors,
              QStringList{QStringLiteral("Failed to accept: FFI error: SYSTEM_ERROR, download folder is not "
                                         "writable: ") +
                          downloads + QStringLiteral(" (not a folder)")});
    // The refused accept must not use up the record, or there would be nothing left to accept.
    EXPECT_EQ(statusOf(id), S::TRANSFER_STATUS_PENDING);

    // Only the blocking file is removed. The test does not create the folder again, so the
    // arriving download has to bring it back.
    ASSERT_TRUE(QFile::remove(downloads));
    // The error toast alone does not show that the first run is over, so wait until the flow no
    // longer reports this accept as in flight before starting the same one again.
    ASSERT_TRUE(pumpUntil([&] { return !flow.isInFlight(id, TransferCardAction::acceptReceive); }));
    flow.run(int(TransferCardAction::acceptReceive), QString::number(id), &card);
    // The wait has a larger limit because it covers the whole transfer, not just the accept.
    ASSERT_TRUE(pumpUntil([&] { return statusOf(id) == S::TRANSFER_STATUS_COMPLETED; }, 60000));
    // Still the one error from the first try, so the second accept added none.
    EXPECT_EQ(errors.size(), 1);
    QFile arrived(downloads + QStringLiteral("/photo.jpg"));
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), QByteArray(5000, 'p'));
    // The sink writes to the local `errors`, so it is replaced before that list goes out of scope.
    ToastSink::install({});
}

} // namespace
} // namespace pelu
