#pragma once

#include "bridge/app_error.h"
#include "bridge/core_ffi_error.h"
#include "core2host/ffi.pb.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace pelu {

// Starts the bridge and the core, and turns every outcome of a call into an AppError.
class FFICallManager {
public:
    // (bridge error, core error)
    using InitResult = std::pair<AppError, AppError>;

    static FFICallManager& instance();
    FFICallManager(const FFICallManager&) = delete;
    FFICallManager& operator=(const FFICallManager&) = delete;

    // Opens the protocol client, wires the event streams and starts the core. Runs at most one
    // start at a time: a call while one is running waits for it and gets its result.
    QCoro::Task<InitResult> init();
    // The response is present exactly when the code is OK. Never throws.
    QCoro::Task<Result<core2host::FFIResponse>> call(core2host::FFIRequest request,
                                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    bool isInitialized() const { return _initialized; }

    // The start parameters of this machine (the port ids are left 0). Throws when a folder or
    // the device name cannot be had.
    static QCoro::Task<core2host::InitCoreParams> buildInitCoreParams();
    QCoro::Task<AppError> _initCore();
    static AppError _mapCoreFfiError(const std::optional<CoreFfiError>& error);
    static AppError _buildResponseError(const core2host::FFIResponse& response);
    static QCoro::Task<QString> _getDeviceName();
    // One console line tagged "FFICallManager"; never reaches the log files.
    static void _ffiLog(const QString& message, const QString& level = QStringLiteral("INFO"));

private:
    FFICallManager() = default;
    QCoro::Task<InitResult> runInit();

    bool _initialized = false;
    std::optional<QFuture<InitResult>> inFlight_;
};

} // namespace pelu
