/*
 * Drives ProtocolClient against a FakeCore that stands in for the native side, then checks the
 * framing decoder and ReceivePort on their own. A client test follows the same path: the client
 * hands its two port ids to the core, the fake posts length-prefixed buffers to one of them, and
 * the posts are delivered on the application's thread once the test pumps events. Nothing arrives
 * until that pumping happens, so a test can build up a backlog or fix the order of an answer and a
 * destruction. The fake's counters, recorded requests and freed list are what the tests check
 * afterwards.
 */
#include "bridge/port_payload.h"
#include "bridge/protocol_client.h"
#include "bridge/receive_port.h"
#include "bridge_test_support.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelu {
namespace {

using namespace std::chrono_literals;
using test::answerTo;
using test::FakeCore;
using test::requestWithId;
using test::run;
using test::Started;

// Gives each test its own core, event stream and client. The core and the stream are shared with
// the client, so a test can still use and inspect them once the client has been destroyed.
class ProtocolClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::app();
        core = std::make_shared<FakeCore>();
        events = std::make_shared<CoreFfiEventStream>();
        client = std::make_unique<ProtocolClient>(core, events);
    }
    void TearDown() override
    {
        // The client goes first and the event queue is drained after it, so whatever the client
        // left queued runs while core and events still exist; the fixture's members are destroyed
        // only after TearDown().
        client.reset();
        test::pumpQueuedAndDeferred();
    }

    // Calls initCore() alone, without initialize() before it: initCore() also opens the ports and
    // installs the host API when that has not happened yet. Tests that need an accepted call()
    // start here.
    void startCore()
    {
        core2host::InitCoreParams params;
        params.set_devicename("test");
        ASSERT_FALSE(run(client->initCore(params)).has_value());
    }

    std::shared_ptr<FakeCore> core;
    std::shared_ptr<CoreFfiEventStream> events;
    std::unique_ptr<ProtocolClient> client;
};

// ---- initialize and initCore ----

// The messages of the "ProtocolClient | INFO | " console lines in `out`, in order.
std::vector<std::string> infoLines(const std::string& out)
{
    static const std::string marker = "] ProtocolClient | INFO | ";
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        if (const size_t at = line.find(marker); at != std::string::npos) {
            lines.push_back(line.substr(at + marker.size()));
        }
        start = end + 1;
    }
    return lines;
}

TEST_F(ProtocolClientTest, InitializeTwiceCreatesPortsOnceAndCallsTheCoreOnce)
{
    // Each capture has to be closed by GetCapturedStdout() before the next one starts, so the two
    // initialize() calls are captured separately.
    testing::internal::CaptureStdout();
    ASSERT_FALSE(run(client->initialize()).has_value());
    std::vector<std::string> lines = infoLines(testing::internal::GetCapturedStdout());
    // Three lines of our own wording come between the first and the second.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "initialize START");
    // Index 4 follows from the START line at 0 and the three unchecked lines at 1 to 3; with the
    // three lines from here on that makes the 7 expected above.
    EXPECT_EQ(lines[4], "calling InitializeHostApi...");
    EXPECT_EQ(lines[5], "InitializeHostApi returned: 1");
    EXPECT_EQ(lines[6], "initialize SUCCESS");
    const int64_t responsePort = client->responsePortId();
    const int64_t eventPort = client->eventPortId();
    EXPECT_NE(responsePort, 0);
    EXPECT_NE(responsePort, eventPort);

    testing::internal::CaptureStdout();
    ASSERT_FALSE(run(client->initialize()).has_value());
    lines = infoLines(testing::internal::GetCapturedStdout());
    // A repeated call reports success but stops after two lines. The unchanged port ids and the
    // call count of 1 below show that it neither opened new ports nor went to the core again.
    EXPECT_EQ(lines, (std::vector<std::string>{"initialize START", "initialize already done"}));
    EXPECT_EQ(client->responsePortId(), responsePort);
    EXPECT_EQ(client->eventPortId(), eventPort);
    EXPECT_EQ(core->initializeHostApiCalls, 1);
    EXPECT_EQ(core->api.version, PELU_HOST_API_VERSION);
    EXPECT_EQ(core->api.size, sizeof(PeluHostApi));
}

