/*
 * Runs on the core thread between the host and the parts that do the work: host requests come in,
 * answers and events go out over one HostChannel. start() builds the log, database, identity,
 * settings, device store, peer manager and transfer engine in that order, since later parts use
 * earlier ones; the destructor takes them down from the far end. handleRequest() parses an
 * envelope, ties its id to a PendingReply and passes both through dispatch() to a handler. The
 * handler answers at once or leaves a copy of the reply in a callback. Signals of the peer manager
 * and the engine become events through the raise methods, which end in postEvent().
 */
#include "core_service.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QUuid>

#include "common/device_names.h"
#include "core_log.h"
#include "file_checks.h"
#include "host_channel.h"
#include "peer_manager.h"
#include "text.h"
#include "transfer_engine.h"

namespace pelu::core {
namespace {

const char kTag[] = "service";
const char kDatabaseFile[] = "pelucore.db";

std::string toStd(const QString& s)
{
    return s.toStdString();
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// LogLevel grows. A value outside the four ends as LOG_LEVEL_UNKNOWN.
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

// Makes sure that a folder from the start parameters exists. On failure it writes a text to
// *reason that names the parameter, and that text travels back as the outcome of InitCore.
bool makeDir(const QString& path, const char* name, QString* reason)
{
    // A path of blanks counts as empty; otherwise the path is used as given, untrimmed.
    if (path.trimmed().isEmpty()) {
        *reason = QStringLiteral("%1 is empty").arg(QLatin1String(name));
        return false;
    }
    // mkpath() creates missing parents too and succeeds when the folder is already there, so later
    // starts pass here as well.
    if (!QDir().mkpath(path)) {
        *reason = QStringLiteral("cannot create %1 %2").arg(QLatin1String(name), path);
        return false;
    }
    return true;
}

} // namespace

// ---- PendingReply ----

struct PendingReply::State {
    // Not owned. The channel has to outlive the last copy of the reply, because the destructor
    // below may still post through it.
    const HostChannel* channel = nullptr;
    int64_t port = 0;
    std::string requestId;
    // Shared by all copies of one reply, so the first answer given through any copy settles the
    // request for the others.
    bool done = false;

    // Marks the request as done before it posts, and stamps the id here so that no handler has to
    // set it. Without a channel the answer is dropped but the request still counts as done.
    void send(core2host::FFIResponse response)
    {
        done = true;
        response.set_requestid(requestId);
        if (channel)
            channel->post(port, response);
    }

