/*
 * Checks that the item models turn changes in their holder into the narrowest Qt signals: inserts,
 * removals and single-row changes instead of resets. Each test scripts pages in the fixture, hands
 * a holder to the model, loads, and then sends events through the fake source. Work finishes on
 * the event loop, so each step pumps until the model shows the result before checking it. Qt's
 * model tester runs alongside in fatal mode and aborts on a signal that breaks the model contract.
 */
#include "record_list_fixture.h"
#include "records/record_list_models.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace pelu {
namespace {

using namespace pelu::test;
using S = core2host_entity::TransferStatus;

class RecordListModelTest : public RecordListFixture {};

TEST_F(RecordListModelTest, ReceiveModelFollowsTheHolderRowByRow)
{
    receivePage(
        0,
        {receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 5), receiveRecord(2, S::TRANSFER_STATUS_PENDING)},
        true, 2);
    // The second page repeats record 1 with newer progress. The list should grow from 2 rows to 3,
    // not 4, and row 0 should go from 5 to 6.
    receivePage(2,
                {receiveRecord(3, S::TRANSFER_STATUS_COMPLETED),
                 receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 6)},
                false, 0);
    ReceiveRecordListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto* cubit = new ReceiveRecordListCubit(ads.get(), &source);
    model.setHolder(std::unique_ptr<RecordListHolder>(cubit));
    // The spies start after the holder is attached, so they record only what loading and events
    // cause.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.init();
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 2; }));
    EXPECT_EQ(model.status(), int(RecordListStatus::loaded));
    EXPECT_EQ(model.data(model.index(0), RecordListModelBase::TransferIdRole).toString(), QStringLiteral("1"));
    EXPECT_EQ(model.data(model.index(1), RecordListModelBase::DeviceNameRole).toString(), QStringLiteral("Laptop A"));

    model.loadMore();
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 3; }));
    EXPECT_EQ(model.data(model.index(2), RecordListModelBase::TransferIdRole).toString(), QStringLiteral("3"));
    EXPECT_EQ(model.data(model.index(0), RecordListModelBase::ProgressRole).toMap().value("transferredSize"), 6);

    // A live-progress event: one dataChanged of one row naming the progress role only.
    changed.clear();
    // Loading has already inserted rows, so the count starts again from zero.
    inserted.clear();
    core2host_entity::TransferringContext progress;
    progress.set_transferredsize(77);
    source.receivedRecordChanged(1, &progress);
    ASSERT_TRUE(pumpUntil([&] { return changed.count() == 1; }));
    // Another round of the loop lets a surplus second signal arrive, which the repeated count
    // would then catch.
    pumpQueued();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{RecordListModelBase::ProgressRole});
    EXPECT_EQ(inserted.count(), 0);

    // A new transfer is one insert at the top.
    receiveRecords[9] = receiveRecord(9, S::TRANSFER_STATUS_PENDING);
    // Record 9 is scripted before the event because the event carries only an id, and a lookup
    // would otherwise answer "gone".
    source.newReceivedRecord(9);
    ASSERT_TRUE(pumpUntil([&] { return inserted.count() == 1; }));
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(model.rowOf(9), 0);
    // The insert at the top pushed record 3 from row 2 to row 3.
    EXPECT_EQ(model.rowOf(3), 3);

    // A first page again: rows that went are removed, the rest stays.
    receivePage(0, {receiveRecord(9, S::TRANSFER_STATUS_PENDING), receiveRecord(2, S::TRANSFER_STATUS_CANCELLED)},
                false, 0);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The rows are now 9, 1, 2, 3 and the new first page holds 9 and 2, so 1 and 3 have to go. How
    // the removals are grouped is left open, hence at least one signal.
    model.loadRecords();
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 2; }));
    EXPECT_GE(removed.count(), 1);
    // A reset would make views lose selection and scroll position, so none may have occurred since
    // the spies were set up.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.data(model.index(1), RecordListModelBase::StatusRole).toInt(), int(S::TRANSFER_STATUS_CANCELLED));
}

TEST_F(RecordListModelTest, SendModelUnderTheTester)
{
    sendPage(0, {sendRecord(1, S::TRANSFER_STATUS_TRANSFERRING)}, false, 0);
    SendRecordListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setHolder(std::make_unique<SendRecordListCubit>(ads.get(), &source));
    model.init();
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 1; }));
    // Created after the load, so the first entry comes from the events below.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    sendRecords[1] = sendRecord(1, S::TRANSFER_STATUS_PAUSED);
    sendRecords[1].mutable_pausedcontext()->set_pausedby("TRANSFER_PAUSED_BY_RECEIVER");
    sendRecords[4] = sendRecord(4, S::TRANSFER_STATUS_PENDING);
    // Record 1 is in the list and changes in place, while 4 is unknown and is inserted above it.
    // That is why record 1 is read at row 1 afterwards.
    source.sentRecordChanged(1);
    source.sentRecordChanged(4);
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 2 && changed.count() >= 1; }));
    EXPECT_EQ(model.data(model.index(1), RecordListModelBase::PausedByRole).toString(),
              QStringLiteral("TRANSFER_PAUSED_BY_RECEIVER"));
    // The third argument of dataChanged lists the changed roles. The status moved from
    // transferring to paused, but the device stayed the same and must not be named.
    const auto roles = changed[0][2].value<QList<int>>();
    EXPECT_TRUE(roles.contains(RecordListModelBase::StatusRole));
    EXPECT_FALSE(roles.contains(RecordListModelBase::DeviceNameRole));
}

} // namespace
} // namespace pelu
