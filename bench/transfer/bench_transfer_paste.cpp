// Pasting N top-level files into the Transfer page's selection, with the page's lists kept in
// step on every change of state: plain files, and pictures whose preview warm-up reports each
// result (the files are empty, so every attempt ends at once). Then the Transfer page itself,
// drawn by the software renderer on the offscreen platform over a fake core: how far the
// process's resident memory grows over the empty page once N pasted files are on screen, and
// what of it is left once the selection is cleared.
#include "controls/icons/svg_image_provider.h"
#include "fake_ffi_caller.h"
#include "files/desktop_transfer_file_list_model.h"
#include "files/desktop_transfer_media_list_model.h"
#include "files/media_tile_image_provider.h"
#include "files/preview_facade.h"
#include "transfer/transfer_page_controller.h"
#include "transfer/transfer_selection_controller.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "exec_pump.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

// Two measurements share the same generated files. The first pastes into a bare selection
// controller, rebuilds two list models on each stateChanged, and times how long they take to
// settle. The second loads the real page in a window and reads the process's resident memory at
// three points: after a small paste was cleared, with the large paste on screen, and after that is
// cleared too. Pastes are coroutines that advance while the event loop is pumped, and a wait for a
// paste or a clear that runs out of time is reported as a benchmark error.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_TransferPlugin)

namespace {

using namespace pelu;
using pelu::bench::execUntil;

// Opening for writing is enough to create each file with no content. The paths come back in
// creation order, f-0 first.
QStringList makeFiles(const QString& folder, int count, const QString& extension)
{
    QDir().mkpath(folder);
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + "/f-" + QString::number(i) + extension;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        paths << path;
    }
    return paths;
}

// The task is moved into this coroutine's frame, and the flag is shared, so it stays valid even if
// the caller gives up waiting and returns first.
QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

