#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

namespace pelu {

// Waits `delay` on a precise timer (never early, unlike a coarse timer's 5 %). When the
// application quits first the wait ends at once with false, so that a coroutine waiting here
// runs to its end instead of staying suspended past the event loop. True once the time passed.
QCoro::Task<bool> waitPreciselyUnlessQuit(std::chrono::milliseconds delay);

} // namespace pelu
