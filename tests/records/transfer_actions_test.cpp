// Card actions: the requests over the core, and the flow of a card control with a fake set of
// actions (confirmation, failure toasts, a card that went away, taps while one is under way).
#include "fake_ffi_caller.h"
#include "foundation/toast_sink.h"
#include "records/transfer_record_actions.h"
#include "records_test_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelu {
namespace {

using test::Gate;
using test::LogCapture;
using test::pumpUntil;
using A = TransferCardAction;

// Every operation records "name:id" and answers `next` once `gate` opens.
class FakeActions final : public TransferRecordActions {
public:
    QStringList calls;
    // Read after the gate opens, so a test may still change the outcome while a call is waiting.
    TransferActionResult next = TransferActionResult::success();
    bool throwNext = false;
    // Shared by all calls of this object: opening it releases everything that waits, and later
    // calls then pass straight through.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // The call is recorded before the wait, so a test can see what was sent while the answer is
    // still outstanding. The local copy of the pointer keeps the gate alive until the wait is
    // over.
    QCoro::Task<TransferActionResult> answer(QString name, uint64_t id)
    {
        calls << name + QLatin1Char(':') + QString::number(id);
        auto g = gate;
        co_await g->wait();
        co_return next;
    }
    QCoro::Task<TransferActionResult> acceptReceive(uint64_t id) override { return answer("acceptReceive", id); }
    QCoro::Task<TransferActionResult> rejectReceive(uint64_t id) override { return answer("rejectReceive", id); }
    QCoro::Task<TransferActionResult> pauseReceive(uint64_t id) override { return answer("pauseReceive", id); }
    QCoro::Task<TransferActionResult> resumeReceive(uint64_t id) override { return answer("resumeReceive", id); }
    QCoro::Task<TransferActionResult> cancelReceive(uint64_t id) override { return answer("cancelReceive", id); }
    QCoro::Task<TransferActionResult> pauseSend(uint64_t id) override { return answer("pauseSend", id); }
    QCoro::Task<TransferActionResult> resumeSend(uint64_t id) override { return answer("resumeSend", id); }
    QCoro::Task<TransferActionResult> cancelSend(uint64_t id) override { return answer("cancelSend", id); }
};

struct Toast {
    QString text;
    ToastSinkKind kind;
};

class ActionFlowTest : public ::testing::Test {
protected:
    // The toast sink is global and captures `this`, which is why TearDown() replaces it with an
    // empty one. The card gets a kind because a failure toast is shown only if the card still has
    // the kind it had at the tap.
    void SetUp() override
    {
        ToastSink::install([this](const QString& text, ToastSinkKind kind, int) { toasts.push_back({text, kind}); });
        flow.setActions(&actions);
        card.setProperty("kind", QStringLiteral("transferring"));
    }
    void TearDown() override { ToastSink::install({}); }

    // The flow takes the action as an int and the id as text; isInFlight() takes the id as a
    // number, so the tests ask it about 42.
    void tap(A action, QObject* target) { flow.run(int(action), QStringLiteral("42"), target); }

