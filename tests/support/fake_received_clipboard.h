#pragma once

// The received-clipboard layer's outside world for tests: clipboard-text events the test sends,
// and a clipboard that records writes and holds them while `gate` is set and closed.

#include "test_gate.h"
#include "transfer/received_clipboard/clipboard_receive_dialog_layer_state.h"

#include <QStringList>

#include <memory>

namespace pelu::testing {

class FakeClipboardEvents final : public ClipboardTextEventSource {
public:
    Subscription onClipboardTextReceived(Listener listener) override { return stream.subscribe(std::move(listener)); }
    void arrive(const std::string& name, const std::string& text, int64_t timestampMs = 1)
    {
        core2host::Event event;
        auto* payload = event.mutable_clipboardtextreceived();
        payload->set_sourcedeviceid("peer-a");
        payload->set_sourcedevicename(name);
        payload->set_text(text);
        payload->set_timestampms(timestampMs);
        stream.add(event);
    }
    BroadcastStream<core2host::Event> stream;
};

class FakeClipboard final : public TextClipboardWriter {
public:
    QStringList writes;
    QString content;
    std::shared_ptr<Gate> gate;
    QCoro::Task<> setText(QString text) override
    {
        writes << text;
        auto held = gate;
        if (held)
            co_await held->wait();
        content = text;
    }
};

} // namespace pelu::testing
