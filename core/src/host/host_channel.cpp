/*
 * Copies the host's function table and passes serialised messages to the host as heap buffers.
 * post() turns a message into bytes and postBytes() frames them and calls the host's function,
 * which works only after install() has succeeded and until close(). The mutex covers just the
 * table and the closed flag, so it is not held while host code runs.
 */
#include "host_channel.h"

#include <cstdlib>
#include <cstring>

#include "core_log.h"

namespace pelu::core {
namespace {

const char kTag[] = "host";

} // namespace

bool HostChannel::install(const void* hostApiData)
{
    if (!hostApiData)
        return false;
    PeluHostApi api{};
    // Read the size first: an older, smaller host struct must not be read past its end.
    uint32_t size = 0;
    std::memcpy(&size, hostApiData, sizeof(size));
    // A larger struct from a newer host is accepted; only the part known here is copied.
    if (size < sizeof(PeluHostApi))
        return false;
    std::memcpy(&api, hostApiData, sizeof(PeluHostApi));
    if (api.version != PELU_HOST_API_VERSION || !api.post)
        return false;
    std::lock_guard lock(mutex_);
    api_ = api;
    return true;
}

bool HostChannel::installed() const
{
    std::lock_guard lock(mutex_);
    return api_.has_value();
}

void HostChannel::close()
{
    std::lock_guard lock(mutex_);
    // Nothing sets this back, so a later install() still stores its table but posting stays off.
    closed_ = true;
}

uint8_t* HostChannel::allocateFrame(const std::string& bytes)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    auto* buffer = static_cast<uint8_t*>(std::malloc(4 + bytes.size()));
    if (!buffer)
        return nullptr;
    // The length goes out byte by byte, whatever the machine's byte order: 300 bytes give 2c 01 00
    // 00.
    buffer[0] = static_cast<uint8_t>(n & 0xff);
    buffer[1] = static_cast<uint8_t>((n >> 8) & 0xff);
    buffer[2] = static_cast<uint8_t>((n >> 16) & 0xff);
    buffer[3] = static_cast<uint8_t>((n >> 24) & 0xff);
    if (n)
        std::memcpy(buffer + 4, bytes.data(), n);
    return buffer;
}

void HostChannel::releaseFrame(intptr_t address)
{
    std::free(reinterpret_cast<void*>(address));
}

bool HostChannel::post(int64_t portId, const google::protobuf::MessageLite& message) const
{
    std::string bytes;
    if (!message.SerializeToString(&bytes))
        return false;
    return postBytes(portId, bytes);
}

bool HostChannel::postBytes(int64_t portId, const std::string& bytes) const
{
    std::optional<PeluHostApi> api;
    {
        // The table is copied out so that the host is called without the lock. A call already past
        // this point still goes through when close() runs meanwhile.
        std::lock_guard lock(mutex_);
        if (!closed_)
            api = api_;
    }
    if (!api)
        return false;
    uint8_t* buffer = allocateFrame(bytes);
    if (!buffer)
        return false;
    const auto address = reinterpret_cast<intptr_t>(buffer);
    uint8_t taken = 0;
    try {
        taken = api->post(api->context, portId, address);
    } catch (...) {
        // Nothing the host throws goes on into the core: the buffer counts as refused.
        logError(kTag, QStringLiteral("the host's post to port %1 threw: %2").arg(portId).arg(currentExceptionText()));
    }
    // A throw leaves taken at 0 and ends here too. Any other value hands the buffer to the host,
    // so it must not be touched afterwards.
    if (taken == 0) {
        releaseFrame(address);
        return false;
    }
    return true;
}

} // namespace pelu::core
