#pragma once

#include <QString>

#include <optional>

namespace pelu {

enum class CoreFfiErrorCode {
    initializeFailure,
    invalidRequest,
    duplicateRequest,
    timeout,
    nativeCallFailure,
};

// A failure of the bridge to the core. `cause` is the text of the exception behind it, when
// there was one.
struct CoreFfiError {
    CoreFfiErrorCode code = CoreFfiErrorCode::nativeCallFailure;
    QString message;
    std::optional<QString> cause;
    std::optional<QString> stackTrace;
};

} // namespace pelu
