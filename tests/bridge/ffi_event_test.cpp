/*
 * Drives events through the bridge and checks what reaches subscribers and the application log. An
 * event added to the core's stream is passed by kind to the streams of FFIEventStream, whose
 * listeners run only while the event loop is pumped, so the stream tests publish, pump and then
 * compare. The streams, the kernel log listener and the log are shared by the whole program. Log
 * checks therefore either compare counts before and after or search for a text of their own. The
 * dispatcher and the line formatter are also called directly, without a loop.
 */
#include "bridge/core_ffi.h"
#include "bridge/ffi_event_manager.h"
#include "bridge/ffi_event_stream.h"
#include "bridge/kernel_log_listener.h"
#include "bridge_test_support.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace pelu {
namespace {

using core2host::Event;

// The process-wide streams, wired once for the whole program.
class StreamEnvironment : public test::LogEnvironment {
public:
    // The base set-up comes first because init() already writes log lines, which
    // InitRegistersEightHandlersInOrder reads back later.
    void SetUp() override
    {
        test::LogEnvironment::SetUp();
        test::run(FFIEventStream::instance().init());
    }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The
// initialiser runs before main(), early enough for SetUp() to precede the first test.
auto* const environment = ::testing::AddGlobalTestEnvironment(new StreamEnvironment);

class EventTest : public ::testing::Test {
protected:
    // Publishes an event as the protocol client does. It reaches a listener in two queued hops
    // (the core's stream, then the kind's stream), so whatever an event brings has come once
    // the turns that pumpQueued() runs are over.
    static void publish(const Event& event) { CoreFfi::events().add(event); }
};

TEST_F(EventTest, InitRegistersEightHandlersInOrder)
{
    // Only the first eight matches count: the log spans the whole program, and registrations made
    // later, by another manager for instance, must not disturb the comparison.
    const QStringList lines = test::appLogLinesWith(QStringLiteral("已注册事件处理器: ")).mid(0, 8);
    QStringList kinds;
    for (const QString& line : lines)
        kinds << line.section(QStringLiteral("已注册事件处理器: "), 1);
    // Eight kinds are registered, though the tests below subscribe to seven streams:
    // fafUnknownEvent has a handler but reaches none of them.
    EXPECT_EQ(kinds,
              (QStringList{"Event_Fireforget.fafUnknownEvent", "Event_Fireforget.connectedDeviceChanged",
                           "Event_Fireforget.newReceivedRecord", "Event_Fireforget.sentRecordChanged",
                           "Event_Fireforget.receivedRecordChanged", "Event_Fireforget.deviceInfoChanged",
                           "Event_Fireforget.logMessage", "Event_Fireforget.clipboardTextReceived"}));
    EXPECT_EQ(test::appLogLinesWith(QStringLiteral("INFO | FFIEventStream 初始化成功")).size(), 1);
}

// ---- dispatch by member ----

using Subscribe = Subscription (FFIEventStream::*)(FFIEventStream::Listener);

// One kind of event. Its name must equal a key in the table of DispatchTest, since the test
// compares the two.
struct KindCase {
    const char* name;
    // Selects the event's member. It is called after the id is set and must leave that id alone.
    std::function<void(Event&)> fill;
};

class DispatchTest : public EventTest, public ::testing::WithParamInterface<KindCase> {};

// Listens on all seven streams at once, publishes a single event and expects exactly one stream to
// have recorded it, exactly once.
TEST_P(DispatchTest, ReachesOnlyItsOwnStream)
{
    const KindCase& c = GetParam();
    // Pointers to member functions let one loop subscribe to every stream. A new kind needs a row
    // here as well as a KindCase, or a stray copy in its stream would go unnoticed.
    const std::vector<std::pair<const char*, Subscribe>> all = {
        {"connectedDeviceChanged", &FFIEventStream::onConnectedDeviceChanged},
        {"newReceivedRecord", &FFIEventStream::onNewReceivedRecord},
        {"sentRecordChanged", &FFIEventStream::onSentRecordChanged},
        {"receivedRecordChanged", &FFIEventStream::onReceivedRecordChanged},
        {"deviceInfoChanged", &FFIEventStream::onDeviceInfoChanged},
        {"logMessage", &FFIEventStream::onLogMessage},
        {"clipboardTextReceived", &FFIEventStream::onClipboardTextReceived},
    };
    // Declared before the subscriptions because the listeners hold a reference to it: locals are
    // destroyed in reverse order, so the subscriptions go first.
    std::map<std::string, std::vector<std::string>> received;
    std::vector<Subscription> subscriptions;
    for (const auto& [name, subscribe] : all) {
        subscriptions.push_back((FFIEventStream::instance().*subscribe)(
            [&received, name = std::string(name)](const Event& e) { received[name].push_back(e.eventid()); }));
    }
    Event event;
    event.set_eventid("ev");
    c.fill(event);
    publish(event);
    ASSERT_TRUE(test::pumpUntil([&received] { return !received.empty(); }));
    test::pumpQueued(); // a copy in another stream would come in the same turns

    // Must be an ASSERT: with an empty map, begin() below could not be dereferenced.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.begin()->first, c.name);
    EXPECT_EQ(received.begin()->second, std::vector<std::string>{"ev"});
}

// Calling a mutable_ accessor is enough to select a member of the oneof, even with no field set,
// which is why some cases stop there.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DispatchTest,
    ::testing::Values(
        KindCase{"connectedDeviceChanged", [](Event& e) { e.mutable_connecteddevicechanged(); }},
        KindCase{"newReceivedRecord", [](Event& e) { e.mutable_newreceivedrecord()->set_transferid(1); }},
        KindCase{"sentRecordChanged", [](Event& e) { e.mutable_sentrecordchanged(); }},
        KindCase{"receivedRecordChanged",
                 [](Event& e) { e.mutable_receivedrecordchanged()->mutable_runtimeprogress()->set_totalsize(9); }},
        KindCase{"deviceInfoChanged", [](Event& e) { e.mutable_deviceinfochanged(); }},
        KindCase{"logMessage", [](Event& e) { e.mutable_logmessage()->set_message("m"); }},
        KindCase{"clipboardTextReceived", [](Event& e) { e.mutable_clipboardtextreceived()->set_text("t"); }}),
    pelu::test::CaseName());

// Absence can't be waited for, so three events that should vanish are followed by one that
// arrives. Delivery keeps the order, so the arrival of the last proves that the others have been
// through.
TEST_F(EventTest, EventsWithoutAFireAndForgetMemberReachNoStreamAndLogNothing)
{
    std::vector<std::string> received;
    std::vector<Subscription> subscriptions;
    // All seven listeners share one vector, so an id arriving through any stream would show up in
    // the final comparison.
    for (Subscribe subscribe : {&FFIEventStream::onConnectedDeviceChanged, &FFIEventStream::onNewReceivedRecord,
                                &FFIEventStream::onSentRecordChanged, &FFIEventStream::onReceivedRecordChanged,
                                &FFIEventStream::onDeviceInfoChanged, &FFIEventStream::onLogMessage,
                                &FFIEventStream::onClipboardTextReceived}) {
        subscriptions.push_back(
            (FFIEventStream::instance().*subscribe)([&received](const Event& e) { received.push_back(e.eventid()); }));
    }
    // The baseline is taken just before publishing, so only lines caused by these four events can
    // change the count.
    const int linesBefore = test::appLogLines().size();
    Event empty;
    empty.set_eventid("empty");
    Event requestReply;
    requestReply.set_eventid("rr");
    // A member outside the fire-and-forget oneof, so that oneof stays unset, just as in the empty
    // event.
    requestReply.mutable_rrunknownevent();
    Event unknown;
    unknown.set_eventid("unknown");
    unknown.mutable_fafunknownevent();
    // A quiet log message behind them: once it is delivered, anything they brought has been too.
    Event mark;
    mark.set_eventid("mark");
    // Debug level matters: the kernel log listener, if already started, writes no line for it, and
    // the line count stays comparable.
    mark.mutable_logmessage()->set_level(core2host::LOG_LEVEL_DEBUG);
    for (const Event* e : {&empty, &requestReply, &unknown, &mark})
        publish(*e);
    ASSERT_TRUE(test::pumpUntil([&received] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"mark"});
    EXPECT_EQ(test::appLogLines().size(), linesBefore);
}

// Two listeners on one stream: both see events 1 and 2 in order, then one leaves while event 3 is
// still queued.
TEST_F(EventTest, SubscribersGetEveryEventInOrderAndCancellingOneLeavesTheOther)
{
    std::vector<std::string> first, second;
    Subscription a =
        FFIEventStream::instance().onSentRecordChanged([&first](const Event& e) { first.push_back(e.eventid()); });
    Subscription b =
        FFIEventStream::instance().onSentRecordChanged([&second](const Event& e) { second.push_back(e.eventid()); });
    for (const char* id : {"1", "2"}) {
        Event e;
        e.set_eventid(id);
        e.mutable_sentrecordchanged()->set_transferid(3);
        publish(e);
    }
    ASSERT_TRUE(test::pumpUntil([&] { return first.size() == 2 && second.size() == 2; }));
    EXPECT_EQ(first, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(second, (std::vector<std::string>{"1", "2"}));

    // Queued for both, then one cancels before the loop delivers it.
    Event third;
    third.set_eventid("3");
    third.mutable_sentrecordchanged();
    publish(third);
    // No turn of the loop has run since publish(), so the event is still waiting. This pins down
    // that cancelling takes effect at delivery, not merely for events published afterwards.
    a.cancel();
    // One delivery serves both subscribers: once the second has it, the first had its turn.
    ASSERT_TRUE(test::pumpUntil([&second] { return second.size() == 3; }));
    EXPECT_EQ(first, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(second, (std::vector<std::string>{"1", "2", "3"}));
}

// A repeated init() must succeed, add one warning and register nothing. Doubled handlers would
// show as a second "once" in the stream.
TEST_F(EventTest, SecondInitWarnsAndDoesNotDoubleDelivery)
{
    const auto registrations = [] { return test::appLogLinesWith(QStringLiteral("已注册事件处理器: ")).size(); };
    const auto warnings = [] {
        return test::appLogLinesWith(QStringLiteral("WARN | FFIEventStream 已经初始化")).size();
    };
    // Both counts are taken relative to this point, as the log already holds the lines of the
    // set-up's init().
    const auto registrationsBefore = registrations();
    const auto warningsBefore = warnings();
    const AppError result = test::run(FFIEventStream::instance().init());
    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(warnings(), warningsBefore + 1);
    EXPECT_EQ(registrations(), registrationsBefore);

    std::vector<std::string> received;
    Subscription s = FFIEventStream::instance().onDeviceInfoChanged(
        [&received](const Event& e) { received.push_back(e.eventid()); });
    Event e;
    e.set_eventid("once");
    e.mutable_deviceinfochanged()->set_deviceid("d");
    publish(e);
    ASSERT_TRUE(test::pumpUntil([&received] { return !received.empty(); }));
    test::pumpQueued(); // a second delivery would come in the same turns
    EXPECT_EQ(received, std::vector<std::string>{"once"});
}

// ---- the dispatcher on its own ----

TEST(FFIEventManagerTest, AFailingHandlerCostsOneErrorLineAndTheNextStillRuns)
{
    // A manager of its own, apart from the process-wide streams. handleEvent() calls the handlers
    // directly, so the results can be checked without pumping.
    FFIEventManager manager;
    std::vector<int> ran;
    manager.onClipboardTextReceived([&ran](const Event&) {
        ran.push_back(1);
        throw std::runtime_error("listener broke");
    });
    manager.onClipboardTextReceived([&ran](const Event&) { ran.push_back(2); });

    Event e;
    e.mutable_clipboardtextreceived()->set_text("hi");
    manager.handleEvent(e);
    // The second call shows that a handler that threw stays registered: it runs again and costs a
    // second error line, giving 1, 2, 1, 2.
    manager.handleEvent(e);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(test::appLogLinesWith(QStringLiteral("ERROR | 事件处理器执行失败: "
                                                   "Event_Fireforget.clipboardTextReceived, listener broke"))
                  .size(),
              2);
}

TEST(FFIEventManagerTest, TextFormOfKinds)
{
    EXPECT_EQ(eventFireforgetText(Event::kLogMessage), "Event_Fireforget.logMessage");
    EXPECT_EQ(eventFireforgetText(Event::kFafUnknownEvent), "Event_Fireforget.fafUnknownEvent");
    // An event with no member selected still has a text form, so the function covers the oneof's
    // unset case too.
    EXPECT_EQ(eventFireforgetText(Event::FIREFORGET_NOT_SET), "Event_Fireforget.notSet");
}

// ---- kernel log listener ----

struct KernelLineCase {
    const char* name;
    // The level as the core sends it. appLevel below is the one the application log should use.
    core2host::LogLevel level;
    std::string caller;
    LogLevel appLevel;
    QString text;
};

class KernelLineTest : public ::testing::TestWithParam<KernelLineCase> {};

TEST_P(KernelLineTest, MapsLevelAndFormats)
{
    const KernelLineCase& c = GetParam();
    core2host::Event_FAF_LogMessage message;
    message.set_level(c.level);
    message.set_caller(c.caller);
    message.set_message("disk is slow");
    // Set to show that the timestamp has no influence: 123 appears in none of the expected texts.
    message.set_timestamp(123);
    const auto [level, text] = KernelLogListener::formatLogMessage(message);
    EXPECT_EQ(level, c.appLevel);
    EXPECT_EQ(text, c.text);
}

// An empty caller also drops the space before it, giving "[🌔Kernel]". LOG_LEVEL_UNKNOWN and a
// number outside the enum, such as 17, both become UNKNOWN in the text and info in the application
// log.
INSTANTIATE_TEST_SUITE_P(
    Levels, KernelLineTest,
    ::testing::Values(
        KernelLineCase{"ErrorWithCaller", core2host::LOG_LEVEL_ERROR, "store.cpp:12", LogLevel::error,
                       "[🌔Kernel store.cpp:12] ERROR: disk is slow"},
        KernelLineCase{"WarnEmptyCaller", core2host::LOG_LEVEL_WARN, "", LogLevel::warning,
                       "[🌔Kernel] WARN: disk is slow"},
        KernelLineCase{"Info", core2host::LOG_LEVEL_INFO, "x", LogLevel::info, "[🌔Kernel x] INFO: disk is slow"},
        KernelLineCase{"Debug", core2host::LOG_LEVEL_DEBUG, "", LogLevel::debug, "[🌔Kernel] DEBUG: disk is slow"},
        KernelLineCase{"Unknown", core2host::LOG_LEVEL_UNKNOWN, "", LogLevel::info, "[🌔Kernel] UNKNOWN: disk is slow"},
        KernelLineCase{"OutOfRange", static_cast<core2host::LogLevel>(17), "", LogLevel::info,
                       "[🌔Kernel] UNKNOWN: disk is slow"}),
    pelu::test::CaseName());

// Checks three things about the listener: it hears nothing before init(), a second init() doesn't
// double its lines, and debug messages stay out of the log.
TEST_F(EventTest, KernelLogListenerWritesCoreMessagesOnceAtTheirLevel)
{
    auto logEvent = [](core2host::LogLevel level, const std::string& text) {
        Event e;
        e.mutable_logmessage()->set_level(level);
        e.mutable_logmessage()->set_caller("core");
        e.mutable_logmessage()->set_message(text);
        return e;
    };
    // What reaches the log messages' stream, to know when a publish has been delivered.
    std::vector<std::string> delivered;
    Subscription probe = FFIEventStream::instance().onLogMessage(
        [&delivered](const Event& e) { delivered.push_back(e.logmessage().message()); });
    const auto deliveredText = [&delivered](const std::string& text) {
        return std::find(delivered.begin(), delivered.end(), text) != delivered.end();
    };
    publish(logEvent(core2host::LOG_LEVEL_ERROR, "before init")); // nobody listens yet: lost
    // This wait has to come before init(). Were the event still queued when the listener
    // subscribes, it would be delivered to it and "before init" would be logged.
    ASSERT_TRUE(test::pumpUntil([&] { return deliveredText("before init"); }));
    kernelLogListener().init();
    // If the second call subscribed again, "peer refused" would be written twice and the size
    // check below would fail.
    kernelLogListener().init();
    EXPECT_TRUE(kernelLogListener().isStarted());
    publish(logEvent(core2host::LOG_LEVEL_ERROR, "peer refused"));
    publish(logEvent(core2host::LOG_LEVEL_DEBUG, "noise"));
    // One delivery serves the probe and the listener: once the probe has the last, both are handled.
    ASSERT_TRUE(test::pumpUntil([&] { return deliveredText("noise"); }));

    EXPECT_TRUE(test::appLogLinesWith(QStringLiteral("before init")).isEmpty());
    EXPECT_TRUE(test::appLogLinesWith(QStringLiteral("noise")).isEmpty());
    const QStringList lines = test::appLogLinesWith(QStringLiteral("peer refused"));
    // Exactly one line, and an ASSERT because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1);
    // Only the end is compared, since the log puts its own prefix in front. ERROR appears twice:
    // first the application's level, then the core's level inside the text.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] ERROR | [🌔Kernel core] ERROR: peer refused")))
        << lines[0].toStdString();
}

} // namespace
} // namespace pelu
