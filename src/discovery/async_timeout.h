#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QString>
#include <QTimer>

#include <chrono>

namespace pelu {

// Awaits `task` for at most `timeout`. On a time-out throws DiscoveryTimeoutError naming
// `what`; the task itself is not cancelled and runs on to its end.
QCoro::Task<> withTimeout(QCoro::Task<> task, std::chrono::milliseconds timeout, QString what);

// Resumes on the next `signal` of `sender`, or after `timeout`. Unlike qCoro() with a time-out,
// a second emission queued before the resume is harmless: the connection belongs to a timer of
// this frame and is dropped with it.
template <typename T, typename Signal>
QCoro::Task<> nextSignal(T* sender, Signal signal, std::chrono::milliseconds timeout)
{
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(sender, signal, &timer, [&timer]() {
        if (timer.isActive())
            timer.start(0);
    });
    timer.start(timeout);
    co_await timer;
}

} // namespace pelu
