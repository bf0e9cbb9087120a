#pragma once

// The tests' waits, on events only: a deadline is generous and only ends a wait that hangs; time
// that a test means to pass goes by on a manual clock (manual_timers.h), never by sleeping.

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

namespace pelu::test {

// Runs the event loop until `done` holds or `timeoutMs` pass; answers done(). Objects deleted
// later (deleteLater) go on the way.
template <typename F> bool pumpUntil(F done, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::min<qint64>(deadline.remainingTime(), 50)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename F> bool pumpUntil(F done, std::chrono::milliseconds timeout)
{
    return pumpUntil(std::move(done), int(timeout.count()));
}

// Runs what is queued now (posted events, the coroutine steps they resume, and what those post
// in turn), a few turns of the event loop, without waiting for anything new.
inline void pumpQueued(int turns = 10)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace pelu::test
