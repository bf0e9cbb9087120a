#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace pelu {

// A one-shot timer; cancelled when destroyed.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Starts (or restarts) the timer; `callback` runs once after `milliseconds`.
    virtual void start(int milliseconds, std::function<void()> callback) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Makes timers and tells the time they run on. The system source runs them on the event loop;
// tests hand in a controllable one.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    virtual std::unique_ptr<OneShotTimer> makeTimer() = 0;
    // Milliseconds on this source's clock, which never goes back; only differences mean anything.
    virtual long long now() const = 0;

    static TimerSource& system();
};

// Waits `duration` on a timer of `source`; the awaiting coroutine resumes on a later turn of the
// event loop.
QCoro::Task<> sleepOn(TimerSource& source, std::chrono::milliseconds duration);

} // namespace pelu
