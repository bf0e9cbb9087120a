/*
 * Times the frames of one Quick window, adds them up with the record updates in one process-wide
 * tally, and logs a summary whenever enough frames are in. ensureStarted hooks the window's
 * signals; each finished frame is posted to _onTimings, which counts, logs and clears.
 * markRecordUpdate writes to the same tally, so its figures wait for frames to fill the window.
 */
#include "records/record_list_perf_metrics.h"

#include "foundation/app_logger.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>

#include <atomic>

namespace pelu {
namespace {

struct Window {
    bool started = false;
    int frames = 0;
    int jank = 0;
    int64_t totalBuildUs = 0;
    int64_t worstBuildUs = 0;
    int updates = 0;
    int64_t totalUpdateUs = 0;
};

Window& window()
{
    static Window value;
    return value;
}

// Counts from the first call, as the static timer starts there. The division drops the remainder:
// 1999 ns gives 1.
int64_t nowUs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1000;
}

// Stamps of the frame under way. Polish starts on the GUI thread; sync and render may run on the
// render thread, which hands the finished frame to the GUI thread.
struct FrameStamps {
    std::atomic<int64_t> buildStart{0};
    std::atomic<int64_t> buildFinish{0};
    std::atomic<int64_t> rasterStart{0};
};

// The stamps live on the heap and are freed by the window's destroyed signal. Direct connections
// run each lambda on the emitting thread, so a stamp holds the moment of the signal and not of a
// later event loop turn.
void follow(QQuickWindow* quickWindow)
{
    auto* stamps = new FrameStamps;
    QObject::connect(quickWindow, &QObject::destroyed, [stamps] { delete stamps; });
    QObject::connect(
        quickWindow, &QQuickWindow::afterAnimating, quickWindow, [stamps] { stamps->buildStart.store(nowUs()); },
        Qt::DirectConnection);
    QObject::connect(
        quickWindow, &QQuickWindow::afterSynchronizing, quickWindow, [stamps] { stamps->buildFinish.store(nowUs()); },
        Qt::DirectConnection);
    QObject::connect(
        quickWindow, &QQuickWindow::beforeRendering, quickWindow, [stamps] { stamps->rasterStart.store(nowUs()); },
        Qt::DirectConnection);
    QObject::connect(
        quickWindow, &QQuickWindow::afterRendering, quickWindow,
        [stamps] {
            RecordListFrameTiming timing;
            timing.buildFinishUs = stamps->buildFinish.load();
            // The GUI thread may already have stamped the next frame's start. With start 5000 and
            // finish 4000 the build counts as 0, not -1000.
            timing.buildStartUs = std::min(stamps->buildStart.load(), timing.buildFinishUs);
            timing.rasterStartUs = stamps->rasterStart.load();
            timing.rasterFinishUs = nowUs();
            // The tally is plain, unlocked data, so the timing travels by value to the GUI thread.
            QMetaObject::invokeMethod(
                qApp, [timing] { RecordListPerfMetrics::_onTimings(std::span(&timing, 1)); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace

void RecordListPerfMetrics::ensureStarted()
{
    // A second round of connections would count each frame twice.
    if (window().started)
        return;
    window().started = true;
    nowUs();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (auto* quickWindow = qobject_cast<QQuickWindow*>(candidate)) {
            follow(quickWindow);
            return;
        }
    }
}

bool RecordListPerfMetrics::isStarted()
{
    return window().started;
}

void RecordListPerfMetrics::markRecordUpdate(std::chrono::microseconds duration)
{
    window().updates += 1;
    window().totalUpdateUs += duration.count();
}

void RecordListPerfMetrics::_onTimings(std::span<const RecordListFrameTiming> timings)
{
    if (timings.empty())
        return;
    Window& w = window();
    for (const auto& frame : timings) {
        const int64_t build = frame.buildFinishUs - frame.buildStartUs;
        const int64_t raster = frame.rasterFinishUs - frame.rasterStartUs;
        w.frames += 1;
        // Strictly above the limit: 9000 + 7000 is no jank, 9000 + 7001 is.
        if (build + raster > kJankThresholdUs)
            w.jank += 1;
        w.totalBuildUs += build;
        if (build > w.worstBuildUs)
            w.worstBuildUs = build;
    }
    // Checked after the whole batch, so a window can exceed kWindowFrames; the averages therefore
    // divide by w.frames.
    if (w.frames < kWindowFrames)
        return;
    const double jankPercent = double(w.jank) / w.frames * 100.0;
    const double avgBuildMs = double(w.totalBuildUs) / w.frames / 1000.0;
    // Whole milliseconds, rounded down: 16999 us prints as 16.
    const qint64 worstMs = w.worstBuildUs / 1000;
    const double avgUpdateMs = w.updates == 0 ? 0.0 : double(w.totalUpdateUs) / w.updates / 1000.0;
    AppLogger::instance().info(QStringLiteral("[RecordListPerf] window=%1 frames, jank=%2%, avgBuild=%3ms, "
                                              "worstBuild=%4ms, recordUpdates=%5, avgRecordUpdate=%6ms")
                                   .arg(w.frames)
                                   .arg(jankPercent, 0, 'f', 1)
                                   .arg(avgBuildMs, 0, 'f', 2)
                                   .arg(worstMs)
                                   .arg(w.updates)
                                   .arg(avgUpdateMs, 0, 'f', 2));
    // Carried over the reset, or the next ensureStarted would connect again.
    const bool started = w.started;
    w = Window{};
    w.started = started;
}

void RecordListPerfMetrics::resetForTesting()
{
    window() = Window{};
}

} // namespace pelu
