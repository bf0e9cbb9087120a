#pragma once

#include "discovery/dnssd/qt_avahi_poll.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <avahi-core/core.h>

namespace pelu::dnssd {

// The one embedded avahi-core mDNS responder of the process, on the Qt event loop. It has a
// host name of its own (never the machine's, so no other responder on this machine collides
// with it) and publishes only its addresses and the services added to it.
class AvahiRuntime : public QObject {
    Q_OBJECT
public:
    // Records kept per interface. A full cache takes no new record at all, so it must hold a
    // flood's devices (four records each) and still those that come after them; but every record
    // of our type that a neighbour announces is compared with each one cached under it, on every
    // announcement and every query round, so the cache also bounds that work (see architecture).
    static constexpr unsigned cacheEntriesMax = 16384;
    // Records an announced device puts in the cache: PTR, SRV, TXT and an address.
    static constexpr unsigned recordsPerService = 4;

    static AvahiRuntime& instance();

    // Creates the server on first use; throws std::runtime_error when avahi cannot start or
    // after shutdown().
    AvahiServer* server();
    // Frees the server for good. shuttingDown() goes out first, so that every user drops its
    // avahi objects; freeing the server then sends the goodbyes of everything still announced.
    void shutdown();
    bool isRunning() const;
    bool hasFailed() const;
    QString failure() const { return failure_; }
    QString hostName() const;

signals:
    // The server reached AVAHI_SERVER_RUNNING: entry groups may be committed.
    void running();
    // The server left the running state (host name collision or failure): entry groups
    // committed before must be reset and added again once running() comes.
    void registering();
    void failed(const QString& message);
    // The server is about to be freed: free every avahi object made on it now.
    void shuttingDown();

private:
    AvahiRuntime();
    ~AvahiRuntime() override;
    static void onServerState(AvahiServer* s, AvahiServerState state, void* userdata);

    QtAvahiPoll poll_;
    AvahiServer* server_ = nullptr;
    AvahiServerState state_ = AVAHI_SERVER_INVALID;
    QString failure_;
    bool shutDown_ = false;
};

// Awaits the runtime's running state (at once when already running); throws on failure.
QCoro::Task<> awaitAvahiRunning();

} // namespace pelu::dnssd
