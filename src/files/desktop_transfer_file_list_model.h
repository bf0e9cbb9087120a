#pragma once

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "controls/models/keyed_item_list_model.h"
#include "files/desktop_transfer_file_kind.h"
#include "files/file_types.h"

namespace pelu {

// One row of the file list.
struct DesktopTransferFileItem {
    QString id;
    QString name;
    QString sizeText;
    FileIcon icon;
    DesktopTransferFileKind kind = DesktopTransferFileKind::file;
    bool operator==(const DesktopTransferFileItem&) const = default;
};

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

} // namespace pelu
