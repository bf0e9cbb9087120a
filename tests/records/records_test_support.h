/*
 * Stands in for both sides that a record holder depends on: the core it sends requests to and the
 * source of its change events. A test raises an event that carries an id, the holder reacts by
 * calling an operation, and the test answers through a handler at once or through a held call
 * later, which lets it choose the order of events and answers. The builders at the end make the
 * records, device lists and results that such answers carry. The fake caller is installed
 * process-wide through the factory, so it must be removed before it is destroyed.
 */
#pragma once

// A scripted core caller and event source for the record holders' tests.

#include "../support/test_gate.h"
#include "bridge/ffi_caller.h"
#include "foundation/app_logger.h"
#include "log_capture.h"
#include "pump_until.h"
#include "records/record_event_source.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>

namespace pelu::test {

using Gate = pelu::testing::Gate;

// One request that the test answers when it likes.
template <typename Req, typename Resp> struct PendingCall {
    // The gate and the answer are shared pointers because the call is copied into the queue: the
    // test replies through its copy while the suspended operation waits on the same gate and reads
    // the same answer.
    Req request;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<Result<Resp>> answer = std::make_shared<Result<Resp>>();

    // The answer is stored before the gate opens, since the waiting operation reads it as soon as
    // it resumes. The method can be const because it writes through the pointer and leaves the
    // members alone.
    void reply(Resp response) const
    {
        *answer = {std::move(response), AppError{}};
        gate->open();
    }
    // Works like reply(), but the result has no value and carries the given error.
    void fail(AppErrorCode code = AppErrorCode::FFI_CALL_ERROR, QString message = QStringLiteral("failed")) const
    {
        *answer = {std::nullopt, AppError{code, std::move(message), std::nullopt}};
        gate->open();
    }
};

// Every operation answers at once through its handler when one is set; with `hold` set, the
// calls wait in `pending` until the test answers them. Unscripted operations fail.
class FakeCaller final : public IFFICaller {
public:
// Each operation gets its own set of members, such as getSendRecord_calls and getSendRecord_hold.
// The call is counted first, whatever happens next; hold then wins over a handler. Hold is looked
// at only when the call comes in, so clearing it later does not release calls already queued: each
// of those needs its own reply() or fail(). The request is taken by value because the coroutine
// may outlive the caller's expression.
#define PELU_FAKE_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                                 \
    using method##_Pending = PendingCall<core2host::Req, core2host::Resp>;                                             \
    std::function<Result<core2host::Resp>(const core2host::Req&)> method##_handler;                                    \
    bool method##_hold = false;                                                                                        \
    std::deque<method##_Pending> method##_pending;                                                                     \
    int method##_calls = 0;                                                                                            \
    QCoro::Task<Result<core2host::Resp>> method(core2host::Req request) override                                       \
    {                                                                                                                  \
        ++method##_calls;                                                                                              \
        if (method##_hold) {                                                                                           \
            method##_Pending call;                                                                                     \
            call.request = request;                                                                                    \
            method##_pending.push_back(call);                                                                          \
            auto gate = call.gate;                                                                                     \
            auto answer = call.answer;                                                                                 \
            co_await gate->wait();                                                                                     \
            co_return *answer;                                                                                         \
        }                                                                                                              \
        if (method##_handler)                                                                                          \
            co_return method##_handler(request);                                                                       \
        co_return Result<core2host::Resp>{std::nullopt,                                                                \
                                          AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("unscripted"), {}}};   \
    }
    // The operation list drives the expansion, so an operation added there gets its fake members
    // and override without a change here.
    PELU_FFI_OPERATIONS(PELU_FAKE_OPERATION)
#undef PELU_FAKE_OPERATION
};

// Puts a fake caller in place for one test.
struct ScopedFakeCaller {
    // The factory is given a bare pointer to this member. The destructor body runs before members
    // are destroyed, so the factory lets go of the caller while it still exists. It sets null and
    // does not restore an earlier caller, so two of these should not be nested.
    FakeCaller caller;
    ScopedFakeCaller() { FFICallerFactory::instance().setCallerForTesting(&caller); }
    ~ScopedFakeCaller() { FFICallerFactory::instance().setCallerForTesting(nullptr); }
};

// Each kind of event has its own stream, so a listener hears only the kind it subscribed to. The
// helpers below build the event with its id and pass it on.
class FakeEventSource final : public RecordEventSource {
public:
    Subscription onNewReceivedRecord(Listener listener) override { return newReceived.subscribe(std::move(listener)); }
    Subscription onSentRecordChanged(Listener listener) override { return sentChanged.subscribe(std::move(listener)); }
    Subscription onReceivedRecordChanged(Listener listener) override
    {
        return receivedChanged.subscribe(std::move(listener));
    }

