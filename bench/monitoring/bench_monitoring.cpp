// Runs in a network namespace of its own (make bench): the collector is on its loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>

#include "fake_collector.h"
#include "monitoring/halvo_core.h"
#include "monitoring/page_navigator_observer.h"
#include "monitoring/rum_monitor.h"

using namespace pelu;

namespace {

// Measures what monitoring costs the GUI thread: a burst of 10,000 reports through RumMonitor,
// window frames with and without a loaded page observer, and the observer's post-frame walk alone.
// The collector is created on first use, on its own thread, and initFacade brings it up before the
// client initialises. The wait helper pumps the event loop and returns silently at its timeout, so
// a caller that depends on the outcome has to test it again. Posts are counted on the collector's
// thread and read on the GUI thread through one shared atomic.
long residentKb()
{
    // The first two fields of statm are total and resident size in pages. If the file cannot be
    // read, both stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// The condition is tested before the clock, so one that already holds returns without processing
// an event.
template <typename F> void runUntil(F&& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Atomic because the collector's thread increments it while the GUI thread reads it. It is never
// reset, so users compare against a value saved earlier.
std::atomic<int> reportPosts{0};

// The collector serves on a thread of its own, so that its work is not counted as the client's.
test::FakeCollector& collector()
{
    // The initialiser runs once, on the first call. Neither the thread nor the collector is
    // deleted, so the returned reference stays valid until the process exits.
    static test::FakeCollector* made = [] {
        auto* thread = new QThread();
        thread->start();
        auto* c = new test::FakeCollector();
        c->moveToThread(thread);
        // Blocks until listen has returned on the collector's thread, so no client can connect too
        // early. This would deadlock if the collector still lived in the calling thread, so
        // moveToThread has to come first.
        QMetaObject::invokeMethod(
            c, [c] { c->listen(BENCH_COLLECTOR_PORT); }, Qt::BlockingQueuedConnection);
        QObject::connect(
            c, &test::FakeCollector::requestReceived, c,
            [](const test::CollectedRequest& r) {
                if (r.path == QLatin1String("/collect"))
                    ++reportPosts;
            },
            Qt::DirectConnection);
        QFile ca(QStringLiteral(BENCH_COLLECTOR_CA_FILE));
        if (ca.open(QIODevice::WriteOnly))
            ca.write(c->certificate().toPem());
        return c;
    }();
    return *made;
}

void initFacade()
{
    // The client is shared by the whole process, so only the first successful call does any work.
    if (RumMonitor::hasClient())
        return;
    collector();
    bool done = false;
    RumMonitor::init().then([&] { done = true; });
    // The completion needs a running event loop. After 5 seconds the wait gives up, which is why
    // the burst benchmark checks hasClient again.
    runUntil([&] { return done; }, 5000);
}

// 10,000 reports in one burst: how long the burst takes, the longest stall of the event loop
// while the queue drains and the batches are posted, and the memory held afterwards.
void BM_ReportLogBurst(benchmark::State& state)
{
    initFacade();
    if (!RumMonitor::hasClient()) {
        state.SkipWithError("no monitoring client");
        return;
    }
    double longestStallMs = 0;
    double burstMs = 0;
    long heldKb = 0;
    std::size_t queuedMax = 0;
    for (auto _ : state) {
        const long before = residentKb();
        // Baseline for this iteration: if 40 posts came in before, the wait below ends at 80.
        const int posted = reportPosts;
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < 10000; ++i) {
            RumMonitor::reportLog(QStringLiteral("bench_event"),
                                  {{QStringLiteral("i"), i}, {QStringLiteral("net"), QStringLiteral("wifi")}});
        }
        // Taken before the event loop runs again, so it covers the reportLog calls alone. The
        // counters keep the worst iteration, not the mean.
        burstMs = std::max(burstMs, burst.nsecsElapsed() / 1e6);
        queuedMax = std::max(queuedMax, RumMonitor::queuedCount());

        // A 1 ms heartbeat on the event loop: the longest gap between its ticks is the stall.
        QElapsedTimer gap;
        // Started before the timer, so a delay ahead of the very first tick counts as a stall too.
        gap.start();
        double longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        heartbeat.start(1);
        // 200 reports leave as 40 posts of 5.
        runUntil([&] { return RumMonitor::queuedCount() == 0 && reportPosts >= posted + 40; }, 30000);
        heartbeat.stop();
        longestStallMs = std::max(longestStallMs, longest);
        // Starts from 0 and only rises, so an iteration after which memory shrank does not lower
        // it.
        heldKb = std::max(heldKb, residentKb() - before);
    }
    state.counters["burst_ms"] = burstMs;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["queued_max"] = double(queuedMax);
    state.counters["rss_growth_kb"] = double(heldKb);
}
BENCHMARK(BM_ReportLogBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// A page of 40 labels and 20 images in a software-rendered window.
struct FrameFixture {
    // Declared before the window so that it is destroyed after it.
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* page = nullptr;
    QQuickItem* ticker = nullptr;
    int frames = 0;

    FrameFixture()
    {
        window.resize(800, 600);
        QQmlComponent component(&engine);
        component.setData(R"(import QtQuick
Item { width: 800; height: 600
  Rectangle { objectName: "ticker"; width: 10; height: 10; x: 700; y: 10 }
  Column { y: 80; Repeater { model: 40; Text { text: "label " + index; height: 12 } } }
  Grid { x: 300; y: 80; columns: 4; Repeater { model: 20; Image { width: 40; height: 40 } } }
})",
                          QUrl());
        page = qobject_cast<QQuickItem*>(component.create());
        page->setParentItem(window.contentItem());
        ticker = page->findChild<QQuickItem*>(QStringLiteral("ticker"));
        // Queued, so the count rises only when the event loop delivers the call. A frame therefore
        // counts once control is back in the loop.
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; }, Qt::QueuedConnection);
        window.show();
        // The first frame carries one-time set-up work, so it is drawn here, outside any timed
        // loop.
        runUntil([&] { return frames > 0; }, 5000);
    }

