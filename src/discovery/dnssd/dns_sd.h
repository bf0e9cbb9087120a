#pragma once

#include "foundation/broadcast_stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pelu::dnssd {

// One key=value pair of a service's text record, kept in record order.
struct TextAttribute {
    QString key;
    QString value;
    bool operator==(const TextAttribute&) const = default;
};

// A DNS-SD service instance: what is announced, or what browsing found and resolved.
// A found (unresolved) record carries only name, type and domain.
struct ServiceRecord {
    QString name;
    QString type;
    QString domain;
    QString hostName;
    QStringList hostAddresses;
    int port = 0;
    QList<TextAttribute> attributes;

    // Value of the first attribute with this key, if any.
    std::optional<QString> attribute(const QString& key) const;
    bool operator==(const ServiceRecord&) const = default;
};

enum class BrowseEventKind {
    serviceFound,
    serviceResolved,
    serviceUpdated,
    serviceLost,
    resolveFailed,
    // The browser itself failed; `message` says why and no more events follow.
    browserFailed,
};

struct BrowseEvent {
    BrowseEventKind kind = BrowseEventKind::serviceFound;
    std::optional<ServiceRecord> service;
    QString message;
};

// Announces one service record. initialize(), then start(); stop() withdraws the announcement.
class Broadcaster {
public:
    virtual ~Broadcaster() = default;
    virtual QCoro::Task<> initialize() = 0;
    // Completes once the name is registered on the network; throws when it cannot be.
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual bool isStopped() const = 0;
    // The record as announced now: its name may carry a " (n)" suffix after a name collision.
    virtual ServiceRecord service() const = 0;
};

// Browses one service type. Events go out on `events()` on later turns of the event loop.
class Browser {
public:
    virtual ~Browser() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual bool isStopped() const = 0;
    virtual BroadcastStream<BrowseEvent>& events() = 0;
    // Asks for the addresses, port and text record of a found service; the answer comes as a
    // serviceResolved or resolveFailed event, then serviceUpdated on changes while the browser
    // follows the service (it may follow only a bounded number).
    virtual QCoro::Task<> resolve(const ServiceRecord& service) = 0;
};

// Makes broadcasters and browsers of one platform's DNS-SD implementation.
class Backend {
public:
    virtual ~Backend() = default;
    // Shared, because a start() still under way keeps its object alive until it has returned.
    virtual std::shared_ptr<Broadcaster> createBroadcaster(const ServiceRecord& service) = 0;
    virtual std::shared_ptr<Browser> createBrowser(const QString& serviceType) = 0;
    // Ends this backend's work for good, when the process quits: whatever is still announced
    // has sent its goodbye when this returns, and nothing can be started afterwards.
    virtual void shutdown() {}
};

// The process-wide backend of this platform (embedded avahi-core on Linux).
Backend& platformBackend();

// "name (n)": the next name to try after `name` collided. "a" -> "a (2)", "a (2)" -> "a (3)".
QString alternativeServiceName(const QString& name);

} // namespace pelu::dnssd
