#pragma once

#include "bridge/app_error.h"
#include "bridge/ffi_caller.h"
#include "core2host/entity/device.pb.h"
#include "core2host/ffi.pb.h"
#include "foundation/unawaited_task.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace pelu {

namespace records_detail {
// Rings once: when the request answers or when the time is up, whichever comes first.
class TimeoutLatch : public QObject {
    Q_OBJECT
public:
    bool done = false;
    void ring()
    {
        if (done)
            return;
        done = true;
        emit rang();
    }
signals:
    void rang();
};
} // namespace records_detail

// Time limit and device list for the record holders' core requests.
class TransferRecordSyncSupport {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit TransferRecordSyncSupport(IFFICaller& caller) : caller_(caller) {}

    IFFICaller& caller() const { return caller_; }

    // Waits at most the time limit for `request`. At the limit answers (nothing,
    // FFI_CALL_REQUEST_TIMEOUT with `timeoutMessage`); the request runs on and its answer is dropped.
    // What the request throws in time is thrown here.
    template <typename T> QCoro::Task<Result<T>> withTimeout(QCoro::Task<Result<T>> request, QString timeoutMessage)
    {
        auto latch = std::make_shared<records_detail::TimeoutLatch>();
        auto slot = std::make_shared<Slot<T>>();
        startUnawaited(runInto<T>(std::move(request), latch, slot), QStringLiteral("record request"));
        if (!latch->done)
            co_await qCoro(latch.get(), &records_detail::TimeoutLatch::rang, timeout());
        if (slot->error)
            std::rethrow_exception(slot->error);
        if (slot->result.has_value())
            co_return std::move(*slot->result);
        latch->ring();
        co_return Result<T>{std::nullopt,
                            AppError{AppErrorCode::FFI_CALL_REQUEST_TIMEOUT, std::move(timeoutMessage), std::nullopt}};
    }

    // All devices the core knows (homeVisibleOnly false), under the time limit.
    QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> fetchDeviceInfos();

    // Device id to device; a later device with the same id replaces the earlier.
    static QHash<QString, core2host_entity::DeviceInfo>
    buildDeviceInfoMap(const core2host::Response_GetAllDeviceInfos& response);

    // The limit every holder's requests get; tests shorten it.
    static std::chrono::milliseconds timeout();
    static void setTimeoutForTesting(std::optional<std::chrono::milliseconds> timeout);

private:
    template <typename T> struct Slot {
        std::optional<Result<T>> result;
        std::exception_ptr error;
    };

    template <typename T>
    static QCoro::Task<> runInto(QCoro::Task<Result<T>> request, std::shared_ptr<records_detail::TimeoutLatch> latch,
                                 std::shared_ptr<Slot<T>> slot)
    {
        std::optional<Result<T>> result;
        try {
            result = co_await std::move(request);
        } catch (...) {
            // Past the time limit nobody waits: the failure goes to startUnawaited()'s log.
            if (latch->done)
                throw;
            slot->error = std::current_exception();
            latch->ring();
            co_return;
        }
        if (latch->done)
            co_return;
        slot->result = std::move(result);
        latch->ring();
    }

    IFFICaller& caller_;
};

} // namespace pelu
