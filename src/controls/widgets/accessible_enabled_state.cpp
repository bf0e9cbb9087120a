/*
 * Plugs a factory into Qt's accessibility layer that wraps Qt Quick items in an interface aware of
 * their enabled flag. The interface corrects the state whenever it is queried, and a connection
 * made with it announces later changes of the flag.
 */
#include "controls/widgets/accessible_enabled_state.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>

namespace pelu {

namespace {

class EnabledAwareQuickItem final : public QAccessibleQuickItem {
public:
    explicit EnabledAwareQuickItem(QQuickItem* item) : QAccessibleQuickItem(item) {}

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            st.disabled = true;
            st.focusable = false;
        }
        return st;
    }
};

// Answers for an item at its own class, before the toolkit's factory is asked at QQuickItem's.
QAccessibleInterface* enabledAwareFactory(const QString& classname, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || classname != QLatin1String(item->metaObject()->className()))
        return nullptr;
    auto* iface = new EnabledAwareQuickItem(item);
    // Returning null for an item that is not accessible leaves the decision to the remaining
    // factories.
    if (!iface->isAccessible()) {
        delete iface;
        return nullptr;
    }
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        if (!QAccessible::isActive())
            return;
        QAccessible::State changed;
        // The event names the bits that changed, not their new values, so `disabled` is set both
        // when the item is disabled and when it is enabled again.
        changed.disabled = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return iface;
}

} // namespace

void installAccessibleEnabledState()
{
    QAccessible::installFactory(enabledAwareFactory);
}

} // namespace pelu