    // Runs when the last copy of the reply goes. If a handler or a discarded callback never
    // answered, the host gets a SYSTEM_ERROR here instead of a call that waits for ever.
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

// Returns a reference, so a reply without a state, as a move can leave it, needs an empty string
// that lives on after the call.
const std::string& PendingReply::requestId() const
{
    static const std::string empty;
    return state_ ? state_->requestId : empty;
}

// A reply without a state counts as done, which makes ok() and fail() on it do nothing instead of
// following a null pointer.
bool PendingReply::done() const
{
    return !state_ || state_->done;
}

// The caller fills in the result message; the code and the request id are added on the way out. A
// second answer is ignored: after fail(), a late ok() from a callback sends nothing.
void PendingReply::ok(core2host::FFIResponse response)
{
    if (done())
        return;
    response.mutable_metadata()->set_errcode(core2host::OK);
    state_->send(std::move(response));
}

// Starts from a fresh response, so whatever a handler had already filled in does not reach the
// host together with an error.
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

CoreService::CoreService(core2host::InitCoreParams params, const HostChannel* channel, std::shared_ptr<CoreLog> log,
                         LinkTimings linkTimings)
    : params_(std::move(params)), channel_(channel), log_(std::move(log)), linkTimings_(linkTimings)
{
}

// The busy check holds a bare pointer to the engine, so it is cleared before the engine goes. The
// engine was given the transfer store and the peer manager, and the peer manager was given the
// device store, hence the order. Leaving the two raw pointers to QObject's child clean-up would be
// too late: that runs after the members, stores and database included, are destroyed. After a
// start that failed half-way some of these are null, which delete and reset() accept.
CoreService::~CoreService()
{
    // Transfers and links go before the database that they write to.
    if (peers_)
        peers_->setBusyCheck({});
    delete engine_;
    engine_ = nullptr;
    transfers_.reset();
    delete peers_;
    peers_ = nullptr;
    devices_.reset();
    db_.close();
}

// Called through a blocking queued call from CoreRuntime::initCore(), so it runs on the core
// thread while the caller waits. It returns nothing; the caller reads the outcome from failure()
// afterwards.
void CoreService::start()
{
    // Belongs to the thread that runs this, so it has to stay in start() and ahead of the first
    // log line; the constructor runs on the caller's thread.
    CoreLog::setThreadLog(log_);
    QString reason;
    if (!startOrFail(&reason)) {
        // A failed start must leave a non-empty text, because initCore() reports an empty one as a
        // running core.
        failure_ = reason.isEmpty() ? QStringLiteral("core failed to start") : reason;
        logError(kTag, QStringLiteral("start failed: %1").arg(failure_));
        return;
    }
    // Set last: until then handleRequest() turns requests away, so no handler meets a part that is
    // not built yet.
    started_ = true;
    logInfo(kTag, QStringLiteral("started: deviceId=%1, name=%2").arg(identity_->peerId, deviceName_));
}

// Builds the parts one after another and stops at the first failure with a text in *reason.
// Nothing is rolled back here: what was built stays until the destructor, and the service lives on
// to answer requests with the failure.
bool CoreService::startOrFail(QString* reason)
{
    const QString dbDir = fromStd(params_.dbdirpath());
    const QString logDir = fromStd(params_.logdirpath());
    // The log folder comes before the database folder so that the steps after it can already be
    // logged.
    if (!makeDir(logDir, "logDirPath", reason))
        return false;
    // Stays empty unless the host asked for log lines; configure() gets it either way.
    CoreLog::PushFn push;
    if (params_.enablehostlogpush()) {
        // The lambda takes copies of the channel pointer and the port, not this. CoreRuntime
        // shares the log and keeps it after the service is gone, so a captured service could be
        // used after its end. For the same reason it fills in the event id and type itself instead
        // of calling postEvent().
        const HostChannel* channel = channel_;
        const int64_t port = params_.eventport();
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
    log_->configure(logDir, std::move(push));
    logInfo(kTag, QStringLiteral("starting: core %1, dbDirPath=%2").arg(QLatin1String(PELU_CORE_VERSION), dbDir));

    if (!makeDir(dbDir, "dbDirPath", reason))
        return false;
    QString error;
    if (!db_.open(QDir(dbDir).filePath(QLatin1String(kDatabaseFile)), &error)) {
        *reason = QStringLiteral("cannot open the database: %1").arg(error);
        return false;
    }
    // Its peerId is what the host sees both as this device's deviceId and as its peer id.
    identity_ = loadOrCreateIdentity(dbDir, &error);
    if (!identity_) {
        *reason = QStringLiteral("no identity: %1").arg(error);
        return false;
    }

    // The start parameters are first-run defaults; what the user changed later wins.
    if (!db_.setting(QStringLiteral("device_name"))) {
        // If ownDeviceName() leaves nothing of the name in the parameters, the machine's host name
        // takes its place. The result is stored at once, so the next start finds a setting and no
        // longer looks at the parameter.
        QString name = ownDeviceName(fromStd(params_.devicename()));
        if (name.isEmpty())
            name = ownDeviceName(QSysInfo::machineHostName());
        if (!db_.setSetting(QStringLiteral("device_name"), name)) {
            *reason = QStringLiteral("cannot write the database: %1").arg(db_.lastError());
            return false;
        }
    }
    // The second half runs only when no path is stored. If the first start passes /a and a later
    // one passes /b, the stored /a stays in force.
    if (!db_.setting(QStringLiteral("download_path")) &&
        !db_.setSetting(QStringLiteral("download_path"), fromStd(params_.downloadpath()))) {
        *reason = QStringLiteral("cannot write the database: %1").arg(db_.lastError());
        return false;
    }
    // A name stored before names were capped is capped now, so that it fits the hello.
    const QString storedName = db_.setting(QStringLiteral("device_name")).value_or(QString());
    deviceName_ = ownDeviceName(storedName);
    // Writes only when capping changed something. The outcome does not decide the start:
    // deviceName_ already holds the capped name, and the next start would cap the stored one
    // again.
    if (deviceName_ != storedName)
        db_.setSetting(QStringLiteral("device_name"), deviceName_);
    downloadPath_ = db_.setting(QStringLiteral("download_path")).value_or(QString());

    // Keeps a pointer to db_, as the transfer store does further down; both must be gone before
    // the database closes.
    devices_ = std::make_unique<DeviceStore>(&db_);
    LocalFacts facts{deviceName_, static_cast<int>(params_.deviceplatform()), QLatin1String(PELU_CORE_VERSION)};
    peers_ = new PeerManager(*identity_, devices_.get(), facts, linkTimings_, this);
    // Connected before listen(), so that changes from the very first link already reach the host.
    connect(peers_, &PeerManager::connectedDevicesChanged, this, &CoreService::raiseConnectedDeviceChanged);
    connect(peers_, &PeerManager::deviceInfoChanged, this, &CoreService::raiseDeviceInfoChanged);
    connect(peers_, &PeerManager::clipboardTextReceived, this, &CoreService::raiseClipboardText);
    if (!peers_->listen(&error)) {
        *reason = QStringLiteral("cannot listen for peers: %1").arg(error);
        return false;
    }

    transfers_ = std::make_unique<TransferStore>(&db_);
    // Takes bare pointers to the store and the peer manager, so both have to exist before it and
    // outlast it. Previews go into a folder next to the database.
    engine_ = new TransferEngine(transfers_.get(), peers_, QDir(dbDir).filePath(QStringLiteral("previews")), this);
    engine_->setDownloadDir(downloadPath_);
    // A link whose peer has a transfer or an offer here is never closed to make room for another.
    peers_->setBusyCheck([engine = engine_](const QString& peerId) { return engine->holdsPeer(peerId); });
    // Runs before the engine's signals are connected below, so a record change signalled during
    // this call raises no event at the host. Moving the connects up would add such events.
    engine_->recoverAtStart();
    // Zero, which is also what an unset field reads as, leaves the engine's own setting untouched.
    if (params_.sendratelimit() > 0)
        engine_->setSendRateLimit(params_.sendratelimit());
    // These three events carry only the transfer id; the host fetches the record itself with a
    // record request.
    connect(engine_, &TransferEngine::newReceivedRecord, this,
            [this](quint64 id) { raiseRecordEvent(core2host::Event::kNewReceivedRecord, id, nullptr); });
    connect(engine_, &TransferEngine::sentRecordChanged, this,
            [this](quint64 id) { raiseRecordEvent(core2host::Event::kSentRecordChanged, id, nullptr); });
    connect(engine_, &TransferEngine::receivedRecordChanged, this,
            [this](quint64 id) { raiseRecordEvent(core2host::Event::kReceivedRecordChanged, id, nullptr); });
    // Progress has no event kind of its own: it goes out as a received-record change with the
    // runtime progress filled in. The pointer to p is good only during this call, and
    // raiseRecordEvent() copies from it before returning.
    connect(engine_, &TransferEngine::receivedProgress, this,
            [this](quint64 id, const core2host_entity::TransferringContext& p) {
                raiseRecordEvent(core2host::Event::kReceivedRecordChanged, id, &p);
            });
    return true;
}

// Fills in what the caller left open. The raise methods set neither id nor type, so their events
// get a fresh UUID and go out as fire-and-forget.
void CoreService::postEvent(core2host::Event event)
{
    if (event.eventid().empty())
        event.set_eventid(toStd(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (event.eventtype() == core2host::EVENT_TYPE_UNKNOWN)
        event.set_eventtype(core2host::EVENT_TYPE_FIREANDFORGET);
    channel_->post(params_.eventport(), event);
}

// CoreRuntime::request() queues this onto the core thread, where the peer manager and the engine
// live too, so the handlers use the members without a lock. Null or zero-length input arrives as
// empty bytes and ends at one of the two drops below.
void CoreService::handleRequest(const QByteArray& bytes)
{
    core2host::FFIRequest request;
    // Without a parsed envelope there is no id to answer to, so a log line is all that can be
    // left.
    if (!request.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        logWarn(kTag, QStringLiteral("dropped an FFIRequest that does not parse (%1 bytes)").arg(bytes.size()));
        return;
    }
    if (request.requestid().empty()) {
        // An answer without an id would fail every call the host has waiting.
        logWarn(kTag, QStringLiteral("dropped an FFIRequest without requestId"));
        return;
    }
    // From here on the request gets an answer on every path: if nobody gives one, the end of the
    // last copy of the reply does.
    PendingReply reply(channel_, params_.asynccallport(), request.requestid());
    // After a failed start some of the parts may be null, so no handler may run. The host gets the
    // reason of the failed start with each request.
    if (!started_) {
        reply.fail(core2host::SYSTEM_ERROR, failure_.isEmpty() ? QStringLiteral("core not started") : failure_);
        return;
    }
    // Protobuf also reports this case when the sender used an operation that this schema does not
    // know, since that lands in the unknown fields. The default in dispatch() is for operations
    // that the schema has but no handler takes.
    if (request.request_case() == core2host::FFIRequest::REQUEST_NOT_SET) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("request has no operation"));
        return;
    }
    // What a handler throws ends as the request's answer, not in the core thread's event loop.
    PendingReply answer = reply;
    // The copy shares its state with the reply that is moved away. If the handler had answered
    // before it threw, the fail() below does nothing; if it had left a callback behind, the error
    // goes out now and the callback's later answer is ignored.
    try {
        dispatch(request, std::move(reply));
    } catch (...) {
        const QString text = currentExceptionText();
        logError(kTag, QStringLiteral("request %1 failed: %2").arg(QString::fromStdString(request.requestid()), text));
        answer.fail(core2host::SYSTEM_ERROR, text);
    }
}

// Each case hands the reply on, so the handler decides when the answer goes out. The request is
// only a reference to a local of handleRequest(): a callback that runs later must copy what it
// needs from it.
void CoreService::dispatch(const core2host::FFIRequest& request, PendingReply reply)
{
    using R = core2host::FFIRequest;
    switch (request.request_case()) {
    case R::kGetLocalDeviceInfo: getLocalDeviceInfo(std::move(reply)); return;
    case R::kGetLocalAppSetting:
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("getLocalAppSetting is not supported; use getAppSetting"));
        return;
    case R::kGetAppSetting: getAppSetting(std::move(reply)); return;
    case R::kUpdateAppSetting: updateAppSetting(request.updateappsetting(), std::move(reply)); return;
    case R::kUpdateDeviceInfo: updateDeviceInfo(request.updatedeviceinfo(), std::move(reply)); return;
    case R::kGetLocalPeerInfo: getLocalPeerInfo(std::move(reply)); return;
    case R::kGetAllDeviceInfos: getAllDeviceInfos(request.getalldeviceinfos(), std::move(reply)); return;
    case R::kConnectPeerByLan: connectPeerByLan(request.connectpeerbylan(), std::move(reply)); return;
    case R::kDeleteDevice: deleteDevice(request.deletedevice(), std::move(reply)); return;
    case R::kSendClipboardText: sendClipboardText(request.sendclipboardtext(), std::move(reply)); return;
    // These operations act on transfers and go to the engine; the group after them only reads
    // records from the store. A new transfer operation needs a case both here and in the switch of
    // its group.
    case R::kSendFile:
    case R::kAcceptReceiveFile:
    case R::kRejectReceiveFile:
    case R::kCancelSendFile:
    case R::kCancelReceiveFile:
    case R::kPauseSendFile:
    case R::kPauseReceiveFile:
    case R::kResumeSendFile:
    case R::kResumeReceiveFile:
    case R::kDeleteSendRecord:
    case R::kDeleteReceiveRecord:
    case R::kBindTransferPreview: transferRequest(request, std::move(reply)); return;
    case R::kPagePullReceiveRecords:
    case R::kPagePullSentRecords:
    case R::kBatchGetReceiveRecords:
    case R::kBatchGetSendRecords:
    case R::kGetReceiveRecord:
    case R::kGetSendRecord:
    case R::kPageTransferItems: recordRequest(request, std::move(reply)); return;
    default: reply.fail(core2host::PARAM_ERROR, QStringLiteral("unsupported")); return;
    }
}

// Built anew for each request, so a changed name shows at once. Platform and icon come straight
// from the start parameters of this run.
core2host_entity::DeviceInfo CoreService::localDeviceInfo() const
{
    core2host_entity::DeviceInfo info;
    info.set_deviceid(toStd(identity_->peerId));
    info.set_devicename(toStd(deviceName_));
    info.set_deviceplatform(params_.deviceplatform());
    info.set_appversion(PELU_CORE_VERSION);
    // An icon message without data is left out, so the host sees no icon rather than an empty one.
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

// Answers from memory; downloadPath_ follows the stored setting because updateAppSetting() changes
// it only after the write succeeded.
void CoreService::getAppSetting(PendingReply reply)
{
    core2host::FFIResponse response;
    response.mutable_getappsetting()->mutable_appsetting()->set_downloadpath(toStd(downloadPath_));
    reply.ok(std::move(response));
}

// Everything is checked before the first change, then the order is database, memory, engine. A
// failure at any step therefore leaves the old folder in use, though the new one may already have
// been created on disk.
void CoreService::updateAppSetting(const core2host::Request_UpdateAppSetting& request, PendingReply reply)
{
    const QString path = fromStd(request.downloadpath());
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path)) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("downloadPath must be an absolute path"));
        return;
    }
    // Stores one spelling of the path: /data/in/../files/ becomes /data/files.
    const QString clean = QDir::cleanPath(path);
    if (!QDir().mkpath(clean)) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("downloadPath cannot be created: %1").arg(clean));
        return;
    }
    // mkpath() also succeeds for an existing folder that cannot be written to, so writing is tried
    // separately. An empty text means that the trial worked.
    if (!writeTrialError(clean).isEmpty()) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("downloadPath is not writable: %1").arg(clean));
        return;
    }
    if (!db_.setSetting(QStringLiteral("download_path"), clean)) {
        reply.fail(core2host::SYSTEM_ERROR, QStringLiteral("cannot store the setting: %1").arg(db_.lastError()));
        return;
    }
    downloadPath_ = clean;
    engine_->setDownloadDir(clean);
    logInfo(kTag, QStringLiteral("download folder is now %1").arg(clean));
    core2host::FFIResponse response;
    // Touching the empty result message marks it as present. Without this the answer would carry
    // only its metadata, and the host could not see which operation it belongs to.
    response.mutable_updateappsetting();
    reply.ok(std::move(response));
}

