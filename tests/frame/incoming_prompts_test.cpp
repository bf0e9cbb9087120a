/*
 * Drives the desktop's prompts for incoming transfers over a fake core. An arriving id leads to a
 * record look-up, a pending record to a device look-up for the sender's name, and that to a card
 * or a place in the queue behind it. Later changes cause a new look-up, which may withdraw the
 * prompt. Tests set the fake's answers, raise events and pump the event loop; gates hold an answer
 * back to fix the order of overlapping steps, and frames pass when drawFrame() is called. Several
 * table tests call SetUp() and TearDown() for every row, besides GoogleTest's own calls.
 */
#include "frame/shell/desktop_incoming_prompts.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "fake_ffi_caller.h"
#include "fake_record_events.h"
#include "foundation/toast_sink.h"
#include "pump_until.h"
#include "test_gate.h"

namespace pelu {
namespace {

using test::pumpQueued;
using test::pumpUntil;
using testing::errorResult;
using testing::FakeRecordEvents;
using testing::Gate;
using testing::okResult;
using S = core2host_entity::TransferStatus;
using E = TransferActivityEvent;

struct Toast {
    QString text;
    ToastSinkKind kind;
    bool operator==(const Toast&) const = default;
};

void PrintTo(const Toast& toast, std::ostream* os)
{
    *os << int(toast.kind) << ":" << toast.text.toStdString();
}

core2host_entity::ReceiveRecord record(uint64_t id, S status, const std::string& sender = "peer-a")
{
    core2host_entity::ReceiveRecord r;
    r.set_transferid(id);
    r.set_senderdeviceid(sender);
    r.set_status(status);
    r.set_filecount(1);
    r.set_totalsize(100);
    return r;
}

// What the fake core answers: records by id (absent ids fail), the device list, the answers.
class IncomingPromptsTest : public ::testing::Test {
protected:
    // Also called by hand between table rows, so it has to undo whatever a test can change. The
    // old prompts go first, before the answers and gates they may still be waiting on are cleared.
    void SetUp() override
    {
        prompts.reset();
        records.clear();
        devices.Clear();
        devicesOk = true;
        answerOk = true;
        recordErrors.clear();
        recordGate.reset();
        devicesGate.reset();
        answerGate.reset();
        toasts.clear();
        frames.clear();
        caller.calls.clear();
        ToastSink::install([this](const QString& text, ToastSinkKind kind, int) { toasts.push_back({text, kind}); });
        caller.getReceiveRecordHandler = [this](core2host::Request_GetReceiveRecord request)
            -> QCoro::Task<Result<core2host::Response_GetReceiveRecord>> {
            // A copy keeps the gate alive while this call waits, since tests open the gate and
            // drop the member right away. Look-ups that start later then find no gate and answer
            // without delay.
            auto gate = recordGate;
            if (gate)
                co_await gate->wait();
            if (auto error = recordErrors.find(request.transferid()); error != recordErrors.end())
                co_return Result<core2host::Response_GetReceiveRecord>{std::nullopt, AppError{error->second}};
            // Read after the gate, so a held look-up answers with the record as it stands when the
            // gate opens, not when the request was made.
            auto it = records.find(request.transferid());
            if (it == records.end())
                co_return errorResult<core2host::Response_GetReceiveRecord>(QStringLiteral("no record"));
            core2host::Response_GetReceiveRecord response;
            if (it->second)
                *response.mutable_receiverecord() = *it->second;
            co_return okResult(response);
        };
        caller.getAllDeviceInfosHandler =
            [this](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> {
            auto gate = devicesGate;
            if (gate)
                co_await gate->wait();
            if (!devicesOk)
                co_return errorResult<core2host::Response_GetAllDeviceInfos>(QStringLiteral("down"));
            co_return okResult(devices);
        };
        caller.acceptReceiveFileHandler = [this](core2host::Request_AcceptReceiveFile) { return answer(); };
        caller.rejectReceiveFileHandler = [this](core2host::Request_RejectReceiveFile) { return answer(); };
        prompts = std::make_unique<DesktopIncomingPrompts>(caller, events);
        // Stores the callbacks instead of running them, so the pause of one frame between two
        // cards becomes a state that tests can look at.
        prompts->setFrameScheduler([this](std::function<void()> callback) { frames.push_back(std::move(callback)); });
        prompts->setActivitySource(&activity);
        prompts->start();
    }
    void TearDown() override
    {
        // Destroyed while the sink is still installed; the sink refers to this fixture and is
        // emptied before the fixture goes.
        prompts.reset();
        ToastSink::install({});
    }

    // Accept and reject alike: held while `answerGate` is set, then `answerOk`.
    QCoro::Task<Result<core2host::EmptyResponse>> answer()
    {
        auto gate = answerGate;
        if (gate)
            co_await gate->wait();
        co_return answerOk ? okResult(core2host::EmptyResponse{})
                           : errorResult<core2host::EmptyResponse>(QStringLiteral("refused"));
    }

    void addDevice(const std::string& id, const std::string& name)
    {
        auto* device = devices.add_deviceinfos();
        device->set_deviceid(id);
        device->set_devicename(name);
    }
    // Two pending records arrive; true once `first` is shown and `second` waits.
    [[nodiscard]] bool showTwo(uint64_t first, uint64_t second)
    {
        records[first] = record(first, S::TRANSFER_STATUS_PENDING);
        records[second] = record(second, S::TRANSFER_STATUS_PENDING);
        events.arrive(first);
        events.arrive(second);
        return pumpUntil([&] { return prompts->state().pendingCount == 1; });
    }
    // Draws one frame: runs what waited for it.
    void drawFrame()
    {
        // The list is emptied before the callbacks run. One that asks for another frame is added
        // to the new list and waits for the next call, and the loop never walks a vector that
        // grows.
        auto due = std::exchange(frames, {});
        for (auto& callback : due)
            callback();
    }
    int count(const char* operation) const { return int(caller.calls.count(QString::fromLatin1(operation))); }
    // 0 stands for no card, so the tests use ids from 1 up.
    uint64_t shownId() const { return prompts->state().showing ? prompts->state().transferId : 0; }

    testing::FakeFFICaller caller;
    FakeRecordEvents events;
    BroadcastStream<TransferActivityEvent> activity;
    // Three states: an id without an entry makes the look-up fail, an empty entry gives a
    // successful answer that carries no record, and a full one gives the record.
    std::map<uint64_t, std::optional<core2host_entity::ReceiveRecord>> records;
    // Ids whose look-up fails with that code (before `records` is read).
    std::map<uint64_t, AppErrorCode> recordErrors;
    core2host::Response_GetAllDeviceInfos devices;
    bool devicesOk = true;
    bool answerOk = true;
    std::shared_ptr<Gate> recordGate;
    std::shared_ptr<Gate> devicesGate;
    std::shared_ptr<Gate> answerGate;
    std::vector<Toast> toasts;
    std::vector<std::function<void()>> frames;
    std::unique_ptr<DesktopIncomingPrompts> prompts;
};

TEST_F(IncomingPromptsTest, WhichEventsBecomePrompts)
{
    struct Case {
        const char* name;
        std::optional<core2host_entity::ReceiveRecord> record; // nullopt: the fetch fails
        bool emptyAnswer;
        bool prompted;
    };
    const Case cases[] = {
        {"pending", record(7, S::TRANSFER_STATUS_PENDING), false, true},
        {"already transferring", record(7, S::TRANSFER_STATUS_TRANSFERRING), false, false},
        {"completed", record(7, S::TRANSFER_STATUS_COMPLETED), false, false},
        {"fetch failed", std::nullopt, false, false},
        {"answer without a record", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.record)
            records[7] = c.record;
        else if (c.emptyAnswer)
            records[7] = std::nullopt;
        // Two events for one id while its look-up runs: one look-up.
        recordGate = std::make_shared<Gate>();
        events.arrive(7);
        events.arrive(7);
        pumpQueued();
        EXPECT_EQ(count("GetReceiveRecord"), 1) << c.name;
        recordGate->open();
        recordGate.reset();
        pumpQueued();
        EXPECT_EQ(shownId(), c.prompted ? 7u : 0u) << c.name;
        // The device list is asked for once a record proves to be pending, so the other rows make
        // no such call.
        EXPECT_EQ(count("GetAllDeviceInfos"), c.prompted ? 1 : 0) << c.name;
        // A later event is looked up again unless the id was prompted.
        events.arrive(7);
        pumpQueued();
        // A prompted id is remembered and its later event costs no look-up; the count stays 1. For
        // the other rows nothing was remembered, so the second look-up makes it 2.
        EXPECT_EQ(count("GetReceiveRecord"), c.prompted ? 1 : 2) << c.name;
        EXPECT_EQ(prompts->state().pendingCount, 0) << c.name;
        TearDown();
    }
}

TEST_F(IncomingPromptsTest, ThreeAtOnceQueueBehindTheFirstWithTheBadge)
{
    for (uint64_t id : {1, 2, 3})
        records[id] = record(id, S::TRANSFER_STATUS_PENDING);
    for (uint64_t id : {1, 2, 3})
        events.arrive(id);
    // Of three prompts one is on the card and two wait, so pendingCount, the number on the badge,
    // is 2.
    ASSERT_TRUE(pumpUntil([&] { return prompts->state().pendingCount == 2; }));
    EXPECT_EQ(shownId(), 1u);

    prompts->accept();
    ASSERT_TRUE(pumpUntil([&] { return !prompts->state().showing; }));
    EXPECT_EQ(toasts, (std::vector<Toast>{{QStringLiteral("Transfer accepted"), ToastSinkKind::info}}));
    // The next card comes one frame after the previous one went.
    EXPECT_EQ(prompts->state().pendingCount, 2);
    // Takes id 2 out of the queue, which lowers the count from 2 to 1; answering id 1 alone did
    // not change it.
    drawFrame();
    EXPECT_EQ(shownId(), 2u);
    EXPECT_EQ(prompts->state().pendingCount, 1);

    prompts->reject();
    ASSERT_TRUE(pumpUntil([&] { return !prompts->state().showing; }));
    drawFrame();
    EXPECT_EQ(shownId(), 3u);
    EXPECT_EQ(prompts->state().pendingCount, 0);
    EXPECT_EQ(count("AcceptReceiveFile"), 1);
    EXPECT_EQ(count("RejectReceiveFile"), 1);
    EXPECT_EQ(caller.acceptReceiveFileRequests[0].transferid(), 1u);
    EXPECT_TRUE(caller.acceptReceiveFileRequests[0].downloaddir().empty());
    EXPECT_EQ(caller.rejectReceiveFileRequests[0].transferid(), 2u);
}

TEST_F(IncomingPromptsTest, SenderAndSummary)
{
    struct Case {
        const char* name;
        bool devicesOk;
        std::string senderId;
        QString expectedName;
    };
    // The id must match exactly, letter case included. An unknown sender or a failed device list
    // leaves the name empty but does not hold the prompt back.
    const Case cases[] = {
        {"found by exact id", true, "peer-a", QStringLiteral("Office <b>PC</b>")},
        {"not in the list", true, "peer-z", QString()},
        {"id differs in case", true, "PEER-A", QString()},
        {"device list failed", false, "peer-a", QString()},
    };
    for (const auto& c : cases) {
        SetUp();
        devices.Clear();
        addDevice("peer-b", "Other");
        // Added second, so that taking the first device of the list would give the wrong name.
        addDevice("peer-a", "Office <b>PC</b>");
        devicesOk = c.devicesOk;
        auto r = record(5, S::TRANSFER_STATUS_PENDING, c.senderId);
        r.set_filecount(3);
        r.set_directorycount(1);
        r.set_mediacount(2);
        r.set_totalsize(1536);
        records[5] = r;
        events.arrive(5);
        ASSERT_TRUE(pumpUntil([&] { return prompts->state().showing; })) << c.name;
        EXPECT_EQ(prompts->state().senderName, c.expectedName) << c.name;
        // 3 files, 1 directory and 2 media items make 6; 1536 bytes divided by 1024 give 1.5 KB.
        EXPECT_EQ(prompts->state().itemCount, 6u) << c.name;
        EXPECT_EQ(prompts->state().sizeText, QStringLiteral("1.5 KB")) << c.name;
        TearDown();
    }
}

TEST_F(IncomingPromptsTest, AnswerOutcomes)
{
    struct Case {
        const char* name;
        bool accept;
        bool ok;
        Toast toast;
        bool cardStays;
    };
    // The toast depends on both the answer chosen and its outcome; the card goes when the core
    // agreed and stays when it refused.
    const Case cases[] = {
        {"accepted", true, true, {QStringLiteral("Transfer accepted"), ToastSinkKind::info}, false},
        {"accept failed", true, false, {QStringLiteral("Receive failed"), ToastSinkKind::error}, true},
        {"rejected", false, true, {QStringLiteral("Transfer rejected"), ToastSinkKind::info}, false},
        {"reject failed", false, false, {QStringLiteral("Failed to reject transfer"), ToastSinkKind::error}, true},
    };
    for (const auto& c : cases) {
        SetUp();
        records[4] = record(4, S::TRANSFER_STATUS_PENDING);
        answerOk = c.ok;
        events.arrive(4);
        ASSERT_TRUE(pumpUntil([&] { return prompts->state().showing; })) << c.name;
        c.accept ? prompts->accept() : prompts->reject();
        ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); })) << c.name;
        EXPECT_EQ(toasts, std::vector<Toast>{c.toast}) << c.name;
        EXPECT_EQ(shownId(), c.cardStays ? 4u : 0u) << c.name;
        // A failed answer may be tried again.
        EXPECT_FALSE(prompts->state().answering) << c.name;
        TearDown();
    }
}

