/*
 * Forwards page moves from QML to one replaceable target, held as a plain pointer that is not
 * deleted here. With no target, a push does nothing and pop() and canPop() give false.
 */
#include "controls/navigation/navigator.h"

#include <QJSEngine>

namespace pelu {

Navigator* Navigator::instance()
{
    static auto* navigator = new Navigator(nullptr);
    return navigator;
}

Navigator* Navigator::create(QQmlEngine*, QJSEngine*)
{
    Navigator* navigator = instance();
    // Keeps the QML engine from deleting the shared static instance.
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

Navigator::Navigator(QObject* parent) : QObject(parent) {}

void Navigator::setNavigation(PageNavigation* navigation)
{
    if (navigation_ == navigation)
        return;
    navigation_ = navigation;
    emit canPopChanged();
}

void Navigator::pushTransferDetail(const QString& transferId, int category)
{
    if (navigation_)
        navigation_->pushTransferDetail(transferId, category);
}

bool Navigator::pop()
{
    return navigation_ && navigation_->pop();
}

bool Navigator::canPop() const
{
    return navigation_ && navigation_->canPop();
}

} // namespace pelu