// A name that equals the current one after ownDeviceName() is answered with ok, but nothing is
// stored, passed on to the peer manager or raised as an event.
void CoreService::updateDeviceInfo(const core2host::Request_UpdateDeviceInfo& request, PendingReply reply)
{
    const QString name = ownDeviceName(fromStd(request.devicename()));
    if (name.isEmpty()) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("deviceName must not be empty"));
        return;
    }
    if (name != deviceName_) {
        // Stored first, so that a failed write leaves the old name in force here and at the peer
        // manager.
        if (!db_.setSetting(QStringLiteral("device_name"), name)) {
            reply.fail(core2host::SYSTEM_ERROR, QStringLiteral("cannot store the name: %1").arg(db_.lastError()));
            return;
        }
        deviceName_ = name;
        logInfo(kTag, QStringLiteral("device name is now %1").arg(name));
        // Replaces the facts as a whole, so platform and version have to be given again although
        // only the name changed.
        peers_->setLocalFacts(
            {deviceName_, static_cast<int>(params_.deviceplatform()), QLatin1String(PELU_CORE_VERSION)});
        // Raised with this device's own id, and before the answer to the request goes out.
        raiseDeviceInfoChanged(identity_->peerId);
    }
    core2host::FFIResponse response;
    response.mutable_updatedeviceinfo();
    reply.ok(std::move(response));
}

