#pragma once

// A monitoring client pointed at a fake collector, and small waits on the event loop.

#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "fake_collector.h"
#include "monitoring/halvo_core.h"

namespace pelu::test {

inline constexpr const char* kTestReportId = "pelutestreport0001";

inline halvo::Config collectorConfig(const FakeCollector& collector, QString version = QStringLiteral("1.2.0"))
{
    halvo::Config config(QString::fromLatin1(kTestReportId), collector.baseUrl(), std::move(version));
    config.caCertificates = {collector.certificate()};
    return config;
}

inline std::unique_ptr<halvo::Core> collectorClient(const FakeCollector& collector)
{
    return std::make_unique<halvo::Core>(collectorConfig(collector));
}

// Runs the event loop for `ms`; only for checking that nothing more happens.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `timeoutMs` passed.
template <typename F> bool waitUntil(F&& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace pelu::test
