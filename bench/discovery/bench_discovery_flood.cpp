// A neighbour announcing 2,000 made-up devices, all at one address and one port where it takes
// connections and never answers. Two runs:
//
// BM_DiscoveryFloodAvahi: through the real avahi-core, with the application itself. The
// application (pelu-transfer beside this program, or PELU_BENCH_APP; offscreen, fresh HOME) runs
// in this program's namespace; the neighbour (tests/e2e/discovery_flood_peer.py, python-zeroconf)
// announces 2,000 devices in 10 s from a namespace of its own joined by a veth pair
// (10.243.0.0/24); honest devices (discovery_harness with a core) run in a third one
// (10.244.0.0/24): one starts two thirds into the announcements, another 2 s after their end.
// Reports the application's CPU (whole process, share of one core) over the 40 s from the
// flood's start and 10 to 11 s after the announcements end, the connections the neighbour got,
// and how long each honest device took from its core's start to the application's link.
//
// BM_DiscoveryFlood: 2,000 announcements in 30 s handed to a discovery session by a fake
// browser, with the transfer core in this process: what the coordinator and the core cost alone.
//
// BM_SilentServicesAvahi: through avahi-core with the application, as above: a neighbour
// (tests/e2e/discovery_slow_peer.py) announces 2,000 services in 2 s and never answers a query for
// them; 6 s later an honest device starts. Reports the time from its core's start to the link
// (-1: not within 200 s) and the application's CPU over the 60 s from the announcements' start and
// in the last 10 s of them.
//
// The program starts itself again inside a fresh network namespace unless it runs in one, and
// makes the others inside it; they go when it ends.
#include "bridge/ffi_call_manager.h"
#include "discovery/discovery_errors.h"
#include "discovery/ffi_peer_services.h"
#include "discovery/mdns_peer_discovery_session.h"

#include "exec_pump.h"
#include "netns_exec.h"
#include "process_cpu.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace pelu;

constexpr int kAnnouncements = 2000;
constexpr int kFloodMs = 30000;
const QString kFloodAddress = QStringLiteral("127.0.0.9");

// Starts and stops at once.
template <typename Base> class Instant : public Base {
public:
    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<> start() override { co_return; }
    QCoro::Task<> stop() override
    {
        stopped_ = true;
        co_return;
    }
    bool isStopped() const override { return stopped_; }

private:
    bool stopped_ = false;
};

class FloodBroadcaster final : public Instant<dnssd::Broadcaster> {
public:
    explicit FloodBroadcaster(dnssd::ServiceRecord record) : record_(std::move(record)) {}
    dnssd::ServiceRecord service() const override { return record_; }

private:
    dnssd::ServiceRecord record_;
};

// Hands the session whatever the bench pushes, as resolved services.
class FloodBrowser final : public Instant<dnssd::Browser> {
public:
    BroadcastStream<dnssd::BrowseEvent>& events() override { return events_; }
    QCoro::Task<> resolve(const dnssd::ServiceRecord&) override { co_return; }

    void resolved(const QString& peerId, const QString& ip, quint16 port)
    {
        dnssd::ServiceRecord r;
        r.name = MdnsPeerDiscoverySession::instancePrefix + peerId;
        r.type = MdnsPeerDiscoverySession::serviceType;
        r.domain = QStringLiteral("local");
        r.hostName = peerId + QStringLiteral(".local");
        r.hostAddresses = {ip};
        r.port = port;
        r.attributes = {{QStringLiteral("peer_id"), peerId}};
        events_.add(dnssd::BrowseEvent{dnssd::BrowseEventKind::serviceResolved, r, {}});
    }

private:
    BroadcastStream<dnssd::BrowseEvent> events_;
};

class FloodBackend final : public dnssd::Backend {
public:
    std::shared_ptr<dnssd::Broadcaster> createBroadcaster(const dnssd::ServiceRecord& r) override
    {
        return std::make_shared<FloodBroadcaster>(r);
    }
    std::shared_ptr<dnssd::Browser> createBrowser(const QString&) override
    {
        browser = std::make_shared<FloodBrowser>();
        return browser;
    }
    std::shared_ptr<FloodBrowser> browser;
};

