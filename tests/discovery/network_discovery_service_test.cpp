// The process-wide service: one start, one log line per discovery event, one stop.
#include "discovery/network_discovery_service.h"

#include "discovery_test_support.h"
#include "fake_dns_sd.h"
#include "fake_platform.h"
#include "manual_timers.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using testing::LogLine;
using testing::RecordingLogger;

// Pairs an event with the exact log line it must give: level, message and detail. The detail is
// filled for the error row alone. The table calls the logging directly, while the last test drives
// the whole service on fakes and reads the same kind of recording logger.
struct LogCase {
    const char* label;
    NetworkDiscoveryEvent event;
    LogLine line;
};

void PrintTo(const LogCase& c, std::ostream* os)
{
    *os << c.label;
}

class EventLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(EventLog, WritesOneLineAtItsLevel)
{
    RecordingLogger log;
    // Called on the class, so the table leaves the process-wide instance alone and can run before
    // or after the test that starts it.
    NetworkDiscoveryService::logEvent(log, GetParam().event);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], GetParam().line);
}

// Two addresses, so that the separator in the "resolved" line is checked as well.
const DiscoveredPeerService kPeer{"p1", "p1.local", {"10.0.0.2", "fe80::1"}, 4000};

INSTANTIATE_TEST_SUITE_P(
    Table, EventLog,
    ::testing::Values(
        LogCase{"restart",
                DiscoveryRestartRequested{DiscoveryRestartReason::initialStart},
                {"INFO", "[Discovery] restart requested: reason=initialStart", {}}},
        LogCase{"restart on change",
                DiscoveryRestartRequested{DiscoveryRestartReason::connectivityChanged},
                {"INFO", "[Discovery] restart requested: reason=connectivityChanged", {}}},
        LogCase{"restart on resume",
                DiscoveryRestartRequested{DiscoveryRestartReason::appResumed},
                {"INFO", "[Discovery] restart requested: reason=appResumed", {}}},
        LogCase{"started", DiscoveryScanningStarted{}, {"INFO", "[Discovery] scanning started", {}}},
        LogCase{"stopped",
                DiscoveryScanningStopped{DiscoveryStopReason::noNetwork},
                {"INFO", "[Discovery] scanning stopped: reason=noNetwork", {}}},
        LogCase{"stopped on error",
                DiscoveryScanningStopped{DiscoveryStopReason::error},
                {"INFO", "[Discovery] scanning stopped: reason=error", {}}},
        LogCase{
            "resolved",
            DiscoveryServiceResolved{kPeer},
            {"DEBUG", "[Discovery] service resolved: peer=p1, host=p1.local, ips=[10.0.0.2, fe80::1], port=4000", {}}},
        LogCase{"updated", DiscoveryServiceUpdated{kPeer}, {"DEBUG", "[Discovery] service updated: peer=p1", {}}},
        LogCase{"lost", DiscoveryServiceLost{kPeer}, {"INFO", "[Discovery] service lost: peer=p1", {}}},
        LogCase{"error",
                DiscoveryError{"local peer id is empty", "where it failed"},
                {"ERROR", "[Discovery] error: local peer id is empty", "where it failed"}}));

// Answers at once. The id "me" comes back further down in the announced name "pelu-me" and in the
// "[Mdns] started" line.
class NoCore final : public LocalPeerInfoProvider {
public:
    QCoro::Task<LocalPeerInfo> getLocalPeerInfo() override { co_return LocalPeerInfo{"me", 1}; }
};

class NoConnect final : public LanPeerConnector {
public:
    QCoro::Task<> connect(LanPeerConnectionRequest) override { co_return; }
};

