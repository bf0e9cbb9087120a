// Throughput of transfers between two cores (one 1 GiB file; 10,000 files of 4 KiB), each
// measured next to a raw baseline in the same run, interleaved: the same bytes through a plain
// TCP socket on the same link to disk, each file flushed (fdatasync) before it is closed and
// the folder flushed at the end, as durable as the core's files at COMPLETED. Also 22,000 files
// (20,000 of them empty) under a soft limit of 1024 open files, 3,000 files of 4 KiB received
// by a pelu-peer into a folder that behaves like a slow FUSE disk (with the longest wait of its
// host's requests meanwhile), the time a core takes to check and store an offer of 100,000
// entries, and the request/answer round trip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include "bench_core_peers.h"
#include "bench_core_receiver.h"
#include "core_log_file.h"
#include "core_runtime.h"
#include "fake_host.h"
#include "frame_codec.h"
#include "host_channel.h"
#include "identity.h"
#include "preload.h"
#include "qt_tls_peer.h"

using namespace std::chrono_literals;
using pelu::bench::BenchCore;
using pelu::bench::RawLink;
using pelu::bench::Receiver;

namespace {

// Sends one file or folder to the device.
void sendItem(BenchCore& core, const std::string& to, const QString& path, bool directory)
{
    // The answer is dropped. A send that was refused shows up later, when the caller waits in vain
    // for the offer on the receiving side.
    core.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(to);
        s->set_protocolversion(2);
        auto* item = s->add_waitsenditems();
        if (directory) {
            item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_DIRECTORY);
            item->mutable_directory()->set_absolutedirectorypath(path.toStdString());
        } else {
            item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
            item->mutable_file()->set_absolutefilepath(path.toStdString());
        }
    });
}

// Two cores in this process, linked over loopback. The homes are declared before the cores, so the
// cores are destroyed first and their folders are removed only after that.
struct Pair {
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    std::unique_ptr<BenchCore> a;
    std::unique_ptr<BenchCore> b;
    std::string idB;

    Pair()
    {
        a = std::make_unique<BenchCore>(homeA.path(), "bench-sender");
        b = std::make_unique<BenchCore>(homeB.path(), "bench-receiver");
        // The receiver's id and port are asked of it first, because the sender's connect request
        // needs both; the id also names the destination of each later send.
        idB = b->call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().deviceid();
        const uint32_t port = b->call([](auto& q) { q.mutable_getlocalpeerinfo(); }).getlocalpeerinfo().listenport();
        a->call([&](auto& q) {
            auto* c = q.mutable_connectpeerbylan();
            c->set_remotepeerid(idB);
            c->set_port(port);
            c->add_iplist("127.0.0.1");
        });
    }

    // The benchmarks remove this folder after each timed transfer, so that the next one does not
    // meet files of the same names and the disk does not fill up.
    QString downloads() const { return homeB.path() + QStringLiteral("/Downloads"); }

    // The end of both cores' logs, to see why a transfer failed.
    void printLogs() const
    {
        for (const QTemporaryDir* home : {&homeA, &homeB}) {
            const std::string log = pelu::test::readCoreLog(home->path());
            // Only the last 4,000 bytes are printed. The min keeps the start from wrapping below
            // zero: a log of 1,500 bytes starts at 0, one of 10,000 at 6,000.
            std::fprintf(stderr, "---- %s\n%s\n", qPrintable(home->path()),
                         log.substr(log.size() - std::min<size_t>(log.size(), 4000)).c_str());
        }
    }

