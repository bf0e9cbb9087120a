#pragma once

#include "core2host/event.pb.h"
#include "foundation/broadcast_stream.h"

namespace pelu {

// The decoded events of the core's event port, delivered to listeners on a later turn of the
// event loop, in adding order. An event added while nobody listens is lost.
class CoreFfiEventStream {
public:
    void add(core2host::Event event) { stream_.add(std::move(event)); }
    BroadcastStream<core2host::Event>& stream() { return stream_; }

private:
    BroadcastStream<core2host::Event> stream_;
};

} // namespace pelu