// The singleton can start only once per process: this is the only test that starts it.
TEST(NetworkDiscoveryService, StartsOnceAndLogsEveryEvent)
{
    RecordingLogger log;
    testing::FakeBackend backend;
    testing::FakeLifecycle lifecycle;
    auto monitor = std::make_shared<testing::FakeMonitor>();
    // Without a network the first start builds no session, so the backend must still be untouched
    // when it ends.
    monitor->kinds = {NetworkConnectivityKind::none};
    NetworkDiscoveryService& service = NetworkDiscoveryService::instance();
    // The service outlives the test; so does its clock.
    static test::ManualTimerSource timers;
    // Must come before the first start, which works with these parts.
    service.setParts(
        {std::make_shared<NoCore>(), std::make_shared<NoConnect>(), monitor, &backend, &lifecycle, &log, &timers});

    auto first = testing::launch(service.start());
    auto second = testing::launch(service.start());
    EXPECT_TRUE(second->done); // the controller exists already
    // Moves the manual clock on until the first start is done, by 10000 ms at most, so a start
    // that hangs fails the test.
    ASSERT_TRUE(timers.advanceUntil([&] { return first->done; }, 10000));
    EXPECT_TRUE(first->error.isEmpty()) << first->error.toStdString();
    test::pumpQueued();

    // Two starts, yet one request and one stop are logged: the second call added nothing.
    EXPECT_EQ(log.messages(),
              (QStringList{"[Discovery] restart requested: reason=initialStart",
                           "[Discovery] scanning stopped: reason=noNetwork"}));
    EXPECT_NE(service.controller(), nullptr);
    EXPECT_EQ(lifecycle.observers.size(), 1u);
    EXPECT_EQ(monitor->checks, 1);
    EXPECT_TRUE(backend.broadcasters.empty());
    EXPECT_EQ(service.connectivityMonitor(), monitor);

    // A usable network later: the service's sessions announce on the given backend.
    monitor->kinds = {NetworkConnectivityKind::ethernet};
    // The clock has moved already, so the delay is measured as a difference.
    const long long changedAt = timers.now();
    monitor->stream.add({NetworkConnectivityKind::ethernet});
    ASSERT_TRUE(timers.advanceUntil([&] { return log.count("[Discovery] scanning started") == 1; }, 10000));
    // The debounce of 1000 ms and the pause of 500 ms add up to 1500 ms from the change to the new
    // scan.
    EXPECT_EQ(timers.now() - changedAt,
              (NetworkDiscoveryController::debounceDelay + NetworkDiscoveryController::restartPause).count());
    ASSERT_EQ(backend.broadcasters.size(), 1u);
    EXPECT_EQ(backend.broadcasters[0]->record.name, "pelu-me");
    // The session's start took no time on the clock.
    EXPECT_EQ(log.count("[Mdns] started, localPeerId=me, elapsedMs=0"), 1);

    // The application quits: the session's announcement and browsing stop once, then the
    // backend shuts down (its goodbyes go out).
    ASSERT_EQ(backend.browsers.size(), 1u);
    // Without this the check after the stop would prove nothing, as a backend with nothing active
    // would pass it too.
    ASSERT_TRUE(backend.anythingActive());
    // True says that the stop ended in time, not that it went well: the stop test gets true after
    // a failed shutdown too. The manual clock is not moved here, so the stop cannot depend on one
    // of its timers.
    EXPECT_TRUE(service.stopWithin(std::chrono::milliseconds(500)));
    EXPECT_TRUE(service.isStopped());
    EXPECT_FALSE(backend.anythingActive());
    EXPECT_EQ(backend.broadcasters[0]->stopCalls, 1);
    EXPECT_EQ(backend.browsers[0]->stopCalls, 1);
    EXPECT_EQ(backend.shutdowns, 1);
    const QStringList lines = log.messages();
    // Guards the mid() below, whose start would be negative with fewer than two lines. The
    // session's own line must come before that of the service, as the session ends first.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"[Mdns] stopped", "[Discovery] stopped"}));
    EXPECT_TRUE(lifecycle.observers.empty());
    EXPECT_FALSE(monitor->stream.hasListener());

    // A second stop, and a start after the stop, do nothing.
    EXPECT_TRUE(service.stopWithin(std::chrono::milliseconds(500)));
    auto stopAgain = testing::launch(service.stop());
    auto startAgain = testing::launch(service.start());
    EXPECT_TRUE(stopAgain->done);
    EXPECT_TRUE(startAgain->done);
    // Past any debounce and pause that could still be pending: nothing runs.
    timers.advance(10000);
    test::pumpQueued();
    // The counts are the same as after the first stop, so neither the second stop nor the late
    // start reached the session or the backend again.
    EXPECT_EQ(backend.broadcasters[0]->stopCalls, 1);
    EXPECT_EQ(backend.browsers[0]->stopCalls, 1);
    EXPECT_EQ(backend.shutdowns, 1);
    EXPECT_EQ(backend.broadcasters.size(), 1u);
    EXPECT_EQ(log.count("[Mdns] stopped"), 1);
    EXPECT_EQ(log.count("[Discovery] stopped"), 1);
}

} // namespace
} // namespace pelu
