#include "discovery/mdns_peer_discovery_session.h"

#include "discovery/async_timeout.h"
#include "discovery/discovery_errors.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace pelu {
namespace {

const QString kPeerIdKeys[] = {QStringLiteral("peer_id"), QStringLiteral("pid"), QStringLiteral("peerId")};

// Only texts in the standard forms of an IPv4 address (four decimal parts) or an IPv6 address
// (with an optional zone such as "%eth0") pass.
bool isIpAddress(const QString& text)
{
    static const QRegularExpression zonePattern(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$"));
    QByteArray address = text.toLatin1();
    if (text.contains(QLatin1Char(':'))) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'));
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
                                                   std::chrono::milliseconds timeout)
    : _connector(std::move(connector)), _localPeerInfoProvider(std::move(localPeerInfoProvider)), _logger(logger),
      _backend(backend), _timeout(timeout)
{
}

MdnsPeerDiscoverySession::~MdnsPeerDiscoverySession() = default;

QCoro::Task<> MdnsPeerDiscoverySession::start()
{
    auto self = shared_from_this();
    QElapsedTimer elapsed;
    elapsed.start();
    _logger.info(logTag + QStringLiteral("start requested: serviceType=") + serviceType);

    std::exception_ptr failure;
    try {
        const LocalPeerInfo info = co_await _localPeerInfoProvider->getLocalPeerInfo();
        // Stopped while waiting for the core: build nothing.
        if (_stopped)
            co_return;
        _coordinator = std::make_shared<PeerConnectionCoordinator>(_connector, info.peerId, _logger);
        if (info.listenPort < 1) {
            _logger.warn(logTag + QStringLiteral("skip broadcast: listen port is invalid: ") +
                         QString::number(info.listenPort));
        } else {
            auto broadcast = _startBroadcast(info);
            co_await withTimeout(std::move(broadcast), _timeout, QStringLiteral("mDNS broadcast"));
        }
        if (_stopped)
            co_return;
        auto discovery = _startDiscovery();
        co_await withTimeout(std::move(discovery), _timeout, QStringLiteral("mDNS discovery"));
        if (_stopped)
            co_return;
        _logger.info(logTag + QStringLiteral("started, localPeerId=") + info.peerId + QStringLiteral(", elapsedMs=") +
                     QString::number(elapsed.elapsed()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A step that timed out runs on; whatever it still creates is stopped at once.
        _startFailed = true;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> MdnsPeerDiscoverySession::_startBroadcast(LocalPeerInfo info)
{
    auto self = shared_from_this();
    dnssd::ServiceRecord record;
    record.name = instancePrefix + info.peerId;
    record.type = serviceType;
    record.port = info.listenPort;
    record.attributes = {{QStringLiteral("peer_id"), info.peerId}, {QStringLiteral("pid"), info.peerId}};

    auto broadcaster = _backend.createBroadcaster(record);
    _broadcaster = broadcaster;
    co_await broadcaster->initialize();
    if (_abandoned()) {
        if (_broadcaster == broadcaster)
            _broadcaster.reset();
        co_await stopQuietly(broadcaster);
        co_return;
    }
    co_await broadcaster->start();
    if (_abandoned()) {
        if (_broadcaster == broadcaster)
            _broadcaster.reset();
        co_await stopQuietly(broadcaster);
        co_return;
    }
    QStringList names;
    for (const auto& attribute : record.attributes)
        names.append(attribute.key);
    _logger.info(logTag + QStringLiteral("broadcast started: name=") + broadcaster->service().name +
                 QStringLiteral(", type=") + serviceType + QStringLiteral(", port=") + QString::number(record.port) +
                 QStringLiteral(", attributes=") + formatList(names));
}

QCoro::Task<> MdnsPeerDiscoverySession::_startDiscovery()
{
    auto self = shared_from_this();
    auto browser = _backend.createBrowser(serviceType);
    _browser = browser;
    co_await browser->initialize();
    if (_abandoned()) {
        if (_browser == browser)
            _browser.reset();
        co_await stopQuietly(browser);
        co_return;
    }
    std::weak_ptr<MdnsPeerDiscoverySession> weak = weak_from_this();
    _browserSubscription = browser->events().subscribe([weak, browser](const dnssd::BrowseEvent& e) {
        if (auto session = weak.lock()) {
            // Runs by itself; several handlers may be under way at once.
            auto handling = session->_handleDiscoveryEvent(e, browser);
        }
    });
    co_await browser->start();
    if (_abandoned()) {
        if (_browser == browser) {
            _browser.reset();
            _browserSubscription.cancel();
        }
        co_await stopQuietly(browser);
        co_return;
    }
    _logger.info(logTag + QStringLiteral("discovery started: type=") + serviceType);
}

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
        case Kind::serviceFound: co_await browser->resolve(*event.service); break;
        case Kind::serviceResolved:
        case Kind::serviceUpdated: {
            const DiscoveredPeerService service = toDiscoveredPeerService(*event.service);
            if (auto coordinator = _coordinator)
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
            if (_coordinator)
                _coordinator->handleLostService(service);
            _emit(PeerDiscoveryServiceLost{service});
            break;
        }
        case Kind::resolveFailed: _logger.warn(logTag + QStringLiteral("service resolve failed")); break;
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
    if (_stopped)
        co_return;
    auto self = shared_from_this();
    _stopped = true;
    _browserSubscription.cancel();
    if (auto browser = std::exchange(_browser, nullptr))
        co_await stopQuietly(browser);
    if (auto broadcaster = std::exchange(_broadcaster, nullptr))
        co_await stopQuietly(broadcaster);
    _eventsClosed = true;
    _logger.info(logTag + QStringLiteral("stopped"));
}

void MdnsPeerDiscoverySession::_emit(PeerDiscoveryEvent event)
{
    if (_stopped || _eventsClosed)
        return;
    _events.add(std::move(event));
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
        if (!value.isEmpty() && value.size() <= maxPeerIdLength)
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
    const qsizetype cut = rest.indexOf(QStringLiteral(" ("), 1);
    if (cut > 0)
        rest = rest.left(cut);
    rest = rest.trimmed();
    return rest.size() <= maxPeerIdLength ? rest : QString();
}

} // namespace pelu
