#pragma once

// The core operations offered by FFICaller, one row each:
//   X(Name, method, field, RequestMessage, ResponseMessage, timeoutMs)
// Name is the operation name written in the log lines; `method` is the FFICaller member and the
// name of the payload member of both envelopes; `field` is that member's generated accessor
// stem; timeoutMs 0 means no time limit of the bridge's own.
#define PELU_FFI_OPERATIONS(X)                                                                                         \
    X(GetLocalDeviceInfo, getLocalDeviceInfo, getlocaldeviceinfo, EmptyRequest, Response_GetLocalDeviceInfo, 0)        \
    X(UpdateDeviceInfo, updateDeviceInfo, updatedeviceinfo, Request_UpdateDeviceInfo, EmptyResponse, 0)                \
    X(GetAppSetting, getAppSetting, getappsetting, EmptyRequest, Response_GetAppSetting, 0)                            \
    X(UpdateAppSetting, updateAppSetting, updateappsetting, Request_UpdateAppSetting, EmptyResponse, 0)                \
    X(GetLocalPeerInfo, getLocalPeerInfo, getlocalpeerinfo, EmptyRequest, Response_GetLocalPeerInfo, 0)                \
    X(GetAllDeviceInfos, getAllDeviceInfos, getalldeviceinfos, Request_GetAllDeviceInfos, Response_GetAllDeviceInfos,  \
      0)                                                                                                               \
    X(ConnectPeerByLan, connectPeerByLan, connectpeerbylan, Request_ConnectPeerByLan, EmptyResponse, 0)                \
    X(DeleteDevice, deleteDevice, deletedevice, Request_DeleteDevice, EmptyResponse, 0)                                \
    X(SendFile, sendFile, sendfile, Request_SendFile, Response_SendFile, 0)                                            \
    X(BindTransferPreview, bindTransferPreview, bindtransferpreview, Request_BindTransferPreview, EmptyResponse, 0)    \
    X(SendClipboardText, sendClipboardText, sendclipboardtext, Request_SendClipboardText, EmptyResponse, 0)            \
    X(PagePullSentRecords, pagePullSentRecords, pagepullsentrecords, Request_PagePullSentRecords,                      \
      Response_PagePullSentRecords, 0)                                                                                 \
    X(PagePullReceiveRecords, pagePullReceiveRecords, pagepullreceiverecords, Request_PagePullReceiveRecords,          \
      Response_PagePullReceiveRecords, 0)                                                                              \
    X(GetSendRecord, getSendRecord, getsendrecord, Request_GetSendRecord, Response_GetSendRecord, 0)                   \
    X(GetReceiveRecord, getReceiveRecord, getreceiverecord, Request_GetReceiveRecord, Response_GetReceiveRecord, 0)    \
    X(BatchGetSendRecords, batchGetSendRecords, batchgetsendrecords, Request_BatchGetSendRecords,                      \
      Response_BatchGetSendRecords, 0)                                                                                 \
    X(BatchGetReceiveRecords, batchGetReceiveRecords, batchgetreceiverecords, Request_BatchGetReceiveRecords,          \
      Response_BatchGetReceiveRecords, 0)                                                                              \
    X(PageTransferItems, pageTransferItems, pagetransferitems, Request_PageTransferItems, Response_PageTransferItems,  \
      0)                                                                                                               \
    X(AcceptReceiveFile, acceptReceiveFile, acceptreceivefile, Request_AcceptReceiveFile, EmptyResponse, 0)            \
    X(RejectReceiveFile, rejectReceiveFile, rejectreceivefile, Request_RejectReceiveFile, EmptyResponse, 0)            \
    X(PauseReceiveFile, pauseReceiveFile, pausereceivefile, Request_PauseReceiveFile, EmptyResponse, 0)                \
    X(ResumeReceiveFile, resumeReceiveFile, resumereceivefile, Request_ResumeReceiveFile, EmptyResponse, 0)            \
    X(CancelReceiveFile, cancelReceiveFile, cancelreceivefile, Request_CancelReceiveFile, EmptyResponse, 0)            \
    X(PauseSendFile, pauseSendFile, pausesendfile, Request_PauseSendFile, EmptyResponse, 0)                            \
    X(ResumeSendFile, resumeSendFile, resumesendfile, Request_ResumeSendFile, EmptyResponse, 6000)                     \
    X(CancelSendFile, cancelSendFile, cancelsendfile, Request_CancelSendFile, EmptyResponse, 0)
