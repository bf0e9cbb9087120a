/*
 * Carries spacing values from a scope item down to the attached objects below it. resolve() finds
 * the scope and sets up the connections, then refresh() copies the values; a change of a parent
 * runs both, a change in the scope only refresh().
 */
#include "controls/widgets/transfer_card_spacing.h"

namespace pelu {

TransferCardSpacingScope::TransferCardSpacingScope(QQuickItem* parent) : QQuickItem(parent) {}

void TransferCardSpacingScope::setData(const TransferCardSpacingData& data)
{
    if (data == data_)
        return;
    data_ = data;
    emit spacingChanged();
}

TransferCardSpacingScope* TransferCardSpacingScope::nearest(const QQuickItem* item)
{
    for (QQuickItem* p = item ? item->parentItem() : nullptr; p; p = p->parentItem())
        if (auto* scope = qobject_cast<TransferCardSpacingScope*>(p))
            return scope;
    return nullptr;
}

TransferCardSpacingAttached* TransferCardSpacingScope::qmlAttachedProperties(QObject* object)
{
    return new TransferCardSpacingAttached(object);
}

// An attachee that is not a QQuickItem leaves item_ null, so resolve() finds no scope and the
// defaults stay.
TransferCardSpacingAttached::TransferCardSpacingAttached(QObject* attachee)
    : QObject(attachee), item_(qobject_cast<QQuickItem*>(attachee))
{
    resolve();
}

void TransferCardSpacingAttached::resolve()
{
    for (const auto& c : watches_)
        disconnect(c);
    watches_.clear();
    scope_ = nullptr;
    // Watch every ancestor up to the scope: a re-parenting anywhere may bring another one.
    for (QQuickItem* p = item_; p; p = p->parentItem()) {
        // The item itself is skipped, so a scope that reads the attached values gets those of a
        // scope further up, not its own.
        if (p != item_.data())
            if (auto* scope = qobject_cast<TransferCardSpacingScope*>(p)) {
                scope_ = scope;
                watches_.push_back(connect(scope, &TransferCardSpacingScope::spacingChanged, this,
                                           &TransferCardSpacingAttached::refresh));
                // Nothing above the scope is watched, since a move up there cannot change which
                // scope is nearest.
                break;
            }
        watches_.push_back(connect(p, &QQuickItem::parentChanged, this, &TransferCardSpacingAttached::resolve));
    }
    refresh();
}

void TransferCardSpacingAttached::refresh()
{
    const TransferCardSpacingData next = scope_ ? scope_->data() : TransferCardSpacingData::defaults();
    if (next == data_)
        return;
    data_ = next;
    emit spacingChanged();
}

} // namespace pelu
