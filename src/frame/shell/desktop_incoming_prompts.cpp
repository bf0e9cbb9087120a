/*
 * Turns record events from the core into a queue of prompts, of which one is active, and transfer
 * activity events into toasts. A new record is fetched together with its sender, queued, and moved
 * to active_ once that is free; an answer, a close or a withdrawal empties active_ and schedules
 * the next. publish() derives the visible state from active_, queue_ and answering_, so it has to
 * run after a change to them. The work is done in coroutines that can outlive the object: after
 * each core call they test the shared alive flag before touching a member.
 */
#include "frame/shell/desktop_incoming_prompts.h"

#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

#include "files/preview_actions.h"
#include "foundation/app_logger.h"
#include "foundation/peer_text.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

namespace pelu {

DesktopIncomingPrompts::DesktopIncomingPrompts(QObject* parent)
    : DesktopIncomingPrompts(FFICallerFactory::instance().caller(), RecordEventSource::ffi(), parent)
{
}

// Both dependencies are kept as references and must outlive this object.
DesktopIncomingPrompts::DesktopIncomingPrompts(IFFICaller& caller, RecordEventSource& records, QObject* parent)
    : QObject(parent), caller_(caller), records_(records)
{
}

// Suspended coroutines hold their own share of the flag, so they can still read it after the
// object is gone and then return at once.
DesktopIncomingPrompts::~DesktopIncomingPrompts()
{
    *alive_ = false;
    stop();
}

void DesktopIncomingPrompts::start()
{
    if (mounted_)
        return;
    mounted_ = true;
    QPointer<DesktopIncomingPrompts> self(this);
    newRecords_ = records_.onNewReceivedRecord([self](const core2host::Event& event) {
        // The id is passed on by value because the event reference may not last beyond this
        // callback, while the coroutine does.
        if (!self || !event.has_newreceivedrecord())
            return;
        startUnawaited(self->_enqueuePromptByTransferId(event.newreceivedrecord().transferid()),
                       QStringLiteral("DesktopShell._enqueuePromptByTransferId"));
    });
    recordChanges_ = records_.onReceivedRecordChanged([self](const core2host::Event& event) {
        // Progress reports are skipped, since each would otherwise cost a look-up in the core
        // while a prompt is live.
        if (!self || !event.has_receivedrecordchanged() || event.receivedrecordchanged().has_runtimeprogress())
            return;
        const uint64_t id = event.receivedrecordchanged().transferid();
        if (self->hasLivePrompt(id))
            startUnawaited(self->_followRecordChange(id), QStringLiteral("DesktopShell._followRecordChange"));
    });
    AppLogger::instance().info(QStringLiteral("[传输活动] DesktopShell 订阅完成事件流"));
    subscribeActivity();
}

void DesktopIncomingPrompts::stop()
{
    mounted_ = false;
    newRecords_.cancel();
    activitySubscription_.cancel();
    recordChanges_.cancel();
}

void DesktopIncomingPrompts::setActivity(QObject* activity)
{
    if (activity_ == activity)
        return;
    activity_ = activity;
    auto* cubit = qobject_cast<TransferActivityCubit*>(activity);
    activityEvents_ = cubit ? &cubit->events() : nullptr;
    if (mounted_)
        subscribeActivity();
    emit activityChanged();
}

void DesktopIncomingPrompts::setActivitySource(BroadcastStream<TransferActivityEvent>* events)
{
    activityEvents_ = events;
    if (mounted_)
        subscribeActivity();
}

// Also serves to change the source: the old subscription ends first, and a null source leaves
// none. A source set before start() is just stored, and start() subscribes to it.
void DesktopIncomingPrompts::subscribeActivity()
{
    activitySubscription_.cancel();
    if (!activityEvents_)
        return;
    QPointer<DesktopIncomingPrompts> self(this);
    activitySubscription_ = activityEvents_->subscribe([self](const TransferActivityEvent& event) {
        if (self)
            self->_onTransferActivityEvent(event);
    });
}

void DesktopIncomingPrompts::setWindow(QQuickWindow* window)
{
    if (window_ == window)
        return;
    window_ = window;
    emit windowChanged();
}

// Makes a prompt in two look-ups, the record and then the devices. The id enters seen_ and
// preparing_ before the first wait, so a second event for it arriving meanwhile finds it and
// stops. Once queued, the id stays in seen_, so a repeated event brings back no prompt that was
// answered or closed.
QCoro::Task<> DesktopIncomingPrompts::_enqueuePromptByTransferId(uint64_t transferId)
{
    if (seen_.contains(transferId))
        co_return;
    seen_.insert(transferId);
    preparing_.insert(transferId);
    auto alive = alive_;
    // Runs on each way out of the coroutine, but leaves the set alone when the object is already
    // destroyed.
    auto done = qScopeGuard([this, alive, transferId] {
        if (*alive)
            preparing_.erase(transferId);
    });

    core2host::Request_GetReceiveRecord recordRequest;
    recordRequest.set_transferid(transferId);
    auto [recordAnswer, recordError] = co_await caller_.getReceiveRecord(recordRequest);
    if (!*alive)
        co_return;
    if (!mounted_ || !recordError.isOk() || !recordAnswer || !recordAnswer->has_receiverecord() ||
        recordAnswer->receiverecord().status() != core2host_entity::TRANSFER_STATUS_PENDING) {
        // Looked up again on its next event.
        seen_.erase(transferId);
        // Clears a withdrawal noted during this attempt, which would otherwise drop the prompt of
        // a later one.
        withdrawn_.erase(transferId);
        co_return;
    }
    DesktopIncomingPromptData prompt;
    prompt.transferId = transferId;
    prompt.record = recordAnswer->receiverecord();

    core2host::Request_GetAllDeviceInfos devicesRequest;
    devicesRequest.set_homevisibleonly(false);
    auto [devices, devicesError] = co_await caller_.getAllDeviceInfos(devicesRequest);
    if (!*alive || !mounted_)
        co_return;
    // The record may have stopped being pending during either wait. There is no further wait
    // between this test and the push below, so no withdrawal can slip in between; later ones find
    // the prompt in the queue.
    if (withdrawn_.erase(transferId) > 0)
        co_return;
    // A failed device look-up or an unknown sender still gives a prompt, with an empty sender.
    if (devicesError.isOk() && devices) {
        for (const auto& device : devices->deviceinfos()) {
            if (device.deviceid() == prompt.record.senderdeviceid()) {
                prompt.sender = device;
                break;
            }
        }
    }
    queue_.push_back(std::move(prompt));
    _drainPromptQueue();
    // Needed when another prompt is active: the drain then does nothing, yet the pending count has
    // grown.
    publish();
}

// Covers the three stages of a prompt: being made, shown and waiting. Changes to other records
// need no look-up.
bool DesktopIncomingPrompts::hasLivePrompt(uint64_t transferId) const
{
    if (preparing_.contains(transferId) || (active_ && active_->transferId == transferId))
        return true;
    return std::ranges::any_of(queue_, [transferId](const auto& prompt) { return prompt.transferId == transferId; });
}

// Runs one look-up per id at a time. Events arriving during it leave a single mark in
// changedAgain_, so three of them lead to one more look-up, not three. That extra round is needed
// because the running answer may predate the change.
QCoro::Task<> DesktopIncomingPrompts::_followRecordChange(uint64_t transferId)
{
    if (following_.contains(transferId)) {
        changedAgain_.insert(transferId);
        co_return;
    }
    following_.insert(transferId);
    auto alive = alive_;
    do {
        changedAgain_.erase(transferId);
        core2host::Request_GetReceiveRecord request;
        request.set_transferid(transferId);
        auto [fetched, error] = co_await caller_.getReceiveRecord(request);
        if (!*alive)
            co_return;
        // A record the core no longer has, or one that is no longer pending; a failed look-up
        // of any other kind leaves the prompt.
        const bool gone = error.code == AppErrorCode::FFI_CALL_REQUEST_INVALID ||
            (error.isOk() &&
             (!fetched || !fetched->has_receiverecord() ||
              fetched->receiverecord().status() != core2host_entity::TRANSFER_STATUS_PENDING));
        if (gone && mounted_)
            withdraw(transferId);
    } while (changedAgain_.erase(transferId) > 0);
    following_.erase(transferId);
}

// A prompt still being made is in no queue yet, so its id is noted for _enqueuePromptByTransferId
// to drop. Removing a waiting one changes just the pending count, whereas the shown one goes
// through the dismissal, which also brings up the next.
void DesktopIncomingPrompts::withdraw(uint64_t transferId)
{
    if (preparing_.contains(transferId))
        withdrawn_.insert(transferId);
    std::erase_if(queue_, [transferId](const auto& prompt) { return prompt.transferId == transferId; });
    if (active_ && active_->transferId == transferId) {
        _dismissActivePrompt();
        return;
    }
    publish();
}

// Does nothing while a prompt is shown, so surplus calls, such as a scheduled drain arriving after
// another has filled active_, are harmless.
void DesktopIncomingPrompts::_drainPromptQueue()
{
    if (!mounted_ || active_ || queue_.empty())
        return;
    active_ = std::move(queue_.front());
    queue_.pop_front();
    publish();
}

void DesktopIncomingPrompts::_dismissActivePrompt()
{
    if (!mounted_)
        return;
    active_.reset();
    // Publishes the empty state before the next prompt is taken, so the card is hidden in between.
    // With two waiting, the state goes to hidden with 2 pending, then to showing with 1 pending.
    publish();
    if (!queue_.empty()) {
        auto alive = alive_;
        scheduleAfterFrame([this, alive] {
            if (*alive)
                _drainPromptQueue();
        });
    }
}

// Prefers the injected scheduler, then the window's next frame, then a zero timer.
void DesktopIncomingPrompts::scheduleAfterFrame(std::function<void()> callback)
{
    if (frameScheduler_) {
        frameScheduler_(std::move(callback));
        return;
    }
    if (window_) {
        // frameSwapped comes from the render thread; the callback runs on ours.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            window_, &QQuickWindow::frameSwapped, this,
            [connection, callback = std::move(callback)] {
                disconnect(*connection);
                callback();
            },
            Qt::QueuedConnection);
        // An idle window draws no frames, so one is requested; otherwise the signal might not
        // come.
        window_->update();
        return;
    }
    QTimer::singleShot(0, this, std::move(callback));
}

