// A core that cannot start says so from InitCore and answers every request with SYSTEM_ERROR and
// the reason. This host has a QCoreApplication, as pelu-peer does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "fake_host.h"

using pelu::test::FakeHost;
using pelu::test::makeRequest;
using pelu::test::serialize;

namespace {

void send(const core2host::FFIRequest& request)
{
    const std::string bytes = serialize(request);
    FFIRequest(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

TEST(CoreFailedStart, EveryRequestGetsSystemErrorWithTheReason)
{
    int argc = 1;
    char name[] = "core_failed_start_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QTemporaryDir home;
    // dbDirPath lies below a regular file: it cannot be created.
    QFile blocker(home.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto params = pelu::test::initParams(home.path().toStdString());
    params.set_dbdirpath(home.filePath("blocker/db").toStdString());

    FakeHost host(&FreePortMemory);
    ASSERT_EQ(InitializeHostApi(host.api()), 1);
    const std::string bytes = serialize(params);
    // The start answers its failure with the reason, in a buffer the host releases.
    const intptr_t failure =
        InitCore(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(failure, 0);
    const auto* buffer = reinterpret_cast<const uint8_t*>(failure);
    const uint32_t n =
        uint32_t(buffer[0]) | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) | (uint32_t(buffer[3]) << 24);
    const std::string reason(reinterpret_cast<const char*>(buffer + 4), n);
    FreePortMemory(failure);
    EXPECT_NE(reason.find("dbDirPath"), std::string::npos) << reason;

    const std::vector<core2host::FFIRequest> requests = {
        makeRequest("info", [](auto& r) { r.mutable_getlocaldeviceinfo(); }),
        makeRequest("setting", [](auto& r) { r.mutable_getappsetting(); }),
        makeRequest("no-member", [](auto&) {}),
    };
    for (const auto& r : requests)
        send(r);
    for (const auto& r : requests) {
        const auto answer = host.waitResponse(r.requestid());
        ASSERT_TRUE(answer) << r.requestid();
        EXPECT_EQ(answer->metadata().errcode(), core2host::SYSTEM_ERROR) << r.requestid();
        EXPECT_NE(answer->metadata().errinfo().find("dbDirPath"), std::string::npos) << answer->metadata().errinfo();
        EXPECT_EQ(answer->response_case(), core2host::FFIResponse::RESPONSE_NOT_SET);
    }
}

} // namespace