void CoreService::getLocalPeerInfo(PendingReply reply)
{
    core2host::FFIResponse response;
    auto* info = response.mutable_getlocalpeerinfo();
    info->set_peerid(toStd(identity_->peerId));
    // Read from the system on each request, since addresses change with the network. Loopback
    // addresses are left out because another device cannot reach this one through them.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (!address.isLoopback())
            info->add_addrs(toStd(address.toString()));
    info->set_listenport(peers_->listenPort());
    reply.ok(std::move(response));
}

void CoreService::getAllDeviceInfos(const core2host::Request_GetAllDeviceInfos& request, PendingReply reply)
{
    core2host::FFIResponse response;
    auto* list = response.mutable_getalldeviceinfos();
    // The flag is turned round on the way: a request for the home-visible devices only passes
    // false to all().
    for (const DeviceRecord& d : devices_->all(!request.homevisibleonly())) {
        auto* info = list->add_deviceinfos();
        info->set_deviceid(toStd(d.deviceId));
        info->set_devicename(toStd(d.reportedName));
        info->set_username(toStd(d.userName));
        // The store holds the platform as a plain number. One that the enum does not define is
        // sent as PLATFORM_UNKNOWN instead of being cast as it is.
        info->set_deviceplatform(core2host_entity::DevicePlatform_IsValid(d.platform)
                                     ? static_cast<core2host_entity::DevicePlatform>(d.platform)
                                     : core2host_entity::PLATFORM_UNKNOWN);
        info->set_appversion(toStd(d.appVersion));
        // Asked of the peer manager at this moment, not taken from the stored record.
        info->set_connectionstatus(peers_->isConnected(d.deviceId) ? core2host_entity::CONNECTION_STATUS_CONNECTED
                                                                   : core2host_entity::CONNECTION_STATUS_DISCONNECTED);
        info->set_lastconnectedtime(static_cast<uint64_t>(d.lastConnected));
    }
    reply.ok(std::move(response));
}

