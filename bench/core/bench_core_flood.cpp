// A receiving core (pelu-peer, a process of its own so that its memory is its own) under floods,
// none of their offers answered: from one linked peer, 20 offers of 99,998 files and 1,000
// one-file offers; 300 fresh identities from one address and 12 from each of 19 addresses, each
// offering 5,002 entries; device updates at 100,000 a second for 10 s. Reports the receiver's
// growth in resident memory (now, at its peak, and once the flood's links are gone) and in
// database bytes, how long a page of records takes meanwhile, and the time of a 20 MB send from
// another device during the flood beside the same send before it.
// Also: 400 fresh identities from 19 addresses that each offer 5,002 entries, wait until the offer
// is listed and leave (the database's growth, the strangers' records kept); and 48 links that
// probe transfers that do not exist for 15 s, with resumes and empty chunks (host requests
// meanwhile, the 20 MB send). And 400 clipboard texts at 200 a second from one linked peer,
// with none or 2,000 other devices known: the receiver's CPU time until the last one reached its
// host.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "bench_core_peers.h"
#include "bench_core_receiver.h"

using namespace std::chrono_literals;
using pelu::bench::BenchCore;
using pelu::bench::RawLink;

namespace {

using pelu::bench::Receiver;

constexpr int kLargeOffers = 20;
constexpr int kLargeOfferFiles = 99998;
constexpr int kSmallOffers = 1000;
constexpr qint64 kHonestBytes = 20 * 1000 * 1000;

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

// What a flood thread is told and tells: linked once its first peer is up (failed when none
// could link), done once everything is sent, and stop once the honest send and the measures
// are done.
struct FloodControl {
    std::atomic<bool> linked = false;
    std::atomic<bool> done = false;
    std::atomic<bool> failed = false;
    std::atomic<bool> stop = false;
    std::atomic<long> sent = 0;
};
using Flood = std::function<void(quint16 port, FloodControl& control)>;

// Runs the flood on a thread of its own; the honest device sends the file before it and again
// `delay` after it began. Reports the receiver's growth once the flood is sent, while its links
// are still up.
void measureFlood(benchmark::State& state, const Flood& floodFn, std::chrono::milliseconds delay)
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

        FloodControl control;
        std::thread flood([&] {
            floodFn(receiver.port(), control);
            control.linked = true;
            control.done = true;
        });
        while (!control.linked)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(delay);
        const double during = honestSend(sender, receiver, file);
        // The whole flood is sent, and its last frames taken in, before the measures.
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (!control.done && std::chrono::steady_clock::now() < deadline)
            receiver.waitLine([](const QString&) { return false; }, 100ms);
        receiver.waitLine([](const QString&) { return false; }, 3s);
        const auto start = std::chrono::steady_clock::now();
        receiver.command(QStringLiteral("records received"));
        const QString listed =
            receiver.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok records ")); }, 60s);
        const double records = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const qint64 rss = statusKiB(receiver.pid(), "VmRSS:");
        const qint64 peak = statusKiB(receiver.pid(), "VmHWM:");
        const qint64 db = databaseBytes(receiverHome.path());
        control.stop = true;
        flood.join();
        if (control.failed || normal < 0 || during < 0) {
            state.SkipWithError("a send failed or the flooding peer did not link");
            return;
        }
        state.SetIterationTime(during);
        state.counters["honest_send_s"] = during;
        state.counters["honest_send_normal_s"] = normal;
        state.counters["records_s"] = listed.isEmpty() ? -1 : records;
        state.counters["rss_growth_MiB"] = double(rss - rssBefore) / 1024;
        state.counters["rss_peak_growth_MiB"] = double(peak - rssBefore) / 1024;
        state.counters["db_growth_MiB"] = double(db - dbBefore) / (1 << 20);
        state.counters["flood_offers_listed"] = receiver.offersFromOthers();
        state.counters["flood_frames_sent"] = double(control.sent);
        // After the flood's links are gone.
        receiver.waitLine([](const QString&) { return false; }, 3s);
        state.counters["rss_after_links_MiB"] = double(statusKiB(receiver.pid(), "VmRSS:") - rssBefore) / 1024;
    }
}

