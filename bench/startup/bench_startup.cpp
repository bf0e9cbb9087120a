// The application beside a bare Qt Quick Window of the same size (900 x 700), started in turn on
// one virtual X display (Xvfb, started here), each with a fresh HOME and no peers, several pairs:
// the first frame (from the start of the process to the scene graph's first rendered frame) and
// the resident memory after an idle spell, as medians and ratios. Goals: first frame at most
// 1.2x and idle RSS at most 1.3x the bare window.
//
//   bench_startup [--app PATH] [--pairs N] [--idle SECONDS]
// The app defaults to pelu-transfer beside this executable; 5 pairs, 30 s idle.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBareScene = R"(
import QtQuick
Window { width: 900; height: 700; visible: true; color: "white" }
)";

int runBareWindow(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(kBareScene);
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}

using pelu::bench::VirtualDisplay;

struct Sample {
    double firstFrameMs = -1;
    double rssMiB = -1;
    double anonMiB = -1;
    int threads = -1;
};

long statusField(pid_t pid, const char* file, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return -1;
}

// One run: starts `argv` with a fresh HOME, waits for its first frame, idles, reads its memory.
Sample runOnce(const std::vector<std::string>& argv, int idleSeconds)
{
    char homeTemplate[] = "/tmp/pelu-bench-home-XXXXXX";
    const std::string home = mkdtemp(homeTemplate);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return {};
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("TMPDIR", home.c_str(), 1);
        setenv("QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true", 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(err[1]);
    std::atomic<double> firstFrame{-1};
    // Drains the child's diagnostics for the whole run; the first "frame rendered" line (either
    // render loop's wording) is timed here.
    std::thread reader([&] {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
            if (firstFrame.load() >= 0)
                continue;
            pending.append(buffer, size_t(n));
            if (pending.find("rame rendered") != std::string::npos) {
                firstFrame = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                pending.clear();
            } else if (pending.size() > 8192) {
                pending.erase(0, pending.size() - 64);
            }
        }
    });
    Sample sample;
    const auto deadline = start + std::chrono::seconds(60);
    while (firstFrame.load() < 0 && Clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sample.firstFrameMs = firstFrame.load();
    if (sample.firstFrameMs >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        sample.rssMiB = statusField(pid, "status", "VmRSS:") / 1024.0;
        sample.threads = int(statusField(pid, "status", "Threads:"));
        sample.anonMiB = statusField(pid, "smaps_rollup", "Pss_Anon:") / 1024.0;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reader.join();
    close(err[0]);
    std::system(("rm -rf '" + home + "'").c_str());
    return sample;
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string selfDir()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string p(path, size_t(n));
    return p.substr(0, p.rfind('/'));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--bare-window") == 0)
        return runBareWindow(argc, argv);
    std::string app = selfDir() + "/pelu-transfer";
    int pairs = 5;
    int idle = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--app") == 0)
            app = argv[i + 1];
        else if (std::strcmp(argv[i], "--pairs") == 0)
            pairs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle") == 0)
            idle = std::max(0, std::atoi(argv[i + 1]));
    }
    if (access(app.c_str(), X_OK) != 0) {
        std::printf("bench_startup: no application at %s\n", app.c_str());
        return 0;
    }
    VirtualDisplay display;
    if (!display.start()) {
        std::printf("bench_startup: Xvfb did not start\n");
        return 0;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(n, 0)] = 0;
    const std::vector<std::string> appArgs{app};
    const std::vector<std::string> bareArgs{self, "--bare-window"};

    // One unmeasured run of each fills the page cache.
    runOnce(appArgs, 0);
    runOnce(bareArgs, 0);

    std::vector<double> appFrame, bareFrame, appRss, bareRss, appAnon, bareAnon, appThreads, bareThreads;
    for (int i = 0; i < pairs; ++i) {
        // Alternate which goes first, so neither always runs on a warmer machine.
        const bool appFirst = i % 2 == 0;
        Sample a, b;
        if (appFirst) {
            a = runOnce(appArgs, idle);
            b = runOnce(bareArgs, idle);
        } else {
            b = runOnce(bareArgs, idle);
            a = runOnce(appArgs, idle);
        }
        std::printf("pair %d: app %.0f ms %.1f MiB (anon %.1f, %d threads) | bare %.0f ms %.1f MiB (anon %.1f, %d "
                    "threads)\n",
                    i + 1, a.firstFrameMs, a.rssMiB, a.anonMiB, a.threads, b.firstFrameMs, b.rssMiB, b.anonMiB,
                    b.threads);
        std::fflush(stdout);
        appFrame.push_back(a.firstFrameMs);
        bareFrame.push_back(b.firstFrameMs);
        appRss.push_back(a.rssMiB);
        bareRss.push_back(b.rssMiB);
        appAnon.push_back(a.anonMiB);
        bareAnon.push_back(b.anonMiB);
        appThreads.push_back(a.threads);
        bareThreads.push_back(b.threads);
    }
    const double af = median(appFrame), bf = median(bareFrame), ar = median(appRss), br = median(bareRss);
    std::printf("first frame: app %.0f ms, bare window %.0f ms, ratio %.2f (goal <= 1.20)\n", af, bf,
                bf > 0 ? af / bf : -1.0);
    std::printf("idle RSS after %d s: app %.1f MiB, bare window %.1f MiB, ratio %.2f (goal <= 1.30)\n", idle, ar, br,
                br > 0 ? ar / br : -1.0);
    std::printf("idle anonymous (Pss_Anon): app %.1f MiB, bare window %.1f MiB; threads: app %.0f, bare %.0f\n",
                median(appAnon), median(bareAnon), median(appThreads), median(bareThreads));
    return 0;
}
