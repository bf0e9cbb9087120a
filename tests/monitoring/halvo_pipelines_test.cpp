/*
 * Drives single stages of the log pipeline and judges them by the lists that reach the callback
 * given with the call. All but the formatting stage are built from a Core client that talks to a
 * fake collector and takes its time from a timer source moved by hand, so a test calls advance
 * instead of sleeping. A stage may call back at once, later during an advance, or not at all; the
 * tests tell these apart by recording sizes, levels or times.
 */
#include <gtest/gtest.h>

#include "case_name.h"
#include "collector_client.h"
#include "monitoring/halvo_pipelines.h"

using namespace pelu;
using namespace pelu::halvo;
using pelu::test::FakeCollector;

namespace {

// Gives each test its own collector, clock and client. Members are destroyed in reverse order of
// declaration, so the request counter and the client go before the timers and the collector they
// were built from.
class StageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(collector.listen());
        core = test::collectorClient(collector, timers);
        requests = std::make_unique<test::ClientRequests>(*core);
    }
    // The page view and both white-list queries (the client's own and the tested stage's), 500 ms
    // after the change of configuration, ended.
    bool whiteListAnswered()
    {
        test::pumpQueued();
        timers.advance(500);
        // idle() stands first, so the counts are read once it has returned true. Being idle does
        // not show what was sent: the total of 3 is one page view plus two white-list queries, and
        // the collector's record confirms those two.
        return requests->idle() && requests->finished == 3 &&
            collector.requestsTo(QStringLiteral("/collect/whitelist")).size() == 2;
    }
    FakeCollector collector;
    test::ManualTimerSource timers;
    std::unique_ptr<Core> core;
    std::unique_ptr<test::ClientRequests> requests;
};

NormalLog logAt(const QString& level, const char* msg = "m")
{
    return NormalLog{Json(msg), level, {}, {}, {}};
}

QStringList levelsOf(const QList<NormalLog>& logs)
{
    QStringList levels;
    for (const auto& log : logs)
        levels << log.level;
    return levels;
}

struct Batch {
    qsizetype size;
    qint64 atMs; // on the test's clock
};

struct ThrottleCase {
    const char* name;
    // The first wait comes before the first report, so a leading 0 reports right at the start of
    // the test.
    QList<int> gapsMs; // wait before each report
    QList<qsizetype> batches;
    // When the last batch is handed on after the last report (0: at once).
    int lastBatchAfterMs;
};

class Throttle : public StageTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(Throttle, BatchesAtFiveOrAfterOneQuietSecond)
{
    const ThrottleCase& c = GetParam();
    Stage<NormalLog> throttle = createThrottlePipe<NormalLog>(*core);
    QList<Batch> batches;
    qint64 lastReportMs = 0;
    // The stage may call this later, from within timers.advance, so the time is noted inside the
    // callback and not after the throttle call returns.
    Next<NormalLog> next = [&](QList<NormalLog> logs) { batches.append({logs.size(), timers.now()}); };
    for (int gap : c.gapsMs) {
        timers.advance(gap);
        // Read after the advance and before the report, so a batch handed on inside the call shows
        // a distance of 0.
        lastReportMs = timers.now();
        throttle({logAt(QStringLiteral("-1"))}, next);
    }
    timers.advance(5000); // far past the quiet second: no timer is left to hand on anything more
    QList<qsizetype> sizes;
    for (const Batch& b : batches)
        sizes << b.size;
    EXPECT_EQ(sizes, c.batches);
    // last() needs a non-empty list, so the test stops here if nothing was handed on.
    ASSERT_FALSE(batches.isEmpty());
    EXPECT_EQ(batches.last().atMs - lastReportMs, c.lastBatchAfterMs);
}

// Each report restarts the quiet second. TrickleKeepsPostponing reports at 0, 300, 600 and 900 ms,
// so its batch of 4 leaves at 1900 ms and not at 1000. In SevenInARow the fifth report hands on 5
// at once, and the other 2 wait 1000 ms after the seventh.
INSTANTIATE_TEST_SUITE_P(Stages, Throttle,
                         ::testing::Values(ThrottleCase{"FourThenQuiet", {0, 100, 100, 100}, {4}, 1000},
                                           ThrottleCase{"FiveInARow", {0, 0, 0, 0, 0}, {5}, 0},
                                           ThrottleCase{"TrickleKeepsPostponing", {0, 300, 300, 300}, {4}, 1000},
                                           ThrottleCase{"SevenInARow", {0, 0, 0, 0, 0, 0, 0}, {5, 2}, 1000}),
                         pelu::test::CaseName());

