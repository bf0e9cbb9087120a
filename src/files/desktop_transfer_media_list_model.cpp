/*
 * Supplies the tiles of a media grid from a list of maps. setItemsFromVariant converts the maps
 * and replaces the rows through the base class's setItems; data then serves one field per role,
 * and changedRoles compares two versions of a tile field by field. A new role needs its place in
 * roleNames, data and changedRoles alike, or QML cannot name it, reads nothing, or is not told of
 * its changes.
 */
#include "files/desktop_transfer_media_list_model.h"

#include "files/file_visuals.h"

namespace pelu {

template class KeyedItemListModel<DesktopTransferMediaItem>;

DesktopTransferMediaListModel::DesktopTransferMediaListModel(QObject* parent) : KeyedItemListModel(parent) {}

QHash<int, QByteArray> DesktopTransferMediaListModel::roleNames() const
{
    return {{ItemIdRole, "itemId"},     {PreviewPathRole, "previewPath"},
            {IconNameRole, "iconName"}, {IconColorRole, "iconColor"},
            {IsVideoRole, "isVideo"},   {IsLivePhotoRole, "isLivePhoto"},
            {LoadingRole, "loading"},   {NameRole, "name"}};
}

QVariant DesktopTransferMediaListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end give an empty QVariant; negative ones already fail isValid().
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const DesktopTransferMediaItem& item = items_[index.row()];
    switch (role) {
    case ItemIdRole: return item.id;
    case PreviewPathRole: return item.previewPath;
    case IconNameRole: return item.icon.name;
    case IconColorRole: return fileIconColorText(item.icon);
    case IsVideoRole: return item.isVideo;
    case IsLivePhotoRole: return item.isLivePhoto;
    case LoadingRole: return item.loading;
    case NameRole: return item.name;
    default: return {};
    }
}

QList<int> DesktopTransferMediaListModel::changedRoles(const DesktopTransferMediaItem& a,
                                                       const DesktopTransferMediaItem& b) const
{
    // The id and the icon's size are not compared, so tiles that differ only in these give an
    // empty list.
    QList<int> roles;
    if (a.previewPath != b.previewPath)
        roles << PreviewPathRole;
    if (a.icon.name != b.icon.name)
        roles << IconNameRole;
    if (a.icon.color != b.icon.color)
        roles << IconColorRole;
    if (a.isVideo != b.isVideo)
        roles << IsVideoRole;
    if (a.isLivePhoto != b.isLivePhoto)
        roles << IsLivePhotoRole;
    if (a.loading != b.loading)
        roles << LoadingRole;
    if (a.name != b.name)
        roles << NameRole;
    return roles;
}

void DesktopTransferMediaListModel::setItemsFromVariant(const QVariantList& list)
{
    QList<DesktopTransferMediaItem> items;
    for (const QVariant& v : list) {
        const QVariantMap m = v.toMap();
        // The values go in by position: isVideo, isLivePhoto and loading are neighbouring bools,
        // and swapping two of them would still compile. A missing key gives an empty string or
        // false, and a missing iconSize gives kTileIconSize.
        items.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("previewPath")).toString(),
                      fileIconFromMap(m, TransferFileVisualHelper::kTileIconSize),
                      m.value(QStringLiteral("isVideo")).toBool(), m.value(QStringLiteral("isLivePhoto")).toBool(),
                      m.value(QStringLiteral("loading")).toBool(), m.value(QStringLiteral("name")).toString()});
    }
    setItems(items);
}

} // namespace pelu
