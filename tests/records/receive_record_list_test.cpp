/*
 * Drives ReceiveRecordListCubit against scripted answers and checks its rows, their order, its
 * status and the hook calls. A test first lays down what the fake core will answer, then calls the
 * holder or emits a signal on `source`, and then pumps the event loop until the state shows the
 * result. Where the order of answers matters, a _hold flag parks requests in a _pending list and
 * the test answers them by hand. To show that something does not happen, the tests run pumpQueued
 * first, so that work already queued has had its chance.
 */
#include "record_list_fixture.h"

namespace pelu {
namespace {

using namespace pelu::test;
using S = core2host_entity::TransferStatus;
using Ids = std::vector<uint64_t>;

class ReceiveRecordListTest : public RecordListFixture {
protected:
    // The page for cursor 0 has to be scripted before this call, because init() asks for it. The
    // signal is connected before init(), so emissions from the first load are counted too. It
    // returns once the first load has ended, in success or in error, so a test that cares checks
    // the status itself.
    std::unique_ptr<ReceiveRecordListCubit> start()
    {
        auto cubit = std::make_unique<ReceiveRecordListCubit>(ads.get(), &source);
        QObject::connect(cubit.get(), &RecordListHolder::stateChanged, [this] { ++emitted; });
        auto task = cubit->init();
        EXPECT_TRUE(pumpUntil([&] { return cubit->status() != RecordListStatus::firstLoading; }));
        return cubit;
    }
    // Never reset, so a test compares it with a value taken just before the step it looks at.
    int emitted = 0;
};

TEST_F(ReceiveRecordListTest, PagesWithRepeatsAndFailures)
{
    // A page is filed under the cursor that asks for it and names the cursor of the next one. This
    // test follows the chain 0, 7, 11.
    receivePage(0,
                {receiveRecord(3, S::TRANSFER_STATUS_COMPLETED), receiveRecord(2, S::TRANSFER_STATUS_PENDING),
                 receiveRecord(3, S::TRANSFER_STATUS_FAILED)},
                true, 7);
    auto cubit = start();
    EXPECT_EQ(cubit->status(), RecordListStatus::loaded);
    EXPECT_EQ(ids(*cubit), (Ids{3, 2})) << "a repeated id keeps the first place";
    EXPECT_EQ(cubit->state().byId.value(3)->record().status(), S::TRANSFER_STATUS_FAILED) << "with the later data";
    EXPECT_EQ(cubit->state().byId.value(2)->remoteDeviceInfo->devicename(), "Laptop A");
    EXPECT_TRUE(cubit->hasMore());
    EXPECT_TRUE(hook.calls.empty()) << "a page of completed records runs no hook";
    EXPECT_EQ(adCalls(), 0);

    // A further page repeats 2 (replaced in place) and adds 9 from a sender nobody knows.
    receivePage(7,
                {receiveRecord(2, S::TRANSFER_STATUS_TRANSFERRING), receiveRecord(9, S::TRANSFER_STATUS_PENDING, "x")},
                true, 11);
    auto more = cubit->loadMore();
    ASSERT_TRUE(pumpUntil([&] { return ids(*cubit).size() == 3; }));
    EXPECT_EQ(ids(*cubit), (Ids{3, 2, 9}));
    EXPECT_EQ(cubit->state().byId.value(2)->record().status(), S::TRANSFER_STATUS_TRANSFERRING);
    // An unknown sender gives an empty DeviceInfo, not a null pointer, so a row's device can be
    // read without a check.
    EXPECT_TRUE(messagesEqual(*cubit->state().byId.value(9)->remoteDeviceInfo, core2host_entity::DeviceInfo()));

    struct Failure {
        const char* name;
        bool pageFails;
        bool devicesFail;
        const char* line;
    };
    // The two failures hit different steps of one load. In the second case page 11 itself arrives
    // and only the device list fails, which shows that neither the rows nor the cursor move until
    // both answers are in.
    for (const Failure f : {Failure{"page", true, false, "加载接收记录失败: no page"},
                            Failure{"device list", false, true, "加载设备信息失败: no devices"}}) {
        // With nothing filed under 11, the request for it fails with "no page".
        if (f.pageFails)
            receivePages.erase(11);
        else
            receivePage(11, {receiveRecord(20, S::TRANSFER_STATUS_PENDING)}, false, 0);
        devicesFail = f.devicesFail;
        auto failing = cubit->loadMore();
        ASSERT_TRUE(pumpUntil([&] { return cubit->status() == RecordListStatus::error; })) << f.name;
        EXPECT_EQ(ids(*cubit), (Ids{3, 2, 9})) << f.name;
        EXPECT_TRUE(log.text().contains(QString::fromUtf8(f.line))) << f.name;
        // The cursor stayed: once things work again the same page comes next.
        devicesFail = false;
        // Puts the page back in the first case, and in the second files the same page again. The
        // retry asks with cursor 11, so 20 is added behind 3, 2 and 9.
        receivePage(11, {receiveRecord(20, S::TRANSFER_STATUS_PENDING)}, false, 0);
        auto retry = cubit->loadMore();
        ASSERT_TRUE(pumpUntil([&] { return cubit->status() == RecordListStatus::loaded; })) << f.name;
        EXPECT_EQ(ids(*cubit), (Ids{3, 2, 9, 20})) << f.name;
        // Back to where the failure happened for the next case.
        receivePage(0, {receiveRecord(3, S::TRANSFER_STATUS_FAILED), receiveRecord(2, S::TRANSFER_STATUS_TRANSFERRING)},
                    true, 7);
        // Loading afresh starts from cursor 0 again and drops the rows of the further pages.
        auto reload = cubit->loadRecords();
        ASSERT_TRUE(pumpUntil([&] { return cubit->status() == RecordListStatus::loaded; }));
        // Page 7 is still filed from above, so this brings 9 back and leaves the cursor at 11,
        // where the next case expects it.
        auto again = cubit->loadMore();
        ASSERT_TRUE(pumpUntil([&] { return ids(*cubit).size() == 3; }));
    }
}

TEST_F(ReceiveRecordListTest, LoadMoreDoesNothingWithoutAWayForward)
{
    // Each guard of loadMore has its case. Without more pages neither call may send a request.
    // With the first request held, the second call has to see that a load is running, so one
    // request goes out and not two.
    struct Case {
        const char* name;
        bool hasMore;
        bool holdFirstMore;
    };
    for (const Case c : {Case{"no more pages", false, false}, Case{"already loading more", true, true}}) {
        receivePages.clear();
        receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_PENDING)}, c.hasMore, 5);
        receivePage(5, {receiveRecord(2, S::TRANSFER_STATUS_PENDING)}, false, 0);
        auto cubit = start();
        // Taken after start(), so the request made by init() is not counted.
        const int before = fake.caller.pagePullReceiveRecords_calls;
        fake.caller.pagePullReceiveRecords_hold = c.holdFirstMore;
        auto first = cubit->loadMore();
        auto second = cubit->loadMore();
        pumpQueued();
        EXPECT_EQ(fake.caller.pagePullReceiveRecords_calls - before, c.hasMore ? 1 : 0) << c.name;
        fake.caller.pagePullReceiveRecords_hold = false;
        // Lets the parked first call finish before its holder goes out of scope at the end of this
        // pass. In the other case the list is empty.
        for (auto& pending : fake.caller.pagePullReceiveRecords_pending)
            pending.fail();
        fake.caller.pagePullReceiveRecords_pending.clear();
        pumpQueued();
    }
    // Before any page gave a cursor.
    ReceiveRecordListCubit fresh(ads.get(), &source);
    // init() never ran on this holder, so it has no cursor to go on from, and loadMore must not
    // act as a first load.
    auto task = fresh.loadMore();
    pumpQueued();
    EXPECT_EQ(fresh.status(), RecordListStatus::firstLoading);
}

