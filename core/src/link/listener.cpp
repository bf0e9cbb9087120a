#include "listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>

#include "text.h"

namespace pelu::core {
namespace {

// Connections the kernel holds until they are accepted (at most net.core.somaxconn). Room for
// a flood of them: past it the kernel drops what comes, a device's too, before the handshake
// gate can choose; a device whose first tries are dropped waits seconds between the next.
constexpr int kBacklog = 4096;
// Accepted in one turn of the loop at most, so that a flood of connects never starves the rest.
constexpr int kAcceptsPerTurn = 64;
constexpr int kRetryMs = 250;

// A socket listening on every address (IPv6 with IPv4 mapped, else IPv4); -1 with *error.
int listenSocket(quint16* port, int* error)
{
    for (const int family : {AF_INET6, AF_INET}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            *error = errno;
            continue;
        }
        const int on = 1;
        const int off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_any;
            size = sizeof(sockaddr_in6);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_ANY);
            size = sizeof(sockaddr_in);
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, kBacklog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            *error = errno;
            ::close(fd);
            continue;
        }
        *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        return fd;
    }
    return -1;
}

} // namespace

Listener::Listener(AcceptedFn accepted, FailedFn failed, QObject* parent)
    : QObject(parent), accepted_(std::move(accepted)), failed_(std::move(failed))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (notifier_)
            notifier_->setEnabled(true);
    });
}

Listener::~Listener()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

bool Listener::listen(QString* error)
{
    int failure = 0;
    fd_ = listenSocket(&port_, &failure);
    if (fd_ < 0) {
        *error = errnoText(failure);
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::onReadable);
    return true;
}

void Listener::onReadable()
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accepted_(fd);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        // That one connection went before it was taken.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM: continue;
        default: {
            // No descriptor or memory (or worse): the queue waits in the kernel meanwhile.
            const int failure = errno;
            notifier_->setEnabled(false);
            retry_.start(kRetryMs);
            failed_(failure, kRetryMs);
            return;
        }
        }
    }
}

} // namespace pelu::core
