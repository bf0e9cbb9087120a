#include "core_runtime.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QtCore/private/qthread_p.h>
#include <openssl/crypto.h>

#include "core2host/ffi.pb.h"
#include "core_log.h"
#include "core_service.h"

namespace pelu::core {
namespace {

const char kTag[] = "runtime";
// Requests that arrive before InitCore are remembered (their ids only) up to this many.
constexpr size_t kMaxEarlyRequests = 4096;

// A daemon thread runs its event loop also in a host without a QCoreApplication. Qt's threads are
// detached: wait() returns before the thread has run its thread-local clean-up, which a host that
// exits right after stop() may never see. So the service, its links and this thread's OpenSSL
// state go here, before the thread counts as finished.
class CoreThread final : public QDaemonThread {
public:
    explicit CoreThread(CoreService* service) : service_(service) {}

protected:
    void run() override
    {
        exec();
        delete service_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OPENSSL_thread_stop();
    }

private:
    CoreService* service_;
};

} // namespace

CoreRuntime::CoreRuntime() : log_(std::make_shared<CoreLog>()) {}

CoreRuntime::~CoreRuntime()
{
    stop();
}

bool CoreRuntime::initializeHostApi(const void* hostApiData)
{
    const bool ok = channel_.install(hostApiData);
    if (!ok)
        logError(kTag, QStringLiteral("InitializeHostApi: unusable host messaging data"));
    return ok;
}

std::string CoreRuntime::initCore(const uint8_t* data, uint32_t length)
{
    core2host::InitCoreParams params;
    const bool parsed = (data || length == 0) && params.ParseFromArray(data, static_cast<int>(length));

    std::lock_guard lock(mutex_);
    if (state_ != State::Idle) {
        logWarn(kTag, QStringLiteral("InitCore called again; ignored"));
        return state_ == State::Stopped ? std::string("core stopped") : startFailure_;
    }
    if (!parsed) {
        // Without the parameters there is no port to answer on; a later, valid InitCore may start.
        logError(kTag, QStringLiteral("InitCore: the start parameters do not parse; not started"));
        return "the start parameters do not parse";
    }
    if (!channel_.installed())
        logWarn(kTag, QStringLiteral("InitCore before InitializeHostApi: answers and events have nowhere to go"));

    responsePort_ = params.asynccallport();
    state_ = State::Running;
    CoreLog::setProcessLog(log_);
    service_ = new CoreService(std::move(params), &channel_, log_, linkTimings_);
    thread_ = new CoreThread(service_);
    thread_->setObjectName(QStringLiteral("pelu-core"));
    service_->moveToThread(thread_);
    thread_->start();
    // The service's objects belong to the core thread, so the start runs there; the caller
    // waits for its outcome. Nothing the start does waits for the caller.
    QMetaObject::invokeMethod(service_, &CoreService::start, Qt::BlockingQueuedConnection);
    startFailure_ = service_->failure().toStdString();

    for (const std::string& id : earlyRequestIds_)
        answerEarly(id, "request arrived before InitCore");
    earlyRequestIds_.clear();
    return startFailure_;
}

void CoreRuntime::request(const uint8_t* data, uint32_t length)
{
    QByteArray bytes = (data && length)
        ? QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length))
        : QByteArray();
    std::lock_guard lock(mutex_);
    if (state_ == State::Running) {
        CoreService* service = service_;
        QMetaObject::invokeMethod(
            service_, [service, bytes] { service->handleRequest(bytes); }, Qt::QueuedConnection);
        return;
    }
    core2host::FFIRequest request;
    if (!request.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())) || request.requestid().empty()) {
        logWarn(kTag, QStringLiteral("FFIRequest: an envelope that does not parse or has no id was dropped"));
        return;
    }
    if (state_ == State::Stopped) {
        answerEarly(request.requestid(), "core stopped");
        return;
    }
    if (earlyRequestIds_.size() >= kMaxEarlyRequests) {
        logWarn(kTag, QStringLiteral("FFIRequest before InitCore dropped: too many waiting"));
        return;
    }
    logWarn(kTag, QStringLiteral("FFIRequest before InitCore: %1").arg(QString::fromStdString(request.requestid())));
    earlyRequestIds_.push_back(request.requestid());
}

void CoreRuntime::answerEarly(const std::string& requestId, const char* reason)
{
    core2host::FFIResponse response;
    response.set_requestid(requestId);
    response.mutable_metadata()->set_errcode(core2host::SYSTEM_ERROR);
    response.mutable_metadata()->set_errinfo(reason);
    channel_.post(responsePort_, response);
}

void CoreRuntime::stop()
{
    QThread* thread = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Running) {
            state_ = State::Stopped;
            return;
        }
        state_ = State::Stopped;
        thread = thread_;
        thread_ = nullptr;
        service_ = nullptr;
    }
    // The host may be going away: nothing is posted any more, not even the answers that the
    // closing service gives to requests still in flight.
    channel_.close();
    thread->quit();
    thread->wait();
    delete thread;
    CoreLog::clearProcessLog(log_.get());
}

} // namespace pelu::core
