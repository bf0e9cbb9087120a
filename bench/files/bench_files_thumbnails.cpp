// Thumbnails per second for 1,000 mixed JPEG/PNG/HEIC/video files through the selection
// warm-up (cold: empty cache; warm: every answer from the hot map), next to plain decodes with
// the same libraries and workers but no cache, in the same run. And the peak memory over idle
// of one thumbnail of a 100-megapixel JPEG and PNG, and the peak above a small picture's run of
// the same format for a 12000 x 12000 PNG of noise and a 48-megapixel HEIF without an embedded
// thumbnail, coded as one picture and as a phone's grid of tiles (goal: at most 200 MiB each),
// each measured in a child process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>

#include "files/preview_facade.h"
#include "files/thumbnail_codec.h"
#include "files_fixtures.h"
#include "heif_fixtures.h"

using namespace pelu;

namespace {

constexpr int kFiles = 1000;

struct Fixture {
    QTemporaryDir dir;
    QList<PreviewWarmupItem> items;
    QStringList paths;

    Fixture()
    {
        const QString base = dir.path() + "/base";
        QDir().mkpath(base);
        const QStringList sources{base + "/a.jpg", base + "/b.png", base + "/c.heic", base + "/d.mp4"};
        test::writeImage(sources[0], 1600, 1200);
        test::writeImage(sources[1], 800, 600);
        test::writeHeic(sources[2], 1024, 768);
        test::writeVideo(sources[3], 320, 240);
        for (int i = 0; i < kFiles; ++i) {
            const QString& src = sources[i % 4];
            const QString path = dir.path() + QStringLiteral("/m%1.").arg(i) + QFileInfo(src).suffix();
            QFile::copy(src, path);
            paths.append(path);
            items.append({path, true});
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double secondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WarmupColdAndWarmVersusPlainDecode(benchmark::State& state)
{
    Fixture& f = fixture();
    double cold = 0, warm = 0, plain = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        const QString rootPath = root.path();
        PreviewFacade facade(
            std::make_unique<PreviewThumbnailService>(PreviewConfig{}, [rootPath] { return rootPath; }),
            std::make_unique<PathExistenceCache>());
        int done = 0;
        auto progress = [&](const QString&, bool loading, bool, const std::optional<QString>&) {
            if (!loading)
                ++done;
        };
        cold = secondsOf([&] { QCoro::waitFor(facade.warmupSelectionPreviews(f.items, progress, "bench")); });
        warm = secondsOf([&] { QCoro::waitFor(facade.warmupSelectionPreviews(f.items, progress, "bench")); });
        // The same decodes on three workers, nothing cached or written.
        QThreadPool pool;
        pool.setMaxThreadCount(PreviewFacade::kMaxWarmupWorkers);
        plain = secondsOf([&] {
            QtConcurrent::blockingMap(&pool, f.paths, [](const QString& path) {
                const QString mime = thumbnail_codec::mimeTypeForName(path);
                if (thumbnail_codec::isVideoMime(mime)) {
                    thumbnail_codec::generateVideoFrameJpeg(path, 240, 240, 80);
                } else {
                    thumbnail_codec::buildImageThumbnailPng(path, 240);
                }
            });
        });
        if (done != 2 * kFiles)
            state.SkipWithError("not every thumbnail was reported");
    }
    state.counters["cold_per_s"] = kFiles / cold;
    state.counters["warm_per_s"] = kFiles / warm;
    state.counters["plain_per_s"] = kFiles / plain;
    state.counters["cold_vs_plain"] = plain / cold;
}
BENCHMARK(BM_WarmupColdAndWarmVersusPlainDecode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

qint64 statusKb(const char* key)
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Child: the peak resident size while making one thumbnail of `path`, over idle or, with a
// `baseline` picture, over the peak of making that one's thumbnail first.
int probe(const QString& path, const QString& baseline)
{
    qint64 idle = statusKb("VmRSS:");
    if (!baseline.isEmpty()) {
        thumbnail_codec::buildImageThumbnailPng(baseline, 240);
        idle = statusKb("VmHWM:");
    }
    const QByteArray png = thumbnail_codec::buildImageThumbnailPng(path, 240);
    const qint64 peak = std::max(statusKb("VmHWM:"), idle);
    std::printf("%lld %lld\n", static_cast<long long>(peak - idle), static_cast<long long>(png.size()));
    return 0;
}

struct PeakFigures {
    qint64 overKb = 0;
    qint64 thumbBytes = 0;
};

PeakFigures probeInChild(benchmark::State& state, const QString& path, const QString& baseline = {})
{
    PeakFigures figures;
    for (auto _ : state) {
        QProcess child;
        QStringList args{"--rss-probe", path};
        if (!baseline.isEmpty())
            args.append(baseline);
        child.start(QCoreApplication::applicationFilePath(), args);
        child.waitForFinished(600000);
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        figures.overKb = out.value(0).toLongLong();
        figures.thumbBytes = out.value(1).toLongLong();
    }
    state.counters["file_MiB"] = QFileInfo(path).size() / 1048576.0;
    state.counters["thumbnail_bytes"] = double(figures.thumbBytes);
    return figures;
}

void peakMemory(benchmark::State& state, const char* format)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/huge." + format;
    {
        // 10,000 x 10,000 grey levels with some structure.
        QImage image(10000, 10000, QImage::Format_Grayscale8);
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x)
                line[x] = uchar((x ^ y) & 0xff);
        }
        image.save(path, nullptr, 90);
    }
    const PeakFigures figures = probeInChild(state, path);
    state.counters["peak_over_idle_MiB"] = figures.overKb / 1024.0;
}

void BM_PeakMemory100MpJpeg(benchmark::State& state)
{
    peakMemory(state, "jpg");
}
void BM_PeakMemory100MpPng(benchmark::State& state)
{
    peakMemory(state, "png");
}
BENCHMARK(BM_PeakMemory100MpJpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory100MpPng)->Iterations(1)->Unit(benchmark::kMillisecond);

// 12000 x 12000 of noise, stored without compression: the file is as large as its pixels.
void BM_PeakAboveBaseline12000Png(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/noise.png";
    const QString small = dir.path() + "/small.png";
    {
        QImage image(12000, 12000, QImage::Format_RGB888);
        quint32 seed = 1;
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < image.width() * 3; ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = uchar(seed >> 24);
            }
        }
        image.save(path, "PNG", 100);
    }
    test::writeImage(small, 640, 480);
    const PeakFigures figures = probeInChild(state, path, small);
    state.counters["peak_above_baseline_MiB"] = figures.overKb / 1024.0;
    state.counters["goal_MiB"] = 200;
}