// Notes when each peer's connection succeeded; the rest is dropped.
class LinkLogger final : public DiscoveryLogger {
public:
    void debug(const QString&, const QString&) override {}
    void info(const QString& m, const QString&) override
    {
        static const QString success =
            MdnsPeerDiscoverySession::logTag + QStringLiteral("connect peer by lan success: peer=");
        if (m.startsWith(success))
            linked.insert(m.mid(success.size()).section(QLatin1Char(','), 0, 0), clock.elapsed());
    }
    void warn(const QString&, const QString&) override {}
    void error(const QString&, const QString&) override {}

    QElapsedTimer clock;
    QHash<QString, qint64> linked;
};

// The flooding neighbour's port: takes every connection and says nothing.
class SilentListener {
public:
    SilentListener()
    {
        server_.listen(QHostAddress(kFloodAddress));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++accepted;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int accepted = 0;

private:
    QTcpServer server_;
};

// A device of its own (pelu-peer) that discovery should link to.
class HonestPeer {
public:
    explicit HonestPeer(const QString& home)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/pelu-peer"));
        process_.setArguments({QStringLiteral("--home"), home, QStringLiteral("--name"), QStringLiteral("honest")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        while (process_.state() != QProcess::NotRunning && id.isEmpty()) {
            process_.waitForReadyRead(1000);
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (!line.startsWith(QLatin1String("ready ")))
                    continue;
                for (const QString& part : line.split(QLatin1Char(' '))) {
                    if (part.startsWith(QLatin1String("peer=")))
                        id = part.mid(5);
                    if (part.startsWith(QLatin1String("port=")))
                        port = quint16(part.mid(5).toUInt());
                }
            }
        }
    }
    ~HonestPeer()
    {
        process_.write("quit\n");
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    QString id;
    quint16 port = 0;

private:
    QProcess process_;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runToEnd(QCoro::Task<> task)
{
    bool done = false;
    auto runner = [](QCoro::Task<> inner, bool& finished) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        finished = true;
    }(std::move(task), done);
    bench::execUntil([&] { return done; }, 60000, 10);
}

// The transfer core of this process, started once (HOME: a folder of its own).
bool coreStarted()
{
    static QTemporaryDir home;
    static const bool started = [] {
        qputenv("HOME", home.path().toUtf8());
        const auto [bridgeError, coreError] = QCoro::waitFor(FFICallManager::instance().init());
        return bridgeError.isOk() && coreError.isOk();
    }();
    return started;
}

void BM_DiscoveryFlood(benchmark::State& state)
{
    if (!coreStarted()) {
        state.SkipWithError("the transfer core did not start");
        return;
    }
    QTemporaryDir honestHome;
    HonestPeer honest(honestHome.path());
    if (honest.id.isEmpty()) {
        state.SkipWithError("the honest pelu-peer did not start");
        return;
    }
    for (auto _ : state) {
        SilentListener listener;
        FloodBackend backend;
        LinkLogger log;
        log.clock.start();
        auto session = std::make_shared<MdnsPeerDiscoverySession>(
            std::make_shared<FfiLanPeerConnector>(log), std::make_shared<FfiLocalPeerInfoProvider>(), log, backend);
        runToEnd(session->start());

        // The announcements go out on a timer, as many at each tick as are due by then.
        const double cpuBefore = cpuSeconds();
        QElapsedTimer floodClock;
        floodClock.start();
        qint64 honestAt = -1;
        int sent = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            for (; sent < kAnnouncements && qint64(sent) * kFloodMs / kAnnouncements <= floodClock.elapsed(); ++sent) {
                backend.browser->resolved(QStringLiteral("fake%1").arg(sent), kFloodAddress, listener.port());
                if (sent == kAnnouncements / 2) {
                    honestAt = log.clock.elapsed();
                    backend.browser->resolved(honest.id, QStringLiteral("127.0.0.1"), honest.port);
                }
            }
        });
        ticks.start(kFloodMs / kAnnouncements);
        bench::execUntil([&] { return floodClock.elapsed() >= kFloodMs; }, 2 * kFloodMs, 50);
        ticks.stop();
        const double cpu = cpuSeconds() - cpuBefore;
        const double floodSeconds = double(floodClock.elapsed()) / 1000;
        bench::execUntil([&] { return log.linked.contains(honest.id); }, 30000, 10);
        const qint64 during = log.linked.value(honest.id, -1);

