#pragma once

// Record events for holder tests: the test adds a new received record when it likes.

#include "records/record_event_source.h"

namespace pelu::testing {

class FakeRecordEvents final : public RecordEventSource {
public:
    Subscription onNewReceivedRecord(Listener listener) override { return newReceived.subscribe(std::move(listener)); }
    Subscription onSentRecordChanged(Listener listener) override { return unused.subscribe(std::move(listener)); }
    Subscription onReceivedRecordChanged(Listener listener) override { return unused.subscribe(std::move(listener)); }

    void arrive(uint64_t id)
    {
        core2host::Event event;
        event.mutable_newreceivedrecord()->set_transferid(id);
        newReceived.add(event);
    }

    BroadcastStream<core2host::Event> newReceived;
    BroadcastStream<core2host::Event> unused;
};

} // namespace pelu::testing
