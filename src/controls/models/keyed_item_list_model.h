#pragma once

#include <algorithm>

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

namespace pelu {

// Rows keyed by id: a new list becomes removals, moves, insertions and one dataChanged per
// changed row with only the roles that changed; never a reset.
template <typename Item> class KeyedItemListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    const QList<Item>& items() const { return items_; }
    void setItems(const QList<Item>& next);

protected:
    // Roles whose value differs between two versions of one row.
    virtual QList<int> changedRoles(const Item& before, const Item& after) const = 0;
    virtual void countChanged() = 0;
    // After a new list whose rows went in, out or moved: all of it is applied.
    virtual void rowsSettled() {}
    QList<Item> items_;
};

template <typename Item> inline void KeyedItemListModel<Item>::setItems(const QList<Item>& next)
{
    const int before = int(items_.size());
    bool rowsChanged = false;
    QSet<QString> nextIds;
    for (const Item& item : next)
        nextIds.insert(item.id);
    // Rows that are gone, from the end; a run of them goes as one removal (clearing 3,000 tiles
    // is one change for the views, not 3,000).
    for (int last = int(items_.size()) - 1; last >= 0; --last) {
        if (nextIds.contains(items_[last].id))
            continue;
        int first = last;
        while (first > 0 && !nextIds.contains(items_[first - 1].id))
            --first;
        beginRemoveRows({}, first, last);
        items_.remove(first, last - first + 1);
        endRemoveRows();
        rowsChanged = true;
        last = first;
    }
    QSet<QString> currentIds;
    for (const Item& item : items_)
        currentIds.insert(item.id);
    for (int i = 0; i < next.size(); ++i) {
        const Item& item = next[i];
        if (i < items_.size() && items_[i].id == item.id) {
            const QList<int> roles = changedRoles(items_[i], item);
            items_[i] = item;
            if (!roles.isEmpty())
                emit this->dataChanged(this->index(i), this->index(i), roles);
            continue;
        }
        int found = -1;
        for (int j = i + 1; j < items_.size(); ++j) {
            if (items_[j].id == item.id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, i);
            items_.move(found, i);
            endMoveRows();
            rowsChanged = true;
            const QList<int> roles = changedRoles(items_[i], item);
            items_[i] = item;
            if (!roles.isEmpty())
                emit this->dataChanged(this->index(i), this->index(i), roles);
        } else {
            // A run of new items goes in as one insertion, so views add its rows at once.
            QSet<QString> run{item.id};
            int end = i + 1;
            while (end < next.size() && !currentIds.contains(next[end].id) && !run.contains(next[end].id))
                run.insert(next[end++].id);
            beginInsertRows({}, i, end - 1);
            items_.insert(i, end - i, Item());
            std::copy(next.begin() + i, next.begin() + end, items_.begin() + i);
            endInsertRows();
            rowsChanged = true;
            i = end - 1;
        }
    }
    // Duplicate ids in `next` leave extra rows at the end.
    if (items_.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(items_.size()) - 1);
        items_.resize(next.size());
        endRemoveRows();
    }
    // Removals keep the list's storage: a cleared or much shorter list gives it back.
    if (items_.capacity() > 2 * items_.size())
        items_.squeeze();
    if (int(items_.size()) != before)
        countChanged();
    if (rowsChanged || int(items_.size()) != before)
        rowsSettled();
}

} // namespace pelu
