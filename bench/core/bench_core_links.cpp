// What links of strangers (fresh identities, never accepted from) cost a receiving pelu-peer:
// 1,000 idle links from one address and from 1,000 addresses with the receiver at 1,024 open
// files, then an honest device links and sends 20 MB (its descriptors, threads and the send's
// time); a TLS hello-and-leave loop for 10 s (the growth of its core log); eight rounds of
// 1,000 links opened and closed (its resident memory after each).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "bench_core_peers.h"
#include "bench_core_receiver.h"

using namespace std::chrono_literals;
using pelu::bench::BenchCore;
using pelu::bench::RawLink;
using pelu::bench::Receiver;

namespace {

constexpr int kLinks = 1000;
constexpr qint64 kHonestBytes = 20 * 1000 * 1000;
constexpr rlim_t kReceiverOpenFiles = 1024;
// A link attempt that takes longer counts as refused; after this many in a row the rest is not tried.
constexpr int kLinkTimeoutMs = 2000;
constexpr int kFailuresInARow = 10;

// The source address of link i of a flood from `addresses` addresses, never 127.0.0.1 (the
// honest device's).
QString sourceOf(int i, int addresses)
{
    const int a = i % addresses;
    return QStringLiteral("127.0.%1.%2").arg(2 + a / 250).arg(1 + a % 250);
}

// This process holds the strangers' ends of every link.
void raiseOwnOpenFiles()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Links of fresh identities kept alive with heartbeats, on a thread of their own; while
// pressing, links the receiver closed are made again, as many as this every 50 ms.
constexpr int kRelinksPerRound = 50;

class StrangerLinks {
public:
    // Opens `count` links from `addresses` source addresses, then keeps them until stop().
    StrangerLinks(quint16 port, int count, int addresses)
    {
        thread_ = std::thread([this, port, count, addresses] {
            std::vector<std::unique_ptr<RawLink>> links;
            int inARow = 0;
            for (int i = 0; i < count && inARow < kFailuresInARow && !stop_; ++i) {
                auto raw = std::make_unique<RawLink>();
                if (!raw->link(port, sourceOf(i, addresses), kLinkTimeoutMs)) {
                    ++inARow;
                    ++failed_;
                    continue;
                }
                inARow = 0;
                links.push_back(std::move(raw));
                ++opened_;
            }
            opening_ = false;
            pelu_wire::Frame heartbeat;
            heartbeat.mutable_heartbeat()->set_sequence(1);
            auto last = std::chrono::steady_clock::now() - 10s;
            while (!stop_) {
                const bool beat = std::chrono::steady_clock::now() - last > 2s;
                if (beat)
                    last = std::chrono::steady_clock::now();
                long open = 0;
                int relinked = 0;
                for (size_t i = 0; i < links.size() && (beat || press_); ++i) {
                    auto& raw = links[i];
                    if (!raw->isOpen() && press_ && relinked < kRelinksPerRound) {
                        raw = std::make_unique<RawLink>();
                        ++relinked;
                        if (raw->link(port, sourceOf(int(i), addresses), kLinkTimeoutMs))
                            ++relinks_;
                        else
                            relinked = kRelinksPerRound; // refused: again next round
                    }
                    if (!raw->isOpen())
                        continue;
                    if (beat) {
                        raw->send(heartbeat);
                        raw->drain();
                    }
                    ++open;
                }
                if (beat)
                    open_ = open;
                std::this_thread::sleep_for(50ms);
            }
            // Leaving all at once.
        });
        while (opening_)
            std::this_thread::sleep_for(20ms);
    }
    ~StrangerLinks() { stop(); }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // From now on, links the receiver closed are made again.
    void press() { press_ = true; }
    long relinks() const { return relinks_; }
    long opened() const { return opened_; }
    long failed() const { return failed_; }
    // Links still open at the last heartbeat round.
    long open() const { return open_; }

private:
    std::thread thread_;
    std::atomic<bool> opening_ = true;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> press_ = false;
    std::atomic<long> relinks_ = 0;
    std::atomic<long> opened_ = 0;
    std::atomic<long> failed_ = 0;
    std::atomic<long> open_ = -1;
};

// The honest device: links to the receiver and sends it the file, which it accepts. The seconds
// until linked and until the receiver has it all (-1 when either failed).
struct HonestRun {
    double linkS = -1;
    double sendS = -1;
};

HonestRun honestSend(BenchCore& sender, Receiver& receiver, const QString& path)
{
    HonestRun run;
    const auto start = std::chrono::steady_clock::now();
    const auto linked = sender.call([&](auto& q) {
        auto* c = q.mutable_connectpeerbylan();
        c->set_remotepeerid(receiver.id().toStdString());
        c->set_port(receiver.port());
        c->add_iplist("127.0.0.1");
    });
    if (linked.metadata().errcode() != core2host::OK) {
        std::fprintf(stderr, "honest connect failed: %s\n", linked.metadata().errinfo().c_str());
        return run;
    }
    run.linkS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto r = sender.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(receiver.id().toStdString());
        s->set_protocolversion(2);
        auto* item = s->add_waitsenditems();
        item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
        item->mutable_file()->set_absolutefilepath(path.toStdString());
    });
    if (r.metadata().errcode() != core2host::OK)
        return run;
    const QString id = QString::number(r.sendfile().transferid());
    const QString done = receiver.waitLine(
        [&](const QString& l) {
            const QString status = Receiver::field(l, QStringLiteral("status"));
            return l.startsWith(QLatin1String("record received ")) &&
                Receiver::field(l, QStringLiteral("remote")) == id &&
                status != QLatin1String("TRANSFER_STATUS_PENDING") &&
                status != QLatin1String("TRANSFER_STATUS_TRANSFERRING");
        },
        120s);
    if (Receiver::field(done, QStringLiteral("status")) == QLatin1String("TRANSFER_STATUS_COMPLETED"))
        run.sendS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

