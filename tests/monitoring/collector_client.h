#pragma once

// A monitoring client pointed at a fake collector, on a clock of the test's own.

#include <memory>

#include "fake_collector.h"
#include "manual_timers.h"
#include "monitoring/halvo_core.h"
#include "pump_until.h"

namespace pelu::test {

inline constexpr const char* kTestReportId = "pelutestreport0001";

inline halvo::Config collectorConfig(const FakeCollector& collector, QString version = QStringLiteral("1.2.0"))
{
    halvo::Config config(QString::fromLatin1(kTestReportId), collector.baseUrl(), std::move(version));
    config.caCertificates = {collector.certificate()};
    return config;
}

// A client whose delays and request deadlines run on `timers`.
inline std::unique_ptr<halvo::Core> collectorClient(const FakeCollector& collector, TimerSource& timers)
{
    halvo::Config config = collectorConfig(collector);
    config.timers = &timers;
    return std::make_unique<halvo::Core>(std::move(config));
}

// The requests of a client: idle() waits until every request it started has ended, so that the
// collector has seen all there was to see.
class ClientRequests : public QObject {
public:
    explicit ClientRequests(halvo::Core& core)
    {
        connect(&core, &halvo::Core::requestStarted, this, [this] { ++started; });
        connect(&core, &halvo::Core::requestFinished, this, [this] { ++finished; });
    }

    bool idle()
    {
        return pumpUntil([this] { return started == finished; });
    }

    int started = 0;
    int finished = 0;
};

} // namespace pelu::test
