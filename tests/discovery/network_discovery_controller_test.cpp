// Restarts of discovery: order, debounce, pause, generations, lifecycle, failures.
#include "discovery/network_discovery_controller.h"

#include "discovery_test_support.h"
#include "fake_platform.h"
#include "manual_timers.h"

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using Kind = NetworkConnectivityKind;
using testing::FakeLifecycle;
using testing::FakeMonitor;

// What happened, in order, across all sessions: "build 1", "start 1", "stop 1", ...
using Journal = std::vector<std::string>;

// Stands in for the session that the controller gets from its factory. All sessions write to one
// journal, so the order of steps across sessions can be compared as a single list. A test sets the
// gate and the failures through the fixture's prepare hook, which runs before the controller is
// handed the session.
class FakeSession final : public PeerDiscoverySession {
public:
    FakeSession(int sessionNumber, Journal& sessionJournal) : number(sessionNumber), journal(sessionJournal) {}

    // The journal line comes first, so a start that hangs or fails still counts as started. The
    // gate is passed before the failure is thrown, which lets a test hold a start open and make it
    // fail later.
    QCoro::Task<> start() override
    {
        journal.push_back("start " + std::to_string(number));
        if (startGate)
            co_await startGate->wait();
        if (!startFailure.isEmpty())
            throw std::runtime_error(startFailure.toStdString());
    }
    QCoro::Task<> stop() override
    {
        journal.push_back("stop " + std::to_string(number));
        // Set before the failure is thrown, so a session whose stop fails still counts as stopped.
        stopped = true;
        if (!stopFailure.isEmpty())
            throw std::runtime_error(stopFailure.toStdString());
        // Makes the body a coroutine even though nothing is awaited: the exception above is kept
        // in the task and comes out where the task is awaited, not at the call of stop().
        co_return;
    }
    BroadcastStream<PeerDiscoveryEvent>& events() override { return stream; }

    int number;
    // Belongs to the fixture and must outlive the session.
    Journal& journal;
    BroadcastStream<PeerDiscoveryEvent> stream;
    // Not owned. Null lets the start run straight through; otherwise the gate must live until the
    // wait on it has ended.
    Gate* startGate = nullptr;
    QString startFailure;
    QString stopFailure;
    bool stopped = false;
};

// Turns an event into a short text, so that a whole sequence can be compared with one QStringList.
// Host, addresses and the error's trace are left out, so comparisons made through this text do not
// check them.
QString describe(const NetworkDiscoveryEvent& event)
{
    if (const auto* e = std::get_if<DiscoveryRestartRequested>(&event)) {
        return "restart " + toString(e->reason);
    }
    if (std::holds_alternative<DiscoveryScanningStarted>(event))
        return "started";
    if (const auto* e = std::get_if<DiscoveryScanningStopped>(&event)) {
        return "stopped " + toString(e->reason);
    }
    if (const auto* e = std::get_if<DiscoveryServiceResolved>(&event))
        return "resolved " + e->service.peerId;
    if (const auto* e = std::get_if<DiscoveryServiceUpdated>(&event))
        return "updated " + e->service.peerId;
    if (const auto* e = std::get_if<DiscoveryServiceLost>(&event))
        return "lost " + e->service.peerId;
    if (const auto* e = std::get_if<DiscoveryError>(&event))
        return "error " + e->error;
    // An alternative not handled above shows up as this text in a comparison and does not vanish
    // from the list.
    return "?";
}

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
        : controller(
              monitor,
              [this]() -> std::shared_ptr<PeerDiscoverySession> {
                  // The session is added to the list further down, so the size is still that of
                  // the earlier ones: the first session gets number 1, the second number 2.
                  auto s = std::make_shared<FakeSession>(int(sessions.size()) + 1, journal);
                  journal.push_back("build " + std::to_string(s->number));
                  if (prepare)
                      prepare(*s);
                  sessions.push_back(s);
                  return s;
              },
              lifecycle, timers)
    {
        // Done in the constructor's body, when events and resolved exist already, and before a
        // test can call start(), so the first event of a start is recorded too.
        subscription = controller.events().subscribe([this](const NetworkDiscoveryEvent& e) {
            events.append(describe(e));
            if (const auto* r = std::get_if<DiscoveryServiceResolved>(&e))
                resolved.push_back(r->service);
        });
    }

    // Does not wait: the start is still in its pause when this returns, and the caller looks at
    // the completion after moving the clock.
    std::shared_ptr<testing::Completion> startController() { return testing::launch(controller.start()); }

    // Handles what the event loop holds (session events, resumed waits), without waiting for more.
    static void drain()
    {
        // Handling one event can post another, for example when a resumed wait goes on to queue
        // more work, so one round may not be enough. The fixed number of rounds ends the loop even
        // if events keep coming.
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    // Moves the controller's clock on and handles what that set off.
    void pass(std::chrono::milliseconds duration)
    {
        // Whatever is queued must run before the clock moves. A connectivity change just added to
        // the stream has to set its delay at the present time; handled after the jump, its delay
        // would begin too late and the times in the tests would be off.
        drain();
        timers.advance(duration.count());
        drain();
    }

    // One pause of manual time is enough for a whole start. The ASSERT lines leave just this
    // helper when they fail; the calling test goes on after them.
    void startAndWait()
    {
        auto done = startController();
        pass(NetworkDiscoveryController::restartPause);
        ASSERT_TRUE(done->done);
        ASSERT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    }

    static PeerDiscoveryServiceResolved resolvedPeer(QString id)
    {
        return PeerDiscoveryServiceResolved{DiscoveredPeerService{id, "h", {"10.0.0.2"}, 4000}};
    }

    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    FakeLifecycle lifecycle;
    // This clock stands still until pass() advances it, so the tests can check a delay to the
    // millisecond without waiting for real.
    test::ManualTimerSource timers;
    Journal journal;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    // Empty unless a test sets it. It is looked up each time a session is built, so it applies to
    // later sessions as well; a test that wants one session to differ must check its number.
    std::function<void(FakeSession&)> prepare;
    // Declared after the monitor, lifecycle, timers, journal, sessions and prepare, since its
    // constructor takes some of them and its factory uses the others. They are also destroyed
    // after it.
    NetworkDiscoveryController controller;
    QStringList events;
    std::vector<DiscoveredPeerService> resolved;
    // Last member, so it is destroyed before events and resolved, which its callback writes to.
    Subscription subscription;
};

