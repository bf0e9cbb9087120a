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
#include "identity.h"

namespace pelu::core {

class HostChannel;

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
    CoreService(core2host::InitCoreParams params, const HostChannel* channel);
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

    core2host_entity::DeviceInfo localDeviceInfo() const;

    core2host::InitCoreParams params_;
    const HostChannel* channel_;
    bool started_ = false;
    QString failure_;
    Database db_;
    std::optional<Identity> identity_;
    QString deviceName_;
    QString downloadPath_;
};

} // namespace pelu::core
