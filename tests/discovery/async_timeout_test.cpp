#include "discovery/async_timeout.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Two emissions before the waiting coroutine runs again: the second one, still queued when the
// wait is over, must not reach the finished wait.
TEST(NextSignal, EmissionsQueuedBeforeTheResumeAreHarmless)
{
    QObject sender;
    int resumed = 0;
    auto wait = [](QObject* s, int* count) -> QCoro::Task<> {
        co_await pelu::nextSignal(s, &QObject::objectNameChanged, 60000ms);
        ++*count;
    };
    auto task = wait(&sender, &resumed);
    sender.setObjectName(QStringLiteral("a"));
    sender.setObjectName(QStringLiteral("b"));
    QCoro::waitFor(task);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 1);
}

TEST(NextSignal, EndsAtTheDeadlineWithoutASignal)
{
    QObject sender;
    QElapsedTimer elapsed;
    elapsed.start();
    QCoro::waitFor(pelu::nextSignal(&sender, &QObject::objectNameChanged, 20ms));
    EXPECT_GE(elapsed.elapsed(), 19);
}

} // namespace
