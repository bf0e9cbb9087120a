// Request/answer round trips through the real core: envelope out through FFIRequest, answer back
// on the response port, correlated by the protocol client. Run inside a network namespace.

#include "bridge/core_ffi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Measures coroutine calls from plain blocking code by running the Qt event loop until each result
// has landed in a shared slot. store() awaits a task and fills its slot, while runToEnd() and the
// concurrent benchmark pump events until the slot has a value. main creates the application first,
// then the link, then the core, and spends one request before the benchmarks run.
template <typename T> QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

template <typename T> T runToEnd(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    // store() takes both arguments by value, so the coroutine's frame owns the task and a share of
    // the slot while it is suspended.
    auto runner = store(std::move(task), out);
    while (!out->has_value()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return std::move(**out);
}

core2host::FFIRequest localDeviceInfoRequest(std::uint64_t n)
{
    core2host::FFIRequest request;
    request.set_requestid("bench-" + std::to_string(n));
    // Calling the mutable accessor is enough to mark a message field as present, even with nothing
    // set inside it.
    request.mutable_metadata();
    request.mutable_getlocaldeviceinfo();
    return request;
}

// The warm-up in main takes "bench-0"; the count runs on across both benchmarks and their repeated
// runs, so request ids stay distinct.
std::uint64_t nextId = 0;

void BM_RoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        auto [response, error] = runToEnd(pelu::CoreFfi::call(localDeviceInfoRequest(nextId++)));
        if (error || !response) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because the calling thread's CPU time would leave out waiting for the core.
BENCHMARK(BM_RoundTrip)->UseRealTime();

// `range(0)` requests in flight at once.
void BM_RoundTripConcurrent(benchmark::State& state)
{
    const auto inFlight = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::shared_ptr<std::optional<pelu::ProtocolClient::CallResult>>> results;
        std::vector<QCoro::Task<>> runners;
        for (int i = 0; i < inFlight; ++i) {
            results.push_back(std::make_shared<std::optional<pelu::ProtocolClient::CallResult>>());
            runners.push_back(store(pelu::CoreFfi::call(localDeviceInfoRequest(nextId++)), results.back()));
        }
        // Waits in order of sending, but pumping events for one slot may fill later ones too, so
        // the slowest answer sets the length.
        for (auto& result : results) {
            while (!result->has_value()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            }
        }
    }
    // Counts requests, not batches: 10 iterations of 16 give 160 items.
    state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_RoundTripConcurrent)->Arg(16)->Arg(256)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // A result that tests true means failure, here and for initCore().
    if (runToEnd(pelu::CoreFfi::initialize())) {
        std::fprintf(stderr, "core link failed to initialise\n");
        return 1;
    }
    core2host::InitCoreParams params;
    params.set_devicename("bench");
    params.set_deviceplatform(core2host_entity::PLATFORM_LINUX);
    params.set_downloadpath(QDir(home.path()).filePath("downloads").toStdString());
    params.set_dbdirpath(home.path().toStdString());
    params.set_logdirpath(QDir(home.path()).filePath("logs/core").toStdString());
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    QDir().mkpath(QString::fromStdString(params.downloadpath()));
    if (runToEnd(pelu::CoreFfi::initCore(params))) {
        std::fprintf(stderr, "core failed to start\n");
        return 1;
    }
    // Warm up: the first answer waits for the core's start.
    runToEnd(pelu::CoreFfi::call(localDeviceInfoRequest(nextId++)));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
