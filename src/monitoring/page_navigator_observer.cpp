/*
 * Mirrors the navigator's pages in a stack and reports how long a newly shown page takes to draw.
 * The navigator callbacks update the stack, and a push or replace that changes the top page starts
 * a measurement. Each frame of the attached window then walks the visible items until the page
 * counts as loaded, which sends the time through the client and ends the measurement. A client
 * must be bound with init() before page changes are measured, and a window attached for frames to
 * arrive.
 */
#include "monitoring/page_navigator_observer.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>

#include "monitoring/halvo_core.h"
#include "monitoring/halvo_log.h"

namespace pelu::halvo {

namespace {

// Text, images, switches and checkboxes are what a first screen is made of.
bool isCounted(const QQuickItem* item)
{
    // Compares class names through the meta-object, because these item types are declared in Qt's
    // private headers. Subclasses match as well.
    return item->inherits("QQuickText") || item->inherits("QQuickImage") || item->inherits("QQuickSwitch") ||
        item->inherits("QQuickCheckBox");
}

} // namespace

QString PageInfo::convertPageName(const NavigatorRoute* route)
{
    if (!route)
        return QStringLiteral("unknown");
    // Only a QVariantMap is searched. A missing or non-string display name falls through to the
    // route's name, while an empty string is taken as it is.
    if (route->arguments.typeId() == QMetaType::QVariantMap) {
        const QVariant display = route->arguments.toMap().value(QStringLiteral("dialogDisplayName"));
        if (display.typeId() == QMetaType::QString)
            return display.toString();
    }
    if (!route->name)
        return QStringLiteral("unknown");
    if (*route->name == QLatin1String("/"))
        return QStringLiteral("firstPage");
    return *route->name;
}

PageInfo PageInfo::route(const NavigatorRoute* route)
{
    // A null route becomes a page with identity 0 and the name "unknown".
    return PageInfo{route ? route->identity : 0, convertPageName(route)};
}

QString PageInfo::toString() const
{
    // The name is inserted last, so a "%1" inside it is not mistaken for a place marker.
    return QStringLiteral("{uniqueId: %1, pageName: %2}").arg(uniqueId).arg(pageName);
}

size_t qHash(const PageInfo& page, size_t seed)
{
    return qHashMulti(seed, page.uniqueId, page.pageName);
}

PageNavigatorObserver& PageNavigatorObserver::instance()
{
    // Never deleted, so its destructor does not run among those of other statics at program exit.
    static auto* observer = new PageNavigatorObserver();
    return *observer;
}

PageNavigatorObserver::PageNavigatorObserver(Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

qint64 PageNavigatorObserver::now() const
{
    return clock_();
}

void PageNavigatorObserver::init(Core* client)
{
    // Pages pushed earlier are already on the stack, but they are not measured in retrospect; the
    // next navigator call is the first that can start a measurement.
    client_ = client;
}

void PageNavigatorObserver::attachWindow(QQuickWindow* window)
{
    // Attaching the same window again must not add a second connection, which would run the walk
    // twice per frame.
    if (window_ == window)
        return;
    disconnect(frameConnection_);
    window_ = window;
    // The root item belongs to the previous window; the next frame fetches the new one. A null
    // window just ends the following.
    renderView_ = nullptr;
    // frameSwapped may come from the render thread; the walk runs on the GUI thread.
    if (window) {
        frameConnection_ = connect(window, &QQuickWindow::frameSwapped, this, &PageNavigatorObserver::onPostFrame,
                                   Qt::QueuedConnection);
    }
}

void PageNavigatorObserver::didPush(const NavigatorRoute& route, const NavigatorRoute* previousRoute)
{
    const QString name = PageInfo::convertPageName(&route);
    qCInfo(halvoPagePerformance).noquote()
        << "[PageNavigatorObserver][didPush]route: " + name + ", pre: " + PageInfo::convertPageName(previousRoute);
    // The page view goes out for each push while a client is bound, whether or not a measurement
    // follows.
    if (client_)
        client_->reportEvent(QStringLiteral("[PagePV]pageName: ") + name);
    pageStack_.append(PageInfo::route(&route));
    handleNavigator(NavigatorType::push);
}

void PageNavigatorObserver::didPop(const NavigatorRoute& route, const NavigatorRoute* previousRoute)
{
    qCInfo(halvoPagePerformance).noquote()
        << "[PageNavigatorObserver][didPop]route: " + PageInfo::convertPageName(&route) +
            ", pre: " + PageInfo::convertPageName(previousRoute);
    // Pops can outnumber the pushes seen here, and removeLast() needs a non-empty list.
    if (pageStack_.isEmpty())
        return;
    pageStack_.removeLast();
    handleNavigator(NavigatorType::pop);
}

void PageNavigatorObserver::didRemove(const NavigatorRoute& route, const NavigatorRoute*)
{
    // Searched by identity, since a removed route may lie anywhere in the stack. If it was below
    // the top, the current page is unchanged and handleNavigator() does nothing further.
    for (qsizetype i = 0; i < pageStack_.size(); ++i) {
        if (pageStack_[i].uniqueId == route.identity) {
            pageStack_.removeAt(i);
            handleNavigator(NavigatorType::remove);
            return;
        }
    }
}

void PageNavigatorObserver::didReplace(const NavigatorRoute* newRoute, const NavigatorRoute* oldRoute)
{
    qCInfo(halvoPagePerformance).noquote()
        << "[PageNavigatorObserver][didReplace]newRoute: " + PageInfo::convertPageName(newRoute) +
            ", oldRoute: " + PageInfo::convertPageName(oldRoute);
    qsizetype at = -1;
    if (oldRoute) {
        for (qsizetype i = 0; i < pageStack_.size() && at < 0; ++i) {
            if (pageStack_[i].uniqueId == oldRoute->identity)
                at = i;
        }
    }
    // An old route that is null or not on the stack makes the new page the top one. Otherwise it
    // takes the old place: replacing B by D in A, B, C gives A, D, C, and with C still on top no
    // measurement starts.
    if (at < 0) {
        pageStack_.append(PageInfo::route(newRoute));
    } else {
        pageStack_[at] = PageInfo::route(newRoute);
    }
    handleNavigator(NavigatorType::replace);
}

void PageNavigatorObserver::handleNavigator(NavigatorType type)
{
    // `currentPage_` is left alone without a client, so the first change after init() is compared
    // with the state from before.
    if (!client_)
        return;
    const std::optional<PageInfo> top =
        pageStack_.isEmpty() ? std::nullopt : std::optional<PageInfo>(pageStack_.last());
    // Pages are equal when their identities are, so a changed name alone is not a page change.
    if (top == currentPage_)
        return;
    handlePageChanged(top, type);
    currentPage_ = top;
}

void PageNavigatorObserver::handlePageChanged(const std::optional<PageInfo>& page, NavigatorType type)
{
    // A page that has left the stack is no longer measured, even if its first frame never came.
    if (measuredPage_ && !pageStack_.contains(*measuredPage_))
        measuredPage_.reset();
    // Pop and remove uncover a page that was there before, so no new measurement starts for it.
    if (type != NavigatorType::push && type != NavigatorType::replace)
        return;
    // Resets everything the frame handler reads. Clearing `isLoaded_` and setting `measuredPage_`
    // reopens onPostFrame(), and clearing `isReported_` allows one new report.
    pageStartTime_ = now();
    lastFrameTime_ = 0;
    pageLoadedTime_ = 0;
    curLoadArea_ = QRectF();
    isLoaded_ = false;
    measuredPage_ = page;
    isReported_ = false;
}

void PageNavigatorObserver::onPostFrame()
{
    // Nothing is measured without a client, once the page counts as loaded, or while no page
    // is being measured.
    if (!client_ || isLoaded_ || !measuredPage_)
        return;
    lastFrameTime_ = now();
    if (!renderView_ && window_)
        renderView_ = window_->contentItem();
    // The covered area is gathered afresh for each walk, so items of an earlier frame do not
    // count.
    curLoadArea_ = QRectF();
    ++walkCount_;
    if (renderView_)
        visitChild(renderView_);
    // Runs after the walk so that a page whose items fill the view is timed by checkProgress()
    // first; this call covers the rest.
    checkLessWidgetLoaded();
}

void PageNavigatorObserver::visitChild(QQuickItem* item)
{
    if (!item->isVisible())
        return; // not drawn, nor anything below it
    checkProgress(item);
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        // Once an item completes the area, this check ends the walk at every level of the
        // recursion.
        if (isLoaded_)
            return;
        visitChild(child);
    }
}

void PageNavigatorObserver::checkProgress(QQuickItem* item)
{
    if (!item->window() || !isCounted(item))
        return;
    if (item->width() <= 0 || item->height() <= 0) {
        qCDebug(halvoPagePerformance).noquote()
            << "[PageNavigatorObserver][_checkProgress]" << item << "was not laid out";
        return;
    }
    if (!renderView_)
        return;
    const QRectF rect(item->mapToScene(QPointF(0, 0)), item->size());
    // Items that lie wholly within the top 76 units are left out. One from 60 to 100 counts, and
    // with its whole rectangle.
    if (rect.bottom() <= kTopBand)
        return;
    // United rectangles include the gaps between items. In a view 876 high, 800 must be covered: a
    // text from 80 to 120 and an image from 500 to 880 unite to 80 to 880, which is enough.
    curLoadArea_ = curLoadArea_.isNull() ? rect : curLoadArea_.united(rect);
    const qreal viewHeight = renderView_->height() - kTopBand;
    const qreal viewWidth = renderView_->width();
    isLoaded_ = viewHeight > 0 && viewWidth > 0 && curLoadArea_.height() / viewHeight >= 1.0 &&
        curLoadArea_.width() / viewWidth >= 0;
    if (isLoaded_) {
        pageLoadedTime_ = now();
        // The report must come before refreshReportState(), which sets `isReported_`; in the
        // reverse order pageLoadTime() would return without sending.
        pageLoadTime();
        refreshReportState();
    }
}

// Ends the measurement of a page whose counted items did not fill the view, for instance one with
// little content. It takes the time at which the frame handler began, so the walk itself is not
// included.
void PageNavigatorObserver::checkLessWidgetLoaded()
{
    if (isLoaded_ || lastFrameTime_ <= 0 || !measuredPage_)
        return;
    isLoaded_ = true;
    pageLoadedTime_ = lastFrameTime_;
    qCInfo(halvoPagePerformance).noquote() << "[PageNavigatorObserver][checkLessWidgetLoaded]page time record";
    pageLoadTime();
    refreshReportState();
}

qint64 PageNavigatorObserver::pageLoadTime()
{
    if (!isLoaded_)
        return 0;
    // A page started at 1000 and loaded at 1350 gives 350 ms. Once reported, the value is still
    // returned but not sent again.
    const qint64 loadTime = pageLoadedTime_ - pageStartTime_;
    if (isReported_)
        return loadTime;
    const QString name = currentPage_ ? currentPage_->pageName : QStringLiteral("null");
    qCInfo(halvoPagePerformance).noquote()
        << QStringLiteral("[PageNavigatorObserver][_pageLoadTime]report page:%1, load time:%2ms")
               .arg(name)
               .arg(loadTime);
    if (client_) {
        // The name goes straight into the URL, so it has to be encoded first: "Sign in" with 350
        // ms gives "?from=Sign+in&referer=Sign+in&firstScreenTiming=350", followed by the fixed
        // parameters.
        const QString page = encodeQueryComponent(name);
        client_->send(Options{client_->config().performanceUrl + QStringLiteral("?from=") + page +
                                  QStringLiteral("&referer=") + page + QStringLiteral("&firstScreenTiming=") +
                                  QString::number(loadTime) +
                                  QStringLiteral("&dnsLookup=-1&tcp=-1&ssl=-1&ttfb=-1&contentDownload=-1&domParse=-1"
                                                 "&resourceDownload=-1"),
                              {},
                              Method::GET,
                              QStringLiteral("application/json"),
                              QStringLiteral("performance")});
    }
    return loadTime;
}

void PageNavigatorObserver::refreshReportState()
{
    // Also a page named "unknown": its load is reported once per measurement.
    if (!isReported_ && measuredPage_ && isLoaded_)
        isReported_ = true;
}

} // namespace pelu::halvo
