// A neighbour announcing 2,000 made-up devices in 30 s, all at one address and one port where it
// takes connections and never answers. A discovery session (over a browser that hands it the
// announcements) and the transfer core run in this process, as in the application. Reports the
// connections the flooding address got, this process's CPU time over the flood (as a share of
// one core), and how long an honest device (a pelu-peer) announced halfway and one announced
// after the flood take to link. Run inside a network namespace (make bench).
#include "bridge/ffi_call_manager.h"
#include "discovery/discovery_errors.h"
#include "discovery/ffi_peer_services.h"
#include "discovery/mdns_peer_discovery_session.h"

#include "exec_pump.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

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

void BM_DiscoveryFlood(benchmark::State& state)
{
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

} // namespace

int main(int argc, char** argv)
{
    // Both ends of every connection are this process's.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const auto [bridgeError, coreError] = QCoro::waitFor(FFICallManager::instance().init());
    if (!bridgeError.isOk() || !coreError.isOk()) {
        std::fprintf(stderr, "the transfer core did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