void paste(benchmark::State& state, const QString& extension)
{
    QTemporaryDir dir;
    const int count = int(state.range(0));
    const QStringList paths = makeFiles(dir.path() + "/sel", count, extension);
    for (auto _ : state) {
        TransferSelectionController selection;
        DesktopTransferFileListModel files;
        DesktopTransferMediaListModel media;
        // Both lists are rebuilt from the whole state on every signal, so the cost of one change
        // grows with the selection: at 22,000 items, each signal maps 22,000 rows.
        QObject::connect(&selection, &TransferSelectionController::stateChanged, [&] {
            QList<DesktopTransferFileItem> fileRows;
            QList<DesktopTransferMediaItem> mediaRows;
            for (const auto& item : selection.state().items) {
                if (TransferItemViewMapper::isMedia(item))
                    mediaRows << TransferItemViewMapper::toMediaItem(item);
                else
                    fileRows << TransferItemViewMapper::toFileItem(item);
            }
            files.setItems(fileRows);
            media.setItems(mediaRows);
        });
        auto done = std::make_shared<bool>(false);
        auto running = runInto(selection.addPathsFromClipboardPayload(paths, QString()), done);
        // The end of the paste alone is not enough: pictures may still be loading their previews.
        // The flag and the row total are tested first, so the media list is walked only once every
        // item has arrived.
        const auto settled = [&] {
            if (!*done || files.count() + media.count() != count)
                return false;
            for (const auto& item : media.items())
                if (item.loading)
                    return false;
            return true;
        };
        QDeadlineTimer deadline(std::chrono::minutes(10));
        while (!settled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // The loop also ends when the deadline passes, so the condition is asked again to tell the
        // two apart.
        if (!settled()) {
            state.SkipWithError("the selection did not settle within 10 minutes");
            break;
        }
        // Closing the selection and handling the events then pending are kept out of the measured
        // time.
        state.PauseTiming();
        selection.closeDetached();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["items"] = count;
}

void BM_PasteFiles(benchmark::State& state)
{
    paste(state, ".txt");
}
// One iteration for each size, as a fixed count keeps the library from repeating a long paste to
// fill its minimum time.
BENCHMARK(BM_PasteFiles)->Arg(3000)->Arg(22000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PastePictures(benchmark::State& state)
{
    paste(state, ".jpg");
}
BENCHMARK(BM_PastePictures)->Arg(3000)->Arg(22000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the page ----

double residentMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The value follows the six characters of the key and is in kB; stod skips the padding and
    // stops at the unit, so "VmRSS:  204800 kB" gives 200 MiB.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Keeps events running for the whole time, where a plain sleep would hold up timers and
// animations. The limit is a second longer, so the condition is what normally ends the wait:
// settle(1500) has a limit of 2500 ms.
void settle(int ms)
{
    QDeadlineTimer until(ms);
    execUntil([&] { return until.hasExpired(); }, ms + 1000);
}

// Walks the visual tree and counts row items that exist, not entries in the model, so it tells how
// many rows the view has really created for the files.
int fileRowsMade(const QQuickItem* item)
{
    int n = item->objectName().startsWith(QLatin1String("transfer-file-row-")) ? 1 : 0;
    for (const QQuickItem* child : item->childItems())
        n += fileRowsMade(child);
    return n;
}

// The aliases make the inner objects readable as properties of the root. The page uses that same
// selection, so what is pasted into it from C++ shows up on the page.
constexpr const char* kPageQml = R"(
import QtQuick
import Pelu.Transfer
Item {
    property alias selection: selection
    property alias page: page
    TransferSelectionController { id: selection }
    TransferPage { id: page; anchors.fill: parent; selectionController: selection }
}
)";

// `selection` and `controller` are borrowed from the QML tree under `root` and stay null when the
// page fails to load, so `controller` must be checked before paste() or clear() is called.
struct PageScene {
    pelu::testing::FakeFFICaller caller;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    TransferSelectionController* selection = nullptr;
    TransferPageController* controller = nullptr;

    PageScene()
    {
        caller.getAllDeviceInfosHandler =
            [](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> {
            core2host::Response_GetAllDeviceInfos answer;
            auto* info = answer.add_deviceinfos();
            info->set_deviceid("id-studio");
            info->set_devicename("Studio");
            info->set_connectionstatus(core2host_entity::CONNECTION_STATUS_CONNECTED);
            info->set_deviceplatform(core2host_entity::PLATFORM_LINUX);
            co_return pelu::testing::okResult(answer);
        };
        // Installed before the page is created, so that calls made while it loads already reach
        // the fake.
        FFICallerFactory::instance().setCallerForTesting(&caller);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        registerControlImageProviders(engine);
        registerMediaTileImageProvider(engine);
        window.resize(1000, 760);
        window.show();
        QQmlComponent component(&engine);
        // The scene comes from memory; the URL serves only as the base for relative paths and as
        // the name in error messages.
        component.setData(kPageQml, QUrl::fromLocalFile(QStringLiteral("/bench/page.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root) {
            qWarning() << component.errorString();
            return;
        }
        // An item made by a component has no visual parent and is not drawn until it is given one.
        // Nothing sizes the root either, so it takes the window's size here.
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
        selection = root->property("selection").value<TransferSelectionController*>();
        controller = root->findChild<QQuickItem*>(QStringLiteral("transferPage"))
                         ->property("controller")
                         .value<TransferPageController*>();
    }
    ~PageScene()
    {
        // The page goes first, while the fake caller is still installed for whatever its teardown
        // asks.
        root.reset();
        FFICallerFactory::instance().setCallerForTesting(nullptr);
    }

    // The selection holds `count` files and a frame with them is on screen.
    bool paste(const QStringList& paths)
    {
        auto done = std::make_shared<bool>(false);
        auto running = runInto(selection->addPathsFromClipboardPayload(paths, QString()), done);
        // The row count must match exactly, so the selection has to be empty beforehand; 40 rows
        // left from the warm-up would make 3,040 and run into the timeout.
        return execUntil([&] { return *done && controller->fileItems()->count() == paths.size(); }, 600000) && drawn();
    }
    bool clear()
    {
        controller->clearSelection();
        if (!execUntil([&] { return controller->fileItems()->count() == 0; }, 60000) || !drawn())
            return false;
        // Objects let go with deleteLater are deleted now, and the collection then frees
        // unreachable script objects; otherwise both would count as memory the selection still
        // holds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.collectGarbage();
        return true;
    }
    bool drawn()
    {
        bool swapped = false;
        // Connected before the update is requested, so the swap cannot be missed, and disconnected
        // before returning because the handler writes to a local variable.
        auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        window.update();
        const bool ok = execUntil([&] { return swapped; }, 60000);
        QObject::disconnect(c);
        // The size texts' fades and the toasts' timers run out.
        settle(1500);
        return ok;
    }
};

// The counters are the result here. The reported time also holds the warm-up and the fixed
// settling waits, so it does not tell how long a paste takes.
void BM_PageSelectionMemory(benchmark::State& state)
{
    QTemporaryDir dir;
    const int count = int(state.range(0));
    const QStringList paths = makeFiles(dir.path() + "/sel", count, QStringLiteral(".txt"));
    const QStringList warmup = makeFiles(dir.path() + "/warm", 40, QStringLiteral(".txt"));
    for (auto _ : state) {
        PageScene scene;
        if (!scene.controller) {
            state.SkipWithError("the page did not load");
            return;
        }
        // The empty page after one small paste: its row, toast and icon components are made.
        if (!scene.paste(warmup) || !scene.clear()) {
            state.SkipWithError("the warm-up paste did not settle");
            return;
        }
        settle(1500);
        const double base = residentMiB();
        if (!scene.paste(paths)) {
            state.SkipWithError("the paste did not settle");
            return;
        }
        const double pasted = residentMiB();
        // Counted while the files are still on screen, as clearing empties the list.
        state.counters["rows_made"] = fileRowsMade(scene.root.get());
        if (!scene.clear()) {
            state.SkipWithError("the clear did not settle");
            return;
        }
        settle(1500);
        const double cleared = residentMiB();
        // Base and cleared are both read after a clear and the same settling time, so they compare
        // like with like: readings of 180, 230 and 195 MiB would give growths of 50 pasted and 15
        // cleared.
        state.counters["rss_base_mib"] = base;
        state.counters["rss_growth_pasted_mib"] = pasted - base;
        state.counters["rss_growth_cleared_mib"] = cleared - base;
    }
    state.counters["items"] = count;
}
BENCHMARK(BM_PageSelectionMemory)->Arg(3000)->Arg(22000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen while the application object is constructed, so these must be set
    // before it; the style likewise has to be set before any QML that imports controls is loaded.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
