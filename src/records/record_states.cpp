/*
 * Gives the receive and send rows their equality, text form and progress lookup, along with
 * helpers for messages and id lists. Rows are handled as values: a change yields a new row that
 * shares the untouched messages with the old one. Equality relies on that sharing, as it tries
 * pointers before comparing message contents.
 */
#include "records/record_states.h"

#include <google/protobuf/util/message_differencer.h>

#include <unordered_set>

namespace pelu {

QString recordListStatusName(RecordListStatus status)
{
    switch (status) {
    case RecordListStatus::firstLoading: return QStringLiteral("firstLoading");
    case RecordListStatus::loadingMore: return QStringLiteral("loadingMore");
    case RecordListStatus::loaded: return QStringLiteral("loaded");
    case RecordListStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators; gives a null string.
    return {};
}

bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    // The address test spares a field-by-field walk when both sides are one object.
    return &a == &b || google::protobuf::util::MessageDifferencer::Equals(a, b);
}

DeviceInfoPtr emptyDeviceInfo()
{
    // Built once and shared, so rows holding it compare equal by pointer alone.
    static const DeviceInfoPtr empty = std::make_shared<const core2host_entity::DeviceInfo>();
    return empty;
}

namespace {
// Two nulls are equal; a null and an empty message are not.
template <typename P> bool samePointee(const std::shared_ptr<P>& a, const std::shared_ptr<P>& b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return messagesEqual(*a, *b);
}

QString messageText(const google::protobuf::Message* message)
{
    if (message == nullptr)
        return QStringLiteral("null");
    return QString::fromStdString(message->ShortDebugString());
}

QString previewText(const PreviewDataPtr& data)
{
    if (!data)
        return QStringLiteral("null");
    // Counts only, so a row's text doesn't grow with its entries.
    return QStringLiteral("PreviewData(entries: %1, media: %2, files: %3, directories: %4)")
        .arg(data->entries().size())
        .arg(data->mediaCount())
        .arg(data->fileCount())
        .arg(data->directoryCount());
}
} // namespace

// Runtime progress wins over the progress stored in the record; null when neither exists. The
// pointer is borrowed from a message this row holds, so it must not outlive that message.
const core2host_entity::TransferringContext* ReceiveRecordState::effectiveProgress() const
{
    if (runtimeProgress)
        return runtimeProgress.get();
    if (receiveRecord && receiveRecord->has_transferringcontext())
        return &receiveRecord->transferringcontext();
    return nullptr;
}

ReceiveRecordState ReceiveRecordState::copyWithPreviewData(PreviewDataPtr data) const
{
    ReceiveRecordState copy = *this;
    copy.previewData = std::move(data);
    return copy;
}

ReceiveRecordState ReceiveRecordState::copyWithRuntimeProgress(TransferringContextPtr progress) const
{
    ReceiveRecordState copy = *this;
    copy.runtimeProgress = std::move(progress);
    return copy;
}

QString ReceiveRecordState::toString() const
{
    return QStringLiteral("ReceiveRecordState(receiveRecord: %1, remoteDeviceInfo: %2, previewData: %3, "
                          "runtimeProgress: %4)")
        .arg(messageText(receiveRecord.get()), messageText(remoteDeviceInfo.get()), previewText(previewData),
             messageText(runtimeProgress.get()));
}

bool operator==(const ReceiveRecordState& a, const ReceiveRecordState& b)
{
    // Preview data is compared by pointer, unlike the messages: two previews built separately make
    // the rows differ even with the same contents. This cheap test also comes first, ahead of any
    // message comparison.
    return a.previewData == b.previewData && samePointee(a.receiveRecord, b.receiveRecord) &&
        samePointee(a.remoteDeviceInfo, b.remoteDeviceInfo) && samePointee(a.runtimeProgress, b.runtimeProgress);
}

const core2host_entity::TransferringContext* SendRecordState::effectiveProgress() const
{
    if (sendRecord && sendRecord->has_transferringcontext())
        return &sendRecord->transferringcontext();
    return nullptr;
}

SendRecordState SendRecordState::copyWithPreviewData(PreviewDataPtr data) const
{
    SendRecordState copy = *this;
    copy.previewData = std::move(data);
    return copy;
}

QString SendRecordState::toString() const
{
    return QStringLiteral("SendRecordState(sendRecord: %1, remoteDeviceInfo: %2, previewData: %3)")
        .arg(messageText(sendRecord.get()), messageText(remoteDeviceInfo.get()), previewText(previewData));
}

bool operator==(const SendRecordState& a, const SendRecordState& b)
{
    return a.previewData == b.previewData && samePointee(a.sendRecord, b.sendRecord) &&
        samePointee(a.remoteDeviceInfo, b.remoteDeviceInfo);
}

ReceiveRecordState applyReceiveRuntimeProgress(const ReceiveRecordState& row,
                                               const core2host_entity::TransferringContext& progress)
{
    // Copies the message, so the caller may reuse its own afterwards. The record inside the row
    // stays as it was, and effectiveProgress now answers with the new progress.
    return row.copyWithRuntimeProgress(std::make_shared<const core2host_entity::TransferringContext>(progress));
}

// Keeps the first occurrence of each id in its original order: 7, 3, 7, 5 becomes 7, 3, 5.
TransferIdList uniqueTransferIds(const TransferIdList& ids)
{
    TransferIdList out;
    out.reserve(ids.size());
    std::unordered_set<uint64_t> seen;
    seen.reserve(ids.size());
    for (uint64_t id : ids)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

} // namespace pelu
