/*
 * Forwards the bridge's operations to a single ProtocolClient held in process-wide state. The
 * event stream is created together with that state and the client only on first need, so listeners
 * can subscribe before a client exists. Each new client is handed the same stream, which keeps
 * subscriptions alive across resetForTesting.
 */
#include "bridge/core_ffi.h"

namespace pelu {
namespace {

struct Facade {
    std::shared_ptr<CoreFfiEventStream> events = std::make_shared<CoreFfiEventStream>();
    std::unique_ptr<ProtocolClient> client;
};

// Lives until the process ends and is never torn down (its ports stay registered).
Facade& facade()
{
    static auto* instance = new Facade;
    return *instance;
}

} // namespace

ProtocolClient& CoreFfi::client()
{
    Facade& f = facade();
    // The check takes no lock, so it relies on first use not racing with another thread.
    if (!f.client) {
        f.client = std::make_unique<ProtocolClient>(std::make_shared<NativeCoreFfiBindings>(), f.events);
    }
    return *f.client;
}

void CoreFfi::resetForTesting(std::shared_ptr<CoreFfiBindings> bindings)
{
    Facade& f = facade();
    // The assignment destroys the previous client, so a reference obtained earlier from client()
    // dangles.
    f.client = std::make_unique<ProtocolClient>(std::move(bindings), f.events);
}

QCoro::Task<std::optional<CoreFfiError>> CoreFfi::initialize()
{
    return client().initialize();
}

QCoro::Task<std::optional<CoreFfiError>> CoreFfi::initCore(core2host::InitCoreParams params)
{
    return client().initCore(std::move(params));
}

QCoro::Task<ProtocolClient::CallResult> CoreFfi::call(core2host::FFIRequest request,
                                                      std::optional<std::chrono::milliseconds> timeout)
{
    return client().call(std::move(request), timeout);
}

BroadcastStream<core2host::Event>& CoreFfi::events()
{
    return facade().events->stream();
}

} // namespace pelu
