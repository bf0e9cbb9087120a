#pragma once

// Shared pieces of the settings tests: an application object, awaiting and spinning, fixed
// known folders, a core caller whose answers wait at gates, and a toast recorder.

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "bridge/ffi_caller.h"
#include "foundation/platform/known_folders.h"
#include "foundation/toast_sink.h"
#include "pump_until.h"

namespace pelu::test {

inline QCoreApplication& app()
{
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    static int argc = 1;
    static char name[] = "settings_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `task` ends; gives its value or throws its exception. (QCoro's
// waitFor never returns for a task that threw before it was awaited.)
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> pending, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
        try {
            v = co_await std::move(pending);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    app();
    if (!pumpUntil([&] { return done; }, 120000))
        throw std::runtime_error("task did not end");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<> task)
{
    await([](QCoro::Task<> pending) -> QCoro::Task<bool> {
        co_await std::move(pending);
        co_return true;
    }(std::move(task)));
}

class FixedFolders : public KnownFolders {
public:
    QString documents() const override { return documentsDir; }
    QString downloads() const override { return documentsDir; }
    QString temporary() const override { return documentsDir; }
    QString applicationSupport() const override { return documentsDir; }
    QString documentsDir;
};

// Opens once; every awaiting request then goes on.
class Gate : public QObject {
    Q_OBJECT
public:
    void open()
    {
        opened_ = true;
        emit opened();
    }
    bool isOpen() const { return opened_; }
signals:
    void opened();

private:
    bool opened_ = false;
};

// One operation of the fake caller: the answers to give (the last one repeats), an optional
// gate that each request waits at, and the requests seen.
template <typename Req, typename Resp> struct FakeOperation {
    std::deque<Result<Resp>> answers;
    std::shared_ptr<Gate> gate;
    std::vector<Req> requests;
    int finished = 0;

    void answer(Result<Resp> result) { answers = {std::move(result)}; }
    void fail(AppErrorCode code, std::optional<QString> message)
    {
        answer({std::nullopt, AppError{code, std::move(message), std::nullopt}});
    }
    // Requests wait until the returned gate is opened.
    Gate& hold()
    {
        gate = std::make_shared<Gate>();
        return *gate;
    }

    QCoro::Task<Result<Resp>> run(Req request)
    {
        requests.push_back(request);
        std::shared_ptr<Gate> waitAt = gate;
        if (waitAt && !waitAt->isOpen())
            co_await qCoro(waitAt.get(), &Gate::opened);
        Result<Resp> result =
            answers.empty() ? Result<Resp>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}} : answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        ++finished;
        co_return result;
    }
};

// Every operation fails with FFI_CALL_ERROR.
class FailingCaller : public IFFICaller {
public:
#define PELU_FAKE_FAILING_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                         \
    QCoro::Task<Result<core2host::Resp>> method(core2host::Req) override                                               \
    {                                                                                                                  \
        co_return Result<core2host::Resp>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}};                       \
    }
    PELU_FFI_OPERATIONS(PELU_FAKE_FAILING_OPERATION)
#undef PELU_FAKE_FAILING_OPERATION
};

// The four core operations of the Me page answer as told; every other one fails.
class FakeCaller final : public FailingCaller {
public:
    FakeOperation<core2host::EmptyRequest, core2host::Response_GetAppSetting> appSetting;
    FakeOperation<core2host::EmptyRequest, core2host::Response_GetLocalDeviceInfo> deviceInfo;
    FakeOperation<core2host::Request_UpdateDeviceInfo, core2host::EmptyResponse> updateDevice;
    FakeOperation<core2host::Request_UpdateAppSetting, core2host::EmptyResponse> updateSetting;

    FakeCaller() { FFICallerFactory::instance().setCallerForTesting(this); }
    ~FakeCaller() override { FFICallerFactory::instance().setCallerForTesting(nullptr); }

    void setDevice(const QString& name, core2host_entity::DevicePlatform platform = core2host_entity::PLATFORM_LINUX)
    {
        core2host::Response_GetLocalDeviceInfo response;
        response.mutable_deviceinfo()->set_devicename(name.toStdString());
        response.mutable_deviceinfo()->set_deviceplatform(platform);
        deviceInfo.answer({response, AppError{}});
    }
    void setDownloadPath(const QString& path)
    {
        core2host::Response_GetAppSetting response;
        response.mutable_appsetting()->set_downloadpath(path.toStdString());
        appSetting.answer({response, AppError{}});
    }

    QCoro::Task<Result<core2host::Response_GetAppSetting>> getAppSetting(core2host::EmptyRequest r) override
    {
        return appSetting.run(r);
    }
    QCoro::Task<Result<core2host::Response_GetLocalDeviceInfo>> getLocalDeviceInfo(core2host::EmptyRequest r) override
    {
        return deviceInfo.run(r);
    }
    QCoro::Task<Result<core2host::EmptyResponse>> updateDeviceInfo(core2host::Request_UpdateDeviceInfo r) override
    {
        return updateDevice.run(r);
    }
    QCoro::Task<Result<core2host::EmptyResponse>> updateAppSetting(core2host::Request_UpdateAppSetting r) override
    {
        return updateSetting.run(r);
    }
};

// Records the toasts raised through the foundation's sink while it lives.
class ToastRecorder {
public:
    ToastRecorder()
    {
        ToastSink::install([this](const QString& message, ToastSinkKind kind, int) {
            toasts.push_back(
                QStringLiteral("%1: %2").arg(kind == ToastSinkKind::success ? "success" : "error", message));
        });
    }
    ~ToastRecorder() { ToastSink::install({}); }
    QStringList toasts;
};

} // namespace pelu::test
