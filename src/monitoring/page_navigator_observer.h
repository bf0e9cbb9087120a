#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>

class QQuickItem;
class QQuickWindow;

namespace pelu::halvo {

class Core;

// What the observer knows of a navigator's route.
struct NavigatorRoute {
    quintptr identity = 0; // equal for the same route object
    std::optional<QString> name;
    QVariant arguments;
};

struct PageInfo {
    quintptr uniqueId = 0;
    QString pageName;

    static PageInfo route(const NavigatorRoute* route);
    // "dialogDisplayName" of a map argument, else the route's name; "/" is "firstPage", no
    // name "unknown".
    static QString convertPageName(const NavigatorRoute* route);

    bool isUnknown() const { return pageName.isEmpty() || pageName.endsWith(QLatin1String("unknown")); }
    bool operator==(const PageInfo& other) const { return uniqueId == other.uniqueId; }
    QString toString() const;
};

size_t qHash(const PageInfo& page, size_t seed = 0);

enum class NavigatorType { push, pop, remove, replace };

// Keeps its own stack of the navigator's pages, reports a page view for every pushed page
// and measures how long a newly shown page takes until its first screen is drawn.
class PageNavigatorObserver : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    static constexpr int kTopBand = 76;

    // The process-wide observer.
    static PageNavigatorObserver& instance();

    explicit PageNavigatorObserver(Clock clock = {}, QObject* parent = nullptr);

    // Binds the client; from now on page changes are measured after every frame.
    void init(Core* client);
    // The window whose frames are followed and whose items are the render tree.
    void attachWindow(QQuickWindow* window);

    void didPush(const NavigatorRoute& route, const NavigatorRoute* previousRoute);
    void didPop(const NavigatorRoute& route, const NavigatorRoute* previousRoute);
    void didRemove(const NavigatorRoute& route, const NavigatorRoute* previousRoute);
    void didReplace(const NavigatorRoute* newRoute, const NavigatorRoute* oldRoute);

    // The post-frame callback (run after each frame of the attached window).
    void onPostFrame();

    const QList<PageInfo>& pageStack() const { return pageStack_; }
    std::optional<PageInfo> currentPage() const { return currentPage_; }
    std::optional<PageInfo> measuredPage() const { return measuredPage_; }
    bool isLoaded() const { return isLoaded_; }
    bool isReported() const { return isReported_; }
    qint64 pageStartTime() const { return pageStartTime_; }
    qint64 pageLoadedTime() const { return pageLoadedTime_; }
    // Frames that walked the render tree (for tests).
    int walkCount() const { return walkCount_; }

private:
    qint64 now() const;
    void handleNavigator(NavigatorType type);
    void handlePageChanged(const std::optional<PageInfo>& page, NavigatorType type);
    void visitChild(QQuickItem* item);
    void checkProgress(QQuickItem* item);
    void checkLessWidgetLoaded();
    qint64 pageLoadTime();
    void refreshReportState();

    Clock clock_;
    QPointer<Core> client_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection frameConnection_;
    QList<PageInfo> pageStack_;
    std::optional<PageInfo> currentPage_;
    qint64 pageStartTime_ = 0;
    qint64 lastFrameTime_ = 0;
    qint64 pageLoadedTime_ = 0;
    QRectF curLoadArea_;
    bool isLoaded_ = false;
    std::optional<PageInfo> measuredPage_;
    bool isReported_ = false;
    QPointer<QQuickItem> renderView_;
    int walkCount_ = 0;
};

} // namespace pelu::halvo
