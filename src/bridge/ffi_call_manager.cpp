/*
 * Brings the bridge up in a fixed order (protocol client, event streams, core) and reduces the
 * outcomes of starts and calls to AppError values. init() guards the sequence so that overlapping
 * callers share one run, while runInit() performs it and stops at the first stage that reports an
 * error. call() passes a request to CoreFfi and checks the result in layers: bridge error, absent
 * response, then the error code inside the response. Exceptions from CoreFfi calls are caught and
 * become errors too. The state shared between calls is _initialized and inFlight_, neither guarded
 * by a lock.
 */
#include "bridge/ffi_call_manager.h"

#include "bridge/core_ffi.h"
#include "bridge/ffi_event_stream.h"
#include "bridge/helpers/default_download_path_helper.h"
#include "bridge/helpers/device_name_helper.h"
#include "foundation/console_line.h"
#include "foundation/exception_text.h"
#include "foundation/log_layout.h"
#include "foundation/platform/known_folders.h"
#include "foundation/platform/platform_info.h"
#include "i18n/translations.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPromise>

#include <exception>
#include <stdexcept>

namespace pelu {
namespace {

// How this machine presents itself to the core.
core2host_entity::DevicePlatform hostDevicePlatform()
{
    const QString os = PlatformInfo::instance().osName();
    if (os == QLatin1String("windows"))
        return core2host_entity::PLATFORM_WINDOWS;
    if (os == QLatin1String("macos"))
        return core2host_entity::PLATFORM_MACOS;
    if (os == QLatin1String("linux"))
        return core2host_entity::PLATFORM_LINUX;
    // An unrecognised system name is not an error; the machine is presented as "other".
    return core2host_entity::PLATFORM_OTHER;
}

} // namespace

FFICallManager& FFICallManager::instance()
{
    static auto* manager = new FFICallManager; // never torn down
    return *manager;
}

void FFICallManager::_ffiLog(const QString& message, const QString& level)
{
    consoleLog(QStringLiteral("FFICallManager"), level, message);
}

QCoro::Task<FFICallManager::InitResult> FFICallManager::init()
{
    _ffiLog(QStringLiteral("init START, _initialized=") +
            (_initialized ? QStringLiteral("true") : QStringLiteral("false")));
    // Set only after a fully successful start, so a failed one can be tried again by calling
    // init() once more.
    if (_initialized) {
        _ffiLog(QStringLiteral("already initialized, returning"));
        co_return InitResult{AppError::_ok, AppError::_ok};
    }
    if (inFlight_) {
        _ffiLog(QStringLiteral("init already running, waiting for it"));
        // A copy is awaited because the running start resets inFlight_ before it publishes its
        // result, which would leave a reference to the optional's content dangling.
        QFuture<InitResult> running = *inFlight_;
        co_return co_await running;
    }

    QPromise<InitResult> promise;
    // Must be stored before the first co_await: once this coroutine suspends, another init() may
    // enter, and it has to find the running start.
    inFlight_ = promise.future();
    promise.start();
    const InitResult result = co_await runInit();
    // Cleared before the result is published, so a waiter that sees a failure and calls init()
    // again begins a new start instead of joining the finished one.
    inFlight_.reset();
    promise.addResult(result);
    promise.finish();
    co_return result;
}

QCoro::Task<FFICallManager::InitResult> FFICallManager::runInit()
{
    _ffiLog(QStringLiteral("CoreFfi.initialize..."));
    std::optional<CoreFfiError> outcome;
    try {
        outcome = co_await CoreFfi::initialize();
        _ffiLog(QStringLiteral("CoreFfi.initialize returned: ") +
                (outcome ? QStringLiteral("CoreFfiError") : QStringLiteral("null")));
    } catch (...) {
        const QString text = exceptionText(std::current_exception());
        _ffiLog(QStringLiteral("CoreFfi.initialize threw: ") + text, QStringLiteral("ERROR"));
        _ffiLog(QStringLiteral("Stack: null"), QStringLiteral("ERROR"));
        // A thrown exception is put into the same form as a returned error, so the single mapping
        // below serves both.
        outcome = CoreFfiError{CoreFfiErrorCode::initializeFailure, QStringLiteral("CoreFfi.initialize threw: ") + text,
                               text, std::nullopt};
    }

    const AppError bridgeError = _mapCoreFfiError(outcome);
    if (!bridgeError.isOk()) {
        _ffiLog(QStringLiteral("FFI 初始化失败，提前返回: ") + bridgeError.messageOrNull(), QStringLiteral("ERROR"));
        // The second half is OK here although the core was never started, so callers have to look
        // at the bridge half too before taking the start as successful.
        co_return InitResult{bridgeError, AppError::_ok};
    }

    _ffiLog(QStringLiteral("FFIEventStream.instance.init..."));
    // The listeners are wired before the core starts because CoreFfiEventStream drops events added
    // while nobody listens; the other order could lose the earliest ones.
    co_await FFIEventStream::instance().init();
    _ffiLog(QStringLiteral("FFIEventStream ready"));

    _ffiLog(QStringLiteral("_initCore..."));
    const AppError coreError = co_await _initCore();
    _ffiLog(QStringLiteral("_initCore returned: ") + coreError.toString());

    if (coreError.isOk()) {
        _initialized = true;
        _ffiLog(QStringLiteral("init completed successfully"));
    } else {
        _ffiLog(QStringLiteral("init failed with coreInitError: ") + coreError.messageOrNull(),
                QStringLiteral("ERROR"));
    }
    co_return InitResult{bridgeError, coreError};
}

QCoro::Task<QString> FFICallManager::_getDeviceName()
{
    co_return co_await DeviceNameHelper::getSystemDeviceName();
}

QCoro::Task<core2host::InitCoreParams> FFICallManager::buildInitCoreParams()
{
    // The database path and the core's log directory both derive from this folder, so without it
    // the start cannot go on. The exception ends up in _initCore(), which turns it into
    // FFI_INITIALIZE_ERROR.
    const QString documents = KnownFolders::instance().documents();
    if (documents.isEmpty())
        throw std::runtime_error("the documents folder is not available");
    const QString deviceName = co_await _getDeviceName();
    const QString downloadPath = co_await DefaultDownloadPathHelper::resolveDefaultDownloadPath();

    core2host::InitCoreParams params;
    params.set_asynccallport(0);
    params.set_eventport(0);
    params.set_devicename(deviceName.toStdString());
    params.set_deviceplatform(hostDevicePlatform());
    // Qt keeps paths with forward slashes; on Windows "C:/Data/in" becomes "C:\Data\in" here,
    // while on other systems the text stays as it is.
    params.set_downloadpath(QDir::toNativeSeparators(downloadPath).toStdString());
    params.set_dbdirpath(QDir::toNativeSeparators(documents).toStdString());
    params.set_logdirpath(QDir::toNativeSeparators(logfiles::coreLogDir(documents)).toStdString());
    params.set_enablehostlogpush(false);
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    co_return params;
}

QCoro::Task<AppError> FFICallManager::_initCore()
{
    std::optional<QString> failure;
    try {
        core2host::InitCoreParams params = co_await buildInitCoreParams();
        auto start = CoreFfi::initCore(std::move(params));
        const std::optional<CoreFfiError> error = co_await start;
        co_return _mapCoreFfiError(error);
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    // Every path through the try block returns, so this line is reached only after the handler has
    // set `failure`, and dereferencing it is valid.
    co_return AppError{AppErrorCode::FFI_INITIALIZE_ERROR, t().ffi().initCoreFailed({.error = *failure}), std::nullopt};
}

QCoro::Task<Result<core2host::FFIResponse>> FFICallManager::call(core2host::FFIRequest request,
                                                                 std::optional<std::chrono::milliseconds> timeout)
{
    std::optional<QString> failure;
    try {
        auto pending = CoreFfi::call(std::move(request), timeout);
        auto [response, error] = co_await pending;
        // The bridge error is tested first, since it explains why there is no usable response.
        if (error)
            co_return Result<core2host::FFIResponse>{std::nullopt, _mapCoreFfiError(error)};
        if (!response) {
            // No message is given, so messageOrNull() shows "null" for this case.
            co_return Result<core2host::FFIResponse>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}};
        }
        // A request that was delivered and answered can still have failed inside the core; the
        // response's metadata tells.
        AppError responseError = _buildResponseError(*response);
        if (responseError.isOk()) {
            co_return Result<core2host::FFIResponse>{std::move(response), AppError::_ok};
        }
        // The response is dropped along with its payload, which keeps the Result rule that a value
        // is present only with an OK code.
        co_return Result<core2host::FFIResponse>{std::nullopt, std::move(responseError)};
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    co_return Result<core2host::FFIResponse>{
        std::nullopt,
        AppError{AppErrorCode::FFI_CALL_ERROR, t().ffi().responseException({.error = *failure}), std::nullopt}};
}

AppError FFICallManager::_mapCoreFfiError(const std::optional<CoreFfiError>& error)
{
    // An empty optional is how CoreFfi reports success.
    if (!error)
        return AppError::_ok;
    AppErrorCode code = AppErrorCode::FFI_CALL_ERROR;
    switch (error->code) {
    case CoreFfiErrorCode::initializeFailure: code = AppErrorCode::FFI_INITIALIZE_ERROR; break;
    case CoreFfiErrorCode::invalidRequest: code = AppErrorCode::FFI_CALL_REQUEST_INVALID; break;
    case CoreFfiErrorCode::duplicateRequest: code = AppErrorCode::FFI_CALL_REQUEST_DUPLICATE; break;
    case CoreFfiErrorCode::timeout: code = AppErrorCode::FFI_CALL_REQUEST_TIMEOUT; break;
    case CoreFfiErrorCode::nativeCallFailure: code = AppErrorCode::FFI_CALL_ERROR; break;
    }
    return AppError{code, error->message, error->stackTrace};
}

AppError FFICallManager::_buildResponseError(const core2host::FFIResponse& response)
{
    // A response without metadata counts as a success, the same as one with an explicit OK code.
    if (!response.has_metadata() || response.metadata().errcode() == core2host::OK) {
        return AppError::_ok;
    }
    const core2host::FFIErrorCode errCode = response.metadata().errcode();
    // Protobuf returns an empty name for a number its enum does not define, as a newer core might
    // send. The number then stands in: code 99 would read "FFI error: 99".
    QString name = QString::fromStdString(core2host::FFIErrorCode_Name(errCode));
    if (name.isEmpty())
        name = QString::number(static_cast<int>(errCode));
    const QString detail = QString::fromStdString(response.metadata().errinfo()).trimmed();
    QString message = QStringLiteral("FFI error: ") + name;
    if (!detail.isEmpty())
        message += QStringLiteral(", ") + detail;
    // Only PARAM_ERROR puts the blame on the request. With errinfo " bad port " the result is
    // FFI_CALL_REQUEST_INVALID and "FFI error: PARAM_ERROR, bad port"; other failures become
    // FFI_CALL_ERROR.
    const AppErrorCode code =
        errCode == core2host::PARAM_ERROR ? AppErrorCode::FFI_CALL_REQUEST_INVALID : AppErrorCode::FFI_CALL_ERROR;
    return AppError{code, message, std::nullopt};
}

} // namespace pelu
