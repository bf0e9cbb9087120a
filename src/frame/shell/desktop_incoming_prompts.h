#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "bridge/ffi_caller.h"
#include "core2host/entity/device.pb.h"
#include "core2host/entity/record.pb.h"
#include "foundation/broadcast_stream.h"
#include "records/record_event_source.h"
#include "records/transfer_activity_cubit.h"

namespace pelu {

// One prompt waiting or shown: the transfer, its record as fetched and the sender (an empty
// DeviceInfo when the sender was not found).
struct DesktopIncomingPromptData {
    uint64_t transferId = 0;
    core2host_entity::ReceiveRecord record;
    core2host_entity::DeviceInfo sender;
};

// What the card and the badge draw.
struct DesktopIncomingPromptState {
    bool showing = false;
    uint64_t transferId = 0;
    // The sender's name as the core has it; empty when unknown.
    QString senderName;
    uint64_t itemCount = 0;
    QString sizeText;
    // Prompts waiting behind the shown one.
    int pendingCount = 0;
    // An accept or reject of the shown prompt is running.
    bool answering = false;
    bool operator==(const DesktopIncomingPromptState&) const = default;
};

// The shell's incoming-transfer prompts: each new received record that is pending becomes a
// prompt, shown one at a time with the rest queued, answered through the core; and the toasts
// of the application's transfer activity events. A prompt whose record stops being pending
// (answered elsewhere, withdrawn by the sender, ended, gone) is taken away, waiting or shown.
// Made by the shell; start() subscribes, stop() or destruction cancels and makes running
// look-ups end without effect.
class DesktopIncomingPrompts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showing READ showing NOTIFY stateChanged)
    Q_PROPERTY(QString transferId READ transferIdText NOTIFY stateChanged)
    Q_PROPERTY(QString senderName READ senderName NOTIFY stateChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY stateChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY stateChanged)
    Q_PROPERTY(bool answering READ answering NOTIFY stateChanged)
    // The application's TransferActivityCubit, whose events become toasts.
    Q_PROPERTY(QObject* activity READ activity WRITE setActivity NOTIFY activityChanged)
    // The window whose next frame paces the next card; without one the next turn of the loop.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
public:
    // Runs the callback once the next frame has been drawn.
    using FrameScheduler = std::function<void(std::function<void()>)>;

    // Over the shared core caller and the core's record events.
    explicit DesktopIncomingPrompts(QObject* parent = nullptr);
    DesktopIncomingPrompts(IFFICaller& caller, RecordEventSource& records, QObject* parent = nullptr);
    ~DesktopIncomingPrompts() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    // The card's buttons. Accept and Reject do nothing while an answer for the shown prompt runs.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();
    Q_INVOKABLE void close();

    // Tests and C++ owners: the activity events without a holder object.
    void setActivitySource(BroadcastStream<TransferActivityEvent>* events);
    void setFrameScheduler(FrameScheduler scheduler) { frameScheduler_ = std::move(scheduler); }

    const DesktopIncomingPromptState& state() const { return state_; }
    bool showing() const { return state_.showing; }
    QString transferIdText() const { return state_.showing ? QString::number(state_.transferId) : QString(); }
    QString senderName() const { return state_.senderName; }
    int itemCount() const { return int(state_.itemCount); }
    QString sizeText() const { return state_.sizeText; }
    int pendingCount() const { return state_.pendingCount; }
    bool answering() const { return state_.answering; }
    QObject* activity() const { return activity_; }
    void setActivity(QObject* activity);
    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window);

    QCoro::Task<> _enqueuePromptByTransferId(uint64_t transferId);
    void _drainPromptQueue();
    void _dismissActivePrompt();
    QCoro::Task<> _handleAccept(uint64_t transferId);
    QCoro::Task<> _handleReject(uint64_t transferId);
    void _onTransferActivityEvent(TransferActivityEvent event);
    // A change event of a received record: a prompt of it, in the making, waiting or shown,
    // is looked up again and withdrawn unless the record is still pending.
    QCoro::Task<> _followRecordChange(uint64_t transferId);

signals:
    void stateChanged();
    void activityChanged();
    void windowChanged();

private:
    enum class Answer { accept, reject };
    QCoro::Task<> answer(uint64_t transferId, Answer kind);
    void subscribeActivity();
    void publish();
    void scheduleAfterFrame(std::function<void()> callback);
    bool hasLivePrompt(uint64_t transferId) const;
    void withdraw(uint64_t transferId);

    IFFICaller& caller_;
    RecordEventSource& records_;
    FrameScheduler frameScheduler_;
    QPointer<QObject> activity_;
    BroadcastStream<TransferActivityEvent>* activityEvents_ = nullptr;
    QPointer<QQuickWindow> window_;
    bool mounted_ = false;
    Subscription newRecords_;
    Subscription activitySubscription_;
    Subscription recordChanges_;

    std::set<uint64_t> seen_;
    std::deque<DesktopIncomingPromptData> queue_;
    std::optional<DesktopIncomingPromptData> active_;
    // Ids whose prompt is being made; those withdrawn meanwhile are dropped when it is done.
    std::set<uint64_t> preparing_;
    std::set<uint64_t> withdrawn_;
    // Ids whose record is being looked up after a change, and those changed again meanwhile.
    std::set<uint64_t> following_;
    std::set<uint64_t> changedAgain_;
    // Transfers whose accept or reject is running.
    std::set<uint64_t> answering_;
    DesktopIncomingPromptState state_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
