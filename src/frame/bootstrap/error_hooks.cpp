/*
 * Installs process-wide error hooks and sends what they catch to RumMonitor::reportError. Qt
 * messages, QML warnings and failures of un-awaited tasks go through reportErrorOnGuiThread, which
 * picks a direct or a queued call by thread. The terminate handler reports directly, since the
 * process is about to end. The handlers replaced at installation are kept in two static slots and
 * are still called.
 */
#include "frame/bootstrap/error_hooks.h"

#include <exception>
#include <typeinfo>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QThread>

#include "foundation/exception_text.h"
#include "foundation/unawaited_task.h"
#include "monitoring/rum_monitor.h"

namespace pelu {

namespace {

QtMessageHandler& previousMessageHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

std::terminate_handler& previousTerminate()
{
    static std::terminate_handler handler = nullptr;
    return handler;
}

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The earlier handler runs first, so the message is printed before it is reported; after a
    // fatal message Qt ends the process once this handler returns.
    if (QtMessageHandler previous = previousMessageHandler())
        previous(type, context, message);
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        const QString where =
            context.file ? QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line) : QString();
        reportErrorOnGuiThread(QStringLiteral("QtMessage"), message, where);
    }
}

void uncaughtErrorHandler()
{
    // Null when std::terminate was called without an active exception; then nothing is reported.
    const std::exception_ptr error = std::current_exception();
    if (error)
        RumMonitor::reportError(exceptionTypeName(error), exceptionText(error), QString());
    if (std::terminate_handler previous = previousTerminate())
        previous();
    std::abort();
}

} // namespace

void reportErrorOnGuiThread(const QString& errorType, const QString& message, const QString& stack)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue to, so the report is made on
    // the calling thread.
    if (!app || QThread::currentThread() == app->thread()) {
        RumMonitor::reportError(errorType, message, stack);
        return;
    }
    QMetaObject::invokeMethod(
        app, [errorType, message, stack] { RumMonitor::reportError(errorType, message, stack); }, Qt::QueuedConnection);
}

void _installRumErrorHooks()
{
    static bool installed = false;
    if (installed)
        return;
    // A second installation would get frameworkMessageHandler back as the previous handler, and it
    // would then call itself without end.
    installed = true;
    previousMessageHandler() = qInstallMessageHandler(frameworkMessageHandler);
    previousTerminate() = std::set_terminate(uncaughtErrorHandler);
    setUnawaitedErrorReporter([](const QString& errorType, const QString& message) {
        reportErrorOnGuiThread(errorType, message, QString());
    });
}

void routeQmlWarningsToMonitoring(QQmlEngine& engine)
{
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) {
            const QString where = warning.url().isValid()
                ? QStringLiteral("%1:%2").arg(warning.url().toString()).arg(warning.line())
                : QString();
            reportErrorOnGuiThread(QStringLiteral("QmlError"), warning.description(), where);
        }
    });
}

} // namespace pelu
