#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pelu::test {

// Runs the event loop until `done` holds or `timeoutMs` pass, waking on every event.
template <typename F> bool pumpUntil(F done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace pelu::test
