#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "controls/navigation/navigator.h"
#include "frame/router/routes.h"

class QQmlEngine;
class QJSEngine;

namespace pelu {

// One page on the shell's navigator.
struct RoutePage {
    int key = 0; // unique for the run; equal keys are the same page
    RouteMatch match;
};

// Told of every page change on the shell's navigator.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const RoutePage& route, const RoutePage* previousRoute) = 0;
    virtual void didPop(const RoutePage& route, const RoutePage* previousRoute) = 0;
    virtual void didRemove(const RoutePage& route, const RoutePage* previousRoute) = 0;
    virtual void didReplace(const RoutePage* newRoute, const RoutePage* oldRoute) = 0;
};

// The shell's page stack, bottom first, as a list model keyed by page key.
class PageStackModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the router")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, LocationRole, PathRole, ArgumentsRole, SourceRole };

    explicit PageStackModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<RoutePage>& pages() const { return pages_; }
    void setSourceLookup(std::function<QUrl(const QString&)> lookup) { sourceLookup_ = std::move(lookup); }

    void replaceAll(const RoutePage& page);
    void append(const RoutePage& page);
    void removeLast();
    void refreshSources();

signals:
    void countChanged();

private:
    QList<RoutePage> pages_;
    std::function<QUrl(const QString&)> sourceLookup_;
};

// The process-wide router: maps locations to the shell's pages. "go" replaces the shell's
// page, "push" lays one on top, "pop" goes back. A location that matches no route shows
// the not-found page.
class AppRouter : public QObject, public PageNavigation {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString shellLocation READ shellLocation NOTIFY shellLocationChanged)
    Q_PROPERTY(bool notFound READ notFound NOTIFY locationChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY locationChanged)
    Q_PROPERTY(pelu::PageStackModel* pages READ pages CONSTANT)
public:
    static AppRouter* instance();
    static AppRouter* create(QQmlEngine*, QJSEngine*);

    // Not default-constructible, so that QML takes the process instance through create().
    explicit AppRouter(QObject* parent);

    Q_INVOKABLE void go(const QString& location);
    Q_INVOKABLE void push(const QString& location);
    Q_INVOKABLE bool pop() override;
    // Pushes the detail page of a transfer (decimal id) on `category` (a TransferContentCategory
    // value; UNKNOWN for none).
    Q_INVOKABLE void pushTransferDetail(const QString& transferId, int category) override;

    QString location() const { return location_; }
    QString shellLocation() const { return shellLocation_; }
    bool notFound() const { return notFound_; }
    bool canPop() const override { return !notFound_ && pages_.rowCount() > 1; }
    PageStackModel* pages() { return &pages_; }

    // The QML component a route name shows; a route without one shows nothing.
    Q_INVOKABLE void setPageSource(const QString& routeName, const QUrl& source);
    QUrl pageSource(const QString& routeName) const { return sources_.value(routeName); }

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

signals:
    void locationChanged();
    void shellLocationChanged();

private:
    RoutePage makePage(const RouteMatch& match);
    void setLocation(const QString& location, bool notFound);
    void setShellLocation(const QString& path);

    PageStackModel pages_;
    QHash<QString, QUrl> sources_;
    QList<NavigatorObserver*> observers_;
    QString location_;
    QString shellLocation_;
    bool notFound_ = false;
    int nextKey_ = 1;
};

// The process-wide router, made at first use with the initial location "/home".
AppRouter& router();

// The pages' Navigator moves through `router` from now on.
void attachNavigator(AppRouter& router);

} // namespace pelu
