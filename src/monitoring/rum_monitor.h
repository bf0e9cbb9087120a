#pragma once

#include <optional>

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

namespace pelu {

struct RumConfig {
    // Identifier of the monitoring project, supplied with the build; empty: no monitoring.
    static QString rumReportId();
};

// Entry point of real-user monitoring. Every report is fire-and-forget; while no monitoring
// client exists (no report identifier configured) every call does nothing.
class RumMonitor {
public:
    RumMonitor() = delete;

    // Runs once per process; later calls do nothing.
    static QCoro::Task<void> init();
    static QCoro::Task<void> setDeviceContext(std::optional<QString> deviceId);

    static void reportLog(const QString& name, const QVariantMap& data = {});
    static void reportErrorLog(const QString& name, const QVariantMap& data = {});
    static void reportError(const QString& errorType, const QString& message, const QString& stack = {});

    static bool hasClient();
    static bool isInitialized();

private:
    static void enqueue(const QString& name, const QVariantMap& data, bool error);
};

} // namespace pelu
