#pragma once

#include "core2host/event.pb.h"
#include "foundation/app_logger.h"
#include "foundation/broadcast_stream.h"

#include <QString>

#include <utility>

namespace pelu {

// Writes the core's log-message events into the application log, marked as the core's.
class KernelLogListener {
public:
    // Subscribes to FFIEventStream::instance().onLogMessage the first time; later calls do nothing.
    void init();
    bool isStarted() const { return started_; }

    static void _printLogMessage(const core2host::Event_FAF_LogMessage& message);
    // The application log level and the text for one core message:
    // "[🌔Kernel <caller>] LEVEL: message" (no blank before "]" when the caller is empty).
    static std::pair<LogLevel, QString> formatLogMessage(const core2host::Event_FAF_LogMessage& message);

private:
    bool started_ = false;
    Subscription subscription_;
};

// The one listener of the process.
KernelLogListener& kernelLogListener();

} // namespace pelu
