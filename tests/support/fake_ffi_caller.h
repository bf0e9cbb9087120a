/*
 * Expands PELU_FFI_OPERATIONS into one coroutine override per operation, each with a settable
 * handler and a vector of its requests. A call is recorded before it is answered, so a test can
 * check what was asked even when no handler was set. okResult and errorResult build the answers
 * that handlers return.
 */
#pragma once

// A core caller for holder tests: each operation answers through its handler, or fails with
// "not faked". Every request is recorded by operation name.

#include "bridge/ffi_caller.h"

#include <QStringList>

#include <functional>

namespace pelu::testing {

class FakeFFICaller final : public IFFICaller {
public:
    // Shared by the operations, so it keeps their order relative to each other; a Requests vector
    // keeps order only within its own operation.
    QStringList calls;

// The handler is copied into the coroutine frame because a lambda coroutine reads its captures
// from the lambda object: replacing the member during a suspended call would otherwise destroy
// them.
#define PELU_FAKE_HANDLER(Name, method, field, Req, Resp, timeoutMs)                                                   \
    std::function<QCoro::Task<Result<core2host::Resp>>(core2host::Req)> method##Handler;                               \
    std::vector<core2host::Req> method##Requests;                                                                      \
    QCoro::Task<Result<core2host::Resp>> method(core2host::Req request) override                                       \
    {                                                                                                                  \
        calls << QStringLiteral(#Name);                                                                                \
        method##Requests.push_back(request);                                                                           \
        if (!method##Handler)                                                                                          \
            co_return Result<core2host::Resp>{                                                                         \
                std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("not faked"), {}}};                \
        auto handler = method##Handler;                                                                                \
        co_return co_await handler(std::move(request));                                                                \
    }
    PELU_FFI_OPERATIONS(PELU_FAKE_HANDLER)
#undef PELU_FAKE_HANDLER
};

// Called without an argument, it wraps a default-constructed response, and the caller must name
// Resp.
template <typename Resp> Result<Resp> okResult(Resp response = {})
{
    return Result<Resp>{std::move(response), AppError{}};
}

// Uses the same code as an unfaked call, so only the message tells them apart.
template <typename Resp> Result<Resp> errorResult(const QString& message)
{
    return Result<Resp>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, message, {}}};
}

} // namespace pelu::testing
