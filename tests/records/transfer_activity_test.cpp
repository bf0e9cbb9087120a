/*
 * Runs the transfer activity tracker and the cubit above it against fakes. The tracker is fed a
 * table of statuses and checked for the event and both marks after every step. For the cubit, a
 * notice from the fake source names a record, the cubit fetches it through the fake caller, and
 * the status in the answer leads to state, delivered events and reports. Answers arrive
 * asynchronously, so handlers are set before a notice goes out, pumpUntil waits for what must
 * happen, and pumpQueued lets late work finish before a check that nothing came of it.
 */
#include "foundation/unawaited_task.h"
#include "monitoring/transfer_rum_reporter.h"
#include "records/transfer_activity_cubit.h"
#include "records_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelu {
namespace {

using namespace pelu::test;
using S = core2host_entity::TransferStatus;
using D = TransferActivityDirection;
using E = TransferActivityEvent;

// Each case gets a new tracker and its steps run in order, so the marks a step expects include
// what earlier steps left behind. In the last case ids 1 and 2 are both receiving: completing 1
// keeps receiveActive true because 2 is paused, and the unknown status for 2 then clears it.
TEST(TransferActivityTrackerTest, EventsAndMarks)
{
    struct Step {
        D direction;
        uint64_t id;
        S status;
        // No value means the call must return no event. Completed sent twice gives one event,
        // while failed fires again once a transferring status has come between.
        std::optional<E> event;
        // Marks as they must read after the step; pending, paused and transferring count as under
        // way.
        bool sendActive;
        bool receiveActive;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first seen completed fires once",
         {{D::receive, 1, S::TRANSFER_STATUS_COMPLETED, E::receiveCompleted, false, false},
          {D::receive, 1, S::TRANSFER_STATUS_COMPLETED, std::nullopt, false, false}}},
        {"failed, transferring, failed fires twice",
         {{D::send, 1, S::TRANSFER_STATUS_FAILED, E::sendFailed, false, false},
          {D::send, 1, S::TRANSFER_STATUS_TRANSFERRING, std::nullopt, true, false},
          {D::send, 1, S::TRANSFER_STATUS_FAILED, E::sendFailed, false, false}}},
        {"cancelled fires nothing and clears the mark",
         {{D::receive, 1, S::TRANSFER_STATUS_PENDING, std::nullopt, false, true},
          {D::receive, 1, S::TRANSFER_STATUS_CANCELLED, std::nullopt, false, false}}},
        {"directions are apart, also for one id",
         {{D::receive, 7, S::TRANSFER_STATUS_TRANSFERRING, std::nullopt, false, true},
          {D::send, 7, S::TRANSFER_STATUS_PAUSED, std::nullopt, true, true},
          {D::send, 7, S::TRANSFER_STATUS_COMPLETED, E::sendCompleted, false, true},
          {D::receive, 7, S::TRANSFER_STATUS_COMPLETED, E::receiveCompleted, false, false}}},
        {"a mark holds while any transfer is under way",
         {{D::receive, 1, S::TRANSFER_STATUS_TRANSFERRING, std::nullopt, false, true},
          {D::receive, 2, S::TRANSFER_STATUS_PAUSED, std::nullopt, false, true},
          {D::receive, 1, S::TRANSFER_STATUS_COMPLETED, E::receiveCompleted, false, true},
          {D::receive, 2, S::TRANSFER_STATUS_UNKNOWN, std::nullopt, false, false}}},
    };
    for (const auto& c : cases) {
        TransferActivityTracker tracker;
        int i = 0;
        for (const auto& step : c.steps) {
            EXPECT_EQ(tracker.onStatusChanged(step.direction, step.id, step.status), step.event) << c.name << " #" << i;
            EXPECT_EQ(tracker.sendActive(), step.sendActive) << c.name << " #" << i;
            EXPECT_EQ(tracker.receiveActive(), step.receiveActive) << c.name << " #" << i;
            ++i;
        }
    }
}