// One way for the host API installation to fail. The throws flag also decides whether the error
// carries a cause: a returned 0 has no further text to give, an exception has its message.
struct InitFailureCase {
    const char* name;
    bool throws;
    QString message;
};

class InitializeFailureTest : public ProtocolClientTest, public ::testing::WithParamInterface<InitFailureCase> {};

// A failed initialize() must leave the client as if it had never been tried: not initialized,
// response port id back at 0, both ports closed. Only then can the same client object try again.
TEST_P(InitializeFailureTest, ClosesThePortsAndCanBeRetried)
{
    const InitFailureCase& c = GetParam();
    core->initializeHostApiResult = 0;
    core->throwOnInitializeHostApi = c.throws;

    testing::internal::CaptureStdout();
    auto error = run(client->initialize());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::initializeFailure);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->cause.has_value(), c.throws);
    EXPECT_FALSE(client->isInitialized());
    EXPECT_EQ(client->responsePortId(), 0);
    if (c.throws) {
        EXPECT_NE(out.find("ProtocolClient | ERROR | initialize FAILED: host api exploded"), std::string::npos);
    } else {
        EXPECT_NE(out.find("ProtocolClient | INFO | InitializeHostApi returned: 0"), std::string::npos);
        EXPECT_NE(out.find("ProtocolClient | ERROR | InitializeHostApi returned 0, failure"), std::string::npos);
    }
    // The two ports opened by the attempt (the ids just below a new one) take nothing more.
    {
        // If the probe gets id N, the attempt's ports were N - 1 and N - 2. This holds only while
        // no other port is opened between the attempt and the probe, so keep this block directly
        // after the failure checks.
        ReceivePort probe({});
        void* context = static_cast<PeluHostApi*>(ReceivePort::hostApiData())->context;
        // A post answers 0 when the port does not take the message and 1 when it does.
        EXPECT_EQ(ReceivePort::post(context, probe.nativePort() - 1, 0), 0);
        EXPECT_EQ(ReceivePort::post(context, probe.nativePort() - 2, 0), 0);
    }

    // The second attempt on the same client has to reach the core again, hence 2 calls in all,
    // unlike a repeat after a success, which stays at 1.
    core->initializeHostApiResult = 1;
    core->throwOnInitializeHostApi = false;
    EXPECT_FALSE(run(client->initialize()).has_value());
    EXPECT_TRUE(client->isInitialized());
    EXPECT_EQ(core->initializeHostApiCalls, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitializeFailureTest,
                         ::testing::Values(InitFailureCase{"ReturnsZero", false, "InitializeHostApi returned failure"},
                                           InitFailureCase{"Throws", true, "Failed to initialize protocol client"}),
                         pelu::test::CaseName());

TEST_F(ProtocolClientTest, InitCoreSendsACopyWithThePortIdsAndStartsTheCoreOnlyOnce)
{
    core2host::InitCoreParams params;
    params.set_devicename("desk");
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    ASSERT_FALSE(run(client->initCore(params)).has_value());
    EXPECT_EQ(params.asynccallport(), 0); // the caller's message is untouched
    EXPECT_EQ(params.eventport(), 0);
    // Responses and events travel on separate ports: asynccallport gets the response port's id,
    // eventport the event port's. Swapping them would send answers to the event decoder.
    EXPECT_EQ(core->lastParams.asynccallport(), client->responsePortId());
    EXPECT_EQ(core->lastParams.eventport(), client->eventPortId());
    EXPECT_EQ(core->lastParams.devicename(), "desk");
    EXPECT_EQ(core->lastParams.mdnsmode(), core2host::MDNS_MODE_HOST);

    // The second start succeeds without asking the core, so the count stays at 1.
    ASSERT_FALSE(run(client->initCore(params)).has_value());
    EXPECT_EQ(core->initCoreCalls, 1);
}

