/*
 * Gives QML the file-type icons, colours and URLs through one shared object, and converts icon
 * colours to text and back.
 */
#include "files/file_visuals.h"

#include "files/media_tile_image_provider.h"

#include <QColor>
#include <QJSEngine>

namespace pelu {

FileVisuals* FileVisuals::create(QQmlEngine*, QJSEngine*)
{
    static FileVisuals* visuals = new FileVisuals;
    // Each call returns the same object, so an engine must not own it: it could delete the object
    // while others still use it.
    QJSEngine::setObjectOwnership(visuals, QJSEngine::CppOwnership);
    return visuals;
}

QString fileIconColorText(const FileIcon& icon)
{
    // Written as "#AARRGGBB", so 0xFF2B579A becomes "#ff2b579a", a form fileIconFromMap can read
    // back with its alpha.
    return icon.color ? QColor::fromRgba(*icon.color).name(QColor::HexArgb) : QString();
}

QString FileVisuals::iconColor(const QString& path, bool isDirectory) const
{
    return fileIconColorText(TransferFileVisualHelper::resolveIcon(path, 24, isDirectory));
}

QUrl FileVisuals::fileUrl(const QString& path) const
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QUrl FileVisuals::tileImageUrl(const QString& path, double radius) const
{
    return MediaTileImageProvider::url(path, radius);
}

FileIcon fileIconFromMap(const QVariantMap& m, int defaultSize)
{
    FileIcon icon;
    icon.name = m.value(QStringLiteral("iconName")).toString();
    icon.size = m.value(QStringLiteral("iconSize"), defaultSize).toInt();
    const QString color = m.value(QStringLiteral("iconColor")).toString();
    if (!color.isEmpty())
        icon.color = QColor(color).rgba();
    return icon;
}

} // namespace pelu
