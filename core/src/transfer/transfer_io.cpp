#include "transfer_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <QFile>

#include "core2host/entity/transfer_model.pb.h"
#include "file_checks.h"
#include "text.h"

namespace pelu::core {
namespace {

using namespace core2host_entity;

// Flushers per writer: flushes of small files overlap instead of queueing behind each other.
constexpr int kFlushThreads = 4;
// Written data handed to the disk in steps of this size (asynchronously).
constexpr size_t kWritebackStep = 8 * 1024 * 1024;
// Every this many steps a large file is flushed while it is still written, so that the flush
// at its end (the device's cache included) waits only for the last part.
constexpr int kStepsPerSync = 8;
// Starts of write-back queued or running per file, at most.
constexpr int kMaxStartsPerFile = 4;
// Descriptors a writer holds at most, by what holds them: pieces waiting in the queue, files
// being written, final flushes (queued or running), and dups for the flushes while a file is
// written. Past these, files are opened again by path when they are needed.
constexpr size_t kMaxQueuedDescriptors = 16;
constexpr size_t kMaxWritingFiles = 4;
constexpr size_t kMaxFinalDescriptors = 16;
constexpr size_t kMaxDupDescriptors = 16;
// Buffers kept for reuse by a reader.
constexpr size_t kSpareBuffers = 8;

std::atomic<WriteWorker::PieceHook> pieceHook{nullptr};

// The last of the spare buffers, or an empty one.
std::string takeSpare(std::vector<std::string>& spare)
{
    if (spare.empty())
        return {};
    std::string b = std::move(spare.back());
    spare.pop_back();
    return b;
}

// Opens a part file (of the identity given) that holds the first `from` bytes of its file, feeds
// them to the digest and cuts off anything past them; the descriptor stands at `from`. -1 with
// errno set when not.
int resumePart(const QByteArray& path, uint64_t from, const FileIdentity& part, FileDigest& hash)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const auto identity = identityOf(fd);
    // Another file under the part file's name is not this transfer's.
    if (!identity || !part.matches(*identity)) {
        const int error = identity ? ESTALE : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    std::string buffer(1024 * 1024, '\0');
    uint64_t offset = 0;
    while (offset < from) {
        const ssize_t r =
            ::read(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), from - offset)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            const int error = r == 0 ? EIO : errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        hash.update(buffer.data(), static_cast<size_t>(r));
        offset += static_cast<uint64_t>(r);
    }
    if (::ftruncate(fd, off_t(from)) != 0 || ::lseek(fd, off_t(from), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

// ---- FileDigest ----

FileDigest::FileDigest() : state_(XXH3_createState())
{
    XXH3_128bits_reset(state_);
}

FileDigest::~FileDigest()
{
    XXH3_freeState(state_);
}

void FileDigest::update(const void* data, size_t size)
{
    XXH3_128bits_update(state_, data, size);
}

std::string FileDigest::digest() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_));
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest));
}

std::string digestOf(std::string_view data)
{
    FileDigest d;
    d.update(data.data(), data.size());
    return d.digest();
}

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
        space_.wait(lock, [&] { return stop_ || queuedBytes_ < maxQueued_; });
        if (stop_)
            return false;
        wasEmpty = queue_.empty();
        queuedBytes_ += chunk.data.size() + 64;
        queue_.push_back(std::move(chunk));
    }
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

void ReadWorker::recycle(std::string&& buffer)
{
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpareBuffers && buffer.capacity() >= chunkSize_)
        spare_.push_back(std::move(buffer));
}

std::string ReadWorker::buffer()
{
    std::lock_guard lock(mutex_);
    return takeSpare(spare_);
}

bool ReadWorker::finished() const
{
    std::lock_guard lock(mutex_);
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
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND,
                        errno == ENOENT ? QStringLiteral("%1 is gone").arg(source.path)
                                        : QStringLiteral("cannot open %1: %2").arg(source.path, errnoText()));
        std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        const auto unchanged = [&source](const struct stat& st) {
            return static_cast<uint64_t>(st.st_size) == source.size &&
                (source.mtimeNs == 0 || modifiedNs(st) == source.mtimeNs);
        };
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !unchanged(st))
            return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                        QStringLiteral("%1 changed since it was offered").arg(source.path));
        if (source.size > chunkSize_)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        FileDigest hash;
        uint64_t offset = 0;
        if (source.from > 0) {
            // What the receiver holds already counts for the digest only.
            std::string skipped = buffer();
            skipped.resize(chunkSize_);
            while (offset < source.from) {
                const ssize_t r = ::read(fd, skipped.data(),
                                         static_cast<size_t>(std::min<uint64_t>(chunkSize_, source.from - offset)));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                                QStringLiteral("%1 became shorter").arg(source.path));
                hash.update(skipped.data(), static_cast<size_t>(r));
                offset += static_cast<uint64_t>(r);
            }
            recycle(std::move(skipped));
        }
        do {
            const uint64_t want = std::min<uint64_t>(chunkSize_, source.size - offset);
            Chunk c;
            c.fileId = source.fileId;
            c.offset = offset;
            c.data = buffer();
            // A reused buffer keeps its size: only a larger one is filled first.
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
                if (::fstat(fd, &after) != 0 || !unchanged(after))
                    return fail(TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED,
                                QStringLiteral("%1 changed while it was sent").arg(source.path));
                c.last = true;
                c.digest = hash.digest();
            }
            if (!push(std::move(c)))
                return;
        } while (offset < source.size);
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ready_();
}

