/*
 * Checks the RUM facade with no report identifier configured, then the timestamp format and the
 * cleaning of device context values. The facade's state lives for the process, so its one test
 * depends on call order: a first init that prints, then a second init and reports that must stay
 * silent. The formatting and cleaning tests do not depend on that state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include "capture_stdout.h"
#include "monitoring/rum_monitor.h"

using namespace pelu;

namespace {

using test::captureStdout;

TEST(RumMonitor, WithoutReportIdInitPrintsOnceAndReportsDoNothing)
{
    ASSERT_TRUE(RumConfig::rumReportId().isEmpty());
    // The task is kept but not awaited, so the printed line and the initialised flag are checked
    // without waiting for it.
    const QString first = captureStdout([] { auto t = RumMonitor::init(); });
    EXPECT_EQ(first, QStringLiteral("[RumMonitor] 未配置上报 ID（RumConfig.rumReportId），跳过 RUM 初始化\n"));
    EXPECT_TRUE(RumMonitor::isInitialized());
    EXPECT_FALSE(RumMonitor::hasClient());

    // With a client, setDeviceContext would print the bound context; here it must print nothing
    // either.
    const QString later = captureStdout([] {
        auto again = RumMonitor::init();
        auto context = RumMonitor::setDeviceContext(QStringLiteral("device"));
        RumMonitor::reportLog(QStringLiteral("app_open"));
        RumMonitor::reportErrorLog(QStringLiteral("clipboard_sync"), {{QStringLiteral("ok"), false}});
        RumMonitor::reportError(QStringLiteral("std::runtime_error"), QStringLiteral("boom"));
    });
    EXPECT_TRUE(later.isEmpty()) << later.toStdString();
}

struct TimestampCase {
    QDate date;
    QTime time;
    const char* expected;
};

class RumTimestamp : public ::testing::TestWithParam<TimestampCase> {};

// QDateTime(date, time) is local time, so the expected text does not depend on the machine's zone.
TEST_P(RumTimestamp, LocalTimeWithAColonBeforeTheMilliseconds)
{
    const TimestampCase& c = GetParam();
    EXPECT_EQ(formatRumLocalTimestamp(QDateTime(c.date, c.time)).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RumMonitor, RumTimestamp,
                         ::testing::Values(TimestampCase{{2026, 3, 7}, {9, 5, 2, 7}, "2026-03-07 09:05:02:007"},
                                           TimestampCase{{2025, 12, 31}, {23, 59, 59, 999}, "2025-12-31 23:59:59:999"},
                                           TimestampCase{{987, 1, 1}, {0, 0, 0, 0}, "0987-01-01 00:00:00:000"}));

// Each character is replaced on its own, so "\r\n" gives two underscores, while slashes and
// parentheses stay.
TEST(RumDeviceContext, SeparatorsAndLineBreaksBecomeUnderscores)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Windows 11 Pro;x=y"), QStringLiteral("Windows 11 Pro_x_y")},
        {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("Debian GNU/Linux 12 (bookworm)")},
        {QStringLiteral("a\nb\r\nc"), QStringLiteral("a_b__c")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RumDeviceContext::sanitise(in), out) << in.toStdString();
    const RumDeviceContext here = RumDeviceContext::current();
    EXPECT_EQ(here.toString(), QStringLiteral("{platform: linux, model: unknown, os: unknown}"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
