/*
 * Turns a list of maps from QML into typed rows and answers a view's requests for them role by
 * role. setItemsFromVariant builds the complete list before it hands it to the base class's
 * setItems, data reads from items_, and changedRoles names the roles in which two versions of a
 * row differ. A role computed from several fields has to be reported there for a change in each of
 * them.
 */
#include "files/desktop_transfer_file_list_model.h"

#include "files/display_name_parts.h"
#include "files/file_visuals.h"

namespace pelu {

template class KeyedItemListModel<DesktopTransferFileItem>;

DesktopTransferFileListModel::DesktopTransferFileListModel(QObject* parent) : KeyedItemListModel(parent) {}

QHash<int, QByteArray> DesktopTransferFileListModel::roleNames() const
{
    return {{ItemIdRole, "itemId"},       {NameRole, "name"},
            {NameStemRole, "nameStem"},   {NameExtensionRole, "nameExtension"},
            {SizeTextRole, "sizeText"},   {IconNameRole, "iconName"},
            {IconColorRole, "iconColor"}, {KindRole, "kind"}};
}

QVariant DesktopTransferFileListModel::data(const QModelIndex& index, int role) const
{
    // A valid index has no negative row, so only the upper end is left to test.
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const DesktopTransferFileItem& item = items_[index.row()];
    switch (role) {
    case ItemIdRole: return item.id;
    case NameRole: return item.name;
    case NameStemRole: return splitDisplayName(item.name, item.kind == DesktopTransferFileKind::directory).stem;
    case NameExtensionRole:
        return splitDisplayName(item.name, item.kind == DesktopTransferFileKind::directory).extension;
    case SizeTextRole: return item.sizeText;
    case IconNameRole: return item.icon.name;
    case IconColorRole: return fileIconColorText(item.icon);
    case KindRole: return int(item.kind);
    default: return {};
    }
}

QList<int> DesktopTransferFileListModel::changedRoles(const DesktopTransferFileItem& a,
                                                      const DesktopTransferFileItem& b) const
{
    QList<int> roles;
    // Stem and extension depend on the kind too: when "a.b" turns from file to folder, the stem
    // goes from "a" to "a.b" and the extension becomes empty.
    if (a.name != b.name || a.kind != b.kind)
        roles << NameRole << NameStemRole << NameExtensionRole;
    if (a.sizeText != b.sizeText)
        roles << SizeTextRole;
    // The icon's size has no role, so a change of size alone is not reported.
    if (a.icon.name != b.icon.name)
        roles << IconNameRole;
    if (a.icon.color != b.icon.color)
        roles << IconColorRole;
    if (a.kind != b.kind)
        roles << KindRole;
    return roles;
}

void DesktopTransferFileListModel::setItemsFromVariant(const QVariantList& list)
{
    QList<DesktopTransferFileItem> items;
    for (const QVariant& v : list) {
        const QVariantMap m = v.toMap();
        // The values go in by position and must keep the field order of the struct. A missing kind
        // counts as 3 (file); numbers outside the range are clamped, so 7 becomes 3 and -1 becomes
        // 0 (directory).
        items.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("name")).toString(),
                      m.value(QStringLiteral("sizeText")).toString(),
                      fileIconFromMap(m, TransferFileVisualHelper::kRowIconSize),
                      DesktopTransferFileKind(qBound(0, m.value(QStringLiteral("kind"), 3).toInt(), 3))});
    }
    setItems(items);
}

} // namespace pelu
