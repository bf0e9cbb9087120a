#pragma once

#include "bridge/app_error.h"
#include "bridge/ffi_operations.h"
#include "core2host/ffi.pb.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace pelu {

// One coroutine per core operation (see ffi_operations.h). Each answers (payload, OK) or
// (nothing, the error); none throws.
class IFFICaller {
public:
    virtual ~IFFICaller() = default;

#define PELU_DECLARE_FFI_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                          \
    virtual QCoro::Task<Result<core2host::Resp>> method(core2host::Req request) = 0;
    PELU_FFI_OPERATIONS(PELU_DECLARE_FFI_OPERATION)
#undef PELU_DECLARE_FFI_OPERATION
};

// Random request ids.
class IDGen {
public:
    // A new random (version 4) UUID in its 36-character text form.
    static QString uuidV4();
};

// Wraps each request in an envelope with a fresh id, logs it before and after, and checks that
// the answer carries the operation's payload.
class FFICaller final : public IFFICaller {
public:
    static FFICaller& instance();

#define PELU_DECLARE_FFI_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                          \
    QCoro::Task<Result<core2host::Resp>> method(core2host::Req request) override;
    PELU_FFI_OPERATIONS(PELU_DECLARE_FFI_OPERATION)
#undef PELU_DECLARE_FFI_OPERATION

    // Sends one envelope through FFICallManager and logs the request and its outcome. A success
    // without the `expected` payload member is turned into FFI_CALL_ERROR and logged as an error.
    QCoro::Task<Result<core2host::FFIResponse>> _callWithLogging(core2host::FFIRequest envelope, QString operation,
                                                                 std::optional<std::chrono::milliseconds> timeout,
                                                                 core2host::FFIResponse::ResponseCase expected);

    static QString _buildRequestSummary(const core2host::FFIRequest& envelope, const QString& operation);
    static QString _buildResponseSummary(const core2host::FFIResponse& response, const QString& operation);

    // The message given to an answer that lacks the operation's payload.
    static QString missingPayloadMessage();

private:
    FFICaller() = default;
};

// Everything outside the bridge reaches the caller here.
class FFICallerFactory {
public:
    static FFICallerFactory& instance();

    IFFICaller& caller();
    // Tests: puts another caller in place; nullptr restores FFICaller::instance().
    void setCallerForTesting(IFFICaller* caller);

private:
    FFICallerFactory() = default;
    IFFICaller* override_ = nullptr;
};

} // namespace pelu
