// What links of devices never accepted from may hold of a core: their number (in all and per
// address, the oldest idle one giving way to a newcomer), a descriptor each and no thread while
// idle, the lines they cause in the log; connections held open before their handshake, a link
// whose threads cannot start, and a listener that runs out of descriptors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "core_harness.h"
#include "core_log_file.h"
#include "socket_threads.h"
#include "test_files.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// The bounds the README names.
constexpr int kStrangerLinks = 96;
constexpr int kStrangerLinksPerAddress = 48;

size_t count(const std::string& text, const std::regex& pattern)
{
    return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

size_t entriesOf(const char* folder)
{
    return size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Threads of this process that read or write a socket.
size_t socketThreads()
{
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "pelu-receive" || name == "pelu-send" ? 1 : 0;
    }
    return n;
}

// Strangers with fresh identities linked to a core, kept from counting as silent.
class Strangers {
public:
    // Links one from each address in turn; false when one did not link.
    bool link(uint16_t port, const std::vector<QString>& addresses, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto peer = std::make_unique<RawPeer>();
            const QString address = addresses[size_t(i) % addresses.size()];
            if (!peer->bindTo(address) || !peer->link(port))
                return false;
            peers.push_back(std::move(peer));
            keepAlive();
        }
        return true;
    }

    // A heartbeat on every open link now and then.
    void keepAlive()
    {
        if (lastBeat_.isValid() && lastBeat_.elapsed() < 2000)
            return;
        lastBeat_.start();
        pelu_wire::Frame heartbeat;
        heartbeat.mutable_heartbeat()->set_sequence(1);
        for (auto& peer : peers)
            if (peer->isOpen())
                peer->sendFrame(heartbeat);
    }

    std::string id(size_t i) const { return peers[i]->peerId().toStdString(); }

    std::vector<std::unique_ptr<RawPeer>> peers;

private:
    QElapsedTimer lastBeat_;
};

TransferStatus receivedStatus(RunningCore& core, uint64_t id)
{
    return core.call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
        .getreceiverecord()
        .receiverecord()
        .status();
}

bool linkedAt(RunningCore& core, const std::string& id)
{
    const auto d = core.device(id);
    return d && d->connectionstatus() == CONNECTION_STATUS_CONNECTED;
}

// `from` offers the device one file.
core2host::FFIResponse sendFile(RunningCore& from, const std::string& to, const QString& path)
{
    return from.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(to);
        s->set_protocolversion(2);
        auto* item = s->add_waitsenditems();
        item->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
        item->mutable_file()->set_absolutefilepath(path.toStdString());
    });
}

// ---- the bound, and a new device meanwhile ----

struct BoundCase {
    const char* name;
    std::vector<QString> addresses;
    int links;
    // Strangers that lose their link to newer ones: the oldest idle ones, from the second on
    // (the first holds an offer); one more once the honest device links.
    int closed;
    int closedByHonest;
};

class StrangerBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StrangerBound, TheOldestIdleLinksGiveWayAndANewDeviceLinksAndSends)
{
    const BoundCase& c = GetParam();
    QTemporaryDir homeB;
    RunningCore b(homeB.path().toStdString(), "Receiver");
    Strangers strangers;
    // The oldest stranger holds an offer: never the one that gives way.
    ASSERT_TRUE(strangers.link(b.port(), c.addresses, 1));
    const size_t from = b.host.eventCount();
    strangers.peers[0]->sendFrame(pelu::test::folderOffer(1));
    ASSERT_TRUE(b.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, from));
    ASSERT_TRUE(strangers.link(b.port(), c.addresses, c.links - 1));

    auto linkedNow = [&] {
        strangers.keepAlive();
        std::vector<bool> linked;
        for (size_t i = 0; i < strangers.peers.size(); ++i)
            linked.push_back(linkedAt(b, strangers.id(i)));
        return linked;
    };
    auto expect = [&](int closed) {
        std::vector<bool> expected(strangers.peers.size(), true);
        for (int i = 1; i <= closed; ++i)
            expected[size_t(i)] = false;
        return expected;
    };
    EXPECT_TRUE(pollUntil([&] { return linkedNow() == expect(c.closed); }));
    EXPECT_EQ(linkedNow(), expect(c.closed));

    // A device never seen before links and sends; the strangers' links stay within the bound.
    QTemporaryDir homeA;
    QTemporaryDir source;
    RunningCore a(homeA.path().toStdString(), "Honest");
    const auto linked = a.connectTo(b);
    ASSERT_EQ(a.code(linked), core2host::OK) << linked.metadata().errinfo();
    pelu::test::writeFile(source.filePath(QStringLiteral("honest.bin")), QByteArray(4 * 1000 * 1000, 'h'));
    const size_t offered = b.host.eventCount();
    const auto sent = sendFile(a, b.deviceId(), source.filePath(QStringLiteral("honest.bin")));
    ASSERT_EQ(a.code(sent), core2host::OK) << sent.metadata().errinfo();
    const auto offer = b.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, offered);
    ASSERT_TRUE(offer);
    const uint64_t id = offer->newreceivedrecord().transferid();
    const auto accepted = b.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); });
    ASSERT_EQ(b.code(accepted), core2host::OK) << accepted.metadata().errinfo();
    EXPECT_TRUE(pollUntil(
        [&] {
            strangers.keepAlive();
            return receivedStatus(b, id) == TRANSFER_STATUS_COMPLETED;
        },
        60s));
    EXPECT_EQ(QFileInfo(homeB.path() + QStringLiteral("/Downloads/honest.bin")).size(), 4 * 1000 * 1000);
    EXPECT_TRUE(linkedAt(b, a.deviceId()));
    EXPECT_TRUE(pollUntil([&] { return linkedNow() == expect(c.closed + c.closedByHonest); }));
    EXPECT_EQ(linkedNow(), expect(c.closed + c.closedByHonest));
    EXPECT_NE(pelu::test::readCoreLog(homeB.path()).find("room made for a newer link of a device never accepted from"),
              std::string::npos);
}