    LogCapture log;
    FakeActions actions;
    // Declared after `actions`, so it is destroyed first and never outlives the object it points
    // to.
    TransferCardActionFlow flow;
    QObject card;
    std::vector<Toast> toasts;
};

AppError error(QString message)
{
    return AppError{AppErrorCode::FFI_CALL_ERROR, std::move(message), std::nullopt};
}

TEST_F(ActionFlowTest, eachControlSendsItsRequestAndLogs)
{
    struct Case {
        A action;
        QString call;
        QString verb;
    } cases[] = {
        {A::acceptReceive, "acceptReceive:42", "同意接收文件"}, {A::rejectReceive, "rejectReceive:42", "拒绝接收文件"},
        {A::pauseReceive, "pauseReceive:42", "暂停接收文件"},   {A::resumeReceive, "resumeReceive:42", "继续接收文件"},
        {A::cancelSend, "cancelSend:42", "取消发送文件"},       {A::pauseSend, "pauseSend:42", "暂停发送文件"},
        {A::resumeSend, "resumeSend:42", "继续发送文件"},
    };
    // With the gate open from the start each request is answered without further help, and the
    // loop only waits for the flow to finish.
    actions.gate->open();
    for (const Case& c : cases) {
        actions.calls.clear();
        tap(c.action, &card);
        ASSERT_TRUE(pumpUntil([&] { return !flow.isInFlight(42, c.action); }));
        EXPECT_EQ(actions.calls, QStringList{c.call});
        // Two log lines are expected for each control: one with the id when it starts and one that
        // reports success.
        EXPECT_TRUE(log.text().contains(c.verb + ": 42")) << c.verb.toStdString();
        EXPECT_TRUE(log.text().contains(c.verb + "成功"));
    }
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ActionFlowTest, stopAsksFirstAndOnlyAConfirmationSends)
{
    struct Case {
        A action;
        bool confirmed;
        QString call;
        QString message;
    } cases[] = {
        {A::stopReceive, true, "cancelReceive:42", "Stop the current transfer? This cannot be undone."},
        {A::stopReceivePaused, false, "",
         "Stop the current transfer? Transferred progress will be lost and this cannot be undone."},
        {A::stopSend, true, "cancelSend:42", "Stop the current transfer? This cannot be undone."},
        {A::stopSendPaused, false, "",
         "Stop the current transfer? Transferred progress will be lost and this cannot be undone."},
    };
    actions.gate->open();
    for (const Case& c : cases) {
        actions.calls.clear();
        // A new spy for each case keeps the count at one. The signal carries the number of the
        // dialog, its title, its message, the label that keeps the transfer going and the label
        // that stops it.
        QSignalSpy asked(&flow, &TransferCardActionFlow::confirmationRequested);
        tap(c.action, &card);
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked[0][1].toString(), "Stop transfer?");
        EXPECT_EQ(asked[0][2].toString(), c.message);
        EXPECT_EQ(asked[0][3].toString(), "Continue transfer");
        EXPECT_EQ(asked[0][4].toString(), "Stop transfer");
        // Nothing may be sent while the question is open.
        EXPECT_TRUE(actions.calls.isEmpty());
        // The answer is tied to its question by the number that came with the signal.
        flow.answerConfirmation(asked[0][0].toInt(), c.confirmed);
        ASSERT_TRUE(pumpUntil([&] { return !flow.isInFlight(42, c.action); }));
        // Joining an empty list gives an empty string, which is what the declined cases expect.
        EXPECT_EQ(actions.calls.join(""), c.call);
    }
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ActionFlowTest, dismissedDialogLogsOnlyTheFirstLine)
{
    QSignalSpy asked(&flow, &TransferCardActionFlow::confirmationRequested);
    tap(A::stopReceive, &card);
    ASSERT_EQ(asked.count(), 1);
    flow.answerConfirmation(asked[0][0].toInt(), false);
    ASSERT_TRUE(pumpUntil([&] { return !flow.isInFlight(42, A::stopReceive); }));
    EXPECT_TRUE(actions.calls.isEmpty());
    // The first line is written before the user decides; a declined question then ends the action
    // with neither a success nor a failure line.
    EXPECT_TRUE(log.text().contains("取消接收文件: 42"));
    EXPECT_FALSE(log.text().contains("取消接收文件成功"));
    EXPECT_FALSE(log.text().contains("取消接收文件失败"));
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ActionFlowTest, failuresShowTheirToast)
{
    // A result holds an exception text, an error and a stack text, in that order. An error puts
    // its message after the colon, or "Unknown error" if it has none. An exception gives the bare
    // sentence, and its text goes to the log instead.
    struct Case {
        A action;
        TransferActionResult result;
        QString toast;
    } cases[] = {
        {A::pauseReceive,
         {std::nullopt, error("FFI error: SYSTEM_ERROR"), std::nullopt},
         "Failed to pause: FFI error: SYSTEM_ERROR"},
        {A::rejectReceive, {QStringLiteral("boom"), std::nullopt, QStringLiteral("stack")}, "Failed to reject"},
        {A::cancelSend, {std::nullopt, error("gone"), std::nullopt}, "Failed to cancel sending: gone"},
        {A::cancelSend, {QStringLiteral("boom"), std::nullopt, std::nullopt}, "Failed to cancel sending"},
        {A::resumeSend,
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, std::nullopt, std::nullopt}, std::nullopt},
         "Failed to resume: Unknown error"},
        {A::acceptReceive, {std::nullopt, error("x"), std::nullopt}, "Failed to accept: x"},
    };
    actions.gate->open();
    for (const Case& c : cases) {
        // Cleared for each case, so the wait below ends on the toast of this case and not on an
        // earlier one.
        toasts.clear();
        actions.next = c.result;
        tap(c.action, &card);
        ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); })) << c.toast.toStdString();
        EXPECT_EQ(toasts[0].text, c.toast);
        EXPECT_EQ(toasts[0].kind, ToastSinkKind::error);
    }
    EXPECT_TRUE(log.text().contains("拒绝接收文件失败"));
    EXPECT_TRUE(log.text().contains("boom"));
}