TEST_F(ControllerTest, FirstStartPausesThenRunsOneSession)
{
    auto done = startController();
    // 499 ms and then 1 ms pin the pause to exactly 500 ms. "stopped restarting" is already sent
    // before the pause, although no session was running.
    pass(499ms);
    EXPECT_FALSE(done->done);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(events, (QStringList{"restart initialStart", "stopped restarting"}));
    pass(1ms);
    ASSERT_TRUE(done->done);
    EXPECT_EQ(events, (QStringList{"restart initialStart", "stopped restarting", "started"}));
    EXPECT_EQ(journal, (Journal{"build 1", "start 1"}));
    EXPECT_EQ(lifecycle.observers.size(), 1u);
    EXPECT_TRUE(monitor->stream.hasListener());
}

TEST_F(ControllerTest, StartingTwiceRegistersOnce)
{
    auto first = startController();
    // The second call comes while the first start is still under way. Both must complete, yet
    // share one observer, one connectivity check and one session.
    auto second = startController();
    pass(NetworkDiscoveryController::restartPause);
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(lifecycle.observers.size(), 1u);
    EXPECT_EQ(monitor->checks, 1);
    EXPECT_EQ(sessions.size(), 1u);
}

class NoNetworkStart : public ControllerTest, public ::testing::WithParamInterface<QList<Kind>> {};