// One linked peer: 20 offers of 99,998 files and 1,000 one-file offers.
void BM_FloodOfUnansweredOffers(benchmark::State& state)
{
    measureFlood(
        state,
        [](quint16 port, FloodControl& control) {
            RawLink raw;
            if (!raw.link(port)) {
                control.failed = true;
                return;
            }
            control.linked = true;
            for (int i = 0; i < kLargeOffers; ++i, ++control.sent)
                raw.send(folderOffer(uint64_t(i) + 1, kLargeOfferFiles));
            for (int i = 0; i < kSmallOffers; ++i, ++control.sent)
                raw.send(folderOffer(uint64_t(kLargeOffers + i) + 1, 1));
            control.done = true;
            while (!control.stop) {
                raw.drain();
                std::this_thread::sleep_for(50ms);
            }
        },
        200ms);
}

// Fresh identities, `perAddress` from each of `addresses` loopback addresses from 127.0.0.2 on,
// each offering one folder of 5,000 files (5,002 entries); all links stay up.
Flood freshIdentities(int addresses, int perAddress)
{
    return [addresses, perAddress](quint16 port, FloodControl& control) {
        std::vector<std::unique_ptr<RawLink>> links;
        const pelu_wire::Frame offer = folderOffer(1, 5000);
        const QByteArray bytes = pelu::core::encodeFrame(offer);
        for (int i = 0; i < perAddress; ++i) {
            for (int a = 0; a < addresses; ++a) {
                auto raw = std::make_unique<RawLink>();
                if (!raw->link(port, QStringLiteral("127.0.0.%1").arg(a + 2)))
                    continue;
                control.linked = true;
                raw->sendBytes(bytes);
                ++control.sent;
                links.push_back(std::move(raw));
            }
        }
        if (links.empty())
            control.failed = true;
        control.done = true;
        while (!control.stop) {
            for (auto& raw : links)
                raw->drain();
            std::this_thread::sleep_for(200ms);
        }
    };
}

void BM_FreshIdentitiesFromOneAddress(benchmark::State& state)
{
    measureFlood(state, freshIdentities(1, 300), 2s);
}

void BM_FreshIdentitiesFromManyAddresses(benchmark::State& state)
{
    measureFlood(state, freshIdentities(19, 12), 2s);
}

