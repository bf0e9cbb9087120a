/*
 * Runs a socket's receives and sends on two threads beside the one that owns the connection.
 * ReceiveAhead fills blocks that take() empties, and pauses when too much is waiting; SendBehind
 * sends the buffers that push() queues and recycles them. In each class one mutex guards the queue
 * and the flags, while the system calls and the callbacks run without it. start() comes first, and
 * stop() joins the thread and hands back what was left, so that the owner can go on with the
 * socket itself without losing bytes.
 */
#include "socket_threads.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace pelu::core {
namespace {

// The size of one receive block, and also the least limit a ReceiveAhead works with.
constexpr size_t kBlockBytes = 256 * 1024;
// Queued buffers that one send hands to the kernel at most.
constexpr int kSendPieces = 16;
// Sent buffers beyond this many are freed rather than kept for push().
constexpr size_t kSpareSendBuffers = 8;

// Waits until fd is ready for events or stopFd is signalled; false when stopped.
bool waitFor(int fd, short events, int stopFd)
{
    // The second entry lets a stop end a wait that has no timeout. Nobody reads the eventfd, so
    // once signalled it stays readable and every later wait ends at once too.
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A failed poll is reported by the socket call that follows.
        return r < 0 || !(fds[1].revents & POLLIN);
    }
}

void signal(int stopFd)
{
    // An eventfd takes writes of exactly eight bytes, which are added to its counter.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof(one));
}

std::atomic<ThreadStart> gThreadStart{nullptr};

// The eventfd that stops the thread, then the thread; false (with *error) when either cannot be
// had, and then neither is kept.
bool startThread(int* stopFd, std::thread* thread, std::function<void()> run, const char* name, int* error)
{
    *stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (*stopFd < 0) {
        *error = errno;
        return false;
    }
    try {
        // The start is loaded once, so a change by another thread between the test and the call
        // cannot matter.
        const ThreadStart start = gThreadStart.load();
        *thread = start ? start(std::move(run)) : std::thread(std::move(run));
    } catch (const std::system_error& e) {
        *error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        *error = ENOMEM;
    }
    // Covers both exceptions above: an assignment that threw left the thread empty. With the
    // descriptor back at -1, a later stop() has nothing to signal or close.
    if (!thread->joinable()) {
        ::close(*stopFd);
        *stopFd = -1;
        return false;
    }
    // Linux takes names of at most 15 characters; a longer one would not be set.
    pthread_setname_np(thread->native_handle(), name);
    return true;
}

} // namespace

void setThreadStart(ThreadStart start)
{
    gThreadStart = start;
}

// A limit below one block is raised to 256 KiB. With a limit of 1 MiB, four full blocks stop the
// receiving until the reader takes some.
ReceiveAhead::ReceiveAhead(int fd, size_t limit, std::function<void()> wake)
    : fd_(fd), limit_(std::max(limit, kBlockBytes)), wake_(std::move(wake))
{
}

bool ReceiveAhead::start(int* error)
{
    return startThread(
        &stopFd_, &thread_, [this] { run(); }, "pelu-receive", error);
}

ReceiveAhead::~ReceiveAhead()
{
    stop();
}

// May be called again, as the destructor does: the second call finds no descriptor and no blocks,
// and returns no bytes but the same end and error.
ReceiveAhead::Rest ReceiveAhead::stop()
{
    {
        // Set under the mutex so that the thread cannot miss it between testing the condition and
        // going to sleep. The condition variable wakes a thread waiting for room, the eventfd one
        // waiting in poll.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    if (stopFd_ >= 0) {
        signal(stopFd_);
        if (thread_.joinable())
            thread_.join();
        ::close(stopFd_);
        stopFd_ = -1;
    }
    // The thread is gone: nothing changes the blocks any more.
    Rest rest;
    // Blocks are in the order received, and only the part past `taken` is still owed to the
    // reader.
    for (const auto& block : blocks_)
        rest.bytes.append(block->bytes.get() + block->taken, block->filled - block->taken);
    blocks_.clear();
    spare_.clear();
    filling_ = nullptr;
    queued_ = 0;
    rest.ended = ended_;
    rest.error = error_;
    return rest;
}

int ReceiveAhead::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

ReceiveAhead::Block* ReceiveAhead::nextRoom()
{
    std::unique_lock lock(mutex_);
    // Room is tested before a receive, not for its size: with a limit of 1 MiB and one byte less
    // queued, one more receive of up to 256 KiB still goes through.
    room_.wait(lock, [this] { return stopping_ || queued_ < limit_; });
    if (stopping_)
        return nullptr;
    if (!filling_) {
        std::unique_ptr<Block> block;
        if (spare_.empty()) {
            block = std::make_unique<Block>();
            block->bytes.reset(new char[kBlockBytes]);
        } else {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
        // The block is queued before it holds anything, so that the reader can take from it while
        // it fills. The pointer stays good because the deque holds pointers, and take() leaves a
        // block that is not full in place.
        filling_ = block.get();
        blocks_.push_back(std::move(block));
    }
    return filling_;
}

void ReceiveAhead::run()
{
    for (;;) {
        Block* block = nullptr;
        try {
            block = nextRoom();
        } catch (const std::bad_alloc&) {
            // No memory for the next block: the reader learns of it as a failed receive.
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                error_ = ENOMEM;
                wake = wanting_;
                wanting_ = false;
            }
            if (wake)
                wake_();
            return;
        }
        if (!block || !waitFor(fd_, POLLIN, stopFd_))
            return;
        // Only this thread writes past `filled`, so the receive needs no lock.
        const ssize_t n = ::recv(fd_, block->bytes.get() + block->filled, kBlockBytes - block->filled, 0);
        // Saved at once, since the calls that follow may change errno.
        const int receiveError = errno;
        if (n < 0 && (receiveError == EINTR || receiveError == EAGAIN || receiveError == EWOULDBLOCK))
            continue;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (n > 0) {
                block->filled += static_cast<size_t>(n);
                queued_ += static_cast<size_t>(n);
                // A full block is no longer written to, which lets take() recycle it; the next
                // round gets another.
                if (block->filled == kBlockBytes)
                    filling_ = nullptr;
            } else if (n == 0) {
                ended_ = true;
            } else {
                error_ = receiveError;
            }
            // The wish is taken back with the wake, so bytes that arrive while the reader is busy
            // do not wake it again. The callback runs after the mutex is released, as it could
            // otherwise lock up by calling take().
            wake = wanting_;
            wanting_ = false;
        }
        if (wake)
            wake_();
        if (n <= 0)
            return;
    }
}

