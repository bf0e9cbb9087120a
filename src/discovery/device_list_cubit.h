#pragma once

#include "bridge/app_error.h"
#include "core2host/entity/device.pb.h"
#include "foundation/broadcast_stream.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace pelu {

// One known device as the application shows it. Shared and compared by identity.
struct LocalDeviceInfo {
    QString deviceId;
    QString deviceName;
    core2host_entity::DevicePlatform platform = core2host_entity::PLATFORM_UNKNOWN;
    core2host_entity::ConnectionStatus connectionStatus = core2host_entity::CONNECTION_STATUS_UNKNOWN;
    qint64 lastConnectedTime = 0;

    static std::shared_ptr<const LocalDeviceInfo> fromPb(const core2host_entity::DeviceInfo& info);
    // Connected first, then disconnected, then any other status; then by name in code-unit order.
    static int compareByConnectionPriority(const LocalDeviceInfo& a, const LocalDeviceInfo& b);
    bool isOnline() const { return connectionStatus == core2host_entity::CONNECTION_STATUS_CONNECTED; }
    QString toString() const;
};
using LocalDeviceInfoPtr = std::shared_ptr<const LocalDeviceInfo>;

enum class DeviceListStatus { idle, loading, loaded, error };
QString deviceListStatusText(DeviceListStatus status);

struct DeviceListState {
    QList<LocalDeviceInfoPtr> devices;
    DeviceListStatus status = DeviceListStatus::idle;
    std::optional<QString> errorMessage;

    // An absent argument keeps the field; `clearError` sets the message to none.
    DeviceListState copyWith(std::optional<QList<LocalDeviceInfoPtr>> newDevices = std::nullopt,
                             std::optional<DeviceListStatus> newStatus = std::nullopt,
                             std::optional<QString> newErrorMessage = std::nullopt, bool clearError = false) const;
    QString toString() const;
    friend bool operator==(const DeviceListState&, const DeviceListState&) = default;
};
size_t qHash(const DeviceListState& state, size_t seed = 0);

// Sorted copy of `devices`.
QList<LocalDeviceInfoPtr> _sortDevicesByOnlineFirst(QList<LocalDeviceInfoPtr> devices);

// The devices the core knows, loaded again on every device event until closed.
class DeviceListCubit : public QObject {
    Q_OBJECT
public:
    explicit DeviceListCubit(QObject* parent = nullptr);
    ~DeviceListCubit() override;

    const DeviceListState& state() const { return state_; }
    bool isClosed() const { return closed_; }

    QCoro::Task<void> init();
    QCoro::Task<void> loadDevices();
    QCoro::Task<AppError> deleteOfflineDevice(LocalDeviceInfoPtr device);
    void close();

signals:
    void stateChanged();

private:
    void emitState(DeviceListState next);
    void startLoad();

    DeviceListState state_;
    bool closed_ = false;
    // Each load takes the next number; an answer older than the last applied one is dropped.
    quint64 nextGeneration_ = 0;
    quint64 appliedGeneration_ = 0;
    Subscription connectedChanged_;
    Subscription infoChanged_;
};

} // namespace pelu
