#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace pelu {

enum class AppErrorCode {
    OK,
    FFI_INITIALIZE_ERROR,
    FFI_CALL_ERROR,
    FFI_CALL_REQUEST_INVALID,
    FFI_CALL_REQUEST_DUPLICATE,
    FFI_CALL_REQUEST_TIMEOUT,
};

// "AppErrorCode." followed by the value's name.
QString appErrorCodeText(AppErrorCode code);

// The outcome of every request to the core and of its start. Callers test `code` only.
struct AppError {
    AppErrorCode code = AppErrorCode::OK;
    std::optional<QString> message = std::nullopt;
    std::optional<QString> stackTrace = std::nullopt;

    // The shared success value.
    static const AppError _ok;

    bool isOk() const { return code == AppErrorCode::OK; }
    // "AppError(code: AppErrorCode.X\nmessage: ...\nstackTrace: ...\n)", absent parts as "null".
    QString toString() const;
    // The message, or "null" when there is none.
    QString messageOrNull() const { return message.value_or(QStringLiteral("null")); }

    friend bool operator==(const AppError&, const AppError&) = default;
};

// A result of an operation that can fail: the value is present exactly when the code is OK.
template <typename T> using Result = std::pair<std::optional<T>, AppError>;

} // namespace pelu
