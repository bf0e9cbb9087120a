/*
 * Turns the core's port traffic into awaitable calls. initialize() opens a response port and an
 * event port and hands the host API to the core; initCore() runs that first, then starts the core
 * on a pool thread, and call() is refused until that start has succeeded. A call enters a
 * PendingCompletion in the pending table under its request id, passes the bytes to the core and
 * suspends. handleResponse() takes the entry out and completes it, which resumes the coroutine;
 * events take the same decoding step and go to the event stream. The table has no lock, because it
 * is touched on the event loop alone.
 */
#include "bridge/protocol_client.h"

#include "bridge/port_payload.h"
#include "bridge/receive_port.h"
#include "foundation/console_line.h"
#include "foundation/exception_text.h"

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <exception>

namespace pelu {
namespace {

const QString kTag = QStringLiteral("ProtocolClient");

void logLine(const QString& message, const QString& level = QStringLiteral("INFO"))
{
    consoleLog(kTag, level, message);
}

QString exceptionText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A buffer the core's FreePortMemory did not take back: the outcome of its message stands, the
// failure goes to the log.
void releaseLogged(CoreFfiBindings& bindings, intptr_t address) noexcept
{
    // The function is noexcept, so an exception from the bindings that got past this block would
    // end the process.
    try {
        bindings.freePortMemory(address);
    } catch (...) {
        logLine(QStringLiteral("FreePortMemory failed: ") + pelu::exceptionText(std::current_exception()),
                QStringLiteral("ERROR"));
    }
}

CoreFfiError makeError(CoreFfiErrorCode code, const QString& message, std::optional<QString> cause = std::nullopt)
{
    return CoreFfiError{code, message, std::move(cause), std::nullopt};
}

// What the core's start entry point gave back: its reason for not starting, or what it threw.
struct CoreStartReply {
    // Both fields empty means that the core has started.
    std::optional<QString> failure;
    std::optional<QString> thrown;
};

// The core's start waits for its database and service; it gets a thread that no other work
// holds up, and the event loop goes on meanwhile.
QThreadPool& coreStartPool()
{
    // A local static is initialised once even if two threads arrive together. As the pool is never
    // deleted, no pool destructor waits at exit for a start that is still running.
    static auto* pool = [] {
        auto* p = new QThreadPool; // never torn down
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

// One request waiting for its answer. Completed at most once, by an answer, by a failure of
// every pending request, or by its time limit; the waiting coroutine is resumed on a later turn
// of the event loop, never inside the port handler.
class ProtocolClient::PendingCompletion : public QObject {
public:
    explicit PendingCompletion(uint64_t sequence) : sequence_(sequence)
    {
        timer_.setSingleShot(true);
        // A coarse timer may fire up to 5% early; a time limit must not.
        timer_.setTimerType(Qt::PreciseTimer);
        // Whichever comes first settles the request: after an answer this handler does nothing,
        // and after the time limit complete() does nothing.
        QObject::connect(&timer_, &QTimer::timeout, this, [this]() {
            if (isSettled())
                return;
            timedOut_ = true;
            wake();
        });
    }

    uint64_t sequence() const { return sequence_; }
    // Settled means answered, failed or timed out; the state never goes back.
    bool isSettled() const { return result_.has_value() || timedOut_; }
    bool timedOut() const { return timedOut_ && !result_.has_value(); }

    void complete(CallResult result)
    {
        if (isSettled())
            return;
        // The result is stored before wake(), so the resumed coroutine finds it in place.
        result_ = std::move(result);
        timer_.stop();
        wake();
    }
    void startTimer(std::chrono::milliseconds timeout) { timer_.start(timeout); }
    // Requires a stored result, so call() rules out timedOut() first. The value is moved out and
    // can be taken once.
    CallResult takeResult() { return std::move(*result_); }

    // If the request is settled before it is awaited, the coroutine does not suspend, and the
    // queued wake finds no waiter. There is room for one handle: a second coroutine awaiting the
    // same object would overwrite the first.
    struct Awaiter {
        PendingCompletion* pending;
        bool await_ready() const noexcept { return pending->isSettled(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter_ = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void wake()
    {
        // With `this` as the context object, Qt drops the queued call if the object is destroyed
        // first.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                // The handle is cleared before resuming, so that it cannot be resumed twice.
                if (auto handle = std::exchange(waiter_, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    uint64_t sequence_;
    std::optional<CallResult> result_;
    bool timedOut_ = false;
    std::coroutine_handle<> waiter_;
    QTimer timer_;
};

ProtocolClient::ProtocolClient(std::shared_ptr<CoreFfiBindings> bindings, std::shared_ptr<CoreFfiEventStream> events)
    : bindings_(std::move(bindings)), events_(std::move(events))
{
}

ProtocolClient::~ProtocolClient()
{
    *_alive = false;
    // Buffers still queued are released when the deferred deletion of the ports runs, provided the
    // bindings still exist by then.
    closePorts();
}

int64_t ProtocolClient::responsePortId() const
{
    // Port ids are handed out from 1 upwards, so 0 never names an open port.
    return _responsePort ? _responsePort->nativePort() : 0;
}

int64_t ProtocolClient::eventPortId() const
{
    return _eventPort ? _eventPort->nativePort() : 0;
}

void ProtocolClient::closePorts()
{
    // close() makes the port refuse posts at once, while the object lives on until a later turn of
    // the event loop. Deliveries that run in between release their buffer instead of calling the
    // handler. With the pointers null, the port ids read 0 and a second call does nothing.
    for (QPointer<ReceivePort>* port : {&_responsePort, &_eventPort}) {
        if (*port) {
            (*port)->close();
            (*port)->deleteLater();
        }
        *port = nullptr;
    }
}

// Has no co_await, so it runs to its end without suspending and two calls cannot interleave. A
// failure closes the ports and leaves `_initialized` false, so the next call tries again with new
// ports and new ids.
QCoro::Task<std::optional<CoreFfiError>> ProtocolClient::initialize()
{
    logLine(QStringLiteral("initialize START"));
    if (_initialized) {
        logLine(QStringLiteral("initialize already done"));
        co_return std::nullopt;
    }
    try {
        logLine(QStringLiteral("creating response and event ports..."));
        // The ports can outlive the client by a turn of the event loop. A weak reference keeps
        // them from holding the bindings alive; once those are gone, the address is simply
        // dropped.
        std::weak_ptr<CoreFfiBindings> weakBindings = bindings_;
        auto release = [weakBindings](intptr_t address) {
            if (auto bindings = weakBindings.lock())
                releaseLogged(*bindings, address);
        };
        // Each answer is one that a call waits for: none is refused, so that no call waits for ever.
        _responsePort = new ReceivePort(release, ReceivePort::Bounds::none());
        // Takes the default bounds: with 8192 events waiting, or their bytes at 32 << 20 =
        // 33554432, the next post is refused and its buffer stays with the core.
        _eventPort = new ReceivePort(release);
        logLine(QStringLiteral("ports created: response=%1, event=%2")
                    .arg(_responsePort->nativePort())
                    .arg(_eventPort->nativePort()));
        // Attached before the core learns of the host API, since a delivery without a handler
        // would release the buffer unread. Capturing a bare `this` relies on the destructor
        // closing the ports: a closed port no longer calls its handler.
        _responsePort->listen([this](intptr_t address) { handleResponse(address); });
        _eventPort->listen([this](intptr_t address) { handleEvent(address); });
        logLine(QStringLiteral("port handlers attached"));

        logLine(QStringLiteral("calling InitializeHostApi..."));
        // A nonzero return is success and 0 is failure, the reverse of the usual exit code.
        const uint8_t result = bindings_->initializeHostApi(ReceivePort::hostApiData());
        logLine(QStringLiteral("InitializeHostApi returned: ") + QString::number(result));
        if (result != 0) {
            _initialized = true;
            logLine(QStringLiteral("initialize SUCCESS"));
            co_return std::nullopt;
        }
        closePorts();
        logLine(QStringLiteral("InitializeHostApi returned 0, failure"), QStringLiteral("ERROR"));
        co_return makeError(CoreFfiErrorCode::initializeFailure, QStringLiteral("InitializeHostApi returned failure"));
    } catch (const std::exception& e) {
        closePorts();
        logLine(QStringLiteral("initialize FAILED: ") + exceptionText(e), QStringLiteral("ERROR"));
        logLine(QStringLiteral("Stack: null"), QStringLiteral("ERROR"));
        co_return makeError(CoreFfiErrorCode::initializeFailure, QStringLiteral("Failed to initialize protocol client"),
                            exceptionText(e));
    } catch (...) {
        closePorts();
        logLine(QStringLiteral("initialize FAILED: unknown exception"), QStringLiteral("ERROR"));
        logLine(QStringLiteral("Stack: null"), QStringLiteral("ERROR"));
        co_return makeError(CoreFfiErrorCode::initializeFailure, QStringLiteral("Failed to initialize protocol client"),
                            QStringLiteral("unknown exception"));
    }
}

QCoro::Task<std::optional<CoreFfiError>> ProtocolClient::initCore(core2host::InitCoreParams params)
{
    // Awaited outside the condition: this compiler never frees a task awaited inside one.
    std::optional<CoreFfiError> error = co_await initialize();
    if (error)
        co_return error;
    // initialize() succeeds without looking at the ports when it has run before; a QPointer is
    // null if its port has been destroyed since.
    if (!_responsePort || !_eventPort) {
        co_return makeError(CoreFfiErrorCode::initializeFailure,
                            QStringLiteral("ProtocolClient ports are not available"));
    }
    // The core is started once per process; a later start is a success without a second call.
    if (_coreInitialized) {
        logLine(QStringLiteral("initCore already done"));
        co_return std::nullopt;
    }
    // No suspension lies between this test and the assignment of `_coreStarting` below, so two
    // callers cannot both start the core. The params of the joining call are not used.
    if (_coreStarting) {
        // A start is under way: the core is asked once and this call gets the same outcome.
        QFuture<std::optional<CoreFfiError>> running = *_coreStarting;
        // The local copy of the future stays readable after the first caller has reset
        // `_coreStarting`.
        co_await running;
        co_return running.result();
    }
    QPromise<std::optional<CoreFfiError>> promise;
    // Published before the wait, so that an initCore() arriving meanwhile finds it and joins.
    _coreStarting = promise.future();
    promise.start();
    // Held in the coroutine frame, so the flag can still be read after the client is destroyed.
    const std::shared_ptr<bool> alive = _alive;
    std::optional<CoreFfiError> outcome = co_await startCore(std::move(params));
    // Reset before the outcome is published: a waiter that retries after a failure then begins a
    // new start instead of joining the finished one.
    if (*alive)
        _coreStarting.reset();
    promise.addResult(outcome);
    promise.finish();
    co_return outcome;
}

QCoro::Task<std::optional<CoreFfiError>> ProtocolClient::startCore(core2host::InitCoreParams params)
{
    core2host::InitCoreParams copy = params;
    // The port ids are written here, over whatever the caller had set, so the ports must exist by
    // now.
    copy.set_asynccallport(_responsePort->nativePort());
    copy.set_eventport(_eventPort->nativePort());
    // Requests stay refused until the start has answered (`_coreInitialized`), so nothing else
    // reaches the core meanwhile; the bindings outlive this client if it goes first.
    QFuture<CoreStartReply> job =
        QtConcurrent::run(&coreStartPool(), [bindings = bindings_, bytes = copy.SerializeAsString()] {
            // Runs on the pool thread with its own bindings reference and bytes. callNative() is
            // static, so no member of the client is touched here; exceptions travel back as text
            // in the reply.
            CoreStartReply reply;
            try {
                reply.failure = callNative(*bindings, &CoreFfiBindings::initCore, bytes);
            } catch (const std::exception& e) {
                reply.thrown = exceptionText(e);
            } catch (...) {
                reply.thrown = QStringLiteral("unknown exception");
            }
            return reply;
        });
    const std::shared_ptr<bool> alive = _alive;
    co_await job;
    const CoreStartReply reply = job.result();
    if (reply.thrown)
        co_return makeError(CoreFfiErrorCode::nativeCallFailure, QStringLiteral("InitCore failed"), reply.thrown);
    if (reply.failure) {
        // The core answered that it did not start: calls stay refused, a later start may retry.
        const QString message = QStringLiteral("InitCore failed: ") + *reply.failure;
        logLine(message, QStringLiteral("ERROR"));
        co_return makeError(CoreFfiErrorCode::initializeFailure, message);
    }
    // If the client is gone, only the member write is skipped; the success still reaches whoever
    // awaits it.
    if (*alive)
        _coreInitialized = true;
    co_return std::nullopt;
}

QCoro::Task<ProtocolClient::CallResult> ProtocolClient::call(core2host::FFIRequest request,
                                                             std::optional<std::chrono::milliseconds> timeout)
{
    const QString id = QString::fromStdString(request.requestid());
    if (id.isEmpty()) {
        co_return CallResult{
            std::nullopt, makeError(CoreFfiErrorCode::invalidRequest, QStringLiteral("requestId must not be empty"))};
    }
    if (_pendingRequests.contains(id)) {
        co_return CallResult{
            std::nullopt,
            makeError(CoreFfiErrorCode::duplicateRequest, QStringLiteral("Duplicate in-flight requestId: ") + id)};
    }
    if (!_coreInitialized) {
        co_return CallResult{std::nullopt,
                             makeError(CoreFfiErrorCode::initializeFailure,
                                       QStringLiteral("initCore() must complete successfully before call()"))};
    }

    // Resuming the coroutine can drop the last reference while the wake lambda of this very object
    // is still on the stack. deleteLater() keeps the object alive until that lambda has returned.
    std::shared_ptr<PendingCompletion> pending(new PendingCompletion(nextSequence_++),
                                               [](PendingCompletion* p) { p->deleteLater(); });
    // Registered before the native call, so the entry exists whenever its answer is handled.
    _pendingRequests.insert(id, pending);
    // The pointer is compared because the id may belong to a newer call by now. Say request "a"
    // times out and its answer is handled before the coroutine resumes: the entry is taken, a new
    // "a" can be inserted, and erasing by id alone would remove that one.
    auto forget = [this, &id, &pending]() {
        auto it = _pendingRequests.find(id);
        if (it != _pendingRequests.end() && it.value() == pending)
            _pendingRequests.erase(it);
    };

    std::optional<QString> nativeFailure;
    try {
        // Only an exception counts as a failure here; the answer comes through the response port.
        callNative(*bindings_, &CoreFfiBindings::ffiRequest, request.SerializeAsString());
    } catch (const std::exception& e) {
        nativeFailure = exceptionText(e);
    } catch (...) {
        nativeFailure = QStringLiteral("unknown exception");
    }
    if (nativeFailure) {
        forget();
        co_return CallResult{
            std::nullopt,
            makeError(CoreFfiErrorCode::nativeCallFailure, QStringLiteral("FFIRequest failed"), nativeFailure)};
    }

    // Started after the native call has returned, so time spent inside it does not count. Without
    // a limit the call waits until an answer arrives or failAllPending() runs.
    if (timeout)
        pending->startTimer(*timeout);
    std::optional<QString> waitFailure;
    try {
        co_await *pending;
    } catch (const std::exception& e) {
        waitFailure = exceptionText(e);
    } catch (...) {
        waitFailure = QStringLiteral("unknown exception");
    }
    if (waitFailure) {
        forget();
        co_return CallResult{std::nullopt,
                             makeError(CoreFfiErrorCode::nativeCallFailure,
                                       QStringLiteral("Failed while waiting for response: ") + id, waitFailure)};
    }
    if (pending->timedOut()) {
        // A timed-out entry is normally still in the table; removing it frees the id, and a late
        // answer is then only logged.
        forget();
        co_return CallResult{std::nullopt,
                             makeError(CoreFfiErrorCode::timeout, QStringLiteral("Request timed out: ") + id)};
    }
    // Needs no forget(): handleResponse() and failAllPending() take the entry out before they
    // complete it.
    co_return pending->takeResult();
}

void ProtocolClient::releaseBuffer(intptr_t address) noexcept
{
    releaseLogged(*bindings_, address);
}

std::optional<CoreFfiError> ProtocolClient::decodePortMessage(intptr_t address, google::protobuf::MessageLite& message)
{
    // There is no buffer to give back in this case, so it returns ahead of the release below.
    if (address == 0) {
        return makeError(CoreFfiErrorCode::nativeCallFailure,
                         QStringLiteral("Received non-pointer native port payload"));
    }
    std::optional<CoreFfiError> error;
    try {
        // As the buffer's size is unknown, the announced length has only the ceiling of 67108864
        // bytes to be checked against.
        const PortPayloadResult result =
            decodePortPayload(reinterpret_cast<const uint8_t*>(address), kPortBufferSizeUnknown, message);
        QString cause;
        switch (result.status) {
        case PortPayloadStatus::ok: break;
        case PortPayloadStatus::tooLarge:
            cause = QStringLiteral("announced length %1 exceeds the limit of %2 bytes")
                        .arg(result.length)
                        .arg(kMaxPortPayloadBytes);
            break;
        case PortPayloadStatus::parseFailed:
            cause = QStringLiteral("not a valid ") + QString::fromStdString(message.GetTypeName());
            break;
        case PortPayloadStatus::nullAddress:
        case PortPayloadStatus::truncated: cause = QStringLiteral("truncated payload"); break;
        }
        if (result.status != PortPayloadStatus::ok) {
            error = makeError(CoreFfiErrorCode::nativeCallFailure,
                              QStringLiteral("Failed to decode native port payload"), cause);
        }
    } catch (const std::exception& e) {
        error = makeError(CoreFfiErrorCode::nativeCallFailure, QStringLiteral("Failed to decode native port payload"),
                          exceptionText(e));
    } catch (...) {
        error = makeError(CoreFfiErrorCode::nativeCallFailure, QStringLiteral("Failed to decode native port payload"));
    }
    // Reached after success and failure alike, because exceptions from the decoding are caught
    // above.
    releaseBuffer(address);
    return error;
}

void ProtocolClient::handleResponse(intptr_t address)
{
    try {
        core2host::FFIResponse response;
        if (auto error = decodePortMessage(address, response)) {
            // Without a decoded message there is no id, so the answer could belong to any waiting
            // request. Failing them all keeps the one concerned from waiting for ever; the missing
            // id below is handled likewise.
            failAllPending(*error);
            return;
        }
        const QString id = QString::fromStdString(response.requestid());
        if (id.isEmpty()) {
            failAllPending(makeError(CoreFfiErrorCode::nativeCallFailure,
                                     QStringLiteral("Received native response without requestId")));
            return;
        }
        // take() removes the entry and gives a null pointer for an unknown id. The id is thus free
        // again before the waiting coroutine resumes.
        std::shared_ptr<PendingCompletion> pending = _pendingRequests.take(id);
        if (!pending) {
            // Typically a late answer to a request that already timed out: the others still wait.
            logLine(QStringLiteral("Received uncorrelatable native response: ") + id, QStringLiteral("WARN"));
            return;
        }
        pending->complete(CallResult{std::move(response), std::nullopt});
    } catch (const std::exception& e) {
        logLine(QStringLiteral("response handler failed: ") + exceptionText(e), QStringLiteral("ERROR"));
    } catch (...) {
        logLine(QStringLiteral("response handler failed"), QStringLiteral("ERROR"));
    }
}

void ProtocolClient::handleEvent(intptr_t address)
{
    try {
        core2host::Event event;
        if (decodePortMessage(address, event))
            return; // an undecodable event is dropped
        // The core's buffer has already been released at this point; the stream receives the
        // decoded event.
        events_->add(std::move(event));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("event handler failed: ") + exceptionText(e), QStringLiteral("ERROR"));
    } catch (...) {
        logLine(QStringLiteral("event handler failed"), QStringLiteral("ERROR"));
    }
}

void ProtocolClient::failAllPending(const CoreFfiError& error)
{
    if (_pendingRequests.isEmpty())
        return;
    // The copied pointers keep the completions alive once the table is cleared, and completing
    // them does not depend on the table.
    std::vector<std::shared_ptr<PendingCompletion>> snapshot;
    snapshot.reserve(_pendingRequests.size());
    for (const auto& pending : std::as_const(_pendingRequests))
        snapshot.push_back(pending);
    _pendingRequests.clear();
    // QHash has no fixed order, so the requests are put back in the order they were made:
    // sequences 7, 4, 5 fail as 4, 5, 7, and their coroutines are woken in that order.
    std::sort(snapshot.begin(), snapshot.end(),
              [](const auto& a, const auto& b) { return a->sequence() < b->sequence(); });
    for (const auto& pending : snapshot)
        pending->complete(CallResult{std::nullopt, error});
}

} // namespace pelu
