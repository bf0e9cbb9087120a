// A 200 ms appearance change with 100 tinted icons on screen, on the software renderer: SVG
// renders per change (goal: none beyond one per icon and colour end state) and the longest
// frame (goal: under 16 ms). Each frame sets the blend to the next 16 ms step and renders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "controls/icons/icon_render_cache.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"

// Steps the theme's blend by hand, draws the scene after each step and counts what the icon cache
// had to render anew. Scene owns the QML window, whose colours are bound to AppTheme, so changing
// the shared theme is what changes the picture. Theme and cache are both process-wide, so the
// benchmark sets them to a known state before it builds the scene and reads the render counter as
// differences.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

namespace {

using namespace pelu;

// 100 icons share 16 names. As 16 is even, a name keeps one colour role: indexes 0, 16 and 32 are
// all primary, 1 and 17 textSecondary. An odd number of names would pair each with both roles.
constexpr const char* kScene = R"(
import QtQuick
import Pelu.Controls
Window {
    width: 900; height: 700; visible: true
    color: AppTheme.semanticColors.background
    readonly property var names: [AppIcons.transfer, AppIcons.sent, AppIcons.received, AppIcons.me,
        AppIcons.circleCheck, AppIcons.circleAlert, AppIcons.info, AppIcons.triangleAlert, AppIcons.trash,
        AppIcons.clipboardCopy, AppIcons.close, AppIcons.smartphone, AppIcons.laptop, AppIcons.desktop,
        AppIcons.web, AppIcons.genericDevice]
    Grid {
        x: 20; y: 20; columns: 10; spacing: 20
        Repeater {
            model: 100
            AppIcon {
                required property int index
                icon: names[index % names.length]
                size: 22
                color: index % 2 ? AppTheme.semanticColors.textSecondary : AppTheme.semanticColors.primary
            }
        }
    }
}
)";

struct Scene {
    // Declared before the window so that it is destroyed after it; QML objects must not outlive
    // their engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    Scene()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        registerControlImageProviders(engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/bench/scene.qml")));
        if (component.isError())
            qFatal("%s", qPrintable(component.errorString()));
        // The caller owns what create() returns. The cast also gives null when the root object is
        // not a window.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window)
            qFatal("%s", qPrintable(component.errorString()));
    }
    // One frame: the scene rendered and read back.
    void render() { window->grabWindow(); }
};

void BM_AppearanceChangeWith100Icons(benchmark::State& state)
{
    AppTheme& theme = *AppTheme::instance();
    theme.setAppearanceSource(new ManualAppearanceSource(false));
    theme.setModeImmediately(AppTheme::Light);
    IconRenderCache::instance().clear();
    Scene scene;
    // Drawn ahead of the timed loop, so the renders of the first frame are not charged to a
    // change.
    scene.render();
    const int rendersAtStart = IconRenderCache::instance().renderCount();
    const int steps = AppTheme::kChangeDurationMs / 16;
    double longestMs = 0;
    double totalMs = 0;
    int frames = 0;
    int changes = 0;
    int rendersDuringChanges = 0;
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        // Read before setMode(), so that renders it sets off itself are counted too.
        const int before = IconRenderCache::instance().renderCount();
        theme.setMode(dark ? AppTheme::Dark : AppTheme::Light);
        // With 200 ms there are 12 steps and 13 frames: 1/12, 2/12 and so on up to 1.0, then 13/12
        // capped to 1.0, a frame at the settled end state.
        for (int step = 1; step <= steps + 1; ++step) {
            QElapsedTimer frame;
            frame.start();
            theme.setBlendProgress(std::min(1.0, double(step) / steps));
            scene.render();
            const double ms = frame.nsecsElapsed() / 1e6;
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            ++frames;
        }
        rendersDuringChanges += IconRenderCache::instance().renderCount() - before;
        ++changes;
    }
    state.counters["renders_first_frame"] = rendersAtStart;
    // The floor of 1 avoids dividing by zero if the loop never ran.
    state.counters["renders_per_change"] = double(rendersDuringChanges) / std::max(1, changes);
    state.counters["longest_frame_ms"] = longestMs;
    state.counters["mean_frame_ms"] = totalMs / std::max(1, frames);
}
// A fixed count of 20 gives ten changes to dark and ten back to light.
BENCHMARK(BM_AppearanceChangeWith100Icons)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Platform and renderer must be chosen before the application and its first window exist;
    // later settings would come too late.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
