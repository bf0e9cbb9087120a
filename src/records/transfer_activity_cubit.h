#pragma once

#include "bridge/ffi_caller.h"
#include "core2host/entity/transfer_model.pb.h"
#include "foundation/broadcast_stream.h"
#include "records/record_event_source.h"
#include "records/transfer_record_sync_support.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pelu {

struct TransferActivityState {
    bool sendActive = false;
    bool receiveActive = false;
    QString toString() const;
    friend bool operator==(const TransferActivityState&, const TransferActivityState&) = default;
};

enum class TransferActivityEvent { sendCompleted, receiveCompleted, sendFailed, receiveFailed };
enum class TransferActivityDirection { send, receive };
// "TransferActivityEvent." and the value's name.
QString transferActivityEventText(TransferActivityEvent event);
QString transferActivityDirectionText(TransferActivityDirection direction);

// The last status of every transfer seen, per direction; never forgets one.
class TransferActivityTracker {
public:
    std::optional<TransferActivityEvent> onStatusChanged(TransferActivityDirection direction, uint64_t transferId,
                                                         core2host_entity::TransferStatus status);
    bool sendActive() const { return activeSend_ > 0; }
    bool receiveActive() const { return activeReceive_ > 0; }

private:
    // Counts of transfers whose last status is pending, transferring or paused, kept with the
    // maps so that a mark is read in constant time.
    std::unordered_map<uint64_t, core2host_entity::TransferStatus> send_;
    std::unordered_map<uint64_t, core2host_entity::TransferStatus> receive_;
    int activeSend_ = 0;
    int activeReceive_ = 0;
};

// Whether sent and received transfers are under way, whatever page is open; one event each
// time a transfer first turns completed or failed. One per application.
class TransferActivityCubit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application wrapper")
    Q_PROPERTY(bool sendActive READ sendActive NOTIFY stateChanged)
    Q_PROPERTY(bool receiveActive READ receiveActive NOTIFY stateChanged)
public:
    explicit TransferActivityCubit(RecordEventSource* events = nullptr, QObject* parent = nullptr);
    ~TransferActivityCubit() override;

    void init();
    QCoro::Task<> close();

    const TransferActivityState& state() const { return state_; }
    bool sendActive() const { return state_.sendActive; }
    bool receiveActive() const { return state_.receiveActive; }
    bool isClosed() const { return closed_; }
    // Delivered on a later turn of the event loop, after the state change that caused it.
    BroadcastStream<TransferActivityEvent>& events() { return *events_; }

    QCoro::Task<> _updateReceiveByTransferId(uint64_t transferId);
    QCoro::Task<> _updateSendByTransferId(uint64_t transferId);

signals:
    void stateChanged();
    // The same events for QML, as the enumeration's number.
    void activityEvent(int event);

private:
    template <typename Traits> QCoro::Task<> update(uint64_t transferId);
    void _applyStatus(TransferActivityDirection direction, uint64_t transferId,
                      core2host_entity::TransferStatus status);

    IFFICaller& caller_;
    TransferRecordSyncSupport sync_;
    RecordEventSource* source_;
    TransferActivityTracker tracker_;
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<BroadcastStream<TransferActivityEvent>> events_;
    bool eventsClosed_ = false;
    TransferActivityState state_;
    bool closed_ = false;
    // Per direction and transfer: the number of the latest request and of the latest applied one.
    std::map<std::pair<int, uint64_t>, uint64_t> requested_;
    std::map<std::pair<int, uint64_t>, uint64_t> applied_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