// Initialization has two stages with a flag each. An exception from the core's start undoes only
// the second: the ports and host API stay installed, while call() is refused until a start
// succeeds.
TEST_F(ProtocolClientTest, InitCoreThatThrowsLeavesCallsRefused)
{
    core->throwOnInitCore = true;
    auto error = run(client->initCore(core2host::InitCoreParams()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::nativeCallFailure);
    EXPECT_EQ(error->message, "InitCore failed");
    EXPECT_EQ(error->cause, QString("init core exploded"));
    EXPECT_TRUE(client->isInitialized());
    EXPECT_FALSE(client->isCoreInitialized());

    auto [response, callError] = run(client->call(requestWithId("a")));
    ASSERT_TRUE(callError.has_value());
    // The refused call reports initializeFailure, not the nativeCallFailure of the start itself:
    // it says what state the client is in, not why it got there.
    EXPECT_EQ(callError->code, CoreFfiErrorCode::initializeFailure);
}

// Here the core returns a reason instead of throwing. The code is then initializeFailure rather
// than nativeCallFailure, and the reason is appended to the message after "InitCore failed: ".
TEST_F(ProtocolClientTest, InitCoreThatAnswersAFailureGivesItsReasonAndLeavesCallsRefused)
{
    core->startFailure = QStringLiteral("cannot open the database: file is not a database");
    auto error = run(client->initCore(core2host::InitCoreParams()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::initializeFailure);
    EXPECT_EQ(error->message, "InitCore failed: cannot open the database: file is not a database");
    EXPECT_FALSE(client->isCoreInitialized());

    auto [response, callError] = run(client->call(requestWithId("a")));
    ASSERT_TRUE(callError.has_value());
    EXPECT_EQ(callError->code, CoreFfiErrorCode::initializeFailure);
    EXPECT_EQ(core->requests.size(), 0u);

    // A later start asks the core again.
    core->startFailure.reset();
    EXPECT_FALSE(run(client->initCore(core2host::InitCoreParams())).has_value());
    // A failed start is not remembered as done, so the second initCore() goes through to the core
    // and the count reaches 2.
    EXPECT_EQ(core->initCoreCalls, 2);
    EXPECT_TRUE(client->isCoreInitialized());
}

// A start entry point that holds until the test lets it go; it notes the thread it ran on.
class SlowStart {
public:
    // Installs a hook that captures this, so the object has to stay alive for as long as the core
    // may be inside its start.
    explicit SlowStart(FakeCore& core)
    {
        core.whileStarting = [this] {
            // Stored before entered_ is set, so a test that has seen entered() return true reads
            // the final value from onLoopThread().
            onLoopThread_ = QThread::currentThread() == QCoreApplication::instance()->thread();
            entered_ = true;
            std::unique_lock lock(mutex_);
            // Bounded, so that a start made on the event loop's thread fails the test, not hangs it.
            released_.wait_for(lock, 5s, [this] { return let_; });
        };
    }
    // A test that leaves early on a failed ASSERT still lets the start go on, instead of leaving
    // it to wait out the five seconds.
    ~SlowStart() { release(); }
    bool entered() const { return entered_; }
    bool onLoopThread() const { return onLoopThread_; }
    // let_ changes under the mutex and is the wait's predicate, so a release that comes before the
    // wait begins is not lost: the wait then returns at once.
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            let_ = true;
        }
        released_.notify_all();
    }

private:
    // The two flags are atomic because the test polls them without taking mutex_; let_ is a plain
    // bool and is touched only under the lock.
    std::atomic<bool> onLoopThread_ = false;
    std::atomic<bool> entered_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool let_ = false;
};

