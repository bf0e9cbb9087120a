// The application under a flood of clipboard texts from devices never accepted from, on a
// virtual display of its own (Xvfb) with a fresh HOME: pelu-e2e-clip-flood links from the
// loopback and sends one identity's 100 KiB texts 100 a second for 10 s, and 20 identities'
// 1 MiB texts 20 a second for 10 s and as fast as the links take them for 60 s. Sampled from
// /proc/PID of the whole app process: its resident memory before the flood and its peak growth
// over it, the share of a core it uses 5 to 10 s after the end, and how long after the end it
// first spends a second under 10 % of a core. Goals: peak growth at most 100 MiB, under 10 %
// within 5 s of the end.
//
// The app is pelu-transfer beside this program, or PELU_BENCH_APP. It starts itself again inside
// a fresh network namespace unless it runs in one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "netns_exec.h"
#include "process_cpu.h"
#include "virtual_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QString selfDir()
{
    return QCoreApplication::applicationDirPath();
}

long statusKiB(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// The share of one core the process used over the time.
double cpuShare(pid_t pid, std::chrono::milliseconds over)
{
    const long before = pelu::bench::cpuTicks(pid);
    std::this_thread::sleep_for(over);
    return double(pelu::bench::cpuTicks(pid) - before) * 100.0 /
        (double(sysconf(_SC_CLK_TCK)) * double(over.count()) / 1000.0);
}

// The port the app's core listens on, once its log names it.
int corePort(const QString& home)
{
    QDirIterator it(home + QStringLiteral("/Documents/logs/core"), {QStringLiteral("core.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    static const QRegularExpression listening(QStringLiteral("\\[peers\\] listening on port (\\d+)"));
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const auto match = listening.match(QString::fromUtf8(f.readAll()));
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

pid_t startApp(const std::string& app, const std::string& home)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("TMPDIR", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(app.c_str(), app.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void stopApp(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void clipboardFlood(benchmark::State& state)
{
    const int identities = int(state.range(0));
    const int bytes = int(state.range(1));
    const int rate = int(state.range(2));
    const int seconds = int(state.range(3));
    const QString app = qEnvironmentVariable("PELU_BENCH_APP", selfDir() + QStringLiteral("/pelu-transfer"));
    const QString flood = selfDir() + QStringLiteral("/pelu-e2e-clip-flood");
    if (!QFile::exists(app) || !QFile::exists(flood)) {
        state.SkipWithError("no pelu-transfer or pelu-e2e-clip-flood");
        return;
    }
    pelu::bench::VirtualDisplay display;
    if (!display.start()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        const pid_t pid = startApp(app.toStdString(), home.path().toStdString());
        int port = 0;
        for (auto deadline = Clock::now() + 60s; port == 0 && Clock::now() < deadline;
             std::this_thread::sleep_for(100ms))
            port = corePort(home.path());
        if (port == 0) {
            stopApp(pid);
            state.SkipWithError("the app's core did not start");
            return;
        }
        // Settled: the window is up and the start's work done.
        std::this_thread::sleep_for(8s);
        const long before = statusKiB(pid, "VmRSS:");
        long peak = before;
        QProcess flooder;
        flooder.start(flood,
                      {QStringLiteral("--port"), QString::number(port), QStringLiteral("--identities"),
                       QString::number(identities), QStringLiteral("--bytes"), QString::number(bytes),
                       QStringLiteral("--rate"), QString::number(rate), QStringLiteral("--seconds"),
                       QString::number(seconds)});
        const auto start = Clock::now();
        while (!flooder.waitForFinished(100))
            peak = std::max(peak, statusKiB(pid, "VmRSS:"));
        const QString out = QString::fromUtf8(flooder.readAllStandardOutput());
        const auto end = Clock::now();
        // Memory still taken after the end counts too.
        double calmAfter = -1;
        double shareAt5 = -1;
        for (int second = 0; second < 60; ++second) {
            const long ticksBefore = pelu::bench::cpuTicks(pid);
            const auto windowStart = Clock::now();
            while (Clock::now() - windowStart < 1s) {
                peak = std::max(peak, statusKiB(pid, "VmRSS:"));
                std::this_thread::sleep_for(100ms);
            }
            const double share =
                double(pelu::bench::cpuTicks(pid) - ticksBefore) * 100.0 / double(sysconf(_SC_CLK_TCK));
            if (calmAfter < 0 && share < 10)
                calmAfter = std::chrono::duration<double>(Clock::now() - end).count() - 1;
            if (second == 4) {
                shareAt5 = cpuShare(pid, 5s);
                peak = std::max(peak, statusKiB(pid, "VmRSS:"));
            }
            if (second >= 4 && calmAfter >= 0)
                break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        const auto sent =
            QRegularExpression(QStringLiteral("^sent (\\d+)"), QRegularExpression::MultilineOption).match(out);
        state.counters["texts_sent"] = sent.hasMatch() ? sent.captured(1).toDouble() : -1;
        state.counters["rss_before_MiB"] = double(before) / 1024;
        state.counters["rss_peak_growth_MiB"] = double(peak - before) / 1024;
        state.counters["cpu_5_to_10s_after_pct"] = shareAt5;
        state.counters["calm_after_s"] = calmAfter;
        std::printf("%s", out.toUtf8().constData());
        stopApp(pid);
    }
}

BENCHMARK(clipboardFlood)
    ->ArgNames({"identities", "bytes", "per_s", "seconds"})
    ->Args({1, 100 << 10, 100, 10})
    ->Args({20, 1 << 20, 20, 10})
    ->Args({20, 1 << 20, 0, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The app listens: only ever inside a network namespace of its own.
    if (!pelu::bench::inNetns(argc, argv, "bench_clipboard_flood"))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
