/*
 * Moves file data between disk and two bounded queues, each worker with a thread that its
 * constructor starts and its destructor joins. ReadWorker fills its queue until the byte limit
 * makes it wait, and the owner empties it through take() after ready_(). WriteWorker goes the
 * other way: write() does not wait for space, so the owner watches full() and goes on after
 * drained_(). Both hash with SHA-256 as the data passes. Queues and counters are guarded by the
 * worker's mutex_; callbacks run without that lock.
 */
#include "transfer_io.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <QFile>

#include "core2host/entity/transfer_model.pb.h"

namespace pelu::core {
namespace {

using namespace core2host_entity;

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    // Finishes the context, so it can be called once per object; the result is 32 raw bytes, not
    // hex text.
    std::string digest()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, out, &n);
        return std::string(reinterpret_cast<char*>(out), n);
    }

private:
    EVP_MD_CTX* ctx_;
};

int64_t modifiedNs(const struct stat& st)
{
    // 5 s and 20 ns give 5000000020, the form in which Source::mtimeNs is compared.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// ---- ReadWorker ----

ReadWorker::ReadWorker(std::vector<Source> sources, size_t chunkSize, size_t maxQueued, std::function<void()> ready)
    : sources_(std::move(sources)), chunkSize_(chunkSize), maxQueued_(maxQueued), ready_(std::move(ready))
{
    thread_ = std::thread([this] { run(); });
}

ReadWorker::~ReadWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    space_.notify_all();
    thread_.join();
}

bool ReadWorker::push(Chunk chunk)
{
    bool wasEmpty = false;
    {
        std::unique_lock lock(mutex_);
        // The limit is checked before the chunk is added, so the queue may pass maxQueued_ by one
        // chunk, and a chunk larger than the limit still gets through.
        space_.wait(lock, [&] { return stop_ || queuedBytes_ < maxQueued_; });
        if (stop_)
            return false;
        wasEmpty = queue_.empty();
        // The flat 64 bytes make empty chunks count too: 1000 bytes of data add 1064. take()
        // subtracts the same sum.
        queuedBytes_ += chunk.data.size() + 64;
        queue_.push_back(std::move(chunk));
    }
    // Called only when the queue was empty before, so the owner has to take() until it returns
    // false, or it may get no further call. The lock is released first, so ready_() may itself
    // call take().
    if (wasEmpty)
        ready_();
    return true;
}

bool ReadWorker::take(Chunk* chunk)
{
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return false;
        *chunk = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= chunk->data.size() + 64;
    }
    space_.notify_all();
    return true;
}

bool ReadWorker::finished() const
{
    std::lock_guard lock(mutex_);
    // Stays false after a failure, because run() then returns without setting done_; the failure
    // chunk is what ends the reading.
    return done_ && queue_.empty();
}

void ReadWorker::run()
{
    auto fail = [this](int reason, const QString& error) {
        Chunk c;
        c.failure = reason;
        c.error = error;
        push(std::move(c));
    };
    for (const Source& source : sources_) {
        const QByteArray path = QFile::encodeName(source.path);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND, QStringLiteral("%1 is gone").arg(source.path));
        if (static_cast<uint64_t>(st.st_size) != source.size || modifiedNs(st) != source.mtimeNs)
            return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                        QStringLiteral("%1 changed since it was offered").arg(source.path));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND,
                        QStringLiteral("cannot open %1: %2").arg(source.path, errnoText()));
        std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        Sha256 hash;
        uint64_t offset = 0;
        // The loop runs once even for an empty file, so that it too yields a last chunk with a
        // hash. With chunkSize_ 4 and size 10 the chunks hold 4, 4 and 2 bytes.
        do {
            const uint64_t want = std::min<uint64_t>(chunkSize_, source.size - offset);
            Chunk c;
            c.fileId = source.fileId;
            c.offset = offset;
            c.data.resize(want);
            size_t got = 0;
            while (got < want) {
                const ssize_t r = ::read(fd, c.data.data() + got, want - got);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                got += static_cast<size_t>(r);
            }
            if (got < want)
                return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                            QStringLiteral("%1 became shorter").arg(source.path));
            hash.update(c.data.data(), got);
            offset += got;
            if (offset == source.size) {
                struct stat after {};
                // Checked on the open file before the last chunk is pushed, so a file whose size
                // or time changed during reading never gets its final chunk and hash.
                if (::fstat(fd, &after) != 0 || static_cast<uint64_t>(after.st_size) != source.size ||
                    modifiedNs(after) != source.mtimeNs)
                    return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                                QStringLiteral("%1 changed while it was sent").arg(source.path));
                c.last = true;
                c.sha256 = hash.digest();
            }
            if (!push(std::move(c)))
                return;
        } while (offset < source.size);
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    // The owner may have emptied the queue before done_ was set; this extra call lets it see
    // finished() turn true.
    ready_();
}