// initCore() runs the core's start off the event loop's thread. While it is held there, queued
// work still runs, both starts stay open and call() is refused.
TEST_F(ProtocolClientTest, ASlowCoreStartLeavesTheEventLoopRunningAndTheCoreAlone)
{
    SlowStart slow(*core);
    bool queuedRan = false;
    // Queued rather than run directly, so queuedRan becomes true only if the event loop turns
    // while the start is being held.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    Started<std::optional<CoreFfiError>> first(client->initCore(core2host::InitCoreParams()));
    // A second initCore() during the first joins it: both finish without error after the release,
    // and the core is entered once.
    Started<std::optional<CoreFfiError>> second(client->initCore(core2host::InitCoreParams()));

    ASSERT_TRUE(test::pumpUntil([&] { return slow.entered() && queuedRan; }));
    EXPECT_FALSE(slow.onLoopThread());
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    // Requests are refused while the core starts and never reach it.
    auto [response, error] = run(client->call(requestWithId("early")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::initializeFailure);
    EXPECT_TRUE(core->requests.empty());
    EXPECT_FALSE(first.done());

    slow.release();
    EXPECT_FALSE(first.wait().has_value());
    EXPECT_FALSE(second.wait().has_value());
    EXPECT_EQ(core->initCoreCalls, 1);
    EXPECT_TRUE(client->isCoreInitialized());
}

TEST_F(ProtocolClientTest, AClientGoneBeforeTheStartAnswersIsLeftAlone)
{
    SlowStart slow(*core);
    Started<std::optional<CoreFfiError>> start(client->initCore(core2host::InitCoreParams()));
    ASSERT_TRUE(test::pumpUntil([&] { return slow.entered(); }));
    // Destroying the client before the release fixes the order: the core's answer can only come
    // after the client is gone. The pending start must then still complete, without error and
    // without using the client.
    client.reset();
    slow.release();
    EXPECT_FALSE(start.wait().has_value());
}

// ---- call: checks in order ----

struct RefusedCallCase {
    const char* name;
    std::string id;
    bool coreStarted;
    CoreFfiErrorCode code;
    QString message;
};

class RefusedCallTest : public ProtocolClientTest, public ::testing::WithParamInterface<RefusedCallCase> {};

// Whatever the reason, a refused call gives an error and no response, and the core records no
// request.
TEST_P(RefusedCallTest, IsRefusedWithoutTouchingTheCore)
{
    const RefusedCallCase& c = GetParam();
    if (c.coreStarted)
        startCore();
    auto [response, error] = run(client->call(requestWithId(c.id)));
    EXPECT_FALSE(response.has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    EXPECT_TRUE(core->requests.empty());
}

// The first case fixes the order of the checks: with an empty id and no started core both rules
// are broken, and the answer is invalidRequest, so the id is looked at before the start state.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCallTest,
    ::testing::Values(RefusedCallCase{"EmptyIdBeforeStart", "", false, CoreFfiErrorCode::invalidRequest,
                                      "requestId must not be empty"},
                      RefusedCallCase{"EmptyIdAfterStart", "", true, CoreFfiErrorCode::invalidRequest,
                                      "requestId must not be empty"},
                      RefusedCallCase{"BeforeInitCore", "r1", false, CoreFfiErrorCode::initializeFailure,
                                      "initCore() must complete successfully before call()"}),
    pelu::test::CaseName());

TEST_F(ProtocolClientTest, AnswerCompletesItsRequest)
{
    startCore();
    core->responder = [](const core2host::FFIRequest& r) { return answerTo(r.requestid()); };
    auto [response, error] = run(client->call(requestWithId("r1")));
    ASSERT_FALSE(error.has_value());
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->requestid(), "r1");
    EXPECT_EQ(response->getlocaldeviceinfo().deviceinfo().devicename(), "fake");
    // An answered id leaves the pending table. One that stayed would make a later call with the
    // same id a duplicate.
    EXPECT_EQ(client->pendingCount(), 0);
}