TEST_F(ReceiveRecordListTest, UpdatesKeepOrTakeTheTopAndRunTheHookOnce)
{
    receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING), receiveRecord(2, S::TRANSFER_STATUS_PENDING)},
                false, 0);
    auto cubit = start();

    // The signal carries only the id and the holder fetches the data itself, so the scripted
    // record has to be in place before the signal.
    receiveRecords[2] = receiveRecord(2, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 40);
    source.receivedRecordChanged(2);
    ASSERT_TRUE(
        pumpUntil([&] { return cubit->state().byId.value(2)->record().status() == S::TRANSFER_STATUS_TRANSFERRING; }));
    EXPECT_EQ(ids(*cubit), (Ids{1, 2})) << "a listed transfer keeps its place";

    receiveRecords[8] = receiveRecord(8, S::TRANSFER_STATUS_COMPLETED);
    source.newReceivedRecord(8);
    ASSERT_TRUE(pumpUntil([&] { return ids(*cubit).size() == 3; }));
    EXPECT_EQ(ids(*cubit), (Ids{8, 1, 2})) << "a new transfer goes on top";
    // Waited for apart from the row, so the test does not assume that the hook has run by the time
    // the row is listed.
    ASSERT_TRUE(pumpUntil([&] { return hook.calls.size() == 1; }));
    EXPECT_EQ(hook.calls, (Ids{8})) << "first seen completed";
    EXPECT_EQ(adCalls(), 1);

    receiveRecords[2] = receiveRecord(2, S::TRANSFER_STATUS_COMPLETED);
    source.receivedRecordChanged(2);
    ASSERT_TRUE(pumpUntil([&] { return hook.calls.size() == 2; }));
    // The record was completed before this event and still is. The hook belongs to the change into
    // completed, so fetching the same status again must not add a second 2.
    source.receivedRecordChanged(2);
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isUpdateInFlight(2); }));
    pumpQueued();
    EXPECT_EQ(hook.calls, (Ids{8, 2}));
    EXPECT_EQ(adCalls(), 2);

    receiveRecords.erase(1);
    // The count is compared and not just the row, so an emission with unchanged content would also
    // be noticed.
    const int before = emitted;
    source.receivedRecordChanged(1);
    ASSERT_TRUE(pumpUntil([&] { return log.text().contains(QStringLiteral("拉取单条记录失败, transferId: 1")); }));
    EXPECT_EQ(emitted, before) << "a failed fetch leaves the row";
}

