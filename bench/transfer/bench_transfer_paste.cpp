// Pasting N top-level files into the Transfer page's selection, with the page's lists kept in
// step on every change of state: plain files, and pictures whose preview warm-up reports each
// result (the files are empty, so every attempt ends at once).
#include "files/preview_facade.h"
#include "files/transfer_file_display.h"
#include "transfer/transfer_page_controller.h"
#include "transfer/transfer_selection_controller.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace pelu;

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
        if (!settled()) {
            state.SkipWithError("the selection did not settle within 10 minutes");
            break;
        }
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
BENCHMARK(BM_PasteFiles)->Arg(3000)->Arg(22000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PastePictures(benchmark::State& state)
{
    paste(state, ".jpg");
}
BENCHMARK(BM_PastePictures)->Arg(3000)->Arg(22000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
