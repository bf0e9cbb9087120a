/*
 * Shows a record list holder to Qt views as a flat list model. The holder is created on first use,
 * and its stateChanged signal drives the rest: applyOrder() turns a new id order into row removals
 * and insertions, then touched rows report just the roles that changed. order_ gives the id at a
 * row and position_ the row of an id, so the two must change together. Role values come from one
 * template that serves received and sent rows alike.
 */
#include "records/record_list_models.h"

#include "foundation/app_logger.h"
#include "foundation/peer_text.h"
#include "records/transfer_card_view.h"

#include <unordered_set>

namespace pelu {
namespace {

// No progress gives an empty map, not one filled with zeros.
QVariantMap progressMap(const core2host_entity::TransferringContext* progress)
{
    if (progress == nullptr)
        return {};
    return {{QStringLiteral("transferredSize"), qint64(progress->transferredsize())},
            {QStringLiteral("totalSize"), qint64(progress->totalsize())},
            {QStringLiteral("estimatedRemainingTime"), qint64(progress->estimatedremainingtime())},
            {QStringLiteral("transferSpeed"), qint64(progress->transferspeed())}};
}

QString entryKind(PreviewEntryKind kind)
{
    switch (kind) {
    case PreviewEntryKind::image: return QStringLiteral("image");
    case PreviewEntryKind::video: return QStringLiteral("video");
    case PreviewEntryKind::file: return QStringLiteral("file");
    case PreviewEntryKind::directory: return QStringLiteral("directory");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// A row without preview data gives an empty map, so its keys are missing rather than zero.
QVariantMap previewMap(const PreviewDataPtr& data)
{
    if (!data)
        return {};
    QVariantList entries;
    entries.reserve(data->entries().size());
    for (const auto& entry : data->entries()) {
        entries.push_back(QVariantMap{{QStringLiteral("fileId"), QString::number(entry.fileId)},
                                      {QStringLiteral("name"), entry.name},
                                      {QStringLiteral("kind"), entryKind(entry.kind)},
                                      {QStringLiteral("size"), qint64(entry.size)},
                                      {QStringLiteral("localPath"), entry.localPath},
                                      {QStringLiteral("previewPath"), entry.previewPath},
                                      {QStringLiteral("localAvailable"), entry.localAvailable},
                                      {QStringLiteral("isLivePhoto"), entry.isLivePhoto}});
    }
    return {{QStringLiteral("entries"), entries},
            {QStringLiteral("totalItemCount"), data->totalItemCount()},
            {QStringLiteral("mediaCount"), data->mediaCount()},
            {QStringLiteral("fileCount"), data->fileCount()},
            {QStringLiteral("directoryCount"), data->directoryCount()}};
}

// Reads one role from a row of either kind. Absent reasons and sizes come back as -1, which keeps
// them apart from a real value of 0.
template <typename Row> QVariant commonValue(const Row& row, int role)
{
    const auto& record = row.record();
    switch (role) {
    // Passed as text because a JavaScript number in QML is exact only up to 2^53: 9007199254740993
    // would turn into 9007199254740992. rowOfId() takes the same text back.
    case RecordListModelBase::TransferIdRole: return QString::number(record.transferid());
    case RecordListModelBase::StatusRole: return int(record.status());
    case RecordListModelBase::DeviceIdRole: return QString::fromStdString(row.remoteDeviceInfo->deviceid());
    case RecordListModelBase::DeviceNameRole:
        return peer_text::deviceName(QString::fromStdString(row.remoteDeviceInfo->devicename()));
    case RecordListModelBase::DevicePlatformRole: return int(row.remoteDeviceInfo->deviceplatform());
    case RecordListModelBase::ProgressRole: return progressMap(row.effectiveProgress());
    case RecordListModelBase::PausedByRole:
        return record.has_pausedcontext() ? QString::fromStdString(record.pausedcontext().pausedby()) : QString();
    case RecordListModelBase::CancelledReasonRole:
        return record.has_cancelledcontext() ? int(record.cancelledcontext().transfercancelledreason()) : -1;
    case RecordListModelBase::FailedReasonRole:
        return record.has_failedcontext() ? int(record.failedcontext().transferfailedreason()) : -1;
    case RecordListModelBase::TotalSizeRole: return record.has_totalsize() ? qint64(record.totalsize()) : qint64(-1);
    case RecordListModelBase::PreviewRole: return previewMap(row.previewData);
    case RecordListModelBase::PausedReasonRole:
        return record.has_pausedcontext() ? int(record.pausedcontext().transferpausedreason()) : -1;
    case RecordListModelBase::PreviewSectionRole: return buildTransferPreviewSection(row.previewData.get()).toVariant();
    default: return {};
    }
}

// Tells whether a role would show the same in both rows. Cheap pointer tests come first, and
// values are built and compared only when they cannot decide.
template <typename Row> bool commonSame(const Row& a, const Row& b, int role)
{
    switch (role) {
    case RecordListModelBase::PreviewRole:
    // Compared by object, not by content: a preview that was rebuilt counts as changed even if its
    // entries are equal.
    case RecordListModelBase::PreviewSectionRole: return a.previewData == b.previewData;
    case RecordListModelBase::ProgressRole: {
        const auto* x = a.effectiveProgress();
        const auto* y = b.effectiveProgress();
        // Two nulls are the same, one null is a change, and two different objects are compared by
        // content.
        return x == y || (x && y && messagesEqual(*x, *y));
    }
    case RecordListModelBase::DeviceIdRole:
    case RecordListModelBase::DeviceNameRole:
    case RecordListModelBase::DevicePlatformRole:
        if (a.remoteDeviceInfo == b.remoteDeviceInfo)
            return true;
        break;
    default:
        // Rows over the same record object cannot differ in a role read from the record, as when
        // only the preview was replaced.
        if (&a.record() == &b.record())
            return true;
        break;
    }
    return commonValue(a, role) == commonValue(b, role);
}

} // namespace

QVariant recordRowValue(const ReceiveRecordState& row, int role)
{
    return commonValue(row, role);
}
QVariant recordRowValue(const SendRecordState& row, int role)
{
    return commonValue(row, role);
}
bool recordRowSame(const ReceiveRecordState& a, const ReceiveRecordState& b, int role)
{
    return commonSame(a, b, role);
}
bool recordRowSame(const SendRecordState& a, const SendRecordState& b, int role)
{
    return commonSame(a, b, role);
}

RecordListModelBase::RecordListModelBase(QObject* parent) : QAbstractListModel(parent) {}

// Disconnects before the members are destroyed, so nothing the holder still emits reaches a model
// that is partly gone. A closed holder emits no more states.
RecordListModelBase::~RecordListModelBase()
{
    if (holder_ && !holder_->isClosed())
        holder_->disconnect(this);
}

// A valid parent is a row, and rows of a flat list have no children.
int RecordListModelBase::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(order_->size());
}

QVariant RecordListModelBase::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return valueOf((*order_)[index.row()], role);
}

QHash<int, QByteArray> RecordListModelBase::roleNames() const
{
    return {{TransferIdRole, "transferId"},
            {StatusRole, "status"},
            {DeviceIdRole, "deviceId"},
            {DeviceNameRole, "deviceName"},
            {DevicePlatformRole, "devicePlatform"},
            {ProgressRole, "progress"},
            {PausedByRole, "pausedBy"},
            {CancelledReasonRole, "cancelledReason"},
            {FailedReasonRole, "failedReason"},
            {TotalSizeRole, "totalSize"},
            {PreviewRole, "preview"},
            {PausedReasonRole, "pausedReason"},
            {PreviewSectionRole, "previewSection"}};
}

// Before a holder exists the model reports the first load, so a view can show its loading state
// from the start.
int RecordListModelBase::status() const
{
    return holder_ ? int(holder_->status()) : int(RecordListStatus::firstLoading);
}

bool RecordListModelBase::hasMore() const
{
    return holder_ ? holder_->hasMore() : true;
}

// Only stores the controller. A holder that already exists keeps the one it was made with, so this
// has to be set before init() or a load.
void RecordListModelBase::setAdControllerObject(QObject* controller)
{
    if (adController_ == controller)
        return;
    adController_ = controller;
    emit adControllerChanged();
}

// A stored object that is not an AdController is passed on as null; only when none is stored is
// the shared controller used.
void RecordListModelBase::ensureHolder()
{
    if (!holder_)
        setHolder(
            makeHolder(adController_ ? qobject_cast<AdController*>(adController_.data()) : AdController::shared()));
}

// Replaces the holder inside a model reset, as rows of the old and new one are unrelated. order_
// falls back to an empty list and never to null, so rowCount() can read it unchecked.
void RecordListModelBase::setHolder(std::unique_ptr<RecordListHolder> holder)
{
    beginResetModel();
    holder_ = std::move(holder);
    order_ = holder_ ? holder_->orderedIds() : std::make_shared<const TransferIdList>();
    reindex();
    if (holder_) {
        rememberShown();
        connect(holder_.get(), &RecordListHolder::stateChanged, this, &RecordListModelBase::onStateChanged);
    }
    endResetModel();
    // Sent even if the value is the same, after the reset, so listeners find the new rows in
    // place.
    emit statusChanged();
}

void RecordListModelBase::init()
{
    ensureHolder();
    holder_->startInit();
}

void RecordListModelBase::loadRecords()
{
    ensureHolder();
    holder_->startLoadRecords();
}

void RecordListModelBase::loadMore()
{
    ensureHolder();
    holder_->startLoadMore();
}

// Gives -1 for a transfer that is not listed.
int RecordListModelBase::rowOf(qulonglong transferId) const
{
    auto it = position_.find(transferId);
    return it == position_.end() ? -1 : it->second;
}

// Text that is not an unsigned number gives -1, like an unknown id.
int RecordListModelBase::rowOfId(const QString& transferId) const
{
    bool ok = false;
    const qulonglong id = transferId.toULongLong(&ok);
    return ok ? rowOf(id) : -1;
}

void RecordListModelBase::logUnsupportedRow(const QString& transferId) const
{
    const uint64_t id = transferId.toULongLong();
    if (!holder_)
        return;
    AppLogger::instance().error(unsupportedCardText(valueOf(id, StatusRole).toInt()) + QStringLiteral(", ") +
                                rowText(id));
}

// Must run after each change of order_ and before the matching end call, since views may ask for
// rows as soon as that call signals.
void RecordListModelBase::reindex()
{
    position_.clear();
    position_.reserve(order_->size());
    for (size_t i = 0; i < order_->size(); ++i)
        position_.emplace((*order_)[i], static_cast<int>(i));
}

// Reaches the new order by removals and then insertions, so views keep their other rows. From [5,
// 4, 3, 2] to [6, 5, 3, 2, 1]: row 1 goes, leaving [5, 3, 2]; 6 is inserted at row 0 and 1 at row
// 4. If rows that stay have swapped places, the model is reset instead.
void RecordListModelBase::applyOrder(const TransferIdListPtr& next)
{
    // Equal content needs no row signals; only the pointer is taken over.
    if (next == order_ || *next == *order_) {
        order_ = next;
        return;
    }
    std::unordered_set<uint64_t> nextIds(next->begin(), next->end());
    // Removals, as runs of adjacent rows, from the end so that positions stay valid.
    TransferIdList kept;
    kept.reserve(order_->size());
    {
        auto current = std::make_shared<TransferIdList>(*order_);
        int i = static_cast<int>(current->size()) - 1;
        while (i >= 0) {
            if (nextIds.contains((*current)[i])) {
                --i;
                continue;
            }
            int first = i;
            // Widens the run downwards: with [9, 8, 7, 6] and 9 and 6 staying, i is 2 and first
            // becomes 1, so rows 1 to 2 go in one step.
            while (first > 0 && !nextIds.contains((*current)[first - 1]))
                --first;
            beginRemoveRows({}, first, i);
            current->erase(current->begin() + first, current->begin() + i + 1);
            order_ = current;
            // order_ now shares the list just edited, so the next run needs a copy of its own;
            // erasing from the shared one would change the model outside a begin and end pair.
            current = std::make_shared<TransferIdList>(*current);
            reindex();
            endRemoveRows();
            i = first - 1;
        }
        kept = *order_;
    }
    // The rows that stay must keep their relative order; anything else is a reset.
    std::unordered_set<uint64_t> keptIds(kept.begin(), kept.end());
    {
        // Walks the new order and expects the kept ids in their present sequence. With kept [5, 4]
        // and next [4, 5], the first hit is 4 where 5 is due, so the model resets.
        size_t k = 0;
        for (uint64_t id : *next)
            if (keptIds.contains(id)) {
                if (k >= kept.size() || kept[k] != id) {
                    beginResetModel();
                    order_ = next;
                    reindex();
                    rememberShown();
                    endResetModel();
                    return;
                }
                ++k;
            }
    }
    // Insertions, as runs of new rows.
    TransferIdList building = kept;
    size_t i = 0;
    // Rows before i already match `next`, so an index in `next` is also the row at which to
    // insert.
    while (i < next->size()) {
        if (keptIds.contains((*next)[i])) {
            ++i;
            continue;
        }
        size_t last = i;
        while (last + 1 < next->size() && !keptIds.contains((*next)[last + 1]))
            ++last;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(last));
        building.insert(building.begin() + i, next->begin() + i, next->begin() + last + 1);
        // A fresh copy for each run, so order_ changes only between the begin and end calls.
        order_ = std::make_shared<const TransferIdList>(building);
        reindex();
        endInsertRows();
        i = last + 1;
    }
    // The content is already equal; taking the holder's own list makes the pointer test at the top
    // succeed when that list comes again.
    order_ = next;
}

// The order is applied first so that touched ids which are new already have a row. Ids without a
// changed role or without a row are skipped, and the status goes last, when the rows are up to
// date.
void RecordListModelBase::onStateChanged(const RecordListDelta& delta)
{
    if (delta.orderChanged)
        applyOrder(holder_->orderedIds());
    for (uint64_t id : delta.touched) {
        const QList<int> roles = takeChangedRoles(id);
        if (roles.isEmpty())
            continue;
        auto it = position_.find(id);
        if (it == position_.end())
            continue;
        const QModelIndex index = this->index(it->second);
        emit dataChanged(index, index, roles);
    }
    if (delta.statusChanged)
        emit statusChanged();
}

} // namespace pelu
