#pragma once

#include "bridge/app_error.h"
#include "bridge/ffi_caller.h"
#include "records/transfer_card_view.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace pelu {

// The outcome of one record action: success carries neither an error nor an exception.
struct TransferActionResult {
    std::optional<QString> exception;
    std::optional<AppError> error;
    std::optional<QString> stackTrace;

    bool succeeded() const { return !exception && !error; }
    static const TransferActionResult& success();
};

// Accept, reject, pause, resume and cancel of one transfer.
class TransferRecordActions {
public:
    virtual ~TransferRecordActions() = default;
    virtual QCoro::Task<TransferActionResult> acceptReceive(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> rejectReceive(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> pauseReceive(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> resumeReceive(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> cancelReceive(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> pauseSend(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> resumeSend(uint64_t transferId) = 0;
    virtual QCoro::Task<TransferActionResult> cancelSend(uint64_t transferId) = 0;
};

// The record actions over the core: one request with only the transfer id set.
class FfiTransferRecordActions final : public TransferRecordActions {
public:
    explicit FfiTransferRecordActions(IFFICaller& caller) : caller_(caller) {}

    // The one instance cards use unless a scope supplies others; made at first use over the
    // shared caller.
    static TransferRecordActions& fallback();

    QCoro::Task<TransferActionResult> acceptReceive(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> rejectReceive(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> pauseReceive(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> resumeReceive(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> cancelReceive(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> pauseSend(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> resumeSend(uint64_t transferId) override;
    QCoro::Task<TransferActionResult> cancelSend(uint64_t transferId) override;

private:
    template <typename Resp> static QCoro::Task<TransferActionResult> _run(QCoro::Task<Result<Resp>> request);
    IFFICaller& caller_;
};

// What a card control says and asks: its log verb, its confirmation and its failure texts.
struct TransferCardActionTexts {
    QString verb;
    bool confirm = false;
    // The confirmation dialog's texts, when `confirm`.
    QString confirmTitle = {}, confirmMessage = {}, continueLabel = {}, stopLabel = {};
};
TransferCardActionTexts transferCardActionTexts(TransferCardAction action, const Translations& tr);
// The failure toast of `result` (which failed).
QString transferCardFailureText(TransferCardAction action, const TransferActionResult& result, const Translations& tr);

// The flow of a card control: log line, confirmation of a stop, the action, the outcome's log
// line and, while the card is still shown, a failure toast. A tap while the same operation of
// that transfer is still under way (tap, dialog, answer) is ignored. The page makes one and
// hands it to its cards; it acts through `actions` when one is set, else the shared ones.
class TransferCardActionFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TransferCardActionFlow(QObject* parent = nullptr);
    ~TransferCardActionFlow() override;

    void setActions(TransferRecordActions* actions) { actions_ = actions; }

    // `card`: the card item; no toast once it is gone.
    Q_INVOKABLE void run(int action, const QString& transferId, QObject* card);
    // The answer of the confirmation `ticket`; true only when the user chose to stop.
    Q_INVOKABLE void answerConfirmation(int ticket, bool confirmed);

    QCoro::Task<> runAction(TransferCardAction action, uint64_t transferId, QPointer<QObject> card);
    bool isInFlight(uint64_t transferId, TransferCardAction action) const;

signals:
    void confirmationRequested(int ticket, const QString& title, const QString& message, const QString& continueLabel,
                               const QString& stopLabel);

private:
    using FlightKey = std::pair<uint64_t, int>;
    static FlightKey flightKey(uint64_t transferId, TransferCardAction action);
    QCoro::Task<TransferActionResult> perform(TransferCardAction action, uint64_t transferId);

    TransferRecordActions* actions_ = nullptr;
    std::set<FlightKey> inFlight_;
    std::map<int, std::shared_ptr<QPromise<bool>>> confirmations_;
    int nextTicket_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
