#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// The rows [windowStart, windowEnd) of a media list model, with its roles and a "sourceIndex"
// role.
// Moving the window removes and inserts rows only at its edges, so the rows that stay keep their
// delegates; a change of one source row inside the window is one dataChanged here. A view of
// thousands of rows makes delegates only for the window this way.
class MediaGridWindowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* sourceModel READ sourceModel WRITE setSourceModel NOTIFY sourceModelChanged)
    Q_PROPERTY(int windowStart READ windowStart WRITE setWindowStart NOTIFY windowChanged)
    Q_PROPERTY(int windowEnd READ windowEnd WRITE setWindowEnd NOTIFY windowChanged)
public:
    static constexpr int SourceIndexRole = Qt::UserRole + 1000;

    explicit MediaGridWindowModel(QObject* parent = nullptr);

    QAbstractItemModel* sourceModel() const { return source_; }
    void setSourceModel(QAbstractItemModel* source);
    int windowStart() const { return start_; }
    int windowEnd() const { return end_; }
    void setWindowStart(int start) { setWindow(start, end_); }
    void setWindowEnd(int end) { setWindow(start_, end); }
    void setWindow(int start, int end);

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
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    QPointer<QAbstractItemModel> source_;
    QList<QMetaObject::Connection> connections_;
    int start_ = 0;
    int end_ = 0;
    // The rows shown now, [first, last) of the source.
    int first_ = 0;
    int last_ = 0;
};

} // namespace pelu
