/*
 * Translates router pages into the route values of the monitoring observer and forwards the four
 * kinds of page change to it. A page that may be absent goes from pointer to optional and back to
 * pointer, so null stays null on the way. Attaching replays the stack as it stands, then registers
 * for later changes.
 */
#include "frame/router/router_page_observer.h"

#include "monitoring/page_navigator_observer.h"

namespace pelu {

namespace {

halvo::NavigatorRoute navigatorRoute(const RoutePage& page)
{
    return halvo::NavigatorRoute{quintptr(page.key), page.match.name, page.match.arguments};
}

std::optional<halvo::NavigatorRoute> navigatorRoute(const RoutePage* page)
{
    if (!page)
        return std::nullopt;
    return navigatorRoute(*page);
}

// The result points into the optional passed in. A temporary argument lives until the end of the
// full expression, so the pointer holds for the forwarded call and no longer.
const halvo::NavigatorRoute* orNull(const std::optional<halvo::NavigatorRoute>& route)
{
    return route ? &*route : nullptr;
}

class RouterPageObserver : public NavigatorObserver {
public:
    void didPush(const RoutePage& route, const RoutePage* previousRoute) override
    {
        observer().didPush(navigatorRoute(route), orNull(navigatorRoute(previousRoute)));
    }
    void didPop(const RoutePage& route, const RoutePage* previousRoute) override
    {
        observer().didPop(navigatorRoute(route), orNull(navigatorRoute(previousRoute)));
    }
    void didRemove(const RoutePage& route, const RoutePage* previousRoute) override
    {
        observer().didRemove(navigatorRoute(route), orNull(navigatorRoute(previousRoute)));
    }
    void didReplace(const RoutePage* newRoute, const RoutePage* oldRoute) override
    {
        observer().didReplace(orNull(navigatorRoute(newRoute)), orNull(navigatorRoute(oldRoute)));
    }

private:
    static halvo::PageNavigatorObserver& observer() { return halvo::PageNavigatorObserver::instance(); }
};

} // namespace

void attachRouterPageObserver(AppRouter& router, QQuickWindow* window)
{
    // Static, because the router keeps the bare pointer.
    static RouterPageObserver forwarder;
    halvo::PageNavigatorObserver::instance().attachWindow(window);
    static bool attached = false;
    // A repeated call still hands over its window above, but replays and registers nothing, so no
    // page is reported twice.
    if (attached)
        return;
    attached = true;
    const QList<RoutePage> pages = router.pages()->pages();
    // Pages A and B give didPush(A, null), then didPush(B, A).
    for (qsizetype i = 0; i < pages.size(); ++i)
        forwarder.didPush(pages[i], i > 0 ? &pages[i - 1] : nullptr);
    router.addObserver(&forwarder);
}

} // namespace pelu
