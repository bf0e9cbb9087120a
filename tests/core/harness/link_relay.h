// A TCP relay on 127.0.0.1 in front of a core's listener, for links that are cut and come back.
// While cut nothing passes either way and the connections stay open, as when a cable is pulled
// (new ones are taken and held, never passed on); restored, the connections of before are
// dropped and new ones are relayed. Replies (the bytes toward the connecting side) can be held
// back alone. It counts the bytes that go each way, and the connections that reached it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace pelu::test {

class LinkRelay {
public:
    explicit LinkRelay(uint16_t target) : target_(target)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~LinkRelay()
    {
        stop_ = true;
        wake();
        thread_.join();
        for (Pair& p : pairs_)
            p.close();
        closeHeld();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    uint16_t port() const { return port_; }

    void cut()
    {
        cut_ = true;
        wake();
    }

    bool isCut() const { return cut_; }

    // The connections of before the cut go; new ones pass.
    void restore()
    {
        dropOld_ = true;
        cut_ = false;
        wake();
    }

    // While held, nothing goes toward the connecting side; the other way still passes.
    void holdReplies(bool hold)
    {
        holdReplies_ = hold;
        wake();
    }

    // Bytes relayed toward the listener since the last reset.
    uint64_t forwarded() const { return forwarded_; }
    // Bytes relayed toward the connecting side since the last reset.
    uint64_t returned() const { return returned_; }
    void resetCount()
    {
        forwarded_ = 0;
        returned_ = 0;
    }
    // Connections that reached the relay, cut or not.
    uint64_t accepted() const { return accepted_; }
    // Connections relayed now, until either end closes.
    size_t relaying() const { return relaying_; }

private:
    struct Pair {
        int from = -1;    // the connecting side
        int to = -1;      // the listener
        std::string up;   // read from `from`, not yet written to `to`
        std::string down; // the other way
        bool closed = false;
        void close()
        {
            if (from >= 0)
                ::close(from);
            if (to >= 0)
                ::close(to);
            from = to = -1;
            closed = true;
        }
    };

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void wake()
    {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }

    void closeHeld()
    {
        for (const int fd : held_)
            ::close(fd);
        held_.clear();
    }

    // Whether the connections of before were dropped.
    bool dropOld()
    {
        if (!dropOld_.exchange(false))
            return false;
        for (Pair& p : pairs_)
            p.close();
        pairs_.clear();
        relaying_ = 0;
        closeHeld();
        return true;
    }

    // Whether the connections of before were dropped meanwhile.
    bool accept()
    {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return false;
        ++accepted_;
        // Whether it is cut now, not when the turn began: a restore meanwhile drops the old
        // connections first and lets this one through.
        const bool dropped = dropOld();
        if (cut_) {
            held_.push_back(client);
            return dropped;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(target_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(server);
            ::close(client);
            return dropped;
        }
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
        Pair p;
        p.from = client;
        p.to = server;
        pairs_.push_back(std::move(p));
        relaying_ = pairs_.size();
        return dropped;
    }

    // Reads what `fd` has into `buffer`; false once it is closed.
    static bool readInto(int fd, std::string& buffer, std::atomic<uint64_t>* counter)
    {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            if (counter)
                *counter += static_cast<uint64_t>(n);
        }
        return true;
    }

    static bool writeFrom(int fd, std::string& buffer)
    {
        const ssize_t n = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            buffer.erase(0, static_cast<size_t>(n));
        return true;
    }

    void run()
    {
        while (!stop_) {
            dropOld();
            const bool cut = cut_;
            const bool held = holdReplies_;
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            const size_t first = fds.size();
            if (!cut) {
                for (Pair& p : pairs_) {
                    // One direction at a time is read while its bytes wait to be written.
                    fds.push_back(
                        {p.from, short((p.up.empty() ? POLLIN : 0) | (p.down.empty() || held ? 0 : POLLOUT)), 0});
                    fds.push_back({p.to, short((p.down.empty() ? POLLIN : 0) | (p.up.empty() ? 0 : POLLOUT)), 0});
                }
            }
            ::poll(fds.data(), fds.size(), 1000);
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof(drain)) > 0) {}
            }
            // The pairs polled are gone once a restore dropped them.
            if ((fds[1].revents & POLLIN) && accept())
                continue;
            // Cut while it polled: what came meanwhile (the FIN of a peer killed right after the
            // cut) is not passed on.
            if (cut || cut_)
                continue;
            for (size_t i = 0; first + 2 * i + 1 < fds.size() && i < pairs_.size(); ++i) {
                Pair& p = pairs_[i];
                const pollfd& a = fds[first + 2 * i];
                const pollfd& b = fds[first + 2 * i + 1];
                bool ok = true;
                if (a.revents & (POLLIN | POLLHUP | POLLERR))
                    ok = readInto(p.from, p.up, &forwarded_) && ok;
                if (b.revents & (POLLIN | POLLHUP | POLLERR))
                    ok = readInto(p.to, p.down, &returned_) && ok;
                if (a.revents & POLLOUT)
                    ok = writeFrom(p.from, p.down) && ok;
                if (b.revents & POLLOUT)
                    ok = writeFrom(p.to, p.up) && ok;
                if (!ok)
                    p.close();
            }
            std::erase_if(pairs_, [](const Pair& p) { return p.closed; });
            relaying_ = pairs_.size();
        }
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> dropOld_{false};
    std::atomic<bool> holdReplies_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> returned_{0};
    std::atomic<uint64_t> accepted_{0};
    std::atomic<size_t> relaying_{0};
    std::vector<Pair> pairs_;
    // Taken while cut: open, never passed on.
    std::vector<int> held_;
    std::thread thread_;
};

} // namespace pelu::test
