#pragma once

#include "core2host/event.pb.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace pelu {

// The kinds of core event: the cases of the Event envelope's `fireforget` oneof.
using EventFireforget = core2host::Event::FireforgetCase;

// "Event_Fireforget." followed by the case's name ("Event_Fireforget.logMessage").
QString eventFireforgetText(EventFireforget kind);

// Dispatches core events by kind to the handlers registered for it, in registration order.
class FFIEventManager {
public:
    using Handler = std::function<void(const core2host::Event&)>;

    static FFIEventManager& instance();
    FFIEventManager() = default;
    FFIEventManager(const FFIEventManager&) = delete;
    FFIEventManager& operator=(const FFIEventManager&) = delete;

    void handleEvent(const core2host::Event& event);

    void onUnknownEvent(Handler handler);
    void onConnectedDeviceChanged(Handler handler);
    void onNewReceivedRecord(Handler handler);
    void onSentRecordChanged(Handler handler);
    void onReceivedRecordChanged(Handler handler);
    void onDeviceInfoChanged(Handler handler);
    void onLogMessage(Handler handler);
    void onClipboardTextReceived(Handler handler);

    void _addHandler(EventFireforget kind, Handler handler);
    void _dispatchEvent(EventFireforget kind, const core2host::Event& event);

private:
    std::map<EventFireforget, std::vector<Handler>> _handlers;
};

} // namespace pelu