void DesktopIncomingPrompts::accept()
{
    if (active_ && !answering_.contains(active_->transferId))
        startUnawaited(_handleAccept(active_->transferId), QStringLiteral("DesktopShell._handleAccept"));
}

void DesktopIncomingPrompts::reject()
{
    if (active_ && !answering_.contains(active_->transferId))
        startUnawaited(_handleReject(active_->transferId), QStringLiteral("DesktopShell._handleReject"));
}

// Sends nothing to the core. An answer already running goes on and still shows its toast.
void DesktopIncomingPrompts::close()
{
    if (active_)
        _dismissActivePrompt();
}

QCoro::Task<> DesktopIncomingPrompts::_handleAccept(uint64_t transferId)
{
    co_await answer(transferId, Answer::accept);
}

QCoro::Task<> DesktopIncomingPrompts::_handleReject(uint64_t transferId)
{
    co_await answer(transferId, Answer::reject);
}

// Shared by accept and reject. The id is a copy, since active_ may be withdrawn, closed or
// replaced during the call; the outcome is matched against it afterwards. On failure the prompt
// stays, and with answering_ cleared it can be answered again.
QCoro::Task<> DesktopIncomingPrompts::answer(uint64_t transferId, Answer kind)
{
    // One answer per transfer at a time: a second tap while it runs sends nothing.
    if (answering_.contains(transferId))
        co_return;
    answering_.insert(transferId);
    publish();
    auto alive = alive_;

    AppError error;
    if (kind == Answer::accept) {
        core2host::Request_AcceptReceiveFile request;
        request.set_transferid(transferId);
        auto result = co_await caller_.acceptReceiveFile(request);
        error = result.second;
    } else {
        core2host::Request_RejectReceiveFile request;
        request.set_transferid(transferId);
        auto result = co_await caller_.rejectReceiveFile(request);
        error = result.second;
    }
    if (!*alive)
        co_return;
    // Cleared before the mounted test, so an answer that ends after stop() does not block the id
    // for good.
    answering_.erase(transferId);
    if (!mounted_)
        co_return;
    if (error.isOk()) {
        ToastSink::info(kind == Answer::accept ? t().desktopShell().accepted() : t().desktopShell().rejected());
        // Only the prompt this answer was for; another one shown meanwhile stays.
        if (active_ && active_->transferId == transferId) {
            _dismissActivePrompt();
            co_return;
        }
    } else {
        ToastSink::error(kind == Answer::accept ? t().transferStatus().receiveFailed()
                                                : t().desktopShell().rejectFailed());
    }
    publish();
}

