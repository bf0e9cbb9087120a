// The further languages are loaded on first use: the first switch to each language (read the
// bundled file, parse it off the GUI thread, build the catalogue, make it current) and the heap
// memory a built catalogue keeps.

#include "i18n/locale_settings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <malloc.h>

#include <memory>
#include <string>

namespace {

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_FirstSwitch(benchmark::State& state, pelu::AppLocale locale)
{
    pelu::Translations::englishData(); // read once at start-up, before any switch
    for (auto _ : state) {
        state.PauseTiming();
        auto settings = std::make_unique<pelu::LocaleSettings>();
        state.ResumeTiming();
        QCoro::waitFor(settings->setLocale(locale));
        if (settings->currentLocale() != locale) {
            state.SkipWithError("language not made current");
            break;
        }
        state.PauseTiming();
        settings.reset();
        state.ResumeTiming();
    }
}

// Heap bytes that one built catalogue keeps: its texts, pieces and key table.
void BM_CatalogueMemory(benchmark::State& state, pelu::AppLocale locale)
{
    pelu::Translations::englishData();
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto data = pelu::i18n::readCatalogue(locale, pelu::i18n::loadBundledCatalogue(locale));
        auto catalogue = std::make_unique<pelu::Translations>(locale, data);
        data.reset();
        held = heapInUse() - before;
        benchmark::DoNotOptimize(catalogue);
    }
    state.counters["bytes"] = static_cast<double>(held);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (pelu::AppLocale locale : pelu::AppLocaleUtils::instance().locales()) {
        if (locale == pelu::AppLocale::en)
            continue;
        const std::string tag = pelu::languageTag(locale).toStdString();
        benchmark::RegisterBenchmark(("BM_FirstSwitch/" + tag).c_str(), BM_FirstSwitch, locale)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_CatalogueMemory/" + tag).c_str(), BM_CatalogueMemory, locale)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(20);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
