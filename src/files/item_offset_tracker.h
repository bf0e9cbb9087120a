#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// Where `item`'s top left corner lies in `relativeTo`'s coordinates (the scene when not set),
// kept up to date when the item or any item above it moves or is re-parented, not only when
// something is scrolled.
class ItemOffsetTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QQuickItem* relativeTo READ relativeTo WRITE setRelativeTo NOTIFY relativeToChanged)
    Q_PROPERTY(QPointF offset READ offset NOTIFY offsetChanged)
public:
    explicit ItemOffsetTracker(QObject* parent = nullptr);

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item);
    QQuickItem* relativeTo() const { return relativeTo_; }
    void setRelativeTo(QQuickItem* item);
    QPointF offset() const { return offset_; }

signals:
    void itemChanged();
    void relativeToChanged();
    void offsetChanged();

private:
    // Watches the items whose moves can change the offset: `item` and its ancestors below
    // `relativeTo`, or, when that is not above it, both chains up to the root.
    void rewatch();
    void watchChain(QQuickItem* from, QQuickItem* stop);
    void update();

    QPointer<QQuickItem> item_;
    QPointer<QQuickItem> relativeTo_;
    QPointF offset_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace pelu
