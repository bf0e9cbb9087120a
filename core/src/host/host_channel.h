// The host's messaging data and the posting of framed buffers to its two ports.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <google/protobuf/message_lite.h>

#include "pelu_core.h"

namespace pelu::core {

class HostChannel {
public:
    // Accepts a copy of the host's data; false when it is unusable (null, too small, wrong
    // version, no post function).
    bool install(const void* hostApiData);
    bool installed() const;
    // From now on nothing is posted (the host may be going away).
    void close();

    // Serialises the message into a malloc'd buffer (4-byte LE length + bytes) and posts its
    // address. The buffer is freed here when the host refuses it or nothing can take it.
    // Returns whether the host took it.
    bool post(int64_t portId, const google::protobuf::MessageLite& message) const;
    bool postBytes(int64_t portId, const std::string& bytes) const;

    // The buffer layout shared with the host.
    static uint8_t* allocateFrame(const std::string& bytes);
    static void releaseFrame(intptr_t address);

private:
    mutable std::mutex mutex_;
    std::optional<PeluHostApi> api_;
    bool closed_ = false;
};

} // namespace pelu::core
