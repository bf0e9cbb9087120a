// Jobs run one at a time in the order they came, on a thread started when one comes and ended
// once none waits. Unlike a thread pool's, that thread is joined: a process that ends right after
// waitForDone() or the destructor leaves nothing of it behind (its Qt data included).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pelu::core {

class SerialWorker {
public:
    SerialWorker() = default;
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Runs the job after those before it; here and now when no thread can be started.
    void start(std::function<void()> job);
    // Returns once every job handed in so far has run.
    void waitForDone();

private:
    void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace pelu::core
