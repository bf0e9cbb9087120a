// Which resolved peers go to the core, and how often.
#include "discovery/peer_connection_coordinator.h"

#include "discovery_test_support.h"

#include <gtest/gtest.h>

#include <deque>

namespace pelu {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::RecordingLogger;

// Records every request; each attempt waits for its gate when one is queued.
class FakeConnector final : public LanPeerConnector {
public:
    // The request is noted before the wait, so an attempt held at a gate is counted already. What
    // gets past the coordinator's filters and its throttle ends up in this list, and the tests
    // judge by it. With no gate queued the attempt completes at once.
    QCoro::Task<> connect(LanPeerConnectionRequest request) override
    {
        requests.push_back(request);
        if (!gates.empty()) {
            Gate* gate = gates.front();
            // Taken out before the wait, so that a further attempt gets the next gate, or none,
            // and not this one again.
            gates.pop_front();
            co_await gate->wait();
        }
    }
    std::vector<LanPeerConnectionRequest> requests;
    // Not owned; a gate must live until the attempt waiting on it has ended.
    std::deque<Gate*> gates;
};

class CoordinatorTest : public ::testing::Test {
protected:
    // The clock given to the coordinator reads the fixture's now at each call, so a test moves
    // time by adding to that field.
    CoordinatorTest()
        : connector(std::make_shared<FakeConnector>()),
          coordinator(connector, QStringLiteral("self"), log, [this]() { return now; })
    {
    }

    // Runs handleResolvedService to its end (the fake connector answers at once).
    void report(const DiscoveredPeerService& service)
    {
        auto done = testing::launch(coordinator.handleResolvedService(service));
        ASSERT_TRUE(test::pumpUntil([&] { return done->done; }));
        ASSERT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    }

    static DiscoveredPeerService peer(QString id = QStringLiteral("p1"))
    {
        return DiscoveredPeerService{id, QStringLiteral("p1.local"), {QStringLiteral("10.0.0.2")}, 4000};
    }

