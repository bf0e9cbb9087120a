#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include "monitoring/rum_monitor.h"

using namespace pelu;

namespace {

// Captures what is printed on standard output while `body` runs.
template <typename F>
QString captureStdout(F&& body) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    dup2(file.handle(), fileno(stdout));
    body();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

TEST(RumMonitor, WithoutReportIdInitPrintsOnceAndReportsDoNothing) {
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
