// A socket's kernel work on threads of its own: bytes received a bounded amount ahead of the
// reader and sent behind the writer, so that the kernel's copies and TCP's work run beside the
// encryption and decryption of the thread that owns the connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelu::core {

// Starts a thread running run, as std::thread does (and, like it, throws std::system_error when
// the system has none to give).
using ThreadStart = std::thread (*)(std::function<void()> run);
// The start every socket thread goes through from now on; null for std::thread's own. A test
// puts in one that fails.
void setThreadStart(ThreadStart start);

class ReceiveAhead {
public:
    // Reads fd (non-blocking) once started, until it ends or fails, holding at most about limit
    // bytes not taken yet. wake is called from the thread when bytes, the end or a failure arrive
    // while the reader waits for them (from the start, and whenever take() found nothing).
    ReceiveAhead(int fd, size_t limit, std::function<void()> wake);
    // Stops the thread; the socket is left open.
    ~ReceiveAhead();
    ReceiveAhead(const ReceiveAhead&) = delete;
    ReceiveAhead& operator=(const ReceiveAhead&) = delete;

    // Starts the thread; false with *error (an errno value) when no descriptor or thread can be had.
    bool start(int* error);

    enum class State { Data, Empty, Ended, Failed };
    // Copies up to n bytes out. Data with *taken > 0, otherwise why nothing came: Empty (wake
    // follows once something does), Ended (the peer closed) or Failed (errno()).
    State take(char* out, size_t n, size_t* taken);
    int error() const;

    // What the thread took from the socket and the reader did not, once it stopped.
    struct Rest {
        std::string bytes;
        bool ended = false;
        int error = 0;
    };
    // Stops the thread; what it received and was not taken, with how the stream stood.
    Rest stop();

private:
    // The thread fills a block past `filled` while the reader takes from below it.
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t filled = 0;
        size_t taken = 0;
    };

    void run();
    // The block to receive into once there is room; null when stopping.
    Block* nextRoom();

    const int fd_;
    const size_t limit_;
    std::function<void()> wake_;
    int stopFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::unique_ptr<Block>> blocks_;
    std::vector<std::unique_ptr<Block>> spare_;
    Block* filling_ = nullptr;
    size_t queued_ = 0;
    bool stopping_ = false;
    bool ended_ = false;
    int error_ = 0;
    bool wanting_ = true; // the reader has found nothing since the last wake
    std::thread thread_;
};

class SendBehind {
public:
    // Sends what is queued on fd (non-blocking) once started. progress is called from the thread
    // after bytes went to the kernel, failed once with errno when sending fails.
    SendBehind(int fd, std::function<void()> progress, std::function<void(int)> failed);
    ~SendBehind();
    SendBehind(const SendBehind&) = delete;
    SendBehind& operator=(const SendBehind&) = delete;

    // Starts the thread; false with *error (an errno value) when no descriptor or thread can be had.
    bool start(int* error);

    // Queues bytes (taking the buffer) and hands back an empty one that keeps its allocation.
    std::string push(std::string bytes);
    // Bytes queued and not taken by the kernel yet.
    size_t queued() const;
    // Stops the thread; what it did not send, in order.
    std::string stop();

private:
    void run();

    const int fd_;
    std::function<void()> progress_;
    std::function<void(int)> failed_;
    int stopFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable queuedCondition_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    size_t sentOfFront_ = 0;
    size_t queued_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace pelu::core