void DesktopIncomingPrompts::_onTransferActivityEvent(TransferActivityEvent event)
{
    const QString name = transferActivityEventText(event);
    AppLogger::instance().info(QStringLiteral("[传输活动] DesktopShell 收到完成事件: ") + name);
    if (!mounted_) {
        AppLogger::instance().warn(QStringLiteral("[传输活动] DesktopShell 未挂载，跳过 Toast: ") + name);
        return;
    }
    switch (event) {
    case TransferActivityEvent::sendCompleted: ToastSink::success(t().transferStatus().sendComplete()); break;
    case TransferActivityEvent::receiveCompleted: ToastSink::success(t().transferStatus().receiveComplete()); break;
    case TransferActivityEvent::sendFailed: ToastSink::error(t().transferStatus().sendFailed()); break;
    case TransferActivityEvent::receiveFailed: ToastSink::error(t().transferStatus().receiveFailed()); break;
    }
}

// Rebuilds the whole state and signals just when it differs, so extra calls cost no redraw. The
// new state is stored before the signal, so handlers read current values. With nothing active, the
// fields keep their defaults except the pending count.
void DesktopIncomingPrompts::publish()
{
    DesktopIncomingPromptState next;
    if (active_) {
        next.showing = true;
        next.transferId = active_->transferId;
        next.senderName = peer_text::deviceName(QString::fromStdString(active_->sender.devicename()));
        next.itemCount = ReceiveRecordHelper::calculateTopLevelItemCount(active_->record);
        next.sizeText = ReceiveRecordHelper::formatFileSize(
            static_cast<int64_t>(ReceiveRecordHelper::calculateTotalSize(active_->record)));
        next.answering = answering_.contains(active_->transferId);
    }
    next.pendingCount = int(queue_.size());
    if (next == state_)
        return;
    state_ = std::move(next);
    emit stateChanged();
}

} // namespace pelu
