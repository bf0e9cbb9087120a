/*
 * Keeps offset_ at the position of one item's origin in another item's coordinates. A new target
 * or a new parent leads to rewatch, which renews the connections along the parent chains; moves
 * lead straight to update, which signals only when the value differs.
 */
#include "files/item_offset_tracker.h"

namespace pelu {

ItemOffsetTracker::ItemOffsetTracker(QObject* parent) : QObject(parent) {}

void ItemOffsetTracker::setItem(QQuickItem* item)
{
    if (item_ == item)
        return;
    item_ = item;
    rewatch();
    emit itemChanged();
}

void ItemOffsetTracker::setRelativeTo(QQuickItem* item)
{
    if (relativeTo_ == item)
        return;
    relativeTo_ = item;
    rewatch();
    emit relativeToChanged();
}

void ItemOffsetTracker::rewatch()
{
    // Old connections go first, or every change of parent would add duplicates.
    for (const QMetaObject::Connection& c : std::as_const(connections_))
        disconnect(c);
    connections_.clear();
    if (item_) {
        bool above = false;
        for (QQuickItem* p = item_->parentItem(); p && !above; p = p->parentItem())
            above = p == relativeTo_;
        // Below a common ancestor relativeTo_, moves of the ancestor itself leave the offset
        // alone, so watching stops there. Otherwise both chains are watched up to the root.
        watchChain(item_, above ? relativeTo_.data() : nullptr);
        if (!above && relativeTo_)
            watchChain(relativeTo_, nullptr);
    }
    update();
}

void ItemOffsetTracker::watchChain(QQuickItem* from, QQuickItem* stop)
{
    for (QQuickItem* p = from; p && p != stop; p = p->parentItem()) {
        connections_ << connect(p, &QQuickItem::xChanged, this, &ItemOffsetTracker::update);
        connections_ << connect(p, &QQuickItem::yChanged, this, &ItemOffsetTracker::update);
        // A new parent changes the chain itself.
        connections_ << connect(p, &QQuickItem::parentChanged, this, &ItemOffsetTracker::rewatch);
    }
}

void ItemOffsetTracker::update()
{
    // With a null relativeTo_, mapToItem gives scene coordinates.
    const QPointF next = item_ ? item_->mapToItem(relativeTo_, QPointF(0, 0)) : QPointF();
    if (next == offset_)
        return;
    offset_ = next;
    emit offsetChanged();
}

} // namespace pelu
