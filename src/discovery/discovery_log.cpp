/*
 * Routes the log lines of discovery to the application log through one shared object; each call
 * looks up logger() anew and passes message and error on as they are.
 */
#include "discovery/discovery_log.h"

#include "foundation/app_logger.h"

namespace pelu {
namespace {

class AppLogForwarder final : public DiscoveryLogger {
public:
    void debug(const QString& message, const QString& error) override { logger().debug(message, error); }
    void info(const QString& message, const QString& error) override { logger().info(message, error); }
    void warn(const QString& message, const QString& error) override { logger().warn(message, error); }
    void error(const QString& message, const QString& error) override { logger().error(message, error); }
};

} // namespace

DiscoveryLogger& discoveryLog()
{
    // Built on the first call, so callers may keep the reference.
    static AppLogForwarder forwarder;
    return forwarder;
}

} // namespace pelu