TEST_F(ActionFlowTest, confirmedStopThatFailsSaysUnknownError)
{
    // A confirmed stop sends the same request as a plain cancel but words its failure differently:
    // "Failed to stop" here, "Failed to cancel sending" for A::cancelSend.
    actions.next = {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, std::nullopt, std::nullopt}, std::nullopt};
    actions.gate->open();
    QSignalSpy asked(&flow, &TransferCardActionFlow::confirmationRequested);
    tap(A::stopSend, &card);
    flow.answerConfirmation(asked[0][0].toInt(), true);
    ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0].text, "Failed to stop: Unknown error");
}

TEST_F(ActionFlowTest, noToastOnceTheCardIsGoneOrBecameAnotherCard)
{
    actions.next = {std::nullopt, error("late"), std::nullopt};
    {
        // The card is deleted while its request still waits at the closed gate, so the flow must
        // notice that its target has gone by the time the failure arrives.
        auto* gone = new QObject;
        tap(A::pauseReceive, gone);
        delete gone;
    }
    card.setProperty("kind", QStringLiteral("transferring"));
    tap(A::pauseSend, &card);
    card.setProperty("kind", QStringLiteral("paused")); // the record changed meanwhile
    actions.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !flow.isInFlight(42, A::pauseReceive) && !flow.isInFlight(42, A::pauseSend); }));
    // Queued work is run once more so that a late toast would be seen before the list is checked.
    test::pumpQueued();
    EXPECT_TRUE(toasts.empty());
    // Only the toast depends on the card; both failures are still logged.
    EXPECT_TRUE(log.text().contains("暂停接收文件失败"));
    EXPECT_TRUE(log.text().contains("暂停发送文件失败"));
}

