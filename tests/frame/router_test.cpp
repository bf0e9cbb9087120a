/*
 * Checks how location strings are turned into routes and back, then how the router builds its page
 * stack from them. Two value tables drive matchRoute and DesktopRoutes::transferDetailLocation;
 * the second reads what was written back through matchRoute, so writer and reader must stay in
 * step. The AppRouter tests call go, push and pop on a router of their own and read the outcome
 * from its pages model, its locations and an observer that logs stack changes. The final test
 * reads the process-wide router(), which must still stand at its start location because the other
 * tests here do not navigate it.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "frame/router/app_router.h"
#include "frame/router/routes.h"
#include "qt_printers.h"

using namespace pelu;

namespace {

constexpr auto kUnknown = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;
constexpr auto kMedia = core2host::TRANSFER_CONTENT_CATEGORY_MEDIA;
constexpr auto kFile = core2host::TRANSFER_CONTENT_CATEGORY_FILE;
constexpr auto kDirectory = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY;
constexpr auto kDirectoryChild = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD;

// One row of the matching table. When name is null the test returns before it reads the remaining
// fields, so they hold fillers there.
struct MatchCase {
    const char* location;
    const char* name; // nullptr: not found
    const char* path;
    // An optional, so that a missing or malformed number (empty) stays distinct from a valid 0.
    std::optional<qint64> focus;
    // Rows for routes without an id in their path expect 0 here.
    qint64 transferId;
    core2host::TransferContentCategory category;
};

class RouteTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouteTable, MatchesLocation)
{
    const MatchCase& c = GetParam();
    const auto match = matchRoute(QString::fromUtf8(c.location));
    if (!c.name) {
        EXPECT_FALSE(match) << c.location;
        return;
    }
    // Has to be fatal: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(match) << c.location;
    EXPECT_EQ(match->name, QString::fromUtf8(c.name));
    EXPECT_EQ(match->path, QString::fromUtf8(c.path));
    EXPECT_EQ(match->focusTransferId, c.focus) << c.location;
    EXPECT_EQ(match->transferId, c.transferId);
    EXPECT_EQ(match->category, c.category) << c.location;
}

// The rows pin the edges of number parsing. In the query a minus is accepted, but a plus, an
// encoded space (%20), trailing letters and a fraction are not; both ends of qint64 pass and one
// step beyond either gives no focus id, though the route still matches. A bad id in the path
// instead makes the whole location unmatched. Category names are case-sensitive, so Media reads as
// unknown. A trailing slash is not forgiven: /home/ has no match, while / is an alias whose path
// becomes /home.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTable,
    ::testing::Values(
        MatchCase{"/", "home", "/home", {}, 0, kUnknown}, MatchCase{"/home", "home", "/home", {}, 0, kUnknown},
        MatchCase{"/send", "send", "/send", {}, 0, kUnknown}, MatchCase{"/me", "me", "/me", {}, 0, kUnknown},
        MatchCase{"/receive", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=42", "receive", "/receive", 42, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=-5", "receive", "/receive", -5, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=abc", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=-", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=+5", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=%205", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=5x", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=1.5", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=9223372036854775807", "receive", "/receive",
                  std::numeric_limits<qint64>::max(), 0, kUnknown},
        MatchCase{"/receive?focusTransferId=9223372036854775808", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/receive?focusTransferId=-9223372036854775808", "receive", "/receive",
                  std::numeric_limits<qint64>::min(), 0, kUnknown},
        MatchCase{"/receive?focusTransferId=-9223372036854775809", "receive", "/receive", {}, 0, kUnknown},
        MatchCase{"/transfer/detail/42", "transfer-detail", "/transfer/detail/42", {}, 42, kUnknown},
        MatchCase{"/transfer/detail/7?category=media", "transfer-detail", "/transfer/detail/7", {}, 7, kMedia},
        MatchCase{"/transfer/detail/7?category=file", "transfer-detail", "/transfer/detail/7", {}, 7, kFile},
        MatchCase{"/transfer/detail/7?category=directory", "transfer-detail", "/transfer/detail/7", {}, 7, kDirectory},
        MatchCase{"/transfer/detail/7?category=Media", "transfer-detail", "/transfer/detail/7", {}, 7, kUnknown},
        MatchCase{"/transfer/detail/7?category=", "transfer-detail", "/transfer/detail/7", {}, 7, kUnknown},
        MatchCase{"/transfer/detail/-9223372036854775808",
                  "transfer-detail",
                  "/transfer/detail/-9223372036854775808",
                  {},
                  std::numeric_limits<qint64>::min(),
                  kUnknown},
        MatchCase{"/transfer/detail/abc", nullptr, nullptr, {}, 0, kUnknown},
        MatchCase{"/transfer/detail/", nullptr, nullptr, {}, 0, kUnknown},
        MatchCase{"/transfer/detail/1/2", nullptr, nullptr, {}, 0, kUnknown},
        MatchCase{"/nowhere", nullptr, nullptr, {}, 0, kUnknown},
        MatchCase{"/home/", nullptr, nullptr, {}, 0, kUnknown}));

// One row for the writer. An empty category and kUnknown are separate inputs that must both
// produce a location without a query.
struct LocationCase {
    qint64 id;
    std::optional<core2host::TransferContentCategory> category;
    const char* expected;
};

class DetailLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(DetailLocation, WritesIdAndCategory)
{
    const LocationCase& c = GetParam();
    const QString location = DesktopRoutes::transferDetailLocation(c.id, c.category);
    EXPECT_EQ(location, QString::fromUtf8(c.expected));
    // And the route reads the same id and category back.
    const auto match = matchRoute(location);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->transferId, c.id);
    // The reader reports a location without a category as unknown, so an empty input is folded
    // into kUnknown before the comparison.
    const auto category = c.category.value_or(kUnknown);
    // A directory child is not written to the query and so cannot survive the trip: 42 with
    // kDirectoryChild becomes /transfer/detail/42, which reads back as kUnknown.
    EXPECT_EQ(match->category, category == kDirectoryChild ? kUnknown : category);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetailLocation,
    ::testing::Values(LocationCase{42, {}, "/transfer/detail/42"},
                      LocationCase{42, kFile, "/transfer/detail/42?category=file"},
                      LocationCase{42, kMedia, "/transfer/detail/42?category=media"},
                      LocationCase{42, kDirectory, "/transfer/detail/42?category=directory"},
                      LocationCase{42, kDirectoryChild, "/transfer/detail/42"},
                      LocationCase{42, kUnknown, "/transfer/detail/42"},
                      LocationCase{std::numeric_limits<qint64>::min(), {}, "/transfer/detail/-9223372036854775808"},
                      LocationCase{-1, {}, "/transfer/detail/-1"}));

// An unsigned id beyond the signed range travels as the signed number with the same bits. 1 << 63
// is 9223372036854775808, one more than qint64 can hold, so it is written as -9223372036854775808
// and the cast back to quint64 restores it.
TEST(DesktopRoutes, UnsignedIdAtTwoToTheSixtyThreeRoundTrips)
{
    const quint64 id = quint64(1) << 63;
    const QString location = DesktopRoutes::transferDetailLocation(id);
    EXPECT_EQ(location, QStringLiteral("/transfer/detail/-9223372036854775808"));
    EXPECT_EQ(quint64(matchRoute(location)->transferId), id);
    // The other extreme has every bit set, which is -1 as a signed number.
    const quint64 top = std::numeric_limits<quint64>::max();
    EXPECT_EQ(quint64(matchRoute(DesktopRoutes::transferDetailLocation(top))->transferId), top);
}

// Records what the router tells its observers.
struct RecordingObserver : NavigatorObserver {
    // One list for all notifications, so a single comparison checks which ones came and in what
    // order.
    QStringList events;
    void didPush(const RoutePage& r, const RoutePage*) override { events << "push " + r.match.name; }
    void didPop(const RoutePage& r, const RoutePage*) override { events << "pop " + r.match.name; }
    void didRemove(const RoutePage& r, const RoutePage*) override { events << "remove " + r.match.name; }
    // Reads both pages through their pointers, so it needs a replacement that has an old page as
    // well as a new one.
    void didReplace(const RoutePage* n, const RoutePage* o) override
    {
        events << "replace " + o->match.name + ">" + n->match.name;
    }
};

TEST(AppRouter, GoPushPopAndTheShellLocation)
{
    AppRouter r(nullptr);
    // Checks the model's signals and indexes during the whole test and aborts at the navigation
    // that breaks them.
    QAbstractItemModelTester tester(r.pages(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    RecordingObserver observer;
    r.addObserver(&observer);

    r.go(QStringLiteral("/"));
    EXPECT_EQ(r.location(), QStringLiteral("/home"));
    EXPECT_EQ(r.shellLocation(), QStringLiteral("/home"));

    r.go(QStringLiteral("/send"));
    // The key identifies the page itself, so comparing it after the pop shows that the old page
    // came back rather than a new one for the same location.
    const int sendKey = r.pages()->pages().first().key;
    r.push(DesktopRoutes::transferDetailLocation(qint64(9)));
    EXPECT_EQ(r.pages()->rowCount(), 2);
    EXPECT_EQ(r.location(), QStringLiteral("/transfer/detail/9"));
    // A pushed page leaves the shell's location (and so the sidebar's choice) on Sent.
    EXPECT_EQ(r.shellLocation(), QStringLiteral("/send"));
    EXPECT_TRUE(r.canPop());

    EXPECT_TRUE(r.pop());
    EXPECT_EQ(r.location(), QStringLiteral("/send"));
    EXPECT_EQ(r.pages()->pages().first().key, sendKey);
    // The last page cannot be popped: the call returns false, and the event list below has no
    // second pop.
    EXPECT_FALSE(r.pop());

    r.go(QStringLiteral("/receive?focusTransferId=abc"));
    // The malformed id does not stop the navigation; it reads as an empty string instead of abc.
    EXPECT_EQ(r.pages()->pages().first().match.arguments.value("focusTransferId").toString(), QString());
    // The first go finds an empty stack and is reported as a push, while later ones replace the
    // page that is there.
    EXPECT_EQ(observer.events,
              (QStringList{"push home", "replace home>send", "push transfer-detail", "pop transfer-detail",
                           "replace send>receive"}));
}

TEST(AppRouter, GoingToTheCurrentPageKeepsItAndDropsPagesAbove)
{
    AppRouter r(nullptr);
    r.go(QStringLiteral("/send"));
    // Kept to tell reuse of the page from a rebuild, which would show the same location under
    // another key.
    const int key = r.pages()->pages().first().key;
    r.push(QStringLiteral("/transfer/detail/3"));
    r.go(QStringLiteral("/send"));
    ASSERT_EQ(r.pages()->rowCount(), 1);
    EXPECT_EQ(r.pages()->pages().first().key, key);
}

TEST(AppRouter, UnknownLocationShowsNotFoundUntilGoingHome)
{
    AppRouter r(nullptr);
    r.go(QStringLiteral("/home"));
    r.go(QStringLiteral("/nowhere"));
    EXPECT_TRUE(r.notFound());
    // The location that failed to match is kept as given, not swapped for the home location.
    EXPECT_EQ(r.location(), QStringLiteral("/nowhere"));
    r.go(QStringLiteral("/"));
    EXPECT_FALSE(r.notFound());
    EXPECT_EQ(r.location(), QStringLiteral("/home"));
}

TEST(AppRouter, ProcessRouterStartsAtHome)
{
    EXPECT_EQ(router().location(), QStringLiteral("/home"));
    EXPECT_EQ(router().shellLocation(), QStringLiteral("/home"));
}

} // namespace