TEST_P(NoNetworkStart, StopsWithNoNetworkAndBuildsNoSession)
{
    monitor->kinds = GetParam();
    // Having no network is not a failure: the start completes without an error.
    startAndWait();
    EXPECT_EQ(events, (QStringList{"restart initialStart", "stopped noNetwork"}));
    EXPECT_TRUE(sessions.empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, NoNetworkStart,
                         ::testing::Values(QList<Kind>{}, QList<Kind>{Kind::none},
                                           QList<Kind>{Kind::none, Kind::none}));

TEST(UsableNetwork, AnyKindButNoneCounts)
{
    EXPECT_FALSE(NetworkDiscoveryController::_hasUsableNetwork({}));
    EXPECT_FALSE(NetworkDiscoveryController::_hasUsableNetwork({Kind::none}));
    // The kinds are listed by hand, so a new one is covered after it is added here. Each is tried
    // alone and next to none, because a none in the list must not hide a usable kind.
    for (Kind k :
         {Kind::bluetooth, Kind::wifi, Kind::ethernet, Kind::mobile, Kind::vpn, Kind::satellite, Kind::other}) {
        EXPECT_TRUE(NetworkDiscoveryController::_hasUsableNetwork({k})) << toString(k).toStdString();
        EXPECT_TRUE(NetworkDiscoveryController::_hasUsableNetwork({Kind::none, k}));
    }
}

TEST_F(ControllerTest, ARestartStopsTheRunningSessionBeforeBuildingTheNext)
{
    startAndWait();
    // The journal is left as it is, so the comparison below also shows that session 1 is stopped
    // before session 2 is built.
    events.clear();
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(NetworkDiscoveryController::restartPause);
    EXPECT_EQ(events, (QStringList{"restart appResumed", "stopped restarting", "started"}));
    EXPECT_EQ(journal, (Journal{"build 1", "start 1", "stop 1", "build 2", "start 2"}));
}

TEST_F(ControllerTest, ABurstOfConnectivityChangesGivesOneRestartWithTheLastList)
{
    startAndWait();
    events.clear();
    // The changes come at 0, 300 and 600 ms. The debounce is 1000 ms from the last one, so the
    // restart is due at 1600 ms: nothing at 1599, both events at 1600. Without a usable network no
    // pause follows.
    monitor->stream.add({Kind::wifi});
    pass(300ms);
    monitor->stream.add({Kind::ethernet});
    pass(300ms);
    monitor->stream.add({Kind::none}); // the last list decides
    pass(999ms);
    EXPECT_TRUE(events.isEmpty()); // each change started the delay again
    pass(1ms);
    EXPECT_EQ(events, (QStringList{"restart connectivityChanged", "stopped noNetwork"}));
    pass(2000ms);
    EXPECT_EQ(events.size(), 2); // no second restart
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->stopped);
}

TEST_F(ControllerTest, AReturnToTheForegroundRestartsAtOnceAndTheDebounceStillFires)
{
    // With the change at 0 ms and the return at 200 ms, the first restart is through its pause at
    // 700 ms. The pending delay ends at 1000 ms and its own pause at 1500 ms, so one change and
    // one return give two restarts and three sessions in all.
    startAndWait();
    events.clear();
    monitor->stream.add({Kind::wifi});
    pass(200ms);
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(NetworkDiscoveryController::restartPause);
    EXPECT_EQ(events, (QStringList{"restart appResumed", "stopped restarting", "started"}));
    // The delay runs from the change, not from the return.
    pass(299ms);
    EXPECT_EQ(events.size(), 3);
    pass(1ms + NetworkDiscoveryController::restartPause);
    EXPECT_EQ(events.mid(3), (QStringList{"restart connectivityChanged", "stopped restarting", "started"}));
    EXPECT_EQ(sessions.size(), 3u);
}

TEST_F(ControllerTest, OnlyResumedRestarts)
{
    startAndWait();
    events.clear();
    for (auto state : {AppLifecycleState::inactive, AppLifecycleState::hidden, AppLifecycleState::paused,
                       AppLifecycleState::detached}) {
        controller.didChangeAppLifecycleState(state);
    }
    // Longer than the debounce and the pause together (1500 ms), so a delayed restart would show
    // up as well.
    pass(2000ms);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(ControllerTest, ARestartDuringThePauseOfAnotherLeavesOneSession)
{
    startAndWait();
    events.clear();
    // Drops "build 1" and "start 1", so the journal begins with the restarts.
    journal.clear();
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(200ms); // the first restart is in its pause now
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    // With the returns at 0 and 200 ms, the first pause ends at 500 ms and the second at 700 ms.
    // The clock is at 500 ms after this step, and the next one reaches 700 ms.
    pass(300ms); // the first pause ends: overtaken, it builds nothing
    EXPECT_FALSE(events.contains("started"));
    pass(200ms);
    EXPECT_TRUE(events.contains("started"));
    pass(2000ms);
    EXPECT_EQ(events,
              (QStringList{"restart appResumed", "stopped restarting", "restart appResumed", "stopped restarting",
                           "started"}));
    // "stop 1" stands here once although "stopped restarting" was sent twice: the second restart
    // found no session left to stop.
    EXPECT_EQ(journal, (Journal{"stop 1", "build 2", "start 2"}));
}

TEST_F(ControllerTest, EventsOfAnOverTakenSessionAreDropped)
{
    startAndWait();
    sessions[0]->stream.add(resolvedPeer("p1"));
    drain();
    ASSERT_EQ(resolved.size(), 1u);

    // A newer restart begins; the old session still talks (it had not seen its stop yet).
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    // Lets the new restart begin without moving the clock, so the stale events below arrive during
    // its pause.
    drain();
    // The fake's stream stays open after stop(), so a session that was replaced can still send;
    // the controller has to tell it from the current one.
    sessions[0]->stream.add(resolvedPeer("p-stale"));
    sessions[0]->stream.add(PeerDiscoveryError{"stale error", {}});
    pass(NetworkDiscoveryController::restartPause);
    ASSERT_EQ(sessions.size(), 2u);
    sessions[1]->stream.add(resolvedPeer("p2"));
    drain();
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[1].peerId, "p2");
    EXPECT_FALSE(events.contains("error stale error"));
}

