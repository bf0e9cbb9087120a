/*
 * Copies the core's log events into the application log at a matching level. init() subscribes to
 * the log-message stream; each event then reaches _printLogMessage, which lets formatLogMessage
 * choose level and text and calls the logger method for that level. Lines appear only once
 * FFIEventStream::init() has run too, before or after this init().
 */
#include "bridge/kernel_log_listener.h"

#include "bridge/ffi_event_stream.h"

namespace pelu {

KernelLogListener& kernelLogListener()
{
    static auto* listener = new KernelLogListener; // the subscription is never cancelled
    return *listener;
}

void KernelLogListener::init()
{
    if (started_)
        return;
    subscription_ = FFIEventStream::instance().onLogMessage(
        [](const core2host::Event& event) { _printLogMessage(event.logmessage()); });
    started_ = true;
}

std::pair<LogLevel, QString> KernelLogListener::formatLogMessage(const core2host::Event_FAF_LogMessage& message)
{
    LogLevel level = LogLevel::info;
    // Stays in place when the level is none of the four below: such a message is still logged, at
    // info level but labelled UNKNOWN.
    QString name = QStringLiteral("UNKNOWN");
    switch (message.level()) {
    case core2host::LOG_LEVEL_DEBUG:
        level = LogLevel::debug;
        name = QStringLiteral("DEBUG");
        break;
    case core2host::LOG_LEVEL_INFO:
        level = LogLevel::info;
        name = QStringLiteral("INFO");
        break;
    case core2host::LOG_LEVEL_WARN:
        level = LogLevel::warning;
        name = QStringLiteral("WARN");
        break;
    case core2host::LOG_LEVEL_ERROR:
        level = LogLevel::error;
        name = QStringLiteral("ERROR");
        break;
    default: break;
    }
    // A warning from caller "net" with the text "slow" becomes "[🌔Kernel net] WARN: slow", and
    // without a caller "[🌔Kernel] WARN: slow".
    QString line = QStringLiteral("[🌔Kernel");
    if (!message.caller().empty())
        line += QLatin1Char(' ') + QString::fromStdString(message.caller());
    line += QStringLiteral("] ") + name + QStringLiteral(": ") + QString::fromStdString(message.message());
    return {level, line};
}

void KernelLogListener::_printLogMessage(const core2host::Event_FAF_LogMessage& message)
{
    const auto [level, line] = formatLogMessage(message);
    switch (level) {
    case LogLevel::debug: logger().debug(line); break;
    case LogLevel::info: logger().info(line); break;
    case LogLevel::warning: logger().warn(line); break;
    case LogLevel::error: logger().error(line); break;
    }
}

} // namespace pelu
