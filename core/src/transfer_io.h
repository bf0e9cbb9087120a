// File work of a running transfer, off the core thread: the sender's reading and hashing, the
// receiver's writing and hashing. Each transfer has at most one worker per side; queues are
// bounded and results come back to the core thread through a queued call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>

namespace pelu::core {

// Reads the files of a transfer in order, hashing them, into chunks ready to send.
class ReadWorker {
public:
    struct Source {
        uint64_t fileId = 0;
        QString path;
        uint64_t size = 0;
        int64_t mtimeNs = 0;
    };

    struct Chunk {
        uint64_t fileId = 0;
        uint64_t offset = 0;
        std::string data;
        bool last = false;
        std::string sha256; // with the last chunk
        int failure = 0;    // a TransferFailedReason: nothing can be read from here on
        QString error;
    };

    // ready() runs on the worker thread whenever chunks became available after none were.
    ReadWorker(std::vector<Source> sources, size_t chunkSize, size_t maxQueued, std::function<void()> ready);
    ~ReadWorker();

    // The next chunk, if one is ready.
    bool take(Chunk* chunk);
    // Sources done and every chunk taken.
    bool finished() const;

private:
    void run();
    bool push(Chunk chunk);

    std::vector<Source> sources_;
    size_t chunkSize_;
    size_t maxQueued_;
    std::function<void()> ready_;
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::deque<Chunk> queue_;
    size_t queuedBytes_ = 0;
    bool stop_ = false;
    bool done_ = false;
    std::thread thread_;
};

// Writes and hashes the files of a transfer, in the order the data came.
class WriteWorker {
public:
    struct Result {
        uint64_t fileId = 0;
        bool ok = false;
        int failure = 0; // a TransferFailedReason when not ok
        QString error;
    };

    // fileDone() and drained() run on the worker thread; drained() when the queue fell below
    // half of maxQueued after having been above it.
    WriteWorker(size_t maxQueued, std::function<void(Result)> fileDone, std::function<void()> drained);
    ~WriteWorker();

    // fd is taken over with the first piece of a file (offset 0).
    void write(uint64_t fileId, int fd, std::string data, bool last, std::string expectedSha256);
    size_t queuedBytes() const;
    bool full() const;

private:
    struct Piece {
        uint64_t fileId = 0;
        int fd = -1;
        std::string data;
        bool last = false;
        std::string expected;
    };

    void run();

    size_t maxQueued_;
    std::function<void(Result)> fileDone_;
    std::function<void()> drained_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Piece> queue_;
    size_t queuedBytes_ = 0;
    bool wasFull_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pelu::core
