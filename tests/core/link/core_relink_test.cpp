// Devices linked in this run find each other again by themselves once their link is lost without
// a goodbye: a link that goes silent (a relay that stops passing bytes), a peer that is stopped
// (SIGSTOP of a pelu-peer) and comes back. A device gone for good is tried paced, with paced log
// lines; one that said goodbye or was deleted is not tried again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "link_relay.h"
#include "peer_process.h"
#include "test_files.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::LinkRelay;
using pelu::test::PeerProcess;
using pelu::test::pollUntil;
using pelu::test::readCoreLog;
using pelu::test::RunningCore;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// A cut link is found down in a second and a half, a try that gets no answer gives up within
// one or two; a lost peer is tried again after 200 ms, the wait doubling up to 1 s (the defaults'
// 1 s and 30 s in short).
pelu::core::LinkTimings quickRelink()
{
    pelu::core::LinkTimings t;
    t.connectMs = 1000;
    t.tlsMs = 1000;
    t.helloMs = 2000;
    t.heartbeatMs = 300;
    t.silenceMs = 1500;
    t.relinkFirstMs = 200;
    t.relinkMaxMs = 1000;
    return t;
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// One core behind a relay of its own, through which every other device reaches it.
struct Device {
    Device(const std::string& name, const pelu::core::LinkTimings& timings)
        : core(std::make_unique<RunningCore>(home.path().toStdString(), name, timings)), id(core->deviceId()),
          relay(std::make_unique<LinkRelay>(core->port()))
    {
    }

    bool lists(const Device& other, ConnectionStatus status)
    {
        const auto d = core->device(other.id);
        return d && d->connectionstatus() == status;
    }

    // Tells this core where the other is (through its relay), as discovery does.
    core2host::FFIErrorCode tell(const Device& other)
    {
        return core->code(core->connectAt(other.id, other.relay->port()));
    }

    std::string log() const { return readCoreLog(home.path()); }

    QTemporaryDir home;
    std::unique_ptr<RunningCore> core;
    std::string id;
    std::unique_ptr<LinkRelay> relay;
};

// a links to b, and each is told where the other is: each reaches the other only through the
// other's relay.
void linkThroughRelays(Device& a, Device& b)
{
    const auto relaying = [&] { return a.relay->relaying() + b.relay->relaying(); };
    const size_t before = relaying();
    ASSERT_EQ(a.tell(b), core2host::OK);
    ASSERT_TRUE(b.core->waitStatus(a.id, CONNECTION_STATUS_CONNECTED));
    ASSERT_EQ(b.tell(a), core2host::OK);
    // b dials a where it is told, unless it is linked there: one of the two links gives way.
    ASSERT_TRUE(pollUntil([&] { return relaying() == before + 1; })) << relaying() - before << " links";
    ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_CONNECTED));
    ASSERT_TRUE(b.core->waitStatus(a.id, CONNECTION_STATUS_CONNECTED));
}

TransferStatus statusOf(RunningCore& core, bool sent, uint64_t id)
{
    const auto r = core.call([&](auto& q) {
        if (sent)
            q.mutable_getsendrecord()->set_transferid(id);
        else
            q.mutable_getreceiverecord()->set_transferid(id);
    });
    return sent ? r.getsendrecord().sendrecord().status() : r.getreceiverecord().receiverecord().status();
}

// Offers a small file at `path` to the device: the id of the sent transfer, 0 when refused.
uint64_t offerFile(RunningCore& from, const std::string& toId, const QString& path)
{
    pelu::test::writeFile(path, QByteArray(64 * 1024, 'r'));
    const auto r = from.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(toId);
        s->set_protocolversion(2);
        auto* w = s->add_waitsenditems();
        w->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
        w->mutable_file()->set_absolutefilepath(path.toStdString());
    });
    EXPECT_EQ(from.code(r), core2host::OK) << r.metadata().errinfo();
    return from.code(r) == core2host::OK ? r.sendfile().transferid() : 0;
}

