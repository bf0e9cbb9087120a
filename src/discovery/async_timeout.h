#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace pelu {

// Awaits `task` for at most `timeout`. On a time-out throws DiscoveryTimeoutError naming
// `what`; the task itself is not cancelled and runs on to its end.
QCoro::Task<> withTimeout(QCoro::Task<> task, std::chrono::milliseconds timeout, QString what);

// Waits `duration` on a precise timer (a coarse one may fire up to 5 % early).
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration);

} // namespace pelu
