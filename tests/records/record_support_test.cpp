/*
 * Covers the parts beneath the record lists: device fetching with a timeout, the paging cursor,
 * the frame-time log and the text forms of states. The fetch tests run a coroutine against a fake
 * caller and pump the event loop until it has a result. The others call the code directly and
 * compare its values or captured log text. The timeout and the frame metrics are static state
 * shared by the whole process, so the tests that use them set or reset them explicitly.
 */
#include "records/record_list_perf_metrics.h"
#include "records/record_states.h"
#include "records/transfer_activity_cubit.h"
#include "records/transfer_record_paging_controller.h"
#include "records/transfer_record_sync_support.h"
#include "records_test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace pelu::test;
using namespace std::chrono_literals;

TEST(TransferRecordSyncSupportTest, LateAnswerGivesTheTimeoutAndChangesNothing)
{
    // Short enough to expire quickly while the fake caller below holds its answer back.
    TransferRecordSyncSupport::setTimeoutForTesting(30ms);
    FakeCaller caller;
    caller.getAllDeviceInfos_hold = true;
    TransferRecordSyncSupport sync(caller);
    std::optional<Result<core2host::Response_GetAllDeviceInfos>> result;
    // The coroutine uses the lambda's captures after it suspends, so the lambda is kept in a named
    // variable that outlives it.
    auto run = [&]() -> QCoro::Task<> { result = co_await sync.fetchDeviceInfos(); };
    auto task = run();
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    EXPECT_EQ(result->second.code, AppErrorCode::FFI_CALL_REQUEST_TIMEOUT);
    EXPECT_EQ(result->second.message, QStringLiteral("Timed out while getting device list"));
    EXPECT_FALSE(result->second.stackTrace);
    ASSERT_EQ(caller.getAllDeviceInfos_pending.size(), 1u);
    // The request asks for all devices, not just those visible on the home page.
    EXPECT_FALSE(caller.getAllDeviceInfos_pending.front().request.homevisibleonly());

    // The held request is answered only now, after the timeout was reported. Pumping gives the
    // late answer its chance to overwrite the result, which must still be the timeout.
    caller.getAllDeviceInfos_pending.front().reply(devices({{"a", "A"}}));
    pumpQueued();
    EXPECT_EQ(result->second.code, AppErrorCode::FFI_CALL_REQUEST_TIMEOUT);
    // The override is static and would carry over to later tests, so it is taken back here.
    TransferRecordSyncSupport::setTimeoutForTesting(std::nullopt);
}

TEST(TransferRecordSyncSupportTest, AnswerInTimeAndErrorsPassThrough)
{
    FakeCaller caller;
    TransferRecordSyncSupport sync(caller);
    // Runs once with a device list and once with an error. The error must keep its own code and
    // not turn into a timeout.
    for (const bool succeed : {true, false}) {
        caller.getAllDeviceInfos_handler = [&](const core2host::Request_GetAllDeviceInfos&) {
            return succeed ? ok(devices({{"a", "A"}}))
                           : Result<core2host::Response_GetAllDeviceInfos>{
                                 std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("x"), {}}};
        };
        std::optional<Result<core2host::Response_GetAllDeviceInfos>> result;
        auto run = [&]() -> QCoro::Task<> { result = co_await sync.fetchDeviceInfos(); };
        auto task = run();
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->first.has_value(), succeed);
        EXPECT_EQ(result->second.code, succeed ? AppErrorCode::OK : AppErrorCode::FFI_CALL_ERROR);
    }
}

TEST(TransferRecordSyncSupportTest, DeviceMapTakesTheLaterOfTwoWithOneId)
{
    // Three entries with two distinct ids give a map of 2, and "a" ends up with the name "later".
    const auto map =
        TransferRecordSyncSupport::buildDeviceInfoMap(devices({{"a", "first"}, {"b", "B"}, {"a", "later"}}));
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("a")).devicename(), "later");
}

