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
    const QString first = captureStdout([] { auto t = RumMonitor::init(); });
    EXPECT_EQ(first, QStringLiteral("[RumMonitor] 未配置上报 ID（RumConfig.rumReportId），跳过 RUM 初始化\n"));
    EXPECT_TRUE(RumMonitor::isInitialized());
    EXPECT_FALSE(RumMonitor::hasClient());

    const QString later = captureStdout([] {
        auto again = RumMonitor::init();
        auto context = RumMonitor::setDeviceContext(QStringLiteral("device"));
        RumMonitor::reportLog(QStringLiteral("app_open"));
        RumMonitor::reportErrorLog(QStringLiteral("clipboard_sync"), {{QStringLiteral("ok"), false}});
        RumMonitor::reportError(QStringLiteral("std::runtime_error"), QStringLiteral("boom"));
    });
    EXPECT_TRUE(later.isEmpty()) << later.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
