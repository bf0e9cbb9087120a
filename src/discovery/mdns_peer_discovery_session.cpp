/*
 * Announces the local peer over DNS-SD and turns what it browses into peer events. start() first
 * gets the local peer info, then builds the coordinator, then broadcasts and last browses, the two
 * network steps each under the timeout. Browse events go through _handleDiscoveryEvent, first to
 * the coordinator and then out on the event stream. The start steps share browser_, broadcaster_
 * and the flags stopped_ and startFailed_; since stop() can run during any co_await, they look at
 * the flags again after each one.
 */
#include "discovery/mdns_peer_discovery_session.h"

#include "discovery/async_timeout.h"
#include "discovery/discovery_errors.h"
#include "foundation/peer_text.h"
#include "foundation/unawaited_task.h"

#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace pelu {
namespace {

// The order is the priority: _extractPeerId takes the first key with a usable value.
// _startBroadcast writes only "peer_id" and "pid"; "peerId" is merely understood when reading.
const QString kPeerIdKeys[] = {QStringLiteral("peer_id"), QStringLiteral("pid"), QStringLiteral("peerId")};

// Only texts in the standard forms of an IPv4 address (four decimal parts) or an IPv6 address
// (with an optional zone such as "%eth0") pass.
bool isIpAddress(const QString& text)
{
    static const QRegularExpression zonePattern(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$"));
    QByteArray address = text.toLatin1();
    // A colon occurs in IPv6 texts but not in dotted IPv4 ones, so it chooses the parser.
    if (text.contains(QLatin1Char(':'))) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'));
        // inet_pton takes no zone, so the zone is checked by itself and cut off. "fe80::1%eth0"
        // has its percent sign at 7: "eth0" must match the pattern and "fe80::1" is parsed. An
        // empty zone, as in "fe80::1%", fails because the pattern wants at least one character.
        if (percent >= 0) {
            if (!zonePattern.match(text.mid(percent + 1)).hasMatch())
                return false;
            address = text.left(percent).toLatin1();
        }
        in6_addr v6{};
        return inet_pton(AF_INET6, address.constData(), &v6) == 1;
    }
    in_addr v4{};
    return inet_pton(AF_INET, address.constData(), &v4) == 1;
}

// Takes the pointer by value, so the coroutine itself keeps the object alive until its stop has
// finished. Failures are swallowed so that the caller's cleanup goes on: stop() still gets to the
// broadcaster when stopping the browser throws. Null or already stopped objects are left alone.
QCoro::Task<> stopQuietly(std::shared_ptr<dnssd::Broadcaster> broadcaster)
{
    try {
        if (broadcaster && !broadcaster->isStopped())
            co_await broadcaster->stop();
    } catch (...) {
    }
}

QCoro::Task<> stopQuietly(std::shared_ptr<dnssd::Browser> browser)
{
    try {
        if (browser && !browser->isStopped())
            co_await browser->stop();
    } catch (...) {
    }
}

} // namespace

MdnsPeerDiscoverySession::MdnsPeerDiscoverySession(std::shared_ptr<LanPeerConnector> connector,
                                                   std::shared_ptr<LocalPeerInfoProvider> localPeerInfoProvider,
                                                   DiscoveryLogger& logger, dnssd::Backend& backend,
                                                   std::chrono::milliseconds timeout, TimerSource& timers)
    : connector_(std::move(connector)), localPeerInfoProvider_(std::move(localPeerInfoProvider)), logger_(logger),
      backend_(backend), timeout_(timeout), timers_(timers)
{
}

MdnsPeerDiscoverySession::~MdnsPeerDiscoverySession() = default;

QCoro::Task<> MdnsPeerDiscoverySession::start()
{
    auto self = shared_from_this();
    const long long startedAt = timers_.now();
    logger_.info(logTag + QStringLiteral("start requested: serviceType=") + serviceType);

    std::exception_ptr failure;
    try {
        const LocalPeerInfo info = co_await localPeerInfoProvider_->getLocalPeerInfo();
        // Stopped while waiting for the core: build nothing.
        if (stopped_)
            co_return;
        // Must exist before browsing begins, because resolved services are handed to it only if it
        // is set.
        coordinator_ = std::make_shared<PeerConnectionCoordinator>(connector_, info.peerId, logger_,
                                                                   PeerConnectionCoordinator::Clock{}, timers_);
        // A bad port costs only the announcement. With listenPort 0, the default, this peer is not
        // announced but still browses for others.
        if (info.listenPort < 1) {
            logger_.warn(logTag + QStringLiteral("skip broadcast: listen port is invalid: ") +
                         QString::number(info.listenPort));
        } else {
            auto broadcast = _startBroadcast(info);
            co_await withTimeout(std::move(broadcast), timeout_, QStringLiteral("mDNS broadcast"));
        }
        // A start overtaken by stop() returns normally, not with an error, so the caller can't
        // take a plain return as proof that discovery runs.
        if (stopped_)
            co_return;
        auto discovery = _startDiscovery();
        co_await withTimeout(std::move(discovery), timeout_, QStringLiteral("mDNS discovery"));
        if (stopped_)
            co_return;
        logger_.info(logTag + QStringLiteral("started, localPeerId=") + info.peerId + QStringLiteral(", elapsedMs=") +
                     QString::number(timers_.now() - startedAt));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A step that timed out runs on; whatever it still creates is stopped at once.
        startFailed_ = true;
        // When browsing fails after the broadcast succeeded, the broadcaster is still running and
        // held in broadcaster_. The caller has to call stop() after a failed start to end it.
        std::rethrow_exception(failure);
    }
}

