// One DNS-SD session over a fake backend: start, announcement, browsing events, stop.
#include "discovery/discovery_errors.h"
#include "discovery/mdns_peer_discovery_session.h"

#include "discovery_test_support.h"
#include "fake_dns_sd.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace std::chrono_literals;
using dnssd::BrowseEventKind;
using dnssd::ServiceRecord;
using test::pumpUntil;
using testing::FakeBackend;
using testing::Gate;
using testing::LogLine;
using testing::RecordingLogger;

// Passes the gate first and looks at the failure afterwards, so a test can hold the question open,
// decide on the outcome meanwhile and then let it through.
class FakePeerInfo final : public LocalPeerInfoProvider {
public:
    QCoro::Task<LocalPeerInfo> getLocalPeerInfo() override
    {
        if (gate)
            co_await gate->wait();
        if (!failure.isEmpty())
            throw DiscoveryStateError(failure);
        // Hands out a copy, so `info` stays intact for a further call.
        co_return LocalPeerInfo(info);
    }
    LocalPeerInfo info{QStringLiteral("me1"), 40123};
    QString failure;
    Gate* gate = nullptr;
};

class FakeConnector final : public LanPeerConnector {
public:
    QCoro::Task<> connect(LanPeerConnectionRequest request) override
    {
        // Noted before the gate: a test can see that the attempt has begun while connect() is
        // still held.
        requests.push_back(request);
        if (gate)
            co_await gate->wait();
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
    }
    std::vector<LanPeerConnectionRequest> requests;
    Gate* gate = nullptr;
    QString failure;
};

class SessionTest : public ::testing::Test {
protected:
    SessionTest() { makeSession(); }

    // May be called again before the start to replace the session with one that has a shorter
    // time-out. The subscription is renewed with it, since events come from the session itself.
    void makeSession(std::chrono::milliseconds timeout = MdnsPeerDiscoverySession::defaultTimeout)
    {
        session = std::make_shared<MdnsPeerDiscoverySession>(connector, peerInfo, log, backend, timeout);
        subscription = session->events().subscribe([this](const PeerDiscoveryEvent& e) { events.push_back(e); });
    }

    void startAndWait()
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the test body
        // goes on.
        auto done = testing::launch(session->start());
        ASSERT_TRUE(pumpUntil([&] { return done->done; }));
        ASSERT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    }

    void stopAndWait()
    {
        auto done = testing::launch(session->stop());
        ASSERT_TRUE(pumpUntil([&] { return done->done; }));
    }

    // Throws when no browser has been built yet, so it is of use once start() has got that far.
    testing::FakeBrowser& browser() { return *backend.browsers.at(0); }

    // Name, host name and peer_id all follow from the id: "p1" gives "pelu-p1", "p1.local" and
    // "p1". The address and port are the same for every id.
    static ServiceRecord peerRecord(QString id = QStringLiteral("p1"))
    {
        ServiceRecord r;
        r.name = QStringLiteral("pelu-") + id;
        r.type = MdnsPeerDiscoverySession::serviceType;
        r.domain = QStringLiteral("local");
        r.hostName = id + QStringLiteral(".local");
        r.hostAddresses = {QStringLiteral("10.0.0.2")};
        r.port = 4000;
        r.attributes = {{QStringLiteral("peer_id"), id}};
        return r;
    }

    // Counts the events that hold alternative E of the event variant.
    template <typename E> int countOf() const
    {
        int n = 0;
        for (const auto& e : events)
            n += std::holds_alternative<E>(e) ? 1 : 0;
        return n;
    }

    // The log and the backend come before the session that is built on them, so the fixture lets
    // go of the session before they are destroyed.
    RecordingLogger log;
    FakeBackend backend;
    std::shared_ptr<FakePeerInfo> peerInfo = std::make_shared<FakePeerInfo>();
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
    std::shared_ptr<MdnsPeerDiscoverySession> session;
    std::vector<PeerDiscoveryEvent> events;
    Subscription subscription;
};

