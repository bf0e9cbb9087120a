/*
 * Races a task against a time limit. runInto() awaits the task and records its end in a shared
 * latch, while withTimeout() waits for the latch's signal or the limit, then returns, rethrows the
 * task's error or throws the time-out.
 */
#include "discovery/async_timeout.h"

#include "discovery/discovery_errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace pelu {
namespace {

class Latch : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
signals:
    void finished();
};

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Latch> latch)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Stored instead of thrown, because after a time-out nobody awaits this coroutine any
        // more.
        latch->error = std::current_exception();
    }
    latch->done = true;
    emit latch->finished();
}

} // namespace

QCoro::Task<> withTimeout(QCoro::Task<> task, std::chrono::milliseconds timeout, QString what)
{
    auto latch = std::make_shared<Latch>();
    // Runs on by itself after a time-out; the latch lives as long as either side needs it.
    auto running = runInto(std::move(task), latch);
    // A task that ended without suspending has already emitted finished(), so waiting for the
    // signal now would last the full time-out.
    if (!latch->done)
        co_await qCoro(latch.get(), &Latch::finished, timeout);
    if (!latch->done) {
        throw DiscoveryTimeoutError(
            QStringLiteral("%1 timed out after %2 ms").arg(what).arg(static_cast<qint64>(timeout.count())));
    }
    if (latch->error)
        std::rethrow_exception(latch->error);
}

} // namespace pelu

#include "async_timeout.moc"
