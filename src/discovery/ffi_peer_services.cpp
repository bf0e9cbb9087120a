/*
 * Connects the discovery code to the core through the FFI caller: one class fetches the local
 * peer's id and port, the other asks the core to connect to a peer found on the LAN. Both convert
 * between Qt and protobuf types and await the reply, but they treat failure differently: the
 * provider throws DiscoveryStateError, the connector only logs.
 */
#include "discovery/ffi_peer_services.h"

#include "discovery/discovery_errors.h"
#include "discovery/mdns_peer_discovery_session.h"
#include "discovery/network_discovery_service.h"

#include "bridge/ffi_caller.h"

namespace pelu {

QCoro::Task<LocalPeerInfo> FfiLocalPeerInfoProvider::getLocalPeerInfo()
{
    core2host::EmptyRequest request;
    const Result<core2host::Response_GetLocalPeerInfo> result =
        co_await FFICallerFactory::instance().caller().getLocalPeerInfo(std::move(request));
    // Needs both an OK status and a payload; if either is missing, control falls through to the
    // throw at the end.
    if (result.second.isOk() && result.first) {
        // Trimmed before the test, so an id made only of whitespace counts as empty and is
        // refused.
        const QString peerId = QString::fromStdString(result.first->peerid()).trimmed();
        if (peerId.isEmpty())
            throw DiscoveryStateError(QStringLiteral("local peer id is empty"));
        co_return LocalPeerInfo{peerId, static_cast<int>(result.first->listenport())};
    }
    throw DiscoveryStateError(QStringLiteral("get local peer info failed: ") + result.second.messageOrNull());
}

// `request` is taken by value, so it lives in the coroutine frame and can still be logged after
// the await. The connector itself must outlive the call, because logger_ is used after resumption.
QCoro::Task<> FfiLanPeerConnector::connect(LanPeerConnectionRequest request)
{
    core2host::Request_ConnectPeerByLan message;
    message.set_remotepeerid(request.remotePeerId.toStdString());
    message.set_port(static_cast<uint32_t>(request.port));
    for (const QString& ip : request.ips)
        message.add_iplist(ip.toStdString());
    message.set_host(request.host.toStdString());

    const Result<core2host::EmptyResponse> result =
        co_await FFICallerFactory::instance().caller().connectPeerByLan(std::move(message));
    const QString what = QStringLiteral("peer=") + request.remotePeerId + QStringLiteral(", host=") + request.host +
        QStringLiteral(", ips=") + formatList(request.ips) + QStringLiteral(", port=") + QString::number(request.port);
    const QString tag = MdnsPeerDiscoverySession::logTag;
    // A refused connection also completes normally, so an awaiting caller cannot tell the two
    // outcomes apart; only the log does.
    if (result.second.isOk()) {
        logger_.info(tag + QStringLiteral("connect peer by lan success: ") + what);
    } else {
        logger_.warn(tag + QStringLiteral("connect peer by lan failed: ") + what + QStringLiteral(", err=") +
                     result.second.messageOrNull());
    }
}

std::shared_ptr<LocalPeerInfoProvider> makeFfiLocalPeerInfoProvider()
{
    return std::make_shared<FfiLocalPeerInfoProvider>();
}

std::shared_ptr<LanPeerConnector> makeFfiLanPeerConnector(DiscoveryLogger& logger)
{
    return std::make_shared<FfiLanPeerConnector>(logger);
}

} // namespace pelu
