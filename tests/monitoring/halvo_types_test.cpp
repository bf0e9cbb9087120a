/*
 * Checks the plain building blocks beneath the log stages: the query string made from a
 * configuration, the endpoint addresses, the request bodies, the chaining of stages and the event
 * emitter. No collector or clock is involved; inputs are built in place and results compared as
 * exact text or call order. The exact texts matter because key order, bare names and empty strings
 * are part of the expected output.
 */
#include <gtest/gtest.h>

#include "case_name.h"
#include "monitoring/halvo_pipelines.h"
#include "monitoring/halvo_types.h"

using namespace pelu::halvo;

namespace {

// An unset optional and an empty string are separate inputs here, though both come out as a bare
// name in the query.
struct BeanCase {
    const char* name;
    QString uin;
    QString version;
    std::optional<QString> ext1, ext2, ext3;
    QString aid;
    const char* expected;
};

class BeanText : public ::testing::TestWithParam<BeanCase> {};

TEST_P(BeanText, QueryInOrderWithBareNamesAndEncoding)
{
    const BeanCase& c = GetParam();
    Config config(QStringLiteral("pelutestreport0001"), QStringLiteral("https://collector"), c.version);
    config.uin = c.uin;
    config.ext1 = c.ext1;
    config.ext2 = c.ext2;
    config.ext3 = c.ext3;
    // The time passed in ends up in the session id, so a fixed value keeps the expected text
    // stable: 1700000000123 gives session-1700000000123.
    Bean bean = Bean::fromConfig(config, 1700000000123);
    // Set after the bean was made, so the later modifyValByConfig call has to bring the value in.
    config.aid = c.aid;
    bean.modifyValByConfig(config);
    EXPECT_EQ(bean.toString().toStdString(), c.expected);
}

// A missing version becomes 0, while other empty values keep the name and lose the equals sign. A
// space is written as + and a real + as %2B, so the two stay distinct; the u with diaeresis
// becomes its two UTF-8 bytes, %C3%BC.
INSTANTIATE_TEST_SUITE_P(
    Bean, BeanText,
    ::testing::Values(
        BeanCase{"AfterCreation",
                 {},
                 "1.2.0",
                 {},
                 {},
                 {},
                 {},
                 "id=pelutestreport0001&aid&uin&version=1.2.0&netType=100&ext1&ext2&ext3"
                 "&sessionId=session-1700000000123&platform=3"},
        BeanCase{"UnknownVersionIsZero",
                 {},
                 {},
                 {},
                 {},
                 {},
                 {},
                 "id=pelutestreport0001&aid&uin&version=0&netType=100&ext1&ext2&ext3"
                 "&sessionId=session-1700000000123&platform=3"},
        BeanCase{"EmptyValueIsABareName", QStringLiteral(""), "1.0", QStringLiteral("linux"), QStringLiteral(""),
                 QStringLiteral("6.1.0"), QStringLiteral("0f1e2d3c-0000-4000-8000-000000000000"),
                 "id=pelutestreport0001&aid=0f1e2d3c-0000-4000-8000-000000000000&uin&version=1.0&netType=100"
                 "&ext1=linux&ext2&ext3=6.1.0&sessionId=session-1700000000123&platform=3"},
        BeanCase{"ValuesArePercentEncoded",
                 QStringLiteral("a b&c=d#e+f"),
                 "1.0",
                 QStringLiteral("linux"),
                 QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
                 QStringLiteral("\u00fc%"),
                 {},
                 "id=pelutestreport0001&aid&uin=a+b%26c%3Dd%23e%2Bf&version=1.0&netType=100&ext1=linux"
                 "&ext2=Debian+GNU%2FLinux+12+%28bookworm%29&ext3=%C3%BC%25&sessionId=session-1700000000123"
                 "&platform=3"}),
    pelu::test::CaseName());

TEST(ConfigAddresses, EndpointsFollowTheBase)
{
    const Config config(QStringLiteral("id"), QStringLiteral("https://c.example"), QStringLiteral("1"));
    EXPECT_EQ(config.url, QStringLiteral("https://c.example/collect"));
    EXPECT_EQ(config.whiteListUrl, QStringLiteral("https://c.example/collect/whitelist"));
    EXPECT_EQ(config.pvUrl, QStringLiteral("https://c.example/collect/pv"));
    EXPECT_EQ(config.eventUrl, QStringLiteral("https://c.example/collect/events"));
    // The performance address hangs off the base under /speed, unlike the others, which share
    // /collect.
    EXPECT_EQ(config.performanceUrl, QStringLiteral("https://c.example/speed/performance"));
    EXPECT_EQ(config.networkType, 100);
}

NormalLog info(const char* msg, std::optional<QString> e1 = {}, std::optional<QString> e2 = {},
               std::optional<QString> e3 = {})
{
    return NormalLog{Json(msg), QStringLiteral("-1"), e1, e2, e3};
}

// The arrays run in parallel: entry i of level and of each ext belongs to message i. Level "-1" is
// written as "2", just as the white-list stage does it.
TEST(BuildLogParams, CountsMessagesLevelsAndOnlyTheDimensionsThatAreSet)
{
    const QString win = QStringLiteral("windows");
    EXPECT_EQ(buildLogParams({info("{\"event\":\"a\"}", win, QStringLiteral("M"), QStringLiteral("10.0")),
                              info("{\"event\":\"b\"}", win, QStringLiteral("M"), QStringLiteral("10.0"))})
                  .toStdString(),
              R"({"count":2,"msg":["{\"event\":\"a\"}","{\"event\":\"b\"}"],"level":["2","2"],)"
              R"("ext1":["windows","windows"],"ext2":["M","M"],"ext3":["10.0","10.0"]})");
    // ext2 is set on the second log alone, so the first gets "" to keep the positions aligned.
    // ext1 and ext3 are set on neither log, and their keys are left out.
    EXPECT_EQ(buildLogParams({info("x"), NormalLog{Json("y"), QStringLiteral("2048"), {}, QStringLiteral("m"), {}}})
                  .toStdString(),
              R"({"count":2,"msg":["x","y"],"level":["2","2048"],"ext2":["","m"]})");
    EXPECT_EQ(buildLogParams({}).toStdString(), R"({"count":0,"msg":[],"level":[]})");
}