        // After the flood: the honest device is announced again as a new one would be.
        QTemporaryDir laterHome;
        HonestPeer later(laterHome.path());
        const auto laterAt = log.clock.elapsed();
        backend.browser->resolved(later.id, QStringLiteral("127.0.0.1"), later.port);
        bench::execUntil([&] { return log.linked.contains(later.id); }, 30000, 10);
        const qint64 after = log.linked.value(later.id, -1);
        runToEnd(session->stop());

        state.SetIterationTime(floodSeconds);
        state.counters["flood_connections"] = listener.accepted;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_core_share"] = cpu / floodSeconds;
        state.counters["honest_link_during_s"] = during < 0 ? -1 : double(during - honestAt) / 1000;
        state.counters["honest_link_after_s"] = after < 0 ? -1 : double(after - laterAt) / 1000;
    }
}
BENCHMARK(BM_DiscoveryFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------------
// Through avahi-core, with the application.

constexpr int kAvahiAnnouncements = 2000;
constexpr int kAvahiFloodSeconds = 10;
constexpr qint64 kMeasuredMs = 40'000;
const QString kPython = QStringLiteral("/usr/bin/python3");

qint64 sinceStart(const QElapsedTimer& clock)
{
    return clock.elapsed();
}

// Runs `program` (inside namespace `ns` when given) and keeps the lines it prints.
class Child {
public:
    Child(const QString& ns, const QString& program, const QStringList& args, const QStringList& env = {})
    {
        QStringList all;
        if (!ns.isEmpty())
            all << QStringLiteral("netns") << QStringLiteral("exec") << ns << QStringLiteral("env");
        all << env << program << args;
        process_.setProgram(ns.isEmpty() ? QStringLiteral("env") : QStringLiteral("ip"));
        process_.setArguments(all);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine())
                lines.append(QString::fromUtf8(process_.readLine()).trimmed());
        });
        process_.start();
        process_.waitForStarted(10000);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line that starts with `prefix`, once there is one.
    QString line(const QString& prefix) const
    {
        for (const QString& l : lines) {
            if (l.startsWith(prefix))
                return l;
        }
        return {};
    }
    bool waitLine(const QString& prefix, int timeoutMs)
    {
        return bench::execUntil([&] { return !line(prefix).isEmpty() || !running(); }, timeoutMs, 5) &&
            !line(prefix).isEmpty();
    }
    void write(const QByteArray& text) { process_.write(text); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    void stop()
    {
        if (!running())
            return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!bench::execUntil([&] { return !running(); }, 10000, 10)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QStringList lines;

private:
    QProcess process_;
};

bool run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The neighbour's and the honest devices' namespaces, each joined to this one by a veth pair.
class Namespaces {
public:
    Namespaces()
    {
        const QString id = QString::number(::getpid());
        ok = join(QStringLiteral("pelu-bdf-n-") + id, QStringLiteral("bdn") + id, QStringLiteral("10.243.0")) &&
            join(QStringLiteral("pelu-bdf-h-") + id, QStringLiteral("bdh") + id, QStringLiteral("10.244.0"));
    }
    ~Namespaces()
    {
        for (const QString& ns : made_)
            run({QStringLiteral("netns"), QStringLiteral("del"), ns});
    }
    QString neighbour() const { return made_.value(0); }
    QString honest() const { return made_.value(1); }
    bool ok = false;

private:
    bool join(const QString& ns, const QString& link, const QString& net)
    {
        if (!run({QStringLiteral("netns"), QStringLiteral("add"), ns}))
            return false;
        made_.append(ns);
        const QString here = link + QStringLiteral("a"), there = link + QStringLiteral("b");
        return run({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                    QStringLiteral("up")}) &&
            run({QStringLiteral("link"), QStringLiteral("add"), here, QStringLiteral("type"), QStringLiteral("veth"),
                 QStringLiteral("peer"), QStringLiteral("name"), there, QStringLiteral("netns"), ns}) &&
            run({QStringLiteral("addr"), QStringLiteral("add"), net + QStringLiteral(".1/24"), QStringLiteral("dev"),
                 here}) &&
            run({QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"), net + QStringLiteral(".2/24"),
                 QStringLiteral("dev"), there}) &&
            run({QStringLiteral("link"), QStringLiteral("set"), here, QStringLiteral("up")}) &&
            run({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), there, QStringLiteral("up")});
    }
    QStringList made_;
};

