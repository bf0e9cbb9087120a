#pragma once

#include "bridge/core_ffi_bindings.h"
#include "bridge/core_ffi_error.h"
#include "bridge/protocol_client.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace pelu {

// The process-wide door to the one ProtocolClient, made on first use with the native bindings.
class CoreFfi {
public:
    CoreFfi() = delete;

    static QCoro::Task<std::optional<CoreFfiError>> initialize();
    static QCoro::Task<std::optional<CoreFfiError>> initCore(core2host::InitCoreParams params);
    static QCoro::Task<ProtocolClient::CallResult>
    call(core2host::FFIRequest request, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The decoded core events; the same stream for the life of the process.
    static BroadcastStream<core2host::Event>& events();

    static ProtocolClient& client();
    // Tests: replaces the client by a new one over `bindings` (the event stream is kept).
    static void resetForTesting(std::shared_ptr<CoreFfiBindings> bindings);
};

} // namespace pelu
