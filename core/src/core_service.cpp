/*
 * Brings the core up and answers the host's requests. Start-up runs in steps, log, database,
 * identity and then settings, and the first failing step leaves its reason in failure_. A
 * request's bytes are parsed, wrapped with a PendingReply that owes the answer, and dispatched by
 * operation; answers go to the async call port and events to the event port. Requests that arrive
 * after a failed start are answered with the stored reason.
 */
#include "core_service.h"

#include <QDir>
#include <QSysInfo>
#include <QUuid>

#include "core_log.h"
#include "host_channel.h"

namespace pelu::core {
namespace {

const char kTag[] = "service";
const char kDatabaseFile[] = "pelucore.db";

QString fromStd(const std::string& s) { return QString::fromStdString(s); }
std::string toStd(const QString& s) { return s.toStdString(); }

core2host::LogLevel wireLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return core2host::LOG_LEVEL_DEBUG;
    case LogLevel::Info: return core2host::LOG_LEVEL_INFO;
    case LogLevel::Warn: return core2host::LOG_LEVEL_WARN;
    case LogLevel::Error: return core2host::LOG_LEVEL_ERROR;
    }
    return core2host::LOG_LEVEL_UNKNOWN;
}

// Creates missing parent folders too, and succeeds when the folder already exists. On failure
// *reason names the parameter, so the host can tell which path was wrong.
bool makeDir(const QString& path, const char* name, QString* reason)
{
    if (path.trimmed().isEmpty()) {
        *reason = QStringLiteral("%1 is empty").arg(QLatin1String(name));
        return false;
    }
    if (!QDir().mkpath(path)) {
        *reason = QStringLiteral("cannot create %1 %2").arg(QLatin1String(name), path);
        return false;
    }
    return true;
}

} // namespace

// ---- PendingReply ----

struct PendingReply::State {
    const HostChannel* channel = nullptr;
    int64_t port = 0;
    std::string requestId;
    bool done = false;

    // Marks the reply done before posting, so the destructor sends nothing more. Without a channel
    // the answer is dropped but still counts as given. The flag is a plain bool, so copies sharing
    // it must not answer from two threads at once.
    void send(core2host::FFIResponse response)
    {
        done = true;
        response.set_requestid(requestId);
        if (channel)
            channel->post(port, response);
    }

    // Runs when the last copy of the reply goes. A handler that returns early without answering
    // therefore still ends the host's wait, with SYSTEM_ERROR.
    ~State()
    {
        if (!done) {
            core2host::FFIResponse response;
            response.mutable_metadata()->set_errcode(core2host::SYSTEM_ERROR);
            response.mutable_metadata()->set_errinfo("request abandoned");
            send(std::move(response));
        }
    }
};

PendingReply::PendingReply(const HostChannel* channel, int64_t port, std::string requestId)
    : state_(std::make_shared<State>())
{
    state_->channel = channel;
    state_->port = port;
    state_->requestId = std::move(requestId);
}

const std::string& PendingReply::requestId() const
{
    static const std::string empty;
    return state_ ? state_->requestId : empty;
}

bool PendingReply::done() const
{
    // A default-constructed or moved-from reply has no state and counts as done, which is what
    // keeps ok() and fail() from dereferencing null.
    return !state_ || state_->done;
}

void PendingReply::ok(core2host::FFIResponse response)
{
    if (done())
        return;
    // Overwrites whatever error code the caller left in the metadata.
    response.mutable_metadata()->set_errcode(core2host::OK);
    state_->send(std::move(response));
}

void PendingReply::fail(core2host::FFIErrorCode code, const QString& info)
{
    if (done())
        return;
    core2host::FFIResponse response;
    response.mutable_metadata()->set_errcode(code);
    response.mutable_metadata()->set_errinfo(toStd(info));
    state_->send(std::move(response));
}

// ---- CoreService ----

CoreService::CoreService(core2host::InitCoreParams params, const HostChannel* channel)
    : params_(std::move(params)), channel_(channel)
{
}

CoreService::~CoreService()
{
    db_.close();
}

// started_ is set only after every step has worked; handleRequest() relies on it before anything
// reads identity_.
void CoreService::start()
{
    QString reason;
    if (!startOrFail(&reason)) {
        failure_ = reason.isEmpty() ? QStringLiteral("core failed to start") : reason;
        logError(kTag, QStringLiteral("start failed: %1").arg(failure_));
        return;
    }
    started_ = true;
    logInfo(kTag, QStringLiteral("started: deviceId=%1, name=%2").arg(identity_->peerId, deviceName_));
}

