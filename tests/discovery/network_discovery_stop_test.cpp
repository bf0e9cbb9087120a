// The process-wide service's stop at quit when the stop itself fails. A process of its own: the
// service stops only once.
#include "discovery/network_discovery_service.h"

#include "discovery_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelu {
namespace {

using testing::LogLine;
using testing::RecordingLogger;

class FailingShutdown final : public dnssd::Backend {
public:
    std::shared_ptr<dnssd::Broadcaster> createBroadcaster(const dnssd::ServiceRecord&) override { return nullptr; }
    std::shared_ptr<dnssd::Browser> createBrowser(const QString&) override { return nullptr; }
    void shutdown() override
    {
        ++shutdowns;
        throw std::runtime_error("the backend is gone");
    }
    int shutdowns = 0;
};

TEST(NetworkDiscoveryServiceStop, AFailedStopIsLoggedAndEndsTheWait)
{
    RecordingLogger log;
    FailingShutdown backend;
    NetworkDiscoveryService& service = NetworkDiscoveryService::instance();
    service.setParts({nullptr, nullptr, nullptr, &backend, nullptr, &log});

    EXPECT_TRUE(service.stopWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(service.isStopped());
    EXPECT_EQ(backend.shutdowns, 1);
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{"ERROR", "[Discovery] stop failed: the backend is gone", {}}}));
    // A later wait does not stop again.
    EXPECT_TRUE(service.stopWithin(std::chrono::seconds(30)));
    EXPECT_EQ(backend.shutdowns, 1);
}

} // namespace
} // namespace pelu