TEST_F(ControllerTest, SessionEventsAreMappedOneToOne)
{
    startAndWait();
    events.clear();
    // The same service is used three times, so the events differ in their kind alone.
    const DiscoveredPeerService s{"p1", "h", {"10.0.0.2"}, 4000};
    sessions[0]->stream.add(PeerDiscoveryServiceResolved{s});
    sessions[0]->stream.add(PeerDiscoveryServiceUpdated{s});
    sessions[0]->stream.add(PeerDiscoveryServiceLost{s});
    sessions[0]->stream.add(PeerDiscoveryError{"boom", "trace"});
    drain();
    EXPECT_EQ(events, (QStringList{"resolved p1", "updated p1", "lost p1", "error boom"}));
}

TEST_F(ControllerTest, AFailedSessionStartIsReportedAndStopped)
{
    // The session's failure goes out as an event followed by "stopped error", while the
    // controller's own start completes without one. The failed session is stopped too, since it
    // may have got partly through its start.
    prepare = [](FakeSession& s) { s.startFailure = "local peer id is empty"; };
    startAndWait(); // completes normally
    EXPECT_EQ(
        events,
        (QStringList{"restart initialStart", "stopped restarting", "error local peer id is empty", "stopped error"}));
    EXPECT_EQ(journal, (Journal{"build 1", "start 1", "stop 1"}));
}

TEST_F(ControllerTest, AFailingStopIsReportedAndTheRestartGoesOn)
{
    // The error must come before "stopped restarting", and the restart must still reach its new
    // session.
    prepare = [](FakeSession& s) { s.stopFailure = "stop failed"; };
    startAndWait();
    events.clear();
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(NetworkDiscoveryController::restartPause);
    EXPECT_EQ(events, (QStringList{"restart appResumed", "error stop failed", "stopped restarting", "started"}));
}

// A restart that overtakes a session still starting stops that session at once; the failure
// of its start is still reported, but nothing newer is stopped because of it.
TEST_F(ControllerTest, ASessionReplacedDuringItsStartIsStoppedAndTheNewOneKept)
{
    Gate gate;
    prepare = [&](FakeSession& s) {
        // Session 1 alone hangs and then fails; session 2 starts without hindrance.
        if (s.number == 1) {
            s.startGate = &gate;
            s.startFailure = "start aborted";
        }
    };
    auto first = startController();
    pass(NetworkDiscoveryController::restartPause);
    // Makes sure that the first start really hangs in the session, past the pause, before the
    // restart overtakes it.
    ASSERT_EQ(gate.waiting, 1);
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(NetworkDiscoveryController::restartPause);
    ASSERT_EQ(sessions.size(), 2u);
    // Stopped while its start is still waiting at the gate: the restart does not wait for that
    // start to end.
    EXPECT_TRUE(sessions[0]->stopped);
    gate.open();
    drain();
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(sessions[1]->stopped);
    // This one is from session 2; the overtaken start must not announce itself.
    EXPECT_EQ(events.count("started"), 1);
    EXPECT_TRUE(events.contains("error start aborted"));
    EXPECT_FALSE(events.contains("stopped error"));
}

TEST_F(ControllerTest, AFailedConnectivityCheckFailsTheStart)
{
    monitor->failure = "no netlink";
    auto done = startController();
    // The check comes before the pause, so the failure arrives without the clock being moved.
    // Unlike a failed session start, it reaches the caller through the task.
    drain();
    ASSERT_TRUE(done->done);
    EXPECT_EQ(done->error, "no netlink");
    EXPECT_TRUE(sessions.empty());
}

