/* C interface of the transfer core.
 *
 * The host calls the four entry points synchronously from its event loop. The core answers on two
 * host ports by posting the address of a buffer it allocated with malloc: a 4-byte little-endian
 * length n followed by n bytes of one serialised message. The host releases every buffer it
 * accepted with FreePortMemory.
 */
#ifndef PELU_CORE_H
#define PELU_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(PELU_CORE_BUILDING)
#define PELU_CORE_API __declspec(dllexport)
#else
#define PELU_CORE_API __declspec(dllimport)
#endif
#else
#define PELU_CORE_API __attribute__((visibility("default")))
#endif

#define PELU_HOST_API_VERSION 1u

/* Posts one message to a host port. Callable from any thread. Returns non-zero when the host took
 * the buffer (it will call FreePortMemory); zero means the caller still owns it. */
typedef uint8_t (*PeluHostPostFn)(void* context, int64_t portId, intptr_t bufferAddress);

/* The host's messaging data, handed to InitializeHostApi. The core copies it. */
typedef struct PeluHostApi {
    uint32_t size;    /* sizeof(PeluHostApi) as the host was built */
    uint32_t version; /* PELU_HOST_API_VERSION */
    void* context;
    PeluHostPostFn post;
} PeluHostApi;

/* Accepts the host's messaging data (a PeluHostApi*). Returns 0 when it is unusable. */
PELU_CORE_API uint8_t InitializeHostApi(void* hostApiData);

/* Starts the core with one serialised core2host.InitCoreParams. Copies what it needs and returns
 * once the start has finished: 0 when the core runs; otherwise the address of a malloc'd buffer
 * laid out as a port message (4-byte little-endian length n, then n bytes of UTF-8 text: why the
 * core did not start), which the host releases with FreePortMemory. */
PELU_CORE_API intptr_t InitCore(const uint8_t* data, uint32_t length);

/* Hands the core one serialised core2host.FFIRequest. Copies it; answers later on the response port. */
PELU_CORE_API void FFIRequest(const uint8_t* data, uint32_t length);

/* Releases a buffer the core posted. */
PELU_CORE_API void FreePortMemory(intptr_t bufferAddress);

#ifdef __cplusplus
}
#endif

#endif /* PELU_CORE_H */
