// File work of a running transfer, off the core thread: the sender's reading and hashing, the
// receiver's writing, hashing and flushing. Each transfer has at most one reader or one writer;
// queues are bounded and results come back to the core thread through a queued call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QString>

#include "file_checks.h"

struct XXH3_state_s;

namespace pelu::core {

// The end-to-end check of a file: XXH3-128 of its bytes, as 16 big-endian bytes.
class FileDigest {
public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void update(const void* data, size_t size);
    std::string digest() const;

private:
    XXH3_state_s* state_;
};

std::string digestOf(std::string_view data);

// Reads the files of a transfer in order, hashing them, into chunks ready to send.
class ReadWorker {
public:
    struct Source {
        uint64_t fileId = 0;
        QString path;
        uint64_t size = 0;
        int64_t mtimeNs = 0; // 0: not known, only the size is checked
        // Sent from here on (the bytes before it are read for the digest only).
        uint64_t from = 0;
    };

    struct Chunk {
        uint64_t fileId = 0;
        uint64_t offset = 0;
        std::string data;
        bool last = false;
        std::string digest; // with the last chunk
        int failure = 0;    // a TransferFailedReason: nothing can be read from here on
        QString error;
    };

    // ready() runs on the worker thread whenever chunks became available after none were.
    ReadWorker(std::vector<Source> sources, size_t chunkSize, size_t maxQueued, std::function<void()> ready);
    ~ReadWorker();

    // The next chunk, if one is ready.
    bool take(Chunk* chunk);
    // Hands a sent chunk's buffer back for the next read.
    void recycle(std::string&& buffer);
    // Sources done and every chunk taken.
    bool finished() const;

private:
    void run();
    bool push(Chunk chunk);
    std::string buffer();

    std::vector<Source> sources_;
    size_t chunkSize_;
    size_t maxQueued_;
    std::function<void()> ready_;
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::deque<Chunk> queue_;
    std::vector<std::string> spare_;
    size_t queuedBytes_ = 0;
    bool stop_ = false;
    bool done_ = false;
    std::thread thread_;
};

// Writes and hashes the files of a transfer in the order the data came. A file whose last
// piece is written and whose digest matches is flushed to disk (on a few flusher threads, so
// that small files do not wait for each other) before it is reported done. However many files
// a transfer has, the writer holds a small fixed number of descriptors: past it, a file is
// closed once written and opened again by its path for its flush.
class WriteWorker {
public:
    struct Result {
        uint64_t fileId = 0;
        bool ok = false;
        int failure = 0; // a TransferFailedReason when not ok
        // The step on disk that failed ("open", "write", "flush", "close") and the system's
        // error text; without a step, what was wrong with the data.
        QString operation;
        QString error;
    };
    // folder: the one whose flush failed.
    using Finished = std::function<void(bool ok, const QString& folder, const QString& error)>;

    // fileDone() and drained() run on worker threads; drained() when the queue fell below half
    // of maxQueued after having been above it.
    WriteWorker(size_t maxQueued, std::function<void(Result)> fileDone, std::function<void()> drained);
    ~WriteWorker();

    // A part file from before a pause: it holds `bytes` of its file, and is the file of that
    // identity (another file under its name is not written to).
    struct Resume {
        uint64_t bytes = 0;
        FileIdentity part;
    };
    // The first piece of a file names its part file in path; fd is the file's descriptor, taken
    // over, or -1: then the writer opens the path itself. With resume the part file's bytes are
    // read for the digest and the file is written on after them.
    void write(uint64_t fileId, int fd, QByteArray path, std::string data, bool last, std::string expectedDigest,
               std::optional<Resume> resume = std::nullopt);
    // Whether a first piece may bring its descriptor along now (few enough wait in the queue);
    // otherwise its file is closed and opened again by the writer.
    bool takesDescriptor() const;
    // Once every file written so far is flushed, flushes the folders (new entries in them) and
    // then calls done() on a worker thread.
    void finish(std::vector<QString> folders, Finished done);
    bool full() const;
    // A buffer that written data left behind (empty when there is none), to receive into.
    std::string spare();

    // Tests: called on a writer's thread as it takes up each piece of work (`finish`: a finish()
    // rather than file data), before doing it; it may hold the writer there until stopping()
    // tells that the writer is going away. Null for none.
    using PieceHook = void (*)(bool finish, const std::function<bool()>& stopping);
    static void setPieceHook(PieceHook hook);

private:
    struct Piece {
        uint64_t fileId = 0;
        int fd = -1;
        QByteArray path; // the first piece of a file
        std::string data;
        bool last = false;
        std::string expected;
        std::optional<Resume> resume;
        bool final = false;
        std::vector<QString> folders;
        Finished finished;
    };
    struct Flush {
        enum class Kind {
            Start, // start writing back what is written so far (fd is a dup)
            Sync,  // flush what is written so far while more is written (fd is a dup)
            Final, // the file is whole: flush it and report it
        };
        uint64_t fileId = 0;
        int fd = -1; // Final: -1 when the file is to be opened by path
        Kind kind = Kind::Final;
        QByteArray path;
    };
    // A file's flushes while it is written: whether a flush or a start is queued or running,
    // and the flush that failed.
    struct Syncing {
        bool running = false;
        int starting = 0;
        QString operation;
        QString error;
    };

    void run();
    void runFlusher();
    void finalize(Piece& piece);
    // Queues a flush of a file: Final takes fd over, the others work on a dup of it (and are
    // skipped while enough of their kind are still queued or running).
    void queueFlush(uint64_t fileId, int fd, Flush::Kind kind, const QByteArray& path = {});

    size_t maxQueued_;
    std::function<void(Result)> fileDone_;
    std::function<void()> drained_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable flushWork_;
    std::condition_variable flushed_;
    std::deque<Piece> queue_;
    std::deque<Flush> flushQueue_;
    std::unordered_map<uint64_t, Syncing> syncing_;
    std::vector<std::string> spare_;
    size_t spareBytes_ = 0;
    size_t flushing_ = 0;
    // Descriptors held: taken over with queued pieces, by final flushes, by dups for the others.
    size_t queuedDescriptors_ = 0;
    size_t finalDescriptors_ = 0;
    size_t dupDescriptors_ = 0;
    size_t queuedBytes_ = 0;
    bool wasFull_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::vector<std::thread> flushers_;
};

} // namespace pelu::core