std::vector<QString> addresses(int n)
{
    std::vector<QString> out;
    for (int i = 0; i < n; ++i)
        out.push_back(QStringLiteral("127.0.1.%1").arg(i + 1));
    return out;
}

INSTANTIATE_TEST_SUITE_P(, StrangerBound,
                         ::testing::Values(
                             // The honest device comes from another address: nothing more gives way.
                             BoundCase{
                                 "past_the_share_of_one_address", {"127.0.0.2"}, kStrangerLinksPerAddress + 10, 10, 0},
                             BoundCase{"past_the_bound_from_many_addresses", addresses(8), kStrangerLinks + 8, 8, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StrangerLinks, ANewcomerIsRefusedWhenNoneOfItsAddressIsIdle)
{
    QTemporaryDir homeB;
    QTemporaryDir source;
    RunningCore b(homeB.path().toStdString(), "Receiver");
    Strangers strangers;
    const std::vector<QString> from{QStringLiteral("127.0.0.3")};
    ASSERT_TRUE(strangers.link(b.port(), from, kStrangerLinksPerAddress));
    // Each has a transfer here: this device offers it a file.
    pelu::test::writeFile(source.filePath(QStringLiteral("f.bin")), QByteArray("f"));
    for (size_t i = 0; i < strangers.peers.size(); ++i) {
        const auto sent = sendFile(b, strangers.id(i), source.filePath(QStringLiteral("f.bin")));
        ASSERT_EQ(b.code(sent), core2host::OK) << sent.metadata().errinfo();
        strangers.keepAlive();
    }
    RawPeer newcomer;
    ASSERT_TRUE(newcomer.bindTo(from.front()));
    ASSERT_TRUE(newcomer.link(b.port()));
    EXPECT_TRUE(newcomer.waitClosed(30000));
    for (size_t i = 0; i < strangers.peers.size(); ++i)
        EXPECT_TRUE(linkedAt(b, strangers.id(i))) << i;
    EXPECT_NE(pelu::test::readCoreLog(homeB.path())
                  .find(std::to_string(kStrangerLinksPerAddress) +
                        " links of devices never accepted from at 127.0.0.3 already, none idle"),
              std::string::npos);
}

// ---- connections held before their handshake ----

// Connections that never start TLS, each opened again as soon as the core closes it:
// `perAddress` from each of `addresses` loopback addresses (127.0.3.1 on), kept by a thread.
class HeldConnects {
public:
    HeldConnects(int addresses, int perAddress, uint16_t port)
    {
        for (int a = 1; a <= addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                held_.push_back({"127.0.3." + std::to_string(a)});
        thread_ = std::thread([this, port] { run(port); });
    }

    ~HeldConnects()
    {
        stop_ = true;
        thread_.join();
        for (const Held& h : held_)
            if (h.fd >= 0)
                ::close(h.fd);
    }

    // Whether each has been connected (the core may have closed it since), and how often the core
    // closed one.
    bool allConnected() const { return connected_ == held_.size(); }
    size_t closed() const { return closed_; }

private:
    struct Held {
        std::string address;
        int fd = -1;
        bool connecting = false;
        bool everConnected = false;
    };

    void connected(Held& h)
    {
        h.connecting = false;
        if (!std::exchange(h.everConnected, true))
            ++connected_;
    }

    static int open(const std::string& address, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 || errno == EINPROGRESS))
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void run(uint16_t port)
    {
        std::vector<pollfd> polls;
        while (!stop_) {
            polls.clear();
            for (Held& h : held_) {
                if (h.fd < 0) {
                    h.fd = open(h.address, port);
                    h.connecting = true;
                }
                polls.push_back({h.fd, short(POLLIN | POLLRDHUP | (h.connecting ? POLLOUT : 0)), 0});
            }
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < held_.size(); ++i) {
                Held& h = held_[i];
                const short events = polls[i].revents;
                if (events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
                    char buffer[256];
                    const ssize_t n = ::read(h.fd, buffer, sizeof(buffer));
                    if (n > 0)
                        continue;
                    // Its end or a reset: it was connected before the core closed it.
                    if (n == 0 || errno == ECONNRESET)
                        connected(h);
                    ::close(h.fd);
                    h.fd = -1;
                    ++closed_;
                } else if (events & POLLOUT) {
                    connected(h);
                }
            }
        }
    }

    std::vector<Held> held_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connected_{0};
    std::atomic<size_t> closed_{0};
    std::thread thread_;
};

struct HeldCase {
    const char* name;
    int addresses;
    int perAddress;
};

class HeldHandshakes : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldHandshakes, KeepNeitherAKnownDeviceNorANewOneOut)
{
    const HeldCase& c = GetParam();
    QTemporaryDir homeTarget;
    QTemporaryDir homeKnown;
    QTemporaryDir homeNew;
    QTemporaryDir source;
    RunningCore target(homeTarget.path().toStdString(), "Target");
    const uint16_t port = target.port();
    // A device that sent a file here that was accepted, then went away.
    std::string knownId;
    {
        RunningCore known(homeKnown.path().toStdString(), "Known");
        knownId = known.deviceId();
        ASSERT_EQ(known.code(known.connectTo(target)), core2host::OK);
        pelu::test::writeFile(source.filePath(QStringLiteral("f.bin")), QByteArray("f"));
        const size_t from = target.host.eventCount();
        const auto sent = sendFile(known, target.deviceId(), source.filePath(QStringLiteral("f.bin")));
        ASSERT_EQ(known.code(sent), core2host::OK) << sent.metadata().errinfo();
        const auto offer = target.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(offer);
        const uint64_t id = offer->newreceivedrecord().transferid();
        ASSERT_EQ(target.code(target.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })),
                  core2host::OK);
        ASSERT_TRUE(pollUntil([&] { return receivedStatus(target, id) == TRANSFER_STATUS_COMPLETED; }));
    }
    ASSERT_TRUE(target.waitStatus(knownId, CONNECTION_STATUS_DISCONNECTED));

    HeldConnects held(c.addresses, c.perAddress, port);
    ASSERT_TRUE(pollUntil([&] { return held.allConnected(); }));
    auto linksSoon = [&](RunningCore& device) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto r = device.connectTo(target);
            if (device.code(r) == core2host::OK)
                return true;
            std::cerr << "try " << attempt + 1 << ": " << r.metadata().errinfo() << '\n';
        }
        return false;
    };
    RunningCore known(homeKnown.path().toStdString(), "Known");
    EXPECT_TRUE(linksSoon(known));
    EXPECT_TRUE(target.waitStatus(knownId, CONNECTION_STATUS_CONNECTED));
    RunningCore fresh(homeNew.path().toStdString(), "Newcomer");
    EXPECT_TRUE(linksSoon(fresh));
    EXPECT_TRUE(target.waitStatus(fresh.deviceId(), CONNECTION_STATUS_CONNECTED));
    // Held ones made room (their lines are paced by their own address).
    EXPECT_NE(pelu::test::readCoreLog(homeTarget.path()).find(", which held none"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, HeldHandshakes,
                         ::testing::Values(HeldCase{"from_few_addresses", 8, 8},
                                           HeldCase{"from_many_addresses", 250, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- what an idle link costs ----

TEST(IdleLinks, HoldADescriptorEachAndNoThread)
{
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    RunningCore a(homeA.path().toStdString(), "Sender");
    RunningCore b(homeB.path().toStdString(), "Receiver");
    ASSERT_EQ(a.code(a.connectTo(b)), core2host::OK);
    ASSERT_TRUE(b.waitStatus(a.deviceId(), CONNECTION_STATUS_CONNECTED));
    const size_t descriptors = entriesOf("/proc/self/fd");
    EXPECT_EQ(socketThreads(), 0u);

    // Each link is two descriptors of this process: the stranger's end and the core's.
    constexpr int kIdle = 16;
    Strangers strangers;
    ASSERT_TRUE(strangers.link(b.port(), {QStringLiteral("127.0.0.2")}, kIdle));
    for (size_t i = 0; i < strangers.peers.size(); ++i)
        ASSERT_TRUE(b.waitStatus(strangers.id(i), CONNECTION_STATUS_CONNECTED));
    EXPECT_LE(entriesOf("/proc/self/fd"), descriptors + 2 * kIdle + 4);
    EXPECT_EQ(socketThreads(), 0u);

    // Threads only while data moves: a transfer, then none again.
    pelu::test::writeFile(source.filePath(QStringLiteral("bulk.bin")), QByteArray(8 * 1000 * 1000, 'b'));
    const size_t from = b.host.eventCount();
    const auto sent = sendFile(a, b.deviceId(), source.filePath(QStringLiteral("bulk.bin")));
    ASSERT_EQ(a.code(sent), core2host::OK);
    const auto offer = b.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, from);
    ASSERT_TRUE(offer);
    const uint64_t id = offer->newreceivedrecord().transferid();
    ASSERT_EQ(b.code(b.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })), core2host::OK);
    ASSERT_TRUE(pollUntil([&] { return receivedStatus(b, id) == TRANSFER_STATUS_COMPLETED; }, 60s));
    EXPECT_TRUE(pollUntil([&] {
        strangers.keepAlive();
        return socketThreads() == 0;
    }));
}

// ---- a link whose threads cannot start ----

TEST(LinkThreads, ThatCannotStartCloseThatLinkWithALineAndTheCoreGoesOn)
{
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    RunningCore a(homeA.path().toStdString(), "Sender");
    RunningCore b(homeB.path().toStdString(), "Receiver");
    // No thread can be had from here on, as under a limit of tasks.
    pelu::core::setThreadStart([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ASSERT_EQ(a.code(a.connectTo(b)), core2host::OK);
    ASSERT_TRUE(b.waitStatus(a.deviceId(), CONNECTION_STATUS_CONNECTED));
    pelu::test::writeFile(source.filePath(QStringLiteral("f.bin")), QByteArray(1000 * 1000, 'f'));
    auto send = [&] {
        const size_t from = b.host.eventCount();
        const auto sent = sendFile(a, b.deviceId(), source.filePath(QStringLiteral("f.bin")));
        EXPECT_EQ(a.code(sent), core2host::OK) << sent.metadata().errinfo();
        const auto offer = b.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, from);
        const uint64_t id = offer ? offer->newreceivedrecord().transferid() : 0;
        EXPECT_EQ(b.code(b.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })), core2host::OK);
        return id;
    };
    send();
    // The first chunk wants the threads: that link closes, with the reason in the log.
    EXPECT_TRUE(b.waitStatus(a.deviceId(), CONNECTION_STATUS_DISCONNECTED));
    const std::regex closedForThreads(R"(link \d+ \(.*\) closed: socket error: cannot start the socket's threads: )");
    EXPECT_TRUE(pollUntil([&] {
        const std::string logs = pelu::test::readCoreLog(homeA.path()) + pelu::test::readCoreLog(homeB.path());
        return count(logs, closedForThreads) > 0;
    }));
    pelu::core::setThreadStart(nullptr);
    // Both cores answer, and link and send again.
    EXPECT_EQ(b.device(a.deviceId())->devicename(), "Sender");
    ASSERT_EQ(a.code(a.connectTo(b)), core2host::OK);
    const uint64_t again = send();
    EXPECT_TRUE(pollUntil([&] { return receivedStatus(b, again) == TRANSFER_STATUS_COMPLETED; }, 60s));
}

