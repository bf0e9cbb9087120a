#pragma once

// Shared pieces of the bridge tests: an application object, running coroutines to completion
// on the event loop, and a fake core behind the bindings interface.

#include "bridge/core_ffi_bindings.h"
#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"
#include "pelu_core.h"

#include "foundation/app_logger.h"
#include "foundation/log_layout.h"
#include "foundation/platform/known_folders.h"
#include "pump_until.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelu::test {

// Known folders that tests point where they like; temporary and support folders are the documents.
class FixedFolders : public KnownFolders {
public:
    QString documents() const override { return documentsDir; }
    QString downloads() const override { return downloadsDir; }
    QString temporary() const override { return documentsDir; }
    QString applicationSupport() const override { return documentsDir; }
    QString documentsDir;
    QString downloadsDir;
};

inline QCoreApplication& app()
{
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    static int argc = 1;
    static char name[] = "bridge_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs what is queued now and deletes what was deleted later, so that one test's leftovers
// are gone before the next starts.
inline void pumpQueuedAndDeferred()
{
    pumpQueued();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename T> QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    T value = co_await std::move(task);
    *out = std::move(value);
}

// A task started now whose result is read later.
template <typename T> class Started {
public:
    explicit Started(QCoro::Task<T> task)
        : out_(std::make_shared<std::optional<T>>()), runner_(storeResult(std::move(task), out_))
    {
    }
    bool done() const { return out_->has_value(); }
    // Spins until the result is there (at most maxMs) and returns it.
    T& wait(int maxMs = 5000)
    {
        app();
        if (!pumpUntil([this] { return done(); }, maxMs))
            throw std::runtime_error("task did not finish");
        return **out_;
    }

private:
    std::shared_ptr<std::optional<T>> out_;
    QCoro::Task<> runner_;
};

template <typename T> T run(QCoro::Task<T> task, int maxMs = 5000)
{
    Started<T> started(std::move(task));
    return std::move(started.wait(maxMs));
}

// A core stand-in: records what the host hands it and posts port buffers like the real one.
class FakeCore : public CoreFfiBindings {
public:
    uint8_t initializeHostApi(void* hostApiData) override
    {
        ++initializeHostApiCalls;
        if (throwOnInitializeHostApi)
            throw std::runtime_error("host api exploded");
        api = *static_cast<PeluHostApi*>(hostApiData);
        return initializeHostApiResult;
    }

    // Runs on the thread the client starts the core on.
    std::optional<QString> initCore(const uint8_t* data, uint32_t length) override
    {
        if (whileStarting)
            whileStarting();
        ++initCoreCalls;
        if (throwOnInitCore)
            throw std::runtime_error("init core exploded");
        lastParams.ParseFromArray(data, static_cast<int>(length));
        return startFailure;
    }

    void ffiRequest(const uint8_t* data, uint32_t length) override
    {
        if (throwOnRequest)
            throw std::runtime_error("request exploded");
        core2host::FFIRequest request;
        request.ParseFromArray(data, static_cast<int>(length));
        requests.push_back(request);
        if (responder) {
            if (auto response = responder(request))
                postResponse(*response);
        }
    }

    void freePortMemory(intptr_t address) override
    {
        {
            std::lock_guard lock(mutex);
            ++freed[address];
        }
        std::free(reinterpret_cast<void*>(address));
        if (throwOnFree)
            throw std::runtime_error("free exploded");
    }

    // A buffer as the core lays it out: 4-byte little-endian length, then the bytes. `announced`
    // overrides the length written into the header.
    static intptr_t makeBuffer(const std::string& bytes, std::optional<uint32_t> announced = std::nullopt)
    {
        const uint32_t n = announced.value_or(static_cast<uint32_t>(bytes.size()));
        auto* buffer = static_cast<uint8_t*>(std::malloc(4 + bytes.size()));
        buffer[0] = uint8_t(n);
        buffer[1] = uint8_t(n >> 8);
        buffer[2] = uint8_t(n >> 16);
        buffer[3] = uint8_t(n >> 24);
        if (!bytes.empty())
            std::memcpy(buffer + 4, bytes.data(), bytes.size());
        return reinterpret_cast<intptr_t>(buffer);
    }

    // Posts a buffer to a port through the host API; returns the address (0 when refused, in
    // which case the buffer has been freed here).
    intptr_t postRaw(int64_t port, const std::string& bytes, std::optional<uint32_t> announced = std::nullopt)
    {
        const intptr_t address = makeBuffer(bytes, announced);
        if (api.post(api.context, port, address) == 0) {
            std::free(reinterpret_cast<void*>(address));
            return 0;
        }
        return address;
    }
    intptr_t postResponse(const core2host::FFIResponse& response)
    {
        return postRaw(lastParams.asynccallport(), response.SerializeAsString());
    }
    intptr_t postEvent(const core2host::Event& event)
    {
        return postRaw(lastParams.eventport(), event.SerializeAsString());
    }

    int freeCount(intptr_t address)
    {
        std::lock_guard lock(mutex);
        auto it = freed.find(address);
        return it == freed.end() ? 0 : it->second;
    }

    PeluHostApi api{};
    core2host::InitCoreParams lastParams;
    std::vector<core2host::FFIRequest> requests;
    std::function<std::optional<core2host::FFIResponse>(const core2host::FFIRequest&)> responder;
    // Called at the start of initCore, before anything else (a slow start waits here).
    std::function<void()> whileStarting;
    uint8_t initializeHostApiResult = 1;
    bool throwOnInitializeHostApi = false;
    bool throwOnInitCore = false;
    std::optional<QString> startFailure;
    bool throwOnRequest = false;
    bool throwOnFree = false;
    int initializeHostApiCalls = 0;
    int initCoreCalls = 0;
    std::mutex mutex;
    std::map<intptr_t, int> freed;
};

// Everything the application log holds for today, after the pending lines were written.
inline QStringList appLogLines()
{
    AppLogger::instance().flush();
    const QString documents = AppLogger::instance().documentsDir();
    QFile file(QDir(logfiles::appLogRoot(documents))
                   .filePath(logfiles::dayString(QDate::currentDate()) + QStringLiteral("/app.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// The lines of the application log that contain `needle`.
inline QStringList appLogLinesWith(const QString& needle)
{
    return appLogLines().filter(needle);
}

// The application object and an application log in a fresh documents folder, for a whole test
// program: `static auto* env = ::testing::AddGlobalTestEnvironment(new test::LogEnvironment);`
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        app();
        home_ = std::make_unique<QTemporaryDir>();
        AppLogger::instance().init(home_->path());
    }
    void TearDown() override
    {
        AppLogger::instance().flush();
        home_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> home_;
};

inline core2host::FFIRequest requestWithId(const std::string& id)
{
    core2host::FFIRequest request;
    request.set_requestid(id);
    request.mutable_metadata();
    request.mutable_getlocaldeviceinfo();
    return request;
}

inline core2host::FFIResponse answerTo(const std::string& id)
{
    core2host::FFIResponse response;
    response.set_requestid(id);
    response.mutable_metadata();
    response.mutable_getlocaldeviceinfo()->mutable_deviceinfo()->set_devicename("fake");
    return response;
}

} // namespace pelu::test
