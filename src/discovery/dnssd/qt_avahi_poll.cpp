/*
 * Implements avahi's poll interface with Qt objects: each watch owns up to two socket notifiers
 * and each timeout one timer. Avahi creates, updates and frees them through the function table
 * filled in by the QtAvahiPoll constructor, and activations come back through dispatchWatch() or
 * the timer's lambda. Avahi may free a watch or timeout from inside its own callback, so Qt
 * objects are retired with deleteLater(). While a datagram on an mDNS socket is being handled, its
 * sender is kept in a variable shared by all watches, which mdnsPacketSource() reads.
 */
#include "discovery/dnssd/qt_avahi_poll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

// The structs avahi only knows by name.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted{};
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    bool dispatching = false;
    // Set by watchFree(). During a callback it hands the deletion over to dispatchWatch(), which
    // still needs the struct.
    bool freed = false;
    // A UDP socket on the mDNS port: the sender of each datagram it reads is noted.
    bool mdns = false;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace pelu::dnssd {
namespace {

constexpr in_port_t kMdnsPort = 5353;

// The sender of the mDNS datagram avahi is reading right now.
QString currentSource;

// Tells avahi's mDNS sockets from its other descriptors by socket type and bound port. watchNew()
// asks once, so the socket must already be bound by then; an unbound one reports port 0 and gives
// false.
bool isMdnsSocket(int fd)
{
    int type = 0;
    socklen_t typeSize = sizeof(type);
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof(bound);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_DGRAM ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0)
        return false;
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port) == kMdnsPort;
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port) == kMdnsPort;
    return false;
}

// The sender of the datagram waiting on `fd`, left in place for avahi to read.
QString peekSource(int fd)
{
    sockaddr_storage from{};
    socklen_t fromSize = sizeof(from);
    char byte = 0;
    // MSG_PEEK keeps the datagram queued, and one byte of buffer is enough because only the
    // address is wanted. MSG_DONTWAIT keeps the event loop from blocking when nothing is waiting.
    if (recvfrom(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize) < 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (from.ss_family == AF_INET)
        address = &reinterpret_cast<const sockaddr_in&>(from).sin_addr;
    else if (from.ss_family == AF_INET6)
        address = &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr;
    if (address == nullptr || inet_ntop(from.ss_family, address, text, sizeof(text)) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

void dispatchWatch(AvahiWatch* w, AvahiWatchEvent event)
{
    if (w->freed)
        return;
    w->happened = event;
    w->dispatching = true;
    const bool noteSource = w->mdns && (event & AVAHI_WATCH_IN) != 0;
    // Must come before the callback, which takes the datagram off the socket.
    if (noteSource)
        currentSource = peekSource(w->fd);
    w->callback(w, w->fd, event, w->userdata);
    if (noteSource)
        currentSource.clear();
    w->dispatching = false;
    // The callback freed its own watch: watchFree() left the struct alive for the lines above, and
    // it is deleted here.
    if (w->freed) {
        delete w;
        return;
    }
    w->happened = AvahiWatchEvent{};
}

// Brings the notifiers in line with `wanted`. A notifier is created the first time its direction
// is asked for and afterwards only switched on or off, so repeated updates do not allocate again.
void applyWanted(AvahiWatch* w)
{
    const bool wantRead = (w->wanted & AVAHI_WATCH_IN) != 0;
    const bool wantWrite = (w->wanted & AVAHI_WATCH_OUT) != 0;
    if (wantRead && w->read == nullptr) {
        w->read = new QSocketNotifier(w->fd, QSocketNotifier::Read);
        QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w]() { dispatchWatch(w, AVAHI_WATCH_IN); });
    }
    if (wantWrite && w->write == nullptr) {
        w->write = new QSocketNotifier(w->fd, QSocketNotifier::Write);
        QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w]() { dispatchWatch(w, AVAHI_WATCH_OUT); });
    }
    if (w->read != nullptr)
        w->read->setEnabled(wantRead);
    if (w->write != nullptr)
        w->write->setEnabled(wantWrite);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->wanted = event;
    w->callback = callback;
    w->userdata = userdata;
    w->mdns = isMdnsSocket(fd);
    applyWanted(w);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event)
{
    w->wanted = event;
    applyWanted(w);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w)
{
    return w->happened;
}

void watchFree(AvahiWatch* w)
{
    // The notifiers may be inside their own activated() right now: retire them, never delete.
    for (QSocketNotifier* n : {w->read, w->write}) {
        if (n == nullptr)
            continue;
        n->setEnabled(false);
        // The lambdas hold a bare pointer to the watch, so no activation may reach them once it is
        // gone.
        QObject::disconnect(n, nullptr, nullptr, nullptr);
        n->deleteLater();
    }
    w->read = w->write = nullptr;
    w->freed = true;
    if (!w->dispatching)
        delete w;
}

// Arms the timer for an absolute wall-clock time, or disarms it when `tv` is null. Starting a
// running timer replaces its earlier deadline.
void armTimeout(AvahiTimeout* t, const struct timeval* tv)
{
    if (tv == nullptr) {
        t->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const AvahiUsec usec = avahi_timeval_diff(tv, &now);
    // Round up so that avahi never sees its deadline as not yet reached.
    const qint64 ms = usec <= 0 ? 0 : (usec + 999) / 1000;
    t->timer->start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    // An avahi timeout fires once and stays quiet until it is updated with a new time.
    t->timer->setSingleShot(true);
    // Qt's default coarse timers may be off by some percent, which would undo the rounding up in
    // armTimeout().
    t->timer->setTimerType(Qt::PreciseTimer);
    // The callback may free `t`, so nothing touches it afterwards.
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t]() { t->callback(t, t->userdata); });
    armTimeout(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv)
{
    armTimeout(t, tv);
}

void timeoutFree(AvahiTimeout* t)
{
    // May run inside the timer's own timeout(): the timer is retired, the struct freed.
    t->timer->stop();
    QObject::disconnect(t->timer, nullptr, nullptr, nullptr);
    t->timer->deleteLater();
    delete t;
}

} // namespace

QString mdnsPacketSource()
{
    return currentSource;
}

QtAvahiPoll::QtAvahiPoll()
{
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() = default;

} // namespace pelu::dnssd