// ---- the log ----

TEST(LinkLines, OfAHelloAndLeaveLoopArePacedPerAddress)
{
    QTemporaryDir homeB;
    RunningCore b(homeB.path().toStdString(), "Receiver");
    constexpr int kRounds = 80;
    QElapsedTimer took;
    took.start();
    std::string last;
    // Past a second or more, so that held-back lines have a next line to be counted into.
    for (int i = 0; i < kRounds || took.elapsed() < 2500; ++i) {
        RawPeer peer;
        ASSERT_TRUE(peer.bindTo(QStringLiteral("127.0.0.2")));
        ASSERT_TRUE(peer.link(b.port()));
        last = peer.peerId().toStdString();
        ASSERT_TRUE(b.waitStatus(last, CONNECTION_STATUS_CONNECTED));
        peer.leave();
    }
    ASSERT_TRUE(b.waitStatus(last, CONNECTION_STATUS_DISCONNECTED));
    // At most one line a second of each kind, one more for the start.
    const size_t allowed = size_t(took.elapsed() / 1000) + 2;
    const std::string logged = pelu::test::readCoreLog(homeB.path());
    for (const char* kind : {R"(link \d+ \(in\) opened from 127\.0\.0\.2)", R"(peer \w+ \(raw-peer\) linked over link)",
                             R"(link \d+ \(in, 127\.0\.0\.2:\d+, peer \w+\) closed: )",
                             R"(peer \w+ is no longer linked)", R"(devices never accepted from forgotten)"}) {
        const size_t lines = count(logged, std::regex(kind));
        EXPECT_GE(lines, 1u) << kind;
        EXPECT_LE(lines, allowed) << kind << " in " << took.elapsed() << " ms";
    }
    // What was held back is counted into the next line.
    EXPECT_GE(count(logged, std::regex(R"(closed: .* \(\+\d+ more since\))")), 1u);
}