// The core removes some records (what strangers' unanswered offers leave, past the newest few)
// and tells of each as changed: a listed row whose record the core no longer has leaves the
// list; any other failure leaves it.
TEST_F(ReceiveRecordListTest, ARecordTheCoreNoLongerHasLeavesTheList)
{
    // A row leaves only when two things agree: the fetch was refused with FFI_CALL_ERROR, and the
    // batch request then succeeded without the id. A timeout says nothing about whether the record
    // exists, so no check follows it and its stillKnown value is not used.
    struct Case {
        const char* name;
        AppErrorCode fetchFails;
        std::optional<bool> stillKnown; // the batch's answer; none when it fails
        bool leaves;
    };
    for (const Case c : {Case{"removed", AppErrorCode::FFI_CALL_ERROR, false, true},
                         Case{"still known", AppErrorCode::FFI_CALL_ERROR, true, false},
                         Case{"the check fails", AppErrorCode::FFI_CALL_ERROR, std::nullopt, false},
                         Case{"timed out", AppErrorCode::FFI_CALL_REQUEST_TIMEOUT, false, false}}) {
        receivePage(0, {receiveRecord(3, S::TRANSFER_STATUS_FAILED), receiveRecord(2, S::TRANSFER_STATUS_FAILED)},
                    false, 0);
        auto cubit = start();
        ASSERT_EQ(ids(*cubit), (Ids{3, 2})) << c.name;
        fake.caller.getReceiveRecord_handler = [&](const core2host::Request_GetReceiveRecord&) {
            return Result<core2host::Response_GetReceiveRecord>{std::nullopt, AppError{c.fetchFails, "failed", {}}};
        };
        const int checksBefore = fake.caller.batchGetReceiveRecords_calls;
        fake.caller.batchGetReceiveRecords_handler = [&](const core2host::Request_BatchGetReceiveRecords& request) {
            EXPECT_EQ(request.transferids_size(), 1) << c.name;
            if (!c.stillKnown)
                return Result<core2host::Response_BatchGetReceiveRecords>{
                    std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, "failed", {}}};
            // The answer maps ids to records. A successful answer that lacks id 2 is what tells
            // the holder that the record is gone.
            core2host::Response_BatchGetReceiveRecords answer;
            if (*c.stillKnown)
                (*answer.mutable_receiverecords())[2] = receiveRecord(2, S::TRANSFER_STATUS_FAILED);
            return ok(answer);
        };
        source.receivedRecordChanged(2);
        // The call count is part of the condition because the in-flight flag is also false before
        // the fetch has begun.
        ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_calls > 0 && !cubit->_isUpdateInFlight(2); }))
            << c.name;
        pumpQueued();
        EXPECT_EQ(ids(*cubit), c.leaves ? Ids{3} : (Ids{3, 2})) << c.name;
        EXPECT_EQ(cubit->state().byId.contains(2), !c.leaves) << c.name;
        EXPECT_EQ(fake.caller.batchGetReceiveRecords_calls - checksBefore,
                  c.fetchFails == AppErrorCode::FFI_CALL_ERROR ? 1 : 0)
            << c.name << ": only a refused fetch is checked";
        // Otherwise the next pass would find this pass's fetch in the count and could stop waiting
        // too early.
        fake.caller.getReceiveRecord_calls = 0;
    }
}