    // Sends one item, accepts it and waits for the receiver's COMPLETED; the seconds it took.
    double transfer(const QString& path, bool directory)
    {
        // Taken before the send, so that the wait passes over the offers of earlier transfers and
        // still finds this one if it arrives before the wait begins.
        const size_t from = b->host.eventCount();
        const auto start = std::chrono::steady_clock::now();
        sendItem(*a, idB, path, directory);
        const auto offer = b->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 60s, from);
        if (!offer)
            return -1;
        // The receiver's id of the transfer, taken from its own event; the accept, the event
        // filter and the record requests below all go by it.
        const uint64_t id = offer->newreceivedrecord().transferid();
        b->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); });
        // Starts at the count from before the send, not at the present one, so that a change that
        // came in while the accept was being answered is still seen.
        size_t seen = from;
        for (;;) {
            // Waits for changes other than progress reports, which would otherwise cost one record
            // request each. The 300 s hold for each wait, not for the whole transfer, and progress
            // reports do not extend them.
            const auto changed = b->host.waitEvent(
                [&](const auto& e) {
                    return e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == id &&
                        !e.receivedrecordchanged().has_runtimeprogress();
                },
                300s, seen);
            if (!changed)
                return -1;
            // The count is taken before the status is asked for. A change that comes after it is
            // found by the next wait, and one before it is already in the status read here. The
            // other way round, the last change could be skipped and the loop would wait for an
            // event that never comes.
            seen = b->host.eventCount();
            const auto status = b->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
                                    .getreceiverecord()
                                    .receiverecord()
                                    .status();
            if (status == core2host_entity::TRANSFER_STATUS_COMPLETED)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // These two end the transfer without success; with any other status the loop waits for
            // the next change.
            if (status == core2host_entity::TRANSFER_STATUS_FAILED ||
                status == core2host_entity::TRANSFER_STATUS_CANCELLED)
                return -1;
        }
    }
};

// ---- the raw baseline: plain TCP on 127.0.0.1, to disk ----