TEST_F(IncomingPromptsTest, RepeatedTapsWhileAnAnswerRunsSendOneAnswer)
{
    records[9] = record(9, S::TRANSFER_STATUS_PENDING);
    events.arrive(9);
    ASSERT_TRUE(pumpUntil([&] { return prompts->state().showing; }));
    answerGate = std::make_shared<Gate>();
    prompts->accept();
    // Set within accept() itself, before the core has answered; the two calls below are dropped
    // because of it.
    EXPECT_TRUE(prompts->state().answering);
    prompts->accept();
    prompts->reject();
    pumpQueued();
    EXPECT_EQ(count("AcceptReceiveFile"), 1);
    EXPECT_EQ(count("RejectReceiveFile"), 0);
    answerGate->open();
    ASSERT_TRUE(pumpUntil([&] { return !prompts->state().showing; }));
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(IncomingPromptsTest, AnAnswerDismissesOnlyItsOwnPrompt)
{
    ASSERT_TRUE(showTwo(1, 2));
    answerGate = std::make_shared<Gate>();
    prompts->accept();
    // Closed while its answer runs: the next one comes and may be answered at once.
    prompts->close();
    drawFrame();
    ASSERT_EQ(shownId(), 2u);
    // Id 1 is still waiting for its answer, yet the mark belongs to the prompt on the card and is
    // clear for id 2.
    EXPECT_FALSE(prompts->state().answering);
    answerGate->open();
    ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0].text, QStringLiteral("Transfer accepted"));
    // The answer for id 1 still shows its toast, but arrives when id 2 is on the card and must
    // leave that one alone.
    EXPECT_EQ(shownId(), 2u);
}

