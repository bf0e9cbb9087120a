#pragma once

#include "core2host/entity/device.pb.h"
#include "core2host/entity/record.pb.h"
#include "files/preview_data.h"
#include "records/record_row_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace pelu {

enum class RecordListStatus { firstLoading, loadingMore, loaded, error };
using ReceiveRecordStatus = RecordListStatus;
using SendRecordStatus = RecordListStatus;
QString recordListStatusName(RecordListStatus status);

// Protobuf messages are equal field by field.
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

using DeviceInfoPtr = std::shared_ptr<const core2host_entity::DeviceInfo>;
using TransferringContextPtr = std::shared_ptr<const core2host_entity::TransferringContext>;
// The shared empty device: a sender the core does not know.
DeviceInfoPtr emptyDeviceInfo();

// One received transfer as its card shows it. Copies share the record, device and previews.
struct ReceiveRecordState {
    using Record = core2host_entity::ReceiveRecord;
    static constexpr const char* kListStateName = "ReceiveRecordListState";
    static constexpr const char* kStatusName = "ReceiveRecordStatus";

    std::shared_ptr<const Record> receiveRecord;
    DeviceInfoPtr remoteDeviceInfo;
    PreviewDataPtr previewData;
    TransferringContextPtr runtimeProgress; // null: none

    const Record& record() const { return *receiveRecord; }
    // Live progress when there is some, else the record's own, else null.
    const core2host_entity::TransferringContext* effectiveProgress() const;

    ReceiveRecordState copyWithPreviewData(PreviewDataPtr data) const;
    ReceiveRecordState copyWithRuntimeProgress(TransferringContextPtr progress) const;

    QString toString() const;
    friend bool operator==(const ReceiveRecordState& a, const ReceiveRecordState& b);
};

// One sent transfer; no live progress on this side.
struct SendRecordState {
    using Record = core2host_entity::SendRecord;
    static constexpr const char* kListStateName = "SendRecordListState";
    static constexpr const char* kStatusName = "SendRecordStatus";

    std::shared_ptr<const Record> sendRecord;
    DeviceInfoPtr remoteDeviceInfo;
    PreviewDataPtr previewData;

    const Record& record() const { return *sendRecord; }
    const core2host_entity::TransferringContext* effectiveProgress() const;

    SendRecordState copyWithPreviewData(PreviewDataPtr data) const;

    QString toString() const;
    friend bool operator==(const SendRecordState& a, const SendRecordState& b);
};

// A copy of `row` whose live progress is a copy of `progress`.
ReceiveRecordState applyReceiveRuntimeProgress(const ReceiveRecordState& row,
                                               const core2host_entity::TransferringContext& progress);

using TransferIdList = std::vector<uint64_t>;
using TransferIdListPtr = std::shared_ptr<const TransferIdList>;

// The state of one list holder: status, display order and rows.
template <typename Row> struct RecordListState {
    RecordListStatus status = RecordListStatus::firstLoading;
    TransferIdListPtr orderedIds = std::make_shared<const TransferIdList>();
    RecordRowMap<Row> byId;

    RecordListState copyWith(RecordListStatus nextStatus) const
    {
        RecordListState copy = *this;
        copy.status = nextStatus;
        return copy;
    }
    // "ReceiveRecordListState(status: ReceiveRecordStatus.loaded, orderedIds: [2, 1], byId: {2: …, 1: …})"
    QString toString() const
    {
        QStringList ids;
        QStringList rows;
        for (uint64_t id : *orderedIds) {
            ids << QString::number(id);
            if (const auto row = byId.value(id))
                rows << QString::number(id) + QStringLiteral(": ") + row->toString();
        }
        return QStringLiteral("%1(status: %2.%3, orderedIds: [%4], byId: {%5})")
            .arg(QLatin1String(Row::kListStateName), QLatin1String(Row::kStatusName), recordListStatusName(status),
                 ids.join(QStringLiteral(", ")), rows.join(QStringLiteral(", ")));
    }
    friend bool operator==(const RecordListState& a, const RecordListState& b)
    {
        return a.status == b.status && (a.orderedIds == b.orderedIds || *a.orderedIds == *b.orderedIds) &&
            a.byId == b.byId;
    }
};

using ReceiveRecordListState = RecordListState<ReceiveRecordState>;
using SendRecordListState = RecordListState<SendRecordState>;

// What one emitted state changed against the one before, for the list models.
struct RecordListDelta {
    bool statusChanged = false;
    bool orderChanged = false;
    // Rows whose content may have changed (also new ones).
    std::vector<uint64_t> touched;
};

// The distinct ids, in order of first appearance.
TransferIdList uniqueTransferIds(const TransferIdList& ids);

} // namespace pelu
