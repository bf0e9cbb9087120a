#pragma once

#include <QString>

namespace pelu {

// The log lines of discovery go through this, so that tests can read them. The process-wide
// one writes to the application log (pelu::logger()).
class DiscoveryLogger {
public:
    virtual ~DiscoveryLogger() = default;
    virtual void debug(const QString& message, const QString& error = {}) = 0;
    virtual void info(const QString& message, const QString& error = {}) = 0;
    virtual void warn(const QString& message, const QString& error = {}) = 0;
    virtual void error(const QString& message, const QString& error = {}) = 0;
};

// Forwards to the application log.
DiscoveryLogger& discoveryLog();

} // namespace pelu