TEST_F(IncomingPromptsTest, CloseSendsNothingAndShowsTheNextOneFrameLater)
{
    ASSERT_TRUE(showTwo(1, 2));
    prompts->close();
    EXPECT_FALSE(prompts->state().showing);
    drawFrame();
    EXPECT_EQ(shownId(), 2u);
    prompts->close();
    // Nothing waits behind the last card, so closing it asks for no further frame.
    EXPECT_TRUE(frames.empty());
    // A closed prompt is not prompted again.
    events.arrive(1);
    pumpQueued();
    EXPECT_FALSE(prompts->state().showing);
    EXPECT_EQ(count("GetReceiveRecord"), 2);
    EXPECT_EQ(count("AcceptReceiveFile") + count("RejectReceiveFile"), 0);
    EXPECT_TRUE(toasts.empty());
}

// A record that stops being pending takes its prompt away: shown (1), waiting (2) or still in
// the making (3, its device look-up held).
TEST_F(IncomingPromptsTest, PromptsFollowTheirRecordsChanges)
{
    struct Case {
        const char* name;
        std::optional<S> status; // nullopt: the look-up fails with `error`
        AppErrorCode error;
        bool withdrawn;
    };
    // An invalid request means the core has no such record, and the prompt goes. A time-out says
    // nothing about the record, so the prompt stays, as it does for one still pending.
    const Case cases[] = {
        {"accepted on the card", S::TRANSFER_STATUS_TRANSFERRING, {}, true},
        {"withdrawn by the sender", S::TRANSFER_STATUS_CANCELLED, {}, true},
        {"ended", S::TRANSFER_STATUS_COMPLETED, {}, true},
        {"no such record", std::nullopt, AppErrorCode::FFI_CALL_REQUEST_INVALID, true},
        {"still pending", S::TRANSFER_STATUS_PENDING, {}, false},
        {"look-up timed out", std::nullopt, AppErrorCode::FFI_CALL_REQUEST_TIMEOUT, false},
    };
    for (const auto& c : cases) {
        SetUp();
        ASSERT_TRUE(showTwo(1, 2)) << c.name;
        records[3] = record(3, S::TRANSFER_STATUS_PENDING);
        // Set after the first two prompts are complete, so that id 3 alone is stopped between its
        // record and its device look-up.
        devicesGate = std::make_shared<Gate>();
        events.arrive(3);
        ASSERT_TRUE(pumpUntil([&] { return count("GetAllDeviceInfos") == 3; })) << c.name;
        for (uint64_t id : {1, 2, 3}) {
            if (c.status)
                records[id] = record(id, *c.status);
            else
                recordErrors[id] = c.error;
            events.change(id);
        }
        pumpQueued();
        // Three look-ups for the arrivals and three for the changes, the one for id 3 included
        // although its prompt is not finished yet.
        EXPECT_EQ(count("GetReceiveRecord"), 6) << c.name;
        devicesGate->open();
        pumpQueued();
        // Two frames give any prompt left in the queue the chance to come up, which would show
        // that it was not withdrawn.
        drawFrame();
        drawFrame();
        if (c.withdrawn) {
            EXPECT_FALSE(prompts->state().showing) << c.name;
            EXPECT_EQ(prompts->state().pendingCount, 0) << c.name;
        } else {
            EXPECT_EQ(shownId(), 1u) << c.name;
            // Id 1 keeps the card while 2 and 3 wait, the last of them finished after its gate
            // opened.
            EXPECT_EQ(prompts->state().pendingCount, 2) << c.name;
        }
        EXPECT_TRUE(toasts.empty()) << c.name;
        EXPECT_EQ(count("AcceptReceiveFile") + count("RejectReceiveFile"), 0) << c.name;
        TearDown();
    }
}

