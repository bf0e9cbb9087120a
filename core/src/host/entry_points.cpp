// The four C entry points of libpelucore.
#include "pelu_core.h"

#include <cstdlib>
#include <string>

#include <openssl/ssl.h>

#include <QCoreApplication>

#include "core_log.h"
#include "core_runtime.h"
#include "host_channel.h"

namespace {

const char kTag[] = "entry";

pelu::core::CoreRuntime& runtime()
{
    // OpenSSL is set up before the runtime exists, so that its clean-up at process exit runs
    // after the core thread has stopped and freed its per-thread state (error queue, random
    // generators): exit handlers run in reverse order.
    [[maybe_unused]] static const bool openssl = OPENSSL_init_ssl(0, nullptr) == 1;
    // Destroyed at process exit, before QtCore's own statics: the core thread stops first.
    static pelu::core::CoreRuntime instance;
    return instance;
}

// A host with a QCoreApplication tears Qt down in its destructor: stop the core thread first.
void stopWithApplication()
{
    runtime().stop();
}

} // namespace

extern "C" {

// No exception leaves an entry point: each one is logged and answered as the entry point's
// failure.
PELU_CORE_API uint8_t InitializeHostApi(void* hostApiData)
{
    try {
        return runtime().initializeHostApi(hostApiData) ? 1 : 0;
    } catch (...) {
        pelu::core::logError(kTag, QStringLiteral("InitializeHostApi: %1").arg(pelu::core::currentExceptionText()));
        return 0;
    }
}

PELU_CORE_API intptr_t InitCore(const uint8_t* data, uint32_t length)
{
    static const bool hooked = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(stopWithApplication);
        return true;
    }();
    (void)hooked;
    std::string failure;
    try {
        failure = runtime().initCore(data, length);
    } catch (...) {
        const QString text = pelu::core::currentExceptionText();
        pelu::core::logError(kTag, QStringLiteral("InitCore: %1").arg(text));
        failure = QStringLiteral("the core did not start: %1").arg(text).toStdString();
    }
    if (failure.empty())
        return 0;
    return reinterpret_cast<intptr_t>(pelu::core::HostChannel::allocateFrame(failure));
}

PELU_CORE_API void FFIRequest(const uint8_t* data, uint32_t length)
{
    try {
        runtime().request(data, length);
    } catch (...) {
        pelu::core::logError(kTag, QStringLiteral("FFIRequest: %1").arg(pelu::core::currentExceptionText()));
    }
}

PELU_CORE_API void FreePortMemory(intptr_t bufferAddress)
{
    pelu::core::HostChannel::releaseFrame(bufferAddress);
}

} // extern "C"
