/*
 * Serves the rows of the detail tree and the tiles of the media grid to QML through named roles.
 * In both models roleNames gives each role its QML name, data reads the matching field from the
 * inherited items_, and changedRoles lists the roles whose fields differ between two versions of
 * an entry. The three must stay in step: a field added to only one or two of them is either
 * unreachable from QML or changes without being listed.
 */
#include "records/transfer_detail_models.h"

namespace pelu {

// Delegates bind to these strings by name, so renaming one here compiles but breaks the QML that
// uses it.
QHash<int, QByteArray> TransferDetailTreeModel::roleNames() const
{
    return {{RowIdRole, "rowId"},
            {PathRole, "path"},
            {KindRole, "kind"},
            {DepthRole, "depth"},
            {NameRole, "name"},
            {TooltipRole, "tooltip"},
            {DetailTextRole, "detailText"},
            {IconNameRole, "iconName"},
            {IconColorRole, "iconColor"},
            {IsDirectoryRole, "isDirectory"},
            {ExpandedRole, "expanded"},
            {LoadingRole, "loading"},
            {BadgeRole, "badge"}};
}

QVariant TransferDetailTreeModel::data(const QModelIndex& index, int role) const
{
    // isValid also rules out negative rows, so only the upper bound is left to test before
    // indexing.
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const DetailTreeRow& row = items_[index.row()];
    switch (role) {
    case RowIdRole: return row.id;
    case PathRole: return row.path;
    // The enum goes out as a plain int, so QML compares numbers: statusRetry arrives as 2.
    case KindRole: return int(row.kind);
    case DepthRole: return row.depth;
    case NameRole: return row.name;
    case TooltipRole: return row.tooltip;
    case DetailTextRole: return row.detailText;
    case IconNameRole: return row.iconName;
    case IconColorRole: return row.iconColor;
    case IsDirectoryRole: return row.isDirectory;
    case ExpandedRole: return row.expanded;
    case LoadingRole: return row.loading;
    case BadgeRole: return int(row.badge);
    }
    // Roles outside the switch, such as Qt::DisplayRole, get an invalid QVariant.
    return {};
}

// Scans from the top, so the cost grows with the list. The result is a position, good only until
// rows are inserted, removed or moved; -1 means no row has this id.
int TransferDetailTreeModel::indexOfRow(const QString& id) const
{
    for (int i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id)
            return i;
    }
    return -1;
}

// The id is not compared, as a and b are taken to be two versions of one row. If expanded and
// loading both go from false to true, the result is ExpandedRole and LoadingRole; equal rows give
// an empty list.
QList<int> TransferDetailTreeModel::changedRoles(const DetailTreeRow& a, const DetailTreeRow& b) const
{
    QList<int> roles;
    auto check = [&roles](bool differs, int role) {
        if (differs)
            roles << role;
    };
    check(a.path != b.path, PathRole);
    check(a.kind != b.kind, KindRole);
    check(a.depth != b.depth, DepthRole);
    check(a.name != b.name, NameRole);
    check(a.tooltip != b.tooltip, TooltipRole);
    check(a.detailText != b.detailText, DetailTextRole);
    check(a.iconName != b.iconName, IconNameRole);
    check(a.iconColor != b.iconColor, IconColorRole);
    check(a.isDirectory != b.isDirectory, IsDirectoryRole);
    check(a.expanded != b.expanded, ExpandedRole);
    check(a.loading != b.loading, LoadingRole);
    check(a.badge != b.badge, BadgeRole);
    return roles;
}

QHash<int, QByteArray> TransferDetailMediaModel::roleNames() const
{
    return {{TileIdRole, "tileId"},           {TileKeyRole, "tileKey"},   {NameRole, "name"},
            {ShownPathRole, "shownPath"},     {IconNameRole, "iconName"}, {IsVideoRole, "isVideo"},
            {IsLivePhotoRole, "isLivePhoto"}, {IsTailRole, "isTail"},     {TailLoadingRole, "tailLoading"}};
}

QVariant TransferDetailMediaModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const DetailMediaTile& tile = items_[index.row()];
    switch (role) {
    case TileIdRole: return tile.id;
    case TileKeyRole: return tile.key;
    case NameRole: return tile.name;
    case ShownPathRole: return tile.shownPath;
    case IconNameRole: return tile.iconName;
    case IsVideoRole: return tile.isVideo;
    case IsLivePhotoRole: return tile.isLivePhoto;
    case IsTailRole: return tile.isTail;
    case TailLoadingRole: return tile.tailLoading;
    }
    return {};
}

// Here id and key both count as the tile's identity and are not compared. When just tailLoading
// flips on the last cell, the list holds TailLoadingRole alone.
QList<int> TransferDetailMediaModel::changedRoles(const DetailMediaTile& a, const DetailMediaTile& b) const
{
    QList<int> roles;
    if (a.name != b.name)
        roles << NameRole;
    if (a.shownPath != b.shownPath)
        roles << ShownPathRole;
    if (a.iconName != b.iconName)
        roles << IconNameRole;
    if (a.isVideo != b.isVideo)
        roles << IsVideoRole;
    if (a.isLivePhoto != b.isLivePhoto)
        roles << IsLivePhotoRole;
    if (a.isTail != b.isTail)
        roles << IsTailRole;
    if (a.tailLoading != b.tailLoading)
        roles << TailLoadingRole;
    return roles;
}

} // namespace pelu
