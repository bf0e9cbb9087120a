// The threads that receive a socket's bytes ahead of its reader and send them behind its
// writer: order, the end of the stream, what is left when either stops, and a thread that
// cannot be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "socket_threads.h"

using namespace pelu::core;

namespace {

// Drives ReceiveAhead and SendBehind over a local socket pair and compares the bytes at both ends
// with a known pattern. A receiving thread reads one end and wakes the test, which takes the
// bytes; a sending thread empties a queue the test fills. Whatever moment stop is called, the
// bytes already passed on and those it hands back must join into the whole stream. The last test
// makes thread creation fail and checks that the start reports it and no descriptor stays open.
std::string pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    // The 31 steps repeat every 256 bytes, so i >> 9 shifts the values by one every 512: byte 0 is
    // seed and byte 512 is seed + 1. A lost or swapped block therefore shows.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 9));
    return bytes;
}

// Both ends are non-blocking. The tests declare the pair before the objects that use its
// descriptors, so it is destroyed after them and the descriptors stay open for as long as a thread
// may use them.
struct SocketPair {
    SocketPair()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Far less than the tests send, so that writers meet a full socket and partial sends.
        const int small = 64 * 1024;
        for (int fd : fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeEnd(int i)
    {
        ::close(fds[i]);
        // Keeps the destructor from closing the number again, which by then may belong to another
        // descriptor.
        fds[i] = -1;
    }
    int fds[2] = {-1, -1};
};

// Writes all of bytes to a non-blocking socket, waiting while the kernel takes no more.
void sendAll(int fd, const std::string& bytes, size_t step)
{
    for (size_t at = 0; at < bytes.size();) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and end the whole test program.
        const ssize_t n = ::send(fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
            // Sizes run 1, 8, 57, 400, 2801 and so on, and stay between 1 and 200000, so a step is
            // never zero.
            step = step * 7 % 200000 + 1;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
}

// Waits on the receiving thread's wake-ups.
struct Wakes {
    void wake()
    {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    // True when a wake-up came after seen, within a generous deadline.
    bool waitPast(int seen)
    {
        std::unique_lock lock(mutex);
        // Compares counts instead of waiting for a bare signal: a wake-up that came after seen was
        // read but before this wait returns at once.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count > seen; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// Takes from ahead until it ends, in pieces of changing sizes, sleeping on its wake-ups.
ReceiveAhead::State takeAll(ReceiveAhead& ahead, Wakes& wakes, std::string* out)
{
    std::vector<char> buffer(300 * 1024);
    // Steps run 1, 14, 183, 2380 and so on, and never exceed the buffer. They are never 0 either,
    // since a take of 0 bytes may answer Ended while bytes are still held.
    for (size_t step = 1;; step = step * 13 % buffer.size() + 1) {
        int seen = 0;
        {
            // The count is read before take. Read after an Empty answer, it could already include
            // the wake-up for new bytes, and the wait would sleep through it.
            std::lock_guard lock(wakes.mutex);
            seen = wakes.count;
        }
        size_t taken = 0;
        // Data is appended, Empty sleeps until the next wake-up, and other states are returned. A
        // wait that times out returns Empty, which fails the caller's check for Ended.
        const ReceiveAhead::State state = ahead.take(buffer.data(), step, &taken);
        if (state == ReceiveAhead::State::Data)
            out->append(buffer.data(), taken);
        else if (state != ReceiveAhead::State::Empty || !wakes.waitPast(seen))
            return state;
    }
}

TEST(ReceiveAhead, EveryByteArrivesInOrderThenTheEnd)
{
    // The limits are a single byte and 1 MiB; the 5 MiB and 3 bytes sent are more than either.
    for (const size_t limit : {size_t(1), size_t(1024 * 1024)}) {
        SCOPED_TRACE(limit);
        SocketPair pair;
        Wakes wakes;
        ReceiveAhead ahead(pair.fds[1], limit, [&] { wakes.wake(); });
        int error = 0;
        ASSERT_TRUE(ahead.start(&error)) << error;
        const std::string sent = pattern(5 * 1024 * 1024 + 3, 'r');
        // Sends from a thread of its own, because the socket cannot hold it all and this thread
        // must be free to take. Closing the end afterwards is what lets the reader see Ended.
        std::thread peer([&] {
            sendAll(pair.fds[0], sent, 1);
            pair.closeEnd(0);
        });
        std::string got;
        const ReceiveAhead::State end = takeAll(ahead, wakes, &got);
        peer.join();
        EXPECT_EQ(end, ReceiveAhead::State::Ended);
        EXPECT_EQ(got.size(), sent.size());
        // Compared as a bool, so that a failure does not print megabytes.
        EXPECT_TRUE(got == sent);
    }
}

TEST(SendBehind, QueuedBuffersLeaveInOrder)
{
    SocketPair pair;
    std::atomic<int> failures = 0;
    SendBehind behind(
        pair.fds[0], [] {}, [&](int) { ++failures; });
    int error = 0;
    ASSERT_TRUE(behind.start(&error)) << error;
    std::string sent;
    std::string spare;
    // Nothing is read from the other end until this loop is over, so push has to queue without
    // waiting for the socket; if it blocked, the test would hang here. Sizes run 1, 6, 31, 156 and
    // so on, up to 300000.
    for (size_t size = 1; sent.size() < 4 * 1024 * 1024; size = size * 5 % 300000 + 1) {
        spare.assign(pattern(size, static_cast<char>(sent.size())));
        sent += spare;
        // push hands back a string that the next round fills again; it must come back without
        // content.
        spare = behind.push(std::move(spare));
        EXPECT_TRUE(spare.empty());
    }
    std::string got;
    char buffer[64 * 1024];
    while (got.size() < sent.size()) {
        const ssize_t n = ::recv(pair.fds[1], buffer, sizeof(buffer), 0);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else {
            pollfd p{pair.fds[1], POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 30000), 0) << got.size();
        }
    }
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(behind.stop(), std::string());
    EXPECT_EQ(behind.queued(), 0u);
    EXPECT_EQ(failures, 0);
}

TEST(SendBehind, StoppingHandsBackWhatTheKernelDidNotTake)
{
    SocketPair pair;
    std::mutex mutex;
    std::condition_variable progressed;
    int progress = 0;
    SendBehind behind(
        pair.fds[0],
        [&] {
            {
                std::lock_guard lock(mutex);
                ++progress;
            }
            progressed.notify_all();
        },
        [](int) {});
    int error = 0;
    ASSERT_TRUE(behind.start(&error)) << error;
    // The peer reads nothing, so the kernel takes only what its buffers hold.
    const std::string sent = pattern(3 * 1024 * 1024, 's');
    for (size_t at = 0; at < sent.size(); at += 100 * 1000)
        behind.push(sent.substr(at, 100 * 1000));
    {
        // At least one piece must have left before the stop, or there would be nothing to receive
        // below.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::seconds(30), [&] { return progress > 0; }));
    }
    // Stopped before anything is read: reading would make room and let the thread send on. What
    // the kernel took and what comes back must then meet without a gap or an overlap.
    const std::string unsent = behind.stop();
    std::string got;
    char buffer[64 * 1024];
    ssize_t n = 0;
    // The sending end is still open, so the loop ends when the non-blocking recv finds the socket
    // empty.
    while ((n = ::recv(pair.fds[1], buffer, sizeof(buffer), 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_GT(got.size(), 0u);
    EXPECT_GT(unsent.size(), 0u);
    EXPECT_TRUE(got + unsent == sent) << got.size() << " + " << unsent.size();
}

TEST(SendBehind, AFailedSendIsReportedOnce)
{
    SocketPair pair;
    // With the other end closed before the first push, the send fails with EPIPE.
    pair.closeEnd(1);
    std::mutex mutex;
    std::condition_variable failedCondition;
    std::vector<int> errors;
    SendBehind behind(
        pair.fds[0], [] {},
        [&](int error) {
            {
                std::lock_guard lock(mutex);
                errors.push_back(error);
            }
            failedCondition.notify_all();
        });
    int error = 0;
    ASSERT_TRUE(behind.start(&error)) << error;
    behind.push(pattern(1000, 'x'));
    behind.push(pattern(1000, 'y'));
    // Still held while errors is compared, as the callback writes to it. Declared after behind,
    // the lock is released before behind is destroyed, so a late callback cannot be left waiting
    // for it.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(failedCondition.wait_for(lock, std::chrono::seconds(30), [&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<int>{EPIPE});
}

TEST(ReceiveAhead, StoppingHandsBackWhatTheReaderDidNotTake)
{
    SocketPair pair;
    Wakes wakes;
    ReceiveAhead ahead(pair.fds[1], 1024 * 1024, [&] { wakes.wake(); });
    int error = 0;
    ASSERT_TRUE(ahead.start(&error)) << error;
    // Smaller than the limit of 1 MiB (1048576), so the thread can receive everything while the
    // test takes at most 1000 bytes. Otherwise the join below could wait forever on a peer that
    // cannot finish sending.
    const std::string sent = pattern(700 * 1000, 'h');
    std::thread peer([&] {
        sendAll(pair.fds[0], sent, 100000);
        pair.closeEnd(0);
    });
    // A part is taken.
    std::string got;
    std::vector<char> buffer(1000);
    while (got.empty()) {
        int seen = 0;
        {
            std::lock_guard lock(wakes.mutex);
            seen = wakes.count;
        }
        size_t taken = 0;
        if (ahead.take(buffer.data(), buffer.size(), &taken) == ReceiveAhead::State::Data)
            got.append(buffer.data(), taken);
        else
            ASSERT_TRUE(wakes.waitPast(seen));
    }
    peer.join();
    // Asked for nothing, it tells how the stream stands: wait until the thread has seen its end.
    for (;;) {
        int seen = 0;
        {
            std::lock_guard lock(wakes.mutex);
            seen = wakes.count;
        }
        size_t none = 0;
        // Ended is the answer here although most of the bytes are still untaken; stop then returns
        // them.
        if (ahead.take(buffer.data(), 0, &none) == ReceiveAhead::State::Ended)
            break;
        ASSERT_TRUE(wakes.waitPast(seen));
    }
    const ReceiveAhead::Rest rest = ahead.stop();
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.error, 0);
    EXPECT_EQ(got.size() + rest.bytes.size(), sent.size());
    EXPECT_TRUE(got + rest.bytes == sent);
}

size_t openDescriptors()
{
    // The iterator's own descriptor is counted too, but equally in both counts, so the comparison
    // holds.
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(SocketThreads, AThreadThatCannotBeHadFailsTheStartAndHoldsNothing)
{
    setThreadStart([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    SocketPair pair;
    // Taken after the pair is open, so that a difference can come only from the two objects below.
    const size_t before = openDescriptors();
    int receiveError = 0;
    int sendError = 0;
    {
        ReceiveAhead ahead(pair.fds[1], 1024, [] {});
        SendBehind behind(
            pair.fds[0], [] {}, [](int) {});
        EXPECT_FALSE(ahead.start(&receiveError));
        EXPECT_FALSE(behind.start(&sendError));
        // Stopping after a failed start must work and has nothing to hand back.
        EXPECT_EQ(behind.stop(), std::string());
    }
    // Puts the usual way of starting threads back, which the start at the end of this test needs.
    setThreadStart(nullptr);
    EXPECT_EQ(receiveError, EAGAIN);
    EXPECT_EQ(sendError, EAGAIN);
    // Counted after the block, when both objects are destroyed.
    EXPECT_EQ(openDescriptors(), before);
    // Once threads can be had again, they start.
    ReceiveAhead ahead(pair.fds[1], 1024, [] {});
    EXPECT_TRUE(ahead.start(&receiveError));
}

} // namespace
