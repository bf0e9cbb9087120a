// A neighbour announcing made-up devices over DNS-SD, through a session over a fake browser:
// what reaches the core stays bounded per address and in all, and honest devices still link.
#include "discovery/mdns_peer_discovery_session.h"

#include "discovery_test_support.h"
#include "fake_dns_sd.h"
#include "manual_timers.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using dnssd::BrowseEventKind;
using dnssd::ServiceRecord;
using test::pumpUntil;
using testing::FakeBackend;
using testing::RecordingLogger;

// Keeps the requests in the order they arrive and finishes at once, so no attempt is held up by an
// earlier one and the tests can judge the session by this list alone.
class CountingConnector final : public LanPeerConnector {
public:
    QCoro::Task<> connect(LanPeerConnectionRequest request) override
    {
        requests.push_back(request);
        co_return;
    }
    int toward(const QString& ip) const
    {
        // A request counts once when `ip` is anywhere among its addresses.
        return int(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.ips.contains(ip); }));
    }
    bool linked(const QString& peerId) const
    {
        return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.remotePeerId == peerId; });
    }
    std::vector<LanPeerConnectionRequest> requests;
};

// The id differs from those the tests announce, so none of the devices is taken for the session's
// own announcement, which is not connected. The port is not zero, as the session skips its
// announcement for a zero port.
class FixedPeerInfo final : public LocalPeerInfoProvider {
public:
    QCoro::Task<LocalPeerInfo> getLocalPeerInfo() override { co_return LocalPeerInfo{QStringLiteral("me1"), 40123}; }
};

// The peer id travels in the peer_id attribute; the name merely repeats it behind a prefix. Host
// and address are given separately so that a flood can vary one and keep the other.
ServiceRecord announced(const QString& id, const QString& host, const QString& ip)
{
    ServiceRecord r;
    r.name = QStringLiteral("pelu-") + id;
    r.type = MdnsPeerDiscoverySession::serviceType;
    r.domain = QStringLiteral("local");
    r.hostName = host;
    r.hostAddresses = {ip};
    r.port = 4000;
    r.attributes = {{QStringLiteral("peer_id"), id}};
    return r;
}

class DiscoveryFlood : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the manual timers the waiting attempts follow the test's clock, and half a minute
        // of flooding takes no half minute to run.
        session = std::make_shared<MdnsPeerDiscoverySession>(connector, std::make_shared<FixedPeerInfo>(), log, backend,
                                                             MdnsPeerDiscoverySession::defaultTimeout, timers);
        // Counts events of every kind. A report that leads to no attempt still ends in an event,
        // which is what lets announce() wait for it.
        subscription = session->events().subscribe([this](const PeerDiscoveryEvent&) { ++handled; });
        auto started = testing::launch(session->start());
        ASSERT_TRUE(pumpUntil([&] { return started->done; }));
        ASSERT_TRUE(started->error.isEmpty()) << started->error.toStdString();
    }

    // Reports the record resolved and waits until the session has handled it.
    void announce(const ServiceRecord& record)
    {
        // Read before the push, so that an event handled right away is not missed.
        const int before = handled;
        backend.browsers.at(0)->push(BrowseEventKind::serviceResolved, record);
        ASSERT_TRUE(pumpUntil([&] { return handled > before; }));
    }

    // `count` made-up devices over `seconds`, the address of each given by `address(i)`; `during`
    // runs halfway.
    template <typename Address, typename During> void flood(int count, int seconds, Address address, During during)
    {
        // Whole milliseconds: 2000 devices over 30 seconds give 30000 / 2000 = 15 ms between two
        // announcements. `count` must not be zero, and with more devices than milliseconds the
        // step would be 0 and the clock would stand still.
        const long long step = seconds * 1000LL / count;
        for (int i = 0; i < count; ++i) {
            // Ahead of announcement number count / 2: for 2000 devices at 15 ms that is number
            // 1000, with 15 seconds of flooding behind it.
            if (i == count / 2)
                during();
            announce(announced(QStringLiteral("fake%1").arg(i), QStringLiteral("fake%1.local").arg(i), address(i)));
            // The clock moves once the announcement has been handled; pumping then lets work
            // queued by due timers run before the next device comes.
            timers.advance(step);
            test::pumpQueued();
        }
    }

    int passedOverLines() const
    {
        return int(std::count_if(log.lines.begin(), log.lines.end(), [](const testing::LogLine& l) {
            // Compares the beginning of the message alone, so whatever detail follows it does not
            // matter.
            return l.message.startsWith(QStringLiteral("[Mdns] skip connect: too many attempts"));
        }));
    }

    test::ManualTimerSource timers;
    RecordingLogger log;
    FakeBackend backend;
    std::shared_ptr<CountingConnector> connector = std::make_shared<CountingConnector>();
    std::shared_ptr<MdnsPeerDiscoverySession> session;
    Subscription subscription;
    int handled = 0;
};

