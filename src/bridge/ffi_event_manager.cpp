/*
 * Sorts core events by the case set in their oneof and calls the handlers stored under that case.
 * The registration methods fill the table through _addHandler; handleEvent reads the case and
 * passes the event to _dispatchEvent, which runs the handlers synchronously on the caller's
 * thread. Exceptions are caught both around each handler and around the whole dispatch, and are
 * logged.
 */
#include "bridge/ffi_event_manager.h"

#include "foundation/app_logger.h"
#include "foundation/exception_text.h"

#include <exception>

namespace pelu {

QString eventFireforgetText(EventFireforget kind)
{
    QString name = QStringLiteral("notSet");
    if (kind != core2host::Event::FIREFORGET_NOT_SET) {
        // The oneof's case values are the field numbers of its members, so the number leads to the
        // field and its name. A number without a field is printed as digits, for example
        // "Event_Fireforget.99".
        if (const auto* field = core2host::Event::descriptor()->FindFieldByNumber(kind)) {
            name = QString::fromStdString(field->name());
        } else {
            name = QString::number(static_cast<int>(kind));
        }
    }
    return QStringLiteral("Event_Fireforget.") + name;
}

FFIEventManager& FFIEventManager::instance()
{
    static auto* manager = new FFIEventManager;
    return *manager;
}

void FFIEventManager::handleEvent(const core2host::Event& event)
{
    try {
        const EventFireforget kind = event.fireforget_case();
        // Dropped without a log line; this also covers an event whose only content is a field
        // unknown to this build's schema.
        if (kind == core2host::Event::FIREFORGET_NOT_SET)
            return;
        _dispatchEvent(kind, event);
    } catch (...) {
        logger().error(QStringLiteral("处理事件失败: ") + exceptionText(std::current_exception()));
    }
}

// Registers for one ordinary case of the oneof. Kinds that have no handler are not routed here;
// they end at the debug line in _dispatchEvent.
void FFIEventManager::onUnknownEvent(Handler handler)
{
    _addHandler(core2host::Event::kFafUnknownEvent, std::move(handler));
}
void FFIEventManager::onConnectedDeviceChanged(Handler handler)
{
    _addHandler(core2host::Event::kConnectedDeviceChanged, std::move(handler));
}
void FFIEventManager::onNewReceivedRecord(Handler handler)
{
    _addHandler(core2host::Event::kNewReceivedRecord, std::move(handler));
}
void FFIEventManager::onSentRecordChanged(Handler handler)
{
    _addHandler(core2host::Event::kSentRecordChanged, std::move(handler));
}
void FFIEventManager::onReceivedRecordChanged(Handler handler)
{
    _addHandler(core2host::Event::kReceivedRecordChanged, std::move(handler));
}
void FFIEventManager::onDeviceInfoChanged(Handler handler)
{
    _addHandler(core2host::Event::kDeviceInfoChanged, std::move(handler));
}
void FFIEventManager::onLogMessage(Handler handler)
{
    _addHandler(core2host::Event::kLogMessage, std::move(handler));
}
void FFIEventManager::onClipboardTextReceived(Handler handler)
{
    _addHandler(core2host::Event::kClipboardTextReceived, std::move(handler));
}

void FFIEventManager::_addHandler(EventFireforget kind, Handler handler)
{
    // Nothing is compared or replaced, so a handler registered twice runs twice per event.
    _handlers[kind].push_back(std::move(handler));
    logger().info(QStringLiteral("已注册事件处理器: ") + eventFireforgetText(kind));
}

void FFIEventManager::_dispatchEvent(EventFireforget kind, const core2host::Event& event)
{
    auto it = _handlers.find(kind);
    if (it == _handlers.end() || it->second.empty()) {
        logger().debug(QStringLiteral("未注册事件处理器: ") + eventFireforgetText(kind));
        return;
    }
    // Handlers are only ever appended; iterate by index so that one added meanwhile is safe.
    for (size_t i = 0; i < it->second.size(); ++i) {
        // Caught per handler, so that one that throws does not keep the later ones from running.
        try {
            it->second[i](event);
        } catch (...) {
            logger().error(QStringLiteral("事件处理器执行失败: ") + eventFireforgetText(kind) + QStringLiteral(", ") +
                           exceptionText(std::current_exception()));
        }
    }
}

} // namespace pelu