TEST_F(ProtocolClientTest, DuplicateIdIsRefusedAndTheFirstKeepsWaiting)
{
    startCore();
    Started first(client->call(requestWithId("dup")));
    // The refused call ends at once with an error of its own. It must not replace or remove the
    // first entry under "dup", or the answer posted below would find nobody waiting.
    auto [response, error] = run(client->call(requestWithId("dup")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::duplicateRequest);
    EXPECT_EQ(error->message, "Duplicate in-flight requestId: dup");
    EXPECT_EQ(core->requests.size(), 1u);
    EXPECT_FALSE(first.done());

    core->postResponse(answerTo("dup"));
    auto& [firstResponse, firstError] = first.wait();
    EXPECT_FALSE(firstError.has_value());
    ASSERT_TRUE(firstResponse.has_value());
}

// An exception from the native request ends the call with nativeCallFailure and takes the id out
// of the pending table, since no answer will come to do so.
TEST_F(ProtocolClientTest, NativeRequestThatThrowsForgetsTheId)
{
    startCore();
    core->throwOnRequest = true;
    auto [response, error] = run(client->call(requestWithId("x")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::nativeCallFailure);
    EXPECT_EQ(error->message, "FFIRequest failed");
    EXPECT_EQ(error->cause, QString("request exploded"));
    EXPECT_EQ(client->pendingCount(), 0);
}

TEST_F(ProtocolClientTest, TimeOutEndsTheWaitAndForgetsTheId)
{
    startCore();
    // No responder is set, so nothing answers and only the 50 ms limit can end this call.
    auto [response, error] = run(client->call(requestWithId("slow"), 50ms));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, CoreFfiErrorCode::timeout);
    EXPECT_EQ(error->message, "Request timed out: slow");
    EXPECT_EQ(client->pendingCount(), 0);
}

TEST_F(ProtocolClientTest, LateAnswerIsDroppedWithAWarningAndOthersKeepWaiting)
{
    startCore();
    auto [response, error] = run(client->call(requestWithId("late"), 30ms));
    ASSERT_EQ(error->code, CoreFfiErrorCode::timeout);
    Started other(client->call(requestWithId("other")));

    // Capturing starts before the post, because the warning is written during delivery, which
    // happens in the pumping below.
    testing::internal::CaptureStdout();
    const intptr_t lateBuffer = core->postResponse(answerTo("late"));
    // The warning is written as the buffer is released, in the same delivery.
    ASSERT_TRUE(test::pumpUntil([&] { return core->freeCount(lateBuffer) > 0; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ProtocolClient | WARN | Received uncorrelatable native response: late"), std::string::npos);
    EXPECT_EQ(core->freeCount(lateBuffer), 1);
    // An answer whose id is known to nobody still names its request, so it is dropped alone.
    // Contrast the answers without a usable id further down, which fail every waiting call.
    EXPECT_FALSE(other.done());
    EXPECT_EQ(client->pendingCount(), 1);

    core->postResponse(answerTo("other"));
    auto& [otherResponse, otherError] = other.wait();
    EXPECT_FALSE(otherError.has_value());
    ASSERT_TRUE(otherResponse.has_value());
    EXPECT_EQ(otherResponse->requestid(), "other");
}

// ---- answers that fail every waiting request ----

struct BadAnswerCase {
    const char* name;
    std::string bytes;
    // The length to write into the header when it should differ from the real size of bytes;
    // nullopt leaves the header truthful.
    std::optional<uint32_t> announced;
    QString message;
};

class BadAnswerTest : public ProtocolClientTest, public ::testing::WithParamInterface<BadAnswerCase> {};

// An answer that cannot be tied to a request might have belonged to any of them, so all waiting
// calls fail rather than run into their time limits. The buffer is still released exactly once,
// not once per failed call.
TEST_P(BadAnswerTest, FailsEveryWaitingRequestInOrderAndReleasesTheBufferOnce)
{
    const BadAnswerCase& c = GetParam();
    startCore();
    Started a(client->call(requestWithId("a")));
    Started b(client->call(requestWithId("b")));
    const intptr_t buffer = core->postRaw(core->lastParams.asynccallport(), c.bytes, c.announced);
    ASSERT_NE(buffer, 0);
    for (auto* started : {&a, &b}) {
        auto& [response, error] = started->wait();
        EXPECT_FALSE(response.has_value());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, CoreFfiErrorCode::nativeCallFailure);
        EXPECT_EQ(error->message, c.message);
    }
    EXPECT_EQ(client->pendingCount(), 0);
    EXPECT_EQ(core->freeCount(buffer), 1);
}

// ZeroLength gets another message because an empty payload is a valid protobuf message with every
// field at its default: it decodes, and fails only on its empty requestId. The explicit 5 in the
// first case is the byte count: 0x0a, 0x64 and three times z.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadAnswerTest,
    ::testing::Values(
        // Field 1 announced as a 100-byte string with only 3 bytes behind it.
        BadAnswerCase{"Undecodable", std::string("\x0a\x64zzz", 5), std::nullopt,
                      "Failed to decode native port payload"},
        // Announces more than the ceiling: refused before reading past the header.
        BadAnswerCase{"LengthAboveCeiling", "", kMaxPortPayloadBytes + 1, "Failed to decode native port payload"},
        BadAnswerCase{"ZeroLength", "", std::nullopt, "Received native response without requestId"}),
    pelu::test::CaseName());

TEST_F(ProtocolClientTest, NullAddressFailsWaitingRequestsAndReleasesNothing)
{
    startCore();
    Started a(client->call(requestWithId("a")));
    // Posts straight through the host API, since the address itself is to be 0. The port accepts
    // it, as the 1 shows; the error arises at delivery, where there is no buffer to read or to
    // release.
    ASSERT_EQ(core->api.post(core->api.context, core->lastParams.asynccallport(), 0), 1);
    auto& [response, error] = a.wait();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Received non-pointer native port payload");
    EXPECT_TRUE(core->freed.empty());
}

TEST_F(ProtocolClientTest, FailingReleaseDoesNotStopTheAnswer)
{
    startCore();
    core->throwOnFree = true;
    Started a(client->call(requestWithId("a")));
    testing::internal::CaptureStdout();
    const intptr_t buffer = core->postResponse(answerTo("a"));
    auto& [response, error] = a.wait();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(response.has_value());
    // The attempt that threw is counted, so 1 also shows that the release is not tried a second
    // time.
    EXPECT_EQ(core->freeCount(buffer), 1);
    // The failed release is logged, not dropped.
    EXPECT_NE(console.find("ProtocolClient | ERROR | FreePortMemory failed: free exploded"), std::string::npos)
        << console;
}

// ---- ports and events ----

TEST_F(ProtocolClientTest, UnknownPortRefusesThePost)
{
    startCore();
    // Far above the ids handed out so far, so no open port has it. The 0 from the post tells the
    // core that it still owns the buffer.
    const int64_t unknown = client->eventPortId() + 1000;
    EXPECT_EQ(core->postRaw(unknown, "x"), 0);
}

TEST_F(ProtocolClientTest, UndecodableEventIsDroppedAndLaterEventsArriveInOrder)
{
    startCore();
    std::vector<std::string> received;
    std::vector<QThread*> threads;
    // The handler fills plain vectors without a lock. That works because events are delivered on
    // the application's thread although another thread posts them, which the loop over threads
    // checks.
    auto subscription = client->events().subscribe([&](const core2host::Event& e) {
        received.push_back(e.eventid());
        threads.push_back(QThread::currentThread());
    });

    core2host::Event first;
    first.set_eventid("e1");
    first.mutable_newreceivedrecord()->set_transferid(7);
    core2host::Event second;
    second.set_eventid("e2");
    second.mutable_logmessage()->set_message("hello");

    // Posted from a thread of the core's own, as the real one does.
    intptr_t bad = 0;
    std::thread poster([&] {
        core->postEvent(first);
        bad = core->postRaw(core->lastParams.eventport(), std::string("\x0a\x64zzz", 5));
        core->postEvent(second);
    });
    // Joining before pumping puts all three posts in the queue first, and makes the value the
    // thread wrote to bad visible here.
    poster.join();

    ASSERT_TRUE(test::pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"e1", "e2"}));
    for (QThread* t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    // A dropped event's buffer is released like any other, once; no subscriber hears of it.
    EXPECT_EQ(core->freeCount(bad), 1);
    test::pumpQueued(); // nothing more was posted: nothing more comes
    EXPECT_EQ(received.size(), 2u);
}

// What waits on the event port is bounded: past its bounds the core's posts are refused (it
// keeps its buffers), and the next delivery logs what was refused.
struct QueueBoundCase {
    const char* name;
    int posts;
    size_t bytes; // of each event's message
    // How many of the posts the port accepts before one of its bounds is reached.
    int taken;
};

class EventQueueBoundTest : public ProtocolClientTest, public ::testing::WithParamInterface<QueueBoundCase> {};

// Posts without pumping until the port refuses, then pumps and compares the log with the number
// and size of the refused messages. Draining has to lift the bound again.
TEST_P(EventQueueBoundTest, RefusesPastItsBoundsAndLogsWhatItRefused)
{
    const QueueBoundCase& c = GetParam();
    startCore();
    int received = 0;
    auto subscription = client->events().subscribe([&](const core2host::Event&) { ++received; });
    core2host::Event event;
    event.mutable_logmessage()->set_message(std::string(c.bytes, 'm'));
    const std::string bytes = event.SerializeAsString();
    int taken = 0;
    // The GUI thread busy meanwhile: nothing is delivered while these are posted.
    for (int i = 0; i < c.posts; ++i)
        taken += core->postRaw(core->lastParams.eventport(), bytes) != 0 ? 1 : 0;
    EXPECT_EQ(taken, c.taken);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::pumpUntil([&] { return received == taken; }));
    const std::string console = testing::internal::GetCapturedStdout();
    // The size counts the 4-byte length header of each buffer as well as its payload. With 8200
    // posts and 8192 taken, the log has to name 8 messages and 8 * (bytes.size() + 4) bytes.
    const std::string refused = std::to_string(c.posts - c.taken) + " messages (" +
        std::to_string(qint64(c.posts - c.taken) * qint64(bytes.size() + 4)) + " bytes) from the core refused";
    EXPECT_NE(console.find(refused), std::string::npos) << console;
    // Once it drained, posts are taken again.
    EXPECT_NE(core->postRaw(core->lastParams.eventport(), bytes), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return received == taken + 1; }));
}

