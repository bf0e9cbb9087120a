/*
 * Turns record events into one activity flag per direction and into completed and failed events.
 * The handlers set up by init() take just the transfer id from an event; update() then fetches the
 * record, drops answers that arrive out of order and hands the status to _applyStatus(). There the
 * tracker adjusts its counts and says whether the change deserves an event, after which the flags
 * are published first and the event second. Handlers and coroutines hold a copy of the shared
 * alive_ flag, because they can outlive the object.
 */
#include "records/transfer_activity_cubit.h"

#include "foundation/app_logger.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"
#include "monitoring/transfer_rum_reporter.h"

namespace pelu {
namespace {

using core2host_entity::TransferStatus;

bool isActive(TransferStatus status)
{
    // Paused counts as active, so pausing a transfer does not turn the flag off.
    return status == core2host_entity::TRANSFER_STATUS_PENDING ||
        status == core2host_entity::TRANSFER_STATUS_TRANSFERRING || status == core2host_entity::TRANSFER_STATUS_PAUSED;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString statusName(TransferStatus status)
{
    return QString::fromStdString(core2host_entity::TransferStatus_Name(status));
}

// ReceiveSide and SendSide offer the same static members, so the single update() template serves
// both directions. A member that update() uses has to exist in both.
struct ReceiveSide {
    static constexpr TransferActivityDirection direction = TransferActivityDirection::receive;
    static QCoro::Task<Result<core2host::Response_GetReceiveRecord>> fetch(IFFICaller& caller, uint64_t id)
    {
        core2host::Request_GetReceiveRecord request;
        request.set_transferid(id);
        return caller.getReceiveRecord(std::move(request));
    }
    static QString timeoutMessage() { return t().errors().fetchReceiveRecordDetailTimeout(); }
    static const core2host_entity::ReceiveRecord& record(const core2host::Response_GetReceiveRecord& r)
    {
        return r.receiverecord();
    }
    static void report(const core2host_entity::ReceiveRecord& record) { TransferRumReporter::onReceiveRecord(record); }
    // %1 takes the transfer id and %2 the status; update() fills both sides' lines in that order.
    static QString statusLine() { return QStringLiteral("[传输活动] 接收记录状态, transferId: %1, status: %2"); }
    static QString failedLine() { return QStringLiteral("[传输活动] 拉取接收记录失败, transferId: %1"); }
};

struct SendSide {
    static constexpr TransferActivityDirection direction = TransferActivityDirection::send;
    static QCoro::Task<Result<core2host::Response_GetSendRecord>> fetch(IFFICaller& caller, uint64_t id)
    {
        core2host::Request_GetSendRecord request;
        request.set_transferid(id);
        return caller.getSendRecord(std::move(request));
    }
    static QString timeoutMessage() { return t().errors().fetchSendRecordDetailTimeout(); }
    static const core2host_entity::SendRecord& record(const core2host::Response_GetSendRecord& r)
    {
        return r.sendrecord();
    }
    static void report(const core2host_entity::SendRecord& record) { TransferRumReporter::onSendRecord(record); }
    static QString statusLine() { return QStringLiteral("[传输活动] 发送记录状态, transferId: %1, status: %2"); }
    static QString failedLine() { return QStringLiteral("[传输活动] 拉取发送记录失败, transferId: %1"); }
};

} // namespace

QString TransferActivityState::toString() const
{
    return QStringLiteral("TransferActivityState(sendActive: %1, receiveActive: %2)")
        .arg(boolText(sendActive), boolText(receiveActive));
}

QString transferActivityEventText(TransferActivityEvent event)
{
    switch (event) {
    case TransferActivityEvent::sendCompleted: return QStringLiteral("TransferActivityEvent.sendCompleted");
    case TransferActivityEvent::receiveCompleted: return QStringLiteral("TransferActivityEvent.receiveCompleted");
    case TransferActivityEvent::sendFailed: return QStringLiteral("TransferActivityEvent.sendFailed");
    case TransferActivityEvent::receiveFailed: return QStringLiteral("TransferActivityEvent.receiveFailed");
    }
    // Reached only by a value outside the enumeration, since the switch names its four values.
    return {};
}

QString transferActivityDirectionText(TransferActivityDirection direction)
{
    return direction == TransferActivityDirection::send ? QStringLiteral("TransferActivityDirection.send")
                                                        : QStringLiteral("TransferActivityDirection.receive");
}

// Stores the new status and moves the active count by the difference between new and old. A new id
// that is pending gives 1 - 0 = +1, a later pause 1 - 1 = 0, and completion 0 - 1 = -1, so the
// count returns to where it began.
std::optional<TransferActivityEvent> TransferActivityTracker::onStatusChanged(TransferActivityDirection direction,
                                                                              uint64_t transferId,
                                                                              TransferStatus status)
{
    const bool send = direction == TransferActivityDirection::send;
    auto& map = send ? send_ : receive_;
    int& active = send ? activeSend_ : activeReceive_;
    // Stays empty for an id not seen before, which then counts as formerly inactive.
    std::optional<TransferStatus> previous;
    if (auto it = map.find(transferId); it != map.end()) {
        previous = it->second;
        it->second = status;
    } else {
        map.emplace(transferId, status);
    }
    active += (isActive(status) ? 1 : 0) - (previous && isActive(*previous) ? 1 : 0);

    // An empty `previous` differs from every status, so a transfer first seen as completed also
    // raises the event. The same status reported again raises none.
    if (status == core2host_entity::TRANSFER_STATUS_COMPLETED && previous != status)
        return send ? TransferActivityEvent::sendCompleted : TransferActivityEvent::receiveCompleted;
    if (status == core2host_entity::TRANSFER_STATUS_FAILED && previous != status)
        return send ? TransferActivityEvent::sendFailed : TransferActivityEvent::receiveFailed;
    return std::nullopt;
}

// With no event source given, the shared FFI one is used. sync_ is built from caller_, so caller_
// must stay declared before it in the class.
TransferActivityCubit::TransferActivityCubit(RecordEventSource* events, QObject* parent)
    : QObject(parent), caller_(FFICallerFactory::instance().caller()), sync_(caller_),
      source_(events ? events : &RecordEventSource::ffi()),
      events_(std::make_unique<BroadcastStream<TransferActivityEvent>>())
{
}

// Handlers and suspended coroutines own the flag jointly with this object and can still read it
// after the object is gone.
TransferActivityCubit::~TransferActivityCubit()
{
    *alive_ = false;
}

// Call it once: each call adds another set of handlers, and one event would then start several
// fetches.
void TransferActivityCubit::init()
{
    AppLogger::instance().info(QStringLiteral("[传输活动] Cubit init，开始订阅记录变更事件"));
    auto alive = alive_;
    // The lambda holds its own copy of the flag and tests it before it touches any member through
    // `this`.
    subscriptions_.push_back(source_->onNewReceivedRecord([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const uint64_t id = event.newreceivedrecord().transferid();
        AppLogger::instance().info(QStringLiteral("[传输活动] 收到新接收记录事件, transferId: %1").arg(qulonglong(id)));
        // The handler returns without waiting for the answer, so fetches for one transfer can
        // overlap; the tickets in update() sort that out.
        startUnawaited(_updateReceiveByTransferId(id), QStringLiteral("transfer activity update"));
    }));
    subscriptions_.push_back(source_->onSentRecordChanged([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const uint64_t id = event.sentrecordchanged().transferid();
        AppLogger::instance().info(
            QStringLiteral("[传输活动] 收到发送记录变更事件, transferId: %1").arg(qulonglong(id)));
        startUnawaited(_updateSendByTransferId(id), QStringLiteral("transfer activity update"));
    }));
    subscriptions_.push_back(source_->onReceivedRecordChanged([this, alive](const core2host::Event& event) {
        if (!*alive)
            return;
        const auto& changed = event.receivedrecordchanged();
        // An event with live progress is skipped, so progress ticks do not cause a fetch each.
        if (changed.has_runtimeprogress())
            return;
        AppLogger::instance().info(
            QStringLiteral("[传输活动] 收到接收记录变更事件, transferId: %1").arg(qulonglong(changed.transferid())));
        startUnawaited(_updateReceiveByTransferId(changed.transferid()), QStringLiteral("transfer activity update"));
    }));
}

// Drops the subscriptions and sets both closed flags. Fetches already under way are not cancelled;
// _applyStatus() ignores their status when they return.
QCoro::Task<> TransferActivityCubit::close()
{
    subscriptions_.clear();
    eventsClosed_ = true;
    closed_ = true;
    co_return;
}

QCoro::Task<> TransferActivityCubit::_updateReceiveByTransferId(uint64_t transferId)
{
    return update<ReceiveSide>(transferId);
}

QCoro::Task<> TransferActivityCubit::_updateSendByTransferId(uint64_t transferId)
{
    return update<SendSide>(transferId);
}

// Fetches one record and applies its status unless a later request for the same transfer was
// applied first. The key includes the direction, so a sent and a received transfer with equal ids
// are numbered apart.
template <typename Side> QCoro::Task<> TransferActivityCubit::update(uint64_t transferId)
{
    auto alive = alive_;
    const auto key = std::make_pair(static_cast<int>(Side::direction), transferId);
    // Taken before the wait, so tickets follow the order of the requests and not that of the
    // answers. A new key starts at 0, which makes the first ticket 1.
    const uint64_t ticket = ++requested_[key];
    auto answer = co_await sync_.withTimeout(Side::fetch(caller_, transferId), Side::timeoutMessage());
    // Must come before any use of a member, because the object may have been destroyed during the
    // wait.
    if (!*alive)
        co_return;
    // A failed fetch leaves applied_ as it was, so an earlier request still on its way can be
    // applied when it returns.
    if (!answer.second.isOk() || !answer.first) {
        AppLogger::instance().error(Side::failedLine().arg(qulonglong(transferId)));
        co_return;
    }
    // An answer older than one already applied for this transfer is dropped whole.
    uint64_t& applied = applied_[key];
    // With tickets 1 and 2 under way and 2 back first, `applied` becomes 2 and ticket 1 is then
    // dropped as 1 < 2.
    if (ticket < applied)
        co_return;
    applied = ticket;
    const auto& record = Side::record(*answer.first);
    AppLogger::instance().info(Side::statusLine().arg(qulonglong(transferId)).arg(statusName(record.status())));
    // Comes before the closed check in _applyStatus(), so an answer arriving after close() is
    // still reported although it changes no state.
    Side::report(record);
    _applyStatus(Side::direction, transferId, record.status());
}

void TransferActivityCubit::_applyStatus(TransferActivityDirection direction, uint64_t transferId,
                                         TransferStatus status)
{
    if (closed_)
        return;
    const auto event = tracker_.onStatusChanged(direction, transferId, status);
    const TransferActivityState next{tracker_.sendActive(), tracker_.receiveActive()};
    AppLogger::instance().info(
        QStringLiteral("[传输活动] 应用状态, direction: %1, transferId: %2, status: %3 -> sendActive: %4, "
                       "receiveActive: %5, event: %6")
            .arg(transferActivityDirectionText(direction))
            .arg(qulonglong(transferId))
            .arg(statusName(status), boolText(next.sendActive), boolText(next.receiveActive),
                 event ? transferActivityEventText(*event) : QStringLiteral("null")));
    // Listeners hear only of a flag that flips: a second send starting beside a running one leaves
    // sendActive true and emits nothing.
    if (next != state_) {
        state_ = next;
        emit stateChanged();
    }
    if (event && !eventsClosed_) {
        events_->add(*event);
        QPointer<TransferActivityCubit> self(this);
        const int value = static_cast<int>(*event);
        // Queued, so QML gets the event after the current call has unwound. The flag is tested
        // again on delivery because close() may have run in between.
        QMetaObject::invokeMethod(
            this,
            [self, value] {
                if (self && !self->eventsClosed_)
                    emit self->activityEvent(value);
            },
            Qt::QueuedConnection);
    }
}

} // namespace pelu
