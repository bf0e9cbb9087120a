// The size walk of a folder of 100,000 small files next to `du -sb` on the same folder, and the
// wait-send items of 10,000 selected files.
#include "transfer/transfer_file_ops.h"
#include "transfer/transfer_send_use_case.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace pelu;

// Each benchmark prepares its input before its timed loop and reports wall-clock time per
// iteration. The size walk and `du` read the same generated tree, so their figures can be set side
// by side, though those of `du` also hold the start of a process and the reading of its output.
// The wait-send run works on path names for which it creates no files, and pumps the event loop
// until its coroutine reports the end through a shared flag.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// 100 folders of 1,000 files of 1 to 64 bytes, made once.
const QString& smallFilesTree()
{
    // Both statics live until the program exits, so the tree is built by whichever benchmark asks
    // first. Callers fetch the path before their loop, which keeps the building out of the
    // measured time.
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString base = dir.path() + "/tree";
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = base + "/d" + QString::number(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(folder + "/f" + QString::number(i));
                file.open(QIODevice::WriteOnly);
                // Sizes cycle within a folder: i = 0 gives 1 byte, i = 63 gives 64, i = 64 gives 1
                // again. A folder holds 15 full cycles and 40 files more, 32,020 bytes.
                file.write(QByteArray(1 + (i % 64), 'x'));
            }
        }
        return base;
    }();
    return root;
}

void BM_FolderSizeWalk(benchmark::State& state)
{
    const QString root = smallFilesTree();
    for (auto _ : state)
        benchmark::DoNotOptimize(TransferFileOpsService::_directorySize(root));
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_FolderSizeWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuSb(benchmark::State& state)
{
    const QString root = smallFilesTree();
    for (auto _ : state) {
        QProcess du;
        du.start("du", {"-sb", root});
        // -1 lifts QProcess's default limit of 30 s, so a slow run is still measured to its end.
        du.waitForFinished(-1);
        benchmark::DoNotOptimize(du.readAllStandardOutput());
    }
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The builder is held by reference and must outlive the task; the inputs and the flag are kept in
// the coroutine's own frame.
QCoro::Task<> buildInto(const WaitSendItemBuilder& builder, QList<PickedMedia> inputs, std::shared_ptr<bool> done)
{
    benchmark::DoNotOptimize(co_await builder.buildFileItems(std::move(inputs)));
    *done = true;
}

// Mixed names (photos, videos, documents); covers are made of fixed bytes.
void BM_WaitSendItems10000(benchmark::State& state)
{
    const char* extensions[] = {".jpg", ".mp4", ".pdf", ".txt", ".png", ".docx", ".mov", ".zip"};
    QList<PickedMedia> inputs;
    for (int i = 0; i < 10000; ++i)
        inputs << PickedMedia{"/home/me/selection/file-" + QString::number(i) + extensions[i % 8], std::nullopt};
    const WaitSendItemBuilder builder(
        [](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(8 * 1024, 'c'); });
    for (auto _ : state) {
        auto done = std::make_shared<bool>(false);
        auto running = buildInto(builder, inputs, done);
        // Waiting without pumping would stall any step that resumes through the event loop.
        while (!*done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
BENCHMARK(BM_WaitSendItems10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
