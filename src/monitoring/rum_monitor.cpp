#include "monitoring/rum_monitor.h"

#include <cstdio>

namespace pelu {

namespace {
struct RumState {
    bool initialized = false;
    bool client = false;
};

RumState& rumState()
{
    static RumState state;
    return state;
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}
} // namespace

QString RumConfig::rumReportId()
{
    return QStringLiteral(PELU_RUM_REPORT_ID);
}

QCoro::Task<void> RumMonitor::init()
{
    RumState& state = rumState();
    if (state.initialized)
        co_return;
    state.initialized = true;
    if (RumConfig::rumReportId().isEmpty()) {
        printLine(QStringLiteral("[RumMonitor] 未配置上报 ID（RumConfig.rumReportId），跳过 RUM 初始化"));
        co_return;
    }
    // The monitoring client is not part of this build; without it every report is dropped.
    co_return;
}

QCoro::Task<void> RumMonitor::setDeviceContext(std::optional<QString>)
{
    if (!rumState().client)
        co_return;
    co_return;
}

void RumMonitor::reportLog(const QString& name, const QVariantMap& data)
{
    enqueue(name, data, false);
}

void RumMonitor::reportErrorLog(const QString& name, const QVariantMap& data)
{
    enqueue(name, data, true);
}

void RumMonitor::reportError(const QString& errorType, const QString& message, const QString& stack)
{
    enqueue(QStringLiteral("unhandled_error"),
            {{QStringLiteral("error_type"), errorType},
             {QStringLiteral("message"), message},
             {QStringLiteral("stack"), stack}},
            true);
}

bool RumMonitor::hasClient()
{
    return rumState().client;
}
bool RumMonitor::isInitialized()
{
    return rumState().initialized;
}

void RumMonitor::enqueue(const QString& name, const QVariantMap&, bool)
{
    if (!rumState().client || name.isEmpty())
        return;
}

} // namespace pelu
