// The core's work on its own thread: start-up, the requests and the events.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "core2host/entity/device.pb.h"
#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"
#include "database.h"
#include "device_store.h"
#include "identity.h"
#include "peer_link.h"
#include "transfer_store.h"

namespace pelu::core {

class CoreLog;
class HostChannel;
class PeerManager;
class TransferEngine;

// The one answer owed to a request. Copies share it; the first ok() or fail() sends it and the
// rest are ignored; when the last copy goes without an answer, SYSTEM_ERROR is sent.
class PendingReply {
public:
    PendingReply() = default;
    PendingReply(const HostChannel* channel, int64_t port, std::string requestId);

    const std::string& requestId() const;
    bool done() const;
    // response carries the operation's member; id and metadata are filled here.
    void ok(core2host::FFIResponse response);
    void fail(core2host::FFIErrorCode code, const QString& info);

private:
    struct State;
    std::shared_ptr<State> state_;
};

class CoreService : public QObject {
    Q_OBJECT
public:
    CoreService(core2host::InitCoreParams params, const HostChannel* channel, std::shared_ptr<CoreLog> log,
                LinkTimings linkTimings = {});
    ~CoreService() override;

    void start();
    void handleRequest(const QByteArray& bytes);
    void postEvent(core2host::Event event);

    // Why the start failed; empty while the core runs.
    QString failure() const { return failure_; }

private:
    bool startOrFail(QString* reason);
    void dispatch(const core2host::FFIRequest& request, PendingReply reply);

    void getLocalDeviceInfo(PendingReply reply);
    void getAppSetting(PendingReply reply);
    void updateAppSetting(const core2host::Request_UpdateAppSetting& request, PendingReply reply);
    void updateDeviceInfo(const core2host::Request_UpdateDeviceInfo& request, PendingReply reply);
    void getLocalPeerInfo(PendingReply reply);
    void getAllDeviceInfos(const core2host::Request_GetAllDeviceInfos& request, PendingReply reply);
    void connectPeerByLan(const core2host::Request_ConnectPeerByLan& request, PendingReply reply);
    void deleteDevice(const core2host::Request_DeleteDevice& request, PendingReply reply);
    void sendClipboardText(const core2host::Request_SendClipboardText& request, PendingReply reply);
    void transferRequest(const core2host::FFIRequest& request, PendingReply reply);
    void recordRequest(const core2host::FFIRequest& request, PendingReply reply);

    core2host_entity::DeviceInfo localDeviceInfo() const;
    void raiseConnectedDeviceChanged();
    void raiseDeviceInfoChanged(const QString& deviceId);
    void raiseClipboardText(const QString& deviceId, const QString& deviceName, const std::string& text);
    void raiseRecordEvent(int kind, quint64 id, const core2host_entity::TransferringContext* progress);

    core2host::InitCoreParams params_;
    const HostChannel* channel_;
    std::shared_ptr<CoreLog> log_;
    LinkTimings linkTimings_;
    bool started_ = false;
    QString failure_;
    Database db_;
    std::optional<Identity> identity_;
    std::unique_ptr<DeviceStore> devices_;
    PeerManager* peers_ = nullptr;
    std::unique_ptr<TransferStore> transfers_;
    TransferEngine* engine_ = nullptr;
    qint64 lastClipTimestamp_ = 0;
    QString deviceName_;
    QString downloadPath_;
};

} // namespace pelu::core