// The list is encoded twice: once as JSON text, then as a string inside the outer object, hence
// the escaped quotes. Unset fields appear as "" here and are not left out as in the log body.
TEST(BuildEventParams, PayloadIsTheJsonTextOfTheEventList)
{
    const QString body =
        buildEventParams({EventLog{QStringLiteral("[PagePV]pageName: home"), QStringLiteral("linux"), {}, {}}});
    EXPECT_EQ(
        body.toStdString(),
        R"({"payload":"[{\"name\":\"[PagePV]pageName: home\",\"ext1\":\"linux\",\"ext2\":\"\",\"ext3\":\"\",\"from\":\"\"}]"})");
}

TEST(CreatePipeline, RunsStagesInOrderAndRefusesAnEmptyList)
{
    QStringList trace;
    auto pipeline = createPipeline<EventLog>({
        [&](QList<EventLog> logs, Next<EventLog> next) {
            trace << QStringLiteral("first %1").arg(logs.size());
            // Grows the list, so the second stage's trace of 2 shows that it receives what the
            // first hands on and not the original input.
            logs.append(EventLog{QStringLiteral("added")});
            next(logs);
            // The rest of the chain runs again for this call, which gives "second 0" and a second
            // end of size 0.
            next({}); // a stage may hand on more than once
        },
        [&](QList<EventLog> logs, Next<EventLog> next) {
            trace << QStringLiteral("second %1").arg(logs.size());
            next(std::move(logs));
        },
    });
    QList<int> ends;
    pipeline({EventLog{QStringLiteral("a")}}, [&](QList<EventLog> logs) { ends << int(logs.size()); });
    // Run with an empty list and no final callback: both stages still run, giving "first 0",
    // "second 1" and "second 0", while ends keeps the two entries of the first run.
    pipeline({}, {});
    EXPECT_EQ(trace, (QStringList{"first 1", "second 2", "second 0", "first 0", "second 1", "second 0"}));
    EXPECT_EQ(ends, (QList<int>{2, 0}));

    try {
        createPipeline<EventLog>({});
        // Reached when nothing was thrown. An exception of another type passes the handler below
        // and fails the test as well.
        FAIL() << "an empty pipeline was built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the pipeline list must have at least one element");
    }
}

TEST(EventEmitter, CallsACopyOfTheListenersInOrder)
{
    EventEmitter emitter;
    QStringList calls;
    emitter.on(QStringLiteral("e"), [&](const QVariant& a, const QVariant&) {
        calls << "first " + a.toString();
        // Registers a listener while the event is being emitted. The running emission works on a
        // copy of the list, so "late" is not called and the iteration is not disturbed.
        emitter.on(QStringLiteral("e"), [&](const QVariant&, const QVariant&) { calls << "late"; });
    });
    emitter.on(QStringLiteral("e"), [&](const QVariant&, const QVariant& b) { calls << "second " + b.toString(); });
    emitter.emitEvent(QStringLiteral("e"), 1, 2);
    EXPECT_EQ(calls, (QStringList{"first 1", "second 2"}));
    emitter.clear();
    emitter.emitEvent(QStringLiteral("e"));
    // The count is still 2 after a second emission, so clear() removed the late listener along
    // with the first two.
    EXPECT_EQ(calls.size(), 2);
}

} // namespace
