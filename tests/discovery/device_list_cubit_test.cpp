// The device list holder over a fake core caller and the real event stream.
#include "discovery/device_list_cubit.h"

#include "bridge/core_ffi.h"
#include "bridge/ffi_event_stream.h"
#include "discovery_test_support.h"
#include "fake_ffi_caller.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace core2host_entity;
using test::pumpUntil;
using testing::FakeFFICaller;
using testing::Gate;
using testing::launch;
using Devices = core2host::Response_GetAllDeviceInfos;

// Runs DeviceListCubit against a fake core caller whose handlers the tests replace, so that an
// answer can come at once, fail, throw or wait behind a Gate. Coroutines are started with launch
// and the event loop is pumped until they are done; only then is the resulting state compared. The
// fixture installs the fake before it starts the shared event stream and removes it after each
// test. The last test publishes events through that stream to trigger reloads.
struct Dev {
    const char* name;
    ConnectionStatus status;
};

// Ids derive from names, so "off" becomes "id-off", the id the delete test expects in its request.
// The pointer from add_deviceinfos belongs to the answer and is not freed here.
Devices devices(std::initializer_list<Dev> list)
{
    Devices answer;
    for (const Dev& d : list) {
        DeviceInfo* info = answer.add_deviceinfos();
        info->set_deviceid(std::string("id-") + d.name);
        info->set_devicename(d.name);
        info->set_connectionstatus(d.status);
    }
    return answer;
}

// Coroutine parameters live in its frame, unlike a lambda's captures.
QCoro::Task<> deleteInto(DeviceListCubit& cubit, LocalDeviceInfoPtr device, std::optional<AppError>& out)
{
    // The output stays empty until the whole delete has finished, which lets a test tell a pending
    // delete from an answered one. The cubit and the output are references and must outlive the
    // task.
    out = co_await cubit.deleteOfflineDevice(std::move(device));
}

// Keeps the order of the state, so comparing the result checks sorting as well as content.
QStringList names(const DeviceListState& state)
{
    QStringList out;
    for (const auto& d : state.devices)
        out << d->deviceName;
    return out;
}

class DeviceList : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFICallerFactory::instance().setCallerForTesting(&caller);
        // The lambda captures nothing because its closure is gone at the end of this statement,
        // while the coroutine may still be suspended.
        auto started = launch([]() -> QCoro::Task<> { co_await FFIEventStream::instance().init(); }());
        ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    }
    // The factory was given the address of a fixture member; it is cleared here, before that
    // member is destroyed.
    void TearDown() override { FFICallerFactory::instance().setCallerForTesting(nullptr); }

    // Every load answers `answer` at once.
    void answerWith(Devices answer)
    {
        // The answer is captured by value because the parameter is gone by the time a load calls
        // the handler.
        caller.getAllDeviceInfosHandler =
            [answer](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
            co_return testing::okResult(answer);
        };
    }
    // Returns when the load has ended, whether it succeeded or failed. The assertion leaves only
    // this helper: after a failed wait the calling test still goes on.
    void load(DeviceListCubit& cubit)
    {
        auto done = launch(cubit.loadDevices());
        ASSERT_TRUE(pumpUntil([&] { return done->done; }));
    }
    FakeFFICaller caller;
};