    // One frame: a change, then the frame and the queued post-frame work.
    void frame()
    {
        const int target = frames + 1;
        // The position alternates between 700 and 701, so each call is a real change. Setting the
        // same value again would request no repaint, and the wait would run into its timeout.
        ticker->setX(ticker->x() == 700 ? 701 : 700);
        runUntil([&] { return frames >= target; }, 5000);
        QCoreApplication::processEvents();
    }
};

void BM_FrameWithLoadedPageObserver(benchmark::State& state)
{
    const bool withObserver = state.range(0) == 1;
    FrameFixture fixture;
    // Built in both variants, so the two results differ by the observer alone.
    halvo::Core client(halvo::Config(QStringLiteral("pelubenchreport001"), collector().baseUrl(), QStringLiteral("1")));
    halvo::PageNavigatorObserver observer;
    if (withObserver) {
        observer.init(&client);
        observer.attachWindow(&fixture.window);
        observer.didPush(halvo::NavigatorRoute{1, QStringLiteral("home"), {}}, nullptr);
        // Timing starts only after the page counts as loaded and one more frame has passed, which
        // keeps the measuring phase out of the result.
        runUntil([&] { return observer.isLoaded(); }, 5000);
        fixture.frame();
    }
    for (auto _ : state)
        fixture.frame();
    state.counters["observer"] = withObserver ? 1 : 0;
}
BENCHMARK(BM_FrameWithLoadedPageObserver)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The walk of one frame while the page is being measured (the view is never covered).
void BM_PageObserverWalkWhileMeasuring(benchmark::State& state)
{
    FrameFixture fixture;
    halvo::Core client(halvo::Config(QStringLiteral("pelubenchreport001"), collector().baseUrl(), QStringLiteral("1")));
    halvo::PageNavigatorObserver observer([] { return qint64(0); }); // no frame time: no fallback
    observer.init(&client);
    observer.attachWindow(&fixture.window);
    observer.didPush(halvo::NavigatorRoute{1, QStringLiteral("home"), {}}, nullptr);
    for (auto _ : state)
        observer.onPostFrame();
    // A 0 confirms that the observer had not reached its loaded state by the end of the timed
    // calls.
    state.counters["loaded"] = observer.isLoaded() ? 1 : 0;
}
BENCHMARK(BM_PageObserverWalkWhileMeasuring)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable when the application object is constructed, so it has to be set
    // first. The graphics API likewise has to be chosen before the first window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