void CoreService::connectPeerByLan(const core2host::Request_ConnectPeerByLan& request, PendingReply reply)
{
    PeerManager::ConnectRequest connect;
    // Brought to one form before any comparison: " AB12 " becomes "ab12". The check against this
    // device's own id below works only as long as that id is lower case too.
    connect.peerId = fromStd(request.remotepeerid()).trimmed().toLower();
    if (connect.peerId.isEmpty()) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("remotePeerId is empty"));
        return;
    }
    if (connect.peerId == identity_->peerId) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("remotePeerId is this device"));
        return;
    }
    // The field is wider than a port, so the range is checked before the cast; 70000 would
    // otherwise turn into 4464 without notice.
    if (request.port() == 0 || request.port() > 65535) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("port out of range: %1").arg(request.port()));
        return;
    }
    connect.port = static_cast<quint16>(request.port());
    for (const std::string& ip : request.iplist())
        connect.addresses.append(fromStd(ip));
    connect.host = fromStd(request.host());
    // Blank entries do not count as a target. An address list of "" and " " with a blank host name
    // is refused here instead of starting an attempt that has nowhere to go.
    bool anyAddress = !connect.host.trimmed().isEmpty();
    for (const QString& a : std::as_const(connect.addresses))
        anyAddress = anyAddress || !a.trimmed().isEmpty();
    if (!anyAddress) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("neither an address nor a host name"));
        return;
    }
    // The answer waits for the outcome of the attempt. The callback keeps its own copy of the
    // reply alive; should it be discarded without a call, the host gets "request abandoned".
    peers_->connectPeer(connect, [reply](bool ok, const QString& reason) mutable {
        if (!ok) {
            reply.fail(core2host::SYSTEM_ERROR, reason);
            return;
        }
        core2host::FFIResponse response;
        response.mutable_connectpeerbylan();
        reply.ok(std::move(response));
    });
}

