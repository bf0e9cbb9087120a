/*
 * Adapts the generic record list to the sent direction. The traits pick the request, response and
 * row types, forward page and single-record calls to the sent-record methods of the caller, and
 * supply the log and error texts. The class hands these traits to the base template and overrides
 * two hooks, one for events and one that runs after a record update.
 */
#pragma once

#include "records/record_list_cubit.h"

namespace pelu {

struct SendRecordTraits {
    using Row = SendRecordState;
    using PageRequest = core2host::Request_PagePullSentRecords;
    using PageResponse = core2host::Response_PagePullSentRecords;
    using OneRequest = core2host::Request_GetSendRecord;
    using OneResponse = core2host::Response_GetSendRecord;

    static QCoro::Task<Result<PageResponse>> pagePull(IFFICaller& caller, PageRequest request)
    {
        return caller.pagePullSentRecords(std::move(request));
    }
    static QCoro::Task<Result<OneResponse>> getOne(IFFICaller& caller, OneRequest request)
    {
        return caller.getSendRecord(std::move(request));
    }
    // The bool comes wrapped in a Result, so a check that failed can be told from an answer of
    // false.
    static QCoro::Task<Result<bool>> gone(IFFICaller& caller, uint64_t transferId);
    static const auto& pageRecords(const PageResponse& response) { return response.sendrecords(); }
    static const core2host_entity::SendRecord& oneRecord(const OneResponse& response) { return response.sendrecord(); }
    static const std::string& remoteDeviceId(const core2host_entity::SendRecord& record)
    {
        // The remote side of a sent transfer is its receiver.
        return record.receiverdeviceid();
    }
    // `previous` may be null: makePageRow passes nullptr, so the row must be buildable from the
    // record, device and facade alone.
    static std::shared_ptr<const Row> makeRow(std::shared_ptr<const core2host_entity::SendRecord> record,
                                              DeviceInfoPtr device, const PreviewFacade& facade, const Row* previous);
    static std::shared_ptr<const Row> makePageRow(std::shared_ptr<const core2host_entity::SendRecord> record,
                                                  DeviceInfoPtr device, const PreviewFacade& facade)
    {
        return makeRow(std::move(record), std::move(device), facade, nullptr);
    }
    static QString pageTimeoutMessage();
    // Ends with a colon and a space so that the error detail can be appended directly.
    static QString pageFailedPrefix() { return QStringLiteral("加载发送记录失败: "); }
    static QString firstLoadDone() { return QStringLiteral("发送记录首次加载成功"); }
    static QString moreLoadDone() { return QStringLiteral("发送记录加载更多成功"); }
    static QString firstLoadFailed() { return QStringLiteral("发送记录加载异常"); }
    static QString moreLoadFailed() { return QStringLiteral("发送记录加载更多异常"); }
};

// The state behind the Sent page. Updates of one transfer run one at a time as on the received
// side, so an older answer never replaces a newer record.
class SendRecordListCubit final : public RecordListCubit<SendRecordTraits> {
    Q_OBJECT
public:
    explicit SendRecordListCubit(AdController* adController, RecordEventSource* events = nullptr,
                                 QObject* parent = nullptr);

protected:
    // Handles go into the vector passed in; this class declares none of its own.
    void subscribeToEvents(RecordEventSource& events, std::vector<Subscription>& into) override;
    void afterRecordUpdate(const Row& row, const Row* previous) override;
};

} // namespace pelu