// ---- a listener without descriptors ----

// The CPU time (user and system) a process has used, in milliseconds.
qint64 cpuMsOf(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    qint64 ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stoll(field);
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

TEST(Listener, OutOfDescriptorsItWaitsLogsPacedAndTakesNewLinksOnceItHasThemAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers check a dynamic type through a pipe they cannot open without descriptors,
    // and take its failure for a fault of the program.
    GTEST_SKIP() << "a sanitized receiver cannot run out of descriptors";
#endif
    QTemporaryDir home;
    QProcess receiver;
    receiver.setProgram(qEnvironmentVariable("PELU_BIN_DIR") + QStringLiteral("/pelu-peer"));
    receiver.setArguments({QStringLiteral("--home"), home.path(), QStringLiteral("--name"), QStringLiteral("r")});
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start();
    ASSERT_TRUE(receiver.waitForStarted(30000));
    QString ready;
    ASSERT_TRUE(pollUntil([&] {
        receiver.waitForReadyRead(50);
        while (receiver.canReadLine() && ready.isEmpty()) {
            const QString line = QString::fromUtf8(receiver.readLine());
            if (line.startsWith(QLatin1String("ready ")))
                ready = line;
        }
        return !ready.isEmpty();
    }));
    const auto port = uint16_t(QRegularExpression(QStringLiteral("port=(\\d+)")).match(ready).captured(1).toUInt());
    // A few descriptors more than it holds now.
    const auto pid = pid_t(receiver.processId());
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const rlimit low{rlim_t(entriesOf(fds.c_str()) + 6), rlim_t(entriesOf(fds.c_str()) + 6)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

    // Connections that never start TLS, past what it can accept.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 24; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(i / 6 + 1)), 0);
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(socket->waitForConnected(30000));
        held.push_back(std::move(socket));
    }
    const std::string log = home.path().toStdString() + "/logs/core/" +
        QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "/core.log";
    auto acceptFailures = [&] {
        std::ifstream f(log);
        const std::string text((std::istreambuf_iterator<char>(f)), {});
        return count(text, std::regex("cannot accept a connection: "));
    };
    QElapsedTimer took;
    took.start();
    const qint64 cpuBefore = cpuMsOf(pid);
    // It tries again now and then, one line a second at most, and never spins meanwhile.
    ASSERT_TRUE(pollUntil([&] { return acceptFailures() >= 2; })) << [&] {
        std::ifstream f(log);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }();
    const qint64 cpu = cpuMsOf(pid) - cpuBefore;
    EXPECT_LT(cpu, took.elapsed() / 2) << cpu << " ms of CPU in " << took.elapsed() << " ms";
    EXPECT_LE(acceptFailures(), size_t(took.elapsed() / 1000) + 2);
    EXPECT_EQ(receiver.state(), QProcess::Running);

    // Once descriptors are free again, a device links.
    held.clear();
    RawPeer peer;
    EXPECT_TRUE(peer.link(port));
    EXPECT_EQ(receiver.state(), QProcess::Running);
    receiver.write("quit\n");
    if (!receiver.waitForFinished(30000))
        receiver.kill();
}

} // namespace
