/*
 * Connects a core that exchanges serialized messages with callers that want one callback per
 * request and a Qt signal for events. start gives the core the post callback and two port numbers,
 * so it comes before call. Each posted buffer is copied, released and queued to this object's
 * thread, where onMessage uses the port to tell responses from events.
 */
#include "peer_host.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>

#include "pelu_core.h"

namespace pelu::peer {

PeerHost::PeerHost(QObject* parent) : QObject(parent) {}

uint8_t PeerHost::post(void* context, int64_t port, intptr_t address)
{
    auto* self = static_cast<PeerHost*>(context);
    const auto* buffer = reinterpret_cast<const uint8_t*>(address);
    // The length prefix is little-endian: bytes 5, 1, 0, 0 mean 5 + 256 = 261 bytes of payload.
    const uint32_t n =
        uint32_t(buffer[0]) | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) | (uint32_t(buffer[3]) << 24);
    std::string bytes(reinterpret_cast<const char*>(buffer + 4), n);
    FreePortMemory(address);
    // The lambda owns its copy of the bytes, since the buffer is already freed when it runs.
    QMetaObject::invokeMethod(
        self, [self, port, bytes] { self->onMessage(port, bytes); }, Qt::QueuedConnection);
    return 1;
}

bool PeerHost::start(const core2host::InitCoreParams& params, QString* error)
{
    // Static, so the table's address stays valid after start returns.
    static PeluHostApi api;
    api.size = sizeof(api);
    api.version = PELU_HOST_API_VERSION;
    api.context = this;
    api.post = &PeerHost::post;
    if (!InitializeHostApi(&api)) {
        *error = QStringLiteral("InitializeHostApi returned failure");
        return false;
    }
    // Port values set by the caller are overwritten, because onMessage recognizes only these two.
    core2host::InitCoreParams copy = params;
    copy.set_asynccallport(kResponsePort);
    copy.set_eventport(kEventPort);
    const std::string bytes = copy.SerializeAsString();
    const intptr_t failure =
        InitCore(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    // Zero means success; otherwise the value is the address of an error text laid out like a
    // posted buffer, freed here once copied.
    if (failure != 0) {
        const auto* buffer = reinterpret_cast<const uint8_t*>(failure);
        const uint32_t n = uint32_t(buffer[0]) | (uint32_t(buffer[1]) << 8) | (uint32_t(buffer[2]) << 16) |
            (uint32_t(buffer[3]) << 24);
        *error = QStringLiteral("the core did not start: ") +
            QString::fromUtf8(reinterpret_cast<const char*>(buffer + 4), static_cast<qsizetype>(n));
        FreePortMemory(failure);
        return false;
    }
    return true;
}

void PeerHost::call(core2host::FFIRequest request, Answer answer)
{
    // Replaces any id the caller set: peer-1, then peer-2, and so on.
    request.set_requestid("peer-" + std::to_string(nextId_++));
    request.mutable_metadata();
    // Stored before sending, so the response finds its entry.
    pending_[request.requestid()] = std::move(answer);
    const std::string bytes = request.SerializeAsString();
    FFIRequest(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

void PeerHost::onMessage(int64_t port, const std::string& bytes)
{
    if (port == kResponsePort) {
        core2host::FFIResponse response;
        if (!response.ParseFromString(bytes))
            return;
        const auto it = pending_.find(response.requestid());
        if (it == pending_.end())
            return;
        // Moved out and erased first, so the answer can itself use call without disturbing this
        // lookup, and a repeated response is dropped.
        Answer answer = std::move(it->second);
        pending_.erase(it);
        answer(response);
    } else if (port == kEventPort) {
        core2host::Event e;
        if (e.ParseFromString(bytes))
            Q_EMIT event(e);
    }
}

QString platformName(int platform)
{
    // Protobuf has no name for an undefined number, so such values become the unknown entry.
    return QString::fromStdString(core2host_entity::DevicePlatform_Name(
        core2host_entity::DevicePlatform_IsValid(platform) ? static_cast<core2host_entity::DevicePlatform>(platform)
                                                           : core2host_entity::PLATFORM_UNKNOWN));
}

QString statusName(int status)
{
    return QString::fromStdString(core2host_entity::ConnectionStatus_Name(
        core2host_entity::ConnectionStatus_IsValid(status) ? static_cast<core2host_entity::ConnectionStatus>(status)
                                                           : core2host_entity::CONNECTION_STATUS_UNKNOWN));
}

QString quoted(const QString& text)
{
    // A QJsonDocument holds an array or object at the top, so the text is wrapped and the brackets
    // cut off: ["a"] becomes "a".
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace pelu::peer