// A file from one core to the other, accepted there: whether both sides complete it.
bool sendsAFile(RunningCore& from, RunningCore& to, const std::string& toId, const QString& path)
{
    const size_t events = to.host.eventCount();
    const uint64_t sent = offerFile(from, toId, path);
    if (sent == 0)
        return false;
    const auto offer = to.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, events);
    if (!offer)
        return false;
    const uint64_t received = offer->newreceivedrecord().transferid();
    EXPECT_EQ(to.code(to.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(received); })),
              core2host::OK);
    return pollUntil([&] {
        return statusOf(to, false, received) == TRANSFER_STATUS_COMPLETED &&
            statusOf(from, true, sent) == TRANSFER_STATUS_COMPLETED;
    });
}

struct LossCase {
    const char* name;
    // Tries of each side while the link is cut before it comes back.
    uint64_t triesWhileCut;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class SilentLoss : public ::testing::TestWithParam<LossCase> {};

// Both relays stop passing bytes: each side finds the link silent and tries the other again,
// paced, while nothing gets through. Once the bytes pass again both list each other connected
// within the longest wait and a try, with nobody asking, and files go both ways.
TEST_P(SilentLoss, BothSidesLinkAgainOnceTheNetworkIsBack)
{
    Device a("A", quickRelink());
    Device b("B", quickRelink());
    linkThroughRelays(a, b);

    a.relay->cut();
    b.relay->cut();
    ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    ASSERT_TRUE(b.core->waitStatus(a.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    const uint64_t triedA = b.relay->accepted();
    const uint64_t triedB = a.relay->accepted();
    ASSERT_TRUE(pollUntil([&] {
        return b.relay->accepted() >= triedA + GetParam().triesWhileCut &&
            a.relay->accepted() >= triedB + GetParam().triesWhileCut;
    }));

    a.relay->restore();
    b.relay->restore();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(pollUntil([&] {
        return a.lists(b, CONNECTION_STATUS_CONNECTED) && b.lists(a, CONNECTION_STATUS_CONNECTED);
    })) << "A:\n"
        << a.log() << "B:\n"
        << b.log();
    // The longest wait (1 s here, 30 s by default) and one try, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 8s);

    QTemporaryDir source;
    EXPECT_TRUE(sendsAFile(*a.core, *b.core, b.id, source.filePath(QStringLiteral("to_b.bin"))));
    EXPECT_TRUE(sendsAFile(*b.core, *a.core, a.id, source.filePath(QStringLiteral("to_a.bin"))));
}

INSTANTIATE_TEST_SUITE_P(, SilentLoss,
                         ::testing::Values(LossCase{"back_soon", 0},
                                           // Long enough for the waits to reach their most.
                                           LossCase{"back_after_a_long_loss", 6}),
                         pelu::test::CaseName());

// A try whose handshake may be held back for long: the crossing link of two that meet comes up
// when the test lets it.
pelu::core::LinkTimings heldHandshakes()
{
    pelu::core::LinkTimings t = quickRelink();
    t.tlsMs = 30000;
    return t;
}

struct CrossingCase {
    const char* name;
    // The offer comes from the device whose link wins; else from the other one.
    bool fromWinner;
};

void PrintTo(const CrossingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrossingLinks : public ::testing::TestWithParam<CrossingCase> {};

// Both sides try each other at once. The link of the device with the larger id comes up first and
// carries an offer; then the other one's link, held in its handshake till then, comes up and takes
// over on both sides, as both agree. The peer ran on and nothing went missing: the offer is
// answered and the file arrives.
TEST_P(CrossingLinks, AnOfferMadeJustBeforeTheCrossingLinkTakesOverGoesThrough)
{
    Device a("A", heldHandshakes());
    Device b("B", heldHandshakes());
    linkThroughRelays(a, b);
    // The link started by the smaller id wins.
    Device& winner = a.id < b.id ? a : b;
    Device& other = a.id < b.id ? b : a;

    a.relay->cut();
    b.relay->cut();
    ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    ASSERT_TRUE(b.core->waitStatus(a.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    // The winner's next try gets its hello through and no answer.
    other.relay->holdReplies(true);
    other.relay->resetCount();
    other.relay->restore();
    ASSERT_TRUE(pollUntil([&] { return other.relay->forwarded() > 0; }));
    winner.relay->restore();
    ASSERT_TRUE(pollUntil([&] {
        return a.lists(b, CONNECTION_STATUS_CONNECTED) && b.lists(a, CONNECTION_STATUS_CONNECTED);
    })) << "A:\n"
        << a.log() << "B:\n"
        << b.log();

    Device& from = GetParam().fromWinner ? winner : other;
    Device& to = GetParam().fromWinner ? other : winner;
    QTemporaryDir source;
    const size_t events = to.core->host.eventCount();
    const uint64_t sent = offerFile(*from.core, to.id, source.filePath(QStringLiteral("crossing.bin")));
    ASSERT_NE(sent, 0u);
    const auto offer = to.core->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, events);
    ASSERT_TRUE(offer);
    const uint64_t received = offer->newreceivedrecord().transferid();

    // The winner's link comes up and the first one, through the winner's relay, is closed.
    ASSERT_TRUE(pollUntil([&] { return winner.relay->relaying() == 1; }));
    other.relay->holdReplies(false);
    ASSERT_TRUE(pollUntil([&] { return winner.relay->relaying() == 0 && other.relay->relaying() == 1; }))
        << "A:\n"
        << a.log() << "B:\n"
        << b.log();
    EXPECT_EQ(to.core->code(to.core->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(received); })),
              core2host::OK);
    EXPECT_TRUE(pollUntil([&] {
        return statusOf(*to.core, false, received) == TRANSFER_STATUS_COMPLETED &&
            statusOf(*from.core, true, sent) == TRANSFER_STATUS_COMPLETED;
    })) << "A:\n"
        << a.log() << "B:\n"
        << b.log();
    EXPECT_TRUE(a.lists(b, CONNECTION_STATUS_CONNECTED) && b.lists(a, CONNECTION_STATUS_CONNECTED));
}

INSTANTIATE_TEST_SUITE_P(, CrossingLinks,
                         ::testing::Values(CrossingCase{"offered_by_the_winner", true},
                                           CrossingCase{"offered_by_the_other", false}),
                         pelu::test::CaseName());

// The other core is stopped (SIGSTOP) past the link's silence: this side tries it while it is
// stopped; continued, both list each other connected again by themselves and a file goes through.
TEST(StoppedPeer, IsLinkedAgainOnceItRunsAgain)
{
    QTemporaryDir homeA;
    QTemporaryDir homeP;
    RunningCore a(homeA.path().toStdString(), "A", quickRelink());
    PeerProcess p;
    ASSERT_TRUE(
        p.start(homeP.path(), {QStringLiteral("--name"), QStringLiteral("P"), QStringLiteral("--auto-accept")}));
    const std::string idP = p.peerId().toStdString();
    const std::string idA = a.deviceId();
    const auto r = a.connectAt(idP, p.port());
    ASSERT_EQ(a.code(r), core2host::OK) << r.metadata().errinfo();

    p.freeze(true);
    ASSERT_TRUE(a.waitStatus(idP, CONNECTION_STATUS_DISCONNECTED, 20s));
    const std::string tried = "peer " + idP + " not linked again";
    ASSERT_TRUE(pollUntil([&] { return countOf(readCoreLog(homeA.path()), tried) >= 2; }));
    p.freeze(false);

    const auto pListsA = [&] {
        for (const QString& line : p.devices())
            if (PeerProcess::field(line, QStringLiteral("id")).toStdString() == idA)
                return PeerProcess::field(line, QStringLiteral("status")) ==
                    QLatin1String("CONNECTION_STATUS_CONNECTED");
        return false;
    };
    ASSERT_TRUE(pollUntil([&] {
        const auto d = a.device(idP);
        return d && d->connectionstatus() == CONNECTION_STATUS_CONNECTED && pListsA();
    })) << "A:\n"
        << readCoreLog(homeA.path()) << "P:\n"
        << p.lines().join(QLatin1Char('\n')).toStdString() << "\n"
        << readCoreLog(homeP.path());

    // It accepts every offer itself.
    QTemporaryDir source;
    const uint64_t sent = offerFile(a, idP, source.filePath(QStringLiteral("after.bin")));
    ASSERT_NE(sent, 0u);
    EXPECT_TRUE(pollUntil([&] { return statusOf(a, true, sent) == TRANSFER_STATUS_COMPLETED; }));
    EXPECT_TRUE(p.quit());
}

// Tried again as soon as 50 ms after a loss, at most every 300 ms.
pelu::core::LinkTimings pacedRelink()
{
    pelu::core::LinkTimings t = quickRelink();
    t.relinkFirstMs = 50;
    t.relinkMaxMs = 300;
    return t;
}

// The other device vanishes without a goodbye (its goodbye is lost behind the cut) and never
// comes back: its tries come at most once per longest wait, and their log lines at most once
// a second with the ones held back counted, none for the links the tries open.
TEST(GoneForGood, IsTriedPacedWithPacedLines)
{
    Device a("A", pacedRelink());
    Device b("B", pacedRelink());
    linkThroughRelays(a, b);
    a.relay->cut();
    b.relay->cut();
    b.core.reset();
    ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    // From now on each try reaches nobody behind the relay and fails at once.
    b.relay->restore();

    const uint64_t before = b.relay->accepted();
    const size_t linesBefore = countOf(a.log(), b.id);
    const auto start = std::chrono::steady_clock::now();
    constexpr uint64_t kTries = 12;
    ASSERT_TRUE(pollUntil([&] { return b.relay->accepted() >= before + kTries; }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const uint64_t tries = b.relay->accepted() - before;
    // A try per 300 ms once the waits reach their most (the first three are shorter).
    EXPECT_LE(tries, static_cast<uint64_t>(took.count() / 300) + 4) << tries << " tries in " << took.count() << " ms";
    const std::string log = a.log();
    const size_t lines = countOf(log, b.id) - linesBefore;
    EXPECT_LE(lines, static_cast<size_t>(took.count() / 1000) + 2) << lines << " lines in " << took.count() << " ms";
    EXPECT_NE(log.find("more since)"), std::string::npos);
    EXPECT_FALSE(a.lists(b, CONNECTION_STATUS_CONNECTED));
}

struct EndCase {
    const char* name;
    // b quits (saying goodbye); else b's link is lost and a deletes it.
    bool quits;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotTriedAgain : public ::testing::TestWithParam<EndCase> {};

// A device that said goodbye, or that the user deleted, is never tried again, while another one
// lost meanwhile is tried over and over.
TEST_P(NotTriedAgain, AfterAGoodbyeOrADelete)
{
    Device a("A", pacedRelink());
    Device b("B", pacedRelink());
    Device c("C", pacedRelink());
    linkThroughRelays(a, b);
    linkThroughRelays(a, c);

    if (GetParam().quits) {
        b.core.reset();
        ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_DISCONNECTED, 10s));
        // Its close line may be held back by the pace of lines per address (the links the two
        // connects made closed just before): that b is never tried again is what counts.
    }
    a.relay->cut();
    b.relay->cut();
    c.relay->cut();
    ASSERT_TRUE(a.core->waitStatus(b.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    ASSERT_TRUE(a.core->waitStatus(c.id, CONNECTION_STATUS_DISCONNECTED, 10s));
    if (!GetParam().quits) {
        const auto r = a.core->call([&](auto& q) { q.mutable_deletedevice()->set_deviceid(b.id); });
        ASSERT_EQ(a.core->code(r), core2host::OK) << r.metadata().errinfo();
    }
    // A try of b under way at the delete may still reach its relay.
    const uint64_t triedB = b.relay->accepted() + (GetParam().quits ? 0 : 1);
    const uint64_t triedC = c.relay->accepted();
    ASSERT_TRUE(pollUntil([&] { return c.relay->accepted() >= triedC + 6; }));
    EXPECT_LE(b.relay->accepted(), triedB);
}

INSTANTIATE_TEST_SUITE_P(, NotTriedAgain, ::testing::Values(EndCase{"said_goodbye", true}, EndCase{"deleted", false}),
                         pelu::test::CaseName());

} // namespace