bool writeAll(int fd, const char* p, size_t n)
{
    // A socket may take only part of the bytes, so the rest is offered again from where the last
    // write ended. With n at 0 it succeeds without a call.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, char* p, size_t n)
{
    // TCP keeps no message borders: a header or block can arrive in pieces, which are gathered
    // until n bytes are there. An end of the stream before that gives false.
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Each file goes as [u32 name length][name][u64 size][bytes]; the receiver writes it under
// outDir. Returns the seconds from the first byte sent to the last file closed.
double rawTransfer(const std::vector<QString>& files, const QString& outDir)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one. The socket listens before the thread and
    // the client start, so the connect cannot come too early.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(server, 1);
    // Writes the port the kernel chose back into addr, which the client's connect uses below.
    socklen_t len = sizeof(addr);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto start = std::chrono::steady_clock::now();
    // The thread works on this function's locals by reference, so it has to be joined before they
    // go out of scope.
    std::thread receiver([&] {
        const int s = ::accept(server, nullptr, nullptr);
        std::vector<char> buffer(512 * 1024);
        // The number of files comes from the list both ends share; the stream itself has no end
        // mark.
        for (size_t i = 0; i < files.size(); ++i) {
            // Both numbers travel in the machine's own byte order, which is enough as sender and
            // receiver are one process.
            uint32_t nameLength = 0;
            uint64_t size = 0;
            readAll(s, reinterpret_cast<char*>(&nameLength), 4);
            std::string name(nameLength, '\0');
            readAll(s, name.data(), nameLength);
            readAll(s, reinterpret_cast<char*>(&size), 8);
            // The name is the bare file name, so everything lands flat in outDir and the names in
            // one run have to differ.
            const QByteArray path = QFile::encodeName(outDir + QLatin1Char('/') + QString::fromStdString(name));
            const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            while (size > 0) {
                // Never more than what is left of this file, or the read would swallow the header
                // of the next. A file of 4 KiB takes one round, one of 1 GiB takes 2,048 rounds of
                // 512 KiB.
                const size_t n = std::min<uint64_t>(size, buffer.size());
                readAll(s, buffer.data(), n);
                writeAll(out, buffer.data(), n);
                size -= n;
            }
            ::fdatasync(out);
            ::close(out);
        }
        // Flushing a file does not by itself make its name in the folder durable; the fsync of the
        // folder does that for all of them at once.
        const int dir = ::open(QFile::encodeName(outDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
        ::close(s);
    });
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    std::vector<char> buffer(512 * 1024);
    for (const QString& file : files) {
        const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        const std::string name = QFileInfo(file).fileName().toStdString();
        const auto nameLength = static_cast<uint32_t>(name.size());
        // The size goes out ahead of the bytes, and the receiver takes exactly that many as the
        // file's content.
        uint64_t size = static_cast<uint64_t>(QFileInfo(file).size());
        writeAll(c, reinterpret_cast<const char*>(&nameLength), 4);
        writeAll(c, name.data(), name.size());
        writeAll(c, reinterpret_cast<const char*>(&size), 8);
        while (size > 0) {
            const ssize_t r = ::read(in, buffer.data(), std::min<uint64_t>(size, buffer.size()));
            if (r <= 0)
                break;
            writeAll(c, buffer.data(), static_cast<size_t>(r));
            size -= static_cast<uint64_t>(r);
        }
        ::close(in);
    }
    // The clock stops only after the join, so the time covers the receiver's last flush and not
    // just the handing of the last bytes to the socket.
    receiver.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(c);
    ::close(server);
    return seconds;
}

void writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // One block of 1 MiB is filled with xorshift noise and written over and over, which is much
    // quicker than making a whole gibibyte of it.
    std::vector<char> block(1 << 20);
    // The start value is fixed, so each run writes the same bytes. It must not be 0: shifts and
    // xors of 0 give 0 again, and the file would be all zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    // The last write is cut to what is left: 1.5 MiB go as one block of 1 MiB and one of 512 KiB.
    for (qint64 left = size; left > 0; left -= static_cast<qint64>(block.size()))
        f.write(block.data(), std::min<qint64>(left, static_cast<qint64>(block.size())));
}

// ---- benchmarks ----

// Files "fNNNNN.bin" of 4 KiB in `dir` (made), the first `empty` of them empty: their paths.
std::vector<QString> writeSmallFiles(const QString& dir, int count, int empty = 0)
{
    QDir().mkpath(dir);
    std::vector<QString> files;
    const QByteArray content(4096, 's');
    for (int i = 0; i < count; ++i) {
        // Padded to five digits, f00000.bin onwards, so that names have one length up to 100,000
        // files.
        files.push_back(QStringLiteral("%1/f%2.bin").arg(dir).arg(i, 5, 10, QLatin1Char('0')));
        QFile f(files.back());
        f.open(QIODevice::WriteOnly);
        // With count 22,000 and empty 20,000, f00000 to f19999 have no bytes and the last 2,000
        // files hold 4 KiB each.
        if (i >= empty)
            f.write(content);
    }
    return files;
}

void BM_OneFileOf1GiB(benchmark::State& state)
{
    constexpr qint64 kSize = qint64(1) << 30;
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("big.bin"));
    writeRandomFile(file, kSize);
    // One pair serves all iterations, so starting and linking the cores is in none of the times.
    Pair pair;
    double core = 0;
    double raw = 0;
    for (auto _ : state) {
        QTemporaryDir rawOut;
        // The baseline runs right before the core in each iteration, so that both meet much the
        // same state of the machine. Its copy goes with rawOut when the iteration ends.
        raw += rawTransfer({file}, rawOut.path());
        const double seconds = pair.transfer(file, false);
        if (seconds < 0) {
            pair.printLogs();
            state.SkipWithError("transfer failed");
            return;
        }
        core += seconds;
        // Only the core's seconds count as the iteration's time; the baseline appears in the
        // counters alone.
        state.SetIterationTime(seconds);
        QDir(pair.downloads()).removeRecursively();
    }
    // The MiB of all iterations together, set against the summed seconds: three iterations give
    // 3,072 MiB, so 6 s in the core would be 512 MiB/s.
    const double mib = double(kSize) / (1 << 20) * double(state.iterations());
    state.SetBytesProcessed(int64_t(kSize) * state.iterations());
    state.counters["core_MiB/s"] = mib / core;
    state.counters["raw_MiB/s"] = mib / raw;
    // The bytes are the same on both sides, so the ratio of speeds is the inverse ratio of the
    // times: 3 s raw against 6 s in the core gives 0.5.
    state.counters["core/raw"] = raw / core;
}

void BM_TenThousandFilesOf4KiB(benchmark::State& state)
{
    constexpr int kFiles = 10000;
    QTemporaryDir source;
    const QString dir = source.filePath(QStringLiteral("small"));
    // The baseline goes through this list file by file, while the core is given the folder as one
    // item.
    const std::vector<QString> files = writeSmallFiles(dir, kFiles);
    Pair pair;
    double core = 0;
    double raw = 0;
    for (auto _ : state) {
        QTemporaryDir rawOut;
        raw += rawTransfer(files, rawOut.path());
        const double seconds = pair.transfer(dir, true);
        if (seconds < 0) {
            pair.printLogs();
            state.SkipWithError("transfer failed");
            return;
        }
        core += seconds;
        state.SetIterationTime(seconds);
        QDir(pair.downloads()).removeRecursively();
    }
    const double n = double(kFiles) * double(state.iterations());
    state.SetItemsProcessed(int64_t(kFiles) * state.iterations());
    state.counters["core_files/s"] = n / core;
    state.counters["raw_files/s"] = n / raw;
    // A ratio of speeds, as in the 1 GiB benchmark: below 1 the core is slower than the plain
    // socket.
    state.counters["core/raw"] = raw / core;
}

void BM_22000FilesUnderAnOpenFileLimitOf1024(benchmark::State& state)
{
    constexpr int kFiles = 22000;
    constexpr int kEmpty = 20000;
    QTemporaryDir source;
    const QString dir = source.filePath(QStringLiteral("many"));
    writeSmallFiles(dir, kFiles, kEmpty);
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft one again at the end.
    rlimit limit = saved;
    // The soft limit may not exceed the hard one, hence the min. It holds for the whole process,
    // so both cores share these descriptors.
    limit.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Made after the limit is set, so that the cores also start under it.
    Pair pair;
    double core = 0;
    for (auto _ : state) {
        const double seconds = pair.transfer(dir, true);
        if (seconds < 0) {
            pair.printLogs();
            state.SkipWithError("transfer failed");
            // Leaves the loop instead of the function, so that the saved limit is put back for the
            // benchmarks that run after this one.
            break;
        }
        core += seconds;
        state.SetIterationTime(seconds);
        QDir(pair.downloads()).removeRecursively();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const double n = double(kFiles) * double(state.iterations());
    state.SetItemsProcessed(int64_t(kFiles) * state.iterations());
    // When the first transfer fails no time was summed up, and the rate would divide by zero.
    if (core > 0)
        state.counters["core_files/s"] = n / core;
}

// Creates, renames and closes in the receiver's folder take this long each.
constexpr int kSlowDiskUs = 1000;

void BM_3000FilesOf4KiBIntoASlowFolder(benchmark::State& state)
{
    constexpr int kFiles = 3000;
    QTemporaryDir source;
    const QString dir = source.filePath(QStringLiteral("small"));
    writeSmallFiles(dir, kFiles);
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir slowDir;
    // The resolved path is used both for the shim and for the download command, so that the two
    // name the folder in the same way.
    const QString slow = QDir(slowDir.path()).canonicalPath();
    BenchCore a(homeA.path(), "bench-sender");
    // The receiver is a process of its own, so the preloaded shim and its variables do not touch
    // the sender in this one. The 0 leaves its limit of open files alone.
    Receiver b(homeB.path(), 0,
               {pelu::test::preloadVariable(QStringLiteral(PELU_SLOW_DISK_SHIM)),
                QStringLiteral("PELU_SLOW_UNDER=%1").arg(slow), QStringLiteral("PELU_SLOW_US=%1").arg(kSlowDiskUs)});
    b.command(QStringLiteral("download %1").arg(slow));
    // The folder has to be in force before the first offer, so the answer to the command is
    // awaited.
    b.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok download")); }, 30s);
    // Set before anything is sent: the receiver accepts only offers of this device, and notes one
    // that is listed earlier as coming from another.
    b.acceptFrom(QString::fromStdString(
        a.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().deviceid()));
    a.call([&](auto& q) {
        auto* c = q.mutable_connectpeerbylan();
        c->set_remotepeerid(b.id().toStdString());
        c->set_port(b.port());
        c->add_iplist("127.0.0.1");
    });
    double seconds = 0;
    qint64 longestMs = 0;
    int pauses = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sendItem(a, b.id().toStdString(), dir, true);
        // This wait also does the accepting. While it reads, the new-record event makes the
        // receiver object ask for the record, and the pending record makes it send the accept
        // whose answer is matched here.
        const QString accepted =
            b.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok accept id=")); }, 60s);
        // Empty when no accept was answered in time. The loop below is then skipped, and the empty
        // status ends in the error after it.
        const QString id = Receiver::field(accepted, QStringLiteral("id"));
        QString status;
        // The receiver's host asks for the record over and over until it ends.
        while (!id.isEmpty() && status != QLatin1String("TRANSFER_STATUS_COMPLETED") &&
               status != QLatin1String("TRANSFER_STATUS_FAILED") &&
               status != QLatin1String("TRANSFER_STATUS_CANCELLED")) {
            // The wait measured runs from before the command is written until the record's line is
            // read, so it holds the pipe both ways besides the core's answer.
            const auto asked = std::chrono::steady_clock::now();
            b.command(QStringLiteral("record received %1").arg(id));
            // The blank after the id keeps id 1 from matching the line of id 12.
            const QString line = b.waitLine(
                [&](const QString& l) { return l.startsWith(QStringLiteral("record received id=%1 ").arg(id)); }, 120s);
            longestMs = std::max<qint64>(
                longestMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                    .count());
            if (line.isEmpty())
                break;
            status = Receiver::field(line, QStringLiteral("status"));
            // Reads the closing line of this answer too, before the next command goes out.
            b.waitLine([](const QString& l) { return l.startsWith(QLatin1String("ok record")); }, 120s);
            // A record still paused in the next round, because the resume was refused or has not
            // taken hold yet, is counted and resumed once more.
            if (status == QLatin1String("TRANSFER_STATUS_PAUSED")) {
                // The link was lost: counted, and continued as a user would.
                ++pauses;
                b.command(QStringLiteral("resume-receive %1").arg(id));
                b.waitLine(
                    [](const QString& l) {
                        return l.startsWith(QLatin1String("ok resume-receive")) ||
                            l.startsWith(QLatin1String("error resume-receive"));
                    },
                    30s);
            }
            // Without the pause the requests would follow each other without a break and become a
            // load of their own.
            std::this_thread::sleep_for(20ms);
        }
        if (status != QLatin1String("TRANSFER_STATUS_COMPLETED")) {
            state.SkipWithError("transfer did not complete");
            return;
        }
        // Ends with the round that saw the completion, so the time is as coarse as the polling and
        // includes that round's sleep.
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += s;
        state.SetIterationTime(s);
        // Clears what was received, so that the next iteration again creates the same names in an
        // empty place.
        QDir(slow + QStringLiteral("/small")).removeRecursively();
    }
    const double n = double(kFiles) * double(state.iterations());
    state.SetItemsProcessed(int64_t(kFiles) * state.iterations());
    state.counters["core_files/s"] = n / seconds;
    // The longest wait over all iterations; it is not reset between them.
    state.counters["longest_wait_ms"] = double(longestMs);
    state.counters["pauses"] = pauses;
}

// 10,000 top-level folders with two sub-folders each and 60,000 files below them, file ids
// far apart: 100,000 entries in all.
pelu_wire::Frame bigOffer(uint64_t wireId)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    // The ids rise by 7,919 a file: 1000, 8919, 16838 and so on, up to 475,133,081 for the last of
    // the 60,000.
    uint64_t fileId = 1000;
    for (int t = 0; t < 10000; ++t) {
        const std::string top = "t" + std::to_string(t);
        // A folder is listed before its sub-folders. In all there are 30,000 directories, 60,000
        // files and 10,000 top-level items, which make up the 100,000.
        o->add_directories()->set_path(top);
        auto* item = o->add_items();
        item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        item->set_name(top);
        for (int d = 0; d < 2; ++d) {
            const std::string sub = top + "/s" + std::to_string(d);
            o->add_directories()->set_path(sub);
            for (int f = 0; f < 3; ++f) {
                auto* file = o->add_files();
                file->set_fileid(fileId);
                fileId += 7919;
                file->set_path(sub + "/f" + std::to_string(f) + ".bin");
                // Only a claimed size: no content is ever sent, as each offer is rejected after it
                // is timed.
                file->set_size(4096);
            }
        }
    }
    return frame;
}

