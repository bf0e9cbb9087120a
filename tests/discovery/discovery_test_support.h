/*
 * Lets a test steer asynchronous discovery code and look at it from outside. launch() starts a
 * coroutine and hands back a shared record of how it ended, a gate holds a coroutine at a chosen
 * step, and the logger keeps its lines in the order they were written. A test usually launches
 * some work, runs the event loop until a condition holds, opens the gate and runs the loop again.
 * Where nothing is expected to happen there is no condition to wait for, so runFor() gives the
 * loop a fixed time instead.
 */
#pragma once

// Fakes and helpers shared by the discovery tests: a log that keeps its lines, a gate that
// holds a coroutine until opened, and ways to run the event loop until something happened.

#include "discovery/discovery_log.h"
#include "pump_until.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

// Readable values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Global like Qt's own types, so that GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace pelu::testing {

struct LogLine {
    QString level;
    QString message;
    QString detail;
    // Compares all three fields, so a test that expects {} as detail also checks that none was
    // logged.
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os)
{
    *os << line.level.toStdString() << " " << line.message.toStdString();
    if (!line.detail.isEmpty())
        *os << " | " << line.detail.toStdString();
}

class RecordingLogger final : public DiscoveryLogger {
public:
    void debug(const QString& m, const QString& e) override { lines.push_back({"DEBUG", m, e}); }
    void info(const QString& m, const QString& e) override { lines.push_back({"INFO", m, e}); }
    void warn(const QString& m, const QString& e) override { lines.push_back({"WARN", m, e}); }
    void error(const QString& m, const QString& e) override { lines.push_back({"ERROR", m, e}); }

    QStringList messages() const
    {
        QStringList out;
        for (const auto& l : lines)
            out.append(l.message);
        return out;
    }
    // Matches the whole message and ignores the level; has() compares both.
    int count(const QString& message) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.message == message ? 1 : 0;
        return n;
    }
    bool has(const QString& level, const QString& message) const
    {
        for (const auto& l : lines) {
            if (l.level == level && l.message == message)
                return true;
        }
        return false;
    }

    std::vector<LogLine> lines;
};

// Holds every coroutine that awaits wait() until open() (or fail()) is called.
class Gate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<> wait()
    {
        // Counted before the first suspension, so a test that sees the count rise knows that the
        // coroutine has arrived at the gate.
        ++waiting;
        // Checks the flag before waiting, so a gate that is already open lets the coroutine
        // straight through, and checks it again after each signal.
        while (!opened_)
            co_await qCoro(this, &Gate::changed);
        --waiting;
        if (!failure_.isEmpty())
            throw std::runtime_error(failure_.toStdString());
    }
    void open()
    {
        // Set before the signal: a waiter woken with the flag still false would go back to
        // waiting, with no further signal to wake it. A gate stays open from then on.
        opened_ = true;
        emit changed();
    }
    void fail(const QString& message)
    {
        // Stored before opening, because the waiters read it as soon as they resume. Each of them
        // throws, and so does a later wait().
        failure_ = message;
        open();
    }
    bool isOpen() const { return opened_; }
    int waiting = 0;

signals:
    void changed();

private:
    bool opened_ = false;
    QString failure_;
};

// Runs the event loop for `duration`.
inline void runFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Starts a coroutine and records when it ended and whether it threw.
struct Completion {
    bool done = false;
    QString error;
};

// Takes both arguments by value: they then live in the coroutine's frame and outlast launch(),
// which returns while the task may still be suspended.
inline QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Completion> completion)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        completion->error = QString::fromUtf8(e.what());
    }
    // Set last and on both paths, so once `done` is true `error` has its final value; an empty one
    // means that nothing was thrown.
    completion->done = true;
}

inline std::shared_ptr<Completion> launch(QCoro::Task<> task)
{
    auto completion = std::make_shared<Completion>();
    // A QCoro task starts at once and runs on when its Task object is destroyed, so this local may
    // go out of scope; the completion is what ties the caller to it.
    auto running = track(std::move(task), completion);
    return completion;
}

} // namespace pelu::testing