QString writeHonestFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("honest.bin"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(kHonestBytes, 'h'));
    return path;
}

// 1,000 idle stranger links from range(0) addresses, the receiver at 1,024 open files; then the
// honest device links and sends 20 MB while the strangers make again the links the receiver
// closed. The time is the honest device's, from its connect on.
void BM_IdleStrangerLinks(benchmark::State& state)
{
    raiseOwnOpenFiles();
    const int addresses = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir receiverHome;
        QTemporaryDir senderHome;
        QTemporaryDir source;
        const QString file = writeHonestFile(source);
        Receiver receiver(receiverHome.path(), kReceiverOpenFiles);
        const qint64 filesBefore = receiver.openFiles();
        const qint64 threadsBefore = receiver.status("Threads:");
        StrangerLinks strangers(receiver.port(), kLinks, addresses);
        // The last hellos are taken in.
        receiver.idle(2s);
        const qint64 files = receiver.openFiles();
        const qint64 threads = receiver.status("Threads:");
        BenchCore sender(senderHome.path(), "honest");
        const std::string senderId =
            sender.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().deviceid();
        receiver.acceptFrom(QString::fromStdString(senderId));
        // The strangers make their closed links again, before and while the honest device links.
        strangers.press();
        for (int i = 0; i < 200 && strangers.relinks() < 20; ++i)
            std::this_thread::sleep_for(50ms);
        const long relinksBefore = strangers.relinks();
        const HonestRun honest = honestSend(sender, receiver, file);
        state.counters["stranger_links_opened"] = double(strangers.opened());
        state.counters["stranger_links_refused"] = double(strangers.failed());
        state.counters["receiver_fds_growth"] = double(files - filesBefore);
        state.counters["receiver_threads_growth"] = double(threads - threadsBefore);
        state.counters["stranger_links_open"] = double(strangers.open());
        state.counters["stranger_relinks_during_send"] = double(strangers.relinks() - relinksBefore);
        state.counters["honest_link_s"] = honest.linkS;
        state.counters["honest_send_s"] = honest.sendS;
        state.counters["receiver_alive"] = receiver.isRunning() ? 1 : 0;
        strangers.stop();
        // A failed send shows as -1 beside the other figures (the time is then that of the link).
        if (honest.sendS < 0)
            std::fprintf(stderr, "the honest send failed (receiver %s)\n", receiver.isRunning() ? "running" : "gone");
        state.SetIterationTime(std::max({honest.sendS, honest.linkS, 0.001}));
    }
}

// Fresh identities link (TLS and hello) from one address and leave at once, for 10 s. The
// receiver's core log grows by this many bytes a second.
void BM_HelloAndLeaveLoop(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir receiverHome;
        Receiver receiver(receiverHome.path());
        receiver.idle(500ms);
        const qint64 before = receiver.logBytes();
        std::atomic<long> rounds = 0;
        std::atomic<bool> stop = false;
        const auto start = std::chrono::steady_clock::now();
        std::thread loop([&] {
            while (!stop) {
                RawLink raw;
                if (raw.link(receiver.port(), QStringLiteral("127.0.0.2"), kLinkTimeoutMs))
                    raw.leave(1000);
                ++rounds;
            }
        });
        receiver.idle(10s);
        stop = true;
        loop.join();
        // What the last leaves cause is written too.
        receiver.idle(1s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const qint64 grown = receiver.logBytes() - before;
        state.SetIterationTime(seconds);
        state.counters["rounds"] = double(rounds);
        state.counters["log_growth_B_per_s"] = double(grown) / seconds;
    }
}

// Eight rounds: 1,000 stranger links from 1,000 addresses, then all closed. The receiver's
// resident memory after each round, beside its start.
void BM_RoundsOfLinksOpenedAndClosed(benchmark::State& state)
{
    raiseOwnOpenFiles();
    constexpr int kRounds = 8;
    for (auto _ : state) {
        QTemporaryDir receiverHome;
        Receiver receiver(receiverHome.path());
        receiver.idle(1s);
        const qint64 start = receiver.status("VmRSS:");
        qint64 worst = start;
        qint64 last = start;
        long opened = 0;
        const auto began = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round) {
            {
                StrangerLinks strangers(receiver.port(), kLinks, kLinks);
                receiver.idle(1s);
                opened += strangers.opened();
            }
            // The closes are taken in, and what is freed after them given back.
            receiver.idle(3s);
            last = receiver.status("VmRSS:");
            worst = std::max(worst, last);
            std::fprintf(stderr, "round %d: RSS %.1f MiB\n", round + 1, double(last) / 1024);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        state.counters["rss_start_MiB"] = double(start) / 1024;
        state.counters["rss_after_last_round_growth_MiB"] = double(last - start) / 1024;
        state.counters["rss_worst_round_growth_MiB"] = double(worst - start) / 1024;
        state.counters["links_opened"] = double(opened);
        state.counters["receiver_alive"] = receiver.isRunning() ? 1 : 0;
    }
}

BENCHMARK(BM_IdleStrangerLinks)
    ->ArgName("addresses")
    ->Arg(1)
    ->Arg(kLinks)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelloAndLeaveLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundsOfLinksOpenedAndClosed)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pelu::bench::runInNetns(argc, argv, "bench_core_links");
}