TEST(TransferRecordPagingControllerTest, PagesAndCursorsThatDoNotMove)
{
    struct Case {
        const char* name;
        bool hasMore;
        uint64_t next;
        // The cursor the page was requested with; nullopt stands for the first page.
        std::optional<uint64_t> sent;
        bool expectMore;
        bool warns;
    };
    // With `hasMore` set, the next cursor must be nonzero and differ from the one sent, or the
    // same page would be requested over and over. Such a page ends the paging and logs a warning.
    // A cursor of 0 is normal on the last page and logs nothing.
    const Case cases[] = {
        {"further page", true, 40, 20, true, false},
        {"first page", true, 20, std::nullopt, true, false},
        {"last page", false, 0, 20, false, false},
        {"more but cursor 0", true, 0, 20, false, true},
        {"more but the same cursor", true, 20, 20, false, true},
        {"more but cursor 0 on the first page", true, 0, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        TransferRecordPagingController paging;
        // A new capture for each case keeps one case's warning out of the next count.
        LogCapture log;
        paging.updateByPage(c.hasMore, c.next, c.sent);
        const QString out = log.text();
        EXPECT_EQ(paging.hasMore(), c.expectMore) << c.name;
        // The cursor is stored as received even when it did not move; only `hasMore` stops the
        // paging.
        EXPECT_EQ(paging.cursor(), std::optional<uint64_t>(c.next)) << c.name;
        EXPECT_EQ(out.count(QStringLiteral("记录分页游标未前进")), c.warns ? 1 : 0) << c.name;
        // After a reset the controller is ready for a first page again: more is expected and there
        // is no cursor.
        paging.reset();
        EXPECT_TRUE(paging.hasMore());
        EXPECT_FALSE(paging.cursor());
    }
}

// Builds a frame from two durations in microseconds. Building runs from 0 and rasterizing from
// 100000, so there is a gap between them. It must not count: otherwise even frame(1000, 1000)
// would last over 100 ms and be jank.
RecordListFrameTiming frame(int64_t buildUs, int64_t rasterUs)
{
    return {0, buildUs, 100000, 100000 + rasterUs};
}

TEST(RecordListPerfMetricsTest, JankAndWindowLine)
{
    RecordListPerfMetrics::resetForTesting();
    // Exactly 16 ms is not jank, 16.001 ms is.
    LogCapture log;
    // 118 quick frames and one of 8000 + 8000 = 16000 us make 119, one short of a window.
    std::vector<RecordListFrameTiming> frames(118, frame(1000, 1000));
    frames.push_back(frame(8000, 8000));
    RecordListPerfMetrics::_onTimings(frames);
    QString out = log.text();
    EXPECT_FALSE(out.contains(QStringLiteral("[RecordListPerf]"))) << "119 frames write nothing";

    // The 120th frame completes the window across two calls. It takes 16001 us and is the only
    // jank: 1 / 120 = 0.8%, where counting the 16000 us frame too would give 1.7%. The average
    // build time is (118 * 1000 + 8000 + 8001) / 120 = 1117 us, printed as 1.12ms.
    const RecordListFrameTiming last = frame(8001, 8000);
    RecordListPerfMetrics::_onTimings(std::span(&last, 1));
    out = log.text();
    EXPECT_TRUE(out.contains(QStringLiteral("[RecordListPerf] window=120 frames, jank=0.8%, avgBuild=1.12ms, "
                                            "worstBuild=8ms, recordUpdates=0, avgRecordUpdate=0.00ms")))
        << out.toStdString();

    // Two updates of 1.5 ms and 2.5 ms average 2.00ms in the next line.
    RecordListPerfMetrics::markRecordUpdate(1500us);
    RecordListPerfMetrics::markRecordUpdate(2500us);
    // A second full window shows that the first was cleared: the worst build is 2 ms, not 8, and
    // jank is back to zero.
    std::vector<RecordListFrameTiming> next(120, frame(2000, 0));
    RecordListPerfMetrics::_onTimings(next);
    out = log.text();
    // The capture still holds the first line, so two lines mean that this window wrote exactly
    // one.
    EXPECT_EQ(out.count(QStringLiteral("[RecordListPerf]")), 2);
    EXPECT_TRUE(out.contains(QStringLiteral("window=120 frames, jank=0.0%, avgBuild=2.00ms, worstBuild=2ms, "
                                            "recordUpdates=2, avgRecordUpdate=2.00ms")))
        << out.toStdString();
    // An empty batch must be accepted too.
    EXPECT_NO_FATAL_FAILURE(RecordListPerfMetrics::_onTimings({}));
}

TEST(RecordStateTextTest, TextFormsOfStatesAndRows)
{
    ReceiveRecordState row;
    row.receiveRecord = std::make_shared<const core2host_entity::ReceiveRecord>(
        receiveRecord(7, core2host_entity::TRANSFER_STATUS_PENDING, "peer-a"));
    // An empty device info prints as nothing, which leaves a bare ", " after "remoteDeviceInfo: "
    // in the expected text.
    row.remoteDeviceInfo = emptyDeviceInfo();
    ReceiveRecordListState received;
    received.status = RecordListStatus::loaded;
    received.orderedIds = std::make_shared<const TransferIdList>(TransferIdList{7});
    received.byId.insert(7, std::make_shared<const ReceiveRecordState>(row));
    SendRecordListState sent;
    sent.status = RecordListStatus::loadingMore;

    struct Case {
        QString text;
        QString expected;
    };
    // The record's part of the text comes from protobuf itself, so the test does not depend on the
    // exact format of its debug output.
    const QString record = QString::fromStdString(row.receiveRecord->ShortDebugString());
    // Both lists share one status enum, but the text names it ReceiveRecordStatus or
    // SendRecordStatus depending on the list. Missing preview data and progress print as null, and
    // the list text embeds the row's own text.
    const Case cases[] = {
        {ReceiveRecordListState().toString(),
         "ReceiveRecordListState(status: ReceiveRecordStatus.firstLoading, orderedIds: [], byId: {})"},
        {sent.toString(), "SendRecordListState(status: SendRecordStatus.loadingMore, orderedIds: [], byId: {})"},
        {row.toString(),
         "ReceiveRecordState(receiveRecord: " + record +
             ", remoteDeviceInfo: , previewData: null, runtimeProgress: null)"},
        {received.toString(),
         "ReceiveRecordListState(status: ReceiveRecordStatus.loaded, orderedIds: [7], byId: {7: " + row.toString() +
             "})"},
        {TransferActivityState{true, false}.toString(),
         "TransferActivityState(sendActive: true, receiveActive: false)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

} // namespace
} // namespace pelu