// The first case hits the bound on the number of messages: small events, 8192 taken, 8 refused.
// The second hits the bound on bytes: every event is slightly over 1 MiB because of its framing,
// so 32 of them come to just over 32 MiB; 31 are taken and 9 refused.
INSTANTIATE_TEST_SUITE_P(, EventQueueBoundTest,
                         ::testing::Values(QueueBoundCase{"messages", 8200, 16, 8192},
                                           QueueBoundCase{"bytes", 40, 1 << 20, 31}),
                         test::CaseName());

// Answers are bounded by the requests the host sent, not by the event port's bounds: with the
// event port full and the GUI thread busy, the core answers every waiting call and each call
// gets its answer.
struct AnswersCase {
    const char* name;
    int calls;
    size_t bytes; // of each answer's padding
};

class AnswersPastTheBoundsTest : public ProtocolClientTest, public ::testing::WithParamInterface<AnswersCase> {};

TEST_P(AnswersPastTheBoundsTest, AreTakenWhileTheEventPortIsFull)
{
    const AnswersCase& c = GetParam();
    startCore();
    core2host::Event event;
    event.mutable_logmessage()->set_message("m");
    const std::string eventBytes = event.SerializeAsString();
    int waiting = 0;
    // Fills the event port until it refuses. The events are tiny, so the count of 8192 is reached
    // before the byte bound.
    while (core->postRaw(core->lastParams.eventport(), eventBytes) != 0)
        ++waiting;
    ASSERT_EQ(waiting, 8192);

    // Held by pointer, so each Started keeps its address while the vector grows.
    std::vector<std::unique_ptr<Started<ProtocolClient::CallResult>>> calls;
    for (int i = 0; i < c.calls; ++i)
        calls.push_back(std::make_unique<Started<ProtocolClient::CallResult>>(
            client->call(requestWithId("r" + std::to_string(i)))));
    int refused = 0;
    for (int i = 0; i < c.calls; ++i) {
        core2host::FFIResponse answer = answerTo("r" + std::to_string(i));
        // The padding sits in the metadata, so the answer grows to the wanted size while its
        // requestId still leads to the right call.
        answer.mutable_metadata()->set_errinfo(std::string(c.bytes, 'a'));
        refused += core->postResponse(answer) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);

    const auto ended = [&] {
        return std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call->done(); });
    };
    // A higher limit than the other tests use: 8192 queued events and then up to 8200 answers, or
    // 40 of 1 MiB each, have to be delivered first.
    ASSERT_TRUE(test::pumpUntil(ended, 60000)) << "calls still waiting for an answer";
    for (int i = 0; i < c.calls; ++i) {
        auto& [response, error] = calls[size_t(i)]->wait();
        // Checked before response is dereferenced below, as a failed call has no response.
        ASSERT_FALSE(error.has_value()) << i << ": " << error->message.toStdString();
        EXPECT_EQ(response->requestid(), "r" + std::to_string(i));
    }
    EXPECT_EQ(client->pendingCount(), 0);
}

