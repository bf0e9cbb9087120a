// Against the real stand-in core loaded from the application directory. Runs in its own network
// namespace (the core listens for peers once started).

#include "bridge/core_ffi.h"
#include "bridge_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace pelu {
namespace {

using namespace std::chrono_literals;

TEST(CoreLinkTest, StartsTheRealCoreAndGetsTheLocalDeviceInfo)
{
    test::app();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    ASSERT_FALSE(test::run(CoreFfi::initialize()).has_value());

    core2host::InitCoreParams params;
    params.set_devicename("link-test");
    params.set_deviceplatform(core2host_entity::PLATFORM_LINUX);
    params.set_downloadpath(QDir(home.path()).filePath("downloads").toStdString());
    params.set_dbdirpath(home.path().toStdString());
    params.set_logdirpath(QDir(home.path()).filePath("logs/core").toStdString());
    params.set_enablehostlogpush(false);
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    QDir().mkpath(QString::fromStdString(params.downloadpath()));
    auto initError = test::run(CoreFfi::initCore(params));
    ASSERT_FALSE(initError.has_value()) << initError->message.toStdString();
    // A second start is a success that does not start the core again.
    ASSERT_FALSE(test::run(CoreFfi::initCore(params)).has_value());

    core2host::FFIRequest request = test::requestWithId("link-1");
    auto [response, error] = test::run(CoreFfi::call(request, 10s), 15000);
    ASSERT_FALSE(error.has_value()) << error->message.toStdString();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->requestid(), "link-1");
    EXPECT_EQ(response->metadata().errcode(), core2host::OK);
    ASSERT_EQ(response->response_case(), core2host::FFIResponse::kGetLocalDeviceInfo);
    EXPECT_EQ(response->getlocaldeviceinfo().deviceinfo().devicename(), "link-test");
    EXPECT_FALSE(response->getlocaldeviceinfo().deviceinfo().deviceid().empty());
}

} // namespace
} // namespace pelu
