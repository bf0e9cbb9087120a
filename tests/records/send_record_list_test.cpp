/*
 * Checks how the list of sent records follows change events when the core is scripted. Each test
 * fills the first page, starts the holder and raises events by id; the holder then fetches the
 * record and places or updates its row. The tests cover the order of rows, the advertising call on
 * completion, the fallback when devices cannot be fetched, and the queueing of updates to one
 * record.
 */
#include "record_list_fixture.h"

namespace pelu {
namespace {

using namespace pelu::test;
using S = core2host_entity::TransferStatus;
using Ids = std::vector<uint64_t>;

class SendRecordListTest : public RecordListFixture {
protected:
    // Returns as soon as the first load is over, whether or not it succeeded, so a test of a
    // failing load can use it too.
    std::unique_ptr<SendRecordListCubit> start()
    {
        auto cubit = std::make_unique<SendRecordListCubit>(ads.get(), &source);
        auto task = cubit->init();
        EXPECT_TRUE(pumpUntil([&] { return cubit->status() != RecordListStatus::firstLoading; }));
        return cubit;
    }
};

TEST_F(SendRecordListTest, PagesUpdatesAndTheAdvertisingController)
{
    // The receiver "nobody" is not among the known devices, so row 2 is expected to hold an empty
    // device and still be listed.
    sendPage(0, {sendRecord(1, S::TRANSFER_STATUS_COMPLETED), sendRecord(2, S::TRANSFER_STATUS_TRANSFERRING, "nobody")},
             false, 0);
    auto cubit = start();
    EXPECT_EQ(ids(*cubit), (Ids{1, 2}));
    EXPECT_TRUE(messagesEqual(*cubit->state().byId.value(2)->remoteDeviceInfo, core2host_entity::DeviceInfo()));
    EXPECT_EQ(adCalls(), 0) << "a page of completed records";

    // The record must be in place before the event, because the event makes the holder fetch it.
    // Id 5 is new and goes on top; id 2 below is known and keeps its position.
    sendRecords[5] = sendRecord(5, S::TRANSFER_STATUS_PENDING);
    source.sentRecordChanged(5);
    ASSERT_TRUE(pumpUntil([&] { return ids(*cubit).size() == 3; }));
    EXPECT_EQ(ids(*cubit), (Ids{5, 1, 2}));

    sendRecords[2] = sendRecord(2, S::TRANSFER_STATUS_COMPLETED);
    source.sentRecordChanged(2);
    ASSERT_TRUE(pumpUntil([&] { return adCalls() == 1; }));
    EXPECT_EQ(ids(*cubit), (Ids{5, 1, 2}));
    source.sentRecordChanged(2);
    // Three fetches are expected by now: one for id 5 and two for id 2. Waiting for the last one
    // to be applied gives a second advertising call the chance to show up before the count is
    // checked.
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getSendRecord_calls == 3; }));
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isUpdateInFlight(2); }));
    pumpQueued();
    EXPECT_EQ(adCalls(), 1) << "completed twice in a row counts once";

    // Received-record events do not reach the sent list.
    source.newReceivedRecord(5);
    source.receivedRecordChanged(5);
    pumpQueued();
    EXPECT_EQ(fake.caller.getSendRecord_calls, 3);
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 0);
}

TEST_F(SendRecordListTest, FailedDeviceListKeepsTheDeviceOfTheRow)
{
    sendPage(0, {sendRecord(1, S::TRANSFER_STATUS_PENDING)}, false, 0);
    auto cubit = start();
    // The first page has already loaded with its device, so only the updates meet the failure: row
    // 1 can keep what it had, while row 4 has nothing earlier to fall back on.
    devicesFail = true;
    sendRecords[1] = sendRecord(1, S::TRANSFER_STATUS_TRANSFERRING);
    sendRecords[4] = sendRecord(4, S::TRANSFER_STATUS_PENDING);
    source.sentRecordChanged(1);
    source.sentRecordChanged(4);
    ASSERT_TRUE(pumpUntil([&] {
        return cubit->state().byId.contains(4) &&
            cubit->state().byId.value(1)->record().status() == S::TRANSFER_STATUS_TRANSFERRING;
    }));
    EXPECT_EQ(cubit->state().byId.value(1)->remoteDeviceInfo->devicename(), "Laptop A");
    EXPECT_TRUE(messagesEqual(*cubit->state().byId.value(4)->remoteDeviceInfo, core2host_entity::DeviceInfo()));
}

TEST_F(SendRecordListTest, AnOlderAnswerNeverReplacesANewerRecord)
{
    sendPage(0, {sendRecord(1, S::TRANSFER_STATUS_PENDING)}, false, 0);
    auto cubit = start();
    // Holding the answers keeps the first fetch open while the second event arrives.
    fake.caller.getSendRecord_hold = true;
    source.sentRecordChanged(1);
    source.sentRecordChanged(1);
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getSendRecord_pending.size() == 1; }));
    pumpQueued();
    EXPECT_EQ(fake.caller.getSendRecord_pending.size(), 1u) << "the second event waits for the first fetch";
    core2host::Response_GetSendRecord answer;
    *answer.mutable_sendrecord() = sendRecord(1, S::TRANSFER_STATUS_TRANSFERRING);
    fake.caller.getSendRecord_pending[0].reply(answer);
    // The second fetch goes out only after the first is answered, so its cancelled status is
    // applied last and the older answer cannot overwrite it.
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getSendRecord_pending.size() == 2; }));
    *answer.mutable_sendrecord() = sendRecord(1, S::TRANSFER_STATUS_CANCELLED);
    fake.caller.getSendRecord_pending[1].reply(answer);
    ASSERT_TRUE(pumpUntil([&] { return !cubit->_isUpdateInFlight(1); }));
    EXPECT_EQ(cubit->state().byId.value(1)->record().status(), S::TRANSFER_STATUS_CANCELLED);
}

} // namespace
} // namespace pelu