TEST_F(DeviceList, OrdersConnectedThenDisconnectedThenOthersByCodeUnits)
{
    struct Case {
        std::initializer_list<Dev> in;
        QStringList out;
    };
    // In the first case "a2" and "c" are connected, "b" is disconnected and "a" is neither, so
    // status outranks the name. In the second, "Z" (0x5A) sorts before "a" (0x61); a comparison
    // ignoring case would put "alpha" first.
    const Case cases[] = {
        {{{"b", CONNECTION_STATUS_DISCONNECTED},
          {"a", CONNECTION_STATUS_UNKNOWN},
          {"c", CONNECTION_STATUS_CONNECTED},
          {"a2", CONNECTION_STATUS_CONNECTED}},
         {"a2", "c", "b", "a"}},
        {{{"alpha", CONNECTION_STATUS_CONNECTED}, {"Zed", CONNECTION_STATUS_CONNECTED}}, {"Zed", "alpha"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // A new cubit for each case, so a list left by the previous case cannot satisfy the check.
        DeviceListCubit cubit;
        answerWith(devices(c.in));
        load(cubit);
        EXPECT_EQ(cubit.state().status, DeviceListStatus::loaded);
        EXPECT_EQ(names(cubit.state()), c.out);
    }
    const auto& request = caller.getAllDeviceInfosRequests.back();
    EXPECT_TRUE(request.homevisibleonly());
}

// One cubit goes through five loads: a success, an error result, an exception, an error without a
// message and a success. The devices of the first must survive until the last replaces them.
TEST_F(DeviceList, FailedLoadKeepsDevicesAndNextSuccessClearsTheError)
{
    DeviceListCubit cubit;
    answerWith(devices({{"a", CONNECTION_STATUS_CONNECTED},
                        {"b", CONNECTION_STATUS_CONNECTED},
                        {"c", CONNECTION_STATUS_DISCONNECTED}}));
    load(cubit);

    caller.getAllDeviceInfosHandler = [](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
        co_return testing::errorResult<Devices>(QStringLiteral("core down"));
    };
    load(cubit);
    EXPECT_EQ(cubit.state().status, DeviceListStatus::error);
    EXPECT_EQ(cubit.state().errorMessage, QStringLiteral("core down"));
    EXPECT_EQ(names(cubit.state()), (QStringList{"a", "b", "c"}));

    caller.getAllDeviceInfosHandler = [](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
        // The unreachable co_return below makes this lambda a coroutine, so the exception is kept
        // in its task and rethrown where the task is awaited. Without it the throw would leave the
        // handler call itself.
        throw std::runtime_error("bridge gone");
        co_return testing::okResult(Devices{});
    };
    load(cubit);
    EXPECT_EQ(cubit.state().status, DeviceListStatus::error);
    EXPECT_EQ(cubit.state().errorMessage, QStringLiteral("bridge gone"));
    EXPECT_EQ(cubit.state().devices.size(), 3);

    // An error without a message leaves none: not the text "null", nor the one before.
    caller.getAllDeviceInfosHandler = [](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
        co_return Result<Devices>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, std::nullopt, {}}};
    };
    load(cubit);
    EXPECT_EQ(cubit.state().status, DeviceListStatus::error);
    EXPECT_EQ(cubit.state().errorMessage, std::nullopt);

    answerWith(devices({{"d", CONNECTION_STATUS_CONNECTED}}));
    load(cubit);
    EXPECT_EQ(cubit.state().status, DeviceListStatus::loaded);
    EXPECT_FALSE(cubit.state().errorMessage.has_value());
    EXPECT_EQ(names(cubit.state()), QStringList{"d"});
}

// Two loads overlap and finish in reverse order: the first waits at the gate while the second
// delivers "fresh". When the gate opens, "stale" arrives last but belongs to the older request, so
// the list must not change.
TEST_F(DeviceList, AnAnswerOlderThanTheAppliedOneIsDropped)
{
    DeviceListCubit cubit;
    Gate firstAnswer;
    int calls = 0;
    caller.getAllDeviceInfosHandler = [&](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
        if (++calls == 1) {
            co_await firstAnswer.wait();
            co_return testing::okResult(devices({{"stale", CONNECTION_STATUS_CONNECTED}}));
        }
        co_return testing::okResult(devices({{"fresh", CONNECTION_STATUS_CONNECTED}}));
    };
    // The launch order matters: the handler counts calls, and the first one gets the gated answer.
    auto first = launch(cubit.loadDevices());
    auto second = launch(cubit.loadDevices());
    ASSERT_TRUE(pumpUntil([&] { return second->done; }));
    EXPECT_EQ(names(cubit.state()), QStringList{"fresh"});
    firstAnswer.open();
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_EQ(names(cubit.state()), QStringList{"fresh"});
    EXPECT_EQ(cubit.state().status, DeviceListStatus::loaded);
}

