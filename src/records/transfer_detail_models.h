#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "controls/models/keyed_item_list_model.h"

namespace pelu {

// One visible row of the detail tree: an item at a depth, a status row under an expanded
// folder, or the tail of the list while a further page loads or after it failed.
struct DetailTreeRow {
    enum Kind {
        item = 0,
        statusLoading = 1,
        statusRetry = 2,
        statusEmpty = 3,
        statusLoadMore = 4,
        tailLoading = 5,
        tailRetry = 6
    };
    enum Badge { noBadge = 0, received = 1, notReceived = 2 };

    QString id;   // unique in the list
    QString path; // the item's relative path; for a status row, its folder's
    Kind kind = item;
    int depth = 0;
    QString name;
    QString tooltip;
    QString detailText;
    QString iconName;
    QString iconColor;
    bool isDirectory = false;
    bool expanded = false;
    bool loading = false;
    Badge badge = noBadge;
    bool operator==(const DetailTreeRow&) const = default;
};

// One tile of the detail media grid, or its last cell while a page loads or after one failed.
struct DetailMediaTile {
    QString id;  // the item's tree key
    QString key; // the relative path, or the name when it has none
    QString name;
    QString shownPath; // the file drawn; "" for the placeholder
    QString iconName;
    bool isVideo = false;
    bool isLivePhoto = false;
    bool isTail = false;
    bool tailLoading = false;
    bool operator==(const DetailMediaTile&) const = default;
};

class TransferDetailTreeModel : public KeyedItemListModel<DetailTreeRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by TransferDetailPageState")
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        PathRole,
        KindRole,
        DepthRole,
        NameRole,
        TooltipRole,
        DetailTextRole,
        IconNameRole,
        IconColorRole,
        IsDirectoryRole,
        ExpandedRole,
        LoadingRole,
        BadgeRole,
    };
    explicit TransferDetailTreeModel(QObject* parent = nullptr) : KeyedItemListModel(parent) {}
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }
    Q_INVOKABLE int indexOfRow(const QString& id) const;

signals:
    void countChangedSignal();

protected:
    QList<int> changedRoles(const DetailTreeRow& a, const DetailTreeRow& b) const override;
    void countChanged() override { emit countChangedSignal(); }
};

class TransferDetailMediaModel : public KeyedItemListModel<DetailMediaTile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by TransferDetailPageState")
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role {
        TileIdRole = Qt::UserRole + 1,
        TileKeyRole,
        NameRole,
        ShownPathRole,
        IconNameRole,
        IsVideoRole,
        IsLivePhotoRole,
        IsTailRole,
        TailLoadingRole
    };
    explicit TransferDetailMediaModel(QObject* parent = nullptr) : KeyedItemListModel(parent) {}
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }

signals:
    void countChangedSignal();

protected:
    QList<int> changedRoles(const DetailMediaTile& a, const DetailMediaTile& b) const override;
    void countChanged() override { emit countChangedSignal(); }
};

} // namespace pelu
