#pragma once

#include "core2host/event.pb.h"
#include "foundation/broadcast_stream.h"

#include <functional>

namespace pelu {

// The core's record events as the record holders subscribe to them.
class RecordEventSource {
public:
    using Listener = std::function<void(const core2host::Event&)>;
    virtual ~RecordEventSource() = default;

    [[nodiscard]] virtual Subscription onNewReceivedRecord(Listener listener) = 0;
    [[nodiscard]] virtual Subscription onSentRecordChanged(Listener listener) = 0;
    [[nodiscard]] virtual Subscription onReceivedRecordChanged(Listener listener) = 0;

    // Forwards to FFIEventStream::instance().
    static RecordEventSource& ffi();
};

using TransferActivityEventSource = RecordEventSource;

} // namespace pelu
