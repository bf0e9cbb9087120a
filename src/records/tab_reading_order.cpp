/*
 * Reorders a container's child items by position. Changes to the list of children or to a child's
 * y lead to schedule(), which books one restack() for the next turn of the event loop, while
 * follow() keeps one connection per present child.
 */
#include "records/tab_reading_order.h"

#include <algorithm>

#include <QTimer>

namespace pelu {

TabReadingOrder::TabReadingOrder(QObject* parent) : QObject(parent) {}

void TabReadingOrder::setContainer(QQuickItem* container)
{
    if (container_ == container)
        return;
    disconnect(childrenChanged_);
    for (const auto& c : std::as_const(moves_))
        disconnect(c);
    moves_.clear();
    container_ = container;
    if (container_) {
        childrenChanged_ = connect(container_, &QQuickItem::childrenChanged, this, [this] {
            follow();
            schedule();
        });
        follow();
        schedule();
    }
    emit containerChanged();
}

// Watches the place of every child.
void TabReadingOrder::follow()
{
    const QList<QQuickItem*> children = container_ ? container_->childItems() : QList<QQuickItem*>{};
    for (auto it = moves_.begin(); it != moves_.end();) {
        // The key may point to an item already destroyed, so it is compared and erased but never
        // dereferenced.
        if (!children.contains(it.key())) {
            disconnect(it.value());
            it = moves_.erase(it);
        } else {
            ++it;
        }
    }
    for (QQuickItem* child : children)
        if (!moves_.contains(child))
            moves_.insert(child, connect(child, &QQuickItem::yChanged, this, &TabReadingOrder::schedule));
}

// Once per turn of the event loop, however many children moved.
void TabReadingOrder::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before restacking, so a move during the pass can book another one.
        scheduled_ = false;
        restack();
    });
}

void TabReadingOrder::restack()
{
    if (!container_)
        return;
    QList<QQuickItem*> order = container_->childItems();
    std::stable_sort(order.begin(), order.end(), [](const QQuickItem* a, const QQuickItem* b) {
        // At equal y the smaller x comes first.
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    if (order == container_->childItems())
        return;
    // Each item goes behind its sorted predecessor: C, A, B sorted as A, B, C needs only C moved
    // after B.
    for (qsizetype i = 1; i < order.size(); ++i)
        order[i]->stackAfter(order[i - 1]);
}

} // namespace pelu