TEST_F(StageTest, ThrottleDropsWhatIsPendingWhenTheClientIsDestroyed)
{
    Stage<NormalLog> throttle = createThrottlePipe<NormalLog>(*core);
    int handedOn = 0;
    // Three reports stay below the batch size of five, so all of them are still waiting for the
    // quiet second when the client is destroyed.
    for (int i = 0; i < 3; ++i)
        throttle({logAt(QStringLiteral("-1"))}, [&](QList<NormalLog>) { ++handedOn; });
    core->destroy();
    timers.advance(5000);
    EXPECT_EQ(handedOn, 0);
}

TEST(FormatStage, ItemsBecomeJsonTextInKeyOrderAndTextsStay)
{
    QList<NormalLog> out;
    // The keys are set in an order that is not alphabetical: sorted keys would put "data" first,
    // so the expected text also shows that insertion order is kept.
    Json item = Json::object();
    item["event"] = "app_open";
    item["timestamp"] = "2026-03-07 09:05:02:007";
    item["data"] = Json::object();
    // This stage needs no client and hands on before it returns, which is why the result can be
    // checked without moving a clock. A message that is already text must not gain a second pair
    // of quotes.
    formatNormalLogPipe({NormalLog{item, QStringLiteral("-1"), QStringLiteral("linux"), {}, {}},
                         NormalLog{Json("already text"), QStringLiteral("2048"), {}, {}, {}}},
                        [&](QList<NormalLog> logs) { out = std::move(logs); });
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].msg.get<std::string>(), R"({"event":"app_open","timestamp":"2026-03-07 09:05:02:007","data":{}})");
    EXPECT_EQ(out[0].ext1, QStringLiteral("linux"));
    EXPECT_EQ(out[1].msg.get<std::string>(), "already text");
    EXPECT_EQ(out[1].level, QStringLiteral("2048"));
}

struct LimitCase {
    const char* name;
    QList<const char*> levels; // all with the same text
    qsizetype passed;
};

class RepeatLimit : public StageTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RepeatLimit, DropsTheSixthRepeatOfLimitedLevels)
{
    const LimitCase& c = GetParam();
    Stage<NormalLog> limit = createErrorLogLimitPipe(*core);
    qsizetype passed = 0;
    for (const char* level : c.levels) {
        // Adding up sizes counts logs and not calls, so a call with an emptied list leaves the sum
        // unchanged.
        limit({logAt(QString::fromLatin1(level), "same")}, [&](QList<NormalLog> logs) { passed += logs.size(); });
    }
    EXPECT_EQ(passed, c.passed);
}

// Five equal texts pass and the sixth is dropped. LimitedLevelsShareOneCount uses six different
// levels once each and still loses one, so the level does not separate the counts. Levels 2048,
// 256 and -1 are not limited: all six pass.
INSTANTIATE_TEST_SUITE_P(
    Stages, RepeatLimit,
    ::testing::Values(LimitCase{"SixOfFour", {"4", "4", "4", "4", "4", "4"}, 5},
                      LimitCase{"SevenOf512", {"512", "512", "512", "512", "512", "512", "512"}, 5},
                      LimitCase{"LimitedLevelsShareOneCount", {"4", "8", "16", "32", "64", "128"}, 5},
                      LimitCase{"SixOf2048", {"2048", "2048", "2048", "2048", "2048", "2048"}, 6},
                      LimitCase{"SixOf256AndInfo", {"256", "256", "256", "-1", "-1", "-1"}, 6}),
    pelu::test::CaseName());