ReceiveAhead::State ReceiveAhead::take(char* out, size_t n, size_t* taken)
{
    size_t got = 0;
    {
        std::lock_guard lock(mutex_);
        while (got < n && !blocks_.empty()) {
            Block& block = *blocks_.front();
            const size_t k = std::min(block.filled - block.taken, n - got);
            std::memcpy(out + got, block.bytes.get() + block.taken, k);
            block.taken += k;
            got += k;
            // With 56 KiB left in a full block and 10 KiB in the next, a take of 100 KiB gets 66:
            // the first block is recycled, the second stays.
            if (block.taken < block.filled || block.filled < kBlockBytes)
                break; // more to take here, or the thread is still filling it
            block.filled = 0;
            block.taken = 0;
            spare_.push_back(std::move(blocks_.front()));
            blocks_.pop_front();
        }
        queued_ -= got;
        *taken = got;
        // An end or a failure is told only once all bytes before it were taken.
        if (got == 0) {
            if (error_ != 0)
                return State::Failed;
            if (ended_)
                return State::Ended;
            // Set under the same lock that found nothing, so bytes arriving right after this are
            // sure to cause a wake.
            wanting_ = true;
            return State::Empty;
        }
    }
    room_.notify_one();
    return State::Data;
}

SendBehind::SendBehind(int fd, std::function<void()> progress, std::function<void(int)> failed)
    : fd_(fd), progress_(std::move(progress)), failed_(std::move(failed))
{
}

bool SendBehind::start(int* error)
{
    return startThread(
        &stopFd_, &thread_, [this] { run(); }, "pelu-send", error);
}

SendBehind::~SendBehind()
{
    stop();
}

std::string SendBehind::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queuedCondition_.notify_all();
    if (stopFd_ >= 0) {
        signal(stopFd_);
        if (thread_.joinable())
            thread_.join();
        ::close(stopFd_);
        stopFd_ = -1;
    }
    // The offset applies to the first buffer only. If 30 of its 100 bytes went out, its last 70
    // come first, followed by the other buffers whole.
    std::string unsent;
    for (std::string& bytes : queue_) {
        unsent.append(bytes, std::min(sentOfFront_, bytes.size()));
        sentOfFront_ = 0;
    }
    queue_.clear();
    queued_ = 0;
    return unsent;
}

std::string SendBehind::push(std::string bytes)
{
    // Empty buffers are not queued, so a queue that is not empty has something to send.
    if (bytes.empty())
        return bytes;
    std::string spare;
    {
        std::lock_guard lock(mutex_);
        queued_ += bytes.size();
        queue_.push_back(std::move(bytes));
        if (!spare_.empty()) {
            spare = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    queuedCondition_.notify_one();
    return spare;
}

size_t SendBehind::queued() const
{
    std::lock_guard lock(mutex_);
    return queued_;
}

void SendBehind::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // After this wait the pieces are read without the lock. That holds because adding to the
        // end of a deque moves no element, and only this thread removes any while it runs.
        queuedCondition_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        // The queued buffers stay where they are while the core adds more behind them.
        iovec pieces[kSendPieces];
        int count = 0;
        for (auto it = queue_.begin(); it != queue_.end() && count < kSendPieces; ++it, ++count) {
            const size_t skip = count == 0 ? sentOfFront_ : 0;
            pieces[count] = {it->data() + skip, it->size() - skip};
        }
        lock.unlock();
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE instead of
        // returning an error.
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        const int sendError = errno;
        if (n < 0 && (sendError == EAGAIN || sendError == EWOULDBLOCK)) {
            const bool go = waitFor(fd_, POLLOUT, stopFd_);
            lock.lock();
            if (!go)
                return;
            continue;
        }
        if (n < 0 && sendError != EINTR) {
            // The thread ends here, but the queue is kept for stop() to return.
            failed_(sendError);
            return;
        }
        lock.lock();
        // An interrupted send counts as zero bytes, and the loop tries again.
        auto sent = static_cast<size_t>(std::max<ssize_t>(n, 0));
        queued_ -= sent;
        // If 30 of a 100-byte front were sent before and 90 go now, 70 finish it and the next
        // buffer is left with an offset of 20.
        while (sent > 0) {
            std::string& front = queue_.front();
            const size_t left = front.size() - sentOfFront_;
            if (sent < left) {
                sentOfFront_ += sent;
                break;
            }
            sent -= left;
            sentOfFront_ = 0;
            if (spare_.size() < kSpareSendBuffers) {
                front.clear();
                spare_.push_back(std::move(front));
            }
            queue_.pop_front();
        }
        if (n > 0) {
            // Unlocked so that the callback may ask queued(), which takes the same mutex.
            lock.unlock();
            progress_();
            lock.lock();
        }
    }
}

} // namespace pelu::core