TEST_F(DeviceList, DeletesOnlyOfflineDevicesAndAnswersAfterTheReload)
{
    DeviceListCubit cubit;
    answerWith(devices({{"on", CONNECTION_STATUS_CONNECTED},
                        {"off", CONNECTION_STATUS_DISCONNECTED},
                        {"odd", CONNECTION_STATUS_UNKNOWN}}));
    load(cubit);
    // The indexes follow the sort order, not the input order: connected "on" is 0, disconnected
    // "off" is 1 and unknown "odd" is 2.
    const auto online = cubit.state().devices[0];
    const auto odd = cubit.state().devices[2];
    const auto offline = cubit.state().devices[1];

    for (const auto& refused : {online, odd}) {
        std::optional<AppError> result;
        auto done = launch(deleteInto(cubit, refused, result));
        ASSERT_TRUE(pumpUntil([&] { return done->done; }));
        EXPECT_EQ(result->code, AppErrorCode::FFI_CALL_ERROR);
        EXPECT_EQ(result->message, QStringLiteral("Only offline devices can be deleted"));
    }
    // The refusal is decided in the cubit, before the core is asked.
    EXPECT_FALSE(caller.calls.contains(QStringLiteral("DeleteDevice")));

    Gate reload;
    caller.deleteDeviceHandler = [](core2host::Request_DeleteDevice) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        co_return testing::okResult(core2host::EmptyResponse{});
    };
    caller.getAllDeviceInfosHandler = [&](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<Devices>> {
        co_await reload.wait();
        // Leaves out "odd" as well as the deleted "off", so a final list of just "on" shows that
        // it came from the reload and not from a local removal.
        co_return testing::okResult(devices({{"on", CONNECTION_STATUS_CONNECTED}}));
    };
    std::optional<AppError> result;
    auto done = launch(deleteInto(cubit, offline, result));
    // One waiter at the gate means that the core has accepted the delete and the reload is under
    // way; the caller must still have no answer at this point.
    ASSERT_TRUE(pumpUntil([&] { return reload.waiting == 1; }));
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(caller.deleteDeviceRequests.size(), 1u);
    EXPECT_EQ(caller.deleteDeviceRequests[0].deviceid(), "id-off");
    reload.open();
    ASSERT_TRUE(pumpUntil([&] { return done->done; }));
    EXPECT_TRUE(result->isOk());
    EXPECT_EQ(names(cubit.state()), QStringList{"on"});

    // A refused delete leaves the list as it was.
    const int loadsBefore = caller.calls.count(QStringLiteral("GetAllDeviceInfos"));
    caller.deleteDeviceHandler = [](core2host::Request_DeleteDevice) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        co_return testing::errorResult<core2host::EmptyResponse>(QStringLiteral("busy"));
    };
    // Clears the earlier success so that it cannot be taken for the next answer.
    result.reset();
    // The device has already left the list, yet the delete still reaches the core: the answer is
    // "busy", not the refusal text.
    done = launch(deleteInto(cubit, offline, result));
    ASSERT_TRUE(pumpUntil([&] { return done->done; }));
    EXPECT_EQ(result->message, QStringLiteral("busy"));
    EXPECT_EQ(caller.calls.count(QStringLiteral("GetAllDeviceInfos")), loadsBefore);
}

TEST_F(DeviceList, DeviceEventsReloadUntilClosed)
{
    // Set before init, which performs one load of its own.
    answerWith(devices({{"a", CONNECTION_STATUS_CONNECTED}}));
    DeviceListCubit cubit;
    auto started = launch(cubit.init());
    ASSERT_TRUE(pumpUntil([&] { return started->done; }));
    ASSERT_EQ(caller.calls.count(QStringLiteral("GetAllDeviceInfos")), 1);

    // Calling a mutable accessor is enough to select the event's oneof case; the payload stays at
    // its defaults.
    const auto publish = [](core2host::Event::FireforgetCase kind) {
        core2host::Event event;
        if (kind == core2host::Event::kConnectedDeviceChanged)
            event.mutable_connecteddevicechanged();
        else
            event.mutable_deviceinfochanged();
        CoreFfi::events().add(event);
    };
    // The new answer goes in before the event, so the reload it triggers finds it. Each stage
    // expects a list different from the current one, so a wait cannot succeed without a reload.
    answerWith(devices({{"a", CONNECTION_STATUS_CONNECTED}, {"b", CONNECTION_STATUS_CONNECTED}}));
    publish(core2host::Event::kConnectedDeviceChanged);
    ASSERT_TRUE(pumpUntil([&] { return cubit.state().devices.size() == 2; }));
    answerWith(devices({{"c", CONNECTION_STATUS_CONNECTED}}));
    publish(core2host::Event::kDeviceInfoChanged);
    ASSERT_TRUE(pumpUntil([&] { return names(cubit.state()) == QStringList{"c"}; }));

    // Taken before close, as the baseline that the two later events must not raise.
    const int loads = caller.calls.count(QStringLiteral("GetAllDeviceInfos"));
    cubit.close();
    publish(core2host::Event::kConnectedDeviceChanged);
    // A later event that is seen marks the end of the delivery of the one before.
    bool delivered = false;
    Subscription probe = FFIEventStream::instance().onConnectedDeviceChanged([&](const auto&) { delivered = true; });
    publish(core2host::Event::kConnectedDeviceChanged);
    ASSERT_TRUE(pumpUntil([&] { return delivered; }));
    EXPECT_EQ(caller.calls.count(QStringLiteral("GetAllDeviceInfos")), loads);
}

} // namespace
} // namespace pelu