TEST_F(SessionTest, AnnouncesThenBrowsesAndLogsEachStep)
{
    startAndWait();

    ASSERT_EQ(backend.broadcasters.size(), 1u);
    const ServiceRecord& announced = backend.broadcasters[0]->record;
    EXPECT_EQ(announced.name, "pelu-me1");
    EXPECT_EQ(announced.type, "_pelu-core._tcp");
    EXPECT_EQ(announced.port, 40123);
    // The session announces no addresses of its own.
    EXPECT_TRUE(announced.hostAddresses.isEmpty());
    // The id goes out under two keys, and the comparison fixes their order as well.
    EXPECT_EQ(announced.attributes, (QList<dnssd::TextAttribute>{{"peer_id", "me1"}, {"pid", "me1"}}));
    EXPECT_TRUE(backend.broadcasters[0]->running);
    ASSERT_EQ(backend.browsers.size(), 1u);
    EXPECT_EQ(browser().type, "_pelu-core._tcp");
    EXPECT_TRUE(browser().running);

    // Exactly four lines, so an extra log line during the start fails the test as much as a
    // missing one.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], (LogLine{"INFO", "[Mdns] start requested: serviceType=_pelu-core._tcp", {}}));
    EXPECT_EQ(log.lines[1],
              (LogLine{"INFO",
                       "[Mdns] broadcast started: name=pelu-me1, type=_pelu-core._tcp, port=40123, "
                       "attributes=[peer_id, pid]",
                       {}}));
    EXPECT_EQ(log.lines[2], (LogLine{"INFO", "[Mdns] discovery started: type=_pelu-core._tcp", {}}));
    EXPECT_EQ(log.lines[3].level, "INFO");
    // The elapsed time differs from run to run, so a pattern takes the place of a whole-line
    // comparison.
    EXPECT_TRUE(
        log.lines[3].message.contains(QRegularExpression("^\\[Mdns\\] started, localPeerId=me1, elapsedMs=\\d+$")))
        << log.lines[3].message.toStdString();
}

TEST_F(SessionTest, ListenPortZeroSkipsTheAnnouncementButBrowses)
{
    // Nobody could connect to port 0, so announcing it would be useless, but this device can still
    // find others. The start counts as a success: startAndWait() fails on any error.
    peerInfo->info.listenPort = 0;
    startAndWait();
    EXPECT_TRUE(backend.broadcasters.empty());
    EXPECT_TRUE(browser().running);
    EXPECT_TRUE(log.has("WARN", "[Mdns] skip broadcast: listen port is invalid: 0"));
    EXPECT_EQ(log.count("[Mdns] discovery started: type=_pelu-core._tcp"), 1);
}

TEST_F(SessionTest, NoLocalPeerInfoFailsTheStartBeforeAnythingIsBuilt)
{
    peerInfo->failure = QStringLiteral("get local peer info failed: core not ready");
    auto done = testing::launch(session->start());
    ASSERT_TRUE(pumpUntil([&] { return done->done; }));
    // The provider's message reaches the caller of start() unchanged. The id and port come from
    // it, so it is asked before a broadcaster or browser exists and there is nothing to clean up.
    EXPECT_EQ(done->error, "get local peer info failed: core not ready");
    EXPECT_TRUE(backend.broadcasters.empty());
    EXPECT_TRUE(backend.browsers.empty());
}

TEST_F(SessionTest, FoundIsResolvedResolvedIsConnectedAndEmitted)
{
    startAndWait();
    // A found service merely leads to a request to resolve it; there is no event and no attempt
    // yet.
    browser().push(BrowseEventKind::serviceFound, peerRecord());
    ASSERT_TRUE(pumpUntil([&] { return browser().resolved.size() == 1; }));
    EXPECT_EQ(browser().resolved[0].name, "pelu-p1");
    EXPECT_TRUE(events.empty());

    browser().push(BrowseEventKind::serviceResolved, peerRecord());
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    // The event follows the attempt, so once it has arrived the request must already be in the
    // list.
    ASSERT_EQ(connector->requests.size(), 1u);
    EXPECT_EQ(connector->requests[0], (LanPeerConnectionRequest{"p1", "p1.local", {"10.0.0.2"}, 4000}));
    const auto* resolved = std::get_if<PeerDiscoveryServiceResolved>(&events[0]);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->service, (DiscoveredPeerService{"p1", "p1.local", {"10.0.0.2"}, 4000}));

    // Pushed together without waiting in between: the events must come out in the same order, and
    // the update is passed on although it leads to no second attempt.
    browser().push(BrowseEventKind::serviceUpdated, peerRecord());
    browser().push(BrowseEventKind::serviceLost, peerRecord());
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    EXPECT_TRUE(std::holds_alternative<PeerDiscoveryServiceUpdated>(events[1]));
    EXPECT_TRUE(std::holds_alternative<PeerDiscoveryServiceLost>(events[2]));
    // The update came within 3 s of the first attempt.
    EXPECT_EQ(connector->requests.size(), 1u);
}