// Members are destroyed in reverse order, so the cubit goes before the source whose address it was
// given and before the fake caller that answers it.
class TransferActivityCubitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reporter is reached through static calls, so what an earlier test left in it would
        // show up in this one.
        TransferRumReporter::resetForTesting();
        TransferRumReporter::setSinkForTesting(
            [this](const QString& name, const QVariantMap&, bool) { reported << name; });
        cubit = std::make_unique<TransferActivityCubit>(&source);
        // Both listeners are attached before init, so nothing the cubit emits from then on is
        // missed.
        events = cubit->events().subscribe([this](const E& e) { delivered.push_back(e); });
        QObject::connect(cubit.get(), &TransferActivityCubit::stateChanged, [this] { ++stateChanges; });
        cubit->init();
    }
    void TearDown() override
    {
        // The sink captures the fixture, so it is taken out before the fixture's members go away.
        TransferRumReporter::setSinkForTesting({});
        TransferRumReporter::resetForTesting();
    }

    // Answers later fetches with the given status under whatever id was asked for. Calling it
    // again replaces the handler, which lets a test move one record from status to status.
    void answerReceive(S status)
    {
        fake.caller.getReceiveRecord_handler = [status](const core2host::Request_GetReceiveRecord& request) {
            core2host::Response_GetReceiveRecord response;
            *response.mutable_receiverecord() = receiveRecord(request.transferid(), status);
            return ok(response);
        };
    }

    LogCapture log;
    ScopedFakeCaller fake;
    FakeEventSource source;
    std::unique_ptr<TransferActivityCubit> cubit;
    Subscription events;
    std::vector<E> delivered;
    QStringList reported;
    int stateChanges = 0;
};

TEST_F(TransferActivityCubitTest, EventToStateEventAndReport)
{
    answerReceive(S::TRANSFER_STATUS_TRANSFERRING);
    source.newReceivedRecord(5);
    ASSERT_TRUE(pumpUntil([&] { return cubit->receiveActive(); }));
    EXPECT_FALSE(cubit->sendActive());
    EXPECT_EQ(stateChanges, 1);

    // The notice carries just the id, so the new status has to be in place before it is sent.
    answerReceive(S::TRANSFER_STATUS_COMPLETED);
    source.receivedRecordChanged(5);
    ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered[0], E::receiveCompleted);
    EXPECT_FALSE(cubit->receiveActive());
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(reported, (QStringList{"transfer_start", "transfer_complete"}));

    const QString text = log.text();
    const QStringList lines = {
        "[传输活动] Cubit init，开始订阅记录变更事件",
        "[传输活动] 收到新接收记录事件, transferId: 5",
        "[传输活动] 接收记录状态, transferId: 5, status: TRANSFER_STATUS_TRANSFERRING",
        "[传输活动] 应用状态, direction: TransferActivityDirection.receive, transferId: 5, status: "
        "TRANSFER_STATUS_TRANSFERRING -> sendActive: false, receiveActive: true, event: null",
        "[传输活动] 收到接收记录变更事件, transferId: 5",
        "[传输活动] 应用状态, direction: TransferActivityDirection.receive, transferId: 5, status: "
        "TRANSFER_STATUS_COMPLETED -> sendActive: false, receiveActive: false, event: "
        "TransferActivityEvent.receiveCompleted",
    };
    // Checks order as well as presence: each search starts where the last match began. A missing
    // line gives -1, which max discards, because indexOf would take -1 as the last character and
    // the lines after it would fail too.
    qsizetype at = 0;
    for (const auto& line : lines) {
        const qsizetype found = text.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString() << "\n" << text.toStdString();
        at = std::max(at, found);
    }
}

TEST_F(TransferActivityCubitTest, ProgressEventsAreIgnoredAndFailedFetchesChangeNothing)
{
    answerReceive(S::TRANSFER_STATUS_TRANSFERRING);
    core2host_entity::TransferringContext progress;
    progress.set_transferredsize(10);
    // Passing a transferring context makes this a progress notice, which must cause no fetch even
    // though a good answer is ready.
    source.receivedRecordChanged(5, &progress);
    pumpQueued();
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 0);

    fake.caller.getSendRecord_handler = [](const core2host::Request_GetSendRecord&) {
        return Result<core2host::Response_GetSendRecord>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, {}, {}}};
    };
    source.sentRecordChanged(9);
    // A failed fetch delivers no event to wait for, so the test waits for the call itself and then
    // lets the failure be handled.
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getSendRecord_calls == 1; }));
    pumpQueued();
    EXPECT_FALSE(cubit->sendActive());
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(log.text().contains(QStringLiteral("[传输活动] 拉取发送记录失败, transferId: 9")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("收到接收记录变更事件")));
}

