// The log export of seven days of both log folders (2 × 7 × 20 MB of text) next to
// `zip -r -q` of the same tree in the same run, and the longest stall of the event loop while
// the export runs (a 1 ms timer records the largest gap between its ticks), next to the same
// timer on an idle loop for as long (what the machine's scheduling alone gives).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include "foundation/log_layout.h"
#include "foundation/platform/known_folders.h"
#include "settings/log_exporter.h"

namespace {

// Compares the log exporter with the zip program on the same generated tree, and the event loop's
// stalls during the export with those of an idle loop. The tree is built on first use and
// redirects the application's known folders to a temporary directory, where the exporter then
// finds its logs. The export benchmark leaves its duration in a shared variable, and the idle
// benchmark takes its length from there, so their order matters. The target folder is emptied
// before each archive is made.
constexpr qint64 kFileBytes = 20 * 1024 * 1024;

// Every folder resolves to the same directory, so nothing that goes through this class reaches the
// user's own folders.
class BenchFolders : public pelu::KnownFolders {
public:
    QString documents() const override { return documentsDir; }
    QString downloads() const override { return documentsDir; }
    QString temporary() const override { return documentsDir; }
    QString applicationSupport() const override { return documentsDir; }
    QString documentsDir;
};

// Log-like text: a timestamp, a level, a tag and a message with changing numbers.
QByteArray logText(qint64 bytes, int seed)
{
    QByteArray out;
    // The last line may run past the requested size before it is cut, and the spare room avoids a
    // reallocation for it.
    out.reserve(bytes + 200);
    static const char* kTags[] = {"FFICaller", "TransferEngine", "PeerManager", "Discovery", "DesktopMe"};
    static const char* kLevels[] = {"INFO", "DEBUG", "WARN"};
    // Adding 1 keeps the state from being 0 for seed 0. The shift and xor steps below would turn 0
    // into 0 for ever, and all lines would carry the same values.
    quint64 x = 0x9E3779B97F4A7C15ull * quint64(seed + 1);
    for (int line = 0; out.size() < bytes; ++line) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out += QByteArrayLiteral("2026-05-20 12:") + QByteArray::number(line / 60000 % 60).rightJustified(2, '0') +
            ':' + QByteArray::number(line / 1000 % 60).rightJustified(2, '0') + '.' +
            QByteArray::number(line % 1000).rightJustified(3, '0') + " [" + kLevels[x % 3] + "] [" + kTags[x % 5] +
            "] request " + QByteArray::number(x % 100000) + " answered in " + QByteArray::number(x % 997) +
            " ms, transferred=" + QByteArray::number(x % 1048576) + '\n';
    }
    // Cuts to the exact size, possibly within a line, so that the byte totals reported by the
    // benchmarks hold.
    out.truncate(bytes);
    return out;
}

// The documents folder with seven days of both log folders, made once.
struct Tree {
    QTemporaryDir documents;
    QTemporaryDir target;
    std::shared_ptr<BenchFolders> folders = std::make_shared<BenchFolders>();

    Tree()
    {
        folders->documentsDir = documents.path();
        // The path is filled in first, so the folders are complete once they are installed.
        pelu::KnownFolders::setInstance(folders);
        const QDate today = QDate::currentDate();
        int seed = 0;
        // Today and the six days before it. The seed rises with each file, so the 14 files differ
        // in content.
        for (int back = 0; back < 7; ++back) {
            const QString day = pelu::logfiles::dayString(today.addDays(-back));
            for (const char* area : {"app", "core"}) {
                const QString dir = pelu::logfiles::joinPath(pelu::logfiles::logsRoot(documents.path()), {area, day});
                QDir().mkpath(dir);
                QFile file(dir + (QLatin1String(area) == QLatin1String("app") ? "/app.log" : "/core.log"));
                file.open(QIODevice::WriteOnly);
                file.write(logText(kFileBytes, seed++));
            }
        }
    }
};

Tree& tree()
{
    // Built on the first call. The benchmarks call tree() ahead of their timed loops to keep the
    // writing of 280 MiB out of the results.
    static Tree t;
    return t;
}

void clearTarget()
{
    QDir dir(tree().target.path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

// Runs the event loop with a 1 ms timer until `done`; answers the largest gap between ticks.
double longestStall(const std::function<bool()>& done)
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    double stall = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    ticker.start();
    // Each pass may sleep until an event arrives. The ticker guarantees one about every
    // millisecond, so done is tested again even when nothing else happens.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return stall;
}

double lastExportMs = 0;

void BM_IdleLoopStall(benchmark::State& state)
{
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        // Uses the length of the last export, or 5 seconds when no export ran before, for instance
        // under a benchmark filter.
        const double span = lastExportMs > 0 ? lastExportMs : 5000;
        longest = std::max(longest, longestStall([&] { return elapsed.elapsed() >= span; }));
    }
    state.counters["longest_stall_ms"] = longest;
}

void BM_LogExport(benchmark::State& state)
{
    tree();
    double longestStallMs = 0;
    qint64 archiveBytes = 0;
    for (auto _ : state) {
        clearTarget();
        QElapsedTimer elapsed;
        elapsed.start();
        bool done = false;
        QString path;
        // The values come in as parameters and not as captures: the lambda object is a temporary
        // that is gone while the coroutine is still suspended, whereas parameters live in the
        // coroutine's frame. The two references stay valid because the loop below runs until
        // finished is set.
        [](QString folder, QString& out, bool& finished) -> QCoro::Task<> {
            auto work = pelu::logExporter().exportAllLogsToDirectory(folder);
            out = co_await std::move(work);
            finished = true;
        }(tree().target.path(), path, done);
        longestStallMs = std::max(longestStallMs, longestStall([&] { return done; }));
        lastExportMs = double(elapsed.elapsed());
        archiveBytes = QFileInfo(path).size();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["archive_MB"] = double(archiveBytes) / 1e6;
    // Two areas times seven days make 14 files. The zip benchmark reports the same amount, so the
    // two rates compare directly.
    state.SetBytesProcessed(state.iterations() * 14 * kFileBytes);
}

void BM_ZipBaseline(benchmark::State& state)
{
    tree();
    const QString logs = pelu::logfiles::logsRoot(tree().documents.path());
    for (auto _ : state) {
        clearTarget();
        QProcess zip;
        zip.setWorkingDirectory(logs);
        // Relative names under the working directory keep the temporary path out of the archive.
        zip.start(QStringLiteral("zip"), {"-r", "-q", tree().target.path() + "/baseline.zip", "app", "core"});
        if (!zip.waitForFinished(600000) || zip.exitCode() != 0)
            state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(state.iterations() * 14 * kFileBytes);
}

} // namespace

// Benchmarks run in the order of registration, so the export comes before the idle loop that
// borrows its duration.
BENCHMARK(BM_LogExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IdleLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
