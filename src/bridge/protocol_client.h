#pragma once

#include "bridge/core_ffi_bindings.h"
#include "bridge/core_ffi_error.h"
#include "bridge/core_ffi_event_stream.h"
#include "core2host/ffi.pb.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace pelu {

class ReceivePort;

// Correlates the core's answers with the requests that wait for them and decodes its events.
// All members run on the GUI event loop; only the core's start entry point, which waits for the
// start, runs on a thread of its own.
class ProtocolClient {
public:
    // Exactly one of the two is set.
    using CallResult = std::pair<std::optional<core2host::FFIResponse>, std::optional<CoreFfiError>>;

    ProtocolClient(std::shared_ptr<CoreFfiBindings> bindings, std::shared_ptr<CoreFfiEventStream> events);
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    QCoro::Task<std::optional<CoreFfiError>> initialize();
    QCoro::Task<std::optional<CoreFfiError>> initCore(core2host::InitCoreParams params);
    QCoro::Task<CallResult> call(core2host::FFIRequest request,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    BroadcastStream<core2host::Event>& events() { return events_->stream(); }

    bool isInitialized() const { return _initialized; }
    bool isCoreInitialized() const { return _coreInitialized; }
    int64_t responsePortId() const;
    int64_t eventPortId() const;
    int pendingCount() const { return static_cast<int>(_pendingRequests.size()); }

private:
    class PendingCompletion;

    void closePorts();
    void handleResponse(intptr_t address);
    void handleEvent(intptr_t address);
    void failAllPending(const CoreFfiError& error);
    // Decodes one port buffer into `message` and releases it (unless the address is null).
    std::optional<CoreFfiError> decodePortMessage(intptr_t address, google::protobuf::MessageLite& message);
    void releaseBuffer(intptr_t address) noexcept;
    // Calls the entry point with a zero-filled copy of the bytes, released when the call returns.
    template <typename Result>
    static Result callNative(CoreFfiBindings& bindings, Result (CoreFfiBindings::*entry)(const uint8_t*, uint32_t),
                             const std::string& bytes)
    {
        auto buffer = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
        if (!bytes.empty())
            std::memcpy(buffer.get(), bytes.data(), bytes.size());
        return (bindings.*entry)(buffer.get(), static_cast<uint32_t>(bytes.size()));
    }
    QCoro::Task<std::optional<CoreFfiError>> startCore(core2host::InitCoreParams params);

    std::shared_ptr<CoreFfiBindings> bindings_;
    std::shared_ptr<CoreFfiEventStream> events_;
    QHash<QString, std::shared_ptr<PendingCompletion>> _pendingRequests;
    uint64_t nextSequence_ = 0;
    QPointer<ReceivePort> _responsePort;
    QPointer<ReceivePort> _eventPort;
    bool _initialized = false;
    bool _coreInitialized = false;
    // The outcome of the core start under way; a start asked for meanwhile shares it.
    std::optional<QFuture<std::optional<CoreFfiError>>> _coreStarting;
    // Cleared by the destructor: a start that comes back afterwards touches nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace pelu
