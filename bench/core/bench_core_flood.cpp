// A receiving core (pelu-peer, a process of its own so that its memory is its own) under a
// flood of unanswered offers from one linked peer: 20 offers of 99,998 files and 1,000 one-file
// offers, none answered. Reports the receiver's growth in resident memory (now and at its
// peak) and in database bytes, how long a page of records takes meanwhile, and the time of a
// 20 MB send from another device during the flood beside the same send before it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "bench_core_peers.h"

using namespace std::chrono_literals;
using pelu::bench::BenchCore;
using pelu::bench::RawLink;

namespace {

constexpr int kLargeOffers = 20;
constexpr int kLargeOfferFiles = 99998;
constexpr int kSmallOffers = 1000;
constexpr qint64 kHonestBytes = 20 * 1000 * 1000;

// pelu-peer on stdin and stdout: it accepts offers from one device only and notes how each of
// that device's transfers ends.
class Receiver {
public:
    explicit Receiver(const QString& home)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/pelu-peer"));
        process_.setArguments({QStringLiteral("--home"), home, QStringLiteral("--name"), QStringLiteral("receiver")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        const QString ready = waitLine([](const QString& l) { return l.startsWith(QLatin1String("ready ")); }, 30s);
        id_ = field(ready, QStringLiteral("peer"));
        port_ = static_cast<quint16>(field(ready, QStringLiteral("port")).toUInt());
    }

    ~Receiver()
    {
        command(QStringLiteral("quit"));
        if (!process_.waitForFinished(30000))
            process_.kill();
    }

    const QString& id() const { return id_; }
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    void acceptFrom(const QString& peerId) { acceptFrom_ = peerId; }
    int offersFromOthers() const { return int(offersFromOthers_.size()); }

    void command(const QString& line)
    {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(5000);
    }

    // Reads lines until one matches (answering offers on the way); empty when the time ran out.
    QString waitLine(const std::function<bool(const QString&)>& match, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                take(line);
                if (match(line))
                    return line;
            }
            process_.waitForReadyRead(50);
        }
        return {};
    }

    static QString field(const QString& line, const QString& name)
    {
        const auto m = QRegularExpression(QStringLiteral("\\b%1=(\\S+)").arg(name)).match(line);
        return m.hasMatch() ? m.captured(1) : QString();
    }

private:
    void take(const QString& line)
    {
        if (line.startsWith(QLatin1String("event newReceivedRecord "))) {
            command(QStringLiteral("record received %1").arg(field(line, QStringLiteral("id"))));
        } else if (line.startsWith(QLatin1String("record received ")) &&
                   field(line, QStringLiteral("status")) == QLatin1String("TRANSFER_STATUS_PENDING")) {
            const QString id = field(line, QStringLiteral("id"));
            if (field(line, QStringLiteral("peer")) == acceptFrom_) {
                if (!accepted_.contains(id)) {
                    accepted_.insert(id);
                    command(QStringLiteral("accept %1").arg(id));
                }
            } else {
                offersFromOthers_.insert(id);
            }
        }
    }

    QProcess process_;
    QString id_;
    quint16 port_ = 0;
    QString acceptFrom_;
    QSet<QString> accepted_;
    QSet<QString> offersFromOthers_;
};

