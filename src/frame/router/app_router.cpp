/*
 * Keeps the stack of open pages and turns locations into changes of it. AppRouter matches a
 * location to a route, changes the PageStackModel that views read, then tells the observers, and
 * last updates the published location, so listeners to that signal find the stack already changed.
 * An unmatched location leaves the stack alone and only raises the not-found state. The router
 * also holds the page sources by route name, and the model asks for them through a lookup
 * function.
 */
#include "frame/router/app_router.h"

#include <QJSEngine>

namespace pelu {

// ---- PageStackModel ----

int PageStackModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat list: a valid parent is a page, and pages have no child rows.
    return parent.isValid() ? 0 : int(pages_.size());
}

QVariant PageStackModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RoutePage& page = pages_.at(index.row());
    switch (role) {
    case KeyRole: return page.key;
    case NameRole:
    case Qt::DisplayRole: return page.match.name;
    case LocationRole: return page.match.location;
    case PathRole: return page.match.path;
    case ArgumentsRole: return page.match.arguments;
    // Looked up on each read instead of being stored in the page, so a source set later applies to
    // open pages too. A route without a source gives an empty URL.
    case SourceRole: return sourceLookup_ ? sourceLookup_(page.match.name) : QUrl();
    default: return {};
    }
}

QHash<int, QByteArray> PageStackModel::roleNames() const
{
    return {{KeyRole, "pageKey"}, {NameRole, "routeName"},          {LocationRole, "location"},
            {PathRole, "path"},   {ArgumentsRole, "pageArguments"}, {SourceRole, "pageSource"}};
}

void PageStackModel::replaceAll(const RoutePage& page)
{
    beginResetModel();
    pages_ = {page};
    endResetModel();
    emit countChanged();
}

void PageStackModel::append(const RoutePage& page)
{
    // Rows count from 0, so with two pages the new one is announced as row 2 before it is added.
    // The begin and end calls must enclose the change, or attached views lose track of the rows.
    beginInsertRows({}, int(pages_.size()), int(pages_.size()));
    pages_.append(page);
    endInsertRows();
    emit countChanged();
}

void PageStackModel::removeLast()
{
    if (pages_.isEmpty())
        return;
    beginRemoveRows({}, int(pages_.size()) - 1, int(pages_.size()) - 1);
    pages_.removeLast();
    endRemoveRows();
    emit countChanged();
}

void PageStackModel::refreshSources()
{
    if (pages_.isEmpty())
        return;
    // Signals the whole stack, whichever route changed, but names only the source role, so views
    // need not read the other roles again.
    emit dataChanged(index(0), index(int(pages_.size()) - 1), {SourceRole});
}

// ---- AppRouter ----

AppRouter* AppRouter::instance()
{
    return &router();
}

AppRouter* AppRouter::create(QQmlEngine*, QJSEngine*)
{
    AppRouter* r = instance();
    // Without this the QML engine would own the singleton and delete it with itself, while
    // router() would go on handing out the same pointer.
    QJSEngine::setObjectOwnership(r, QJSEngine::CppOwnership);
    return r;
}

AppRouter& router()
{
    static AppRouter* r = [] {
        // Built once, on the first call, and sent to the initial location before anyone gets it,
        // so callers start with a stack that has been through go().
        auto* made = new AppRouter(nullptr);
        made->go(kInitialLocation);
        return made;
    }();
    return *r;
}

void attachNavigator(AppRouter& router)
{
    Navigator* navigator = Navigator::instance();
    navigator->setNavigation(&router);
    // Every location change is passed on as a possible change of canPop. The unique connection
    // keeps a repeated call from passing it on twice.
    QObject::connect(&router, &AppRouter::locationChanged, navigator, &Navigator::canPopChanged, Qt::UniqueConnection);
}

AppRouter::AppRouter(QObject* parent) : QObject(parent)
{
    pages_.setSourceLookup([this](const QString& name) { return sources_.value(name); });
}

RoutePage AppRouter::makePage(const RouteMatch& match)
{
    // Keys only count up, so the same location opened twice gives two pages with different keys.
    return RoutePage{nextKey_++, match};
}

