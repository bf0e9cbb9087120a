/*
 * Checks when an ad may be shown and what is remembered about it: the policy state as JSON, the
 * cubit that loads, replaces and stores it, and the controller and lifecycle observer that react
 * to app events. The state tests work on JSON values alone, while the cubit tests share a fixture
 * with a store in a temporary directory and a clock that a test moves by assigning to one member.
 * A stored state has to be written before the cubit is built, because the cubit loads it on
 * construction. Most cubit tests compare the state in memory with the stored JSON too.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "case_name.h"
#include "foundation/persisted_state_store.h"
#include "settings/ad_controller.h"
#include "settings/ad_policy_cubit.h"
#include "settings/ad_policy_state.h"

using namespace pelu;
using Json = nlohmann::ordered_json;

namespace {

// The keys stand in the order toJson() writes them. Two ordered_json objects are equal only if
// their keys also come in the same order, so moving a key here breaks the round trip comparison.
Json validStored()
{
    // The session fields hold an old session: a count of 2 must drop to 0 on the next start, and
    // the id must be replaced. The id is a time in milliseconds: 1735787045006 is
    // 2025-01-02T03:04:05.006 when read as UTC.
    return Json::parse(R"({"firstInstallDate":"2025-01-02T03:04:05.006","totalTransferCount":3,
        "lastInterstitialTransferIndex":1,"lastInterstitialShownAt":null,
        "lastAppOpenShownAt":"2025-02-01T10:00:00.000","lastAdShownAt":null,
        "sessionAdCount":2,"sessionId":"1735787045006"})");
}

TEST(AdPolicyState, JsonRoundTripKeepsEveryFieldAndKeyOrder)
{
    // One-digit parts show whether the text is padded: 9:05:02 and 7 ms must become 09:05:02.007.
    // lastAppOpenShownAt is left unset below, so the null form is covered as well.
    AdPolicyState state = AdPolicyState::initial(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 7)));
    state.totalTransferCount = 12;
    state.lastInterstitialTransferIndex = 10;
    state.lastInterstitialShownAt = QDateTime(QDate(2026, 3, 8), QTime(1, 2, 3, 4));
    state.lastAdShownAt = state.lastInterstitialShownAt;
    state.sessionAdCount = 1;
    const Json json = state.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"firstInstallDate", "totalTransferCount", "lastInterstitialTransferIndex",
                                        "lastInterstitialShownAt", "lastAppOpenShownAt", "lastAdShownAt",
                                        "sessionAdCount", "sessionId"}));
    EXPECT_EQ(json["firstInstallDate"], "2026-03-07T09:05:02.007");
    EXPECT_TRUE(json["lastAppOpenShownAt"].is_null());
    // Going through dump() and parse() tests the text form, as a store on disk would need, and not
    // just the value in memory.
    EXPECT_EQ(AdPolicyState::fromJson(Json::parse(json.dump())), state);
    // The opposite direction, from JSON to state and back, fails if a field is read but not
    // written, or written in another form.
    EXPECT_EQ(AdPolicyState::fromJson(validStored()).toJson(), validStored());
    EXPECT_TRUE(state.toString().startsWith(QStringLiteral("AdPolicyState(firstInstallDate: 2026-03-07T09:05:02.007, "
                                                           "totalTransferCount: 12, ")));
}

// One change to an otherwise valid stored state, with the exact error text it must cause. With
// only one key broken, the message can be tied to that key.
struct RejectCase {
    const char* name;
    const char* key;
    Json value; // null with `remove` means: take the key away
    bool remove;
    const char* message;
};

class AdPolicyStateRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(AdPolicyStateRejects, WithTheMessage)
{
    const RejectCase& c = GetParam();
    Json json = validStored();
    if (c.remove) {
        json.erase(c.key);
    } else {
        json[c.key] = c.value;
    }
    // The text is checked along with the type, so the exception is caught by hand. An exception of
    // another type passes this handler, and GoogleTest reports it as a failure.
    try {
        AdPolicyState::fromJson(json);
        FAIL() << "accepted " << json.dump();
    } catch (const AdPolicyFormatError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

// A missing or non-text session id and a missing or null install date give the general message,
// while an install date of the wrong form names its field. Counts must be JSON integers: 3.0 is
// refused although it is a whole number, because it is parsed as a floating-point value. The other
// three dates may be null, so only wrong non-null values are listed for them.
INSTANTIATE_TEST_SUITE_P(
    Table, AdPolicyStateRejects,
    ::testing::Values(
        RejectCase{"noSession", "sessionId", nullptr, true, "Invalid persisted ad policy state"},
        RejectCase{"sessionNumber", "sessionId", 5, false, "Invalid persisted ad policy state"},
        RejectCase{"noInstallDate", "firstInstallDate", nullptr, true, "Invalid persisted ad policy state"},
        RejectCase{"nullInstallDate", "firstInstallDate", nullptr, false, "Invalid persisted ad policy state"},
        RejectCase{"badInstallDate", "firstInstallDate", "soon", false, "Invalid date field: firstInstallDate"},
        RejectCase{"numberInstallDate", "firstInstallDate", 5, false, "Invalid date field: firstInstallDate"},
        RejectCase{"realCount", "totalTransferCount", 3.0, false, "Invalid integer field: totalTransferCount"},
        RejectCase{"textCount", "totalTransferCount", "3", false, "Invalid integer field: totalTransferCount"},
        RejectCase{"noCount", "totalTransferCount", nullptr, true, "Invalid integer field: totalTransferCount"},
        RejectCase{"index", "lastInterstitialTransferIndex", "1", false,
                   "Invalid integer field: lastInterstitialTransferIndex"},
        RejectCase{"interstitialDate", "lastInterstitialShownAt", "x", false,
                   "Invalid date field: lastInterstitialShownAt"},
        RejectCase{"appOpenDate", "lastAppOpenShownAt", true, false, "Invalid date field: lastAppOpenShownAt"},
        RejectCase{"adDate", "lastAdShownAt", "not a date", false, "Invalid date field: lastAdShownAt"},
        RejectCase{"sessionCount", "sessionAdCount", 1.5, false, "Invalid integer field: sessionAdCount"}),
    pelu::test::CaseName());

// A date without a time means the start of that day in local time. startOfDay() is used for the
// expected value because midnight does not exist on some days in some time zones.
TEST(AdPolicyState, AcceptsOtherIsoFormsAndNullDates)
{
    Json json = validStored();
    json["firstInstallDate"] = "2025-01-02";
    json["lastAdShownAt"] = nullptr;
    json["lastAppOpenShownAt"] = "2025-02-01T10:00:00Z";
    const AdPolicyState state = AdPolicyState::fromJson(json);
    EXPECT_EQ(state.firstInstallDate, QDate(2025, 1, 2).startOfDay());
    EXPECT_FALSE(state.lastAdShownAt);
    // The "Z" makes the stored time UTC, so both sides are compared in UTC and the result does not
    // depend on the machine's zone.
    EXPECT_EQ(state.lastAppOpenShownAt->toUTC(), QDateTime(QDate(2025, 2, 1), QTime(10, 0), Qt::UTC));
}

// Gives each test its own empty store. The directory is declared before the store because members
// are built in that order and destroyed in reverse, so the store is released before its folder is
// deleted.
class AdPolicyCubitTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<PersistedStateStore> store = PersistedStateStore::open(dir.path());
    QDateTime now{QDate(2026, 1, 1), QTime(12, 0)};
    AdPolicyCubit::Clock clock()
    {
        // The lambda reads the member at each call, so a later change to it also reaches a cubit
        // that already exists.
        return [this] { return now; };
    }
};

TEST_F(AdPolicyCubitTest, FirstRunStoresTheInitialStateWithANewSession)
{
    AdPolicyCubit cubit(store.get(), clock());
    EXPECT_EQ(cubit.state().firstInstallDate, now);
    EXPECT_EQ(cubit.state().sessionId, QString::number(now.toMSecsSinceEpoch()));
    // No event has been sent yet, so the constructor itself must have written the state.
    EXPECT_EQ(store->read("AdPolicyCubit"), cubit.state().toJson());
}

TEST_F(AdPolicyCubitTest, EachStartKeepsInstallDateAndCountAndStartsASession)
{
    ASSERT_TRUE(store->write("AdPolicyCubit", validStored()));
    AdPolicyCubit cubit(store.get(), clock());
    const AdPolicyState& s = cubit.state();
    EXPECT_EQ(adPolicyDateText(s.firstInstallDate), QStringLiteral("2025-01-02T03:04:05.006"));
    EXPECT_EQ(s.totalTransferCount, 3);
    EXPECT_EQ(s.sessionAdCount, 0);
    EXPECT_EQ(s.sessionId, QString::number(now.toMSecsSinceEpoch()));
    EXPECT_EQ(store->read("AdPolicyCubit"), s.toJson());
}

// The first value is an object with a usable install date but no other keys, the other two are no
// objects at all. Nothing is salvaged: even the readable date gives way to the current time.
TEST_F(AdPolicyCubitTest, UnreadableStoredStateIsReplacedByTheInitialOne)
{
    for (const Json& bad : {Json::parse(R"({"firstInstallDate":"2025-01-02T03:04:05"})"), Json("text"), Json(7)}) {
        ASSERT_TRUE(store->write("AdPolicyCubit", bad));
        AdPolicyCubit cubit(store.get(), clock());
        EXPECT_EQ(cubit.state().firstInstallDate, now) << bad.dump();
        EXPECT_EQ(cubit.state().totalTransferCount, 0);
        EXPECT_EQ(store->read("AdPolicyCubit"), cubit.state().toJson());
    }
}

// With a minimum age of one hour, age 0 is denied and an age of exactly 3600 seconds is allowed,
// so the limit itself counts as old enough.
TEST_F(AdPolicyCubitTest, InstallAgeRule)
{
    AdPolicyCubit cubit(store.get(), clock(), AdPolicyConfig{std::chrono::hours(1)});
    EXPECT_EQ(cubit.evaluateInterstitial(), AdDecision::AdDenied);
    now = now.addSecs(3600);
    EXPECT_EQ(cubit.evaluateInterstitial(), AdDecision::AdAllowed);
    // The first store already holds an install date of 12:00. A new one makes the second cubit
    // record 13:00, and the step back to 12:59:50 gives it an age of minus 10 seconds.
    QTemporaryDir otherDir;
    auto otherStore = PersistedStateStore::open(otherDir.path());
    AdPolicyCubit zero(otherStore.get(), clock());
    now = now.addSecs(-10); // the clock stands before the install date
    EXPECT_EQ(zero.evaluateInterstitial(), AdDecision::AdDenied);
}

// A stored count at the largest 64-bit value stays there: the next transfer saturates instead of
// overflowing, and the stored value is kept exactly.
TEST_F(AdPolicyCubitTest, TransferCountSaturatesAtTheLargestValue)
{
    Json stored = validStored();
    stored["totalTransferCount"] = std::numeric_limits<qint64>::max();
    ASSERT_TRUE(store->write("AdPolicyCubit", stored));
    AdPolicyCubit cubit(store.get(), clock());
    // Checked before the transfer, so that a value damaged while loading is not taken for a wrong
    // addition. A detour through double would round it up to 2^63, which no longer fits.
    ASSERT_EQ(cubit.state().totalTransferCount, std::numeric_limits<qint64>::max());
    cubit.onTransferCompleted();
    EXPECT_EQ(cubit.state().totalTransferCount, std::numeric_limits<qint64>::max());
    EXPECT_EQ(store->read("AdPolicyCubit")->at("totalTransferCount").get<qint64>(), std::numeric_limits<qint64>::max());
}

// A manager that answers a fixed result and counts its calls.
class ScriptedAdManager final : public AdManager {
public:
    explicit ScriptedAdManager(AdPresentationResult r) : result(r) {}
    AdPresentationResult result;
    int prepared = 0;
    int shown = 0;
    // Neither coroutine suspends, so both have finished by the time the call returns, and a test
    // can read the counters without running an event loop.
    QCoro::Task<void> prepare() override
    {
        ++prepared;
        co_return;
    }
    QCoro::Task<AdPresentationResult> showInterstitial() override
    {
        ++shown;
        co_return result;
    }
};

TEST_F(AdPolicyCubitTest, NoOpManagerCountsTransfersAndShowsNothing)
{
    auto* cubit = new AdPolicyCubit(store.get(), clock());
    AdController controller(cubit, std::make_unique<NoOpAdManager>());
    // A copy, not a reference, because the cubit's state changes with the next call.
    const AdPolicyState before = cubit->state();
    // QCoro tasks start running at the call itself, so the effects can be checked without awaiting
    // the task. It is the transfer that counts, even though no ad appears.
    auto task = controller.onTransferCompleted();
    EXPECT_EQ(cubit->state().totalTransferCount, before.totalTransferCount + 1);
    EXPECT_EQ(cubit->state().sessionAdCount, 0);
    EXPECT_FALSE(cubit->state().lastInterstitialShownAt);
    EXPECT_FALSE(cubit->state().lastAdShownAt);
    EXPECT_EQ(store->read("AdPolicyCubit")->at("totalTransferCount"), before.totalTransferCount + 1);
    EXPECT_FALSE(controller.isPresenting());
}

TEST_F(AdPolicyCubitTest, DismissedInterstitialIsRecorded)
{
    auto* cubit = new AdPolicyCubit(store.get(), clock());
    auto manager = std::make_unique<ScriptedAdManager>(AdPresentationResult::dismissed);
    // The pointer is taken before the move, since the unique_ptr is empty afterwards.
    ScriptedAdManager* m = manager.get();
    AdController controller(cubit, std::move(manager));
    auto first = controller.onTransferCompleted();
    auto second = controller.onAppForeground();
    EXPECT_EQ(m->shown, 2);
    const AdPolicyState& s = cubit->state();
    EXPECT_EQ(s.totalTransferCount, 1);
    // The index is the transfer count at the time of the ad, here 1. Both events show an ad
    // through the same manager method, and the clock stands still, so all three times are equal.
    EXPECT_EQ(s.lastInterstitialTransferIndex, 1);
    EXPECT_EQ(s.lastInterstitialShownAt, now);
    EXPECT_EQ(s.lastAppOpenShownAt, now);
    EXPECT_EQ(s.lastAdShownAt, now);
    EXPECT_EQ(s.sessionAdCount, 2);
}

// dispose() comes before both events, so even the transfer itself must not be counted and no ad is
// prepared.
TEST_F(AdPolicyCubitTest, DisposedControllerChangesNothing)
{
    auto* cubit = new AdPolicyCubit(store.get(), clock());
    auto manager = std::make_unique<ScriptedAdManager>(AdPresentationResult::dismissed);
    ScriptedAdManager* m = manager.get();
    AdController controller(cubit, std::move(manager));
    controller.dispose();
    auto task = controller.onTransferCompleted();
    auto other = controller.onAppForeground();
    EXPECT_EQ(cubit->state().totalTransferCount, 0);
    EXPECT_EQ(m->prepared, 0);
}

TEST(AppOpenAdObserver, RunsTheForegroundActionOnlyAfterABackgroundPause)
{
    int foregrounds = 0;
    bool presenting = false;
    // Both callbacks capture by reference, so the observer sees the value that holds when an event
    // arrives.
    AppOpenAdObserver observer([&] { ++foregrounds; }, [&] { return presenting; });
    // A resume with no pause before it, as at app start, must not count as a return.
    observer.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(foregrounds, 0);
    observer.didChangeAppLifecycleState(AppLifecycleState::inactive);
    observer.didChangeAppLifecycleState(AppLifecycleState::paused);
    observer.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(foregrounds, 1);
    // The first resume has used up the pause, so a second one does nothing.
    observer.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(foregrounds, 1);
    // A pause caused by an ad on screen does not lead to another ad.
    presenting = true;
    observer.didChangeAppLifecycleState(AppLifecycleState::paused);
    // The flag is cleared before the resume, so the observer has to remember that an ad was up
    // when the pause came.
    presenting = false;
    observer.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(foregrounds, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Created before the tests run and alive until they end, since parts of Qt expect an
    // application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
