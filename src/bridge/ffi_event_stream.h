#pragma once

#include "bridge/app_error.h"
#include "core2host/event.pb.h"
#include "foundation/broadcast_stream.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace pelu {

class FFIEventManager;

// Republishes the core's events on one stream per kind. Listeners get the whole Event envelope
// on a later turn of the event loop, in subscription order; cancel the subscription (or let it
// go out of scope) to stop.
class FFIEventStream {
public:
    using Listener = std::function<void(const core2host::Event&)>;

    static FFIEventStream& instance();
    FFIEventStream(const FFIEventStream&) = delete;
    FFIEventStream& operator=(const FFIEventStream&) = delete;

    // Connects the streams to the core's events once; always succeeds.
    QCoro::Task<AppError> init();
    bool isInitialized() const { return _initialized; }

    [[nodiscard]] Subscription onConnectedDeviceChanged(Listener listener);
    [[nodiscard]] Subscription onNewReceivedRecord(Listener listener);
    [[nodiscard]] Subscription onSentRecordChanged(Listener listener);
    [[nodiscard]] Subscription onReceivedRecordChanged(Listener listener);
    [[nodiscard]] Subscription onDeviceInfoChanged(Listener listener);
    [[nodiscard]] Subscription onLogMessage(Listener listener);
    [[nodiscard]] Subscription onClipboardTextReceived(Listener listener);

private:
    FFIEventStream() = default; // _internal

    bool _initialized = false;
    BroadcastStream<core2host::Event> connectedDeviceChanged_;
    BroadcastStream<core2host::Event> newReceivedRecord_;
    BroadcastStream<core2host::Event> sentRecordChanged_;
    BroadcastStream<core2host::Event> receivedRecordChanged_;
    BroadcastStream<core2host::Event> deviceInfoChanged_;
    BroadcastStream<core2host::Event> logMessage_;
    BroadcastStream<core2host::Event> clipboardTextReceived_;
    BroadcastStream<core2host::Event> unknownEvents_;
    Subscription coreEvents_;
};

} // namespace pelu
