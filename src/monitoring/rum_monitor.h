#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "monitoring/halvo_types.h"
#include "monitoring/rum_config.h"
#include "monitoring/rum_data.h"

namespace pelu {

namespace halvo {
class Halvo;
}

// The device context of reports: "platform", "model" and "os", in this order.
struct RumDeviceContext {
    QString platform;
    QString model;
    QString os;

    // This device: the platform's name; on Windows the product name as model and the version as
    // os (sanitised), elsewhere both "unknown".
    static RumDeviceContext current();
    // Every ";", "=", line feed and carriage return becomes "_".
    static QString sanitise(const QString& text);
    halvo::Json toJson() const;
    // {platform: P, model: M, os: V}
    QString toString() const;
};

// "2026-03-07 09:05:02:007" for that local time (a colon before the milliseconds).
QString formatRumLocalTimestamp(const QDateTime& time);

// Entry point of real-user monitoring. Every report is stamped, queued (at most 200 waiting)
// and handed one at a time to the monitoring client; a report never makes its caller wait and
// never fails towards it. While no client exists (no report identifier configured) every
// call does nothing.
class RumMonitor {
public:
    RumMonitor() = delete;

    static constexpr std::size_t kQueueLimit = 200;

    // Runs once per process; later calls do nothing.
    static QCoro::Task<void> init();
    static QCoro::Task<void> setDeviceContext(std::optional<QString> deviceId);

    static void reportLog(const QString& name, const RumData& data = {});
    static void reportErrorLog(const QString& name, const RumData& data = {});
    static void reportError(const QString& errorType, const QString& message, const QString& stack = {});

    // Sees every report as it is made (its name and data), client or not; null removes it.
    using ReportObserver = std::function<void(const QString& name, const RumData& data)>;
    static void setReportObserverForTesting(ReportObserver observer);
    // The clock of the client that init() makes (its delays and request deadlines); before init().
    static void setTimerSourceForTesting(TimerSource* timers);

    static bool hasClient();
    static bool isInitialized();
    static halvo::Halvo* client();
    // Reports waiting for the drain loop.
    static std::size_t queuedCount();

private:
    static void enqueue(const QString& name, const RumData& data, bool error);
    static void drainStep();
};

} // namespace pelu