TEST_F(IncomingPromptsTest, OnlyChangesOfLivePromptsAreLookedUp)
{
    ASSERT_TRUE(showTwo(1, 2));
    prompts->close();
    drawFrame();
    ASSERT_EQ(shownId(), 2u);
    // Live progress, a closed prompt's record, a record never prompted.
    events.change(2, true);
    events.change(1);
    events.change(8);
    pumpQueued();
    EXPECT_EQ(count("GetReceiveRecord"), 2);

    // Changes while a look-up runs: one more look-up after it, which sees the last state.
    recordGate = std::make_shared<Gate>();
    events.change(2);
    events.change(2);
    events.change(2);
    pumpQueued();
    // 2 from the arrivals and 1 for the first change, held at the gate; the other two changes are
    // merged into one look-up that has to wait.
    EXPECT_EQ(count("GetReceiveRecord"), 3);
    records[2] = record(2, S::TRANSFER_STATUS_TRANSFERRING);
    recordGate->open();
    recordGate.reset();
    ASSERT_TRUE(pumpUntil([&] { return !prompts->state().showing; }));
    pumpQueued();
    // The merged changes still cost a fourth look-up, although the third one already read the new
    // status when its gate opened.
    EXPECT_EQ(count("GetReceiveRecord"), 4);
}

