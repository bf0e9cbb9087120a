#pragma once

#include "records/receive_record_list_cubit.h"
#include "records/send_record_list_cubit.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <unordered_map>

namespace pelu {

// A list model over one record list holder, keyed by transfer id. Each emitted state becomes the
// row inserts and removes of its order change, and one dataChanged per changed row naming only
// the roles that changed.
class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY statusChanged)
    // The ad controller of the list; none set: the application's (AdController::shared()).
    Q_PROPERTY(QObject* adController READ adControllerObject WRITE setAdControllerObject NOTIFY adControllerChanged)
public:
    enum Roles {
        TransferIdRole = Qt::UserRole + 1,
        StatusRole,
        DeviceIdRole,
        DeviceNameRole,
        DevicePlatformRole,
        ProgressRole,
        PausedByRole,
        CancelledReasonRole,
        FailedReasonRole,
        TotalSizeRole,
        PreviewRole,
        PausedReasonRole,
        // The card's preview section, built from the preview data.
        PreviewSectionRole,
        LastRole = PreviewSectionRole,
    };

    explicit RecordListModelBase(QObject* parent = nullptr);
    ~RecordListModelBase() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int status() const;
    bool hasMore() const;
    QObject* adControllerObject() const { return adController_; }
    void setAdControllerObject(QObject* controller);

    // Starts the holder (made on first use) and its first page.
    Q_INVOKABLE void init();
    Q_INVOKABLE void loadRecords();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE int rowOf(qulonglong transferId) const;
    // The same for a decimal id (QML numbers cannot hold every 64-bit id); -1 when not listed.
    Q_INVOKABLE int rowOfId(const QString& transferId) const;
    // The error line of a row that no card draws: its status text, ", " and the row's text form.
    Q_INVOKABLE void logUnsupportedRow(const QString& transferId) const;

    RecordListHolder* holder() const { return holder_.get(); }
    // Tests and benches: takes a holder made elsewhere.
    void setHolder(std::unique_ptr<RecordListHolder> holder);

signals:
    void statusChanged();
    void adControllerChanged();

protected:
    virtual std::unique_ptr<RecordListHolder> makeHolder(AdController* adController) = 0;
    // The value of `role` for the holder's current row of `id`.
    virtual QVariant valueOf(uint64_t id, int role) const = 0;
    // The roles that differ between the row last shown for `id` and the holder's current row;
    // remembers the current one as shown.
    virtual QList<int> takeChangedRoles(uint64_t id) = 0;
    virtual void rememberShown() = 0;
    virtual QString rowText(uint64_t id) const = 0;

private:
    void ensureHolder();
    void onStateChanged(const RecordListDelta& delta);
    void applyOrder(const TransferIdListPtr& next);
    void reindex();

    std::unique_ptr<RecordListHolder> holder_;
    QPointer<QObject> adController_;
    TransferIdListPtr order_ = std::make_shared<const TransferIdList>();
    std::unordered_map<uint64_t, int> position_;
};

// The value of one model role for a row, and whether two rows agree on it.
QVariant recordRowValue(const ReceiveRecordState& row, int role);
QVariant recordRowValue(const SendRecordState& row, int role);
bool recordRowSame(const ReceiveRecordState& a, const ReceiveRecordState& b, int role);
bool recordRowSame(const SendRecordState& a, const SendRecordState& b, int role);

// The row bookkeeping of a model over one holder type: values of its rows and the roles that
// changed since a row was last shown.
template <typename Cubit> class RecordListRows {
public:
    using Row = typename Cubit::Row;

    static std::unique_ptr<RecordListHolder> makeHolder(AdController* adController)
    {
        return std::make_unique<Cubit>(adController);
    }
    static QVariant valueOf(const Cubit* cubit, uint64_t id, int role)
    {
        const auto row = cubit->state().byId.value(id);
        return row ? recordRowValue(*row, role) : QVariant();
    }
    QList<int> takeChangedRoles(const Cubit* cubit, uint64_t id)
    {
        const auto now = cubit->state().byId.value(id);
        auto before = shown_.value(id);
        shown_.insert(id, now);
        if (!now || !before || now == before)
            return {};
        QList<int> roles;
        for (int role = RecordListModelBase::TransferIdRole; role <= RecordListModelBase::LastRole; ++role)
            if (!recordRowSame(*before, *now, role))
                roles.push_back(role);
        return roles;
    }
    void rememberShown(const Cubit* cubit) { shown_ = cubit->state().byId; }
    static QString rowText(const Cubit* cubit, uint64_t id)
    {
        const auto row = cubit->state().byId.value(id);
        return row ? row->toString() : QString();
    }

private:
    RecordRowMap<Row> shown_;
};

// The overrides of a model class over `Cubit`, each handing over to its RecordListRows.
#define PELU_RECORD_LIST_MODEL_ROWS(Cubit)                                                                             \
public:                                                                                                                \
    Cubit* cubit() const                                                                                               \
    {                                                                                                                  \
        return static_cast<Cubit*>(holder());                                                                          \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    std::unique_ptr<RecordListHolder> makeHolder(AdController* adController) override                                  \
    {                                                                                                                  \
        return RecordListRows<Cubit>::makeHolder(adController);                                                        \
    }                                                                                                                  \
    QVariant valueOf(uint64_t id, int role) const override                                                             \
    {                                                                                                                  \
        return RecordListRows<Cubit>::valueOf(cubit(), id, role);                                                      \
    }                                                                                                                  \
    QList<int> takeChangedRoles(uint64_t id) override                                                                  \
    {                                                                                                                  \
        return rows_.takeChangedRoles(cubit(), id);                                                                    \
    }                                                                                                                  \
    void rememberShown() override                                                                                      \
    {                                                                                                                  \
        rows_.rememberShown(cubit());                                                                                  \
    }                                                                                                                  \
    QString rowText(uint64_t id) const override                                                                        \
    {                                                                                                                  \
        return RecordListRows<Cubit>::rowText(cubit(), id);                                                            \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    RecordListRows<Cubit> rows_;

// moc sees RecordListModelBase as the direct base, so QML tools know the shared properties.
class ReceiveRecordListModel : public RecordListModelBase {
    Q_OBJECT
    QML_ELEMENT
public:
    using RecordListModelBase::RecordListModelBase;
    PELU_RECORD_LIST_MODEL_ROWS(ReceiveRecordListCubit)
};

class SendRecordListModel : public RecordListModelBase {
    Q_OBJECT
    QML_ELEMENT
public:
    using RecordListModelBase::RecordListModelBase;
    PELU_RECORD_LIST_MODEL_ROWS(SendRecordListCubit)
};

} // namespace pelu
