/*
 * Declares the tile record of a media grid and the list model that exposes it to QML, filled from
 * QML through setItemsFromVariant.
 */
#pragma once

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "controls/models/keyed_item_list_model.h"
#include "files/file_types.h"

namespace pelu {

// One tile of the media grid.
struct DesktopTransferMediaItem {
    QString id;
    QString previewPath;
    FileIcon icon;
    bool isVideo = false;
    bool isLivePhoto = false;
    bool loading = false;
    // What assistive tools call the tile.
    QString name;
    // Compares the id and the icon's size as well, so two tiles can be unequal while changedRoles
    // finds no difference between them.
    bool operator==(const DesktopTransferMediaItem&) const = default;
};

class DesktopTransferMediaListModel : public KeyedItemListModel<DesktopTransferMediaItem> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role {
        // Starts above Qt::UserRole, which keeps these roles clear of Qt's built-in ones.
        ItemIdRole = Qt::UserRole + 1,
        PreviewPathRole,
        IconNameRole,
        IconColorRole,
        IsVideoRole,
        IsLivePhotoRole,
        LoadingRole,
        NameRole,
    };
    explicit DesktopTransferMediaListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }
    // From a list of maps {id, previewPath, iconName, iconColor, isVideo, isLivePhoto, loading, name}.
    Q_INVOKABLE void setItemsFromVariant(const QVariantList& list);

signals:
    void countChangedSignal();

protected:
    QList<int> changedRoles(const DesktopTransferMediaItem& a, const DesktopTransferMediaItem& b) const override;
    // Passes the base class's hook on as the NOTIFY signal of count; without it, QML bindings to
    // count would keep their old value.
    void countChanged() override { emit countChangedSignal(); }
};

} // namespace pelu
