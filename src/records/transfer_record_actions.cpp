/*
 * Carries a tap on a record card's control from QML to one core request and back to a log line or
 * a failure toast. run() checks the raw values and starts runAction(), which claims a flight key,
 * may wait for answerConfirmation() through a promise stored under a ticket, and then awaits
 * perform(). FfiTransferRecordActions turns the answer or an exception into a
 * TransferActionResult. The coroutine can outlive the flow, so it holds its own share of alive_
 * and tests it after each wait before using members.
 */
#include "records/transfer_record_actions.h"

#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

#include <QCoro/QCoroFuture>
#include <QFuture>

namespace pelu {

const TransferActionResult& TransferActionResult::success()
{
    // All three optionals are empty here, which is what succeeded() reads as success.
    static const TransferActionResult ok;
    return ok;
}

TransferRecordActions& FfiTransferRecordActions::fallback()
{
    // The caller is bound once, at the first call, and stays the same for every later use.
    static FfiTransferRecordActions shared(FFICallerFactory::instance().caller());
    return shared;
}

template <typename Resp>
QCoro::Task<TransferActionResult> FfiTransferRecordActions::_run(QCoro::Task<Result<Resp>> request)
{
    // Awaiting inside the try also catches what the request throws, so callers get every failure
    // of the awaited request as a result: a core error in `error`, an exception as text in
    // `exception`, never both.
    try {
        const Result<Resp> answer = co_await std::move(request);
        if (answer.second.isOk())
            co_return TransferActionResult::success();
        co_return TransferActionResult{std::nullopt, answer.second, std::nullopt};
    } catch (...) {
        co_return TransferActionResult{exceptionText(std::current_exception()), std::nullopt,
                                       QStringLiteral("<no stack trace>")};
    }
}

// Defines one action: pauseSend, for example, fills a Request_PauseSendFile and passes it to
// caller_.pauseSendFile(). _run() deduces its response type from the task that call returns.
#define PELU_RECORD_ACTION(method, Req, call)                                                                          \
    QCoro::Task<TransferActionResult> FfiTransferRecordActions::method(uint64_t transferId)                            \
    {                                                                                                                  \
        core2host::Req request;                                                                                        \
        request.set_transferid(transferId);                                                                            \
        return _run(caller_.call(std::move(request)));                                                                 \
    }
PELU_RECORD_ACTION(acceptReceive, Request_AcceptReceiveFile, acceptReceiveFile)
PELU_RECORD_ACTION(rejectReceive, Request_RejectReceiveFile, rejectReceiveFile)
PELU_RECORD_ACTION(pauseReceive, Request_PauseReceiveFile, pauseReceiveFile)
PELU_RECORD_ACTION(resumeReceive, Request_ResumeReceiveFile, resumeReceiveFile)
PELU_RECORD_ACTION(cancelReceive, Request_CancelReceiveFile, cancelReceiveFile)
PELU_RECORD_ACTION(pauseSend, Request_PauseSendFile, pauseSendFile)
PELU_RECORD_ACTION(resumeSend, Request_ResumeSendFile, resumeSendFile)
PELU_RECORD_ACTION(cancelSend, Request_CancelSendFile, cancelSendFile)
#undef PELU_RECORD_ACTION

TransferCardActionTexts transferCardActionTexts(TransferCardAction action, const Translations& tr)
{
    using A = TransferCardAction;
    const auto& r = tr.records();
    const auto& rr = r.receive();
    // Entries with only a verb leave `confirm` false, so runAction() sends them without a dialog.
    // The verb goes to the log alone and is not translated.
    switch (action) {
    case A::acceptReceive: return {QStringLiteral("同意接收文件")};
    case A::rejectReceive: return {QStringLiteral("拒绝接收文件")};
    case A::pauseReceive: return {QStringLiteral("暂停接收文件")};
    case A::resumeReceive: return {QStringLiteral("继续接收文件")};
    case A::stopReceive:
    case A::stopReceivePaused:
        return {QStringLiteral("取消接收文件"),
                true,
                rr.stopConfirmTitle(),
                action == A::stopReceive ? rr.stopConfirmContent() : rr.stopConfirmContentPaused(),
                rr.continueTransfer(),
                rr.stopTransfer()};
    // Sends the same request as the two send stops below, but without asking first.
    case A::cancelSend: return {QStringLiteral("取消发送文件")};
    case A::pauseSend: return {QStringLiteral("暂停发送文件")};
    case A::resumeSend: return {QStringLiteral("继续发送文件")};
    case A::stopSend:
    case A::stopSendPaused:
        return {QStringLiteral("取消发送文件"),
                true,
                r.confirmStopTransferTitle(),
                action == A::stopSend ? r.confirmStopTransferMessage() : r.confirmStopTransferProgressMessage(),
                r.continueTransfer(),
                r.stopTransfer()};
    case A::none: break;
    }
    return {};
}

QString transferCardFailureText(TransferCardAction action, const TransferActionResult& result, const Translations& tr)
{
    using A = TransferCardAction;
    // Only a core error supplies a reason. An exception gets the plain text, and its details stay
    // in the log. An error without a message shows the unknown-error text as its reason.
    const bool withReason = result.error.has_value();
    const QString reason = withReason ? result.error->message.value_or(tr.common().unknownError()) : QString();
    const auto& r = tr.records();
    const auto& rr = r.receive();
    switch (action) {
    case A::acceptReceive: return withReason ? rr.acceptFailedReason({.reason = reason}) : rr.acceptFailed();
    case A::rejectReceive: return withReason ? rr.rejectFailedReason({.reason = reason}) : rr.rejectFailed();
    case A::pauseReceive: return withReason ? rr.pauseFailedReason({.reason = reason}) : rr.pauseFailed();
    case A::resumeReceive: return withReason ? rr.resumeFailedReason({.reason = reason}) : rr.resumeFailed();
    case A::stopReceive:
    case A::stopReceivePaused: return withReason ? rr.stopFailedReason({.reason = reason}) : rr.stopFailed();
    case A::cancelSend: return withReason ? r.cancelSendFailedReason({.reason = reason}) : r.cancelSendFailed();
    case A::pauseSend: return withReason ? r.pauseFailedReason({.reason = reason}) : r.pauseFailed();
    case A::resumeSend: return withReason ? r.resumeFailedReason({.reason = reason}) : r.resumeFailed();
    case A::stopSend:
    case A::stopSendPaused: return withReason ? r.stopFailedReason({.reason = reason}) : r.stopFailed();
    case A::none: break;
    }
    return {};
}

TransferCardActionFlow::TransferCardActionFlow(QObject* parent) : QObject(parent) {}

// alive_ turns false before any promise finishes, so a runAction() resumed by that answer leaves
// without touching the destroyed flow.
TransferCardActionFlow::~TransferCardActionFlow()
{
    *alive_ = false;
    // Open confirmations end unconfirmed. A promise dropped without a result would leave its
    // awaiter reading a result that does not exist.
    for (auto& [ticket, promise] : confirmations_) {
        promise->addResult(false);
        promise->finish();
    }
    confirmations_.clear();
}

TransferCardActionFlow::FlightKey TransferCardActionFlow::flightKey(uint64_t transferId, TransferCardAction action)
{
    using A = TransferCardAction;
    // The two stop controls of a side send the same request.
    switch (action) {
    // Equal requests must share one key. A stopSendPaused on transfer 7 is stored as {7,
    // cancelSend}, so a cancelSend tap on 7 is ignored while that dialog is open.
    case A::stopReceivePaused: action = A::stopReceive; break;
    case A::stopSend:
    case A::stopSendPaused: action = A::cancelSend; break;
    default: break;
    }
    return {transferId, int(action)};
}

bool TransferCardActionFlow::isInFlight(uint64_t transferId, TransferCardAction action) const
{
    return inFlight_.contains(flightKey(transferId, action));
}

void TransferCardActionFlow::run(int action, const QString& transferId, QObject* card)
{
    bool ok = false;
    // The id travels as text because a QML number is a double and cannot hold every 64-bit value
    // exactly. Text that is no number, such as "12a", drops the tap.
    const uint64_t id = transferId.toULongLong(&ok);
    // The enum value is checked before the cast; a new action placed after stopSendPaused would be
    // refused here until this bound is moved.
    if (!ok || action <= int(TransferCardAction::none) || action > int(TransferCardAction::stopSendPaused))
        return;
    startUnawaited(runAction(TransferCardAction(action), id, QPointer<QObject>(card)), QStringLiteral("记录卡片操作"));
}

void TransferCardActionFlow::answerConfirmation(int ticket, bool confirmed)
{
    auto it = confirmations_.find(ticket);
    // An unknown or already answered ticket is ignored, so a dialog may report twice without harm.
    if (it == confirmations_.end())
        return;
    // The copy keeps the promise alive once its map entry is erased. Erasing first means the
    // ticket is already spent when the waiting coroutine learns the answer.
    auto promise = it->second;
    confirmations_.erase(it);
    promise->addResult(confirmed);
    promise->finish();
}

QCoro::Task<TransferActionResult> TransferCardActionFlow::perform(TransferCardAction action, uint64_t transferId)
{
    using A = TransferCardAction;
    // actions_ is not owned here, so whoever sets it must keep it alive while requests run.
    TransferRecordActions& actions = actions_ ? *actions_ : FfiTransferRecordActions::fallback();
    switch (action) {
    case A::acceptReceive: return actions.acceptReceive(transferId);
    case A::rejectReceive: return actions.rejectReceive(transferId);
    case A::pauseReceive: return actions.pauseReceive(transferId);
    case A::resumeReceive: return actions.resumeReceive(transferId);
    case A::stopReceive:
    case A::stopReceivePaused: return actions.cancelReceive(transferId);
    case A::cancelSend:
    case A::stopSend:
    case A::stopSendPaused: return actions.cancelSend(transferId);
    case A::pauseSend: return actions.pauseSend(transferId);
    case A::resumeSend: return actions.resumeSend(transferId);
    case A::none: break;
    }
    // run() filters out none, but a direct runAction() call can still bring it here; it then
    // succeeds without any request.
    return []() -> QCoro::Task<TransferActionResult> { co_return TransferActionResult::success(); }();
}

QCoro::Task<> TransferCardActionFlow::runAction(TransferCardAction action, uint64_t transferId, QPointer<QObject> card)
{
    const FlightKey key = flightKey(transferId, action);
    if (inFlight_.contains(key))
        co_return;
    const Translations& tr = t();
    const TransferCardActionTexts texts = transferCardActionTexts(action, tr);
    AppLogger::instance().info(texts.verb + QStringLiteral(": ") + QString::number(transferId));
    // Claimed before the first suspension, so a second tap cannot slip in between. Every path on
    // which the flow still lives must erase the key again, or this control stays dead for the
    // transfer.
    inFlight_.insert(key);
    auto alive = alive_;
    // A card that turned into another card (its record changed status) counts as gone.
    const QVariant kindAtTap = card ? card->property("kind") : QVariant();
    // The pointer is tested first, so a deleted card is never asked for its property. Capturing by
    // reference works across the waits because these locals live in the coroutine frame.
    const auto cardShown = [&card, &kindAtTap] { return card && card->property("kind") == kindAtTap; };

    if (texts.confirm) {
        const int ticket = nextTicket_++;
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        QFuture<bool> answer = promise->future();
        // The promise is stored and its future taken before the signal goes out, so a receiver
        // that answers at once still finds the ticket.
        confirmations_.emplace(ticket, promise);
        // Leaves the map as the only lasting owner of the promise.
        promise.reset();
        emit confirmationRequested(ticket, texts.confirmTitle, texts.confirmMessage, texts.continueLabel,
                                   texts.stopLabel);
        co_await answer;
        // Must come before the key is erased: inFlight_ is gone once the flow is.
        if (!*alive)
            co_return;
        const bool confirmed = answer.result();
        if (!confirmed) {
            inFlight_.erase(key);
            co_return;
        }
    }

    QCoro::Task<TransferActionResult> request = perform(action, transferId);
    const TransferActionResult result = co_await std::move(request);
    // The request is not stopped when the flow goes away; its outcome is still logged, and only
    // the member access and the toast are skipped.
    if (*alive)
        inFlight_.erase(key);
    if (result.succeeded()) {
        AppLogger::instance().info(texts.verb + QStringLiteral("成功"));
        co_return;
    }
    // A failed result without an error must hold an exception, so the dereference is valid.
    AppLogger::instance().error(texts.verb + QStringLiteral("失败"), result.error ? QString() : *result.exception);
    if (*alive && cardShown())
        ToastSink::error(transferCardFailureText(action, result, t()));
}

} // namespace pelu