// A fetch that throws ends its update; the failure reaches the unawaited-task report instead of
// vanishing with the task, and nothing is applied.
TEST_F(TransferActivityCubitTest, AFetchThatThrowsIsReportedNotLost)
{
    QStringList failures;
    setUnawaitedErrorReporter([&](const QString&, const QString& message) { failures << message; });
    // Declared after failures, so it is destroyed first and the reporter stops referring to that
    // list, also when an ASSERT leaves the test early.
    struct ResetReporter {
        ~ResetReporter() { setUnawaitedErrorReporter({}); }
    } reset;
    fake.caller.getSendRecord_handler =
        [](const core2host::Request_GetSendRecord&) -> Result<core2host::Response_GetSendRecord> {
        throw std::runtime_error("send record store gone");
    };
    fake.caller.getReceiveRecord_handler =
        [](const core2host::Request_GetReceiveRecord&) -> Result<core2host::Response_GetReceiveRecord> {
        throw std::runtime_error("receive record store gone");
    };
    source.sentRecordChanged(9);
    source.newReceivedRecord(4);
    ASSERT_TRUE(pumpUntil([&] { return failures.size() == 2; })) << failures.join(u'|').toStdString();
    failures.sort();
    EXPECT_EQ(failures, (QStringList{"receive record store gone", "send record store gone"}));
    pumpQueued();
    EXPECT_FALSE(cubit->sendActive());
    EXPECT_FALSE(cubit->receiveActive());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(TransferActivityCubitTest, AnOlderAnswerAfterANewerOneIsDroppedWhole)
{
    // Holding keeps both requests open, so the test can answer the second, index 1, before the
    // first.
    fake.caller.getSendRecord_hold = true;
    source.sentRecordChanged(3);
    source.sentRecordChanged(3);
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getSendRecord_pending.size() == 2; }));
    core2host::Response_GetSendRecord older, newer;
    *older.mutable_sendrecord() = sendRecord(3, S::TRANSFER_STATUS_TRANSFERRING);
    *newer.mutable_sendrecord() = sendRecord(3, S::TRANSFER_STATUS_COMPLETED);
    fake.caller.getSendRecord_pending[1].reply(newer);
    ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 1; }));
    fake.caller.getSendRecord_pending[0].reply(older);
    pumpQueued();
    EXPECT_FALSE(cubit->sendActive()) << "the older transferring status must not come back";
    // Both names come from the one completed record: a transfer first seen at its end still
    // reports its start. The older answer adds nothing.
    EXPECT_EQ(reported, (QStringList{"transfer_start", "transfer_complete"}));
    EXPECT_EQ(delivered, (std::vector<E>{E::sendCompleted}));
}

TEST_F(TransferActivityCubitTest, AfterCloseRecordsAreReportedButNotApplied)
{
    fake.caller.getReceiveRecord_hold = true;
    source.newReceivedRecord(4);
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_pending.size() == 1; }));
    auto closing = cubit->close();
    core2host::Response_GetReceiveRecord response;
    *response.mutable_receiverecord() = receiveRecord(4, S::TRANSFER_STATUS_FAILED);
    fake.caller.getReceiveRecord_pending[0].reply(response);
    // One failed record gives two reports, so two names show that reporting went on after close.
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 2; }));
    pumpQueued();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(stateChanges, 0);
    source.newReceivedRecord(4);
    pumpQueued();
    EXPECT_EQ(fake.caller.getReceiveRecord_calls, 1) << "closed: no more subscriptions";
}

TEST_F(TransferActivityCubitTest, StatusesThatKeepTheMarksEmitNoStateButStillDeliverEvents)
{
    answerReceive(S::TRANSFER_STATUS_FAILED);
    source.newReceivedRecord(1);
    // Neither mark was on before and a failed record turns none on, so there is an event without a
    // state change.
    ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 1; }));
    answerReceive(S::TRANSFER_STATUS_CANCELLED);
    source.newReceivedRecord(2);
    // A cancelled record delivers no event, so the fetch count is the signal to wait for.
    ASSERT_TRUE(pumpUntil([&] { return fake.caller.getReceiveRecord_calls == 2; }));
    pumpQueued();
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(delivered, (std::vector<E>{E::receiveFailed}));
}

} // namespace
} // namespace pelu
