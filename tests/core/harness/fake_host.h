// A stand-in for the host side of the core's C interface: collects what the core posts on the
// two ports, decodes it and releases each buffer as the real host does.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"
#include "pelu_core.h"

namespace pelu::test {

// Hands the core a C table whose post function lands in this object, and keeps what arrives for
// tests to inspect. An accepted post is copied out of the core's buffer, the buffer is released,
// and the decoded message is stored by port under one mutex before waiters are woken. Tests read
// snapshots or block on the condition variable until a stored message satisfies them. The two
// switches make a post fail instead, which leaves the buffer with the core. The free functions
// below build the start parameters and requests that go the other way.
class FakeHost {
public:
    static constexpr int64_t kResponsePort = 11;
    static constexpr int64_t kEventPort = 22;
    using ReleaseFn = void (*)(intptr_t);

    explicit FakeHost(ReleaseFn release) : release_(release)
    {
        api_.size = sizeof(PeluHostApi);
        api_.version = PELU_HOST_API_VERSION;
        // The static post finds its object through this pointer, so the FakeHost must outlive the
        // last post.
        api_.context = this;
        api_.post = &FakeHost::post;
    }

    PeluHostApi* api() { return &api_; }

    // While set, every post is refused (the core keeps the buffer).
    std::atomic<bool> refuse{false};
    // Counts posts turned away by refuse; those that throw are not included.
    std::atomic<int> refusedCount{0};
    // While set, every post throws once it has read the message (the core keeps the buffer).
    std::atomic<bool> throwOnPost{false};

    // Answers whose post threw, by request id.
    bool waitThrownAnswer(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout,
                            [&] { return std::find(thrownIds_.begin(), thrownIds_.end(), id) != thrownIds_.end(); });
    }

    // Returns a copy, so the caller can walk it while further posts arrive.
    std::vector<core2host::FFIResponse> responses() const
    {
        std::lock_guard lock(mutex_);
        return responses_;
    }

    std::vector<core2host::Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    int otherPorts() const
    {
        std::lock_guard lock(mutex_);
        return otherPorts_;
    }

    // Waits for the answer with this id.
    std::optional<core2host::FFIResponse> waitResponse(const std::string& id,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        std::optional<core2host::FFIResponse> found;
        // The condition is tested before the first sleep, so an answer that came earlier is found
        // at once. On timeout found stays empty.
        cv_.wait_for(lock, timeout, [&] {
            // Newest first: the answer waited for is usually the last one.
            for (auto it = responses_.rbegin(); it != responses_.rend(); ++it)
                if (it->requestid() == id) {
                    found = *it;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Waits for the first event (from index `from` on) that matches.
    std::optional<core2host::Event> waitEvent(const std::function<bool(const core2host::Event&)>& match,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                              size_t from = 0)
    {
        std::unique_lock lock(mutex_);
        std::optional<core2host::Event> found;
        // match runs with mutex_ held, so it must not call back into this object's locking
        // methods. Each wake scans again from `from`, so it may see the same event several times.
        cv_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < events_.size(); ++i)
                if (match(events_[i])) {
                    found = events_[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    // Waits until `count` events (from index `from` on) match.
    bool waitEvents(const std::function<bool(const core2host::Event&)>& match, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30), size_t from = 0)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            size_t n = 0;
            // Stops counting once count is reached; a count of 0 succeeds without waiting.
            for (size_t i = from; i < events_.size() && n < count; ++i)
                n += match(events_[i]) ? 1 : 0;
            return n >= count;
        });
    }

    // Taken before an action and passed as `from`, it limits a wait to the events that follow.
    size_t eventCount() const
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    size_t countAnswers(const std::string& id) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : responses_)
            n += r.requestid() == id ? 1 : 0;
        return n;
    }

private:
    // Returns 1 when the message was taken and its buffer released, 0 when the core still owns the
    // buffer.
    static uint8_t post(void* context, int64_t port, intptr_t address)
    {
        auto* self = static_cast<FakeHost*>(context);
        // Tested before the buffer is read, so refuse wins when throwOnPost is set too.
        if (self->refuse) {
            ++self->refusedCount;
            return 0;
        }
        const auto* buffer = reinterpret_cast<const uint8_t*>(address);
        uint32_t n = 0;
        // The frame starts with a four-byte little-endian payload length: bytes 44, 1, 0, 0 give
        // 44 + 256 = 300.
        for (int i = 0; i < 4; ++i)
            n |= static_cast<uint32_t>(buffer[i]) << (8 * i);
        // A copy, because the buffer may not be touched once it is released.
        std::string bytes(reinterpret_cast<const char*>(buffer + 4), n);
        if (self->throwOnPost) {
            {
                std::lock_guard lock(self->mutex_);
                core2host::FFIResponse r;
                if (port == kResponsePort && r.ParseFromString(bytes))
                    self->thrownIds_.push_back(r.requestid());
            }
            self->cv_.notify_all();
            throw std::runtime_error("the host cannot take it");
        }
        // Released before the message is stored, so a test that sees the message knows its buffer
        // was already given back.
        self->release_(address);
        {
            std::lock_guard lock(self->mutex_);
            if (port == kResponsePort) {
                core2host::FFIResponse r;
                r.ParseFromString(bytes);
                self->responses_.push_back(std::move(r));
            } else if (port == kEventPort) {
                core2host::Event e;
                e.ParseFromString(bytes);
                self->events_.push_back(std::move(e));
            } else {
                ++self->otherPorts_;
            }
        }
        self->cv_.notify_all();
        return 1;
    }

    ReleaseFn release_;
    PeluHostApi api_{};
    // Guards the three vectors and otherPorts_; mutable so that const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<core2host::FFIResponse> responses_;
    std::vector<core2host::Event> events_;
    int otherPorts_ = 0;
    std::vector<std::string> thrownIds_;
};

inline std::string serialize(const google::protobuf::MessageLite& m)
{
    std::string s;
    m.SerializeToString(&s);
    return s;
}

inline core2host::InitCoreParams initParams(const std::string& home, const std::string& name = "test-device")
{
    core2host::InitCoreParams p;
    // Must be the ports post() sorts by, or the messages would only raise otherPorts_.
    p.set_asynccallport(FakeHost::kResponsePort);
    p.set_eventport(FakeHost::kEventPort);
    p.set_devicename(name);
    p.set_deviceplatform(core2host_entity::PLATFORM_LINUX);
    p.set_downloadpath(home + "/Downloads");
    p.set_dbdirpath(home + "/db");
    p.set_logdirpath(home + "/logs/core");
    p.set_mdnsmode(core2host::MDNS_MODE_HOST);
    return p;
}

// A request with a fresh id and the payload set by fill.
template <typename Fill> core2host::FFIRequest makeRequest(const std::string& id, Fill fill)
{
    core2host::FFIRequest r;
    r.set_requestid(id);
    // Marks the metadata as present even when fill sets nothing in it.
    r.mutable_metadata();
    // Runs last, so it can override the id; it must take the request by reference for its changes
    // to stay.
    fill(r);
    return r;
}

} // namespace pelu::test