// Each case passes one of the event port's bounds: 8200 answers against its 8192 messages, and 40
// answers of 1 MiB against the 31 such events it takes.
INSTANTIATE_TEST_SUITE_P(, AnswersPastTheBoundsTest,
                         ::testing::Values(AnswersCase{"more_than_the_event_ports_messages", 8200, 0},
                                           AnswersCase{"more_than_the_event_ports_bytes", 40, 1 << 20}),
                         test::CaseName());

// ---- the framing itself ----

struct FramingCase {
    const char* name;
    // A 4-byte length, lowest byte first, followed by the serialized message.
    std::vector<uint8_t> buffer;
    PortPayloadStatus status;
};

class PortPayloadTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PortPayloadTest, DecodesOrRefuses)
{
    const FramingCase& c = GetParam();
    core2host::FFIResponse response;
    const auto result = decodePortPayload(c.buffer.data(), c.buffer.size(), response);
    EXPECT_EQ(result.status, c.status);
}

// RequestId announces 3 bytes: tag 0x0a for field 1, length 1, then x. LengthBeyondBuffer
// announces 9 with 3 there. AboveCeiling reads as 4 * 2^24 + 1 = 67108865, one more than 64 MiB;
// only 2 bytes follow, yet the answer is tooLarge and not truncated, so the ceiling is checked
// first. BadBytes is framed correctly, but its field promises 5 bytes and has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortPayloadTest,
    ::testing::Values(FramingCase{"Empty", {0, 0, 0, 0}, PortPayloadStatus::ok},
                      FramingCase{"RequestId", {3, 0, 0, 0, 0x0a, 1, 'x'}, PortPayloadStatus::ok},
                      FramingCase{"ShortHeader", {1, 0}, PortPayloadStatus::truncated},
                      FramingCase{"LengthBeyondBuffer", {9, 0, 0, 0, 0x0a, 1, 'x'}, PortPayloadStatus::truncated},
                      FramingCase{"AboveCeiling", {1, 0, 0, 4, 0, 0}, PortPayloadStatus::tooLarge},
                      FramingCase{"BadBytes", {2, 0, 0, 0, 0x0a, 5}, PortPayloadStatus::parseFailed}),
    pelu::test::CaseName());

