/*
 * Suspends a coroutine until a timer fires or the application begins to quit, whichever comes
 * first. The awaiter hands the coroutine handle to a DelayState and connects both signals to
 * finish(), which records the cause and resumes the coroutine. await_resume() turns that cause
 * into the result.
 */
#include "foundation/precise_delay.h"

#include <coroutine>
#include <memory>

#include <QCoreApplication>
#include <QTimer>

namespace pelu {

namespace {

struct DelayState {
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
    std::coroutine_handle<> waiting;
    bool quit = false;
    bool byTimer = false;

    ~DelayState()
    {
        // The timer may still be inside its own timeout signal.
        if (byTimer)
            timer.release()->deleteLater();
    }

    void finish(bool fromTimer)
    {
        if (!waiting)
            return;
        byTimer = fromTimer;
        quit = !fromTimer;
        timer->stop();
        QObject::disconnect(timer.get(), nullptr, nullptr, nullptr);
        QObject::disconnect(QCoreApplication::instance(), nullptr, timer.get(), nullptr);
        // The handle is cleared before resuming, so a second call finds nothing to resume. The
        // resumed coroutine may end and destroy this state, so no member may be touched
        // afterwards.
        std::exchange(waiting, {}).resume();
    }
};

struct DelayAwaiter {
    std::chrono::milliseconds delay;
    std::shared_ptr<DelayState> state = std::make_shared<DelayState>();

    // Without a live application object nothing would fire the timer, so the wait is skipped and,
    // byTimer still being false, yields false.
    bool await_ready() const { return QCoreApplication::instance() == nullptr || QCoreApplication::closingDown(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state->waiting = handle;
        QTimer* timer = state->timer.get();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        DelayState* s = state.get();
        QObject::connect(timer, &QTimer::timeout, timer, [s] { s->finish(true); });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer,
                         [s] { s->finish(false); });
        timer->start(delay);
    }

    bool await_resume() const { return QCoreApplication::instance() != nullptr && !state->quit && state->byTimer; }
};

} // namespace

QCoro::Task<bool> waitPreciselyUnlessQuit(std::chrono::milliseconds delay)
{
    // Named: an awaiter built inside the co_await expression is destroyed twice by this compiler.
    DelayAwaiter awaiter{delay};
    const bool passed = co_await awaiter;
    co_return passed;
}

} // namespace pelu