TEST_F(StageTest, RepeatLimitHandsOnAnEmptiedBatch)
{
    Stage<NormalLog> limit = createErrorLogLimitPipe(*core);
    // Uses up the five allowed repeats, so both logs of the next list are dropped.
    for (int i = 0; i < 5; ++i)
        limit({logAt(QStringLiteral("8"), "x")}, [](QList<NormalLog>) {});
    QList<qsizetype> sizes;
    limit({logAt(QStringLiteral("8"), "x"), logAt(QStringLiteral("8"), "x")},
          [&](QList<NormalLog> logs) { sizes << logs.size(); });
    // One entry of 0 means that the callback ran once with an empty list. The white-list stage
    // differs here: it does not call back when nothing is left.
    EXPECT_EQ(sizes, (QList<qsizetype>{0}));
}

struct WhiteListCase {
    const char* name;
    int status;
    QByteArray answer;
    QStringList expected; // levels handed on for "2", "-1", "1", "2048"; empty: nothing handed on
};

class WhiteList : public StageTest, public ::testing::WithParamInterface<WhiteListCase> {};

TEST_P(WhiteList, AnswerDecidesWhatPassesAndInfoIsSentAsTwo)
{
    const WhiteListCase& c = GetParam();
    collector.answer(QStringLiteral("/collect/whitelist"), {c.status, c.answer});
    Stage<NormalLog> whiteList = createWhitelistPipe(*core);
    // out starts empty on each run, so a stage that does not call back yields an empty list.
    auto run = [&] {
        QStringList out;
        whiteList({logAt(QStringLiteral("2")), logAt(QStringLiteral("-1")), logAt(QStringLiteral("1")),
                   logAt(QStringLiteral("2048"))},
                  [&](QList<NormalLog> logs) { out = levelsOf(logs); });
        return out;
    };
    // Before the answer everything passes.
    EXPECT_EQ(run(), (QStringList{"2", "2", "1", "2048"}));
    core->setConfig(QStringLiteral("linux"), {}, {}); // the stage's query leaves 500 ms later
    ASSERT_TRUE(whiteListAnswered());
    // The same four logs go through the same stage again, so a difference from the first run comes
    // from the collector's answer.
    EXPECT_EQ(run(), c.expected);
    EXPECT_FALSE(core->destroyed());
}

// When not listed, the logs sent in as "2" and "1" are dropped. The "2" still expected there is
// the former "-1", which is renamed on its way through, and "2048" passes unchanged. An answer
// with another retcode, a body that is not JSON or status 500 leaves the stage as it was before
// the answer.
INSTANTIATE_TEST_SUITE_P(
    Stages, WhiteList,
    ::testing::Values(
        WhiteListCase{"Listed", 200, R"({"retcode":0,"result":{"is_in_white_list":true}})", {"2", "2", "1", "2048"}},
        WhiteListCase{"NotListed", 200, R"({"retcode":0,"result":{"is_in_white_list":false}})", {"2", "2048"}},
        WhiteListCase{"FlagMissingMeansNotListed", 200, R"({"retcode":0,"result":{}})", {"2", "2048"}},
        WhiteListCase{"OtherRetcodeChangesNothing",
                      200,
                      R"({"retcode":1,"result":{"is_in_white_list":false}})",
                      {"2", "2", "1", "2048"}},
        WhiteListCase{"NotJsonIsAFailure", 200, "<html>", {"2", "2", "1", "2048"}},
        WhiteListCase{"RefusedChangesNothing",
                      500,
                      R"({"retcode":0,"result":{"is_in_white_list":false}})",
                      {"2", "2", "1", "2048"}}),
    pelu::test::CaseName());

TEST_F(StageTest, NotListedDropsAListOfOnlyListedLevels)
{
    collector.answer(QStringLiteral("/collect/whitelist"),
                     {200, R"({"retcode":0,"result":{"is_in_white_list":false}})"});
    Stage<NormalLog> whiteList = createWhitelistPipe(*core);
    core->setConfig({}, {}, {});
    ASSERT_TRUE(whiteListAnswered());
    int handedOn = 0;
    // Both levels are held back for a client that is not listed, so the count of calls, not the
    // size of a list, shows that nothing was handed on.
    whiteList({logAt(QStringLiteral("2")), logAt(QStringLiteral("1"))}, [&](QList<NormalLog>) { ++handedOn; });
    EXPECT_EQ(handedOn, 0);
}

} // namespace