// Posted addresses are the port's to hand on: delivered in order while it lives, released when
// it is destroyed before the deliveries ran.
TEST(ReceivePortTest, DeliversQueuedPostsInOrderOrReleasesThemWhenDestroyedFirst)
{
    // The context is the same for all ports; the id passed to post() selects the port.
    void* context = static_cast<PeluHostApi*>(ReceivePort::hostApiData())->context;
    // Buffers as the core posts them: the port reads their length.
    std::array<std::array<uint8_t, 4>, 3> buffers{};
    std::vector<intptr_t> all;
    for (auto& buffer : buffers)
        all.push_back(reinterpret_cast<intptr_t>(buffer.data()));
    // Runs the same three posts twice: once pumped while the port lives, once with the port
    // destroyed while they are still queued.
    for (const bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "destroyed first" : "delivered");
        std::vector<intptr_t> delivered;
        std::vector<intptr_t> released;
        {
            // The callback given here receives the addresses the port never delivered, and it runs
            // during the port's destruction. The vectors it writes to are therefore declared
            // outside the port's scope.
            ReceivePort port([&](intptr_t a) { released.push_back(a); });
            port.listen([&](intptr_t a) { delivered.push_back(a); });
            for (intptr_t a : all)
                ASSERT_EQ(ReceivePort::post(context, port.nativePort(), a), 1);
            if (!destroyFirst)
                QCoreApplication::processEvents();
        }
        // Pumps again after the port is gone: a delivery still in the queue must not reach the
        // listener, or an address already released would be handed out too.
        QCoreApplication::processEvents();
        EXPECT_EQ(delivered, destroyFirst ? std::vector<intptr_t>() : all);
        // Each address ends up in exactly one of the two lists, in posting order. One in both
        // would be freed twice, one in neither would leak.
        EXPECT_EQ(released, destroyFirst ? all : std::vector<intptr_t>());
    }
}

} // namespace
} // namespace pelu