// User and system time of the whole process so far, in seconds.
double processCpu(qint64 pid)
{
    const long ticks = pelu::bench::cpuTicks(pid_t(pid));
    return ticks < 0 ? -1 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Whether the application's log holds `text` (the log may have been rotated into several files).
bool appLogged(const QString& home, const QString& text)
{
    QDirIterator it(home + QStringLiteral("/Documents/logs/app"), {QStringLiteral("*.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            return true;
    }
    return false;
}

// An honest device: its core's start, and the time the application linked to it (-1: not within 30 s).
struct HonestRun {
    std::unique_ptr<Child> child;
    QString id;
    qint64 startedAt = -1;
    qint64 linkedAt = -1;
};

HonestRun startHonest(const QString& ns, const QString& home, const QElapsedTimer& clock)
{
    QDir().mkpath(home + QStringLiteral("/tmp"));
    HonestRun h;
    h.child = std::make_unique<Child>(
        ns, QCoreApplication::applicationDirPath() + QStringLiteral("/discovery_harness"),
        QStringList{QStringLiteral("--core")},
        QStringList{QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home + QStringLiteral("/tmp")});
    if (h.child->waitLine(QStringLiteral("CORE peer="), 30000)) {
        h.startedAt = sinceStart(clock);
        h.id = h.child->line(QStringLiteral("CORE peer=")).section(QLatin1Char(' '), 1, 1).mid(5);
    }
    return h;
}

// The application (offscreen, HOME: `home`) in this namespace, once it has started discovery.
std::unique_ptr<Child> startApplication(const QString& app, const QString& home)
{
    QDir().mkpath(home + QStringLiteral("/tmp"));
    auto application = std::make_unique<Child>(
        QString(), app, QStringList(),
        QStringList{QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home + "/tmp",
                    QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("QT_QUICK_CONTROLS_STYLE=Basic")});
    if (!bench::execUntil([&] { return appLogged(home, QStringLiteral("[Discovery] scanning started")); }, 60000, 50))
        return nullptr;
    return application;
}

// A process's CPU time, sampled every 50 ms from its construction.
class CpuSampler {
public:
    CpuSampler(qint64 pid, const QElapsedTimer& clock) : pid_(pid), clock_(clock)
    {
        samples_.emplace_back(clock_.elapsed(), processCpu(pid_));
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { samples_.emplace_back(clock_.elapsed(), processCpu(pid_)); });
        timer_.start(50);
    }
    void stop() { timer_.stop(); }
    // The CPU time at `at` (the first sample from then on).
    double at(qint64 at) const
    {
        for (const auto& [t, cpu] : samples_) {
            if (t >= at)
                return cpu;
        }
        return samples_.back().second;
    }
    // Share of one core from `from` to `to`.
    double share(qint64 from, qint64 to) const { return (at(to) - at(from)) / (double(to - from) / 1000); }

private:
    qint64 pid_;
    const QElapsedTimer& clock_;
    QTimer timer_;
    std::vector<std::pair<qint64, double>> samples_;
};

void waitUntilAt(const QElapsedTimer& clock, qint64 at)
{
    bench::execUntil([&] { return sinceStart(clock) >= at; }, int(std::max<qint64>(0, at - sinceStart(clock))) + 1000,
                     5);
}

// Whether the bench may run the application here; else the reason it may not.
QString avahiCaseBlocked(const QString& app)
{
    if (!QFile::exists(app) || !QFile::exists(QCoreApplication::applicationDirPath() + "/discovery_harness"))
        return QStringLiteral("no pelu-transfer or discovery_harness beside the bench");
    if (QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import zeroconf")}) != 0)
        return QStringLiteral("python3-zeroconf is missing");
    // Only ever in a namespace of its own: nothing but the loopback here before ours are made
    // (the kernel takes the veth pairs of an earlier case's namespaces away a little later).
    const auto onlyLoopback = [] {
        const auto all = QNetworkInterface::allInterfaces();
        return std::all_of(all.begin(), all.end(),
                           [](const QNetworkInterface& i) { return bool(i.flags() & QNetworkInterface::IsLoopBack); });
    };
    if (!bench::execUntil(onlyLoopback, 15000, 100))
        return QStringLiteral("not in a network namespace of its own");
    return {};
}

QString benchApp()
{
    return qEnvironmentVariable("PELU_BENCH_APP",
                                QCoreApplication::applicationDirPath() + QStringLiteral("/pelu-transfer"));
}

// What each run through avahi-core starts from: the namespaces, a work folder, the application.
struct AvahiStage {
    explicit AvahiStage(const QString& app)
    {
        if (!namespaces.ok) {
            failure = QStringLiteral("the namespaces could not be made (ip netns needs root)");
            return;
        }
        clock.start();
        application = startApplication(app, appHome);
        if (application == nullptr)
            failure = QStringLiteral("the application did not start discovery");
    }
    Namespaces namespaces;
    QTemporaryDir work;
    QString appHome = work.path() + QStringLiteral("/app");
    QElapsedTimer clock;
    std::unique_ptr<Child> application;
    // Why the run cannot go on; empty when it can.
    QString failure;
};

void BM_DiscoveryFloodAvahi(benchmark::State& state)
{
    const QString app = benchApp();
    const QString script = QStringLiteral(PELU_FLOOD_PEER);
    if (const QString blocked = avahiCaseBlocked(app); !blocked.isEmpty()) {
        state.SkipWithError(blocked.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        AvahiStage stage(app);
        if (!stage.failure.isEmpty()) {
            state.SkipWithError(qPrintable(stage.failure));
            return;
        }
        const Namespaces& namespaces = stage.namespaces;
        const QString work = stage.work.path();
        const QString& appHome = stage.appHome;
        const QElapsedTimer& clock = stage.clock;
        Child& application = *stage.application;

        Child neighbour(namespaces.neighbour(), kPython,
                        {script, QStringLiteral("--bind"), QStringLiteral("10.243.0.2"), QStringLiteral("--count"),
                         QString::number(kAvahiAnnouncements), QStringLiteral("--seconds"),
                         QString::number(kAvahiFloodSeconds)});
        if (!neighbour.waitLine(QStringLiteral("STARTED"), 30000)) {
            state.SkipWithError("the neighbour did not start");
            return;
        }
        const qint64 floodAt = sinceStart(clock);
        CpuSampler cpu(application.pid(), clock);
        const auto linkedWithin = [&](HonestRun& h) {
            if (h.id.isEmpty())
                return;
            const QString linked = QStringLiteral("[Mdns] connect peer by lan success: peer=") + h.id + ", ";
            if (bench::execUntil([&] { return appLogged(appHome, linked); }, 30000, 20))
                h.linkedAt = sinceStart(clock);
        };

        neighbour.waitLine(QStringLiteral("UNDER_WAY"), 120000);
        HonestRun during = startHonest(namespaces.honest(), work + QStringLiteral("/honest1"), clock);
        linkedWithin(during);
        neighbour.waitLine(QStringLiteral("ANNOUNCED"), 120000);
        const qint64 announcedAt = sinceStart(clock);

        waitUntilAt(clock, announcedAt + 2000);
        during.child->stop();
        HonestRun after = startHonest(namespaces.honest(), work + QStringLiteral("/honest2"), clock);
        linkedWithin(after);
        waitUntilAt(clock, std::max(announcedAt + 11'000, floodAt + kMeasuredMs) + 100);
        cpu.stop();
        const bool alive = application.running();
        neighbour.write("count\n");
        neighbour.waitLine(QStringLiteral("CONNECTIONS total="), 10000);
        const int connections = neighbour.line(QStringLiteral("CONNECTIONS total=")).mid(18).toInt();
        neighbour.write("quit\n");
        after.child->stop();
        application.stop();
        if (!alive) {
            state.SkipWithError("the application ended during the flood");
            return;
        }

        state.SetIterationTime(double(kMeasuredMs) / 1000);
        state.counters["announce_s"] = double(announcedAt - floodAt) / 1000;
        state.counters["cpu_core_share_40s"] = cpu.share(floodAt, floodAt + kMeasuredMs);
        for (qint64 from = 0; from < kMeasuredMs; from += 10'000) {
            state.counters["cpu_share_" + std::to_string(from / 1000) + "_" + std::to_string(from / 1000 + 10) + "s"] =
                cpu.share(floodAt + from, floodAt + from + 10'000);
        }
        state.counters["cpu_core_share_calm"] = cpu.share(announcedAt + 10'000, announcedAt + 11'000);
        state.counters["flood_connections"] = connections;
        state.counters["honest_link_during_s"] =
            during.linkedAt < 0 ? -1 : double(during.linkedAt - during.startedAt) / 1000;
        state.counters["honest_link_after_s"] =
            after.linkedAt < 0 ? -1 : double(after.linkedAt - after.startedAt) / 1000;
    }
}
BENCHMARK(BM_DiscoveryFloodAvahi)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr int kSilentServices = 2000;
constexpr qint64 kSilentMeasuredMs = 60'000;
constexpr int kSilentLinkWaitMs = 200'000;

void BM_SilentServicesAvahi(benchmark::State& state)
{
    const QString app = benchApp();
    if (const QString blocked = avahiCaseBlocked(app); !blocked.isEmpty()) {
        state.SkipWithError(blocked.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        AvahiStage stage(app);
        if (!stage.failure.isEmpty()) {
            state.SkipWithError(qPrintable(stage.failure));
            return;
        }
        const Namespaces& namespaces = stage.namespaces;
        const QString work = stage.work.path();
        const QString& appHome = stage.appHome;
        const QElapsedTimer& clock = stage.clock;
        Child& application = *stage.application;
        const qint64 floodAt = sinceStart(clock);
        CpuSampler cpu(application.pid(), clock);
        Child neighbour(namespaces.neighbour(), kPython,
                        {QStringLiteral(PELU_SLOW_PEER), QStringLiteral("--bind"), QStringLiteral("10.243.0.2"),
                         QStringLiteral("--silent"), QString::number(kSilentServices), QStringLiteral("--seconds"),
                         QStringLiteral("2")});
        if (!neighbour.waitLine(QStringLiteral("ANNOUNCED"), 60000)) {
            state.SkipWithError("the neighbour did not announce");
            return;
        }
        const qint64 announcedAt = sinceStart(clock);
        // Once the first have timed out (avahi's resolvers do at 5 s).
        waitUntilAt(clock, announcedAt + 6000);
        HonestRun honest = startHonest(namespaces.honest(), work + QStringLiteral("/honest"), clock);
        if (!honest.id.isEmpty()) {
            const QString linked = QStringLiteral("[Mdns] connect peer by lan success: peer=") + honest.id + ", ";
            if (bench::execUntil([&] { return appLogged(appHome, linked); }, kSilentLinkWaitMs, 20))
                honest.linkedAt = sinceStart(clock);
        }
        waitUntilAt(clock, floodAt + kSilentMeasuredMs + 100);
        cpu.stop();
        const bool alive = application.running();
        honest.child->stop();
        neighbour.stop();
        application.stop();
        if (!alive) {
            state.SkipWithError("the application ended");
            return;
        }
        state.SetIterationTime(double(kSilentMeasuredMs) / 1000);
        state.counters["announce_s"] = double(announcedAt - floodAt) / 1000;
        state.counters["honest_link_s"] = honest.linkedAt < 0 ? -1 : double(honest.linkedAt - honest.startedAt) / 1000;
        state.counters["cpu_core_share_60s"] = cpu.share(floodAt, floodAt + kSilentMeasuredMs);
        state.counters["cpu_share_50_60s"] = cpu.share(floodAt + 50'000, floodAt + kSilentMeasuredMs);
    }
}
BENCHMARK(BM_SilentServicesAvahi)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // Both ends of every connection are this process's.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    if (!bench::inNetns(argc, argv, "bench_discovery_flood"))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