qint64 statusKiB(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The database's own files (the previews folder left out).
qint64 databaseBytes(const QString& home)
{
    qint64 bytes = 0;
    for (const QFileInfo& f : QDir(home + QStringLiteral("/db")).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += f.size();
    return bytes;
}

pelu_wire::Frame folderOffer(uint64_t wireId, int files)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    o->add_directories()->set_path("flood");
    auto* item = o->add_items();
    item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("flood");
    for (int i = 0; i < files; ++i) {
        auto* f = o->add_files();
        f->set_fileid(uint64_t(i) + 1);
        f->set_path("flood/f" + std::to_string(i));
        f->set_size(4096);
    }
    return frame;
}

// Sends the file from the core to the receiver, which accepts it; seconds until it has it all.
double honestSend(BenchCore& sender, Receiver& receiver, const QString& path)
{
    const auto start = std::chrono::steady_clock::now();
    const auto r = sender.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(receiver.id().toStdString());
        s->set_protocolversion(2);
        auto* item = s->add_waitsenditems();
        item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
        item->mutable_file()->set_absolutefilepath(path.toStdString());
    });
    if (r.metadata().errcode() != core2host::OK)
        return -1;
    const uint64_t id = r.sendfile().transferid();
    // The receiver's record names the sender's id as remote.
    const QString done = receiver.waitLine(
        [&](const QString& l) {
            return l.startsWith(QLatin1String("record received ")) &&
                Receiver::field(l, QStringLiteral("remote")) == QString::number(id) &&
                Receiver::field(l, QStringLiteral("status")) != QLatin1String("TRANSFER_STATUS_PENDING") &&
                Receiver::field(l, QStringLiteral("status")) != QLatin1String("TRANSFER_STATUS_TRANSFERRING");
        },
        120s);
    if (Receiver::field(done, QStringLiteral("status")) != QLatin1String("TRANSFER_STATUS_COMPLETED"))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FloodOfUnansweredOffers(benchmark::State& state)
{
    QTemporaryDir receiverHome;
    QTemporaryDir senderHome;
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("honest.bin"));
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(kHonestBytes, 'h'));
    }
    Receiver receiver(receiverHome.path());
    BenchCore sender(senderHome.path(), "honest");
    const std::string senderId =
        sender.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().deviceid();
    receiver.acceptFrom(QString::fromStdString(senderId));
    sender.call([&](auto& q) {
        auto* c = q.mutable_connectpeerbylan();
        c->set_remotepeerid(receiver.id().toStdString());
        c->set_port(receiver.port());
        c->add_iplist("127.0.0.1");
    });
    for (auto _ : state) {
        const double normal = honestSend(sender, receiver, file);
        const qint64 rssBefore = statusKiB(receiver.pid(), "VmRSS:");
        const qint64 dbBefore = databaseBytes(receiverHome.path());

        // The flood goes on a thread of its own while the honest device sends.
        std::atomic<bool> linked = false;
        std::atomic<bool> failed = false;
        std::thread flood([&] {
            RawLink raw;
            if (!raw.link(receiver.port())) {
                failed = true;
                linked = true;
                return;
            }
            linked = true;
            for (int i = 0; i < kLargeOffers; ++i)
                raw.send(folderOffer(uint64_t(i) + 1, kLargeOfferFiles));
            for (int i = 0; i < kSmallOffers; ++i)
                raw.send(folderOffer(uint64_t(kLargeOffers + i) + 1, 1));
            // Long enough for the receiver to answer the last of them.
            std::this_thread::sleep_for(5s);
        });
        while (!linked)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        const double during = honestSend(sender, receiver, file);
        flood.join();
        if (failed || normal < 0 || during < 0) {
            state.SkipWithError("a send failed or the flooding peer did not link");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        receiver.command(QStringLiteral("records received"));
        const QString listed =
            receiver.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok records ")); }, 60s);
        const double records = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(during);
        state.counters["honest_send_s"] = during;
        state.counters["honest_send_normal_s"] = normal;
        state.counters["records_s"] = listed.isEmpty() ? -1 : records;
        state.counters["rss_growth_MiB"] = double(statusKiB(receiver.pid(), "VmRSS:") - rssBefore) / 1024;
        state.counters["rss_peak_growth_MiB"] = double(statusKiB(receiver.pid(), "VmHWM:") - rssBefore) / 1024;
        state.counters["db_growth_MiB"] = double(databaseBytes(receiverHome.path()) - dbBefore) / (1 << 20);
        state.counters["flood_offers_listed"] = receiver.offersFromOthers();
    }
}

BENCHMARK(BM_FloodOfUnansweredOffers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pelu::bench::runInNetns(argc, argv, "bench_core_flood");
}
