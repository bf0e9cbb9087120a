#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// The rows [start, end) of windowRange of a media list model, with its roles and a "sourceIndex"
// role. Its rows are slots in no particular order, each showing one source row of the window.
// Moving the window hands the slots of the rows that left to the rows that came in (one
// dataChanged of that slot), so views reuse their delegates; rows are inserted or removed only
// when the window grows or shrinks. A change of one source row inside the window is one
// dataChanged of its slot. A view of thousands of rows makes delegates only for the window.
class MediaGridWindowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* sourceModel READ sourceModel WRITE setSourceModel NOTIFY sourceModelChanged)
    // [start, end) in one write, so a move is never seen as a shrink and a growth.
    Q_PROPERTY(QList<int> windowRange READ windowRange WRITE setWindowRange NOTIFY windowChanged)
public:
    static constexpr int SourceIndexRole = Qt::UserRole + 1000;

    explicit MediaGridWindowModel(QObject* parent = nullptr);

    QAbstractItemModel* sourceModel() const { return source_; }
    void setSourceModel(QAbstractItemModel* source);
    void setWindow(int start, int end);
    QList<int> windowRange() const { return {start_, end_}; }
    void setWindowRange(const QList<int>& range);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceModelChanged();
    void windowChanged();

private:
    // The window clamped to the source's rows, as [first, last).
    std::pair<int, int> clamped(int start, int end) const;
    void resetWindow();
    void fillSlots();
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    QPointer<QAbstractItemModel> source_;
    QList<QMetaObject::Connection> connections_;
    int start_ = 0;
    int end_ = 0;
    // The rows shown now, [first, last) of the source, and the source row of each slot.
    int first_ = 0;
    int last_ = 0;
    QList<int> slots_;
};

} // namespace pelu