// The record is marked as removed, not erased, so find() can still return it. A second deletion
// therefore skips the write and answers ok again.
void CoreService::deleteDevice(const core2host::Request_DeleteDevice& request, PendingReply reply)
{
    const QString id = fromStd(request.deviceid());
    const auto device = devices_->find(id);
    if (!device) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("unknown device"));
        return;
    }
    if (peers_->isConnected(id)) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("a connected device cannot be deleted"));
        return;
    }
    if (!device->removed && !devices_->markRemoved(id)) {
        reply.fail(core2host::SYSTEM_ERROR, QStringLiteral("cannot delete the device: %1").arg(db_.lastError()));
        return;
    }
    // Comes after the mark is stored: if that write fails, the peer manager keeps what it knows
    // about the device.
    peers_->forget(id);
    logInfo(kTag, QStringLiteral("device %1 removed from the list").arg(id));
    core2host::FFIResponse response;
    response.mutable_deletedevice();
    reply.ok(std::move(response));
    // Here the event follows the answer, unlike in updateDeviceInfo().
    raiseDeviceInfoChanged(id);
}

void CoreService::sendClipboardText(const core2host::Request_SendClipboardText& request, PendingReply reply)
{
    const QString target = fromStd(request.destdeviceid());
    if (request.text().empty()) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("text is empty"));
        return;
    }
    // Counts UTF-8 bytes, not characters: a text of 100 letters "é" counts as 200. A text of
    // exactly the limit still passes.
    if (request.text().size() > static_cast<size_t>(kMaxClipboardBytes)) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("text is longer than %1 bytes").arg(kMaxClipboardBytes));
        return;
    }
    // A missing connection is the caller's error and is answered at once; a failure after this
    // point comes through the callback as SYSTEM_ERROR.
    if (!peers_->isConnected(target)) {
        reply.fail(core2host::PARAM_ERROR, QStringLiteral("device not connected"));
        return;
    }
    peers_->sendClipboard(target, fromStd(request.text()), [reply](bool ok, const QString& reason) mutable {
        if (!ok) {
            reply.fail(core2host::SYSTEM_ERROR, reason);
            return;
        }
        core2host::FFIResponse response;
        response.mutable_sendclipboardtext();
        reply.ok(std::move(response));
    });
}

