/*
 * Provides one-shot timers and a millisecond clock on Qt's event loop, and a coroutine sleep built
 * on them. sleepOn() makes a timer from the given source, starts it through TimerAwaiter and keeps
 * it in its own frame until it resumes. The resumption itself is posted to Qt's event loop
 * whatever the source.
 */
#include "foundation/timing/timer_source.h"

#include <QElapsedTimer>
#include <QTimer>

#include <coroutine>

namespace pelu {

namespace {
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Runs a copy, since the callback may call start() and so replace callback_ while it
            // is still executing.
            auto callback = callback_;
            if (callback)
                callback();
        });
    }
    void start(int milliseconds, std::function<void()> callback) override
    {
        callback_ = std::move(callback);
        timer_.start(milliseconds);
    }
    void cancel() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> callback_;
};

class QtTimerSource final : public TimerSource {
public:
    QtTimerSource() { clock_.start(); }
    std::unique_ptr<OneShotTimer> makeTimer() override { return std::make_unique<QtOneShotTimer>(); }
    long long now() const override { return clock_.elapsed(); }

private:
    QElapsedTimer clock_;
};
} // namespace

TimerSource& TimerSource::system()
{
    static QtTimerSource source;
    return source;
}

namespace {
// Resumed from a posted call, not from inside the timer's callback: the resumed coroutine may
// end and destroy the timer.
struct TimerAwaiter {
    OneShotTimer& timer;
    int milliseconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        timer.start(milliseconds, [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); });
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<> sleepOn(TimerSource& source, std::chrono::milliseconds duration)
{
    const std::unique_ptr<OneShotTimer> timer = source.makeTimer();
    // The count is narrowed to int, so a duration must not exceed 2147483647 ms, about 24.8 days.
    co_await TimerAwaiter{*timer, static_cast<int>(duration.count())};
}

} // namespace pelu