// May outlive the start() that called it, when the timeout strikes first. That is why info is
// taken by value and self is held here too.
QCoro::Task<> MdnsPeerDiscoverySession::_startBroadcast(LocalPeerInfo info)
{
    auto self = shared_from_this();
    dnssd::ServiceRecord record;
    record.name = instancePrefix + info.peerId;
    record.type = serviceType;
    record.port = info.listenPort;
    record.attributes = {{QStringLiteral("peer_id"), info.peerId}, {QStringLiteral("pid"), info.peerId}};

    auto broadcaster = backend_.createBroadcaster(record);
    // Stored before the first co_await, so that a stop() during initialization finds it.
    broadcaster_ = broadcaster;
    co_await broadcaster->initialize();
    if (_abandoned()) {
        // After stop() the member is already null and the comparison fails; after a timeout it
        // still holds this broadcaster and is cleared here. Either way the local pointer is the
        // one used for stopping.
        if (broadcaster_ == broadcaster)
            broadcaster_.reset();
        co_await stopQuietly(broadcaster);
        co_return;
    }
    co_await broadcaster->start();
    // Stop or timeout may also have come while start() was awaited, so the same check is needed
    // again.
    if (_abandoned()) {
        if (broadcaster_ == broadcaster)
            broadcaster_.reset();
        co_await stopQuietly(broadcaster);
        co_return;
    }
    QStringList names;
    for (const auto& attribute : record.attributes)
        names.append(attribute.key);
    logger_.info(logTag + QStringLiteral("broadcast started: name=") + broadcaster->service().name +
                 QStringLiteral(", type=") + serviceType + QStringLiteral(", port=") + QString::number(record.port) +
                 QStringLiteral(", attributes=") + formatList(names));
}

QCoro::Task<> MdnsPeerDiscoverySession::_startDiscovery()
{
    auto self = shared_from_this();
    auto browser = backend_.createBrowser(serviceType);
    browser_ = browser;
    co_await browser->initialize();
    if (_abandoned()) {
        if (browser_ == browser)
            browser_.reset();
        co_await stopQuietly(browser);
        co_return;
    }
    // The session owns browser_, so a strong pointer to the session in the handler could keep the
    // session alive through its own browser.
    std::weak_ptr<MdnsPeerDiscoverySession> weak = weak_from_this();
    browserSubscription_ = browser->events().subscribe([weak, browser](const dnssd::BrowseEvent& e) {
        if (auto session = weak.lock()) {
            // Runs by itself; several handlers may be under way at once.
            startUnawaited(session->_handleDiscoveryEvent(e, browser), QStringLiteral("mDNS discovery event"));
        }
    });
    // Comes after subscribing, so that events sent during the start are not missed.
    co_await browser->start();
    if (_abandoned()) {
        // If the member no longer holds this browser, stop() has taken it and cancelled the
        // subscription itself.
        if (browser_ == browser) {
            browser_.reset();
            browserSubscription_.cancel();
        }
        co_await stopQuietly(browser);
        co_return;
    }
    logger_.info(logTag + QStringLiteral("discovery started: type=") + serviceType);
}