// The prompt's own Accept: the record turns transferring before the answer comes back.
TEST_F(IncomingPromptsTest, AcceptedPromptWhoseRecordChangesFirst)
{
    ASSERT_TRUE(showTwo(4, 5));
    answerGate = std::make_shared<Gate>();
    prompts->accept();
    records[4] = record(4, S::TRANSFER_STATUS_TRANSFERRING);
    events.change(4);
    // The change withdraws card 4 while its answer is still held, so id 5 can come up before that
    // answer arrives.
    ASSERT_TRUE(pumpUntil([&] { return !prompts->state().showing; }));
    drawFrame();
    ASSERT_EQ(shownId(), 5u);
    answerGate->open();
    ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts, (std::vector<Toast>{{QStringLiteral("Transfer accepted"), ToastSinkKind::info}}));
    EXPECT_EQ(shownId(), 5u);
}

TEST_F(IncomingPromptsTest, LookUpsRunningWhenTheShellGoesEndWithoutEffect)
{
    records[3] = record(3, S::TRANSFER_STATUS_PENDING);
    recordGate = std::make_shared<Gate>();
    events.arrive(3);
    ASSERT_TRUE(pumpUntil([&] { return count("GetReceiveRecord") == 1; }));
    // Stopped with the look-up under way: its answer still comes, but no device look-up follows
    // and no card appears.
    prompts->stop();
    recordGate->open();
    pumpQueued();
    EXPECT_FALSE(prompts->state().showing);
    EXPECT_EQ(count("GetAllDeviceInfos"), 0);

    // Destroyed while a look-up waits: nothing runs on the gone holder.
    SetUp();
    records[3] = record(3, S::TRANSFER_STATUS_PENDING);
    recordGate = std::make_shared<Gate>();
    events.arrive(3);
    ASSERT_TRUE(pumpUntil([&] { return count("GetReceiveRecord") == 1; }));
    prompts.reset();
    // The waiting coroutine of the fake goes on after the object that asked is gone, and its
    // result must not reach that object.
    recordGate->open();
    pumpQueued();
    EXPECT_EQ(count("GetAllDeviceInfos"), 0);
}

