#pragma once

// Record events for holder tests: the test adds a new received record, or changes one, when it
// likes.

#include "records/record_event_source.h"

namespace pelu::testing {

class FakeRecordEvents final : public RecordEventSource {
public:
    Subscription onNewReceivedRecord(Listener listener) override { return newReceived.subscribe(std::move(listener)); }
    Subscription onSentRecordChanged(Listener listener) override { return unused.subscribe(std::move(listener)); }
    Subscription onReceivedRecordChanged(Listener listener) override
    {
        return receivedChanged.subscribe(std::move(listener));
    }

    void arrive(uint64_t id)
    {
        core2host::Event event;
        event.mutable_newreceivedrecord()->set_transferid(id);
        newReceived.add(event);
    }
    // A change of the record; with `progress`, a live-progress change only.
    void change(uint64_t id, bool progress = false)
    {
        core2host::Event event;
        auto* changed = event.mutable_receivedrecordchanged();
        changed->set_transferid(id);
        if (progress)
            changed->mutable_runtimeprogress()->set_transferredsize(1);
        receivedChanged.add(event);
    }

    BroadcastStream<core2host::Event> newReceived;
    BroadcastStream<core2host::Event> receivedChanged;
    BroadcastStream<core2host::Event> unused;
};

} // namespace pelu::testing
