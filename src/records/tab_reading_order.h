#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// Keeps the children of `container` stacked in reading order, top to bottom and then left to
// right, so that Tab goes through them as they are read: the focus chain follows the order of
// the children, and a list view adds the items it makes at the end whatever their place.
class TabReadingOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* container READ container WRITE setContainer NOTIFY containerChanged)
public:
    explicit TabReadingOrder(QObject* parent = nullptr);

    QQuickItem* container() const { return container_; }
    void setContainer(QQuickItem* container);

signals:
    void containerChanged();

private:
    void follow();
    void schedule();
    void restack();

    QPointer<QQuickItem> container_;
    QHash<QQuickItem*, QMetaObject::Connection> moves_;
    QMetaObject::Connection childrenChanged_;
    bool scheduled_ = false;
};

} // namespace pelu
