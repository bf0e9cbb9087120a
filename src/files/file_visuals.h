#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "files/file_types.h"

class QQmlEngine;
class QJSEngine;

namespace pelu {

// File-type icons and colours for QML callers that hold only a name.
class FileVisuals : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static FileVisuals* create(QQmlEngine*, QJSEngine*);
    Q_INVOKABLE QString iconName(const QString& path, bool isDirectory = false) const
    {
        return TransferFileVisualHelper::resolveIcon(path, 24, isDirectory).name;
    }
    // "" for a folder (the ambient icon colour applies).
    Q_INVOKABLE QString iconColor(const QString& path, bool isDirectory = false) const;
    // A local path as a URL for Image sources; empty for "".
    Q_INVOKABLE QUrl fileUrl(const QString& path) const;
    // A media tile's picture of `path` with corners rounded at `radius` device pixels; empty for "".
    Q_INVOKABLE QUrl tileImageUrl(const QString& path, double radius) const;
};

QString fileIconColorText(const FileIcon& icon);
// An icon from a map's "iconName", "iconSize" (`defaultSize` when absent) and "iconColor" (none when "").
FileIcon fileIconFromMap(const QVariantMap& m, int defaultSize);

} // namespace pelu
