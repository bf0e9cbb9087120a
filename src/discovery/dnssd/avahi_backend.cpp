/*
 * Announces a service and browses for services of one type over mDNS, using the Avahi server that
 * AvahiRuntime holds. Broadcaster and browser wait for that server to run, then work from its
 * callbacks, and give up their Avahi handles on stop, shutdown or destruction. The browser gathers
 * the sightings of a service, one per interface and protocol, under one key. A requested service
 * passes through queues to a limited number of resolvers, and their answers are merged into one
 * record that is reported when first known and again when it changes. Deferred work looks its
 * entry up again by key, since the entry may be gone by then.
 */
#include "discovery/dnssd/avahi_backend.h"

#include "discovery/async_timeout.h"
#include "discovery/discovery_log.h"
#include "discovery/dnssd/avahi_runtime.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>
#include <QTimer>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <net/if.h>

#include <algorithm>
#include <stdexcept>

namespace pelu::dnssd {
namespace {

constexpr auto kStatePoll = std::chrono::milliseconds(250);
// Names tried in one registerService() call before a collision counts as a failure.
constexpr int kMaxRenames = 32;
// Sightings of one service that arrive within this window are reported as one record.
constexpr auto kSettleWindow = std::chrono::milliseconds(300);

// Callers take constData() of the result inside the argument list of a C call: the temporary array
// lives until that call has returned, but no longer.
QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// Builds the map key of a service. The zero characters keep the parts apart, so that "ab" with "c"
// and "a" with "bc" give different keys. The spelling as announced is lost here, which is why
// Entry keeps its own name, type and domain.
QString entryKey(const QString& name, const QString& type, const QString& domain)
{
    // Names compare case-insensitively in DNS.
    return name.toLower() + QChar(0) + type.toLower() + QChar(0) + domain.toLower();
}

// Writes an address as text, with the interface name added where it is needed. The test matches
// fe80::/10: first byte 0xfe and the top two bits of the second byte 10, so 0x80 to 0xbf. Such an
// address seen on eth0 ends in "%eth0"; when the index has no name any more, it goes without the
// suffix.
QString addressText(const AvahiAddress* address, AvahiIfIndex interface)
{
    char buffer[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(buffer, sizeof(buffer), address);
    QString text = QString::fromLatin1(buffer);
    // A link-local IPv6 address is only usable together with its interface.
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
        (address->data.ipv6.address[1] & 0xc0) == 0x80 && interface > 0) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
            text += QLatin1Char('%') + QString::fromLocal8Bit(name);
        }
    }
    return text;
}

QList<TextAttribute> textAttributes(AvahiStringList* txt)
{
    QList<TextAttribute> attributes;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        // An item that cannot be split is skipped, and there is no key or value to free for it.
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        TextAttribute attribute;
        attribute.key = QString::fromUtf8(key);
        // A key without "=" has a null value and leaves the attribute's value at its default. The
        // size is passed on because a value may hold zero bytes.
        if (value != nullptr)
            attribute.value = QString::fromUtf8(value, static_cast<qsizetype>(size));
        // Both strings were allocated by avahi, so they must go back through avahi_free() and not
        // free() or delete.
        avahi_free(key);
        avahi_free(value);
        attributes.append(attribute);
    }
    // avahi keeps the list in reverse record order.
    std::reverse(attributes.begin(), attributes.end());
    return attributes;
}

} // namespace

// The first attribute with exactly this key wins. nullopt means that the key is missing; a key
// that came without a value is still found.
std::optional<QString> ServiceRecord::attribute(const QString& key) const
{
    for (const auto& a : attributes) {
        if (a.key == key)
            return a.value;
    }
    return std::nullopt;
}

// Gives the next name to try after a collision: "TV" becomes "TV (2)", and that becomes "TV (3)".
// Repeated calls therefore count up instead of piling up suffixes.
QString alternativeServiceName(const QString& name)
{
    // "base (n)" -> "base (n+1)"; anything else -> "name (2)".
    static const QRegularExpression suffix(QStringLiteral("^(.*) \\((\\d+)\\)$"));
    const auto match = suffix.match(name);
    if (match.hasMatch()) {
        bool ok = false;
        const qlonglong n = match.captured(2).toLongLong(&ok);
        // The suffix counts as a number only when it fits, is at least 1 and follows a non-empty
        // base. "TV (0)" thus becomes "TV (0) (2)".
        if (ok && n >= 1 && match.capturedLength(1) > 0) {
            return QStringLiteral("%1 (%2)").arg(match.captured(1)).arg(n + 1);
        }
    }
    return name + QStringLiteral(" (2)");
}

// ---------------------------------------------------------------------------------------------
// Broadcaster