TEST_F(DiscoveryFlood, OneAddressGetsFewAttemptsWhileHonestDevicesLinkAtOnce)
{
    const QString flooder = QStringLiteral("10.0.9.9");
    // Every made-up device has a new id and host name but the same address, so a limit per peer or
    // per host name would not hold them back; the limit per address must.
    flood(
        2000, 30, [&](int) { return flooder; },
        [&] {
            announce(announced(QStringLiteral("honest1"), QStringLiteral("honest1.local"), "10.0.0.2"));
            // Checked as soon as the announcement has been handled, without moving the clock: the
            // honest device has to go at once and not from the waiting room, although the flood
            // has already run for 15 seconds.
            EXPECT_TRUE(connector->linked(QStringLiteral("honest1"))) << "not linked during the flood";
        });
    // A burst, then about one a second: far below a connection per announcement.
    EXPECT_LE(connector->toward(flooder), 100);
    // With 4 at once and about one a second for 30 seconds, some 34 attempts are expected. The two
    // bounds leave room around that number and still tell a held back address from an open one,
    // which would get 2000.
    EXPECT_GE(connector->toward(flooder), 20) << "the address is held back, not shut out";
    // What was passed over is told in a few lines, not one per announcement.
    EXPECT_GE(passedOverLines(), 1);
    EXPECT_LE(passedOverLines(), 5);

    announce(announced(QStringLiteral("honest2"), QStringLiteral("honest2.local"), "10.0.0.3"));
    EXPECT_TRUE(connector->linked(QStringLiteral("honest2"))) << "not linked after the flood";
}

TEST_F(DiscoveryFlood, ManyAddressesAreHeldToATotalRate)
{
    flood(
        2000, 30, [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1); }, [] {});
    EXPECT_LE(int(connector->requests.size()), 300);
    // The lower bound catches a total limit that stops dialling altogether once its first
    // allowance is spent.
    EXPECT_GE(int(connector->requests.size()), 200);
}

TEST_F(DiscoveryFlood, DevicesOverTheBudgetOfTheirAddressGoLaterInOrder)
{
    // The clock stands still during these six reports, so d0 to d3 use up the burst and d4 and d5
    // are left waiting.
    for (int i = 0; i < 6; ++i)
        announce(announced(QStringLiteral("d%1").arg(i), QStringLiteral("d%1.local").arg(i), "10.0.0.7"));
    ASSERT_EQ(connector->requests.size(), 4u);
    timers.advanceUntil([&] { return connector->requests.size() == 5; }, 5000, 50);
    EXPECT_EQ(connector->requests.back().remotePeerId, "d4");
    EXPECT_GE(timers.now(), 1000);
    // One place comes free per second: d4 goes after the first and d5 after the second, in the
    // order they were reported.
    timers.advanceUntil([&] { return connector->requests.size() == 6; }, 5000, 50);
    EXPECT_EQ(connector->requests.back().remotePeerId, "d5");
    EXPECT_GE(timers.now(), 2000);
}

TEST_F(DiscoveryFlood, APeerReportedAgainWhileItWaitsKeepsEveryAddressWithinItsWaitingBound)
{
    const QString full = QStringLiteral("10.0.0.7");
    const QString other = QStringLiteral("10.0.0.8");
    // A burst goes to each address; behind it the first one's waiting room fills up and one
    // waits at the second.
    for (int i = 0; i < DialBudget::addressBurst + DialBudget::maxWaitingPerAddress; ++i)
        announce(announced(QStringLiteral("d%1").arg(i), QStringLiteral("d%1.local").arg(i), full));
    // One more than the burst, hence `<=`: the last device finds the budget of this address spent
    // and waits.
    for (int i = 0; i <= DialBudget::addressBurst; ++i)
        announce(announced(QStringLiteral("e%1").arg(i), QStringLiteral("e%1.local").arg(i), other));
    // The id of that last device, the one still waiting at the second address.
    const QString moved = QStringLiteral("e%1").arg(DialBudget::addressBurst);
    // The one waiting at the second address is reported again at the first.
    announce(announced(moved, moved + QStringLiteral(".local"), full));

    // Long enough for every waiting attempt to go.
    timers.advanceUntil([] { return false; }, 30'000, 100);
    // The moved device reaches neither address. The first one's waiting room was full, so its
    // count stays at the burst plus those already waiting, and by the new report it gave up its
    // place at the second.
    EXPECT_EQ(connector->toward(full), DialBudget::addressBurst + DialBudget::maxWaitingPerAddress);
    EXPECT_EQ(connector->toward(other), DialBudget::addressBurst);
    // The moved device is the one report that was passed over; those that merely wait are not
    // logged this way.
    EXPECT_EQ(passedOverLines(), 1);
}

TEST_F(DiscoveryFlood, WaitingDevicesAreForgottenWhenLostOrWhenTheSessionStops)
{
    // Seven devices at one address: d0 to d3 go at once, d4, d5 and d6 wait.
    for (int i = 0; i < 7; ++i)
        announce(announced(QStringLiteral("d%1").arg(i), QStringLiteral("d%1.local").arg(i), "10.0.0.7"));
    ASSERT_EQ(connector->requests.size(), 4u);
    const int before = handled;
    backend.browsers.at(0)->push(BrowseEventKind::serviceLost,
                                 announced(QStringLiteral("d4"), QStringLiteral("d4.local"), "10.0.0.7"));
    ASSERT_TRUE(pumpUntil([&] { return handled > before; }));
    timers.advanceUntil([&] { return connector->requests.size() == 5; }, 5000, 50);
    // d4 was next in line. Its loss takes it out of the waiting room, so the free place goes to d5
    // and is not spent on a device that has left.
    EXPECT_EQ(connector->requests.back().remotePeerId, "d5");

    auto stopped = testing::launch(session->stop());
    ASSERT_TRUE(pumpUntil([&] { return stopped->done; }));
    // d6 still waits when the session stops. Ten seconds would be ample for it to go at one a
    // second, so a count that stays at 5 shows that stopping emptied the waiting room.
    timers.advance(10'000);
    test::pumpQueued();
    EXPECT_EQ(connector->requests.size(), 5u);
}

} // namespace
} // namespace pelu