// ---- WriteWorker ----

void WriteWorker::setPieceHook(PieceHook hook)
{
    pieceHook = hook;
}

WriteWorker::WriteWorker(size_t maxQueued, std::function<void(Result)> fileDone, std::function<void()> drained)
    : maxQueued_(maxQueued), fileDone_(std::move(fileDone)), drained_(std::move(drained))
{
    thread_ = std::thread([this] { run(); });
    for (int i = 0; i < kFlushThreads; ++i)
        flushers_.emplace_back([this] { runFlusher(); });
}

WriteWorker::~WriteWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    flushWork_.notify_all();
    flushed_.notify_all();
    thread_.join();
    for (std::thread& t : flushers_)
        t.join();
    for (Piece& p : queue_)
        if (p.fd >= 0)
            ::close(p.fd);
    for (Flush& f : flushQueue_)
        if (f.fd >= 0)
            ::close(f.fd);
}

void WriteWorker::write(uint64_t fileId, int fd, QByteArray path, std::string data, bool last,
                        std::string expectedDigest, std::optional<Resume> resume)
{
    {
        std::lock_guard lock(mutex_);
        queuedBytes_ += data.size() + 64;
        if (queuedBytes_ >= maxQueued_)
            wasFull_ = true;
        if (fd >= 0)
            ++queuedDescriptors_;
        Piece piece;
        piece.fileId = fileId;
        piece.fd = fd;
        piece.path = std::move(path);
        piece.data = std::move(data);
        piece.last = last;
        piece.expected = std::move(expectedDigest);
        piece.resume = resume;
        queue_.push_back(std::move(piece));
    }
    work_.notify_one();
}

void WriteWorker::finish(std::vector<QString> folders, Finished done)
{
    {
        std::lock_guard lock(mutex_);
        Piece piece;
        piece.final = true;
        piece.folders = std::move(folders);
        piece.finished = std::move(done);
        queuedBytes_ += 64;
        queue_.push_back(std::move(piece));
    }
    work_.notify_one();
}

bool WriteWorker::takesDescriptor() const
{
    std::lock_guard lock(mutex_);
    return queuedDescriptors_ < kMaxQueuedDescriptors;
}

bool WriteWorker::full() const
{
    std::lock_guard lock(mutex_);
    return queuedBytes_ >= maxQueued_;
}

std::string WriteWorker::spare()
{
    std::lock_guard lock(mutex_);
    std::string b = takeSpare(spare_);
    spareBytes_ -= b.capacity();
    return b;
}

