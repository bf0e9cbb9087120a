#pragma once

#include "records/record_list_cubit.h"

namespace pelu {

// Called when a received transfer that the list follows first reaches completed.
class ReceiveCompletedHandler {
public:
    virtual ~ReceiveCompletedHandler() = default;
    virtual QCoro::Task<> onReceiveCompleted(uint64_t transferId) = 0;

    // The process-wide hook; does nothing unless another one is put in place.
    static ReceiveCompletedHandler& instance();
    static void setInstance(ReceiveCompletedHandler* handler);
};

struct ReceiveRecordTraits {
    using Row = ReceiveRecordState;
    using PageRequest = core2host::Request_PagePullReceiveRecords;
    using PageResponse = core2host::Response_PagePullReceiveRecords;
    using OneRequest = core2host::Request_GetReceiveRecord;
    using OneResponse = core2host::Response_GetReceiveRecord;

    static QCoro::Task<Result<PageResponse>> pagePull(IFFICaller& caller, PageRequest request)
    {
        return caller.pagePullReceiveRecords(std::move(request));
    }
    static QCoro::Task<Result<OneResponse>> getOne(IFFICaller& caller, OneRequest request)
    {
        return caller.getReceiveRecord(std::move(request));
    }
    // Whether the core answers that it no longer has the record (removed): the row leaves.
    static QCoro::Task<Result<bool>> gone(IFFICaller& caller, uint64_t transferId);
    static const auto& pageRecords(const PageResponse& response) { return response.receiverecords(); }
    static const core2host_entity::ReceiveRecord& oneRecord(const OneResponse& response)
    {
        return response.receiverecord();
    }
    static const std::string& remoteDeviceId(const core2host_entity::ReceiveRecord& record)
    {
        return record.senderdeviceid();
    }
    static std::shared_ptr<const Row> makeRow(std::shared_ptr<const core2host_entity::ReceiveRecord> record,
                                              DeviceInfoPtr device, const PreviewFacade& facade, const Row* previous);
    // A row of a fetched page: no live progress of its own.
    static std::shared_ptr<const Row> makePageRow(std::shared_ptr<const core2host_entity::ReceiveRecord> record,
                                                  DeviceInfoPtr device, const PreviewFacade& facade);
    static QString pageTimeoutMessage();
    static QString pageFailedPrefix() { return QStringLiteral("加载接收记录失败: "); }
    static QString firstLoadDone() { return QStringLiteral("接收记录首次加载成功"); }
    static QString moreLoadDone() { return QStringLiteral("接收记录加载更多成功"); }
    static QString firstLoadFailed() { return QStringLiteral("接收记录加载异常"); }
    static QString moreLoadFailed() { return QStringLiteral("接收记录加载更多异常"); }
};

// The state behind the Received page: received transfers with the sender and previews, live
// progress folded into rows, the completion hook and the advertising controller on completion.
class ReceiveRecordListCubit final : public RecordListCubit<ReceiveRecordTraits> {
    Q_OBJECT
public:
    explicit ReceiveRecordListCubit(AdController* adController, RecordEventSource* events = nullptr,
                                    QObject* parent = nullptr);

    // Replaces a listed row's live progress; no core request.
    void _applyRuntimeProgress(uint64_t transferId, const core2host_entity::TransferringContext& progress);

protected:
    void subscribeToEvents(RecordEventSource& events, std::vector<Subscription>& into) override;
    void afterRecordUpdate(const Row& row, const Row* previous) override;
};

} // namespace pelu
