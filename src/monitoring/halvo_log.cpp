#include "monitoring/halvo_log.h"

// QtFatalMsg as the default level: nothing is enabled until a rule enables it.
Q_LOGGING_CATEGORY(halvoCritical, "HALVO_CRITICAL", QtFatalMsg)
Q_LOGGING_CATEGORY(halvoSendError, "HALVO_SEND_ERROR", QtFatalMsg)
Q_LOGGING_CATEGORY(halvoPagePerformance, "HALVO_PAGE_PERFORMANCE", QtFatalMsg)
