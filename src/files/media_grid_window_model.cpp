/*
 * Shows a movable range of a source model by mapping each of its own rows, a slot, to a source row
 * in slots_. setWindow() moves the range with as few row insertions and removals as it can, while
 * a new source or a structural change in it rebuilds the slots in order through a model reset. The
 * requested range is stored apart from the clamped one, so a range that reaches past the end fills
 * up once the source grows.
 */
#include "files/media_grid_window_model.h"

#include "files/desktop_transfer_media_list_model.h"

#include <algorithm>
#include <numeric>

namespace pelu {

MediaGridWindowModel::MediaGridWindowModel(QObject* parent) : QAbstractListModel(parent) {}

void MediaGridWindowModel::setSourceModel(QAbstractItemModel* source)
{
    if (source_ == source)
        return;
    beginResetModel();
    // The old source may live on, so its signals are cut before another one is taken.
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    source_ = source;
    if (source_) {
        connections_ << connect(source_, &QAbstractItemModel::dataChanged, this,
                                &MediaGridWindowModel::onSourceDataChanged);
        // Structural changes of the source show the window again from its new rows.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connections_ << connect(source_, signal, this, &MediaGridWindowModel::resetWindow);
        // These three signals have parameter lists of their own, so they cannot share the loop
        // above, whose list needs one member pointer type.
        connections_ << connect(source_, &QAbstractItemModel::rowsMoved, this, &MediaGridWindowModel::resetWindow);
        connections_ << connect(source_, &QAbstractItemModel::modelReset, this, &MediaGridWindowModel::resetWindow);
        connections_ << connect(source_, &QAbstractItemModel::layoutChanged, this, &MediaGridWindowModel::resetWindow);
    }
    std::tie(first_, last_) = clamped(start_, end_);
    fillSlots();
    endResetModel();
    emit sourceModelChanged();
}

std::pair<int, int> MediaGridWindowModel::clamped(int start, int end) const
{
    const int rows = source_ ? source_->rowCount() : 0;
    // The end is clamped against the clamped start, so the range is never inverted. With 10 rows,
    // (8, 20) gives (8, 10) and (12, 15) gives the empty (10, 10).
    const int first = std::clamp(start, 0, rows);
    return {first, std::clamp(end, first, rows)};
}

void MediaGridWindowModel::fillSlots()
{
    slots_.resize(last_ - first_);
    std::iota(slots_.begin(), slots_.end(), first_);
}

void MediaGridWindowModel::resetWindow()
{
    beginResetModel();
    std::tie(first_, last_) = clamped(start_, end_);
    fillSlots();
    endResetModel();
}

void MediaGridWindowModel::setWindowRange(const QList<int>& range)
{
    if (range.size() == 2)
        setWindow(range[0], range[1]);
}

void MediaGridWindowModel::setWindow(int start, int end)
{
    if (start == start_ && end == end_)
        return;
    start_ = start;
    end_ = end;
    const auto [first, last] = clamped(start, end);
    // Example: moving from [0, 4) to [2, 6) with slots 0, 1, 2, 3 frees slots 0 and 1, and rows 4
    // and 5 come in. The slots become 4, 5, 2, 3, with one dataChanged for slots 0 to 1 and no
    // insertion or removal.
    QList<int> freed;
    for (int slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot] < first || slots_[slot] >= last)
            freed << slot;
    }
    QList<int> incoming;
    for (int row = first; row < last; ++row) {
        if (row < first_ || row >= last_)
            incoming << row;
    }
    const qsizetype reused = std::min(freed.size(), incoming.size());
    for (qsizetype i = 0; i < reused; ++i)
        slots_[freed[i]] = incoming[i];
    first_ = first;
    last_ = last;
    // Freed slots beyond the reused ones go, the highest first (the reused ones lie below them).
    for (qsizetype i = freed.size() - 1; i >= reused;) {
        // Neighbouring slots leave in one removal, and going downwards keeps the smaller numbers
        // in freed valid. With freed 1, 4, 5 and nothing reused, slots 4 to 5 go first, then slot
        // 1.
        qsizetype run = i;
        while (run > reused && freed[run - 1] == freed[run] - 1)
            --run;
        beginRemoveRows({}, freed[run], freed[i]);
        slots_.remove(freed[run], freed[i] - freed[run] + 1);
        endRemoveRows();
        i = run - 1;
    }
    for (qsizetype i = 0; i < reused;) {
        qsizetype run = i;
        while (run + 1 < reused && freed[run + 1] == freed[run] + 1)
            ++run;
        emit dataChanged(index(freed[i]), index(freed[run]));
        i = run + 1;
    }
    if (incoming.size() > reused) {
        // New slots go to the end, as slot order carries no meaning.
        const int at = int(slots_.size());
        beginInsertRows({}, at, at + int(incoming.size() - reused) - 1);
        slots_.append(incoming.mid(reused));
        endInsertRows();
    }
    // Also sent when clamping left the shown rows as they were, because the requested range did
    // change.
    emit windowChanged();
}

int MediaGridWindowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(slots_.size());
}

QVariant MediaGridWindowModel::data(const QModelIndex& index, int role) const
{
    if (!source_ || !index.isValid() || index.row() >= slots_.size())
        return {};
    const int row = slots_[index.row()];
    if (role == SourceIndexRole)
        return row;
    return source_->data(source_->index(row, 0), role);
}

QHash<int, QByteArray> MediaGridWindowModel::roleNames() const
{
    // Fixed, so a view that reads them before the source is set still gets every role.
    static const QHash<int, QByteArray> names = [] {
        QHash<int, QByteArray> roles = DesktopTransferMediaListModel().roleNames();
        roles.insert(SourceIndexRole, "sourceIndex");
        return roles;
    }();
    return names;
}

void MediaGridWindowModel::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                               const QList<int>& roles)
{
    const int top = topLeft.row();
    const int bottom = bottomRight.row();
    // Slots are not sorted by source row, so a source range is no slot range and each match is
    // signalled by itself.
    for (int slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot] >= top && slots_[slot] <= bottom)
            emit dataChanged(index(slot), index(slot), roles);
    }
}

} // namespace pelu
