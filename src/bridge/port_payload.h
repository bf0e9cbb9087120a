#pragma once

// Framing of the buffers the core posts to the host ports: a 4-byte little-endian length n,
// then n bytes of one serialised message. Free of Qt so that it can be fuzzed on its own.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace google::protobuf {
class MessageLite;
}

namespace pelu {

// Largest message a port buffer may announce.
inline constexpr uint32_t kMaxPortPayloadBytes = 64u * 1024u * 1024u;
// Passed as `available` when the size of the buffer is not known (a buffer posted by the core).
inline constexpr size_t kPortBufferSizeUnknown = std::numeric_limits<size_t>::max();

enum class PortPayloadStatus {
    ok,
    nullAddress, // no buffer at all
    truncated,   // fewer bytes available than the header or the announced length needs
    tooLarge,    // the announced length is above kMaxPortPayloadBytes
    parseFailed, // the bytes are not the expected message
};

struct PortPayloadResult {
    PortPayloadStatus status = PortPayloadStatus::ok;
    uint32_t length = 0; // the announced length, once read
};

// Reads the length at `address`, checks it against the ceiling and against `available` (the
// buffer's whole size, header included, when known) and parses the bytes into `message`
// (cleared first). Never reads past the header when the length is refused.
PortPayloadResult decodePortPayload(const uint8_t* address, size_t available, google::protobuf::MessageLite& message);

} // namespace pelu
