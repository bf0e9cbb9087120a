#pragma once

#include <algorithm>

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "files/file_types.h"

class QQmlEngine;
class QJSEngine;

namespace pelu {

namespace DesktopTransferFileKindNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(DesktopTransferFileKind)
enum DesktopTransferFileKind { directory = 0, image = 1, video = 2, file = 3 };
// The same values for QML, which reads enum values only when capitalised.
enum Kind { Directory = directory, Image = image, Video = video, File = file };
Q_ENUM_NS(Kind)
} // namespace DesktopTransferFileKindNs
using DesktopTransferFileKind = DesktopTransferFileKindNs::DesktopTransferFileKind;

// Value for value from the visual kind of a row.
DesktopTransferFileKind toDesktopTransferFileKind(TransferFileVisualKind kind);

// One row of the file list.
struct DesktopTransferFileItem {
    QString id;
    QString name;
    QString sizeText;
    FileIcon icon;
    DesktopTransferFileKind kind = DesktopTransferFileKind::file;
    bool operator==(const DesktopTransferFileItem&) const = default;
};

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
    bool operator==(const DesktopTransferMediaItem&) const = default;
};

// A name split for drawing: the extension with its dot is dimmed when the name is not a folder's
// and its last "." is neither its first nor its last character.
struct DisplayNameParts {
    QString stem;
    QString extension;
    bool operator==(const DisplayNameParts&) const = default;
};
DisplayNameParts splitDisplayName(const QString& name, bool isDirectory);

// Arithmetic of the four-column media grid.
struct MediaGridLayout {
    static constexpr int kColumns = 4;
    static int visibleCount(int itemCount, bool expanded, int collapsedLimit);
    // totalCount < 0: the number of items.
    static int hiddenCount(int itemCount, bool expanded, int collapsedLimit, int totalCount);
    static int rowCount(int visible) { return (visible + kColumns - 1) / kColumns; }
    static bool hasRightHairline(int index, int visible);
    static bool hasBottomHairline(int index, int visible);
    // The cell at position collapsedLimit (from 1) of a collapsed grid with hidden media.
    static bool isOverflowCell(int index, bool expanded, int collapsedLimit, int hidden);
};

// The grid arithmetic for QML.
class MediaGridMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static MediaGridMath* create(QQmlEngine*, QJSEngine*);
    Q_INVOKABLE int visibleCount(int n, bool expanded, int limit) const
    {
        return MediaGridLayout::visibleCount(n, expanded, limit);
    }
    Q_INVOKABLE int hiddenCount(int n, bool expanded, int limit, int total) const
    {
        return MediaGridLayout::hiddenCount(n, expanded, limit, total);
    }
    Q_INVOKABLE int rowCount(int visible) const { return MediaGridLayout::rowCount(visible); }
    Q_INVOKABLE bool hasRightHairline(int i, int visible) const
    {
        return MediaGridLayout::hasRightHairline(i, visible);
    }
    Q_INVOKABLE bool hasBottomHairline(int i, int visible) const
    {
        return MediaGridLayout::hasBottomHairline(i, visible);
    }
    Q_INVOKABLE bool isOverflowCell(int i, bool expanded, int limit, int hidden) const
    {
        return MediaGridLayout::isOverflowCell(i, expanded, limit, hidden);
    }
};

// Rows keyed by id: a new list becomes removals, moves, insertions and one dataChanged per
// changed row with only the roles that changed; never a reset.
template <typename Item> class KeyedItemListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    const QList<Item>& items() const { return items_; }
    void setItems(const QList<Item>& next);

protected:
    // Roles whose value differs between two versions of one row.
    virtual QList<int> changedRoles(const Item& before, const Item& after) const = 0;
    virtual void countChanged() = 0;
    // After a new list whose rows went in, out or moved: all of it is applied.
    virtual void rowsSettled() {}
    QList<Item> items_;
};

template <typename Item> inline void KeyedItemListModel<Item>::setItems(const QList<Item>& next)
{
    const int before = int(items_.size());
    bool rowsChanged = false;
    QSet<QString> nextIds;
    for (const Item& item : next)
        nextIds.insert(item.id);
    // Rows that are gone, from the end; a run of them goes as one removal (clearing 3,000 tiles
    // is one change for the views, not 3,000).
    for (int last = int(items_.size()) - 1; last >= 0; --last) {
        if (nextIds.contains(items_[last].id))
            continue;
        int first = last;
        while (first > 0 && !nextIds.contains(items_[first - 1].id))
            --first;
        beginRemoveRows({}, first, last);
        items_.remove(first, last - first + 1);
        endRemoveRows();
        rowsChanged = true;
        last = first;
    }
    QSet<QString> currentIds;
    for (const Item& item : items_)
        currentIds.insert(item.id);
    for (int i = 0; i < next.size(); ++i) {
        const Item& item = next[i];
        if (i < items_.size() && items_[i].id == item.id) {
            const QList<int> roles = changedRoles(items_[i], item);
            items_[i] = item;
            if (!roles.isEmpty())
                emit this->dataChanged(this->index(i), this->index(i), roles);
            continue;
        }
        int found = -1;
        for (int j = i + 1; j < items_.size(); ++j) {
            if (items_[j].id == item.id) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, i);
            items_.move(found, i);
            endMoveRows();
            rowsChanged = true;
            const QList<int> roles = changedRoles(items_[i], item);
            items_[i] = item;
            if (!roles.isEmpty())
                emit this->dataChanged(this->index(i), this->index(i), roles);
        } else {
            // A run of new items goes in as one insertion, so views add its rows at once.
            QSet<QString> run{item.id};
            int end = i + 1;
            while (end < next.size() && !currentIds.contains(next[end].id) && !run.contains(next[end].id))
                run.insert(next[end++].id);
            beginInsertRows({}, i, end - 1);
            items_.insert(i, end - i, Item());
            std::copy(next.begin() + i, next.begin() + end, items_.begin() + i);
            endInsertRows();
            rowsChanged = true;
            i = end - 1;
        }
    }
    // Duplicate ids in `next` leave extra rows at the end.
    if (items_.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(items_.size()) - 1);
        items_.resize(next.size());
        endRemoveRows();
    }
    // Removals keep the list's storage: a cleared or much shorter list gives it back.
    if (items_.capacity() > 2 * items_.size())
        items_.squeeze();
    if (int(items_.size()) != before)
        countChanged();
    if (rowsChanged || int(items_.size()) != before)
        rowsSettled();
}

class DesktopTransferFileListModel : public KeyedItemListModel<DesktopTransferFileItem> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        NameRole,
        NameStemRole,
        NameExtensionRole,
        SizeTextRole,
        IconNameRole,
        IconColorRole, // "" without a colour of its own
        KindRole,
    };
    explicit DesktopTransferFileListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }
    // From a list of maps {id, name, sizeText, iconName, iconColor, iconSize, kind}.
    Q_INVOKABLE void setItemsFromVariant(const QVariantList& list);

signals:
    void countChangedSignal();
    // A new list's rows are all in place (the list lays out its rows at once on it).
    void rowsSettledSignal();

protected:
    QList<int> changedRoles(const DesktopTransferFileItem& a, const DesktopTransferFileItem& b) const override;
    void countChanged() override { emit countChangedSignal(); }
    void rowsSettled() override { emit rowsSettledSignal(); }
};

class DesktopTransferMediaListModel : public KeyedItemListModel<DesktopTransferMediaItem> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role {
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
    void countChanged() override { emit countChangedSignal(); }
};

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

} // namespace pelu
