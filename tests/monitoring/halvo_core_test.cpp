/*
 * Drives halvo::Core against the fake collector on a manual clock, so delays, throttles and
 * deadlines are checked to the millisecond without real waiting. A test makes a client, moves the
 * clock in steps and then reads what the collector recorded. Only the clock is artificial: the
 * traffic goes over real sockets, so after a step the tests still run events until requests have
 * ended or arrived. The persisted store is shared by the whole process, and the fixture takes it
 * away after each test.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "case_name.h"
#include "collector_client.h"
#include "foundation/persisted_state_store.h"

using namespace pelu;
using namespace pelu::halvo;
using pelu::test::CollectedRequest;
using pelu::test::FakeCollector;

namespace {

class ClientTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, which could do nothing without a port.
    void SetUp() override { ASSERT_TRUE(collector.listen()); }
    void TearDown() override { PersistedStateStore::setStorage(nullptr); }

    std::unique_ptr<Core> makeClient()
    {
        // The client keeps a pointer to timers, so it must not outlive the fixture; as a local of
        // the test body it does not.
        auto core = test::collectorClient(collector, timers);
        // Attached right after construction, so that the first page view is counted too. A second
        // call replaces the counters, which then follow only the newer client.
        requests = std::make_unique<test::ClientRequests>(*core);
        return core;
    }
    // Moves the clock on by `ms` and waits for the requests that this started to end.
    bool advanceAndWait(long long ms)
    {
        // Queued calls run first, because a timer they set has to exist before the clock moves or
        // it would start counting too late.
        test::pumpQueued();
        timers.advance(ms);
        // Compares starts with ends, so a step that starts no request is satisfied as well.
        return requests->idle();
    }

    FakeCollector collector;
    test::ManualTimerSource timers;
    std::unique_ptr<test::ClientRequests> requests;
};

Json bodyOf(const CollectedRequest& request)
{
    return Json::parse(request.body.toStdString());
}

TEST_F(ClientTest, AnnouncesAPageViewAtOnceAndQueriesTheWhiteListOnce)
{
    auto core = makeClient();
    ASSERT_TRUE(advanceAndWait(1));
    EXPECT_EQ(requests->started, 1);
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/pv"), 1));

    // 1 + 498 = 499 ms since the client was made, one short of the delay; the next step of 1 ms
    // reaches 500.
    ASSERT_TRUE(advanceAndWait(498));
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/collect/whitelist")).isEmpty()) << "not before 500 ms";
    ASSERT_TRUE(advanceAndWait(1));
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/whitelist"), 1));
    EXPECT_EQ(collector.requests().first().path, QStringLiteral("/collect/pv"));
    const CollectedRequest query = collector.requestsTo(QStringLiteral("/collect/whitelist")).first();
    EXPECT_EQ(query.method, QStringLiteral("GET"));
    EXPECT_EQ(query.queryValue(QStringLiteral("id")), QString::fromLatin1(test::kTestReportId));
    EXPECT_EQ(query.queryValue(QStringLiteral("platform")), QStringLiteral("3"));

    // Later configuration changes send no second query.
    core->setConfig(QStringLiteral("linux"), QStringLiteral("M"), QStringLiteral("6.1"));
    // Longer than the 500 ms delay, so a query scheduled again by setConfig() would have shown up
    // by now.
    ASSERT_TRUE(advanceAndWait(900));
    EXPECT_EQ(collector.requestsTo(QStringLiteral("/collect/whitelist")).size(), 1);
    EXPECT_EQ(collector.requestsTo(QStringLiteral("/collect/pv")).size(), 1);
}

TEST_F(ClientTest, ConfigurationChangesPostponeTheWhiteListQuery)
{
    auto core = makeClient();
    ASSERT_TRUE(advanceAndWait(300));
    core->setConfig(QStringLiteral("linux"), {}, {}, QStringLiteral("device-1"));
    // The change at 300 ms starts the 500 ms anew, which puts the query at 800. At 799 there must
    // be none, though the first delay ran out at 500.
    ASSERT_TRUE(advanceAndWait(499));
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/collect/whitelist")).isEmpty()) << "500 ms after the change";
    ASSERT_TRUE(advanceAndWait(1));
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/whitelist"), 1));
    const CollectedRequest query = collector.requestsTo(QStringLiteral("/collect/whitelist")).first();
    EXPECT_EQ(query.queryValue(QStringLiteral("uin")), QStringLiteral("device-1"));
    EXPECT_EQ(query.queryValue(QStringLiteral("ext1")), QStringLiteral("linux"));

    core->setConfig(QStringLiteral("linux"), {}, {}); // no uin: the previous one stays
    EXPECT_EQ(core->bean().uin, QStringLiteral("device-1"));
}

TEST_F(ClientTest, FiveReportsArePostedAsOneBatchWithTheBeanQuery)
{
    auto core = makeClient();
    core->setConfig(QStringLiteral("linux"), QStringLiteral("Debian 12"), QStringLiteral("6.1.0"),
                    QStringLiteral("dev"));
    // Four entries here and one from report() make five. The clock is not moved afterwards, so it
    // is the fifth entry, not a delay, that sends the batch.
    for (int i = 0; i < 4; ++i)
        core->infoAll(Json{{"event", "e" + std::to_string(i)}});
    core->report(Json{{"event", "failed"}, {"data", {{"ok", false}}}});
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect"), 1));
    const CollectedRequest post = collector.requestsTo(QStringLiteral("/collect")).first();
    EXPECT_EQ(post.method, QStringLiteral("POST"));
    EXPECT_EQ(post.contentType, QByteArray("application/json"));
    const Json body = bodyOf(post);
    EXPECT_EQ(body["count"], 5);
    // Each message is a JSON text inside the JSON body, so it is compared as a string, including
    // the order of its keys.
    EXPECT_EQ(body["msg"][0], R"({"event":"e0"})");
    EXPECT_EQ(body["msg"][4], R"({"event":"failed","data":{"ok":false}})");
    // One level for each message, in the order of msg and written as strings: "2" from infoAll()
    // and "2048" from report().
    EXPECT_EQ(body["level"], Json({"2", "2", "2", "2", "2048"}));
    EXPECT_EQ(body["ext2"][0], "Debian 12");
    // The query: the bean's pairs in order.
    QStringList names;
    // Cutting at "=" leaves the names, and comparing lists rather than sets makes a changed order
    // fail.
    for (const QString& pair : post.query.split(QLatin1Char('&')))
        names << pair.section(QLatin1Char('='), 0, 0);
    EXPECT_EQ(names,
              (QStringList{"id", "aid", "uin", "version", "netType", "ext1", "ext2", "ext3", "sessionId", "platform"}));
    EXPECT_EQ(post.queryValue(QStringLiteral("ext2")), QStringLiteral("Debian 12"));
    EXPECT_EQ(post.queryValue(QStringLiteral("version")), QStringLiteral("1.2.0"));
    EXPECT_TRUE(post.queryValue(QStringLiteral("sessionId")).startsWith(QStringLiteral("session-")));
}

TEST_F(ClientTest, EventsArePostedAsAPayloadAndAnEmptyNameSendsNothing)
{
    auto core = makeClient();
    // Must neither cause a post nor take a place in the payload, whose size is checked to be 1
    // below.
    core->reportEvent(QString());
    core->reportEvent(QStringLiteral("[PagePV]pageName: home"));
    ASSERT_TRUE(advanceAndWait(1000)); // one quiet second of the throttle
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/events"), 1));
    // Longer than the throttle's second, so a repeated post would have arrived before the count is
    // taken.
    ASSERT_TRUE(advanceAndWait(1200));
    ASSERT_EQ(collector.requestsTo(QStringLiteral("/collect/events")).size(), 1);
    // The payload field is itself a string of JSON, hence the two parses: first the body, then the
    // field.
    const Json payload = Json::parse(
        bodyOf(collector.requestsTo(QStringLiteral("/collect/events")).first())["payload"].get<std::string>());
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(payload[0]["name"], "[PagePV]pageName: home");
    EXPECT_EQ(payload[0]["from"], "");
}

struct AnswerCase {
    const char* name;
    int status;
    // Which callback is expected: true for success, false for failure.
    bool success;
    // Whether the client is expected to be destroyed by the answer, after which it sends nothing
    // more.
    bool destroys;
};

// Keeps the set-up and helpers of ClientTest and adds the parameter, which is what
// WithParamInterface is for.
class SendAnswer : public ClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SendAnswer, OnlyTwoHundredsSucceedAndA403Silences)
{
    const AnswerCase& c = GetParam();
    // The collector looks answers up by the path without its query, so the address with "?from=a"
    // below still meets this one.
    collector.answer(QStringLiteral("/probe"), {c.status, "{}"});
    auto core = makeClient();
    // Both stay empty until a callback runs. A value in succeeded ends the wait, whichever way the
    // request went.
    std::optional<bool> succeeded;
    std::optional<int> refusedWith;
    core->send(
        Options{collector.baseUrl() + QStringLiteral("/probe?from=a"),
                {},
                Method::GET,
                QStringLiteral("application/json"),
                QStringLiteral("test")},
        [&](const Response&) { succeeded = true; },
        [&](const Failure& failure) {
            succeeded = false;
            // A failure need not have a response: one that ran into its deadline has none and so
            // no status.
            if (failure.response)
                refusedWith = failure.response->status;
        });
    ASSERT_TRUE(test::pumpUntil([&] { return succeeded.has_value(); }));
    EXPECT_EQ(*succeeded, c.success);
    if (!c.success) {
        EXPECT_EQ(refusedWith, c.status);
    }
    EXPECT_EQ(core->destroyed(), c.destroys);
    // The address's own query is kept and the bean's is appended after "&"; a redirect is not followed.
    ASSERT_EQ(collector.requestsTo(QStringLiteral("/probe")).size(), 1);
    const CollectedRequest probe = collector.requestsTo(QStringLiteral("/probe")).first();
    EXPECT_TRUE(probe.query.startsWith(QStringLiteral("from=a&id=pelutestreport0001&aid")))
        << probe.query.toStdString();
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/elsewhere")).isEmpty());

    // Remembers how many requests had come, so that the search below looks only at those after the
    // probe.
    const int before = int(collector.requests().size());
    core->send(Options{collector.baseUrl() + QStringLiteral("/after"),
                       {},
                       Method::GET,
                       QStringLiteral("application/json"),
                       QStringLiteral("test")});
    // A request that must not come cannot be waited for. The clock moves a second, whatever was
    // started ends, and then the new requests are searched; a client still alive simply has its
    // request awaited.
    if (c.destroys) {
        ASSERT_TRUE(advanceAndWait(1000));
        for (const auto& r : collector.requests().mid(before))
            EXPECT_NE(r.path, QStringLiteral("/after"));
    } else {
        EXPECT_TRUE(collector.waitForRequests(QStringLiteral("/after"), 1));
    }
}

// 204 counts as success like 200. 302 and 500 fail but leave the client working, while 403 both
// fails and destroys it.
INSTANTIATE_TEST_SUITE_P(Client, SendAnswer,
                         ::testing::Values(AnswerCase{"Ok200", 200, true, false},
                                           AnswerCase{"NoContent204", 204, true, false},
                                           AnswerCase{"Redirect302", 302, false, false},
                                           AnswerCase{"ServerError500", 500, false, false},
                                           AnswerCase{"Forbidden403", 403, false, true}),
                         pelu::test::CaseName());

// Collects the developer log of one category.
struct DeveloperLog {
    explicit DeveloperLog(const char* rules)
    {
        QLoggingCategory::setFilterRules(QString::fromLatin1(rules));
        // The lines live in a static and would otherwise still hold those of an earlier log.
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture anything and
        // reaches the lines through the static function instead of a member.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            lines() << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
        });
    }
    ~DeveloperLog()
    {
        // Handler and filter rules belong to the whole process, so they must not stay in force
        // after this object; the earlier handler takes over again.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    QtMessageHandler previous;
};

TEST_F(ClientTest, ARefusedBodyIsLoggedCutTo500Characters)
{
    // 100 characters over the limit, so the cut has to happen.
    collector.answer(QStringLiteral("/long"), {500, QByteArray(600, 'b')});
    DeveloperLog log("HALVO_SEND_ERROR.warning=true");
    auto core = makeClient();
    bool failed = false;
    core->send(Options{collector.baseUrl() + QStringLiteral("/long"),
                       {},
                       Method::POST,
                       QStringLiteral("application/json"),
                       QStringLiteral("log")},
               {}, [&](const Failure&) { failed = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return failed; }));
    // The address is logged without the port and without the query. Exactly 500 characters of the
    // body follow, then an ellipsis as the sign of the cut; "log" in brackets is the last field of
    // the options.
    const QString expected =
        QStringLiteral("HALVO_SEND_ERROR: halvo request rejected [log] POST https://127.0.0.1/long "
                       "status=500 body=") +
        QString(500, QLatin1Char('b')) + QChar(0x2026);
    EXPECT_TRUE(DeveloperLog::lines().contains(expected)) << DeveloperLog::lines().join('\n').toStdString();
}

TEST_F(ClientTest, ACollectorThatNeverAnswersCostsFiveSecondsAndNothingElse)
{
    // The third field is never: the request is recorded, but no byte is sent back.
    collector.answer(QStringLiteral("/silent"), {200, {}, true});
    auto core = makeClient();
    std::optional<Failure> failure;
    core->send(Options{collector.baseUrl() + QStringLiteral("/silent"),
                       {},
                       Method::GET,
                       QStringLiteral("application/json"),
                       QStringLiteral("test")},
               {}, [&](const Failure& f) { failure = f; });
    bool otherAnswered = false;
    core->send(Options{collector.baseUrl() + QStringLiteral("/other"),
                       {},
                       Method::GET,
                       QStringLiteral("application/json"),
                       QStringLiteral("test")},
               [&](const Response&) { otherAnswered = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return otherAnswered; })); // requests overlap: the silent one held up nothing
    test::pumpQueued();
    // This step and the 1 ms below add up to exactly the deadline, so the failure must fall on the
    // last millisecond.
    timers.advance(Core::kRequestDeadlineMs - 1);
    test::pumpQueued();
    EXPECT_FALSE(failure.has_value()) << "1 ms before the deadline";
    timers.advance(1);
    ASSERT_TRUE(test::pumpUntil([&] { return failure.has_value(); }));
    // A missing response is what tells a deadline from a refusal, and unlike a 403 it leaves the
    // client alive.
    EXPECT_FALSE(failure->response.has_value());
    EXPECT_FALSE(core->destroyed());
}

TEST_F(ClientTest, AWhiteListShutdownDestroysTheClient)
{
    collector.answer(QStringLiteral("/collect/whitelist"), {200, R"({"retcode":0,"result":{"shutdown":true}})"});
    auto core = makeClient();
    // The white list is queried 500 ms after the client is made, so this step is what brings the
    // shutdown answer.
    ASSERT_TRUE(advanceAndWait(500));
    ASSERT_TRUE(test::pumpUntil([&] { return core->destroyed(); }));
    // Five entries would fill a batch and be posted at once by a living client, and the event
    // would follow after a quiet second. The 1300 ms below cover both.
    for (int i = 0; i < 5; ++i)
        core->infoAll(Json{{"event", "late"}});
    core->reportEvent(QStringLiteral("late"));
    ASSERT_TRUE(advanceAndWait(1300));
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/collect")).isEmpty());
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/collect/events")).isEmpty());
}

TEST_F(ClientTest, AForbiddenReportPostSilencesTheClient)
{
    collector.answer(QStringLiteral("/collect"), {403, "{}"});
    auto core = makeClient();
    // Fills a batch, which is posted without moving the clock and meets the 403.
    for (int i = 0; i < 5; ++i)
        core->infoAll(Json{{"event", "first"}});
    ASSERT_TRUE(test::pumpUntil([&] { return core->destroyed(); }));
    // Another full batch, which only a silenced client holds back; the one post counted below is
    // the refused one.
    for (int i = 0; i < 5; ++i)
        core->infoAll(Json{{"event", "second"}});
    ASSERT_TRUE(advanceAndWait(1300));
    EXPECT_EQ(collector.requestsTo(QStringLiteral("/collect")).size(), 1);
}

TEST_F(ClientTest, TheInstallationIdIsMadeOnceStoredAndReused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PersistedStateStore::setStorage(PersistedStateStore::open(dir.path()));
    // Declared outside the block so that it survives the first client, which is destroyed before
    // the store is opened again.
    QString first;
    {
        auto core = makeClient();
        first = core->bean().aid;
        EXPECT_EQ(core->config().aid, first);
    }
    // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(first)
            .hasMatch())
        << first.toStdString();
    // A later run (the store opened again) reads the same id.
    PersistedStateStore::setStorage(PersistedStateStore::open(dir.path()));
    EXPECT_EQ(makeClient()->bean().aid, first);
    EXPECT_EQ(QString::fromStdString(PersistedStateStore::storage()->read(Core::kAidKey)->get<std::string>()), first);
}

TEST_F(ClientTest, RequestsBeforeTheStoreOpensCarryAnEmptyId)
{
    PersistedStateStore::setStorage(nullptr);
    auto core = makeClient();
    ASSERT_TRUE(advanceAndWait(1));
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/pv"), 1));
    // Sections count from zero, so this is the second pair. With an empty id it is the bare name,
    // without "=".
    EXPECT_EQ(collector.requestsTo(QStringLiteral("/collect/pv")).first().query.section('&', 1, 1),
              QStringLiteral("aid"));
    QTemporaryDir dir;
    PersistedStateStore::setStorage(PersistedStateStore::open(dir.path()));
    // The same client has its id once a store is there, without being made again. 36 characters
    // are 32 hex digits and 4 hyphens.
    EXPECT_EQ(core->bean().aid.size(), 36);
    // 1 + 499 = 500 ms, the moment of the white-list query, which now carries the id.
    ASSERT_TRUE(advanceAndWait(499));
    ASSERT_TRUE(collector.waitForRequests(QStringLiteral("/collect/whitelist"), 1));
    EXPECT_EQ(collector.requestsTo(QStringLiteral("/collect/whitelist")).first().queryValue(QStringLiteral("aid")),
              core->bean().aid);
}

TEST(InstallationId, EveryIdHasTheVersionFourForm)
{
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QChar> variants;
    for (int i = 0; i < 200; ++i) {
        const QString id = Core::generateAid();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        // Index 19 is the first digit of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 = 19.
        variants.insert(id.at(19));
    }
    // If the four digits are equally likely, the chance that 200 ids miss one is about 4 ×
    // 0.75^200, far too small to make this test fail by luck.
    EXPECT_EQ(variants.size(), 4); // 8, 9, a and b all occur
}

} // namespace
