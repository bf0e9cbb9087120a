#include "foundation/unawaited_task.h"

#include <exception>

#include "foundation/console_line.h"
#include "foundation/exception_text.h"

namespace pelu {

namespace {

UnawaitedErrorReporter& reporterSlot()
{
    static UnawaitedErrorReporter reporter;
    return reporter;
}

void reportFailure(const QString& what, const std::exception_ptr& error)
{
    const QString message = exceptionText(error);
    consoleLog(QStringLiteral("unawaited"), QStringLiteral("ERROR"),
               what + QStringLiteral(" 未处理的异步错误: ") + message);
    if (const UnawaitedErrorReporter& reporter = reporterSlot()) {
        try {
            reporter(exceptionTypeName(error), message);
        } catch (...) {
            // A failing reporter must not end the task's clean-up.
        }
    }
}

// Holds `task` until it ends; its own frame ends with it.
QCoro::Task<void> guard(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportFailure(what, std::current_exception());
    }
}

} // namespace

void setUnawaitedErrorReporter(UnawaitedErrorReporter reporter)
{
    reporterSlot() = std::move(reporter);
}

void startUnawaited(QCoro::Task<void> task, const QString& what)
{
    // An eager task that already ended has its result stored; guard() reads it at once.
    [[maybe_unused]] auto running = guard(std::move(task), what);
}

} // namespace pelu
