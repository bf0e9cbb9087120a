/*
 * Collects monitoring reports and passes them to the monitoring client without holding up the
 * caller. The static methods share one state object, made on first use. init() builds the client
 * when a report identifier is configured; setDeviceContext() does nothing before that, so it
 * belongs after init() has finished. Each report goes through enqueue(), which turns it into
 * finished JSON and starts a chain of zero-delay timers; drainStep() then works through the queue.
 * Calls need to come from the application object's thread, where the drain runs, since no lock
 * guards the state.
 */
#include "monitoring/rum_monitor.h"

#include <cstdio>
#include <deque>
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

#include "bridge/helpers/package_info_helper.h"
#include "foundation/platform/platform_info.h"
#include "monitoring/halvo_core.h"
#include "monitoring/page_navigator_observer.h"

namespace pelu {

namespace {

enum class RumLogLevel { info, error };

// The payload is complete when queued, so a later change of the device context does not reach
// reports already waiting.
struct RumQueuedLog {
    RumLogLevel level;
    halvo::Json payload;
};

struct RumState {
    // Owned by the application object, so that it goes before the network does.
    QPointer<halvo::Halvo> client;
    bool initialized = false;
    std::deque<RumQueuedLog> logQueue;
    // True from the first queued report until a step finds nothing to send; enqueue() starts no
    // second timer chain meanwhile.
    bool draining = false;
    std::optional<RumDeviceContext> deviceContext;
    RumMonitor::ReportObserver observer;
    TimerSource* timers = nullptr;
};

RumState& rumState()
{
    static RumState state;
    return state;
}

// The facade's diagnostics go to the console only.
void printLine(const QString& line)
{
    // The named array keeps the UTF-8 bytes alive while fprintf reads the pointer.
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    // Without the flush, lines could sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

// Converts to local time first, so a UTC input may change its date as well as its hour. Padding
// fixes the width: March gives "03" and 7 ms gives "007".
QString formatRumLocalTimestamp(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6:%7")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'))
        .arg(clock.second(), 2, 10, QLatin1Char('0'))
        .arg(clock.msec(), 3, 10, QLatin1Char('0'));
}

RumDeviceContext RumDeviceContext::current()
{
#ifdef Q_OS_WIN
    return RumDeviceContext{PlatformInfo::instance().osName(), sanitise(QSysInfo::prettyProductName()),
                            sanitise(QSysInfo::kernelVersion())};
#else
    // Only Windows names its product and version; no more about the machine is sent elsewhere.
    return RumDeviceContext{PlatformInfo::instance().osName(), QStringLiteral("unknown"), QStringLiteral("unknown")};
#endif
}

// Replaces one character by one, so the length stays the same: "a=b;c" becomes "a_b_c".
QString RumDeviceContext::sanitise(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char(';') || c == QLatin1Char('=') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            c = QLatin1Char('_');
        }
    }
    return out;
}

halvo::Json RumDeviceContext::toJson() const
{
    return halvo::Json{{"platform", platform.toStdString()}, {"model", model.toStdString()}, {"os", os.toStdString()}};
}

// The three-argument arg() fills all markers in one pass, so a "%2" inside the platform name stays
// as text.
QString RumDeviceContext::toString() const
{
    return QStringLiteral("{platform: %1, model: %2, os: %3}").arg(platform, model, os);
}

QCoro::Task<void> RumMonitor::init()
{
    RumState& state = rumState();
    if (state.initialized)
        co_return;
    // Set before the first co_await, so a second call made while the package information is
    // loading returns instead of building another client.
    state.initialized = true;
    if (RumConfig::rumReportId().isEmpty()) {
        printLine(QStringLiteral("[RumMonitor] 未配置上报 ID（RumConfig.rumReportId），跳过 RUM 初始化"));
        co_return;
    }
    const PackageInfo package = co_await PackageInfoHelper::getPackageInfo();
    halvo::Config config(halvo::RumRegion::china, package.version);
    config.timers = state.timers;
    state.client = new halvo::Halvo(std::move(config), QCoreApplication::instance());
    halvo::PageNavigatorObserver::instance().init(state.client);
    printLine(QStringLiteral("[RumMonitor] RUM 初始化完成, version=") + package.version +
              QStringLiteral(", region=china"));
}

QCoro::Task<void> RumMonitor::setDeviceContext(std::optional<QString> deviceId)
{
    RumState& state = rumState();
    if (!state.client)
        co_return;
    try {
        const RumDeviceContext context = RumDeviceContext::current();
        // Stored before setConfig(), so reports made from now on carry the context even if that
        // call throws.
        state.deviceContext = context;
        // An empty identifier counts as none given.
        if (deviceId && deviceId->isEmpty())
            deviceId.reset();
        state.client->setConfig(context.platform, context.model, context.os, deviceId);
        printLine(QStringLiteral("[RumMonitor] 设备上下文已绑定: ") + context.toString());
    } catch (const std::exception& e) {
        printLine(QStringLiteral("[RumMonitor] setDeviceContext failed: ") + QString::fromUtf8(e.what()));
    }
}

void RumMonitor::reportLog(const QString& name, const RumData& data)
{
    enqueue(name, data, false);
}

void RumMonitor::reportErrorLog(const QString& name, const RumData& data)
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

// The guarded pointer turns null when the application object deletes the client, so the answer can
// go back to false.
bool RumMonitor::hasClient()
{
    return rumState().client != nullptr;
}
// True from the first init() call on, even when no client came of it; hasClient() tells whether
// reports are taken.
bool RumMonitor::isInitialized()
{
    return rumState().initialized;
}
halvo::Halvo* RumMonitor::client()
{
    return rumState().client;
}
std::size_t RumMonitor::queuedCount()
{
    return rumState().logQueue.size();
}

void RumMonitor::setReportObserverForTesting(ReportObserver observer)
{
    rumState().observer = std::move(observer);
}

// Not owned: init() copies the pointer into the client's configuration, so the source has to live
// as long as the client may use it.
void RumMonitor::setTimerSourceForTesting(TimerSource* timers)
{
    rumState().timers = timers;
}

void RumMonitor::enqueue(const QString& name, const RumData& data, bool error)
{
    RumState& state = rumState();
    // The observer runs ahead of the checks below, so it also sees reports that are then dropped
    // for lack of a client, an empty name or a full queue.
    if (state.observer)
        state.observer(name, data);
    if (!state.client || name.isEmpty())
        return;
    // With 200 waiting, the new report is dropped and the older ones stay.
    if (state.logQueue.size() >= kQueueLimit)
        return;
    try {
        halvo::Json item = halvo::Json::object();
        item["event"] = name.toStdString();
        // Stamped when the report is made, not when it is sent.
        item["timestamp"] = formatRumLocalTimestamp(QDateTime::currentDateTime()).toStdString();
        if (state.deviceContext)
            item["device"] = state.deviceContext->toJson();
        halvo::Json values = halvo::Json::object();
        for (const auto& [key, value] : data.entries())
            values[key.toStdString()] = halvo::toJson(value);
        item["data"] = std::move(values);
        state.logQueue.push_back(RumQueuedLog{error ? RumLogLevel::error : RumLogLevel::info, std::move(item)});
        if (!state.draining) {
            state.draining = true;
            QTimer::singleShot(0, QCoreApplication::instance(), &RumMonitor::drainStep);
        }
    } catch (const std::exception& e) {
        printLine(QStringLiteral("[RumMonitor] enqueue log failed: ") + QString::fromUtf8(e.what()));
    }
}

// One report per turn of the event loop, so a burst does not hold up the interface.
void RumMonitor::drainStep()
{
    RumState& state = rumState();
    if (state.logQueue.empty() || !state.client) {
        state.draining = false;
        return;
    }
    RumQueuedLog log = std::move(state.logQueue.front());
    // Taken off the queue before sending: if the client throws, this report is lost and the next
    // one still gets its turn.
    state.logQueue.pop_front();
    try {
        if (log.level == RumLogLevel::error) {
            state.client->report(std::move(log.payload));
        } else {
            state.client->infoAll(std::move(log.payload));
        }
    } catch (const std::exception& e) {
        printLine(QStringLiteral("[RumMonitor] report log failed: ") + QString::fromUtf8(e.what()));
    }
    // Scheduled even after the last report. Three waiting reports take four steps: three send, and
    // the fourth finds the queue empty and clears the flag.
    QTimer::singleShot(0, QCoreApplication::instance(), &RumMonitor::drainStep);
}

} // namespace pelu
