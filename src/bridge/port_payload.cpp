/*
 * Decodes a protobuf message from a buffer that holds a 4-byte little-endian length followed by
 * that many payload bytes, and reports failures as a status.
 */
#include "bridge/port_payload.h"

#include <google/protobuf/message_lite.h>

namespace pelu {

PortPayloadResult decodePortPayload(const uint8_t* address, size_t available, google::protobuf::MessageLite& message)
{
    PortPayloadResult result;
    message.Clear();
    if (address == nullptr) {
        result.status = PortPayloadStatus::nullAddress;
        return result;
    }
    if (available < 4) {
        result.status = PortPayloadStatus::truncated;
        return result;
    }
    // Bytes 2C 01 00 00 give 44 + 256 = 300. Widening before the shift keeps a high top byte from
    // overflowing a signed int.
    result.length = static_cast<uint32_t>(address[0]) | (static_cast<uint32_t>(address[1]) << 8) |
        (static_cast<uint32_t>(address[2]) << 16) | (static_cast<uint32_t>(address[3]) << 24);
    if (result.length > kMaxPortPayloadBytes) {
        result.status = PortPayloadStatus::tooLarge;
        return result;
    }
    // At least 4 bytes are certain here, so the subtraction cannot wrap; a length of 300 needs 304
    // bytes. For kPortBufferSizeUnknown the test is skipped and the caller must guarantee the
    // size.
    if (available != kPortBufferSizeUnknown && available - 4 < result.length) {
        result.status = PortPayloadStatus::truncated;
        return result;
    }
    if (!message.ParseFromArray(address + 4, static_cast<int>(result.length))) {
        // A failed parse can leave some fields filled; clearing again keeps the message empty on
        // every failure.
        message.Clear();
        result.status = PortPayloadStatus::parseFailed;
    }
    return result;
}

} // namespace pelu