void WriteWorker::runFlusher()
{
    for (;;) {
        Flush f;
        {
            std::unique_lock lock(mutex_);
            flushWork_.wait(lock, [&] { return stop_ || !flushQueue_.empty(); });
            if (stop_)
                return;
            f = flushQueue_.front();
            flushQueue_.pop_front();
            if (f.kind == Flush::Kind::Final) {
                ++flushing_;
                // A flush of the file while it was written may still run: its result counts.
                flushed_.wait(lock, [&] { return stop_ || !syncing_[f.fileId].running; });
                if (stop_) {
                    if (f.fd >= 0) {
                        ::close(f.fd);
                        --finalDescriptors_;
                    }
                    --flushing_;
                    return;
                }
            }
        }
        if (f.kind == Flush::Kind::Start) {
            ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(f.fd);
            std::lock_guard lock(mutex_);
            --dupDescriptors_;
            if (const auto it = syncing_.find(f.fileId); it != syncing_.end())
                --it->second.starting;
            continue;
        }
        QString operation;
        QString error;
        auto failed = [&](const char* step) {
            operation = QLatin1String(step);
            error = errnoText();
        };
        const bool ownFd = f.fd >= 0;
        if (!ownFd) {
            // Closed once written: flushed through a descriptor of its own.
            f.fd = ::open(f.path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f.fd < 0)
                failed("open");
        }
        if (f.fd >= 0 && ::fdatasync(f.fd) != 0)
            failed("flush");
        if (f.kind == Flush::Kind::Sync) {
            ::close(f.fd);
            {
                std::lock_guard lock(mutex_);
                --dupDescriptors_;
                Syncing& s = syncing_[f.fileId];
                s.running = false;
                // Reported at the end: a failed flush is not reported again by the next one.
                if (s.error.isEmpty()) {
                    s.operation = operation;
                    s.error = error;
                }
            }
            flushed_.notify_all();
            continue;
        }
        if (f.fd >= 0 && ::close(f.fd) != 0 && error.isEmpty())
            failed("close");
        {
            std::lock_guard lock(mutex_);
            if (ownFd)
                --finalDescriptors_;
            const auto it = syncing_.find(f.fileId);
            if (it != syncing_.end()) {
                if (error.isEmpty()) {
                    operation = it->second.operation;
                    error = it->second.error;
                }
                syncing_.erase(it);
            }
        }
        fileDone_(error.isEmpty() ? Result{f.fileId, true, 0, {}, {}}
                                  : Result{f.fileId, false, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, operation, error});
        {
            std::lock_guard lock(mutex_);
            --flushing_;
        }
        flushed_.notify_all();
    }
}

void WriteWorker::queueFlush(uint64_t fileId, int fd, Flush::Kind kind, const QByteArray& path)
{
    {
        std::lock_guard lock(mutex_);
        if (kind != Flush::Kind::Final) {
            Syncing& s = syncing_[fileId];
            // One flush at a time per file; meanwhile the disk is only told to start. Starts
            // wait while the disk's queue is full: past a few, one still waiting covers what
            // was written since (and a slow disk does not pile up descriptors).
            if (kind == Flush::Kind::Sync && s.running)
                kind = Flush::Kind::Start;
            if (kind == Flush::Kind::Start ? s.starting >= kMaxStartsPerFile : s.running)
                return;
            // Both only make the final flush shorter: skipped while enough dups are out.
            if (dupDescriptors_ >= kMaxDupDescriptors)
                return;
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                return;
            ++dupDescriptors_;
            if (kind == Flush::Kind::Start)
                ++s.starting;
            else
                s.running = true;
        } else if (fd >= 0) {
            ++finalDescriptors_;
        }
        flushQueue_.push_back({fileId, fd, kind, kind == Flush::Kind::Final ? path : QByteArray()});
    }
    flushWork_.notify_one();
}

void WriteWorker::finalize(Piece& piece)
{
    {
        std::unique_lock lock(mutex_);
        flushed_.wait(lock, [&] { return stop_ || (flushQueue_.empty() && flushing_ == 0); });
        if (stop_)
            return;
    }
    // New names are durable once the folders holding them are flushed.
    for (const QString& folder : piece.folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        const QString error = ok ? QString() : errnoText();
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            piece.finished(false, folder, error);
            return;
        }
    }
    piece.finished(true, {}, {});
}

