/*
 * Adapts the process-wide FFIEventStream to the RecordEventSource interface, so that record lists
 * subscribe without naming the stream and can be given another source.
 */
#include "records/record_event_source.h"

#include "bridge/ffi_event_stream.h"

namespace pelu {
namespace {
class FFIRecordEventSource final : public RecordEventSource {
public:
    Subscription onNewReceivedRecord(Listener listener) override
    {
        return FFIEventStream::instance().onNewReceivedRecord(std::move(listener));
    }
    Subscription onSentRecordChanged(Listener listener) override
    {
        return FFIEventStream::instance().onSentRecordChanged(std::move(listener));
    }
    Subscription onReceivedRecordChanged(Listener listener) override
    {
        return FFIEventStream::instance().onReceivedRecordChanged(std::move(listener));
    }
};
} // namespace

RecordEventSource& RecordEventSource::ffi()
{
    // Built on the first call; it holds no state, so lists can share it.
    static FFIRecordEventSource source;
    return source;
}

} // namespace pelu
