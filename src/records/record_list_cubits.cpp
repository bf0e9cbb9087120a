/*
 * Supplies what differs between received and sent records: how a row is built, how the core is
 * asked whether a record is gone, which events are heard and what follows completion. The shared
 * base calls these pieces while it loads pages and updates single records. Event callbacks either
 * fold progress into a listed row or start a pull, and afterRecordUpdate() then compares the old
 * and new status. A received transfer that turns completed starts the completion hook and the ad
 * controller; a sent one starts only the latter.
 */
#include "i18n/translations.h"
#include "records/receive_record_list_cubit.h"
#include "records/send_record_list_cubit.h"

namespace pelu {
namespace {

// Stands in while no handler is set, so callers of instance() need no null check.
class NoopReceiveCompletedHandler final : public ReceiveCompletedHandler {
public:
    QCoro::Task<> onReceiveCompleted(uint64_t) override { co_return; }
};

// Returns a reference to the pointer itself, so setInstance() can assign through it and instance()
// reads the same slot.
ReceiveCompletedHandler*& currentHandler()
{
    static ReceiveCompletedHandler* handler = nullptr;
    return handler;
}

// True only on the step into completed. A null `before` counts as unknown, so a transfer first
// seen as completed passes, while completed followed by completed does not, which keeps repeated
// events from starting the follow-up work again.
bool turnedCompleted(core2host_entity::TransferStatus now, const core2host_entity::TransferStatus* before)
{
    const auto previous = before ? *before : core2host_entity::TRANSFER_STATUS_UNKNOWN;
    return now == core2host_entity::TRANSFER_STATUS_COMPLETED &&
        previous != core2host_entity::TRANSFER_STATUS_COMPLETED;
}

qulonglong transferred(const core2host_entity::TransferringContext* context)
{
    return context ? context->transferredsize() : 0;
}

} // namespace

// Looks at the slot on each call, so a handler set later takes effect for the next completion.
ReceiveCompletedHandler& ReceiveCompletedHandler::instance()
{
    static NoopReceiveCompletedHandler noop;
    return currentHandler() ? *currentHandler() : noop;
}

// The handler is not owned and must stay valid while it is set; null brings the one that does
// nothing back.
void ReceiveCompletedHandler::setInstance(ReceiveCompletedHandler* handler)
{
    currentHandler() = handler;
}

namespace {

// Builds the row for both pages and single updates; they differ only in the progress passed in.
std::shared_ptr<const ReceiveRecordState> receiveRow(std::shared_ptr<const core2host_entity::ReceiveRecord> record,
                                                     DeviceInfoPtr device, const PreviewFacade& facade,
                                                     TransferringContextPtr progress)
{
    ReceiveRecordState row;
    // Has to come before `record` is moved into the row, as it reads through that pointer.
    row.previewData = facade.buildForReceive(*record);
    row.runtimeProgress = std::move(progress);
    row.receiveRecord = std::move(record);
    row.remoteDeviceInfo = std::move(device);
    return std::make_shared<const ReceiveRecordState>(std::move(row));
}

} // namespace

// Progress in the record itself wins. Without it, the live progress of the previous row is kept,
// so an update that lacks a transferring context does not wipe what events had reported.
std::shared_ptr<const ReceiveRecordState>
ReceiveRecordTraits::makeRow(std::shared_ptr<const core2host_entity::ReceiveRecord> record, DeviceInfoPtr device,
                             const PreviewFacade& facade, const Row* previous)
{
    TransferringContextPtr progress;
    if (record->has_transferringcontext())
        progress = TransferringContextPtr(record, &record->transferringcontext());
    else if (previous)
        progress = previous->runtimeProgress;
    return receiveRow(std::move(record), std::move(device), facade, std::move(progress));
}

std::shared_ptr<const ReceiveRecordState>
ReceiveRecordTraits::makePageRow(std::shared_ptr<const core2host_entity::ReceiveRecord> record, DeviceInfoPtr device,
                                 const PreviewFacade& facade)
{
    return receiveRow(std::move(record), std::move(device), facade, nullptr);
}

// Asks for a batch of one and looks for the id in the answer: a good answer without the id means
// gone. A failed request is passed on as an error rather than as true, so performRecordUpdate()
// does not remove a row on a mere failure.
QCoro::Task<Result<bool>> ReceiveRecordTraits::gone(IFFICaller& caller, uint64_t transferId)
{
    core2host::Request_BatchGetReceiveRecords request;
    request.add_transferids(transferId);
    const auto answer = co_await caller.batchGetReceiveRecords(std::move(request));
    if (!answer.second.isOk())
        co_return Result<bool>{std::nullopt, answer.second};
    co_return Result<bool>{!answer.first->receiverecords().contains(transferId), AppError::_ok};
}

QString ReceiveRecordTraits::pageTimeoutMessage()
{
    return t().errors().fetchReceiveRecordsTimeout();
}

ReceiveRecordListCubit::ReceiveRecordListCubit(AdController* adController, RecordEventSource* events, QObject* parent)
    : RecordListCubit(adController, events, parent)
{
}

// Progress for a transfer that is not listed is dropped. Rows are shared as const, so a new one is
// built instead of changing the old. afterRecordUpdate() is not called on this path; completion is
// noticed only when the record is pulled.
void ReceiveRecordListCubit::_applyRuntimeProgress(uint64_t transferId,
                                                   const core2host_entity::TransferringContext& progress)
{
    const RowPtr row = state().byId.value(transferId);
    if (!row)
        return;
    putRow(transferId, std::make_shared<const Row>(applyReceiveRuntimeProgress(*row, progress)));
}

// The callbacks hold their own copy of the alive flag, so they can test it even after the list is
// gone.
void ReceiveRecordListCubit::subscribeToEvents(RecordEventSource& events, std::vector<Subscription>& into)
{
    auto alive = alive_;
    into.push_back(events.onNewReceivedRecord([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const uint64_t id = event.newreceivedrecord().transferid();
        AppLogger::instance().debug(QStringLiteral("收到新接收记录事件, transferId: %1").arg(qulonglong(id)));
        // The event is used only for its id; the pull fetches the record and puts a new transfer
        // at the top.
        _updateRecordByTransferId(id);
    }));
    into.push_back(events.onReceivedRecordChanged([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const auto& changed = event.receivedrecordchanged();
        AppLogger::instance().debug(
            QStringLiteral("接收记录变更事件, transferId: %1").arg(qulonglong(changed.transferid())));
        // Progress that comes with the event is folded in directly, which spares a request per
        // progress step. Other changes need the full record.
        if (changed.has_runtimeprogress())
            _applyRuntimeProgress(changed.transferid(), changed.runtimeprogress());
        else
            _updateRecordByTransferId(changed.transferid());
    }));
}

// Logs the step and starts the work that follows completion. Neither task is awaited, so a slow
// handler does not hold up the update.
void ReceiveRecordListCubit::afterRecordUpdate(const Row& row, const Row* previous)
{
    const auto& record = row.record();
    const auto* context = record.has_transferringcontext() ? &record.transferringcontext() : nullptr;
    const auto* previousContext =
        previous && previous->record().has_transferringcontext() ? &previous->record().transferringcontext() : nullptr;
    // With 1024 bytes before and 3072 of 4096 now, the progress part reads 1024->3072/4096. A
    // missing context counts as 0.
    AppLogger::instance().debug(
        QStringLiteral("接收记录更新, transferId: %1, status: %2, progress: %3->%4/%5, speed: %6")
            .arg(qulonglong(record.transferid()))
            .arg(QString::fromStdString(core2host_entity::TransferStatus_Name(record.status())))
            .arg(transferred(previousContext))
            .arg(transferred(context))
            .arg(qulonglong(context ? context->totalsize() : 0))
            .arg(qulonglong(context ? context->transferspeed() : 0)));
    // The status is copied into a local, so the pointer passed to turnedCompleted() is valid for
    // the call; no previous row gives null.
    const auto previousStatus = previous ? std::optional(previous->record().status()) : std::nullopt;
    if (turnedCompleted(record.status(), previousStatus ? &*previousStatus : nullptr)) {
        startUnawaited(ReceiveCompletedHandler::instance().onReceiveCompleted(record.transferid()),
                       QStringLiteral("received transfer completed"));
        if (auto* ads = adController())
            startUnawaited(ads->onTransferCompleted(), QStringLiteral("ad after a transfer"));
    }
}

// Ignores the previous row, since a sent row gets no separate live progress here. The preview is
// built before `record` is moved.
std::shared_ptr<const SendRecordState>
SendRecordTraits::makeRow(std::shared_ptr<const core2host_entity::SendRecord> record, DeviceInfoPtr device,
                          const PreviewFacade& facade, const Row*)
{
    SendRecordState row;
    row.previewData = facade.buildForSend(*record);
    row.sendRecord = std::move(record);
    row.remoteDeviceInfo = std::move(device);
    return std::make_shared<const SendRecordState>(std::move(row));
}

// Works as on the receiving side: absence from a good answer means gone, and an error is handed
// back as an error.
QCoro::Task<Result<bool>> SendRecordTraits::gone(IFFICaller& caller, uint64_t transferId)
{
    core2host::Request_BatchGetSendRecords request;
    request.add_transferids(transferId);
    const auto answer = co_await caller.batchGetSendRecords(std::move(request));
    if (!answer.second.isOk())
        co_return Result<bool>{std::nullopt, answer.second};
    co_return Result<bool>{!answer.first->sendrecords().contains(transferId), AppError::_ok};
}

QString SendRecordTraits::pageTimeoutMessage()
{
    return t().errors().fetchSendRecordsTimeout();
}

SendRecordListCubit::SendRecordListCubit(AdController* adController, RecordEventSource* events, QObject* parent)
    : RecordListCubit(adController, events, parent)
{
}

// Each event leads to a pull, or joins one under way; there is no shortcut for progress as in the
// received list.
void SendRecordListCubit::subscribeToEvents(RecordEventSource& events, std::vector<Subscription>& into)
{
    auto alive = alive_;
    into.push_back(events.onSentRecordChanged([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const uint64_t id = event.sentrecordchanged().transferid();
        AppLogger::instance().debug(QStringLiteral("发送记录变更事件, transferId: %1").arg(qulonglong(id)));
        _updateRecordByTransferId(id);
    }));
}

// The same completion test as for received transfers, but without the completion hook. The
// controller may already be gone, hence the null check.
void SendRecordListCubit::afterRecordUpdate(const Row& row, const Row* previous)
{
    const auto previousStatus = previous ? std::optional(previous->record().status()) : std::nullopt;
    if (turnedCompleted(row.record().status(), previousStatus ? &*previousStatus : nullptr))
        if (auto* ads = adController())
            startUnawaited(ads->onTransferCompleted(), QStringLiteral("ad after a transfer"));
}

} // namespace pelu