void WriteWorker::run()
{
    struct Open {
        int fd = -1; // -1 while closed: opened again by path when written to
        QByteArray path;
        uint64_t written = 0;
        uint64_t used = 0; // when it was last written to, to close the longest unused
        std::unique_ptr<FileDigest> hash;
        size_t unsubmitted = 0; // bytes written since the disk was last told to start
        int steps = 0;          // times it was told
        bool failed = false;
    };
    std::unordered_map<uint64_t, Open> files;
    size_t writing = 0; // files with a descriptor
    uint64_t turn = 0;
    auto failFile = [this](uint64_t fileId, Open& file, const char* operation) {
        file.failed = true;
        fileDone_({fileId, false, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, QLatin1String(operation), errnoText()});
    };
    // Closes a file written so far; its dirty pages stay for its final flush.
    auto closeFile = [&](uint64_t fileId, Open& file) {
        if (::close(file.fd) != 0 && !file.failed)
            failFile(fileId, file, "write");
        file.fd = -1;
        --writing;
    };
    // Gives a file a descriptor, closing the longest unused one past the bound.
    auto reopen = [&](uint64_t fileId, Open& file) {
        while (writing >= kMaxWritingFiles) {
            auto oldest = files.end();
            for (auto it = files.begin(); it != files.end(); ++it)
                if (it->second.fd >= 0 && (oldest == files.end() || it->second.used < oldest->second.used))
                    oldest = it;
            closeFile(oldest->first, oldest->second);
        }
        file.fd = ::open(file.path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file.fd < 0 || ::lseek(file.fd, off_t(file.written), SEEK_SET) < 0) {
            failFile(fileId, file, "open");
            if (file.fd >= 0)
                ::close(file.fd);
            file.fd = -1;
            return;
        }
        ++writing;
    };
    for (;;) {
        Piece piece;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            piece = std::move(queue_.front());
            queue_.pop_front();
            if (piece.fd >= 0)
                --queuedDescriptors_;
        }
        if (const PieceHook hook = pieceHook.load())
            hook(piece.final, [this] {
                std::lock_guard lock(mutex_);
                return stop_;
            });
        if (piece.final) {
            finalize(piece);
            std::lock_guard lock(mutex_);
            queuedBytes_ -= 64;
            continue;
        }
        Open& file = files[piece.fileId];
        if (!piece.path.isEmpty()) {
            file.path = std::move(piece.path);
            file.hash = std::make_unique<FileDigest>();
            if (piece.resume) {
                piece.fd = resumePart(file.path, piece.resume->bytes, piece.resume->part, *file.hash);
                if (piece.fd < 0)
                    failFile(piece.fileId, file, "open");
                else
                    file.written = piece.resume->bytes;
            }
            if (piece.fd >= 0) {
                file.fd = piece.fd;
                ++writing;
                while (writing > kMaxWritingFiles) {
                    auto oldest = files.end();
                    for (auto it = files.begin(); it != files.end(); ++it)
                        if (it->first != piece.fileId && it->second.fd >= 0 &&
                            (oldest == files.end() || it->second.used < oldest->second.used))
                            oldest = it;
                    closeFile(oldest->first, oldest->second);
                }
            }
        }
        file.used = ++turn;
        if (file.hash && !file.failed && file.fd < 0 && !piece.data.empty())
            reopen(piece.fileId, file);
        if (file.hash && !file.failed && file.fd >= 0) {
            const char* p = piece.data.data();
            size_t left = piece.data.size();
            while (left > 0) {
                const ssize_t w = ::write(file.fd, p, left);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    failFile(piece.fileId, file, "write");
                    break;
                }
                p += w;
                left -= static_cast<size_t>(w);
            }
            file.written += piece.data.size() - left;
            if (!file.failed) {
                file.hash->update(piece.data.data(), piece.data.size());
                // The disk starts on what is written while more arrives, so the flush at the
                // end waits only for the tail.
                file.unsubmitted += piece.data.size();
                if (file.unsubmitted >= kWritebackStep) {
                    file.unsubmitted = 0;
                    // On a flusher thread: handing pages to the disk blocks while its queue is full.
                    queueFlush(piece.fileId, file.fd,
                               ++file.steps % kStepsPerSync == 0 ? Flush::Kind::Sync : Flush::Kind::Start);
                }
            }
        }
        if (piece.last) {
            if (file.hash && !file.failed) {
                if (file.hash->digest() != piece.expected) {
                    file.failed = true;
                    fileDone_({piece.fileId,
                               false,
                               TRANSFER_FAILED_REASON_DATA_CORRUPTED,
                               {},
                               QStringLiteral("the file arrived with the wrong digest")});
                } else {
                    bool handOver = false;
                    if (file.fd >= 0) {
                        std::lock_guard lock(mutex_);
                        handOver = finalDescriptors_ < kMaxFinalDescriptors;
                    }
                    if (!handOver && file.fd >= 0)
                        closeFile(piece.fileId, file);
                    if (!file.failed) {
                        // The flusher owns the descriptor from here on, or opens the file again.
                        queueFlush(piece.fileId, handOver ? file.fd : -1, Flush::Kind::Final, file.path);
                        if (handOver) {
                            file.fd = -1;
                            --writing;
                        }
                    }
                }
            }
            if (file.fd >= 0)
                closeFile(piece.fileId, file);
            files.erase(piece.fileId);
        }
        bool notify = false;
        {
            std::lock_guard lock(mutex_);
            queuedBytes_ -= piece.data.size() + 64;
            // Written buffers are kept as long as they and the queue stay within the queue's
            // bound, so that a writer catching up does not free what is refilled right after.
            const size_t capacity = piece.data.capacity();
            if (capacity >= 64 * 1024 && queuedBytes_ + spareBytes_ + capacity <= maxQueued_) {
                // Kept at its size: the next chunk is read into it without clearing it first.
                spareBytes_ += capacity;
                spare_.push_back(std::move(piece.data));
            }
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
