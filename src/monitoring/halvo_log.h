#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the monitoring client. Off unless enabled by logging rules,
// for example QT_LOGGING_RULES="HALVO_*=true".
Q_DECLARE_LOGGING_CATEGORY(halvoCritical)
Q_DECLARE_LOGGING_CATEGORY(halvoSendError)
Q_DECLARE_LOGGING_CATEGORY(halvoPagePerformance)
