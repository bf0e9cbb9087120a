// libFuzzer target for the framing and decoding of the buffers the core posts to the host ports.
// The fuzz input is the whole buffer (header included), so any read past it is caught by ASan.

#include "bridge/port_payload.h"
#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core2host::FFIResponse response;
    pelu::decodePortPayload(data, size, response);
    core2host::Event event;
    pelu::decodePortPayload(data, size, event);
    return 0;
}
