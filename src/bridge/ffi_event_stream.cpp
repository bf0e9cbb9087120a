/*
 * Passes core events on to one broadcast stream per kind. init() subscribes to CoreFfi::events(),
 * feeds what arrives to FFIEventManager and registers handlers there that add each event to the
 * matching member stream; the subscription methods only attach listeners to those streams.
 * Listeners may be attached before init(), but they receive nothing until it has made the
 * connection.
 */
#include "bridge/ffi_event_stream.h"

#include "bridge/core_ffi.h"
#include "bridge/ffi_event_manager.h"
#include "foundation/app_logger.h"

namespace pelu {
namespace {

QString eventText(const core2host::Event& event)
{
    // ShortDebugString prints the whole message on a single line, so the event does not spread
    // over several log lines.
    return QString::fromStdString(event.ShortDebugString());
}

// A handler that writes the kind's debug line and republishes the event.
FFIEventManager::Handler republishing(BroadcastStream<core2host::Event>& stream, const char* kindName)
{
    // Holds the stream by reference and kindName as a bare pointer, so both must outlive the
    // handler, which the manager never drops. init() passes members of the never-deleted singleton
    // and string literals.
    return [&stream, kindName](const core2host::Event& event) {
        logger().debug(QStringLiteral("🎁FFIEventStream on") + QLatin1String(kindName) + QStringLiteral(": ") +
                       eventText(event));
        stream.add(event);
    };
}

// Leaves out the debug line: a log-message event that KernelLogListener writes out would otherwise
// produce two lines in the log.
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
    // The manager cannot remove handlers, so a second pass would register all eight again and
    // republish each event twice. A repeated call only warns and still returns _ok.
    if (_initialized) {
        logger().warn(QStringLiteral("FFIEventStream 已经初始化"));
        co_return AppError::_ok;
    }
    coreEvents_ = CoreFfi::events().subscribe([](const core2host::Event& event) {
        // handleEvent already catches what handlers throw; these blocks remain for what escapes
        // it, such as a failure in its own error logging.
        try {
            FFIEventManager::instance().handleEvent(event);
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("FFI 事件流监听失败: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logger().error(QStringLiteral("FFI 事件流监听失败: unknown exception"));
        }
    });

    FFIEventManager& manager = FFIEventManager::instance();
    manager.onUnknownEvent(republishingQuietly(unknownEvents_));
    manager.onConnectedDeviceChanged(republishing(connectedDeviceChanged_, "ConnectedDeviceChanged"));
    manager.onNewReceivedRecord(republishing(newReceivedRecord_, "NewReceivedRecord"));
    manager.onSentRecordChanged(republishing(sentRecordChanged_, "SentRecordChanged"));
    manager.onReceivedRecordChanged(republishing(receivedRecordChanged_, "ReceivedRecordChanged"));
    manager.onDeviceInfoChanged(republishing(deviceInfoChanged_, "DeviceInfoChanged"));
    manager.onLogMessage(republishingQuietly(logMessage_));
    manager.onClipboardTextReceived(republishing(clipboardTextReceived_, "ClipboardTextReceived"));

    _initialized = true;
    logger().info(QStringLiteral("FFIEventStream 初始化成功"));
    co_return AppError::_ok;
}

Subscription FFIEventStream::onConnectedDeviceChanged(Listener listener)
{
    return connectedDeviceChanged_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onNewReceivedRecord(Listener listener)
{
    return newReceivedRecord_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onSentRecordChanged(Listener listener)
{
    return sentRecordChanged_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onReceivedRecordChanged(Listener listener)
{
    return receivedRecordChanged_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onDeviceInfoChanged(Listener listener)
{
    return deviceInfoChanged_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onLogMessage(Listener listener)
{
    return logMessage_.subscribe(std::move(listener));
}
Subscription FFIEventStream::onClipboardTextReceived(Listener listener)
{
    return clipboardTextReceived_.subscribe(std::move(listener));
}

} // namespace pelu
