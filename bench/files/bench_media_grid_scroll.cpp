// The expanded media grid of 10,000 tiles scrolled from top to bottom in a Flickable on a
// virtual X display (Xvfb, started here, with the renderer the application gets there): the
// time between consecutive frames while each frame moves the view by four rows. Goals: median
// frame at most 16 ms, none over 100 ms. Tiles show small PNG previews, every fifth a video,
// every seventh only its type icon.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "files/desktop_transfer_media_list_model.h"
#include "files/media_tile_image_provider.h"
#include "virtual_display.h"

// Static QML plugins register their types only when something references them, so these three
// lines make the imports in the scene resolve.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

namespace {

using namespace pelu;

// With the scene's 600-pixel width and four tiles to a row, 10,000 tiles make 2,500 rows.
constexpr int kTiles = 10000;
constexpr int kRowsPerFrame = 4;
// Tiles share this many picture files by index modulo 24, so tile 30 shows p6.png again.
constexpr int kImages = 24;

// The two aliases on the window are how the C++ side reaches the model and the Flickable. The
// content height follows the grid's own height, so the scroll range is known only once the model
// is filled.
constexpr const char* kScene = R"(
import QtQuick
import Pelu.Controls
import Pelu.Files
Window {
    width: 900; height: 700; visible: true
    color: AppTheme.semanticColors.background
    property alias model: grid.model
    property alias flick: flick
    Flickable {
        id: flick
        x: 170; y: 20; width: 600; height: 660
        clip: true
        contentHeight: grid.height
        DesktopTransferMediaGrid {
            id: grid
            width: flick.width
            expanded: true
            model: DesktopTransferMediaListModel {}
        }
    }
}
)";

using pelu::bench::VirtualDisplay;

// The two patterns are independent and can meet: item 34 gives 6 modulo 7 and 4 modulo 5, so it is
// a video with an empty preview path.
QVariantList mediaItems(const QString& dir)
{
    QVariantList list;
    list.reserve(kTiles);
    for (int i = 0; i < kTiles; ++i) {
        const bool iconOnly = i % 7 == 6;
        const bool video = i % 5 == 4;
        list.append(QVariantMap{
            {QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
            {QStringLiteral("previewPath"),
             iconOnly ? QString() : QDir(dir).filePath(QStringLiteral("p%1.png").arg(i % kImages))},
            {QStringLiteral("iconName"), video ? QStringLiteral("file-type-video") : QStringLiteral("file-type-image")},
            {QStringLiteral("iconColor"), QString()},
            {QStringLiteral("isVideo"), video},
            {QStringLiteral("isLivePhoto"), false},
            {QStringLiteral("loading"), false},
        });
    }
    return list;
}

// File names must match those built in mediaItems. Hue steps of 37 wrap at 360 without repeating
// within 24 pictures, and the largest ellipse, with radii 63 and 53, still fits in 240 x 180.
void makeImages(const QString& dir)
{
    for (int i = 0; i < kImages; ++i) {
        QImage image(240, 180, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 120, 230));
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((i * 37 + 150) % 360, 170, 170));
        p.drawEllipse(QPoint(120, 90), 40 + i, 30 + i);
        // The painter has to be finished before the image it draws on is saved.
        p.end();
        image.save(QDir(dir).filePath(QStringLiteral("p%1.png").arg(i)));
    }
}

// Picks the nearest rank without interpolating: for four values and q = 0.5 the index is int(1.5 +
// 0.5) = 2, the upper middle one. The vector is taken by value, so sorting leaves the caller's
// order alone.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// Keeps the event loop running for at least `ms`, so loading and rendering go on, which a plain
// sleep would block.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// With PELU_SCREENSHOT_DIR set: the grid where it is, light and dark, named `name`-light/-dark.
void screenshots(QQuickWindow& window, pelu::ManualAppearanceSource& appearance, const QString& name)
{
    const QString dir = qEnvironmentVariable("PELU_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        AppTheme::instance()->setBlendProgress(1);
        settle(1000);
        window.grabWindow().save(
            QDir(dir).filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }
    // Back to light, so the scroll after the first pair of pictures is measured in that mode.
    appearance.setDark(false);
    AppTheme::instance()->setBlendProgress(1);
}

void BM_ExpandedGridScroll10000Tiles(benchmark::State& state)
{
    // The theme owns its source.
    auto* appearance = new pelu::ManualAppearanceSource(false);
    AppTheme::instance()->setAppearanceSource(appearance);
    QTemporaryDir dir;
    makeImages(dir.path());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Both providers must be on the engine before the scene is created and its tiles start asking
    // for images.
    registerControlImageProviders(engine);
    registerMediaTileImageProvider(engine);
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/bench/grid.qml")));
    // The window is declared after the engine and the picture directory, so it is destroyed before
    // them.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    auto* model = window->property("model").value<DesktopTransferMediaListModel*>();
    auto* flick = window->property("flick").value<QQuickItem*>();
    QElapsedTimer fill;
    fill.start();
    // The fill time includes building the variant list, as the argument is evaluated while the
    // clock runs.
    model->setItemsFromVariant(mediaItems(dir.path()));
    const double fillMs = double(fill.elapsed());
    screenshots(*window, *appearance, QStringLiteral("media-grid-scroll"));

    std::vector<double> frames;
    for (auto _ : state) {
        flick->setProperty("contentY", 0);
        // Settle at the top, then scroll.
        settle(500);

        // Takes a row to be a quarter of the width: 600 / 4 * 4 moves the view 600 pixels per
        // frame.
        const double step = flick->width() / 4 * kRowsPerFrame;
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        QElapsedTimer clock;
        qint64 last = -1;
        QEventLoop loop;
        // Each swap triggers the next move, so scrolling runs as fast as frames are delivered. The
        // window as context object brings the handler to its thread, where item properties may be
        // set.
        auto connection = QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
            const qint64 now = clock.nsecsElapsed();
            // The first swap only sets the mark, so n swaps give n - 1 intervals and the start-up
            // wait is not counted.
            if (last >= 0)
                frames.push_back(double(now - last) / 1e6);

            last = now;
            const double y = flick->property("contentY").toDouble();
            if (y >= end) {
                loop.quit();
                return;
            }
            // Clamping to `end` makes the last position equal it exactly, so the next swap meets
            // the test above and leaves the loop.
            flick->setProperty("contentY", std::min(end, y + step));
        });
        clock.start();
        flick->setProperty("contentY", step);
        // The handler runs only after a swap, so a first frame has to be requested to get the
        // chain going.
        window->requestUpdate();
        loop.exec();
        // The handler refers to locals of this iteration, so it must be gone before they are, and
        // before the later screenshots cause more swaps.
        QObject::disconnect(connection);
    }
    screenshots(*window, *appearance, QStringLiteral("media-grid-scroll-end"));
    state.counters["frames"] = double(frames.size());
    state.counters["model_fill_ms"] = fillMs;
    state.counters["median_frame_ms"] = percentile(frames, 0.5);
    state.counters["p99_frame_ms"] = percentile(frames, 0.99);
    state.counters["max_frame_ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    state.counters["frames_over_100ms"] =
        double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 100; }));
}
// One fixed iteration is a full pass down the grid. The benchmark's own time also contains the
// settling, so the frame counters carry the result.
BENCHMARK(BM_ExpandedGridScroll10000Tiles)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Started before the application, which connects to the display in its constructor, and
    // destroyed after it. A machine without Xvfb counts as skipped, with exit code 0.
    VirtualDisplay display;
    if (!display.start()) {
        std::puts("bench_media_grid_scroll: skipped, no Xvfb");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