void BM_OfferOf100000Entries(benchmark::State& state)
{
    QTemporaryDir home;
    BenchCore core(home.path(), "bench-receiver");
    const auto port =
        static_cast<quint16>(core.call([](auto& q) { q.mutable_getlocalpeerinfo(); }).getlocalpeerinfo().listenport());
    RawLink raw;
    if (!raw.link(port)) {
        state.SkipWithError("no link");
        return;
    }
    // Read only after link() succeeded, since the identity behind it is loaded there.
    const std::string peer = raw.peerId().toStdString();
    // link() returns once its hello is written, which can be before the core has taken it in. The
    // offers wait until the core lists the peer as connected; this polling has no time limit.
    for (;;) {
        const auto r = core.call([&](auto& q) { q.mutable_getalldeviceinfos(); });
        const auto& list = r.getalldeviceinfos().deviceinfos();
        if (std::any_of(list.begin(), list.end(), [&](const auto& d) {
                return d.deviceid() == peer && d.connectionstatus() == core2host_entity::CONNECTION_STATUS_CONNECTED;
            }))
            break;
        std::this_thread::sleep_for(10ms);
    }
    uint64_t wireId = 1;
    for (auto _ : state) {
        // Built before the clock starts, so that making the message is not counted. The wire id
        // rises with each iteration to keep the offers apart.
        const pelu_wire::Frame offer = bigOffer(wireId++);
        const size_t from = core.host.eventCount();
        const auto start = std::chrono::steady_clock::now();
        // Encoding the frame, encrypting it and writing it out happen in this call, so they are
        // part of the time along with the core's check.
        raw.send(offer);
        const auto event = core.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 60s, from);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!event) {
            state.SkipWithError("the offer was not taken");
            return;
        }
        state.SetIterationTime(seconds);
        // Untimed: the offer's rows are written now (a read of its items writes what is left), so
        // that each offer meets a core that is not still storing the one before; rejected, so
        // that the peer's unanswered offers stay within its bound.
        const uint64_t id = event->newreceivedrecord().transferid();
        core.call([&](auto& q) { q.mutable_pagetransferitems()->set_transferid(id); });
        // The order matters: the read of the items comes first, while the transfer still awaits an
        // answer, and the rejection then ends it.
        core.call([&](auto& q) { q.mutable_rejectreceivefile()->set_transferid(id); });
    }
    state.SetItemsProcessed(100000 * state.iterations());
}

void BM_RequestRoundTrip(benchmark::State& state)
{
    QTemporaryDir home;
    BenchCore core(home.path(), "bench");
    // One request ahead of the loop, so that what only a first request costs stays out of the
    // figures.
    core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }));
}

// The only one timed by the library's own clock, which also picks the number of iterations.
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond);
// The iterations are fixed, so the library does not run the whole function again, with its set-up,
// to find a number. Manual time leaves out the baseline and the cleaning up inside the loop.
BENCHMARK(BM_OneFileOf1GiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandFilesOf4KiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_22000FilesUnderAnOpenFileLimitOf1024)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_3000FilesOf4KiBIntoASlowFolder)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfferOf100000Entries)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pelu::bench::runInNetns(argc, argv, "bench_core_transfer");
}