// ---- WriteWorker ----

WriteWorker::WriteWorker(size_t maxQueued, std::function<void(Result)> fileDone, std::function<void()> drained)
    : maxQueued_(maxQueued), fileDone_(std::move(fileDone)), drained_(std::move(drained))
{
    thread_ = std::thread([this] { run(); });
}

WriteWorker::~WriteWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    thread_.join();
    // run() may have left pieces behind; a descriptor still in one belongs to this worker and is
    // closed here.
    for (Piece& p : queue_)
        if (p.fd >= 0)
            ::close(p.fd);
}

void WriteWorker::write(uint64_t fileId, int fd, std::string data, bool last, std::string expectedSha256)
{
    {
        std::lock_guard lock(mutex_);
        queuedBytes_ += data.size() + 64;
        // Remembers that the limit was reached, so that run() calls drained_() once for it and not
        // after each piece.
        if (queuedBytes_ >= maxQueued_)
            wasFull_ = true;
        queue_.push_back(Piece{fileId, fd, std::move(data), last, std::move(expectedSha256)});
    }
    work_.notify_one();
}

size_t WriteWorker::queuedBytes() const
{
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}

bool WriteWorker::full() const
{
    std::lock_guard lock(mutex_);
    return queuedBytes_ >= maxQueued_;
}

void WriteWorker::run()
{
    struct Open {
        int fd = -1;
        std::unique_ptr<Sha256> hash;
        bool failed = false;
    };
    std::unordered_map<uint64_t, Open> files;
    for (;;) {
        Piece piece;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // Stopping comes before queued work: pieces still waiting are not written and bring no
            // result.
            if (stop_)
                break;
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        Open& file = files[piece.fileId];
        if (piece.fd >= 0) {
            file.fd = piece.fd;
            file.hash = std::make_unique<Sha256>();
        }
        if (!file.failed && file.fd >= 0) {
            const char* p = piece.data.data();
            size_t left = piece.data.size();
            while (left > 0) {
                const ssize_t w = ::write(file.fd, p, left);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    // The failure is reported once, here. Later pieces of the file are skipped,
                    // and the entry stays until the last one, which closes the descriptor without
                    // a second result.
                    file.failed = true;
                    fileDone_({piece.fileId, false, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR,
                               QStringLiteral("cannot write: %1").arg(errnoText())});
                    break;
                }
                p += w;
                left -= static_cast<size_t>(w);
            }
            if (!file.failed)
                file.hash->update(piece.data.data(), piece.data.size());
        }
        if (piece.last) {
            Result result{piece.fileId, false, 0, {}};
            if (!file.failed) {
                // close() can report a write error that write() did not, so its result counts
                // before the hash does.
                const bool closed = ::close(file.fd) == 0;
                // Cleared even if close() failed, so that the descriptor is not closed a second
                // time below.
                file.fd = -1;
                if (!closed) {
                    result.failure = TRANSFER_FAILED_REASON_WRITE_FILE_ERROR;
                    result.error = QStringLiteral("cannot finish the file: %1").arg(errnoText());
                } else if (file.hash->digest() != piece.expected) {
                    result.failure = TRANSFER_FAILED_REASON_DATA_CORRUPTED;
                    result.error = QStringLiteral("the file arrived with the wrong hash");
                } else {
                    result.ok = true;
                }
                fileDone_(result);
            }
            if (file.fd >= 0)
                ::close(file.fd);
            files.erase(piece.fileId);
        }
        bool notify = false;
        {
            std::lock_guard lock(mutex_);
            queuedBytes_ -= piece.data.size() + 64;
            // With maxQueued_ 1000 the mark is set at 1000 and cleared below 500; the gap keeps
            // the owner from stopping and starting at every piece.
            if (wasFull_ && queuedBytes_ < maxQueued_ / 2) {
                wasFull_ = false;
                notify = true;
            }
        }
        if (notify)
            drained_();
    }
    for (auto& [id, f] : files)
        if (f.fd >= 0)
            ::close(f.fd);
}

} // namespace pelu::core
