/*
 * Loads the list of known devices from the core and publishes it as a state that is replaced as a
 * whole. init() awaits a first load and then subscribes to the two device events, each of which
 * starts another load. A load passes through emitState() twice, first as loading and then as
 * loaded or error. Loads may overlap, so they are numbered and late answers dropped. Since the
 * object can be closed or destroyed while a coroutine is suspended, the coroutines check for both
 * before they touch it again.
 */
#include "discovery/device_list_cubit.h"

#include "bridge/ffi_caller.h"
#include "bridge/ffi_event_stream.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/peer_text.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

#include <QPointer>

#include <algorithm>

namespace pelu {

LocalDeviceInfoPtr LocalDeviceInfo::fromPb(const core2host_entity::DeviceInfo& info)
{
    auto device = std::make_shared<LocalDeviceInfo>();
    device->deviceId = QString::fromStdString(info.deviceid());
    device->deviceName = peer_text::deviceName(QString::fromStdString(info.devicename()));
    device->platform = info.deviceplatform();
    device->connectionStatus = info.connectionstatus();
    device->lastConnectedTime = static_cast<qint64>(info.lastconnectedtime());
    return device;
}

static int connectionRank(core2host_entity::ConnectionStatus status)
{
    switch (status) {
    case core2host_entity::CONNECTION_STATUS_CONNECTED: return 0;
    case core2host_entity::CONNECTION_STATUS_DISCONNECTED: return 1;
    default: return 2;
    }
}

int LocalDeviceInfo::compareByConnectionPriority(const LocalDeviceInfo& a, const LocalDeviceInfo& b)
{
    // A negative result puts `a` first: connected against disconnected gives 0 - 1 = -1, whatever
    // the names are. Names decide only between equal ranks.
    const int rank = connectionRank(a.connectionStatus) - connectionRank(b.connectionStatus);
    if (rank != 0)
        return rank;
    return QString::compare(a.deviceName, b.deviceName, Qt::CaseSensitive);
}

QString LocalDeviceInfo::toString() const
{
    return QStringLiteral("deviceId=") + deviceId + QStringLiteral(", name=") + deviceName +
        QStringLiteral(", platform=") + QString::fromStdString(core2host_entity::DevicePlatform_Name(platform)) +
        QStringLiteral(", status=") +
        QString::fromStdString(core2host_entity::ConnectionStatus_Name(connectionStatus)) +
        QStringLiteral(", lastConnectedTime=") + QString::number(lastConnectedTime);
}

QString deviceListStatusText(DeviceListStatus status)
{
    switch (status) {
    case DeviceListStatus::idle: return QStringLiteral("DeviceListStatus.idle");
    case DeviceListStatus::loading: return QStringLiteral("DeviceListStatus.loading");
    case DeviceListStatus::loaded: return QStringLiteral("DeviceListStatus.loaded");
    case DeviceListStatus::error: return QStringLiteral("DeviceListStatus.error");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

DeviceListState DeviceListState::copyWith(std::optional<QList<LocalDeviceInfoPtr>> newDevices,
                                          std::optional<DeviceListStatus> newStatus,
                                          std::optional<QString> newErrorMessage, bool clearError) const
{
    DeviceListState next = *this;
    if (newDevices)
        next.devices = std::move(*newDevices);
    if (newStatus)
        next.status = *newStatus;
    // Clearing wins over a new message when both are given.
    if (clearError)
        next.errorMessage.reset();
    else if (newErrorMessage)
        next.errorMessage = std::move(newErrorMessage);
    return next;
}

QString DeviceListState::toString() const
{
    QStringList items;
    for (const LocalDeviceInfoPtr& device : devices)
        items << QStringLiteral("LocalDeviceInfo(") + device->toString() + QStringLiteral(")");
    return QStringLiteral("DeviceListState(devices: [") + items.join(QStringLiteral(", ")) +
        QStringLiteral("], status: ") + deviceListStatusText(status) + QStringLiteral(", errorMessage: ") +
        errorMessage.value_or(QStringLiteral("null")) + QStringLiteral(")");
}

// Hashes the device pointers, not their contents, to agree with operator==, which compares the
// shared pointers. Two loads that bring the same devices therefore give different states.
size_t qHash(const DeviceListState& state, size_t seed)
{
    for (const LocalDeviceInfoPtr& device : state.devices)
        seed = ::qHash(reinterpret_cast<quintptr>(device.get()), seed);
    seed = ::qHash(static_cast<int>(state.status), seed);
    // The last bit is flipped when a message is present, so an empty message and none hash
    // differently.
    return ::qHash(state.errorMessage.value_or(QString()), seed) ^ (state.errorMessage ? 1u : 0u);
}

QList<LocalDeviceInfoPtr> _sortDevicesByOnlineFirst(QList<LocalDeviceInfoPtr> devices)
{
    // Devices of equal rank and name keep the order in which the core listed them. The comparison
    // dereferences the pointers, so none may be null.
    std::stable_sort(devices.begin(), devices.end(), [](const LocalDeviceInfoPtr& a, const LocalDeviceInfoPtr& b) {
        return LocalDeviceInfo::compareByConnectionPriority(*a, *b) < 0;
    });
    return devices;
}

DeviceListCubit::DeviceListCubit(QObject* parent) : QObject(parent) {}

DeviceListCubit::~DeviceListCubit()
{
    close();
}

void DeviceListCubit::emitState(DeviceListState next)
{
    // After close() the state stays as it was, and an equal state causes no signal.
    if (closed_ || next == state_)
        return;
    state_ = std::move(next);
    emit stateChanged();
}

void DeviceListCubit::startLoad()
{
    if (closed_)
        return;
    // Event callbacks cannot await, so the load is started on its own here.
    startUnawaited(loadDevices(), QStringLiteral("DeviceListCubit.loadDevices"));
}

QCoro::Task<void> DeviceListCubit::init()
{
    QPointer<DeviceListCubit> self(this);
    co_await loadDevices();
    // `self` must be tested first: closed_ is a member and may be read only while the object
    // exists. A failed first load does not stop the subscriptions, as loadDevices() turns failures
    // into an error state.
    if (!self || closed_)
        co_return;
    connectedChanged_ = FFIEventStream::instance().onConnectedDeviceChanged([self](const core2host::Event&) {
        if (!self || self->closed_)
            return;
        AppLogger::instance().debug(QStringLiteral("收到设备变更事件，刷新设备列表"));
        self->startLoad();
    });
    infoChanged_ = FFIEventStream::instance().onDeviceInfoChanged([self](const core2host::Event&) {
        if (!self || self->closed_)
            return;
        AppLogger::instance().debug(QStringLiteral("收到设备信息变更事件，刷新设备列表"));
        self->startLoad();
    });
}

QCoro::Task<void> DeviceListCubit::loadDevices()
{
    if (closed_)
        co_return;
    QPointer<DeviceListCubit> self(this);
    // Suppose loads 1 and 2 are both under way. If 2 answers first, appliedGeneration_ becomes 2
    // and the answer to 1 is dropped, as 1 < 2. If they answer in order, both are applied.
    const quint64 generation = ++nextGeneration_;
    // Devices and error message are kept, so the previous list stays available during a reload.
    emitState(state_.copyWith(std::nullopt, DeviceListStatus::loading));
    try {
        core2host::Request_GetAllDeviceInfos request;
        request.set_homevisibleonly(true);
        const Result<core2host::Response_GetAllDeviceInfos> result =
            co_await FFICallerFactory::instance().caller().getAllDeviceInfos(std::move(request));
        if (!self || closed_ || generation < appliedGeneration_)
            co_return;
        // Set before the result is examined, so an error answer also outdates earlier loads.
        appliedGeneration_ = generation;
        if (!result.second.isOk() || !result.first) {
            // An error without a message leaves none (the page then shows nothing for it).
            const std::optional<QString> message = result.second.message;
            // An absent message alone would make copyWith() keep the old one, so `!message` asks
            // for it to be cleared. The device list is kept on an error.
            emitState(state_.copyWith(std::nullopt, DeviceListStatus::error, message, !message));
            AppLogger::instance().error(QStringLiteral("设备列表加载失败: ") + result.second.messageOrNull());
            co_return;
        }
        QList<LocalDeviceInfoPtr> devices;
        for (const core2host_entity::DeviceInfo& info : result.first->deviceinfos())
            devices << LocalDeviceInfo::fromPb(info);
        devices = _sortDevicesByOnlineFirst(std::move(devices));
        QStringList written;
        for (const LocalDeviceInfoPtr& device : devices)
            written << device->toString();
        // Success clears the message that an earlier failure may have left.
        emitState(state_.copyWith(devices, DeviceListStatus::loaded, std::nullopt, true));
        AppLogger::instance().debug(QStringLiteral("设备列表加载成功，数量: ") + QString::number(devices.size()) +
                                    QStringLiteral(", devices=[") + written.join(QStringLiteral("; ")) +
                                    QStringLiteral("]"));
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        if (!self || closed_)
            co_return;
        emitState(state_.copyWith(std::nullopt, DeviceListStatus::error, error));
        AppLogger::instance().error(QStringLiteral("设备列表加载异常"), error);
    }
}

QCoro::Task<AppError> DeviceListCubit::deleteOfflineDevice(LocalDeviceInfoPtr device)
{
    // Only a device known to be disconnected goes on; null, connected and unknown are refused
    // without a call to the core. The status is that of the passed snapshot, not of the current
    // list.
    if (!device || device->connectionStatus != core2host_entity::CONNECTION_STATUS_DISCONNECTED)
        co_return AppError{AppErrorCode::FFI_CALL_ERROR, t().home().onlyOfflineDeviceCanDelete(), std::nullopt};
    QPointer<DeviceListCubit> self(this);
    core2host::Request_DeleteDevice request;
    request.set_deviceid(device->deviceId.toStdString());
    const Result<core2host::EmptyResponse> result =
        co_await FFICallerFactory::instance().caller().deleteDevice(std::move(request));
    if (!result.second.isOk()) {
        AppLogger::instance().error(QStringLiteral("删除设备失败: deviceId=") + device->deviceId +
                                    QStringLiteral(", error=") + result.second.messageOrNull());
        co_return result.second;
    }
    // The caller resumes after the list has been reloaded. A failure of that reload shows up in
    // the state only; the deletion still returns _ok.
    if (self && !self->closed_)
        co_await self->loadDevices();
    co_return AppError::_ok;
}

// Final, since closed_ is not set back. A load still waiting for its answer runs on, but sees the
// flag and leaves the state alone.
void DeviceListCubit::close()
{
    connectedChanged_.cancel();
    infoChanged_.cancel();
    closed_ = true;
}

} // namespace pelu
