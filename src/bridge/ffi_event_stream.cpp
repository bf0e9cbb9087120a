#include "bridge/ffi_event_stream.h"

#include "bridge/core_ffi.h"
#include "bridge/ffi_event_manager.h"
#include "foundation/app_logger.h"

namespace pelu {
namespace {

QString eventText(const core2host::Event& event)
{
    return QString::fromStdString(event.ShortDebugString());
}

// A handler that writes the kind's debug line and republishes the event.
FFIEventManager::Handler republishing(BroadcastStream<core2host::Event>& stream, const char* kindName)
{
    return [&stream, kindName](const core2host::Event& event) {
        logger().debug(QStringLiteral("🎁FFIEventStream on") + QLatin1String(kindName) + QStringLiteral(": ") +
                       eventText(event));
        stream.add(event);
    };
}

FFIEventManager::Handler republishingQuietly(BroadcastStream<core2host::Event>& stream)
{
    return [&stream](const core2host::Event& event) { stream.add(event); };
}

} // namespace

FFIEventStream& FFIEventStream::instance()
{
    static auto* stream = new FFIEventStream; // never torn down
    return *stream;
}

QCoro::Task<AppError> FFIEventStream::init()
{
    if (_initialized) {
        logger().warn(QStringLiteral("FFIEventStream 已经初始化"));
        co_return AppError::_ok;
    }
    coreEvents_ = CoreFfi::events().subscribe([](const core2host::Event& event) {
        try {
            FFIEventManager::instance().handleEvent(event);
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("FFI 事件流监听失败: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logger().error(QStringLiteral("FFI 事件流监听失败: unknown exception"));
        }
    });

    FFIEventManager& manager = FFIEventManager::instance();
    manager.onUnknownEvent(republishingQuietly(_unknownEvents));
    manager.onConnectedDeviceChanged(republishing(_connectedDeviceChanged, "ConnectedDeviceChanged"));
    manager.onNewReceivedRecord(republishing(_newReceivedRecord, "NewReceivedRecord"));
    manager.onSentRecordChanged(republishing(_sentRecordChanged, "SentRecordChanged"));
    manager.onReceivedRecordChanged(republishing(_receivedRecordChanged, "ReceivedRecordChanged"));
    manager.onDeviceInfoChanged(republishing(_deviceInfoChanged, "DeviceInfoChanged"));
    manager.onLogMessage(republishingQuietly(_logMessage));
    manager.onClipboardTextReceived(republishing(_clipboardTextReceived, "ClipboardTextReceived"));

    _initialized = true;
    logger().info(QStringLiteral("FFIEventStream 初始化成功"));
    co_return AppError::_ok;
}

Subscription FFIEventStream::onConnectedDeviceChanged(Listener listener)
{
    return _connectedDeviceChanged.subscribe(std::move(listener));
}
Subscription FFIEventStream::onNewReceivedRecord(Listener listener)
{
    return _newReceivedRecord.subscribe(std::move(listener));
}
Subscription FFIEventStream::onSentRecordChanged(Listener listener)
{
    return _sentRecordChanged.subscribe(std::move(listener));
}
Subscription FFIEventStream::onReceivedRecordChanged(Listener listener)
{
    return _receivedRecordChanged.subscribe(std::move(listener));
}
Subscription FFIEventStream::onDeviceInfoChanged(Listener listener)
{
    return _deviceInfoChanged.subscribe(std::move(listener));
}
Subscription FFIEventStream::onLogMessage(Listener listener)
{
    return _logMessage.subscribe(std::move(listener));
}
Subscription FFIEventStream::onClipboardTextReceived(Listener listener)
{
    return _clipboardTextReceived.subscribe(std::move(listener));
}

} // namespace pelu
