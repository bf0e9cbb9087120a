/*
 * Checks that errors nobody waits for reach the monitoring facade, and that the interruptible
 * delay ends when it should. Failing tasks, a QML handler and a worker thread raise errors; hooks
 * installed by the fixture pass them on, and a recorder collects them through the facade's test
 * observer. Reports may come from later turns of the event loop, so the tests run that loop until
 * the expected number has arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "capture_stdout.h"
#include "foundation/precise_delay.h"
#include "foundation/unawaited_task.h"
#include "frame/bootstrap/error_hooks.h"
#include "monitoring/rum_monitor.h"
#include "qt_printers.h"

using namespace pelu;
using namespace std::chrono_literals;

namespace {

struct Report {
    QString errorType;
    QString message;
    QString stack;
    QThread* thread;
};

// Records every error report of the monitoring facade while it lives.
class ReportRecorder {
public:
    ReportRecorder()
    {
        // The observer refers to this recorder, so the destructor has to remove it; a report after
        // that would write into a dead object.
        RumMonitor::setReportObserverForTesting([this](const QString& name, const QVariantMap& data) {
            if (name != QStringLiteral("unhandled_error"))
                return;
            reports.push_back({data.value(QStringLiteral("error_type")).toString(),
                               data.value(QStringLiteral("message")).toString(),
                               data.value(QStringLiteral("stack")).toString(), QThread::currentThread()});
        });
    }
    ~ReportRecorder() { RumMonitor::setReportObserverForTesting(nullptr); }

    // Runs the event loop until `count` reports arrived or a generous deadline passed.
    bool waitFor(size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        // Events are handled for at most about 50 ms a turn so that the count and the 10 second
        // limit are looked at again in between.
        while (reports.size() < count && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return reports.size() >= count;
    }

    std::vector<Report> reports;
};

QCoro::Task<int> failAfterATurn()
{
    // Even a sleep of 0 ms suspends the task, so the exception comes from the event loop after
    // startUnawaited() has returned.
    co_await QCoro::sleepFor(0ms);
    throw std::runtime_error("late failure");
}

QCoro::Task<void> failAtOnce()
{
    throw std::logic_error("early failure");
    // Never reached, but its presence makes the function a coroutine; without it the exception
    // would leave the call itself instead of being held in the task.
    co_return;
}

QCoro::Task<void> succeedAfterATurn(bool* done)
{
    co_await QCoro::sleepFor(0ms);
    *done = true;
}

class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override { _installRumErrorHooks(); }
};

TEST_F(ErrorReporting, AnUnawaitedTaskThatThrowsIsLoggedAndReported)
{
    ReportRecorder recorder;
    QString printed = test::captureStdout([&] {
        startUnawaited(failAfterATurn(), QStringLiteral("lateTask"));
        startUnawaited(failAtOnce(), QStringLiteral("earlyTask"));
        ASSERT_TRUE(recorder.waitFor(2));
    });
    ASSERT_EQ(recorder.reports.size(), 2u);
    // The task that throws before its first wait is reported first.
    EXPECT_EQ(recorder.reports[0].message, "early failure");
    EXPECT_TRUE(recorder.reports[0].errorType.contains("logic_error")) << recorder.reports[0].errorType.toStdString();
    EXPECT_EQ(recorder.reports[1].message, "late failure");
    EXPECT_TRUE(printed.contains("unawaited | ERROR | earlyTask 未处理的异步错误: early failure"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("unawaited | ERROR | lateTask 未处理的异步错误: late failure"))
        << printed.toStdString();
}

TEST_F(ErrorReporting, AnUnawaitedTaskThatSucceedsReportsNothing)
{
    ReportRecorder recorder;
    bool done = false;
    startUnawaited(succeedAfterATurn(&done), QStringLiteral("fine"));
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(done);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(ErrorReporting, AQmlTypeErrorReachesReportError)
{
    ReportRecorder recorder;
    QQmlEngine engine;
    routeQmlWarningsToMonitoring(engine);
    QQmlComponent component(&engine);
    // The call on null stands on the second line of the source, hence the :2 in the expected
    // stack. The error ends the handler but not the creation, so an object is still returned.
    component.setData("import QtQuick\nItem { Component.onCompleted: { const nothing = null; nothing.call() } }",
                      QUrl(QStringLiteral("qrc:/typeerror.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.reports[0].errorType, "QmlError");
    EXPECT_TRUE(recorder.reports[0].message.contains("TypeError")) << recorder.reports[0].message.toStdString();
    EXPECT_EQ(recorder.reports[0].stack, "qrc:/typeerror.qml:2");
}

TEST_F(ErrorReporting, AReportFromAnotherThreadArrivesOnTheGuiThread)
{
    ReportRecorder recorder;
    std::thread worker(
        [] { reportErrorOnGuiThread(QStringLiteral("QtMessage"), QStringLiteral("from a worker"), {}); });
    // The GUI thread stands still here, so the report has to be posted and not waited for; a
    // blocking hand-over would hang.
    worker.join();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.reports[0].message, "from a worker");
    EXPECT_EQ(recorder.reports[0].thread, QCoreApplication::instance()->thread());
}

TEST(PreciseDelay, EndsAtOnceWhenTheApplicationQuits)
{
    auto waiting = waitPreciselyUnlessQuit(std::chrono::hours(1));
    ASSERT_FALSE(waiting.isReady());
    // Emits the signal without quitting, and the direct connection runs its handlers before the
    // call returns, so the task can be checked at once.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    ASSERT_TRUE(waiting.isReady());
    bool passed = true;
    // The task is already finished, so this coroutine runs to its end within the call and passed
    // is set before the check.
    [&]() -> QCoro::Task<void> { passed = co_await std::move(waiting); }();
    EXPECT_FALSE(passed);
}

TEST(PreciseDelay, NeverEndsEarly)
{
    QElapsedTimer clock;
    clock.start();
    const bool passed = QCoro::waitFor(waitPreciselyUnlessQuit(300ms));
    EXPECT_TRUE(passed);
    EXPECT_GE(clock.elapsed(), 300);
}

} // namespace