AvahiBroadcaster::AvahiBroadcaster(ServiceRecord service) : service_(std::move(service))
{
    if (service_.domain.isEmpty())
        service_.domain = QStringLiteral("local");
}

// The group's callback has this object as userdata, so the group must be freed before the object
// is gone.
AvahiBroadcaster::~AvahiBroadcaster()
{
    withdraw();
}

QCoro::Task<> AvahiBroadcaster::initialize()
{
    AvahiRuntime::instance().server();
    co_return;
}

// Finishes once the announcement is established or the broadcaster is stopped, and throws when
// registration fails. Only the first call does the work; a later one returns at once, without
// waiting for the outcome.
QCoro::Task<> AvahiBroadcaster::start()
{
    // Keeps the object alive while the coroutine is suspended, as the frame holds only a plain
    // "this". The object must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    if (stopped_ || started_)
        co_return;
    started_ = true;
    co_await awaitAvahiRunning();
    // stop() or the destructor's callers may have acted during the wait; without this second look
    // a stopped broadcaster would still announce itself.
    if (stopped_)
        co_return;

    AvahiRuntime& runtime = AvahiRuntime::instance();
    // A host name change withdraws every record; add ours again once the server runs again.
    connect(&runtime, &AvahiRuntime::registering, this, [this]() {
        // The group itself is kept: registerService() fills it again when the server is back.
        if (group_ != nullptr)
            avahi_s_entry_group_reset(group_);
        registration_ = Registration::registering;
    });
    connect(&runtime, &AvahiRuntime::running, this, [this]() {
        if (!stopped_ && registration_ != Registration::failed)
            registerService();
    });
    // The emit wakes a start() that is still waiting; it then sees stopped_ and returns without an
    // error.
    connect(&runtime, &AvahiRuntime::shuttingDown, this, [this]() {
        stopped_ = true;
        withdraw();
        emit registrationChanged();
    });
    registerService();

    // The state is tested before each wait, so a failure or success already signalled from within
    // registerService() is not missed, and a wake-up without a change of state does no harm.
    while (!stopped_ && registration_ != Registration::established) {
        if (registration_ == Registration::failed) {
            throw std::runtime_error("mDNS announcement failed: " + failure_.toStdString());
        }
        co_await nextSignal(this, &AvahiBroadcaster::registrationChanged, kStatePoll);
    }
}

QCoro::Task<> AvahiBroadcaster::stop()
{
    // Set before the signal is emitted, because a waiting start() leaves its loop on this flag;
    // withdraw() does not touch registration_.
    stopped_ = true;
    withdraw();
    emit registrationChanged();
    co_return;
}

// Disconnects first, so that no later "running" signal registers the service again. May be called
// repeatedly, as stop(), the shutdown handler and the destructor do: group_ is null after the
// first time.
void AvahiBroadcaster::withdraw()
{
    disconnect(&AvahiRuntime::instance(), nullptr, this, nullptr);
    if (group_ != nullptr) {
        // Freeing the group sends the goodbye packets of its records.
        avahi_s_entry_group_free(group_);
        group_ = nullptr;
    }
}

// Puts the service into the group and commits it. Runs at the start, after each restart of the
// server and after a collision on the network, so it must cope with a group that already holds
// records: that one is emptied and used again. The outcome is left in registration_, with the
// reason in failure_.
void AvahiBroadcaster::registerService()
{
    AvahiServer* server = AvahiRuntime::instance().server();
    if (group_ == nullptr) {
        group_ = avahi_s_entry_group_new(server, &AvahiBroadcaster::onGroupState, this);
        if (group_ == nullptr) {
            failure_ = QString::fromUtf8(avahi_strerror(avahi_server_errno(server)));
            registration_ = Registration::failed;
            emit registrationChanged();
            return;
        }
    } else {
        avahi_s_entry_group_reset(group_);
    }

    AvahiStringList* txt = nullptr;
    for (const auto& attribute : service_.attributes) {
        txt = avahi_string_list_add_pair(txt, utf8(attribute.key).constData(), utf8(attribute.value).constData());
    }
    int result = AVAHI_ERR_COLLISION;
    // Starting from a collision lets the first pass run. If "TV" is taken, the second pass tries
    // "TV (2)", the third "TV (3)". The new name stays in service_, so later registrations begin
    // with it. Any other error ends the loop at once.
    for (int attempt = 0; attempt < kMaxRenames && result == AVAHI_ERR_COLLISION; ++attempt) {
        result = avahi_server_add_service_strlst(server, group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 AvahiPublishFlags(0), utf8(service_.name).constData(),
                                                 utf8(service_.type).constData(), utf8(service_.domain).constData(),
                                                 nullptr, static_cast<uint16_t>(service_.port), txt);
        if (result == AVAHI_ERR_COLLISION) {
            // Another service of this process already holds the name.
            avahi_s_entry_group_reset(group_);
            service_.name = alternativeServiceName(service_.name);
        }
    }
    // One list serves all attempts, so it is freed only after the loop, whatever the result.
    avahi_string_list_free(txt);
    // Nothing is announced before the commit. A successful commit only begins the registration;
    // onGroupState() sets it to established.
    if (result == AVAHI_OK)
        result = avahi_s_entry_group_commit(group_);
    if (result != AVAHI_OK) {
        failure_ = QString::fromUtf8(avahi_strerror(result));
        registration_ = Registration::failed;
    } else {
        registration_ = Registration::registering;
    }
    emit registrationChanged();
}