// Most cases get their outcome from the engine at once and meet at the common answer at the end.
// Accept and resume finish later: they give the engine a callback with a copy of the reply and
// return, so they must not reach that common answer.
void CoreService::transferRequest(const core2host::FFIRequest& request, PendingReply reply)
{
    using R = core2host::FFIRequest;
    core2host::FFIResponse response;
    TransferEngine::Outcome outcome;
    switch (request.request_case()) {
    // The engine writes its result straight into the response. If it fails, that response is
    // thrown away, since fail() builds its own.
    case R::kSendFile: outcome = engine_->sendFile(request.sendfile(), response.mutable_sendfile()); break;
    case R::kAcceptReceiveFile: {
        // An empty folder stands for the current download folder, taken now; a change of the
        // setting while the accept is under way does not alter it.
        const QString dir = fromStd(request.acceptreceivefile().downloaddir());
        engine_->accept(request.acceptreceivefile().transferid(), dir.isEmpty() ? downloadPath_ : dir,
                        [reply](const TransferEngine::Outcome& accepted) mutable {
                            if (!accepted.ok()) {
                                reply.fail(accepted.code, accepted.info);
                                return;
                            }
                            core2host::FFIResponse answer;
                            answer.mutable_acceptreceivefile();
                            reply.ok(std::move(answer));
                        });
        return;
    }
    case R::kRejectReceiveFile:
        outcome = engine_->reject(request.rejectreceivefile().transferid());
        response.mutable_rejectreceivefile();
        break;
    case R::kCancelSendFile:
        // Send and receive share one engine method; the direction tells it which side's transfer
        // the id is meant for.
        outcome = engine_->cancel(request.cancelsendfile().transferid(), Direction::Send);
        response.mutable_cancelsendfile();
        break;
    case R::kCancelReceiveFile:
        outcome = engine_->cancel(request.cancelreceivefile().transferid(), Direction::Receive);
        response.mutable_cancelreceivefile();
        break;
    case R::kPauseSendFile:
        outcome = engine_->pause(request.pausesendfile().transferid(), Direction::Send);
        response.mutable_pausesendfile();
        break;
    case R::kPauseReceiveFile:
        outcome = engine_->pause(request.pausereceivefile().transferid(), Direction::Receive);
        response.mutable_pausereceivefile();
        break;
    case R::kResumeSendFile:
    case R::kResumeReceiveFile: {
        // Worked out now and captured by value, because the request is gone by the time a later
        // callback runs. It also selects which of the two result messages the answer carries.
        const bool sent = request.request_case() == R::kResumeSendFile;
        const uint64_t id = sent ? request.resumesendfile().transferid() : request.resumereceivefile().transferid();
        engine_->resume(id, sent ? Direction::Send : Direction::Receive,
                        [reply, sent](const TransferEngine::Outcome& resumed) mutable {
                            if (!resumed.ok()) {
                                reply.fail(resumed.code, resumed.info);
                                return;
                            }
                            core2host::FFIResponse answer;
                            if (sent)
                                answer.mutable_resumesendfile();
                            else
                                answer.mutable_resumereceivefile();
                            reply.ok(std::move(answer));
                        });
        return;
    }
    case R::kDeleteSendRecord:
        outcome = engine_->deleteRecord(request.deletesendrecord().transferid(), Direction::Send);
        response.mutable_deletesendrecord();
        break;
    case R::kDeleteReceiveRecord:
        outcome = engine_->deleteRecord(request.deletereceiverecord().transferid(), Direction::Receive);
        response.mutable_deletereceiverecord();
        break;
    case R::kBindTransferPreview:
        outcome = engine_->bindPreview(request.bindtransferpreview());
        response.mutable_bindtransferpreview();
        break;
    // Reached only if dispatch() sends an operation here that this switch has no case for.
    default: outcome = {core2host::PARAM_ERROR, QStringLiteral("unsupported")}; break;
    }
    if (outcome.ok())
        reply.ok(std::move(response));
    else
        reply.fail(outcome.code, outcome.info);
}