// Event and browser are copies because the handler runs on after the callback has returned. Every
// failure in here, also one from resolve, ends as a PeerDiscoveryError on the stream and not as an
// exception.
QCoro::Task<> MdnsPeerDiscoverySession::_handleDiscoveryEvent(dnssd::BrowseEvent event,
                                                              std::shared_ptr<dnssd::Browser> browser)
{
    auto self = shared_from_this();
    using Kind = dnssd::BrowseEventKind;
    std::exception_ptr failure;
    try {
        const bool carriesRecord = event.kind == Kind::serviceFound || event.kind == Kind::serviceResolved ||
            event.kind == Kind::serviceUpdated || event.kind == Kind::serviceLost;
        if (carriesRecord && !event.service) {
            throw DiscoveryStateError(QStringLiteral("browsing event without a service record"));
        }
        switch (event.kind) {
        // Nothing is emitted for a service that was merely found; listeners first hear of it when
        // it is resolved.
        case Kind::serviceFound: co_await browser->resolve(*event.service); break;
        case Kind::serviceResolved:
        case Kind::serviceUpdated: {
            const DiscoveredPeerService service = toDiscoveredPeerService(*event.service);
            // The local copy keeps the coordinator alive across the co_await. The event goes out
            // only after the coordinator is done, and _emit drops it if stop() came in between.
            if (auto coordinator = coordinator_)
                co_await coordinator->handleResolvedService(service);
            if (event.kind == Kind::serviceResolved) {
                _emit(PeerDiscoveryServiceResolved{service});
            } else {
                _emit(PeerDiscoveryServiceUpdated{service});
            }
            break;
        }
        case Kind::serviceLost: {
            const DiscoveredPeerService service = toDiscoveredPeerService(*event.service);
            if (coordinator_)
                coordinator_->handleLostService(service);
            _emit(PeerDiscoveryServiceLost{service});
            break;
        }
        case Kind::resolveFailed: logger_.warn(logTag + QStringLiteral("service resolve failed")); break;
        case Kind::browserFailed:
            // An error on the browser's stream.
            _emit(PeerDiscoveryError{event.message, QStringLiteral("mDNS browser of ") + serviceType});
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _emit(
            PeerDiscoveryError{errorText(failure), QStringLiteral("MdnsPeerDiscoverySession::_handleDiscoveryEvent")});
    }
}

QCoro::Task<> MdnsPeerDiscoverySession::stop()
{
    if (stopped_)
        co_return;
    auto self = shared_from_this();
    // Set before the first co_await: from here on _emit drops events and start steps under way
    // clean up after themselves. A second stop() returns at once, possibly before the first has
    // finished.
    stopped_ = true;
    if (coordinator_)
        coordinator_->stop();
    browserSubscription_.cancel();
    // The member is emptied before waiting, so a start step that resumes meanwhile sees that the
    // browser is no longer its own to clear.
    if (auto browser = std::exchange(browser_, nullptr))
        co_await stopQuietly(browser);
    if (auto broadcaster = std::exchange(broadcaster_, nullptr))
        co_await stopQuietly(broadcaster);
    eventsClosed_ = true;
    logger_.info(logTag + QStringLiteral("stopped"));
}

void MdnsPeerDiscoverySession::_emit(PeerDiscoveryEvent event)
{
    if (stopped_ || eventsClosed_)
        return;
    events_.add(std::move(event));
}

DiscoveredPeerService MdnsPeerDiscoverySession::toDiscoveredPeerService(const dnssd::ServiceRecord& record)
{
    DiscoveredPeerService service;
    service.peerId = _extractPeerId(record);
    service.host = record.hostName.trimmed();
    for (const QString& address : record.hostAddresses) {
        const QString ip = address.trimmed();
        if (ip.isEmpty() || service.ips.contains(ip) || !isIpAddress(ip))
            continue;
        service.ips.append(ip);
    }
    service.port = record.port;
    return service;
}

QString MdnsPeerDiscoverySession::_extractPeerId(const dnssd::ServiceRecord& record)
{
    for (const QString& key : kPeerIdKeys) {
        const QString value = record.attribute(key).value_or(QString()).trimmed();
        // An unusable value does not end the search. If "peer_id" is blank and "pid" is " abc ",
        // the result is "abc"; with no usable attribute the instance name decides.
        if (!value.isEmpty() && value.size() <= maxPeerIdLength && peer_text::isPlain(value))
            return value;
    }
    return _extractPeerIdFromServiceName(record.name);
}

QString MdnsPeerDiscoverySession::_extractPeerIdFromServiceName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (!trimmed.startsWith(instancePrefix))
        return {};
    QString rest = trimmed.mid(instancePrefix.size());
    // Cuts a suffix such as the one in "pelu-abc (2)": rest is "abc (2)", the cut is at 3 and
    // "abc" remains. Searching from 1 means the cut never leaves an empty text.
    const qsizetype cut = rest.indexOf(QStringLiteral(" ("), 1);
    if (cut > 0)
        rest = rest.left(cut);
    rest = rest.trimmed();
    // The same limits as for the attributes. An empty result means that the name gives no peer id.
    return rest.size() <= maxPeerIdLength && peer_text::isPlain(rest) ? rest : QString();
}

} // namespace pelu