void AvahiBroadcaster::onGroupState(AvahiServer*, AvahiSEntryGroup* g, AvahiEntryGroupState state, void* userdata)
{
    auto* self = static_cast<AvahiBroadcaster*>(userdata);
    // The group reports its first state from inside avahi_s_entry_group_new().
    if (self->group_ == nullptr)
        self->group_ = g;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->registration_ = Registration::established;
        emit self->registrationChanged();
        break;
    // Another host on the network holds the name. The group is emptied and committed again under
    // the next name, and start() goes on waiting meanwhile, since the state returns to
    // registering.
    case AVAHI_ENTRY_GROUP_COLLISION: {
        const QString taken = self->service_.name;
        self->service_.name = alternativeServiceName(taken);
        discoveryLog().debug(QStringLiteral("[avahi] service name collision: ") + taken + QStringLiteral(" -> ") +
                             self->service_.name);
        self->registerService();
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->failure_ = QString::fromUtf8(avahi_strerror(avahi_server_errno(AvahiRuntime::instance().server())));
        self->registration_ = Registration::failed;
        emit self->registrationChanged();
        break;
    // Nothing to record: registerService() sets the registering state itself.
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Browser

// One resolver counted against the browser's bounds until it answers or its attempt ends.
class AvahiBrowser::SlotHold {
public:
    SlotHold(Slots& counts, QString source, bool retry) : slots_(counts), source_(std::move(source)), retry_(retry)
    {
        ++slots_.total;
        ++slots_.bySource[source_];
        if (retry_)
            ++slots_.retrying;
    }
    // A sender with nothing left is removed from the map, so the map grows only with senders that
    // hold a slot now, and a missing one counts as zero.
    ~SlotHold()
    {
        --slots_.total;
        if (retry_)
            --slots_.retrying;
        const auto it = slots_.bySource.find(source_);
        if (--it->second == 0)
            slots_.bySource.erase(it);
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    // A reference into the browser: each hold must be gone before the browser's counts are.
    // release() sees to this by clearing the entries.
    Slots& slots_;
    QString source_;
    bool retry_;
};

// A service as seen on one interface with one protocol. It starts with neither resolver nor
// answer, holds a slot while its resolver is waited for, and ends up resolved or failed. A failed
// one may still hold its resolver and slot, because a late answer is accepted until the attempt
// ends.
struct AvahiBrowser::Sighting {
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    AvahiSServiceResolver* resolver = nullptr;
    std::unique_ptr<ResolverContext> context;
    bool resolved = false;
    // Its resolver timed out, or its attempt ended unanswered (then it waits for the retry).
    bool failed = false;
    // While its resolver waits for the first answer.
    std::unique_ptr<SlotHold> slot;
    // Number of the latest attempt; a timer left over from an earlier one does not match it and
    // does nothing.
    quint64 attempt = 0;
    // Taken from a running counter and not from a clock, so no two answers tie.
    quint64 updatedAt = 0;
    QString hostName;
    QString address;
    int port = 0;
    QList<TextAttribute> attributes;

    ~Sighting() { freeResolver(); }

    // The resolver goes first because its callback uses the context as userdata. Dropping the slot
    // lowers the counts, but starts nothing by itself: the caller has to run the queue.
    void freeResolver()
    {
        if (resolver != nullptr)
            avahi_s_service_resolver_free(resolver);
        resolver = nullptr;
        context.reset();
        slot.reset();
    }
};

// One service with all its sightings, together with the state of its resolving and reporting. It
// lives as long as it has a sighting.
struct AvahiBrowser::Entry {
    QString name;
    QString type;
    QString domain;
    std::vector<std::unique_ptr<Sighting>> sightings;
    // The sender of its first announcement ("" when not known).
    QString source;
    // Set by resolve() and never cleared: sightings that turn up later are then resolved without
    // being asked for again.
    bool resolveRequested = false;
    // Its key waits in fresh_ or retryQueue_; keeps it from being queued twice.
    bool queued = false;
    bool retryScheduled = false;
    // Attempts in a row that got no answer.
    int failures = 0;
    bool failureReported = false;
    // Its resolvers are kept after they answered, so that changes are reported.
    bool followed = false;
    bool followDecided = false;
    bool reportScheduled = false;
    // The record last handed out; later ones are compared with it, and it is what serviceLost
    // carries.
    std::optional<ServiceRecord> reported;

    // Whether a sighting has neither a resolver nor an answer yet.
    bool unresolved() const
    {
        return std::any_of(sightings.begin(), sightings.end(),
                           [](const auto& s) { return s->resolver == nullptr && !s->resolved && !s->failed; });
    }

    bool anyResolved() const
    {
        return std::any_of(sightings.begin(), sightings.end(), [](const auto& s) { return s->resolved; });
    }

    // Every sighting has answered its resolver (or failed).
    bool settled() const
    {
        return std::all_of(sightings.begin(), sightings.end(), [](const auto& s) { return s->resolved || s->failed; });
    }

    ServiceRecord bare() const
    {
        ServiceRecord r;
        r.name = name;
        r.type = type;
        r.domain = domain;
        return r;
    }

    Sighting* find(AvahiIfIndex interface, AvahiProtocol protocol)
    {
        for (auto& s : sightings) {
            if (s->interface == interface && s->protocol == protocol)
                return s.get();
        }
        return nullptr;
    }

    // One record from every sighting resolved so far; none when nothing is resolved.
    std::optional<ServiceRecord> merged() const
    {
        const Sighting* first = nullptr;
        const Sighting* latest = nullptr;
        for (const auto& s : sightings) {
            if (!s->resolved)
                continue;
            // Host name and port come from the earliest sighting in the list that is resolved, so
            // they stay steady, while the attributes come from the newest answer, as they are what
            // changes.
            if (first == nullptr)
                first = s.get();
            if (latest == nullptr || s->updatedAt > latest->updatedAt)
                latest = s.get();
        }
        if (first == nullptr)
            return std::nullopt;
        ServiceRecord r = bare();
        r.hostName = first->hostName;
        r.port = first->port;
        r.attributes = latest->attributes;
        // IPv4 first, then IPv6, each in the order of the sightings.
        for (const bool v4 : {true, false}) {
            for (const auto& s : sightings) {
                if (!s->resolved || s->address.isEmpty())
                    continue;
                // A colon marks IPv6: the first pass skips texts that have one, the second those
                // that have none. Sightings with addresses A (IPv6), B (IPv4) and B again thus
                // give B, A.
                if (s->address.contains(QLatin1Char(':')) == v4)
                    continue;
                if (!r.hostAddresses.contains(s->address))
                    r.hostAddresses.append(s->address);
            }
        }
        return r;
    }
};

AvahiBrowser::AvahiBrowser(QString serviceType) : serviceType_(std::move(serviceType)) {}

AvahiBrowser::~AvahiBrowser()
{
    // Frees the resolvers and the browser, whose callbacks would otherwise reach a dead object.
    release();
}

QCoro::Task<> AvahiBrowser::initialize()
{
    AvahiRuntime::instance().server();
    co_return;
}

// Returns as soon as browsing has begun; services are reported later through events. As with the
// broadcaster, the object is kept alive over the wait and stopped_ is looked at again after it.
QCoro::Task<> AvahiBrowser::start()
{
    auto self = shared_from_this();
    if (stopped_ || started_)
        co_return;
    started_ = true;
    co_await awaitAvahiRunning();
    if (stopped_)
        co_return;
    AvahiRuntime& runtime = AvahiRuntime::instance();
    AvahiServer* server = runtime.server();
    connect(&runtime, &AvahiRuntime::shuttingDown, this, [this]() {
        stopped_ = true;
        release();
    });
    browser_ = avahi_s_service_browser_new(server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, utf8(serviceType_).constData(),
                                           nullptr, AvahiLookupFlags(0), &AvahiBrowser::onBrowse, this);
    if (browser_ == nullptr) {
        throw std::runtime_error(std::string("mDNS browsing failed: ") + avahi_strerror(avahi_server_errno(server)));
    }
}

QCoro::Task<> AvahiBrowser::stop()
{
    stopped_ = true;
    release();
    co_return;
}

// Clearing the entries frees their resolvers and gives back their slots, so slots_ needs no reset,
// while followed_ is a plain count and does. No serviceLost is sent for what is dropped. Harmless
// when called again.
void AvahiBrowser::release()
{
    disconnect(&AvahiRuntime::instance(), nullptr, this, nullptr);
    entries_.clear();
    fresh_.clear();
    freshTurns_.clear();
    retryQueue_.clear();
    followed_ = 0;
    if (browser_ != nullptr) {
        avahi_s_service_browser_free(browser_);
        browser_ = nullptr;
    }
}

// Asks for the record of a service that was found. Sightings that have failed are left to the
// retry timer, so asking repeatedly does not shorten its pause.
QCoro::Task<> AvahiBrowser::resolve(const ServiceRecord& service)
{
    if (stopped_)
        co_return;
    const auto it = entries_.find(entryKey(service.name, service.type, service.domain));
    if (it == entries_.end())
        co_return; // lost meanwhile
    Entry& entry = *it->second;
    entry.resolveRequested = true;
    if (!entry.queued && entry.unresolved()) {
        enqueue(entry);
        resolveQueued();
    }
    // Asked again after it resolved: answer with what is known.
    if (entry.reported)
        emitEvent(BrowseEventKind::serviceResolved, entry.reported);
}

// Puts an entry in line. One that has failed before joins the retry queue; a new one joins the
// queue of its sender. A sender is in freshTurns_ exactly while it has a queue in fresh_, hence
// the push only when that queue was empty.
void AvahiBrowser::enqueue(Entry& entry)
{
    entry.queued = true;
    const QString key = entryKey(entry.name, entry.type, entry.domain);
    if (entry.failures > 0) {
        retryQueue_.push_back(key);
        return;
    }
    auto& waiting = fresh_[entry.source];
    if (waiting.empty())
        freshTurns_.push_back(entry.source);
    waiting.push_back(key);
}

// Fills free slots, new services before retries. Retries have a lower bound of their own, so
// services that never answer cannot take up all the slots.
void AvahiBrowser::resolveQueued()
{
    while (!stopped_ && slots_.total < maxResolving) {
        if (!startNextFresh() && !(slots_.retrying < maxRetrying && startNextRetry()))
            break;
    }
}

bool AvahiBrowser::startNextFresh()
{
    // Each sender in turn; one that holds its share waits for the next round.
    for (size_t passed = 0; passed < freshTurns_.size();) {
        const QString source = freshTurns_.front();
        freshTurns_.pop_front();
        const auto waiting = fresh_.find(source);
        if (waiting == fresh_.end())
            continue;
        const auto held = slots_.bySource.find(source);
        if (held != slots_.bySource.end() && held->second >= maxPerSource) {
            freshTurns_.push_back(source);
            ++passed;
            continue;
        }
        const QString key = waiting->second.front();
        waiting->second.pop_front();
        // The sender goes to the back of the line if it has more waiting, so one with a hundred
        // services gets one start per round, like one with two.
        if (waiting->second.empty())
            fresh_.erase(waiting);
        else
            freshTurns_.push_back(source);
        if (startAttempt(key, false))
            return true;
    }
    return false;
}

bool AvahiBrowser::startNextRetry()
{
    // The first due whose sender holds less than its share (a few looked at, not all).
    constexpr size_t looked = maxResolving;
    // The index moves on only past entries whose sender is at its limit; these keep their place.
    // Erasing an entry brings the next one to the same index.
    for (size_t i = 0; i < retryQueue_.size() && i < looked;) {
        const auto it = entries_.find(retryQueue_[i]);
        if (it == entries_.end()) {
            retryQueue_.erase(retryQueue_.begin() + std::ptrdiff_t(i));
            continue; // lost meanwhile
        }
        const auto held = slots_.bySource.find(it->second->source);
        if (held != slots_.bySource.end() && held->second >= maxPerSource) {
            ++i;
            continue;
        }
        const QString key = retryQueue_[i];
        retryQueue_.erase(retryQueue_.begin() + std::ptrdiff_t(i));
        if (startAttempt(key, true))
            return true;
    }
    return false;
}

// Starts a resolver for each sighting that has neither a resolver nor an outcome. False means that
// the entry is gone, and the caller tries the next key.
bool AvahiBrowser::startAttempt(const QString& key, bool retry)
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return false; // lost meanwhile
    Entry& entry = *it->second;
    entry.queued = false;
    for (auto& sighting : entry.sightings) {
        if (sighting->resolver == nullptr && !sighting->resolved && !sighting->failed)
            startResolver(entry, *sighting, retry);
    }
    return true;
}

// Called for each answer. Gives the slot back at once, though the resolver itself may live on,
// since only unanswered resolvers count against the bounds.
void AvahiBrowser::answered(Entry& entry, Sighting& sighting)
{
    sighting.slot.reset();
    if (sighting.resolved && !entry.followDecided) {
        // Decided once, at the first answer, and kept for the life of the entry. Past maxFollowed,
        // services are still resolved, but their later changes are not watched.
        entry.followDecided = true;
        entry.followed = followed_ < maxFollowed;
        if (entry.followed)
            ++followed_;
    }
    // Released after the resolver's callback has returned.
    QTimer::singleShot(
        0, this,
        [this, key = entryKey(entry.name, entry.type, entry.domain), i = sighting.interface, p = sighting.protocol]() {
            // Entry and sighting are looked up again, as either may have been removed before this
            // runs.
            const auto it = entries_.find(key);
            if (!stopped_ && it != entries_.end() && !it->second->followed) {
                if (Sighting* s = it->second->find(i, p); s != nullptr && s->resolved)
                    s->freeResolver();
            }
        });
    resolveSoon();
}

// Runs when the time of an attempt is up. The slot shows that no answer came, and the number that
// the sighting is still on the same attempt and not a newer one.
void AvahiBrowser::attemptEnded(const QString& key, AvahiIfIndex interface, AvahiProtocol protocol, quint64 attempt)
{
    const auto it = entries_.find(key);
    if (stopped_ || it == entries_.end())
        return;
    Entry& entry = *it->second;
    Sighting* sighting = entry.find(interface, protocol);
    if (sighting == nullptr || sighting->attempt != attempt || sighting->slot == nullptr)
        return; // answered, or gone
    sighting->freeResolver();
    sighting->failed = true;
    retryIfUnanswered(entry);
    resolveQueued();
}

// Plans a retry only when no sighting is being waited for and none has an answer: one usable
// address is enough to leave the others alone.
void AvahiBrowser::retryIfUnanswered(Entry& entry)
{
    const bool waiting =
        std::any_of(entry.sightings.begin(), entry.sightings.end(), [](const auto& s) { return s->slot != nullptr; });
    const bool failed =
        std::any_of(entry.sightings.begin(), entry.sightings.end(), [](const auto& s) { return s->failed; });
    if (!waiting && failed && !entry.anyResolved())
        scheduleRetry(entry);
}

void AvahiBrowser::scheduleRetry(Entry& entry)
{
    if (entry.retryScheduled)
        return;
    entry.retryScheduled = true;
    // The pause doubles with each failure: 1, 2, 4 times retryPauseFirst and so on, up to
    // retryPauseMost. Capping the exponent at 8, a factor of 256, keeps the shift in range however
    // often it fails.
    const int doublings = std::min(entry.failures, 8);
    ++entry.failures;
    const auto pause = std::min<std::chrono::milliseconds>(retryPauseFirst * (1 << doublings), retryPauseMost);
    QTimer::singleShot(pause, this, [this, key = entryKey(entry.name, entry.type, entry.domain)]() {
        const auto it = entries_.find(key);
        if (stopped_ || it == entries_.end())
            return;
        Entry& e = *it->second;
        e.retryScheduled = false;
        if (e.anyResolved())
            return;
        // Clearing the mark makes unresolved() count these sightings again, so that startAttempt()
        // picks them up.
        for (auto& s : e.sightings) {
            if (s->resolver == nullptr)
                s->failed = false;
        }
        if (!e.queued && e.unresolved()) {
            enqueue(e);
            resolveQueued();
        }
    });
}

// Runs the queue from the event loop. Several calls before then lead to a single run.
void AvahiBrowser::resolveSoon()
{
    if (resolveSoon_)
        return;
    resolveSoon_ = true;
    // Not from inside avahi's callbacks.
    QTimer::singleShot(0, this, [this]() {
        resolveSoon_ = false;
        resolveQueued();
    });
}

// Entries that are lost must go through here, or their place among the followed ones would stay
// taken.
void AvahiBrowser::forgetEntry(std::map<QString, std::unique_ptr<Entry>>::iterator it)
{
    if (it->second->followed)
        --followed_;
    entries_.erase(it);
}

void AvahiBrowser::startResolver(Entry& entry, Sighting& sighting, bool retry)
{
    const QString key = entryKey(entry.name, entry.type, entry.domain);
    // Holds the key instead of a pointer to the entry, and stays at one address until the resolver
    // is freed, as avahi keeps the raw pointer.
    sighting.context =
        std::make_unique<ResolverContext>(ResolverContext{this, key, sighting.interface, sighting.protocol});
    sighting.resolver = avahi_s_service_resolver_new(
        AvahiRuntime::instance().server(), sighting.interface, sighting.protocol, utf8(entry.name).constData(),
        utf8(entry.type).constData(), utf8(entry.domain).constData(), sighting.protocol, AvahiLookupFlags(0),
        &AvahiBrowser::onResolve, sighting.context.get());
    if (sighting.resolver == nullptr) {
        sighting.context.reset();
        sighting.failed = true;
        emitEvent(BrowseEventKind::resolveFailed, entry.bare(),
                  QString::fromUtf8(avahi_strerror(avahi_server_errno(AvahiRuntime::instance().server()))));
        return;
    }
    sighting.slot = std::make_unique<SlotHold>(slots_, entry.source, retry);
    sighting.attempt = ++attempts_;
    // avahi's resolver reports a time-out after 5 s and goes on asking: a late answer is still
    // taken until the attempt ends.
    QTimer::singleShot(attemptHold, this,
                       [this, key, i = sighting.interface, p = sighting.protocol, n = sighting.attempt]() {
                           attemptEnded(key, i, p, n);
                       });
}

void AvahiBrowser::onBrowse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* userdata)
{
    auto* self = static_cast<AvahiBrowser*>(userdata);
    if (self->stopped_)
        return;
    switch (event) {
    case AVAHI_BROWSER_NEW:
        self->sightingAdded(interface, protocol, QString::fromUtf8(name), QString::fromUtf8(type),
                            QString::fromUtf8(domain));
        break;
    case AVAHI_BROWSER_REMOVE:
        self->sightingRemoved(interface, protocol, QString::fromUtf8(name), QString::fromUtf8(type),
                              QString::fromUtf8(domain));
        break;
    // Passed on without a service, as it concerns the browsing as a whole.
    case AVAHI_BROWSER_FAILURE:
        self->emitEvent(BrowseEventKind::browserFailed, std::nullopt,
                        QString::fromUtf8(avahi_strerror(avahi_server_errno(AvahiRuntime::instance().server()))));
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    }
}

// Notes a service on one more interface or protocol. Only the first sighting is reported as found;
// a repeated one is ignored.
void AvahiBrowser::sightingAdded(AvahiIfIndex interface, AvahiProtocol protocol, const QString& name,
                                 const QString& type, const QString& domain)
{
    const QString key = entryKey(name, type, domain);
    auto it = entries_.find(key);
    const bool isNew = it == entries_.end();
    if (isNew) {
        auto entry = std::make_unique<Entry>();
        entry->name = name;
        entry->type = type;
        entry->domain = domain;
        // Fixed at the first sighting: the queue turn and the share of slots are counted for this
        // sender even if others announce the service later.
        entry->source = mdnsPacketSource();
        it = entries_.emplace(key, std::move(entry)).first;
        warnIfCacheFull();
    }
    Entry& entry = *it->second;
    if (entry.find(interface, protocol) != nullptr)
        return;
    auto sighting = std::make_unique<Sighting>();
    sighting->interface = interface;
    sighting->protocol = protocol;
    // Stays valid after the move below and when the vector grows, because the sighting itself is
    // on the heap.
    Sighting& added = *sighting;
    entry.sightings.push_back(std::move(sighting));
    if (isNew) {
        emitEvent(BrowseEventKind::serviceFound, entry.bare());
    } else if (entry.followed) {
        // A followed service skips the queue, but its resolver still takes a slot.
        startResolver(entry, added, false);
    } else if (entry.resolveRequested && !entry.queued && !entry.retryScheduled) {
        enqueue(entry);
        resolveSoon();
    }
}

void AvahiBrowser::warnIfCacheFull()
{
    // What a full cache drops it drops without a word: said here once as it fills up.
    constexpr size_t nearlyFull = AvahiRuntime::cacheEntriesMax / AvahiRuntime::recordsPerService;
    // The warning is armed again only below half the mark. With a mark of 1000 it comes at 1000
    // and not again until the count has dropped under 500 and climbed back, so a count hovering at
    // the mark does not fill the log.
    if (entries_.size() < nearlyFull / 2)
        cacheWarned_ = false;
    if (cacheWarned_ || entries_.size() < nearlyFull)
        return;
    cacheWarned_ = true;
    discoveryLog().warn(
        QStringLiteral("[avahi] ") + QString::number(entries_.size()) + QStringLiteral(" services of ") + serviceType_ +
        QStringLiteral(" announced: the record cache (") + QString::number(AvahiRuntime::cacheEntriesMax) +
        QStringLiteral(" per interface) may be full, devices announced now may go unseen"));
}

void AvahiBrowser::sightingRemoved(AvahiIfIndex interface, AvahiProtocol protocol, const QString& name,
                                   const QString& type, const QString& domain)
{
    const auto it = entries_.find(entryKey(name, type, domain));
    if (it == entries_.end())
        return;
    Entry& entry = *it->second;
    std::erase_if(entry.sightings, [&](const std::unique_ptr<Sighting>& s) {
        return s->interface == interface && s->protocol == protocol;
    });
    // Erasing the sighting may have freed a slot.
    resolveSoon();
    // The removed sighting may have been the last one still waited for; nothing else would then
    // start the retry for the others.
    if (!entry.sightings.empty())
        retryIfUnanswered(entry);
    if (entry.sightings.empty()) {
        // Copied before forgetEntry() destroys the entry. A service that was never resolved is
        // reported with its name, type and domain only.
        ServiceRecord last = entry.reported.value_or(entry.bare());
        forgetEntry(it);
        warnIfCacheFull();
        emitEvent(BrowseEventKind::serviceLost, std::move(last));
        return;
    }
    scheduleReport(entry);
}

// Takes an answer, a failure or a time-out from avahi for one sighting. The context says which
// sighting it belongs to, and a result for something no longer known is dropped.
void AvahiBrowser::onResolve(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                             const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
                             AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
{
    auto* context = static_cast<ResolverContext*>(userdata);
    AvahiBrowser* self = context->browser;
    if (self->stopped_)
        return;
    const auto it = self->entries_.find(context->key);
    if (it == self->entries_.end())
        return;
    Entry& entry = *it->second;
    Sighting* sighting = entry.find(context->interface, context->protocol);
    if (sighting == nullptr)
        return;

    if (event == AVAHI_RESOLVER_FOUND) {
        sighting->resolved = true;
        sighting->failed = false;
        sighting->updatedAt = ++self->sequence_;
        sighting->hostName = hostName != nullptr ? QString::fromUtf8(hostName) : QString();
        sighting->address = address != nullptr ? addressText(address, context->interface) : QString();
        sighting->port = port;
        sighting->attributes = textAttributes(txt);
        self->scheduleReport(entry);
        self->answered(entry, *sighting);
        return;
    }

    // Failure or time-out of this sighting.
    const bool wasResolved = sighting->resolved;
    sighting->resolved = false;
    sighting->failed = true;
    if (wasResolved) {
        // A followed service whose records went: its resolver stays and reports their return.
        self->scheduleReport(entry);
        return;
    }
    // Its resolver stays until the attempt ends (a late answer is taken).
    const bool allFailed =
        std::all_of(entry.sightings.begin(), entry.sightings.end(), [](const auto& s) { return s->failed; });
    // One report per entry, and only if no record was ever handed out: a sighting that fails while
    // another is still open says nothing about the service.
    if (!entry.reported && allFailed && !entry.failureReported) {
        entry.failureReported = true;
        self->emitEvent(BrowseEventKind::resolveFailed, entry.bare(),
                        QString::fromUtf8(avahi_strerror(avahi_server_errno(AvahiRuntime::instance().server()))));
    }
}

// With no report yet and all sightings settled, the record goes out at once. Otherwise a timer
// gathers what follows: if the IPv4 sighting answers at 0 ms and the IPv6 one at 100 ms, one
// record with both addresses goes out at 300 ms.
void AvahiBrowser::scheduleReport(Entry& entry)
{
    if (entry.reportScheduled)
        return;
    if (!entry.reported && entry.settled()) {
        reportIfChanged(entry);
        return;
    }
    // Wait for the other sightings (first report) or for the rest of a burst of changes.
    entry.reportScheduled = true;
    QTimer::singleShot(kSettleWindow, this, [this, key = entryKey(entry.name, entry.type, entry.domain)]() {
        const auto it = entries_.find(key);
        if (stopped_ || it == entries_.end())
            return;
        it->second->reportScheduled = false;
        reportIfChanged(*it->second);
    });
}

// Sends serviceResolved the first time and serviceUpdated after that, only when the merged record
// differs. Losing all answers sends nothing; serviceLost comes from sightingRemoved().
void AvahiBrowser::reportIfChanged(Entry& entry)
{
    std::optional<ServiceRecord> now = entry.merged();
    if (!now)
        return; // nothing resolved right now: keep what was reported
    if (!entry.reported) {
        entry.reported = now;
        emitEvent(BrowseEventKind::serviceResolved, now);
    } else if (*entry.reported != *now) {
        entry.reported = now;
        emitEvent(BrowseEventKind::serviceUpdated, now);
    }
}

void AvahiBrowser::emitEvent(BrowseEventKind kind, std::optional<ServiceRecord> service, const QString& message)
{
    // Nothing is added once the browser has stopped, even by work that was already under way.
    if (stopped_)
        return;
    events_.add(BrowseEvent{kind, std::move(service), message});
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<Broadcaster> AvahiBackend::createBroadcaster(const ServiceRecord& service)
{
    // Has to be a shared_ptr from the beginning: start() calls shared_from_this().
    return std::make_shared<AvahiBroadcaster>(service);
}

std::shared_ptr<Browser> AvahiBackend::createBrowser(const QString& serviceType)
{
    return std::make_shared<AvahiBrowser>(serviceType);
}

void AvahiBackend::shutdown()
{
    AvahiRuntime::instance().shutdown();
}

Backend& platformBackend()
{
    // One backend for the whole process, built on first use.
    static AvahiBackend backend;
    return backend;
}

} // namespace pelu::dnssd
