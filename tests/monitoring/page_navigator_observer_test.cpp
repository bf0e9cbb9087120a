/*
 * Checks how navigation between pages becomes page views and load times, and which page names they
 * carry. The observer is told of pushes, pops, replacements and removals by direct calls, and
 * onPostFrame stands for a drawn frame; it then walks the items of a QML page placed in the
 * window. Results are read from the observer and from the requests that reach a fake collector.
 * Two clocks are in play: the observer's own, which moves with each reading, and the client's
 * timers, which move by advance.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "case_name.h"
#include "collector_client.h"
#include "monitoring/page_navigator_observer.h"

using namespace pelu;
using namespace pelu::halvo;
using pelu::test::CollectedRequest;
using pelu::test::FakeCollector;

namespace {

struct NameCase {
    const char* name;
    std::optional<QString> routeName;
    QVariant arguments;
    // Wins over routeName: a null pointer is passed instead of the route.
    bool noRoute;
    QString expected;
};

class PageName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PageName, FromDisplayNameOrRouteName)
{
    const NameCase& c = GetParam();
    const NavigatorRoute route{7, c.routeName, c.arguments};
    EXPECT_EQ(PageInfo::convertPageName(c.noRoute ? nullptr : &route), c.expected);
    // Compares with the expected name, so each case also checks that a page counts as unknown
    // exactly when its name is "unknown".
    EXPECT_EQ(PageInfo::route(c.noRoute ? nullptr : &route).isUnknown(), c.expected == QLatin1String("unknown"));
}

// A display name in the arguments replaces the route name if the arguments are a map and the entry
// is text. With the number 3, or with arguments that are just a string, the route name stands. The
// root route "/" is reported as "firstPage".
INSTANTIATE_TEST_SUITE_P(
    Observer, PageName,
    ::testing::Values(NameCase{"Root", QStringLiteral("/"), {}, false, QStringLiteral("firstPage")},
                      NameCase{"RouteName", QStringLiteral("send"), {}, false, QStringLiteral("send")},
                      NameCase{"DisplayName", QStringLiteral("send"),
                               QVariantMap{{QStringLiteral("dialogDisplayName"), QStringLiteral("确认删除")}}, false,
                               QStringLiteral("确认删除")},
                      NameCase{"DisplayNameNotText", QStringLiteral("send"),
                               QVariantMap{{QStringLiteral("dialogDisplayName"), 3}}, false, QStringLiteral("send")},
                      NameCase{"ArgumentsNotAMap", QStringLiteral("me"), QStringLiteral("dialogDisplayName"), false,
                               QStringLiteral("me")},
                      NameCase{"NoName", std::nullopt, {}, false, QStringLiteral("unknown")},
                      NameCase{"NoRoute", QStringLiteral("x"), {}, true, QStringLiteral("unknown")}),
    pelu::test::CaseName());

// The id alone decides equality: a renamed page with id 5 is still the same page, and an equal
// name with id 6 is another one.
TEST(PageInfoValue, EqualByIdentityAndTextForm)
{
    const PageInfo a{5, QStringLiteral("home")};
    EXPECT_EQ(a, (PageInfo{5, QStringLiteral("renamed")}));
    EXPECT_NE(a, (PageInfo{6, QStringLiteral("home")}));
    EXPECT_EQ(a.toString(), QStringLiteral("{uniqueId: 5, pageName: home}"));
}

// An observer on a window of 800x600 whose clock moves 10 ms at every reading.
class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(collector.listen());
        core = test::collectorClient(collector, timers);
        requests = std::make_unique<test::ClientRequests>(*core);
        // A time difference counts readings: 10 means that the next reading after the start was
        // used, 20 the one after that. An extra reading added to the observer would change the
        // expected load times.
        observer = std::make_unique<PageNavigatorObserver>([this] { return clock += 10; });
        window.resize(800, 600);
        // The window is not shown in these tests, so its content item gets its size by hand.
        window.contentItem()->setSize(QSizeF(800, 600));
        // The window is attached and has its size before init hands over the client, so a window
        // is there for the first measurement.
        observer->attachWindow(&window);
        observer->init(core.get());
    }

    // Puts the QML page `items` (children of an Item filling the window) in the window.
    void show(const QByteArray& items)
    {
        // Removes the previous page from the scene, so its items cannot count for the next one;
        // deleting the initial null pointer does nothing.
        delete page;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport QtQuick.Controls.Basic\nItem { width: 800; height: 600\n" + items + "\n}", QUrl());
        page = qobject_cast<QQuickItem*>(component.create());
        // An ASSERT in a helper leaves just the helper. The calling test goes on, with the failure
        // and the QML errors recorded.
        ASSERT_TRUE(page) << component.errorString().toStdString();
        // The visual parent puts the item into the scene without becoming its owner.
        page->setParentItem(window.contentItem());
    }

    QList<CollectedRequest> loads(qsizetype atLeast)
    {
        // Waits for a minimum, but all requests received are returned, so callers that compare the
        // size exactly also notice one too many. The outcome of the wait is not checked here; a
        // request that stays away shows as too small a size.
        collector.waitForRequests(QStringLiteral("/speed/performance"), atLeast);
        return collector.requestsTo(QStringLiteral("/speed/performance"));
    }

    QStringList pageViews()
    {
        QStringList names;
        for (const auto& post : collector.requestsTo(QStringLiteral("/collect/events"))) {
            // Parsed twice because payload is itself JSON text inside the JSON body. One post may
            // carry several events, so the number of names can exceed the number of posts.
            const Json payload = Json::parse(Json::parse(post.body.toStdString())["payload"].get<std::string>());
            for (const auto& event : payload)
                names << QString::fromStdString(event["name"].get<std::string>());
        }
        return names;
    }

    static NavigatorRoute route(quintptr id, const char* name)
    {
        // A null name gives a route without a name, which differs from one with an empty name.
        return NavigatorRoute{id, name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt, {}};
    }

    // Moves the client's clock on by `ms` and waits for the requests that this started to end.
    bool advanceAndWait(long long ms)
    {
        test::pumpQueued();
        timers.advance(ms);
        return requests->idle();
    }

    FakeCollector collector;
    test::ManualTimerSource timers;
    std::unique_ptr<Core> core;
    std::unique_ptr<test::ClientRequests> requests;
    qint64 clock = 1000;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* page = nullptr;
    // Declared last and therefore destroyed first, while the window, the clock value and the
    // client it uses still exist.
    std::unique_ptr<PageNavigatorObserver> observer;
};

struct LoadCase {
    const char* name;
    const char* items;
    // 10: the fallback at the start of the frame; 20: the box that completes the cover.
    qint64 loadTime;
};

class LoadRule : public ObserverTest, public ::testing::WithParamInterface<LoadCase> {};

// Covers the whole path of one measurement: the push starts it, a single frame ends it, and the
// report carries the same time that the observer shows.
TEST_P(LoadRule, LoadedWhenCountedBoxesCoverTheViewBelowTheBand)
{
    const LoadCase& c = GetParam();
    show(c.items);
    observer->didPush(route(1, "home"), nullptr);
    observer->onPostFrame();
    EXPECT_TRUE(observer->isLoaded());
    // The start comes from the push. The frame then takes one reading for its fallback, 10 later,
    // and a second when a box completes the cover.
    EXPECT_EQ(observer->pageLoadedTime() - observer->pageStartTime(), c.loadTime);
    const auto reported = loads(1);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].queryValue(QStringLiteral("from")), QStringLiteral("home"));
    // The page names itself as its own referer, so both parameters are equal.
    EXPECT_EQ(reported[0].queryValue(QStringLiteral("referer")), QStringLiteral("home"));
    EXPECT_EQ(reported[0].queryValue(QStringLiteral("firstScreenTiming")), QString::number(c.loadTime));
    // Phases that are not measured are still sent, as -1, and in this order.
    EXPECT_TRUE(reported[0].query.contains(
        QStringLiteral("&dnsLookup=-1&tcp=-1&ssl=-1&ttfb=-1&contentDownload=-1&domParse=-1&resourceDownload=-1&id=")));
}

// The view to cover runs from y 76 to y 600; width plays no part, as the 10-wide image shows. In
// the first case 76 + 300 = 376 and 376 + 224 = 600, so the second box completes it. The boxes
// need not touch: the nested texts span 76 to 276 and 400 to 600 in the scene. A text starting at
// 77 misses the upper edge by one pixel, leaving the fallback of 10.
INSTANTIATE_TEST_SUITE_P(
    Observer, LoadRule,
    ::testing::Values(
        LoadCase{"TextAndImageCoverTheView",
                 "Text { y: 76; width: 300; height: 300; text: 'a' }\n"
                 "Image { y: 376; width: 10; height: 224 }",
                 20},
        LoadCase{"ASwitchAndACheckBoxCount",
                 "Switch { y: 76; width: 60; height: 274 }\nCheckBox { y: 350; width: 60; height: 250 }", 20},
        LoadCase{"SingleSmallLabel", "Text { y: 200; width: 50; height: 20; text: 'a' }", 10},
        LoadCase{"TheTopBandNeverCounts",
                 "Text { y: 0; width: 800; height: 76; text: 'title' }\n"
                 "Text { y: 77; width: 800; height: 523; text: 'a' }",
                 10},
        LoadCase{"OtherItemsDoNotCount", "Rectangle { y: 0; width: 800; height: 600 }", 10},
        LoadCase{"HiddenItemsDoNotCount", "Text { visible: false; y: 0; width: 800; height: 600; text: 'a' }", 10},
        LoadCase{"NestedItemsInSceneCoordinates",
                 "Item { y: 300; Text { y: -224; width: 10; height: 200; text: 'a' }"
                 "Text { y: 100; width: 10; height: 200; text: 'b' } }",
                 20}),
    pelu::test::CaseName());

TEST_F(ObserverTest, PushReportsOnePageViewAndPopNeitherReportsNorMeasures)
{
    show("Text { y: 100; width: 10; height: 10; text: 'a' }");
    observer->didPush(route(1, "send"), nullptr);
    observer->onPostFrame();
    observer->didPush(route(2, "transfer-detail"), nullptr);
    observer->onPostFrame();
    ASSERT_EQ(loads(2).size(), 2);
    const qint64 started = observer->pageStartTime();
    // No previous route is passed, so the "send" expected as the current page comes from the
    // observer's own stack.
    observer->didPop(route(2, "transfer-detail"), nullptr);
    EXPECT_EQ(observer->pageStartTime(), started);
    EXPECT_EQ(observer->currentPage()->pageName, QStringLiteral("send"));
    // The counter is compared around one more frame, since the pushes before have already caused
    // walks.
    const int walks = observer->walkCount();
    observer->onPostFrame();
    EXPECT_EQ(observer->walkCount(), walks); // the finished measurement stays finished
    ASSERT_TRUE(advanceAndWait(1000));       // the events' quiet second
    ASSERT_TRUE(collector.waitFor([&] { return pageViews().size() >= 2; }));
    // Gives an unwanted third page view time to be sent. Without this wait, a view reported by the
    // pop could still be pending and the comparison would miss it.
    ASSERT_TRUE(advanceAndWait(1200));
    EXPECT_EQ(pageViews(), (QStringList{"[PagePV]pageName: send", "[PagePV]pageName: transfer-detail"}));
    EXPECT_EQ(loads(2).size(), 2);
}

TEST_F(ObserverTest, AnUnknownPageIsReportedOncePerMeasurement)
{
    // The first text covers 76 to 600 by itself and the second lies inside that range, so the walk
    // has a further counted box after the cover is complete. That box must not cause another
    // report.
    show("Text { y: 76; width: 10; height: 524; text: 'a' }\nText { y: 80; width: 10; height: 100; text: 'b' }");
    observer->didPush(route(1, nullptr), nullptr);
    observer->onPostFrame();
    // The second frame finds the measurement finished and must not report again, even though the
    // page has no name to be recognised by.
    observer->onPostFrame();
    EXPECT_TRUE(observer->isReported());
    ASSERT_EQ(loads(1).size(), 1);
    // Leaves time for a surplus request, which the exact count below would show.
    ASSERT_TRUE(advanceAndWait(300));
    EXPECT_EQ(loads(1).size(), 1);
    EXPECT_EQ(loads(1)[0].queryValue(QStringLiteral("from")), QStringLiteral("unknown"));
}

TEST_F(ObserverTest, NoWalkWhileNoPageIsMeasured)
{
    show("Text { y: 76; width: 10; height: 524; text: 'a' }");
    observer->onPostFrame(); // nothing pushed yet
    observer->didPush(route(1, "home"), nullptr);
    // No frame came between the pushes, so "me" takes over the measurement before "home" has
    // loaded.
    observer->didPush(route(2, "me"), nullptr);
    observer->didPop(route(2, "me"), nullptr); // the measured page goes before it loaded
    EXPECT_FALSE(observer->measuredPage().has_value());
    // With "me" gone, "home" is on top again but is not measured anew, so these frames have
    // nothing to walk for.
    observer->onPostFrame();
    observer->onPostFrame();
    EXPECT_EQ(observer->walkCount(), 0);
    ASSERT_TRUE(advanceAndWait(300));
    EXPECT_TRUE(collector.requestsTo(QStringLiteral("/speed/performance")).isEmpty());
}

// Follows one stack through three kinds of change: home and send, then home and me, then me alone.
TEST_F(ObserverTest, ReplaceMeasuresTheNewPageAndRemoveBelowOnlyChangesTheStack)
{
    show("Text { y: 100; width: 10; height: 10; text: 'a' }");
    observer->didPush(route(1, "home"), nullptr);
    observer->didPush(route(2, "send"), nullptr);
    // The single frame after two pushes finishes the measurement of "send"; "home" gets no load
    // report at all, as the final list shows.
    observer->onPostFrame();
    const NavigatorRoute oldTop = route(2, "send");
    const NavigatorRoute newTop = route(3, "me");
    observer->didReplace(&newTop, &oldTop);
    EXPECT_FALSE(observer->isLoaded());
    EXPECT_EQ(observer->measuredPage()->pageName, QStringLiteral("me"));
    // Removes the page below the top. The measurement of "me" is still open at this point and must
    // neither restart nor end.
    observer->didRemove(route(1, "home"), nullptr);
    EXPECT_EQ(observer->measuredPage()->pageName, QStringLiteral("me"));
    EXPECT_FALSE(observer->isLoaded());
    ASSERT_EQ(observer->pageStack().size(), 1);
    EXPECT_EQ(observer->pageStack().first().uniqueId, 3u);
    observer->onPostFrame();
    QStringList pages;
    for (const auto& load : loads(2))
        pages << load.queryValue(QStringLiteral("from"));
    pages.sort(); // the two requests may overtake each other
    EXPECT_EQ(pages, (QStringList{"me", "send"}));
}

TEST_F(ObserverTest, PageNamesArePercentEncodedInTheLoadReport)
{
    show("Text { y: 100; width: 10; height: 10; text: 'a' }");
    observer->didPush(route(1, "a&b #c=d"), nullptr);
    observer->onPostFrame();
    const auto reported = loads(1);
    ASSERT_EQ(reported.size(), 1);
    // An unescaped & or # in the name would cut the parameter short, so they become %26 and %23;
    // the space becomes + and = becomes %3D.
    EXPECT_TRUE(reported[0].query.startsWith(QStringLiteral("from=a%26b+%23c%3Dd&referer=a%26b+%23c%3Dd&")))
        << reported[0].query.toStdString();
    // Decoding gives back the original name, so nothing is lost on the way.
    EXPECT_EQ(reported[0].queryValue(QStringLiteral("from")), QStringLiteral("a&b #c=d"));
}

// The developer log's navigation lines name a missing route "unknown", as page names do.
TEST(ObserverNavigationLines, NameBothRoutesAndAMissingOneAsUnknown)
{
    // Static, because the message handler must be a plain function pointer: its lambda cannot
    // capture, but may use a static local. Cleared at the start so that a repeated run does not
    // see old lines.
    static QStringList lines;
    lines.clear();
    // Switches on the info messages of the observer's category, so that the lines reach the
    // handler whatever the default filter is.
    QLoggingCategory::setFilterRules(QStringLiteral("HALVO_PAGE_PERFORMANCE.info=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { lines << message; });
    PageNavigatorObserver observer;
    const NavigatorRoute home{1, QStringLiteral("home"), {}};
    const NavigatorRoute send{2, QStringLiteral("send"), {}};
    observer.didPush(home, nullptr);
    observer.didPush(send, &home);
    // "home" is still on the stack, yet the line says "unknown": the log names the routes passed
    // in and does not consult the stack.
    observer.didPop(send, nullptr);
    observer.didReplace(&send, nullptr);
    // Handler and filter are put back before the check, so a mismatch does not leave them changed
    // for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(lines,
              (QStringList{"[PageNavigatorObserver][didPush]route: home, pre: unknown",
                           "[PageNavigatorObserver][didPush]route: send, pre: home",
                           "[PageNavigatorObserver][didPop]route: send, pre: unknown",
                           "[PageNavigatorObserver][didReplace]newRoute: send, oldRoute: unknown"}));
}

// init is not called here. The stack follows the push, but no current page is set and a frame
// walks nothing, so navigation may begin before a client exists.
TEST(ObserverWithoutClient, KeepsTheStackButMeasuresNothing)
{
    PageNavigatorObserver observer;
    observer.didPush(NavigatorRoute{1, QStringLiteral("home"), {}}, nullptr);
    observer.onPostFrame();
    EXPECT_EQ(observer.pageStack().size(), 1);
    EXPECT_FALSE(observer.currentPage().has_value());
    EXPECT_EQ(observer.walkCount(), 0);
}

} // namespace