void AppRouter::go(const QString& location)
{
    const auto match = matchRoute(location);
    if (!match) {
        // Only the location and the flag change; the pages stay, but pop() refuses and push() acts
        // like go() until a known location is opened.
        setLocation(location, true);
        return;
    }
    const QList<RoutePage> old = pages_.pages();
    // Reached only outside the not-found state: the bottom page keeps its key, so it is not built
    // anew. From [A, B, C], go(A) removes C and then B, and observers get each removal with the
    // page below it.
    if (!notFound_ && !old.isEmpty() && old.first().match.location == match->location) {
        // The same page stays; the pages above it go.
        while (pages_.rowCount() > 1) {
            const RoutePage top = pages_.pages().last();
            pages_.removeLast();
            for (auto* o : observers_)
                o->didRemove(top, &pages_.pages().last());
        }
        setShellLocation(match->path);
        setLocation(match->location, false);
        return;
    }
    const RoutePage page = makePage(*match);
    pages_.replaceAll(page);
    // The model already shows the new page here; observers are then told about the old ones from
    // the top down. Old [A, B, C] replaced by D gives didRemove(C, B), didRemove(B, A), then
    // didReplace(D, A).
    for (qsizetype i = old.size() - 1; i >= 1; --i) {
        for (auto* o : observers_)
            o->didRemove(old[i], &old[i - 1]);
    }
    for (auto* o : observers_) {
        if (old.isEmpty()) {
            o->didPush(page, nullptr);
        } else {
            o->didReplace(&page, &old.first());
        }
    }
    setShellLocation(match->path);
    setLocation(match->location, false);
}

void AppRouter::push(const QString& location)
{
    const auto match = matchRoute(location);
    if (!match) {
        setLocation(location, true);
        return;
    }
    // There is no valid page to put the new one on, so the location becomes the new bottom of the
    // stack.
    if (notFound_ || pages_.pages().isEmpty()) {
        go(location);
        return;
    }
    const RoutePage previous = pages_.pages().last();
    const RoutePage page = makePage(*match);
    pages_.append(page);
    for (auto* o : observers_)
        o->didPush(page, &previous);
    // The shell location is left as it is: only go() changes it, so a pushed page keeps the
    // section it was opened from.
    setLocation(match->location, false);
}

bool AppRouter::pop()
{
    // The bottom page can't be popped, so the stack never becomes empty this way; false tells the
    // caller that nothing changed.
    if (notFound_ || pages_.rowCount() <= 1)
        return false;
    const RoutePage top = pages_.pages().last();
    pages_.removeLast();
    const RoutePage& below = pages_.pages().last();
    for (auto* o : observers_)
        o->didPop(top, &below);
    setLocation(below.match.location, false);
    return true;
}

void AppRouter::pushTransferDetail(const QString& transferId, int category)
{
    bool ok = false;
    // The id comes as text because a JavaScript number is exact only up to 2^53, while the id may
    // use all 64 bits. Text that is empty, not a number or too large opens nothing.
    const quint64 id = transferId.toULongLong(&ok);
    if (!ok)
        return;
    // Stays empty for the unknown category and for numbers outside the enum, so the location is
    // built without a category instead of with a wrong one.
    std::optional<core2host::TransferContentCategory> named;
    if (category != core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN &&
        core2host::TransferContentCategory_IsValid(category))
        named = core2host::TransferContentCategory(category);
    push(DesktopRoutes::transferDetailLocation(id, named));
}

void AppRouter::setPageSource(const QString& routeName, const QUrl& source)
{
    sources_.insert(routeName, source);
    pages_.refreshSources();
}

void AppRouter::addObserver(NavigatorObserver* observer)
{
    // Null and duplicates are ignored, so an observer gets each event once. The router keeps a
    // plain pointer: an observer must be removed before it is destroyed.
    if (observer && !observers_.contains(observer))
        observers_.append(observer);
}

void AppRouter::removeObserver(NavigatorObserver* observer)
{
    observers_.removeAll(observer);
}

void AppRouter::setLocation(const QString& location, bool notFound)
{
    // Both values are compared, so the same text still signals when only the not-found flag
    // changes. Both are stored before the signal, so a listener never reads a mixed pair.
    if (location_ == location && notFound_ == notFound)
        return;
    location_ = location;
    notFound_ = notFound;
    emit locationChanged();
}

void AppRouter::setShellLocation(const QString& path)
{
    if (shellLocation_ == path)
        return;
    shellLocation_ = path;
    emit shellLocationChanged();
}

} // namespace pelu
