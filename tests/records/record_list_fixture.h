/*
 * Gives tests of the received and sent lists a scripted backend. Setup points the handlers of a
 * fake caller at maps and flags held by the fixture, so pages, single records and devices asked
 * for through that caller come from there. The handlers look at this data when a request arrives,
 * so a test can change an answer halfway and then trigger a reload or an event. Setup also
 * installs a counting completion hook, which teardown takes out again.
 */
#pragma once

#include "foundation/persisted_state_store.h"
#include "records/receive_record_list_cubit.h"
#include "records/send_record_list_cubit.h"
#include "records_test_support.h"
#include "settings/ad_policy_cubit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace pelu::test {

// Counts the completion hook's calls.
class CountingCompletedHandler final : public ReceiveCompletedHandler {
public:
    QCoro::Task<> onReceiveCompleted(uint64_t transferId) override
    {
        calls.push_back(transferId);
        co_return;
    }
    // Ids in call order, with repeats kept, so two calls for one transfer show up as two entries.
    std::vector<uint64_t> calls;
};

// A scripted core for the list holders: pages by cursor, single records by id, a device list.
class RecordListFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store sits in this fixture's own temporary directory, so what one test saves is not
        // there for the next.
        store = PersistedStateStore::open(dir.path());
        policy = new AdPolicyCubit(store.get());
        ads = std::make_unique<AdController>(policy, std::make_unique<NoOpAdManager>());
        ReceiveCompletedHandler::setInstance(&hook);
        auto& c = fake.caller;
        c.getAllDeviceInfos_handler = [this](const core2host::Request_GetAllDeviceInfos&) {
            if (devicesFail)
                return Result<core2host::Response_GetAllDeviceInfos>{
                    std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("no devices"), {}}};
            return ok(knownDevices);
        };
        c.pagePullReceiveRecords_handler = [this](const core2host::Request_PagePullReceiveRecords& request) {
            // This has to be a non-fatal check: a fatal one returns void, which does not compile
            // in a lambda with a result.
            EXPECT_EQ(request.pagesize(), 20u);
            // An unset protobuf number reads as 0, so a first request without a cursor gets the
            // page scripted under 0.
            return answerFrom<core2host::Response_PagePullReceiveRecords>(receivePages, request.cursor(), "no page");
        };
        c.pagePullSentRecords_handler = [this](const core2host::Request_PagePullSentRecords& request) {
            return answerFrom<core2host::Response_PagePullSentRecords>(sendPages, request.cursor(), "no page");
        };
        c.getReceiveRecord_handler = [this](const core2host::Request_GetReceiveRecord& request) {
            // The map holds bare records, so a hit is wrapped in a response below. On a miss the
            // empty response is dropped and the "gone" error is passed on.
            auto answer = answerFrom<core2host_entity::ReceiveRecord>(receiveRecords, request.transferid(), "gone");
            core2host::Response_GetReceiveRecord response;
            if (answer.first)
                *response.mutable_receiverecord() = *answer.first;
            return Result<core2host::Response_GetReceiveRecord>{answer.first ? std::optional(response) : std::nullopt,
                                                                answer.second};
        };
        c.getSendRecord_handler = [this](const core2host::Request_GetSendRecord& request) {
            auto answer = answerFrom<core2host_entity::SendRecord>(sendRecords, request.transferid(), "gone");
            core2host::Response_GetSendRecord response;
            if (answer.first)
                *response.mutable_sendrecord() = *answer.first;
            return Result<core2host::Response_GetSendRecord>{answer.first ? std::optional(response) : std::nullopt,
                                                             answer.second};
        };
    }

    // The scripted value under `key`, or a failed answer with `missing` as message.
    template <typename T>
    static Result<T> answerFrom(const std::map<uint64_t, T>& scripted, uint64_t key, const char* missing)
    {
        auto it = scripted.find(key);
        if (it == scripted.end())
            return {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QString::fromLatin1(missing), {}}};
        return ok(it->second);
    }
    // The installed pointer refers to a member of this fixture, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override { ReceiveCompletedHandler::setInstance(nullptr); }

    // Scripts the answer for `cursor`, replacing an earlier one under the same key. `next` is the
    // key of the following page: receivePage(0, ..., true, 2) leads on to the page stored under 2.
    void receivePage(uint64_t cursor, std::vector<core2host_entity::ReceiveRecord> records, bool hasMore, uint64_t next)
    {
        core2host::Response_PagePullReceiveRecords page;
        for (auto& r : records)
            *page.add_receiverecords() = r;
        page.set_hasmore(hasMore);
        page.set_nextcursor(next);
        receivePages[cursor] = page;
    }
    void sendPage(uint64_t cursor, std::vector<core2host_entity::SendRecord> records, bool hasMore, uint64_t next)
    {
        core2host::Response_PagePullSentRecords page;
        for (auto& r : records)
            *page.add_sendrecords() = r;
        page.set_hasmore(hasMore);
        page.set_nextcursor(next);
        sendPages[cursor] = page;
    }

    // Returns a copy, so the result keeps the order of this moment when the holder moves on.
    // `orderedIds` must not be null.
    template <typename Cubit> static std::vector<uint64_t> ids(const Cubit& cubit) { return *cubit.state().orderedIds; }
    qint64 adCalls() const { return policy->state().totalTransferCount - adBase; }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the rest.
    QTemporaryDir dir;
    LogCapture log;
    std::shared_ptr<PersistedStateStore> store;
    AdPolicyCubit* policy = nullptr;
    std::unique_ptr<AdController> ads;
    qint64 adBase = 0;
    CountingCompletedHandler hook;
    ScopedFakeCaller fake;
    FakeEventSource source;
    core2host::Response_GetAllDeviceInfos knownDevices = devices({{"peer-a", "Laptop A"}});
    bool devicesFail = false;
    std::map<uint64_t, core2host::Response_PagePullReceiveRecords> receivePages;
    std::map<uint64_t, core2host::Response_PagePullSentRecords> sendPages;
    std::map<uint64_t, core2host_entity::ReceiveRecord> receiveRecords;
    std::map<uint64_t, core2host_entity::SendRecord> sendRecords;
};

} // namespace pelu::test
