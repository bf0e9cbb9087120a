#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace pelu::bench {

// Runs an exec'd event loop, as the application's is (so objects let go with deleteLater are
// deleted as they would be there), until `done` holds or `timeoutMs` pass; `done` is checked
// every `pollMs`.
inline bool execUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 1)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

} // namespace pelu::bench
