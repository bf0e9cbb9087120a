// The core as the four entry points see it: the host channel, the core thread and the intake of
// start parameters and requests. One instance serves the process; tests may run several in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_channel.h"
#include "peer_link.h"

class QThread;

namespace pelu::core {

class CoreLog;
class CoreService;

class CoreRuntime {
public:
    CoreRuntime();
    ~CoreRuntime();
    CoreRuntime(const CoreRuntime&) = delete;
    CoreRuntime& operator=(const CoreRuntime&) = delete;

    bool initializeHostApi(const void* hostApiData);
    // Starts the core and waits for the start: empty when it runs, else why it did not start.
    // A later call answers the outcome of the first start again.
    std::string initCore(const uint8_t* data, uint32_t length);
    // Test aid, before initCore: the links' timeouts and heartbeat (a short silence, say).
    void setLinkTimings(const LinkTimings& timings) { linkTimings_ = timings; }
    void request(const uint8_t* data, uint32_t length);
    // Stops the core thread and closes everything; later requests get SYSTEM_ERROR.
    void stop();

private:
    void answerEarly(const std::string& requestId, const char* reason);

    enum class State { Idle, Running, Stopped };

    std::mutex mutex_;
    HostChannel channel_;
    std::shared_ptr<CoreLog> log_;
    State state_ = State::Idle;
    int64_t responsePort_ = 0;
    std::string startFailure_;
    LinkTimings linkTimings_;
    std::vector<std::string> earlyRequestIds_;
    QThread* thread_ = nullptr;
    CoreService* service_ = nullptr;
};

} // namespace pelu::core
