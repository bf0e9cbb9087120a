/*
 * Prepares file and media items for QML views: grid arithmetic, split names, icon colours and two
 * list models. Lists of maps enter through setItemsFromVariant(), become typed items and go to
 * setItems(), which matches old and new rows by id and asks changedRoles() what to announce. Views
 * then read the rows through roleNames() and data(), where some roles are computed on each read.
 * The two QML singletons keep no state of their own and forward to static functions.
 */
#include "files/transfer_file_display.h"

#include "files/media_tile_image_provider.h"

#include <QColor>
#include <QJSEngine>

namespace pelu {

DesktopTransferFileKind toDesktopTransferFileKind(TransferFileVisualKind kind)
{
    switch (kind) {
    case TransferFileVisualKind::directory: return DesktopTransferFileKind::directory;
    case TransferFileVisualKind::image: return DesktopTransferFileKind::image;
    case TransferFileVisualKind::video: return DesktopTransferFileKind::video;
    case TransferFileVisualKind::file: break;
    }
    return DesktopTransferFileKind::file;
}

DisplayNameParts splitDisplayName(const QString& name, bool isDirectory)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A position of 0 or less covers both a name without a dot (-1) and a leading dot.
    // "archive.tar.gz" splits into "archive.tar" and ".gz", while ".profile" and "notes." stay
    // whole. Stem plus extension always gives the name back.
    if (isDirectory || dot <= 0 || dot == name.size() - 1)
        return {name, {}};
    return {name.left(dot), name.mid(dot)};
}

int MediaGridLayout::visibleCount(int itemCount, bool expanded, int collapsedLimit)
{
    if (itemCount <= 0)
        return 0;
    // The outer qMax turns a negative limit into 0. With a limit of 8, a collapsed grid of 10
    // items shows 8 and one of 5 shows 5.
    return expanded ? itemCount : qMax(0, qMin(collapsedLimit, itemCount));
}

int MediaGridLayout::hiddenCount(int itemCount, bool expanded, int collapsedLimit, int totalCount)
{
    // A total of its own lets the count cover media that are not among the items: 8 items with a
    // limit of 8 and a total of 20 give 12 hidden, but a total of -1 gives 0.
    const int total = totalCount < 0 ? itemCount : totalCount;
    if (expanded || collapsedLimit >= total)
        return 0;
    return total - collapsedLimit;
}

bool MediaGridLayout::hasRightHairline(int index, int visible)
{
    // No line after the last column or after the last cell. With 6 visible cells, 0, 1, 2 and 4
    // have one; 3 ends its row and 5 ends the grid.
    return index % kColumns != kColumns - 1 && index != visible - 1;
}

bool MediaGridLayout::hasBottomHairline(int index, int visible)
{
    // Cells of the last row have none, even if that row is partly filled: with 6 visible cells
    // there are two rows, so 0 to 3 have a line and 4 and 5 do not.
    return index / kColumns != rowCount(visible) - 1;
}

bool MediaGridLayout::isOverflowCell(int index, bool expanded, int collapsedLimit, int hidden)
{
    // The index counts from 0, so a limit of 8 selects index 7, the last cell still shown.
    return !expanded && hidden >= 1 && index == collapsedLimit - 1;
}

MediaGridMath* MediaGridMath::create(QQmlEngine*, QJSEngine*)
{
    static MediaGridMath* math = new MediaGridMath;
    // The static pointer is handed out again on later calls, so the engine must not delete the
    // object.
    QJSEngine::setObjectOwnership(math, QJSEngine::CppOwnership);
    return math;
}

FileVisuals* FileVisuals::create(QQmlEngine*, QJSEngine*)
{
    static FileVisuals* visuals = new FileVisuals;
    // C++ keeps ownership here for the same reason as in MediaGridMath::create().
    QJSEngine::setObjectOwnership(visuals, QJSEngine::CppOwnership);
    return visuals;
}

QString fileIconColorText(const FileIcon& icon)
{
    // HexArgb puts alpha first: 0xFF336699 becomes "#ff336699". An icon without a colour gives an
    // empty string, which callers must not treat as black.
    return icon.color ? QColor::fromRgba(*icon.color).name(QColor::HexArgb) : QString();
}

QString FileVisuals::iconColor(const QString& path, bool isDirectory) const
{
    // Uses the same size as iconName(), so name and colour are resolved from equal arguments.
    return fileIconColorText(TransferFileVisualHelper::resolveIcon(path, 24, isDirectory));
}

