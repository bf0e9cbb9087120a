// The input of fuzz_peer_input: one options byte, then the bytes a peer sends, that is frames of
// a 4-byte big-endian length and one serialised Frame each. Shared by the fuzzer (its mutator
// works frame by frame) and the generator of its seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelu::fuzz {

// Options byte: bit 0 the receiver accepts the offer, bit 1 frames are held to the pre-hello
// ceiling, bits 2-7 choose the sizes of the pieces the stream arrives in.
constexpr uint8_t kAccept = 1u << 0;
constexpr uint8_t kHelloCeiling = 1u << 1;

struct PeerInput {
    uint8_t options = kAccept;
    std::vector<std::string> frames; // serialised Frames
    std::string tail;                // bytes after the last whole frame
};

inline PeerInput splitPeerInput(const uint8_t* data, size_t size)
{
    PeerInput input;
    if (size == 0)
        return input;
    input.options = data[0];
    size_t at = 1;
    while (size - at >= 4) {
        const uint32_t n = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
            uint32_t(data[at + 3]);
        if (n > size - at - 4)
            break;
        input.frames.emplace_back(reinterpret_cast<const char*>(data + at + 4), n);
        at += 4 + n;
    }
    input.tail.assign(reinterpret_cast<const char*>(data + at), size - at);
    return input;
}

inline std::string joinPeerInput(const PeerInput& input)
{
    std::string out(1, static_cast<char>(input.options));
    for (const std::string& frame : input.frames) {
        const auto n = static_cast<uint32_t>(frame.size());
        out += static_cast<char>(n >> 24);
        out += static_cast<char>(n >> 16);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
        out += frame;
    }
    return out + input.tail;
}

} // namespace pelu::fuzz
