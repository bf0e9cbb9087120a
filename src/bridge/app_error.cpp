/*
 * Turns error codes and whole AppError values into readable text, and holds the shared success
 * value that the bridge hands back.
 */
#include "bridge/app_error.h"

namespace pelu {

const AppError AppError::_ok{};

QString appErrorCodeText(AppErrorCode code)
{
    // Starting from "OK" keeps the pointer valid when no case matches; such a value reads as
    // "AppErrorCode.OK", so a new enumerator needs its own case here.
    const char* name = "OK";
    switch (code) {
    case AppErrorCode::OK: name = "OK"; break;
    case AppErrorCode::FFI_INITIALIZE_ERROR: name = "FFI_INITIALIZE_ERROR"; break;
    case AppErrorCode::FFI_CALL_ERROR: name = "FFI_CALL_ERROR"; break;
    case AppErrorCode::FFI_CALL_REQUEST_INVALID: name = "FFI_CALL_REQUEST_INVALID"; break;
    case AppErrorCode::FFI_CALL_REQUEST_DUPLICATE: name = "FFI_CALL_REQUEST_DUPLICATE"; break;
    case AppErrorCode::FFI_CALL_REQUEST_TIMEOUT: name = "FFI_CALL_REQUEST_TIMEOUT"; break;
    }
    return QStringLiteral("AppErrorCode.") + QLatin1String(name);
}

QString AppError::toString() const
{
    return QStringLiteral("AppError(code: ") + appErrorCodeText(code) + QStringLiteral("\nmessage: ") +
        message.value_or(QStringLiteral("null")) + QStringLiteral("\nstackTrace: ") +
        stackTrace.value_or(QStringLiteral("null")) + QStringLiteral("\n)");
}

} // namespace pelu