QUrl FileVisuals::fileUrl(const QString& path) const
{
    // fromLocalFile takes the path literally, so a "#" or "?" in a file name does not start a
    // fragment or query.
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QUrl FileVisuals::tileImageUrl(const QString& path, double radius) const
{
    return MediaTileImageProvider::url(path, radius);
}

template class KeyedItemListModel<DesktopTransferFileItem>;
template class KeyedItemListModel<DesktopTransferMediaItem>;

namespace {
FileIcon iconFromMap(const QVariantMap& m, int defaultSize)
{
    FileIcon icon;
    icon.name = m.value(QStringLiteral("iconName")).toString();
    // The default applies only when the key is missing; a value that is not a number becomes 0.
    icon.size = m.value(QStringLiteral("iconSize"), defaultSize).toInt();
    const QString color = m.value(QStringLiteral("iconColor")).toString();
    // Empty text leaves the colour unset, so fileIconColorText() returns an empty string for it
    // again.
    if (!color.isEmpty())
        icon.color = QColor(color).rgba();
    return icon;
}
} // namespace

DesktopTransferFileListModel::DesktopTransferFileListModel(QObject* parent) : KeyedItemListModel(parent) {}

QHash<int, QByteArray> DesktopTransferFileListModel::roleNames() const
{
    // Delegates bind to these names as text, so a rename must be repeated in QML.
    return {{ItemIdRole, "itemId"},       {NameRole, "name"},
            {NameStemRole, "nameStem"},   {NameExtensionRole, "nameExtension"},
            {SizeTextRole, "sizeText"},   {IconNameRole, "iconName"},
            {IconColorRole, "iconColor"}, {KindRole, "kind"}};
}

QVariant DesktopTransferFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const DesktopTransferFileItem& item = items_[index.row()];
    switch (role) {
    case ItemIdRole: return item.id;
    case NameRole: return item.name;
    // Stem and extension are not stored but split on each read, so changedRoles() has to announce
    // them whenever the name or kind changes.
    case NameStemRole: return splitDisplayName(item.name, item.kind == DesktopTransferFileKind::directory).stem;
    case NameExtensionRole:
        return splitDisplayName(item.name, item.kind == DesktopTransferFileKind::directory).extension;
    case SizeTextRole: return item.sizeText;
    case IconNameRole: return item.icon.name;
    case IconColorRole: return fileIconColorText(item.icon);
    // Sent as a plain int, which QML can compare with the values of the registered Kind enum.
    case KindRole: return int(item.kind);
    default: return {};
    }
}

QList<int> DesktopTransferFileListModel::changedRoles(const DesktopTransferFileItem& a,
                                                      const DesktopTransferFileItem& b) const
{
    QList<int> roles;
    // The kind counts too, because folder names are not split: "photos.old" has the stem "photos"
    // as a file and "photos.old" as a folder.
    if (a.name != b.name || a.kind != b.kind)
        roles << NameRole << NameStemRole << NameExtensionRole;
    if (a.sizeText != b.sizeText)
        roles << SizeTextRole;
    // A new icon size alone is stored by setItems() but announces nothing, since no role exposes
    // it.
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
        // Values follow the member order of the struct. A missing kind means 3 (file), and the
        // clamp keeps the cast within the enum: 7 becomes 3 and -1 becomes 0.
        items.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("name")).toString(),
                      m.value(QStringLiteral("sizeText")).toString(),
                      iconFromMap(m, TransferFileVisualHelper::kRowIconSize),
                      DesktopTransferFileKind(qBound(0, m.value(QStringLiteral("kind"), 3).toInt(), 3))});
    }
    setItems(items);
}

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
    // isValid() already excludes negative rows, so only the upper end needs checking.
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

// No role here depends on two fields, so each is compared alone: a preview that arrives as loading
// ends reports just PreviewPathRole and LoadingRole. Ids are not compared because setItems() only
// pairs rows with equal ids.
QList<int> DesktopTransferMediaListModel::changedRoles(const DesktopTransferMediaItem& a,
                                                       const DesktopTransferMediaItem& b) const
{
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
        // Values follow the member order of the struct; the three bools in a row would still
        // compile if swapped.
        items.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("previewPath")).toString(),
                      iconFromMap(m, TransferFileVisualHelper::kTileIconSize),
                      m.value(QStringLiteral("isVideo")).toBool(), m.value(QStringLiteral("isLivePhoto")).toBool(),
                      m.value(QStringLiteral("loading")).toBool(), m.value(QStringLiteral("name")).toString()});
    }
    // Handed over as one complete list, because rows whose ids are absent from it are removed.
    setItems(items);
}

} // namespace pelu