TEST_F(ReceiveRecordListTest, EventsDuringAFetchFoldIntoOneMore)
{
    receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_PENDING)}, false, 0);
    auto cubit = start();
    // Keeps the first fetch unanswered, so the three events that follow arrive while it is still
    // out.
    fake.caller.getReceiveRecord_hold = true;
    source.receivedRecordChanged(1);
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_pending.size() == 1; }));
    for (int i = 0; i < 3; ++i)
        source.receivedRecordChanged(1);
    pumpQueued();
    // The events are only remembered for now; a second fetch beside the first could let an older
    // answer land last.
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 1);
    core2host::Response_GetReceiveRecord answer;
    *answer.mutable_receiverecord() = receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 10);
    fake.caller.getReceiveRecord_pending[0].reply(answer);
    // The first answer may predate those events, so one further fetch is due. Answered requests
    // stay in the list, which makes the new one entry 1 and the size 2.
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_pending.size() == 2; }));
    *answer.mutable_receiverecord() = receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 60);
    fake.caller.getReceiveRecord_pending[1].reply(answer);
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isUpdateInFlight(1); }));
    pumpQueued();
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 2) << "three events during the fetch: exactly one more";
    // The value 60 comes from the second answer; 10 would mean that the follow-up was fetched but
    // not applied.
    EXPECT_EQ(cubit->state().byId.value(1)->effectiveProgress()->transferredsize(), 60u);
}

TEST_F(ReceiveRecordListTest, LiveProgressChangesOneRowOnly)
{
    receivePage(
        0,
        {receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 5), receiveRecord(2, S::TRANSFER_STATUS_PENDING)},
        false, 0);
    auto cubit = start();
    // A copy of the state taken before any event. The checks below compare its pointers with the
    // current ones, so a row that was rebuilt with equal content would still fail.
    const auto before = cubit->state();
    core2host_entity::TransferringContext progress;
    progress.set_transferredsize(70);
    progress.set_totalsize(100);

    source.receivedRecordChanged(99, &progress);
    pumpQueued();
    EXPECT_TRUE(cubit->state() == before) << "an unlisted transfer changes nothing";

    source.receivedRecordChanged(1, &progress);
    ASSERT_TRUE(pumpUntil([&] {
        return cubit->state().byId.value(1)->runtimeProgress != nullptr &&
            cubit->state().byId.value(1)->runtimeProgress->transferredsize() == 70;
    }));
    const auto row = cubit->state().byId.value(1);
    const auto old = before.byId.value(1);
    EXPECT_EQ(row->receiveRecord, old->receiveRecord) << "the record is shared, not copied";
    EXPECT_EQ(row->previewData, old->previewData);
    EXPECT_EQ(cubit->state().byId.value(2), before.byId.value(2));
    EXPECT_EQ(cubit->state().orderedIds, before.orderedIds);
    // An event that carries progress is applied directly, so frequent progress does not cost a
    // request each time.
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 0);

    // A fetched record without progress keeps the live progress.
    receiveRecords[1] = receiveRecord(1, S::TRANSFER_STATUS_PAUSED);
    source.receivedRecordChanged(1);
    ASSERT_TRUE(
        pumpUntil([&] { return cubit->state().byId.value(1)->record().status() == S::TRANSFER_STATUS_PAUSED; }));
    // The fetched record has no progress and the old record with its 5 is gone, so 70 can come
    // only from the live event kept on the row.
    ASSERT_NE(cubit->state().byId.value(1)->effectiveProgress(), nullptr);
    EXPECT_EQ(cubit->state().byId.value(1)->effectiveProgress()->transferredsize(), 70u);
}