TEST_F(SessionTest, OwnAnnouncementIsEmittedButNotConnected)
{
    startAndWait();
    // The same id that FakePeerInfo gives as the local one, as happens when a browser sees the
    // announcement of its own device.
    browser().push(BrowseEventKind::serviceResolved, peerRecord(QStringLiteral("me1")));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    EXPECT_TRUE(connector->requests.empty());
}

TEST_F(SessionTest, FailuresWhileHandlingBecomeErrorEvents)
{
    startAndWait();
    // Resolved and lost need a record. Without one each becomes an error event, and the session
    // goes on listening: the third failure and the record pushed further down are still handled.
    browser().push(BrowseEventKind::serviceResolved, std::nullopt);
    browser().push(BrowseEventKind::serviceLost, std::nullopt);
    browser().push(BrowseEventKind::browserFailed, std::nullopt, QStringLiteral("socket closed"));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    for (const auto& e : events)
        EXPECT_TRUE(std::holds_alternative<PeerDiscoveryError>(e));
    EXPECT_EQ(std::get<PeerDiscoveryError>(events[2]).error, "socket closed");

    // An error of the connector: an error event instead of the resolved one.
    events.clear();
    // Set after the start, as the connector reads it at each attempt.
    connector->failure = QStringLiteral("core refused");
    browser().push(BrowseEventKind::serviceResolved, peerRecord());
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    ASSERT_TRUE(std::holds_alternative<PeerDiscoveryError>(events[0]));
    EXPECT_EQ(std::get<PeerDiscoveryError>(events[0]).error, "core refused");
    EXPECT_EQ(countOf<PeerDiscoveryServiceResolved>(), 0);
}

TEST_F(SessionTest, ResolveFailedIsOnlyLogged)
{
    startAndWait();
    browser().push(BrowseEventKind::resolveFailed, peerRecord());
    ASSERT_TRUE(pumpUntil([&] { return log.has("WARN", "[Mdns] service resolve failed"); }));
    // The log line may come before an event would, so the loop runs a little longer to let an
    // unwanted one show up.
    testing::runFor(50ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(SessionTest, StopStopsEverythingOnceAndEndsTheEvents)
{
    startAndWait();
    stopAndWait();
    // The second stop must end normally and do nothing: one log line, and one stop call each for
    // the broadcaster and the browser.
    stopAndWait();
    EXPECT_EQ(log.count("[Mdns] stopped"), 1);
    EXPECT_EQ(backend.broadcasters[0]->stopCalls, 1);
    EXPECT_EQ(browser().stopCalls, 1);
    EXPECT_FALSE(backend.anythingActive());
    // The session also has to leave the browser's stream, or later events would still reach it.
    EXPECT_FALSE(browser().stream.hasListener());
}

TEST_F(SessionTest, AResolvedPeerStillConnectingWhenStoppedIsNotEmitted)
{
    Gate gate;
    connector->gate = &gate;
    startAndWait();
    browser().push(BrowseEventKind::serviceResolved, peerRecord());
    // The connector notes a request before it waits, so this is the moment when the attempt is
    // under way and held.
    ASSERT_TRUE(pumpUntil([&] { return connector->requests.size() == 1; }));
    // Must finish with the gate still closed: stopping does not wait for the attempt.
    stopAndWait();
    // The attempt now succeeds, but the session has stopped meanwhile and has to check that before
    // it emits the resolved peer.
    gate.open();
    testing::runFor(50ms);
    EXPECT_TRUE(events.empty());
}

// A stop that comes while start() is still under way: what start() builds afterwards never
// runs, and the session never announces.
struct StopDuringStartCase {
    const char* label;
    // A pointer to a member, so that one test body can set whichever of the backend's gates the
    // case names.
    Gate* FakeBackend::*gate; // the step that is held when stop() comes
};

void PrintTo(const StopDuringStartCase& c, std::ostream* os)
{
    *os << c.label;
}

class StopDuringStart : public SessionTest, public ::testing::WithParamInterface<StopDuringStartCase> {};

TEST_P(StopDuringStart, LeavesNothingRunning)
{
    Gate gate;
    backend.*(GetParam().gate) = &gate;
    auto started = testing::launch(session->start());
    // Waits until start() has really arrived at the chosen step; an earlier stop would test a
    // different moment.
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting == 1; }));
    stopAndWait();
    gate.open();
    // Being stopped is a normal end for start(): it completes without an error once the held step
    // is released.
    ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    testing::runFor(50ms);
    EXPECT_TRUE(started->error.isEmpty()) << started->error.toStdString();
    EXPECT_FALSE(backend.anythingActive());
    for (const auto& b : backend.browsers)
        EXPECT_FALSE(b->stream.hasListener());
    EXPECT_EQ(log.count("[Mdns] discovery started: type=_pelu-core._tcp"), 0);
}