// Device updates at 100,000 a second for 10 s from one linked peer; a closed link is replaced
// by a fresh identity that goes on.
void BM_DeviceUpdateFlood(benchmark::State& state)
{
    measureFlood(
        state,
        [](quint16 port, FloodControl& control) {
            constexpr int kPerSecond = 100000;
            constexpr int kBatch = 1000;
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + 10s;
            std::unique_ptr<RawLink> raw;
            long links = 0;
            while (std::chrono::steady_clock::now() < end) {
                if (!raw || !raw->isOpen()) {
                    raw = std::make_unique<RawLink>();
                    if (!raw->link(port)) {
                        raw.reset();
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                    ++links;
                    control.linked = true;
                }
                QByteArray batch;
                pelu_wire::Frame frame;
                for (int i = 0; i < kBatch; ++i) {
                    frame.mutable_deviceupdate()->set_devicename("flood-" + std::to_string(control.sent + i));
                    batch += pelu::core::encodeFrame(frame);
                }
                raw->sendBytes(batch);
                raw->drain();
                control.sent += kBatch;
                // Paced to the rate.
                std::this_thread::sleep_until(start + std::chrono::microseconds(control.sent * 1000000 / kPerSecond));
            }
            if (links == 0)
                control.failed = true;
            std::printf("device update flood: %ld links\n", links);
        },
        2s);
}

// Rows of the database in the folder that the query counts (-1 when it cannot be read).
int64_t countRows(const QString& home, const char* query)
{
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(QFile::encodeName(home + QStringLiteral("/db/pelucore.db")).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// 400 rounds: a fresh identity from one of 19 addresses links, offers 5,002 entries, waits until
// the receiver lists the offer, and leaves.
void BM_OfferAndLeave(benchmark::State& state)
{
    constexpr int kRounds = 400;
    constexpr int kAddresses = 19;
    QTemporaryDir home;
    Receiver receiver(home.path());
    const QByteArray offer = pelu::core::encodeFrame(folderOffer(1, 5000));
    for (auto _ : state) {
        const qint64 dbBefore = databaseBytes(home.path());
        const auto start = std::chrono::steady_clock::now();
        int listed = 0;
        for (int round = 0; round < kRounds; ++round) {
            RawLink raw;
            if (!raw.link(receiver.port(), QStringLiteral("127.0.0.%1").arg(round % kAddresses + 2)))
                continue;
            raw.sendBytes(offer);
            listed +=
                receiver
                    .waitLine([](const QString& l) { return l.startsWith(QLatin1String("event newReceivedRecord")); },
                              30s)
                    .isEmpty()
                ? 0
                : 1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The last ones have ended.
        receiver.waitLine([](const QString&) { return false; }, 3s);
        state.SetIterationTime(seconds);
        state.counters["offers_listed"] = listed;
        state.counters["db_growth_MiB"] = double(databaseBytes(home.path()) - dbBefore) / (1 << 20);
        state.counters["wal_MiB"] =
            double(QFileInfo(home.path() + QStringLiteral("/db/pelucore.db-wal")).size()) / (1 << 20);
        state.counters["strangers_records_kept"] =
            double(countRows(home.path(), "SELECT count(*) FROM transfers WHERE direction = 2"));
        state.counters["file_rows_kept"] = double(countRows(home.path(), "SELECT count(*) FROM transfer_files"));
        const auto asked = std::chrono::steady_clock::now();
        receiver.command(QStringLiteral("records received"));
        const QString page =
            receiver.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok records ")); }, 60s);
        state.counters["records_page_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        state.counters["records_page_count"] = Receiver::field(page, QStringLiteral("count")).toDouble();
    }
}

// A link that probes transfers that do not exist, from a thread of its own: resumes at 1,200 a
// second, or empty chunks as fast as the link takes them. A closed link is replaced by a fresh
// identity that goes on.
void probe(quint16 port, int address, bool chunks, FloodControl& control, std::atomic<long>& closedLinks)
{
    constexpr int kResumesPerSecond = 1200;
    constexpr int kBatch = 40;
    std::unique_ptr<RawLink> raw;
    pelu_wire::Frame frame;
    if (chunks) {
        frame.mutable_chunk()->set_transferid(5);
        frame.mutable_chunk()->set_fileid(1);
    } else {
        frame.mutable_control()->set_action(pelu_wire::TransferControl::RESUME);
    }
    auto start = std::chrono::steady_clock::now();
    long sentHere = 0;
    while (!control.stop) {
        if (!raw || !raw->isOpen()) {
            if (raw)
                ++closedLinks;
            raw = std::make_unique<RawLink>();
            if (!raw->link(port, QStringLiteral("127.0.0.%1").arg(address))) {
                raw.reset();
                std::this_thread::sleep_for(50ms);
                continue;
            }
            control.linked = true;
            start = std::chrono::steady_clock::now();
            sentHere = 0;
        }
        QByteArray batch;
        for (int i = 0; i < kBatch; ++i) {
            if (chunks)
                frame.mutable_chunk()->set_offset(uint64_t(sentHere + i));
            else
                frame.mutable_control()->set_transferid(uint64_t(sentHere + i) + 1);
            batch += pelu::core::encodeFrame(frame);
        }
        raw->sendBytes(batch);
        raw->drain();
        sentHere += kBatch;
        control.sent += kBatch;
        if (!chunks)
            std::this_thread::sleep_until(start + std::chrono::microseconds(sentHere * 1000000 / kResumesPerSecond));
    }
}

// 48 links from 12 addresses probe transfers that do not exist for 15 s: 40 send resumes at
// 1,200 a second each, 8 empty chunks. Host requests (one request each, answered through
// pelu-peer) meanwhile, and the 20 MB send from another device.
void BM_ProbesOfTransfersThatDoNotExist(benchmark::State& state)
{
    constexpr int kLinks = 48;
    constexpr int kChunkLinks = 8;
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
    // One request, answered through pelu-peer: seconds.
    auto ask = [&] {
        const auto asked = std::chrono::steady_clock::now();
        receiver.command(QStringLiteral("setting"));
        const QString answer =
            receiver.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok setting")); }, 60s);
        return answer.isEmpty() ? 60.0
                                : std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1 : v[v.size() / 2];
    };
    for (auto _ : state) {
        const double normal = honestSend(sender, receiver, file);
        std::vector<double> quiet;
        for (int i = 0; i < 20; ++i)
            quiet.push_back(ask());
        FloodControl control;
        std::atomic<long> closedLinks = 0;
        std::vector<std::thread> probes;
        for (int i = 0; i < kLinks; ++i)
            probes.emplace_back([&, i] { probe(receiver.port(), i % 12 + 2, i < kChunkLinks, control, closedLinks); });
        const auto start = std::chrono::steady_clock::now();
        while (!control.linked && std::chrono::steady_clock::now() < start + 30s)
            std::this_thread::sleep_for(10ms);
        std::vector<double> waits;
        auto askUntil = [&](std::chrono::steady_clock::time_point until) {
            do {
                waits.push_back(ask());
                receiver.waitLine([](const QString&) { return false; }, 50ms);
            } while (std::chrono::steady_clock::now() < until);
        };
        askUntil(start + 3s);
        const double during = honestSend(sender, receiver, file);
        askUntil(start + 15s);
        control.stop = true;
        for (auto& t : probes)
            t.join();
        if (normal < 0 || during < 0 || !control.linked) {
            state.SkipWithError("a send failed or no probing peer linked");
            return;
        }
        state.SetIterationTime(during);
        state.counters["honest_send_s"] = during;
        state.counters["honest_send_normal_s"] = normal;
        state.counters["request_quiet_median_ms"] = median(quiet) * 1000;
        state.counters["request_median_ms"] = median(waits) * 1000;
        state.counters["request_max_ms"] = *std::max_element(waits.begin(), waits.end()) * 1000;
        state.counters["requests"] = double(waits.size());
        state.counters["probe_frames_sent"] = double(control.sent);
        state.counters["probe_links_closed"] = double(closedLinks);
    }
}

// CPU seconds (user and system) the process used so far.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command name, which is in parentheses: utime and stime are the 12th
    // and 13th of them.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Devices met before, each with a transfer accepted (kept however many there are), named so that
// many names are alike.
bool storeKnownDevices(const QString& home, int count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(home + QStringLiteral("/db/pelucore.db")).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 30000);
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i) {
        const std::string id = "known-" + std::to_string(i);
        sql += "INSERT INTO devices(device_id, device_name) VALUES('" + id + "', 'Laptop " + std::to_string(i % 50) +
            "');INSERT INTO transfers(direction, peer_id, status, created_ms, item_context) VALUES(1, '" + id + "', " +
            std::to_string(core2host_entity::TRANSFER_STATUS_COMPLETED) + ", 1, x'');";
    }
    sql += "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// 400 clipboard texts of 100 bytes at 200 a second from one linked peer; state.range(0)
// other devices known.
void BM_ClipboardFloodWithKnownDevices(benchmark::State& state)
{
    constexpr int kTexts = 400;
    constexpr int kPerSecond = 200;
    QTemporaryDir home;
    Receiver receiver(home.path());
    if (!storeKnownDevices(home.path(), int(state.range(0)))) {
        state.SkipWithError("the devices cannot be stored");
        return;
    }
    for (auto _ : state) {
        RawLink raw;
        if (!raw.link(receiver.port())) {
            state.SkipWithError("the flooding peer did not link");
            return;
        }
        receiver.idle(1s);
        const double before = cpuSeconds(receiver.pid());
        const auto start = std::chrono::steady_clock::now();
        pelu_wire::Frame frame;
        for (int n = 1; n <= kTexts; ++n) {
            std::string text = "clip-" + std::to_string(n) + "-";
            text.resize(100, 'x');
            frame.mutable_clipboardtext()->set_messageid(uint64_t(n));
            frame.mutable_clipboardtext()->set_text(text);
            raw.send(frame);
            raw.drain();
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n) * 1000000 / kPerSecond));
        }
        const QString last = QStringLiteral("text=\"clip-%1-").arg(kTexts);
        const QString seen = receiver.waitLine(
            [&](const QString& l) {
                return l.startsWith(QLatin1String("event clipboardTextReceived ")) && l.contains(last);
            },
            300s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds(receiver.pid()) - before;
        state.SetIterationTime(seconds);
        state.counters["last_text_passed_on"] = seen.isEmpty() ? 0 : 1;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_ms_per_text"] = cpu * 1000 / kTexts;
        state.counters["known_devices"] = double(state.range(0));
    }
}

BENCHMARK(BM_FloodOfUnansweredOffers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshIdentitiesFromOneAddress)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshIdentitiesFromManyAddresses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceUpdateFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfferAndLeave)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbesOfTransfersThatDoNotExist)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardFloodWithKnownDevices)
    ->Arg(0)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pelu::bench::runInNetns(argc, argv, "bench_core_flood");
}