bool CoreService::startOrFail(QString* reason)
{
    const QString dbDir = fromStd(params_.dbdirpath());
    const QString logDir = fromStd(params_.logdirpath());
    // The log folder comes first, so that failures of the later steps can be written to the core's
    // log file.
    if (!makeDir(logDir, "logDirPath", reason))
        return false;
    CoreLog::PushFn push;
    if (params_.enablehostlogpush()) {
        const HostChannel* channel = channel_;
        const int64_t port = params_.eventport();
        // The log keeps this callback after start-up returns, so it captures copies of the channel
        // pointer and the port, not the service. The channel must stay valid for as long as the
        // log may call it.
        push = [channel, port](LogLevel level, const QString& caller, const QString& message, qint64 msecs) {
            core2host::Event event;
            event.set_eventid(toStd(QUuid::createUuid().toString(QUuid::WithoutBraces)));
            event.set_eventtype(core2host::EVENT_TYPE_FIREANDFORGET);
            auto* log = event.mutable_logmessage();
            log->set_level(wireLevel(level));
            log->set_message(toStd(message));
            log->set_timestamp(msecs);
            log->set_caller(toStd(caller));
            channel->post(port, event);
        };
    }
    CoreLog::instance().configure(logDir, std::move(push));
    logInfo(kTag, QStringLiteral("starting: core %1, dbDirPath=%2").arg(QLatin1String(PELU_CORE_VERSION), dbDir));

    if (!makeDir(dbDir, "dbDirPath", reason))
        return false;
    QString error;
    if (!db_.open(QDir(dbDir).filePath(QLatin1String(kDatabaseFile)), &error)) {
        *reason = QStringLiteral("cannot open the database: %1").arg(error);
        return false;
    }
    identity_ = loadOrCreateIdentity(dbDir, &error);
    if (!identity_) {
        *reason = QStringLiteral("no identity: %1").arg(error);
        return false;
    }

    // The start parameters are first-run defaults; what the user changed later wins.
    if (!db_.setting(QStringLiteral("device_name"))) {
        // A name of nothing but spaces counts as missing and gives way to the machine's host name.
        QString name = fromStd(params_.devicename()).trimmed();
        if (name.isEmpty())
            name = QSysInfo::machineHostName();
        db_.setSetting(QStringLiteral("device_name"), name);
    }
    if (!db_.setting(QStringLiteral("download_path")))
        db_.setSetting(QStringLiteral("download_path"), fromStd(params_.downloadpath()));
    // Read back from the database rather than taken from the parameters, so a value saved in an
    // earlier run is the one used.
    deviceName_ = db_.setting(QStringLiteral("device_name")).value_or(QString());
    downloadPath_ = db_.setting(QStringLiteral("download_path")).value_or(QString());
    return true;
}

// Fills in only what the caller left out: an event that already has an id or a type keeps it.
void CoreService::postEvent(core2host::Event event)
{
    if (event.eventid().empty())
        event.set_eventid(toStd(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (event.eventtype() == core2host::EVENT_TYPE_UNKNOWN)
        event.set_eventtype(core2host::EVENT_TYPE_FIREANDFORGET);
    channel_->post(params_.eventport(), event);
}

void CoreService::handleRequest(const QByteArray& bytes)
{
    core2host::FFIRequest request;
    // Bytes that do not parse yield no request id to answer under, so they are only logged.
    if (!request.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        logWarn(kTag, QStringLiteral("dropped an FFIRequest that does not parse (%1 bytes)").arg(bytes.size()));
        return;
    }
    if (request.requestid().empty()) {
        // An answer without an id would fail every call the host has waiting.
        logWarn(kTag, QStringLiteral("dropped an FFIRequest without requestId"));
        return;
    }
    // Made before the remaining checks, so each return below leaves the host with an answer: an
    // explicit one, or the one sent when the reply is destroyed.
    PendingReply reply(channel_, params_.asynccallport(), request.requestid());
    if (!started_) {
        reply.fail(core2host::SYSTEM_ERROR, failure_.isEmpty() ? QStringLiteral("core not started") : failure_);
        return;
    }
    if (request.request_case() == core2host::FFIRequest::REQUEST_NOT_SET) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("request has no operation"));
        return;
    }
    dispatch(request, std::move(reply));
}

// Takes the reply by value and moves it on to the handler, which then owns the duty to answer. A
// new operation needs its own case here, otherwise it gets PARAM_ERROR.
void CoreService::dispatch(const core2host::FFIRequest& request, PendingReply reply)
{
    using R = core2host::FFIRequest;
    switch (request.request_case()) {
    case R::kGetLocalDeviceInfo:
        getLocalDeviceInfo(std::move(reply));
        return;
    case R::kGetLocalAppSetting:
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("getLocalAppSetting is not supported; use getAppSetting"));
        return;
    default:
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("unsupported"));
        return;
    }
}

// Dereferences identity_ unchecked, so it may run only after a successful start.
core2host_entity::DeviceInfo CoreService::localDeviceInfo() const
{
    core2host_entity::DeviceInfo info;
    info.set_deviceid(toStd(identity_->peerId));
    info.set_devicename(toStd(deviceName_));
    info.set_deviceplatform(params_.deviceplatform());
    info.set_appversion(PELU_CORE_VERSION);
    // An icon message without image bytes is left out, so the field stays unset.
    if (params_.has_defaultdeviceicon() && !params_.defaultdeviceicon().icondata().empty())
        *info.mutable_deviceicon() = params_.defaultdeviceicon();
    return info;
}

void CoreService::getLocalDeviceInfo(PendingReply reply)
{
    core2host::FFIResponse response;
    *response.mutable_getlocaldeviceinfo()->mutable_deviceinfo() = localDeviceInfo();
    reply.ok(std::move(response));
}

} // namespace pelu::core