TEST_F(ReceiveRecordListTest, PageRowsCarryNoLiveProgressOfTheirOwn)
{
    receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 5)}, false, 0);
    auto cubit = start();
    const auto row = cubit->state().byId.value(1);
    // Progress that came inside a record stays in the record. If it were copied to
    // runtimeProgress, it would outlive the record, which the second half of this test rules out.
    EXPECT_EQ(row->runtimeProgress, nullptr);
    ASSERT_NE(row->effectiveProgress(), nullptr);
    EXPECT_EQ(row->effectiveProgress()->transferredsize(), 5u) << "the record's own progress shows";

    receiveRecords[1] = receiveRecord(1, S::TRANSFER_STATUS_PAUSED);
    source.receivedRecordChanged(1);
    ASSERT_TRUE(
        pumpUntil([&] { return cubit->state().byId.value(1)->record().status() == S::TRANSFER_STATUS_PAUSED; }));
    // Unlike in the test above, no live event came before the pause. The 5 went away with the old
    // record, so nothing is left to show.
    EXPECT_EQ(cubit->state().byId.value(1)->effectiveProgress(), nullptr) << "the page's numbers are not kept";
}

TEST_F(ReceiveRecordListTest, FailedDeviceListDuringAnUpdateKeepsTheDevice)
{
    receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_PENDING)}, false, 0);
    auto cubit = start();
    // Set only after start(), so row 1 already has its device when the list starts to fail.
    devicesFail = true;
    receiveRecords[1] = receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING);
    // Has no earlier row to take a device from, so it is listed with an empty one. A failed device
    // list must not keep a new transfer out of the list.
    receiveRecords[5] = receiveRecord(5, S::TRANSFER_STATUS_PENDING);
    source.receivedRecordChanged(1);
    source.newReceivedRecord(5);
    ASSERT_TRUE(pumpUntil([&] {
        return cubit->state().byId.contains(5) &&
            cubit->state().byId.value(1)->record().status() == S::TRANSFER_STATUS_TRANSFERRING;
    }));
    EXPECT_EQ(cubit->state().byId.value(1)->remoteDeviceInfo->devicename(), "Laptop A");
    EXPECT_TRUE(messagesEqual(*cubit->state().byId.value(5)->remoteDeviceInfo, core2host_entity::DeviceInfo()));
}

