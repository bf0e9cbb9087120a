#include "files/media_grid_window_model.h"

#include "files/transfer_file_display.h"

#include <algorithm>

namespace pelu {

MediaGridWindowModel::MediaGridWindowModel(QObject* parent) : QAbstractListModel(parent) {}

void MediaGridWindowModel::setSourceModel(QAbstractItemModel* source)
{
    if (source_ == source)
        return;
    beginResetModel();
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
        connections_ << connect(source_, &QAbstractItemModel::rowsMoved, this, &MediaGridWindowModel::resetWindow);
        connections_ << connect(source_, &QAbstractItemModel::modelReset, this, &MediaGridWindowModel::resetWindow);
        connections_ << connect(source_, &QAbstractItemModel::layoutChanged, this, &MediaGridWindowModel::resetWindow);
    }
    std::tie(first_, last_) = clamped(start_, end_);
    endResetModel();
    emit sourceModelChanged();
}

std::pair<int, int> MediaGridWindowModel::clamped(int start, int end) const
{
    const int rows = source_ ? source_->rowCount() : 0;
    const int first = std::clamp(start, 0, rows);
    return {first, std::clamp(end, first, rows)};
}

void MediaGridWindowModel::resetWindow()
{
    beginResetModel();
    std::tie(first_, last_) = clamped(start_, end_);
    endResetModel();
}

void MediaGridWindowModel::setWindow(int start, int end)
{
    if (start == start_ && end == end_)
        return;
    start_ = start;
    end_ = end;
    const auto [first, last] = clamped(start, end);
    if (first >= last_ || last <= first_) {
        // No row in common.
        if (last_ > first_) {
            beginRemoveRows({}, 0, last_ - first_ - 1);
            first_ = last_ = first;
            endRemoveRows();
        }
        first_ = last_ = first;
        if (last > first) {
            beginInsertRows({}, 0, last - first - 1);
            last_ = last;
            endInsertRows();
        }
    } else {
        if (first > first_) {
            beginRemoveRows({}, 0, first - first_ - 1);
            first_ = first;
            endRemoveRows();
        } else if (first < first_) {
            beginInsertRows({}, 0, first_ - first - 1);
            first_ = first;
            endInsertRows();
        }
        if (last < last_) {
            beginRemoveRows({}, last - first_, last_ - first_ - 1);
            last_ = last;
            endRemoveRows();
        } else if (last > last_) {
            beginInsertRows({}, last_ - first_, last - first_ - 1);
            last_ = last;
            endInsertRows();
        }
    }
    emit windowChanged();
}

int MediaGridWindowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : last_ - first_;
}

QVariant MediaGridWindowModel::data(const QModelIndex& index, int role) const
{
    if (!source_ || !index.isValid() || index.row() >= last_ - first_)
        return {};
    const int row = first_ + index.row();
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
    const int top = std::max(topLeft.row(), first_);
    const int bottom = std::min(bottomRight.row(), last_ - 1);
    if (top <= bottom)
        emit dataChanged(index(top - first_), index(bottom - first_), roles);
}

} // namespace pelu
