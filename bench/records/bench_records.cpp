// The received list over the real core with 10,000 records: one live-progress event through the
// holder and its list model, and one further page from the core into the state. Run inside a
// network namespace (the core listens).

#include "real_core_records.h"
#include "records/record_list_models.h"
#include "records_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

namespace {

using namespace pelu;
using namespace pelu::test;

// Times the received list's holder and model against a running core that was seeded with this many
// records. main starts the core, seeds it and publishes the event source before any benchmark
// runs. Both benchmarks begin with startList, which joins a model to a new holder and waits for
// the first page. One then pages everything in and times progress events on a single row, while
// the other times the page loads themselves.
constexpr int kRecords = 10000;
FakeEventSource* events = nullptr;

// Both conditions are needed: the status alone may still be left over from the page before, so
// callers also ask for more ids than they had.
bool waitLoaded(ReceiveRecordListCubit& cubit, size_t atLeast)
{
    return pumpUntil(
        [&] { return cubit.status() == RecordListStatus::loaded && cubit.state().orderedIds->size() >= atLeast; },
        60000);
}

// A list model over a new holder with its first page in; null when the page does not come.
ReceiveRecordListCubit* startList(ReceiveRecordListModel& model)
{
    auto* cubit = new ReceiveRecordListCubit(nullptr, events);
    // Ownership passes to the model here. The raw pointer stays usable only as long as the model
    // keeps this holder.
    model.setHolder(std::unique_ptr<RecordListHolder>(cubit));
    // Held in a variable so that the returned object lives until the wait is over.
    auto init = cubit->init();
    return waitLoaded(*cubit, 1) ? cubit : nullptr;
}

void BM_LiveProgressOn10kRows(benchmark::State& state)
{
    ReceiveRecordListModel model;
    ReceiveRecordListCubit* cubit = startList(model);
    if (!cubit) {
        state.SkipWithError("first page");
        return;
    }
    // Loads all pages before timing, so each event meets the full list. Every round must bring at
    // least one new id, or the run is given up.
    while (cubit->hasMore()) {
        const size_t before = cubit->state().orderedIds->size();
        auto more = cubit->loadMore();
        if (!waitLoaded(*cubit, before + 1)) {
            state.SkipWithError("paging");
            return;
        }
    }
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    // A row from the middle of the list, at index 5,000.
    const uint64_t id = (*cubit->state().orderedIds)[kRecords / 2];
    core2host_entity::TransferringContext progress;
    progress.set_totalsize(1 << 30);
    uint64_t done = 0;
    for (auto _ : state) {
        // The size grows by one each time, so no event repeats the previous value and each has
        // something to change.
        progress.set_transferredsize(++done);
        cubit->_applyRuntimeProgress(id, progress);
    }
    // A missing signal and a surplus one both fail the run, since either would mean that the timed
    // work is not one row update per event. The model and the counter are new in each call of this
    // function, so the counts match.
    if (changes != static_cast<int>(state.iterations()))
        state.SkipWithError("one dataChanged per event expected");
    state.counters["rows"] = double(cubit->state().orderedIds->size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveProgressOn10kRows)->Unit(benchmark::kMicrosecond);

void BM_FurtherPageFromTheCore(benchmark::State& state)
{
    ReceiveRecordListModel model;
    ReceiveRecordListCubit* cubit = startList(model);
    if (!cubit) {
        state.SkipWithError("first page");
        return;
    }
    for (auto _ : state) {
        // When the pages run out, the list is reloaded with the clock paused, so only further
        // pages are timed.
        if (!cubit->hasMore()) {
            state.PauseTiming();
            auto reload = cubit->loadRecords();
            waitLoaded(*cubit, 1);
            state.ResumeTiming();
        }
        const size_t before = cubit->state().orderedIds->size();
        auto more = cubit->loadMore();
        if (!waitLoaded(*cubit, before + 1)) {
            state.SkipWithError("paging");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time, because waiting for the core uses little CPU time on this thread and would otherwise
// hardly show.
BENCHMARK(BM_FurtherPageFromTheCore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir home;
    // Seeding is tried only once the core has started. The temporary folder is a local of main and
    // so outlasts the benchmarks.
    if (!startCore(home.path()) || !seedReceivedRecords(home.path(), kRecords)) {
        std::fprintf(stderr, "core failed to start\n");
        return 1;
    }
    FakeEventSource source;
    events = &source;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