TEST_F(ReceiveRecordListTest, CloseWithWorkInFlightEmitsNothing)
{
    // Closing is tried at both points where the holder waits for the core: during a page request,
    // and during the fetch of a single record.
    struct Case {
        const char* name;
        bool holdPage;
    };
    for (const Case c : {Case{"page step", true}, Case{"update", false}}) {
        // Answered requests of the previous pass are still in these lists, and the waits and index
        // 0 below rely on finding just this pass's request.
        fake.caller.pagePullReceiveRecords_pending.clear();
        fake.caller.getReceiveRecord_pending.clear();
        receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_PENDING)}, false, 0);
        // Built by hand because start() waits for the first load to end, which cannot happen while
        // the page is held.
        auto cubit = std::make_unique<ReceiveRecordListCubit>(ads.get(), &source);
        int count = 0;
        QObject::connect(cubit.get(), &RecordListHolder::stateChanged, [&] { ++count; });
        fake.caller.pagePullReceiveRecords_hold = c.holdPage;
        fake.caller.getReceiveRecord_hold = true;
        auto init = cubit->init();
        if (!c.holdPage) {
            ASSERT_TRUE(pumpUntil([&] { return cubit->status() == RecordListStatus::loaded; }));
            source.receivedRecordChanged(1);
            ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_pending.size() == 1; }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return fake.caller.pagePullReceiveRecords_pending.size() == 1; }));
        }
        // Taken once the request is parked, so the emissions of a normal first load are not held
        // against close().
        const int before = count;
        auto closing = cubit->close();
        if (c.holdPage) {
            core2host::Response_PagePullReceiveRecords page;
            *page.add_receiverecords() = receiveRecord(1, S::TRANSFER_STATUS_COMPLETED);
            fake.caller.pagePullReceiveRecords_pending[0].reply(page);
        } else {
            // The row was pending, so this answer would run the hook if it were still applied. The
            // empty hook list shows that the late answer was dropped.
            core2host::Response_GetReceiveRecord answer;
            *answer.mutable_receiverecord() = receiveRecord(1, S::TRANSFER_STATUS_COMPLETED);
            fake.caller.getReceiveRecord_pending[0].reply(answer);
        }
        pumpQueued();
        EXPECT_EQ(count, before) << c.name;
        EXPECT_TRUE(hook.calls.empty()) << c.name;
        // Destroying the holder with an answer still out is safe too.
        source.receivedRecordChanged(1);
        cubit.reset();
        pumpQueued();
        fake.caller.pagePullReceiveRecords_hold = false;
        fake.caller.getReceiveRecord_hold = false;
    }
}

TEST_F(ReceiveRecordListTest, WarmupNeverWritesOverANewerRecord)
{
    receivePage(0, {receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 10)}, false, 0);
    auto cubit = start();
    // The warm-up that follows the first load has to be over before the check is replaced, so that
    // `checked` holds only what this test sets off.
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isWarmupRunning(); }));
    // A check that waits until the test lets it go and then finds every file gone.
    auto gate = std::make_shared<Gate>();
    std::vector<PreviewDataPtr> checked;
    // Stands in for the look at the disk. It notes which preview it was given and returns a
    // changed copy, so an applied result can be told from its input by pointer and by
    // localAvailable.
    cubit->setHydrateForTesting([&checked, gate](PreviewDataPtr data) -> QCoro::Task<PreviewDataPtr> {
        checked.push_back(data);
        co_await gate->wait();
        QList<PreviewEntry> entries = data->entries();
        for (auto& entry : entries)
            entry.localAvailable = false;
        co_return data->copyWith(entries);
    });
    cubit->warmupPreviewForIds({1});
    // The check runs up to the gate within the call, so its input is already noted without
    // pumping.
    ASSERT_EQ(checked.size(), 1u);
    receiveRecords[1] = receiveRecord(1, S::TRANSFER_STATUS_TRANSFERRING, "peer-a", 90);
    // Moves the record from 10 to 90 while the check of the older row is still parked at the gate.
    cubit->_updateRecordByTransferId(1);
    ASSERT_TRUE(pumpUntil([&] { return cubit->state().byId.value(1)->effectiveProgress()->transferredsize() == 90; }));
    // Kept to tell the updated row's preview, before its own check, from the older row's preview
    // and from any checked copy.
    const PreviewDataPtr newer = cubit->state().byId.value(1)->previewData;

    // The parked check now ends with a result for the row as it was at 10. Writing that whole row
    // back would undo the 90, so it must not replace what the update stored.
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isWarmupRunning() && !cubit->_isUpdateInFlight(1); }));
    pumpQueued();
    const auto row = cubit->state().byId.value(1);
    EXPECT_EQ(row->record().transferringcontext().transferredsize(), 90u)
        << "the warm-up of the older row must not bring the older record back";
    ASSERT_EQ(checked.size(), 2u) << "the update queued its own check";
    EXPECT_EQ(checked[1], newer);
    // The checked copy is a new object, so the pointer must have changed; if the second result had
    // been dropped as well, the row would still hold `newer`.
    EXPECT_NE(row->previewData, newer) << "the newer row's own check was applied";
    EXPECT_FALSE(row->previewData->entries().at(0).localAvailable);
}

} // namespace
} // namespace pelu
