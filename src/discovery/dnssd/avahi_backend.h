#pragma once

#include "discovery/dnssd/dns_sd.h"

#include <QObject>

#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace pelu::dnssd {

// Announces one service on the embedded avahi-core responder. A name collision renames the
// instance "name (2)", "name (3)", ... and registers again.
class AvahiBroadcaster final : public QObject,
                               public Broadcaster,
                               public std::enable_shared_from_this<AvahiBroadcaster> {
    Q_OBJECT
public:
    explicit AvahiBroadcaster(ServiceRecord service);
    ~AvahiBroadcaster() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isStopped() const override { return stopped_; }
    ServiceRecord service() const override { return service_; }

signals:
    void registrationChanged();

private:
    enum class Registration { none, registering, established, failed };
    static void onGroupState(AvahiServer* s, AvahiSEntryGroup* g, AvahiEntryGroupState state, void* userdata);
    void registerService();
    void withdraw();

    ServiceRecord service_;
    AvahiSEntryGroup* group_ = nullptr;
    Registration registration_ = Registration::none;
    QString failure_;
    bool stopped_ = false;
    bool started_ = false;
};

// Browses one service type on the embedded avahi-core responder. The same instance seen on
// several interfaces and over IPv4 and IPv6 is one service: found once, resolved into one
// record with every address, lost when the last of its sightings is gone.
// A live resolver keeps querying (and answers keep coming) for as long as it exists, and
// avahi-core compares every record it sends, hears or schedules with those of the last moments:
// the work grows with the square of the records under way. So at most `maxResolving`
// resolvers wait for an answer at once, and a resolver is released once it has answered, except
// those of the first `maxFollowed` services, whose changes are reported.
// A resolution not answered within `attemptHold` is tried again after a pause that doubles from
// `retryPauseFirst` up to `retryPauseMost`, for as long as the service is announced. Services
// never tried go first, taken in turn from each sender of announcements; one sender's services
// hold at most `maxPerSource` resolvers and those tried again at most `maxRetrying`, so names
// that are announced and never answered hold no other device back.
class AvahiBrowser final : public QObject, public Browser, public std::enable_shared_from_this<AvahiBrowser> {
    Q_OBJECT
public:
    static constexpr int maxResolving = 64;
    static constexpr int maxPerSource = 48;
    static constexpr int maxRetrying = 16;
    static constexpr int maxFollowed = 32;
    static constexpr std::chrono::milliseconds attemptHold{10'000};
    static constexpr std::chrono::milliseconds retryPauseFirst{1'000};
    static constexpr std::chrono::milliseconds retryPauseMost{8'000};

    explicit AvahiBrowser(QString serviceType);
    ~AvahiBrowser() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isStopped() const override { return stopped_; }
    BroadcastStream<BrowseEvent>& events() override { return events_; }
    QCoro::Task<> resolve(const ServiceRecord& service) override;

private:
    struct Sighting;
    struct Entry;
    struct ResolverContext {
        AvahiBrowser* browser;
        QString key;
        AvahiIfIndex interface;
        AvahiProtocol protocol;
    };
    // Resolvers waiting for their answer: in all, of services tried again, per sender.
    struct Slots {
        int total = 0;
        int retrying = 0;
        std::map<QString, int> bySource;
    };
    class SlotHold;

    static void onBrowse(AvahiSServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* userdata);
    static void onResolve(AvahiSServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags flags, void* userdata);

    void sightingAdded(AvahiIfIndex interface, AvahiProtocol protocol, const QString& name, const QString& type,
                       const QString& domain);
    void sightingRemoved(AvahiIfIndex interface, AvahiProtocol protocol, const QString& name, const QString& type,
                         const QString& domain);
    void startResolver(Entry& entry, Sighting& sighting, bool retry);
    // Queues the service for its next attempt (never tried: in its sender's turn; else after those).
    void enqueue(Entry& entry);
    // Starts the queued resolutions there is room for.
    void resolveQueued();
    bool startNextFresh();
    bool startNextRetry();
    // Starts the resolvers of the service's sightings that wait for one; false when it is gone.
    bool startAttempt(const QString& key, bool retry);
    void resolveSoon();
    // Once a sighting has answered: frees its resolver unless its service is followed.
    void answered(Entry& entry, Sighting& sighting);
    // The sighting's attempt got no answer in time: its resolver goes, the service is tried again.
    void attemptEnded(const QString& key, AvahiIfIndex interface, AvahiProtocol protocol, quint64 attempt);
    // Once no sighting waits for an answer and none is resolved: tries the service again later.
    void retryIfUnanswered(Entry& entry);
    void scheduleRetry(Entry& entry);
    void forgetEntry(std::map<QString, std::unique_ptr<Entry>>::iterator it);
    void warnIfCacheFull();
    void scheduleReport(Entry& entry);
    void reportIfChanged(Entry& entry);
    void emitEvent(BrowseEventKind kind, std::optional<ServiceRecord> service, const QString& message = {});
    // Frees the browser and its resolvers.
    void release();

    QString serviceType_;
    AvahiSServiceBrowser* browser_ = nullptr;
    Slots slots_;
    std::map<QString, std::unique_ptr<Entry>> entries_;
    // Services never tried, per sender, in the order they were asked for; the senders in turn.
    std::map<QString, std::deque<QString>> fresh_;
    std::deque<QString> freshTurns_;
    // Services whose pause after an unanswered attempt is over, in the order they came due.
    std::deque<QString> retryQueue_;
    int followed_ = 0;
    quint64 attempts_ = 0;
    bool resolveSoon_ = false;
    bool cacheWarned_ = false;
    BroadcastStream<BrowseEvent> events_;
    quint64 sequence_ = 0;
    bool stopped_ = false;
    bool started_ = false;
};

class AvahiBackend final : public Backend {
public:
    std::shared_ptr<Broadcaster> createBroadcaster(const ServiceRecord& service) override;
    std::shared_ptr<Browser> createBrowser(const QString& serviceType) override;
    void shutdown() override;
};

} // namespace pelu::dnssd