// Reads from the transfer store and changes nothing, so all cases answer before returning. Cases
// that fail answer and return themselves; the others fall out to the single ok() at the end.
void CoreService::recordRequest(const core2host::FFIRequest& request, PendingReply reply)
{
    using R = core2host::FFIRequest;
    core2host::FFIResponse response;
    // Keeps one answer bounded: 0 becomes 20, 50 stays 50 and 1000 becomes 200.
    auto pageSize = [](uint32_t asked) { return asked == 0 ? 20u : std::min<uint32_t>(asked, 200); };
    switch (request.request_case()) {
    case R::kPagePullReceiveRecords: {
        const auto& q = request.pagepullreceiverecords();
        bool more = false;
        auto* out = response.mutable_pagepullreceiverecords();
        for (const TransferRow& row : transfers_->page(Direction::Receive, q.cursor(), pageSize(q.pagesize()), &more)) {
            *out->add_receiverecords() = transfers_->receiveRecord(row);
            // Overwritten for each row, so it ends as the id of the last one: after rows 9, 8 and
            // 7 it is 7. The host sends it back as the cursor of the next page. An empty page
            // leaves it unset.
            out->set_nextcursor(row.id);
        }
        out->set_hasmore(more);
        break;
    }
    case R::kPagePullSentRecords: {
        const auto& q = request.pagepullsentrecords();
        bool more = false;
        auto* out = response.mutable_pagepullsentrecords();
        for (const TransferRow& row : transfers_->page(Direction::Send, q.cursor(), pageSize(q.pagesize()), &more)) {
            *out->add_sendrecords() = transfers_->sendRecord(row);
            out->set_nextcursor(row.id);
        }
        out->set_hasmore(more);
        break;
    }
    // Ids that are unknown or belong to a sent transfer are left out without an error, so the host
    // has to compare the map with what it asked for. An id given twice yields one entry.
    case R::kBatchGetReceiveRecords: {
        auto* out = response.mutable_batchgetreceiverecords()->mutable_receiverecords();
        for (uint64_t id : request.batchgetreceiverecords().transferids())
            if (const auto row = transfers_->find(id); row && row->direction == Direction::Receive)
                (*out)[id] = transfers_->receiveRecord(*row);
        break;
    }
    case R::kBatchGetSendRecords: {
        auto* out = response.mutable_batchgetsendrecords()->mutable_sendrecords();
        for (uint64_t id : request.batchgetsendrecords().transferids())
            if (const auto row = transfers_->find(id); row && row->direction == Direction::Send)
                (*out)[id] = transfers_->sendRecord(*row);
        break;
    }
    // Unlike in the batch form, a missing record is an error here, and so is the id of a sent
    // transfer.
    case R::kGetReceiveRecord: {
        const auto row = transfers_->find(request.getreceiverecord().transferid());
        if (!row || row->direction != Direction::Receive) {
            reply.fail(core2host::PARAM_ERROR, QStringLiteral("no such received record"));
            return;
        }
        *response.mutable_getreceiverecord()->mutable_receiverecord() = transfers_->receiveRecord(*row);
        break;
    }
    case R::kGetSendRecord: {
        const auto row = transfers_->find(request.getsendrecord().transferid());
        if (!row || row->direction != Direction::Send) {
            reply.fail(core2host::PARAM_ERROR, QStringLiteral("no such sent record"));
            return;
        }
        *response.mutable_getsendrecord()->mutable_sendrecord() = transfers_->sendRecord(*row);
        break;
    }
    case R::kPageTransferItems:
        // Fills the response directly and returns false for a transfer it does not find; the
        // response is then dropped in favour of the error.
        if (!transfers_->pageItems(request.pagetransferitems(), response.mutable_pagetransferitems())) {
            reply.fail(core2host::PARAM_ERROR, QStringLiteral("no such transfer"));
            return;
        }
        break;
    default: reply.fail(core2host::PARAM_ERROR, QStringLiteral("unsupported")); return;
    }
    reply.ok(std::move(response));
}

// kind is one of the case numbers of the Event message. Anything but the first two is sent as a
// received-record change, so a new kind needs a case of its own.
void CoreService::raiseRecordEvent(int kind, quint64 id, const core2host_entity::TransferringContext* progress)
{
    core2host::Event event;
    switch (kind) {
    case core2host::Event::kNewReceivedRecord: event.mutable_newreceivedrecord()->set_transferid(id); break;
    case core2host::Event::kSentRecordChanged: event.mutable_sentrecordchanged()->set_transferid(id); break;
    default: {
        auto* changed = event.mutable_receivedrecordchanged();
        changed->set_transferid(id);
        // Null for a plain change. The presence of the progress message is what tells the host a
        // progress report from a change of the record.
        if (progress)
            *changed->mutable_runtimeprogress() = *progress;
        break;
    }
    }
    postEvent(std::move(event));
}

// Carries no device id: the host has to ask for the device list again to learn what changed.
void CoreService::raiseConnectedDeviceChanged()
{
    core2host::Event event;
    event.mutable_connecteddevicechanged();
    postEvent(std::move(event));
}

void CoreService::raiseDeviceInfoChanged(const QString& deviceId)
{
    core2host::Event event;
    event.mutable_deviceinfochanged()->set_deviceid(toStd(deviceId));
    postEvent(std::move(event));
}

void CoreService::raiseClipboardText(const QString& deviceId, const QString& deviceName, const std::string& text)
{
    // The host tells texts apart by their time: never twice the same.
    const qint64 now = std::max(QDateTime::currentMSecsSinceEpoch(), lastClipTimestamp_ + 1);
    // Kept for the next text. Two texts in the same millisecond 1000 get 1000 and 1001; if the
    // clock is then set back to 400, the next one gets 1002.
    lastClipTimestamp_ = now;
    core2host::Event event;
    auto* clip = event.mutable_clipboardtextreceived();
    clip->set_sourcedeviceid(toStd(deviceId));
    clip->set_sourcedevicename(toStd(deviceName));
    clip->set_text(text);
    clip->set_timestampms(now);
    postEvent(std::move(event));
}

} // namespace pelu::core