// The steps come in the order in which start() passes them. In the two browser cases the
// announcement already runs when stop() comes, so it has to be withdrawn; in the first two no
// browser has been built yet.
INSTANTIATE_TEST_SUITE_P(
    Steps, StopDuringStart,
    ::testing::Values(StopDuringStartCase{"announcement initialising", &FakeBackend::broadcasterInitGate},
                      StopDuringStartCase{"announcement starting", &FakeBackend::broadcasterStartGate},
                      StopDuringStartCase{"browser initialising", &FakeBackend::browserInitGate},
                      StopDuringStartCase{"browser starting", &FakeBackend::browserStartGate}));

TEST_F(SessionTest, StopWhileAskingTheCoreBuildsNothing)
{
    Gate gate;
    peerInfo->gate = &gate;
    auto started = testing::launch(session->start());
    // Finishes while the provider still holds its answer. When the answer comes, start() has to
    // notice the stop before it builds a broadcaster.
    stopAndWait();
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    EXPECT_TRUE(backend.broadcasters.empty());
    EXPECT_TRUE(backend.browsers.empty());
}

// A step that times out runs on; what it finishes afterwards is stopped at once, also when
// nobody calls stop().
TEST_F(SessionTest, AnAnnouncementThatTimedOutIsWithdrawnWhenItCompletes)
{
    // These tests wait for a real time-out, so a short one keeps them quick.
    makeSession(100ms);
    Gate gate;
    backend.broadcasterStartGate = &gate;
    auto started = testing::launch(session->start());
    ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    EXPECT_EQ(started->error, "mDNS broadcast timed out after 100 ms");

    // Lets the start that was given up run to its end. The fake then marks itself as running, and
    // the session has to stop it although start() has long since failed.
    gate.open();
    testing::runFor(100ms);
    EXPECT_FALSE(backend.broadcasters[0]->running);
    EXPECT_TRUE(backend.broadcasters[0]->stopped);
    // The time-out of the announcement ended start(), so it did not get as far as browsing.
    EXPECT_TRUE(backend.browsers.empty());
}

TEST_F(SessionTest, ABrowserThatTimedOutIsStoppedWhenItCompletes)
{
    makeSession(100ms);
    Gate gate;
    backend.browserStartGate = &gate;
    auto started = testing::launch(session->start());
    ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    EXPECT_EQ(started->error, "mDNS discovery timed out after 100 ms");

    gate.open();
    testing::runFor(100ms);
    // The late start set this to true once the gate opened, so false means that the session
    // stopped the browser without being asked.
    EXPECT_FALSE(browser().running);
    EXPECT_TRUE(browser().stopped);
    EXPECT_FALSE(browser().stream.hasListener());
    // The announcement made before the time-out goes with the session's stop.
    stopAndWait();
    // Covers the broadcaster too, whose start had succeeded and which a failed browser start does
    // not withdraw by itself.
    EXPECT_FALSE(backend.anythingActive());
}

} // namespace
} // namespace pelu
