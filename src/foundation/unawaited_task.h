#pragma once

#include <functional>
#include <utility>

#include <QString>
#include <qcoro/qcorotask.h>

namespace pelu {

// Receives the failure of a task that nobody awaits: a type name and a message.
using UnawaitedErrorReporter = std::function<void(const QString& errorType, const QString& message)>;

// Installed once by the start-up (the monitoring hook); without one a failure is only logged.
void setUnawaitedErrorReporter(UnawaitedErrorReporter reporter);

// Lets `task` run to its end without an awaiting caller. An exception it throws is caught,
// written to the console ("<what> 未处理的异步错误: <message>", tag "unawaited", ERROR) and
// handed to the reporter, instead of vanishing inside the task. `what` names the work in that
// line. Use it for every coroutine started without co_await (a tap's action, a launch step).
void startUnawaited(QCoro::Task<void> task, const QString& what);

template <typename T> void startUnawaited(QCoro::Task<T> task, const QString& what)
{
    startUnawaited([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task)), what);
}

} // namespace pelu