// The quit: stop() may come at any moment of the controller's life. Afterwards no session
// runs, each built session was stopped once, nothing restarts discovery, and a second stop
// does nothing.
enum class StopMoment { beforeStart, duringPause, duringSessionStart, running, debouncePending };

// The moment chooses how far the test brings the controller before it calls stop().
struct StopCase {
    const char* label;
    StopMoment moment;
    Journal journal; // at the end
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.label;
}

class StopAt : public ControllerTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // The clock is not moved here, so stop() must complete without waiting for a pause or a delay
    // to run out.
    void stopAndWait()
    {
        auto done = testing::launch(controller.stop());
        drain();
        ASSERT_TRUE(done->done);
        EXPECT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    }
};

TEST_P(StopAt, LeavesNothingRunningAndNothingRestarts)
{
    Gate gate;
    // Stays null where no start is left open, which is why it is checked before use further down.
    std::shared_ptr<testing::Completion> started;
    switch (GetParam().moment) {
    case StopMoment::beforeStart: break;
    case StopMoment::duringPause:
        started = startController();
        pass(200ms);
        break;
    case StopMoment::duringSessionStart:
        prepare = [&](FakeSession& s) { s.startGate = &gate; };
        started = startController();
        pass(NetworkDiscoveryController::restartPause);
        ASSERT_EQ(gate.waiting, 1);
        break;
    case StopMoment::running: startAndWait(); break;
    case StopMoment::debouncePending:
        startAndWait();
        monitor->stream.add({Kind::ethernet});
        pass(100ms);
        break;
    }
    // Marks the end of the earlier events, because a "started" from before the stop is legitimate.
    const qsizetype eventsBeforeStop = events.size();
    stopAndWait();
    stopAndWait();
    EXPECT_TRUE(controller.isStopped());

    // What was under way ends without building or announcing anything new.
    gate.open();
    auto startAfterStop = startController();
    // Checked without a drain: a start after the stop has to complete within the call.
    EXPECT_TRUE(startAfterStop->done);
    controller.didChangeAppLifecycleState(AppLifecycleState::resumed);
    pass(2000ms); // past the debounce delay and the pause
    if (started) {
        EXPECT_TRUE(started->done);
    }

    // The two stops above must leave a single "stop 1" in the journal, and none if the controller
    // was still in its pause, since no session existed by then.
    EXPECT_EQ(journal, GetParam().journal);
    for (const auto& s : sessions)
        EXPECT_TRUE(s->stopped);
    EXPECT_TRUE(lifecycle.observers.empty());
    EXPECT_FALSE(monitor->stream.hasListener());
    const QStringList after = events.mid(eventsBeforeStop);
    // Just "started" and the restart requests are ruled out; a "stopped" event after the quit
    // would pass.
    EXPECT_FALSE(after.contains("started")) << after.join(", ").toStdString();
    for (const QString& e : after)
        EXPECT_FALSE(e.startsWith("restart")) << e.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopAt,
    ::testing::Values(
        StopCase{"before start", StopMoment::beforeStart, {}},
        StopCase{"during the pause", StopMoment::duringPause, {}},
        StopCase{"while the session starts", StopMoment::duringSessionStart, {"build 1", "start 1", "stop 1"}},
        StopCase{"while running", StopMoment::running, {"build 1", "start 1", "stop 1"}},
        StopCase{"with a connectivity change pending", StopMoment::debouncePending, {"build 1", "start 1", "stop 1"}}),
    [](const auto& c) {
        // GoogleTest takes letters, digits and underscores in a test name, so "during the pause"
        // becomes "during_the_pause". Labels must stay unique and free of other signs.
        std::string name = c.param.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(ControllerTest, AFailingSessionStopOnQuitIsReported)
{
    prepare = [](FakeSession& s) { s.stopFailure = "stop failed"; };
    startAndWait();
    events.clear();
    auto done = testing::launch(controller.stop());
    drain();
    ASSERT_TRUE(done->done);
    EXPECT_TRUE(done->error.isEmpty());
    // The failure is an event and not an error of stop() itself, and no "stopped" event comes with
    // it.
    EXPECT_EQ(events, (QStringList{"error stop failed"}));
    EXPECT_TRUE(sessions[0]->stopped);
}

} // namespace
} // namespace pelu
