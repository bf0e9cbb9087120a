// The record holders over the real core in this process, beside a pelu-peer in the same network
// namespace: transfers from the peer top the received list and move its rows, the activity
// holder follows them, and a send made here tops the sent list.
#include "monitoring/transfer_rum_reporter.h"
#include "real_core_peer_fixture.h"
#include "records/record_list_models.h"
#include "records/transfer_activity_cubit.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <set>

namespace pelu {
namespace {

using namespace pelu::test;
using namespace std::chrono_literals;
using S = core2host_entity::TransferStatus;

// At this rate the 4 MiB file below needs about 8 seconds (4194304 / 524288), which leaves time to
// pause, resume or cancel a transfer while it still moves.
constexpr qint64 kSendRate = 512 << 10; // bytes per second the peer sends at
constexpr qint64 kFileSize = 4 << 20;

// Writes the file in 64 KiB blocks and cuts the last one to what is left: for 100000 bytes it
// writes 65536, then 34464, and the loop ends with `written` at 131072. A size of zero leaves an
// empty file. False means the file did not open or a write reported an error.
bool writeSized(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(64 * 1024, 'p');
    for (qint64 written = 0; written < size; written += block.size())
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    return true;
}

class RecordsPeerTest : public RealCorePeerFixture {
protected:
    // The reporter's state and sink are static, so they outlive a test. Both are reset here so
    // that `milestones` holds only what this test produced.
    void SetUp() override
    {
        RealCorePeerFixture::SetUp();
        TransferRumReporter::resetForTesting();
        TransferRumReporter::setSinkForTesting(
            [this](const QString& name, const QVariantMap&, bool) { milestones << name; });
    }
    void TearDown() override
    {
        // The sink captures `this`, so it has to be removed before the fixture object goes away.
        TransferRumReporter::setSinkForTesting({});
        TransferRumReporter::resetForTesting();
        RealCorePeerFixture::TearDown();
    }

    // Gives 0 both for an id without a row and for a row without progress, so a wait for a value
    // above 0 also covers the time before either exists.
    static uint64_t progressOf(const ReceiveRecordListCubit& cubit, uint64_t id)
    {
        const auto row = cubit.state().byId.value(id);
        const auto* progress = row ? row->effectiveProgress() : nullptr;
        return progress ? progress->transferredsize() : 0;
    }
    // The peer's own id of a transfer it offers.
    QString peerSend(const QString& path)
    {
        // The path is quoted because it may hold spaces, as "big file.bin" does. An empty result
        // means that the peer gave no answer, and callers assert on it before they use the id in
        // later commands.
        const auto answer = peer.command(QStringLiteral("send %1 --to %2").arg(jsonQuoted(path), localPeerId));
        return answer ? PeerProcess::field(*answer, QStringLiteral("id")) : QString();
    }
    bool peerCommand(const QString& command)
    {
        // No answer at all and an answer that does not begin with "ok " both count as failure.
        const auto answer = peer.command(command);
        return answer && answer->startsWith(QStringLiteral("ok "));
    }