    // In microseconds, so this is 1000 s. Each test begins here with a fixture of its own.
    std::chrono::microseconds now{1'000'000'000};
    RecordingLogger log;
    std::shared_ptr<FakeConnector> connector;
    // Declared last, because its constructor uses the log and the connector, and the clock it is
    // given reads now.
    PeerConnectionCoordinator coordinator;
};

// No request means that nothing may be sent, and an empty warning means that nothing may be
// logged. The two are separate: an empty peer id and the local device are skipped in silence, a
// bad port or a missing address with a line.
struct FilterCase {
    const char* label;
    DiscoveredPeerService service;
    std::optional<LanPeerConnectionRequest> request;
    QString warning;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.label;
}

class CoordinatorFilters : public CoordinatorTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(CoordinatorFilters, SendsOrSkipsWithTheRightLine)
{
    report(GetParam().service);
    if (GetParam().request) {
        ASSERT_EQ(connector->requests.size(), 1u);
        EXPECT_EQ(connector->requests[0], *GetParam().request);
    } else {
        EXPECT_TRUE(connector->requests.empty());
    }
    if (GetParam().warning.isEmpty()) {
        // Covers lines of any level, not just warnings.
        EXPECT_TRUE(log.lines.empty());
    } else {
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], (testing::LogLine{"WARN", GetParam().warning, {}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoordinatorFilters,
    ::testing::Values(
        FilterCase{"empty peer id", {" ", "h", {"10.0.0.2"}, 4000}, std::nullopt, {}},
        FilterCase{"the local device itself", {" self ", "h", {"10.0.0.2"}, 4000}, std::nullopt, {}},
        FilterCase{
            "port 0", {"p1", "h", {"10.0.0.2"}, 0}, std::nullopt, "[Mdns] skip connect: invalid port, peer=p1, port=0"},
        FilterCase{"negative port",
                   {"p1", "h", {"10.0.0.2"}, -1},
                   std::nullopt,
                   "[Mdns] skip connect: invalid port, peer=p1, port=-1"},
        FilterCase{"no host, no address after cleaning",
                   {"p1", "  ", {" ", ""}, 4000},
                   std::nullopt,
                   "[Mdns] skip connect: no host/ip, peer=p1"},
        FilterCase{"empty host, one address",
                   {"p1", "", {"10.0.0.2"}, 4000},
                   LanPeerConnectionRequest{"p1", "", {"10.0.0.2"}, 4000},
                   {}},
        FilterCase{"host only", {"p1", "h.local", {}, 4000}, LanPeerConnectionRequest{"p1", "h.local", {}, 4000}, {}},
        FilterCase{"everything trimmed, addresses cleaned in order",
                   {" p1 ", " h.local ", {" 10.0.0.3", "", "10.0.0.2", "10.0.0.3 ", "fe80::1"}, 4000},
                   LanPeerConnectionRequest{"p1", "h.local", {"10.0.0.3", "10.0.0.2", "fe80::1"}, 4000},
                   {}}));

TEST_F(CoordinatorTest, ThrottlesOnePeerToOneAttemptEveryThreeSeconds)
{
    report(peer()); // resolved
    // The attempts are judged at 0, 1, 2.999999 and 3 s. The skipped reports must not start the
    // interval again, or the one at 3 s would be held back too.
    now += 1s;
    report(peer()); // updated 1 s later
    EXPECT_EQ(connector->requests.size(), 1u);
    now += 1999999us; // 1 us short of 3 s after the first attempt
    report(peer());
    EXPECT_EQ(connector->requests.size(), 1u);
    now += 1us; // exactly 3 s
    report(peer());
    EXPECT_EQ(connector->requests.size(), 2u);
    // Another peer has a throttle of its own.
    report(peer(QStringLiteral("p2")));
    EXPECT_EQ(connector->requests.size(), 3u);
}

TEST_F(CoordinatorTest, OneAttemptPerPeerWhileItWaitsForTheCore)
{
    Gate gate;
    connector->gates.push_back(&gate);
    auto first = testing::launch(coordinator.handleResolvedService(peer()));
    now += 5s; // even past the interval, the running attempt blocks a second one
    // report() waits for its call to end, so this also shows that a skipped report returns at once
    // and does not queue behind the running attempt.
    report(peer());
    report(peer());
    EXPECT_FALSE(first->done);
    EXPECT_EQ(connector->requests.size(), 1u);

    gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return first->done; }));
    // The recorded time is that of the first attempt: 5 s have passed, so the next one goes.
    report(peer());
    EXPECT_EQ(connector->requests.size(), 2u);
}

TEST_F(CoordinatorTest, ALostPeerIsTriedAgainAtOnce)
{
    report(peer());
    now += 500ms;
    // At 500 ms the throttle would still hold the peer back; the loss has to clear its recorded
    // time.
    coordinator.handleLostService(peer());
    report(peer());
    EXPECT_EQ(connector->requests.size(), 2u);
}

TEST_F(CoordinatorTest, AConnectorErrorIsPassedOnAndTheNextReportAfterThreeSecondsRetries)
{
    Gate gate;
    connector->gates.push_back(&gate);
    auto first = testing::launch(coordinator.handleResolvedService(peer()));
    // Ends the wait with an error, which leaves connect() and must come out of
    // handleResolvedService unchanged.
    gate.fail(QStringLiteral("core gone"));
    ASSERT_TRUE(test::pumpUntil([&] { return first->done; }));
    EXPECT_EQ(first->error, "core gone");

    now += 2s;
    report(peer()); // no longer in flight, but still within 3 s
    EXPECT_EQ(connector->requests.size(), 1u);
    // Now 3 s after the failed attempt. That the request goes out shows the peer is no longer
    // marked as running, although the attempt ended with an exception.
    now += 1s;
    report(peer());
    EXPECT_EQ(connector->requests.size(), 2u);
}

} // namespace
} // namespace pelu