TEST_F(IncomingPromptsTest, ActivityEventsBecomeToasts)
{
    const std::pair<E, Toast> cases[] = {
        {E::sendCompleted, {QStringLiteral("Send complete"), ToastSinkKind::success}},
        {E::receiveCompleted, {QStringLiteral("Receive complete"), ToastSinkKind::success}},
        {E::sendFailed, {QStringLiteral("Send failed"), ToastSinkKind::error}},
        {E::receiveFailed, {QStringLiteral("Receive failed"), ToastSinkKind::error}},
    };
    for (const auto& [event, toast] : cases) {
        toasts.clear();
        activity.add(event);
        ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
        EXPECT_EQ(toasts, std::vector<Toast>{toast});
    }
    // After the shell went: nothing.
    toasts.clear();
    prompts->stop();
    activity.add(E::sendCompleted);
    // Called directly as well, because the handler itself must also do nothing once stopped,
    // whatever happens to the subscription.
    prompts->_onTransferActivityEvent(E::sendFailed);
    pumpQueued();
    EXPECT_TRUE(toasts.empty());
}

TEST_F(IncomingPromptsTest, ActivityEventsOfTheApplicationHolder)
{
    FakeRecordEvents holderEvents;
    TransferActivityCubit cubit(&holderEvents);
    prompts->setActivity(&cubit);
    cubit.events().add(E::receiveCompleted);
    ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts, (std::vector<Toast>{{QStringLiteral("Receive complete"), ToastSinkKind::success}}));
    // The earlier source no longer counts.
    activity.add(E::sendFailed);
    pumpQueued();
    EXPECT_EQ(toasts.size(), 1u);
    // The cubit is a local that dies when the test body ends, before TearDown() destroys the
    // prompts, so they have to let go of it first.
    prompts->setActivity(nullptr);
}

} // namespace
} // namespace pelu
