#pragma once

// What assistive tools read of an item: its accessible name, role and states, as QML tests
// see them through `AccessibilityProbe.describe(item)`.

#include <QAccessible>
#include <QObject>
#include <QQuickItem>
#include <QVariantMap>

namespace pelu::testing {

class AccessibilityProbe : public QObject {
    Q_OBJECT
public:
    // { name, role, disabled } of the item's accessible interface; empty without one.
    Q_INVOKABLE QVariantMap describe(QQuickItem* item) const
    {
        // Controls make their accessible side once told that assistive tools are active (the
        // offscreen platform has none to tell them).
        QAccessible::setActive(true);
        QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        if (!iface)
            return {};
        return {{QStringLiteral("name"), iface->text(QAccessible::Name)},
                {QStringLiteral("role"), int(iface->role())},
                {QStringLiteral("disabled"), bool(iface->state().disabled)}};
    }
};

} // namespace pelu::testing