    // Only the id travels with the event; the record itself has to come from the caller's answer
    // to a fetch.
    void newReceivedRecord(uint64_t id)
    {
        core2host::Event event;
        event.mutable_newreceivedrecord()->set_transferid(id);
        newReceived.add(event);
    }
    void sentRecordChanged(uint64_t id)
    {
        core2host::Event event;
        event.mutable_sentrecordchanged()->set_transferid(id);
        sentChanged.add(event);
    }
    // Without `progress` the runtime progress stays unset, which marks a plain record change; with
    // it, the message is copied into the event as live progress.
    void receivedRecordChanged(uint64_t id, const core2host_entity::TransferringContext* progress = nullptr)
    {
        core2host::Event event;
        event.mutable_receivedrecordchanged()->set_transferid(id);
        if (progress)
            *event.mutable_receivedrecordchanged()->mutable_runtimeprogress() = *progress;
        receivedChanged.add(event);
    }

    BroadcastStream<core2host::Event> newReceived;
    BroadcastStream<core2host::Event> sentChanged;
    BroadcastStream<core2host::Event> receivedChanged;
};

// One file of 100 bytes makes up the transfer, so `transferred` reads as a percentage: 40 gives 40
// of 100. The value is used only for the transferring status; with any other status it is ignored
// and the record has no transferring context.
inline core2host_entity::ReceiveRecord receiveRecord(uint64_t id, core2host_entity::TransferStatus status,
                                                     const std::string& sender = "peer-a", uint64_t transferred = 0)
{
    core2host_entity::ReceiveRecord record;
    record.set_transferid(id);
    record.set_senderdeviceid(sender);
    record.set_status(status);
    auto* node = record.mutable_transferitemcontext()->add_transferitemnodelist();
    node->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
    node->mutable_filenode()->set_filename("report.pdf");
    node->mutable_filenode()->set_filesize(100);
    if (status == core2host_entity::TRANSFER_STATUS_TRANSFERRING) {
        record.mutable_transferringcontext()->set_transferredsize(transferred);
        record.mutable_transferringcontext()->set_totalsize(100);
    }
    return record;
}

// Holds just the ids and the status, with no items and no progress.
inline core2host_entity::SendRecord sendRecord(uint64_t id, core2host_entity::TransferStatus status,
                                               const std::string& receiver = "peer-a")
{
    core2host_entity::SendRecord record;
    record.set_transferid(id);
    record.set_receiverdeviceid(receiver);
    record.set_status(status);
    return record;
}

// Takes pairs of device id and device name, in that order. A record's device is matched by id, so
// the ids here should equal the sender or receiver given to the record builders.
inline core2host::Response_GetAllDeviceInfos devices(std::initializer_list<std::pair<std::string, std::string>> list)
{
    core2host::Response_GetAllDeviceInfos response;
    for (const auto& [id, name] : list) {
        auto* device = response.add_deviceinfos();
        device->set_deviceid(id);
        device->set_devicename(name);
    }
    return response;
}

// Pairs the value with a default error, the same shape that reply() stores for a held call.
template <typename T> Result<T> ok(T value)
{
    return {std::move(value), AppError{}};
}

} // namespace pelu::test