// The gate stays closed for the first part, so every accepted tap remains under way while the next
// ones come in.
TEST_F(ActionFlowTest, aTapWhileTheSameActionIsUnderWayIsIgnored)
{
    tap(A::acceptReceive, &card);
    tap(A::acceptReceive, &card); // double click
    tap(A::rejectReceive, &card); // another action goes ahead
    // No event loop has run yet: a tap sends its request before run() returns.
    EXPECT_EQ(actions.calls, (QStringList{"acceptReceive:42", "rejectReceive:42"}));

    // A stop waiting in its dialog, or for its answer, also ignores the other stop control.
    QSignalSpy asked(&flow, &TransferCardActionFlow::confirmationRequested);
    tap(A::stopSend, &card);
    tap(A::stopSendPaused, &card);
    // A plain cancel leads to the same request as the two stop controls and is held back along
    // with them.
    tap(A::cancelSend, &card);
    EXPECT_EQ(asked.count(), 1);
    flow.answerConfirmation(asked[0][0].toInt(), true);
    // The third call is the one cancelSend of the confirmed stop.
    ASSERT_TRUE(pumpUntil([&] { return actions.calls.size() == 3; }));
    // The question is answered but the request is not, so the action is still under way and no
    // second question appears.
    tap(A::stopSend, &card);
    EXPECT_EQ(asked.count(), 1);

    actions.gate->open();
    ASSERT_TRUE(
        pumpUntil([&] { return !flow.isInFlight(42, A::cancelSend) && !flow.isInFlight(42, A::acceptReceive); }));
    EXPECT_TRUE(toasts.empty());
    tap(A::acceptReceive, &card); // answered: a new tap goes out again
    // Accept, reject, one cancel and the renewed accept make four; had an ignored tap gone out as
    // well, the count would be higher.
    EXPECT_EQ(actions.calls.size(), 4);
}

// Uses a flow of its own so that it can be deleted while its question is open. Running the queued
// work afterwards shows that the ended question does not lead to a request.
TEST_F(ActionFlowTest, aDialogOpenWhenTheFlowGoesEndsUnconfirmed)
{
    auto* own = new TransferCardActionFlow;
    own->setActions(&actions);
    QSignalSpy asked(own, &TransferCardActionFlow::confirmationRequested);
    own->run(int(A::stopReceive), QStringLiteral("7"), &card);
    ASSERT_EQ(asked.count(), 1);
    delete own;
    test::pumpQueued();
    EXPECT_TRUE(actions.calls.isEmpty());
}

// Covers the three outcomes of a request: success, an error in the result, and an exception thrown
// by the caller, which must end up in the result and not reach whoever awaits it.
TEST(FfiTransferRecordActions, sendsOnlyTheIdAndMapsTheAnswer)
{
    testing::FakeFFICaller caller;
    FfiTransferRecordActions actions(caller);
    caller.acceptReceiveFileHandler =
        [](core2host::Request_AcceptReceiveFile) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        co_return testing::okResult<core2host::EmptyResponse>();
    };
    caller.pauseSendFileHandler =
        [](core2host::Request_PauseSendFile) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        co_return Result<core2host::EmptyResponse>{std::nullopt, error("no")};
    };
    caller.cancelSendFileHandler =
        [](core2host::Request_CancelSendFile) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        // The unreachable co_return after the throw makes this lambda a coroutine, so the
        // exception is raised when the task is awaited and not at the call itself.
        throw std::runtime_error("bridge down");
        co_return testing::okResult<core2host::EmptyResponse>();
    };

    std::optional<TransferActionResult> accepted, paused, cancelled;
    [&]() -> QCoro::Task<> {
        accepted = co_await actions.acceptReceive(9);
        paused = co_await actions.pauseSend(9);
        cancelled = co_await actions.cancelSend(9);
    }();
    // The three requests are awaited one after another, so once the last result is there the other
    // two are set as well.
    ASSERT_TRUE(pumpUntil([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(accepted->succeeded());
    ASSERT_EQ(caller.acceptReceiveFileRequests.size(), 1u);
    EXPECT_EQ(caller.acceptReceiveFileRequests[0].transferid(), 9u);
    // The request names no folder, so only the id is sent.
    EXPECT_TRUE(caller.acceptReceiveFileRequests[0].downloaddir().empty());
    ASSERT_TRUE(paused->error.has_value());
    EXPECT_EQ(paused->error->message, "no");
    // An outcome fills either the error or the exception, and the flow picks its wording by which
    // one is set.
    EXPECT_FALSE(paused->exception.has_value());
    ASSERT_TRUE(cancelled->exception.has_value());
    EXPECT_TRUE(cancelled->exception->contains("bridge down"));
    EXPECT_FALSE(cancelled->error.has_value());
}

} // namespace
} // namespace pelu