// A 48-megapixel HEIF (8064 x 6048) without an embedded thumbnail, coded as one picture.
void BM_PeakAboveBaseline48MpHeif(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/phone.heic";
    const QString small = dir.path() + "/small.heic";
    test::writeHeic(path, 8064, 6048);
    test::writeHeic(small, 640, 480);
    const PeakFigures figures = probeInChild(state, path, small);
    state.counters["peak_above_baseline_MiB"] = figures.overKb / 1024.0;
    state.counters["goal_MiB"] = 200;
}

// The same photo as phones write it: a grid of 16 x 12 tiles of 512 x 512, turned a quarter.
void BM_PeakAboveBaseline48MpHeifGrid(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/phone.heic";
    const QString small = dir.path() + "/small.heic";
    test::writeHeifLayout(path, test::quadrantImage(8064, 6048), QSize(512, 512),
                          {test::HeifStep{test::HeifStep::Rotate, 1, {}}});
    test::writeHeifLayout(small, test::quadrantImage(640, 480), QSize(512, 512),
                          {test::HeifStep{test::HeifStep::Rotate, 1, {}}});
    const PeakFigures figures = probeInChild(state, path, small);
    state.counters["peak_above_baseline_MiB"] = figures.overKb / 1024.0;
    state.counters["goal_MiB"] = 200;
}
BENCHMARK(BM_PeakAboveBaseline12000Png)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakAboveBaseline48MpHeif)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakAboveBaseline48MpHeifGrid)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--rss-probe") == 0) {
        QCoreApplication app(argc, argv);
        return probe(QString::fromLocal8Bit(argv[2]), argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
