/*
 * Supplies precise single-shot timers built on QTimer from one shared source; each start()
 * replaces the stored callback and restarts the countdown, and cancel() only stops it.
 */
#include "frame/timing/timer_source.h"

#include <QTimer>

namespace pelu {

namespace {
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Runs a copy, because the callback may call start() on this same timer, which
            // overwrites callback_ while it would still be executing.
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
    std::unique_ptr<OneShotTimer> makeTimer() override { return std::make_unique<QtOneShotTimer>(); }
};
} // namespace

TimerSource& TimerSource::system()
{
    static QtTimerSource source;
    return source;
}

} // namespace pelu