    QStringList milestones;
};

// One long scenario whose steps build on each other: the ids, the event list and the advertising
// count carry over from step to step, so a step cannot be moved or dropped without changing the
// numbers that later steps expect.
TEST_F(RecordsPeerTest, TransfersWithAPeerMoveTheListsAndTheActivity)
{
    // Auto-accept matters only for the send made here in step 6; offers from the peer are accepted
    // in this process through accept().
    startLinked({QStringLiteral("--name"), QStringLiteral("Peer"), QStringLiteral("--auto-accept"),
                 QStringLiteral("--send-rate"), QString::number(kSendRate)});
    // A fatal assertion inside startLinked() returns from that helper only, so the test has to
    // stop itself here.
    if (HasFatalFailure())
        return;

    // The listener is attached before init(), so an event raised as soon as the holder starts is
    // recorded too.
    TransferActivityCubit activity;
    std::vector<TransferActivityEvent> activityEvents;
    auto eventsSub = activity.events().subscribe([&](const TransferActivityEvent& e) { activityEvents.push_back(e); });
    activity.init();

    ReceiveRecordListModel received;
    // The model takes ownership of the cubit; `list` below is a reference to that same object and
    // is valid only while the model holds it.
    received.setHolder(std::make_unique<ReceiveRecordListCubit>(ads.get()));
    SendRecordListCubit sent(ads.get());
    auto& list = *received.cubit();
    // Spying starts before the first load, so step 2 can check every row change since the
    // beginning, not just the latest ones.
    QSignalSpy changes(&received, &QAbstractItemModel::dataChanged);
    auto initReceived = list.init();
    auto initSent = sent.init();
    ASSERT_TRUE(pumpUntil(
        [&] { return list.status() == RecordListStatus::loaded && sent.status() == RecordListStatus::loaded; }));
    // The first offer is found below by looking for any id on top, which works only if the list
    // starts out empty.
    ASSERT_TRUE(list.state().orderedIds->empty());

    // 1. An offer from the peer tops the received list as pending and lights the mark.
    const QString big = peerHome.filePath(QStringLiteral("big file.bin"));
    ASSERT_TRUE(writeSized(big, kFileSize));
    const QString peerId1 = peerSend(big);
    ASSERT_FALSE(peerId1.isEmpty());
    const uint64_t id1 = newTopId(list, {});
    ASSERT_NE(id1, 0u);
    EXPECT_EQ(statusOf(list, id1), S::TRANSFER_STATUS_PENDING);
    EXPECT_EQ(list.state().byId.value(id1)->remoteDeviceInfo->deviceid(), peer.peerId().toStdString());
    // The mark follows the same transfer through its own holder, so it may light later than the
    // row appears and has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return activity.receiveActive(); }));

    // 2. Accepted, it moves; live progress changes its row alone, with the progress role only.
    ASSERT_TRUE(accept(id1));
    ASSERT_TRUE(pumpUntil([&] { return progressOf(list, id1) > 0; }));
    // Waiting beyond the first report, to 256 KiB or about half a second at the send rate, lets
    // more live progress reach the model before its changes are examined.
    ASSERT_TRUE(pumpUntil([&] { return progressOf(list, id1) > 256 * 1024; }));
    bool progressOnly = false;
    // Every change so far must touch the single row of this transfer. The roles are looser: status
    // changes may carry other roles, and it is enough that one change names the progress role and
    // nothing else.
    for (const auto& change : changes) {
        const auto from = change.at(0).value<QModelIndex>();
        const auto to = change.at(1).value<QModelIndex>();
        EXPECT_EQ(from.row(), to.row()) << "one row per change";
        EXPECT_EQ(from.row(), received.rowOf(id1));
        progressOnly |= change.at(2).value<QList<int>>() == QList<int>{RecordListModelBase::ProgressRole};
    }
    EXPECT_TRUE(progressOnly) << "a live-progress event changes the progress role only";

    // 3. Pause and resume from the peer reach the row.
    ASSERT_TRUE(peerCommand(QStringLiteral("pause-send %1").arg(peerId1)));
    ASSERT_TRUE(pumpUntil([&] { return statusOf(list, id1) == S::TRANSFER_STATUS_PAUSED; }));
    EXPECT_EQ(list.state().byId.value(id1)->record().pausedcontext().pausedby(), "TRANSFER_PAUSED_BY_SENDER");
    EXPECT_TRUE(activity.receiveActive()) << "paused still counts as under way";
    ASSERT_TRUE(peerCommand(QStringLiteral("resume-send %1").arg(peerId1)));
    ASSERT_TRUE(pumpUntil([&] { return statusOf(list, id1) == S::TRANSFER_STATUS_TRANSFERRING; }));

    // 4. Completed: the hook and the advertising controller once, one completion event, mark off.
    ASSERT_TRUE(pumpUntil([&] { return statusOf(list, id1) == S::TRANSFER_STATUS_COMPLETED; }, 60000));
    ASSERT_TRUE(pumpUntil([&] { return !activity.receiveActive() && !activityEvents.empty(); }));
    // Comparing the whole vector checks the id and also that the hook ran exactly once.
    EXPECT_EQ(hook.calls, std::vector<uint64_t>{id1});
    EXPECT_EQ(adCalls(), 1);
    EXPECT_EQ(activityEvents, std::vector<TransferActivityEvent>{TransferActivityEvent::receiveCompleted});

    // 5. A second offer, cancelled by the peer while it moves: no hook, no advertising call.
    const QString second = peerHome.filePath(QStringLiteral("second.bin"));
    ASSERT_TRUE(writeSized(second, kFileSize));
    const QString peerId2 = peerSend(second);
    ASSERT_FALSE(peerId2.isEmpty());
    // The finished transfer still heads the list until the new offer arrives, so its id is passed
    // as known and is not mistaken for the new one.
    const uint64_t id2 = newTopId(list, {id1});
    ASSERT_NE(id2, 0u);
    ASSERT_TRUE(accept(id2));
    // Cancelling only after some bytes have moved makes this a cancel in mid-transfer and not the
    // withdrawal of a pending offer.
    ASSERT_TRUE(pumpUntil([&] { return progressOf(list, id2) > 0; }));
    ASSERT_TRUE(peerCommand(QStringLiteral("cancel-send %1").arg(peerId2)));
    ASSERT_TRUE(pumpUntil([&] { return statusOf(list, id2) == S::TRANSFER_STATUS_CANCELLED; }));
    ASSERT_TRUE(pumpUntil([&] { return !activity.receiveActive(); }));
    EXPECT_EQ((*list.state().orderedIds), (std::vector<uint64_t>{id2, id1}));

    // 6. A send made here tops the sent list and completes at the peer (it accepts every offer).
    const QString small = home.filePath(QStringLiteral("note.txt"));
    ASSERT_TRUE(writeSized(small, 64 * 1024));
    core2host::Request_SendFile request;
    request.set_destdeviceid(peer.peerId().toStdString());
    request.set_protocolversion(2);
    auto* item = request.add_waitsenditems();
    item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
    item->mutable_file()->set_absolutefilepath(small.toStdString());
    const auto made = runToEnd(FFICallerFactory::instance().caller().sendFile(request));
    ASSERT_TRUE(made.second.isOk()) << made.second.toString().toStdString();
    const uint64_t id3 = made.first->transferid();
    // The answer to the request and the row in the list arrive separately, so having the id does
    // not yet mean that the list shows it.
    ASSERT_TRUE(pumpUntil([&] { return !sent.state().orderedIds->empty(); }));
    EXPECT_EQ(sent.state().orderedIds->front(), id3);
    ASSERT_TRUE(pumpUntil([&] { return statusOf(sent, id3) == S::TRANSFER_STATUS_COMPLETED; }));
    ASSERT_TRUE(pumpUntil([&] { return activityEvents.size() == 2; }));
    EXPECT_EQ(activityEvents.back(), TransferActivityEvent::sendCompleted);
    EXPECT_FALSE(activity.sendActive());
    // One call came from the received file in step 4 and one from this send; the cancelled
    // transfer of step 5 added none.
    EXPECT_EQ(adCalls(), 2) << "once per completed transfer";
    EXPECT_EQ(hook.calls, std::vector<uint64_t>{id1});

    // 7. The activity lines, in their order, for the first transfer; none for live progress.
    const QStringList lines = log.text().split(QLatin1Char('\n'));
    QStringList activityLines;
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("[传输活动]")))
            activityLines << line.section(QStringLiteral("[传输活动] "), 1);
    ASSERT_FALSE(activityLines.isEmpty());
    EXPECT_EQ(activityLines.front(), QStringLiteral("Cubit init，开始订阅记录变更事件"));
    const QString tid = QStringLiteral("transferId: %1").arg(id1);
    QStringList mine;
    // The id must be followed by a comma or end the line, otherwise "transferId: 1" would also
    // pick up the lines of transfer 12.
    for (const QString& line : activityLines)
        if (line.contains(tid + QLatin1Char(',')) || line.endsWith(tid))
            mine << line;
    ASSERT_GE(mine.size(), 3);
    EXPECT_EQ(mine.at(0), QStringLiteral("收到新接收记录事件, ") + tid);
    int completions = 0;
    for (qsizetype i = 0; i < mine.size(); ++i) {
        // The captures are the status, the send mark, the receive mark and the event, in that
        // order.
        const auto applied =
            QRegularExpression(QStringLiteral("^应用状态, direction: TransferActivityDirection.receive, %1, status: "
                                              "(\\w+) -> sendActive: (true|false), receiveActive: (true|false), "
                                              "event: (\\S+)$")
                                   .arg(tid))
                .match(mine.at(i));
        // Other lines of this transfer do not fit the pattern and are skipped before the match is
        // asserted.
        if (!mine.at(i).startsWith(QStringLiteral("应用状态")))
            continue;
        ASSERT_TRUE(applied.hasMatch()) << mine.at(i).toStdString();
        // Each applied status follows the line of the record fetched for it.
        EXPECT_EQ(mine.at(i - 1), QStringLiteral("接收记录状态, %1, status: %2").arg(tid, applied.captured(1)));
        if (applied.captured(4) == QStringLiteral("TransferActivityEvent.receiveCompleted")) {
            ++completions;
            EXPECT_EQ(applied.captured(1), QStringLiteral("TRANSFER_STATUS_COMPLETED"));
            EXPECT_EQ(applied.captured(3), QStringLiteral("false"));
        }
    }
    EXPECT_EQ(completions, 1);
    // Searching a string list with a regular expression needs a match of the whole entry, hence
    // the trailing wildcard.
    const auto firstApplied = mine.indexOf(QRegularExpression(QStringLiteral("应用状态.*")));
    ASSERT_GE(firstApplied, 0);
    EXPECT_TRUE(mine.at(firstApplied)
                    .contains(QStringLiteral("status: TRANSFER_STATUS_PENDING -> sendActive: false, "
                                             "receiveActive: true, event: null")))
        << mine.at(firstApplied).toStdString();
    EXPECT_TRUE(mine.back().contains(QStringLiteral("TRANSFER_STATUS_COMPLETED"))) << mine.back().toStdString();
    // Live progress changes the row, and so counts in `changes`, but must not be logged; the log
    // therefore has to hold fewer change lines than the model has changes.
    EXPECT_LT(activityLines.count(QStringLiteral("收到接收记录变更事件, ") + tid), changes.size())
        << "live progress writes no line";
    EXPECT_TRUE(milestones.size() > 0) << "fetched records reach the reporter";

    auto closeActivity = activity.close();
    auto closeReceived = list.close();
    auto closeSent = sent.close();
}

} // namespace
} // namespace pelu
