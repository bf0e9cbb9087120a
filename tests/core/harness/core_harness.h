// In-process cores for tests that link the core's pieces: each RunningCore is one core with its
// own fake host and home folder; RawPeer is a hand-driven TLS client that speaks (or breaks)
// the peer protocol.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include "frame_codec.h"
#include "host_channel.h"
#include "hosted_core.h"
#include "identity.h"
#include "peer_protocol.h"
#include "qt_tls_peer.h"

namespace pelu::test {

// Waits for state that the cores' own threads change (a status read through the core, a file, a
// log line: none of them signals) until it holds or the deadline passes; the short sleep is only
// the gap between two checks, never the wait itself.
template <typename F> bool pollUntil(F done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A peer's offer of one folder "d" holding `files` files of a byte.
inline pelu_wire::Frame folderOffer(uint64_t wireId, int files = 1)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    o->add_directories()->set_path("d");
    auto* item = o->add_items();
    item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("d");
    for (int i = 0; i < files; ++i) {
        auto* f = o->add_files();
        f->set_fileid(uint64_t(i) + 1);
        f->set_path("d/f" + std::to_string(i));
        f->set_size(1);
    }
    return frame;
}

// A peer's offer of one file "a.bin" of `size` bytes.
inline pelu_wire::Frame fileOffer(uint64_t wireId, uint64_t size)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    auto* f = o->add_files();
    f->set_fileid(1);
    f->set_path("a.bin");
    f->set_size(size);
    auto* item = o->add_items();
    item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
    item->set_fileid(1);
    item->set_name("a.bin");
    return frame;
}

struct RunningCore : HostedCore {
    explicit RunningCore(const std::string& home, const std::string& name = "test-device",
                         const core::LinkTimings& timings = {})
        : RunningCore(initParams(home, name), timings)
    {
    }

    explicit RunningCore(const core2host::InitCoreParams& params, const core::LinkTimings& timings = {})
        : HostedCore(params, timings)
    {
    }

    template <typename Fill>
    core2host::FFIResponse call(Fill fill, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return answer(post(fill), timeout);
    }

    // A request whose answer is taken later (answer()): its id.
    template <typename Fill> std::string post(Fill fill)
    {
        core2host::FFIRequest request;
        request.mutable_metadata();
        fill(request);
        request.set_requestid("r" + std::to_string(++counter));
        const std::string bytes = serialize(request);
        runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return request.requestid();
    }

    core2host::FFIResponse answer(const std::string& requestId,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        auto answer = host.waitResponse(requestId, timeout);
        EXPECT_TRUE(answer) << "no answer to request " << requestId;
        return answer ? *answer : core2host::FFIResponse();
    }

    core2host::FFIErrorCode code(const core2host::FFIResponse& r) const { return r.metadata().errcode(); }

    std::string deviceId()
    {
        return call([](auto& r) { r.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().deviceid();
    }

    uint16_t port()
    {
        return static_cast<uint16_t>(
            call([](auto& r) { r.mutable_getlocalpeerinfo(); }).getlocalpeerinfo().listenport());
    }

    core2host::FFIResponse connectTo(RunningCore& other, const std::string& claimedId = {})
    {
        return connectAt(claimedId.empty() ? other.deviceId() : claimedId, other.port());
    }

    // Tells the core that the peer listens at 127.0.0.1:port, as discovery does.
    core2host::FFIResponse connectAt(const std::string& peerId, uint32_t port)
    {
        return call([&](auto& r) {
            auto* c = r.mutable_connectpeerbylan();
            c->set_remotepeerid(peerId);
            c->set_port(port);
            c->add_iplist("127.0.0.1");
        });
    }

    std::vector<core2host_entity::DeviceInfo> devices(bool homeVisibleOnly = true)
    {
        const auto r = call([&](auto& q) { q.mutable_getalldeviceinfos()->set_homevisibleonly(homeVisibleOnly); });
        return {r.getalldeviceinfos().deviceinfos().begin(), r.getalldeviceinfos().deviceinfos().end()};
    }

    std::optional<core2host_entity::DeviceInfo> device(const std::string& id, bool homeVisibleOnly = false)
    {
        for (const auto& d : devices(homeVisibleOnly))
            if (d.deviceid() == id)
                return d;
        return std::nullopt;
    }

    // Polls until the device shows the status (or the time runs out).
    bool waitStatus(const std::string& id, core2host_entity::ConnectionStatus status,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return pollUntil(
            [&] {
                const auto d = device(id);
                return d && d->connectionstatus() == status;
            },
            timeout);
    }

    // Every top-level item of a transfer, 50 at a time as the detail page pages them.
    std::vector<core2host::TransferItemDetail> topItems(uint64_t id)
    {
        std::vector<core2host::TransferItemDetail> items;
        for (uint32_t offset = 0;;) {
            const auto page = call([&](auto& q) {
                                  auto* r = q.mutable_pagetransferitems();
                                  r->set_transferid(id);
                                  r->set_offset(offset);
                                  r->set_pagesize(50);
                              }).pagetransferitems();
            items.insert(items.end(), page.items().begin(), page.items().end());
            if (!page.hasmore() || page.nextoffset() <= offset)
                return items;
            offset = page.nextoffset();
        }
    }

    int counter = 0;
};

// A TLS client with an identity of its own.
class RawPeer {
public:
    RawPeer()
    {
        QString error;
        identity_ = core::loadOrCreateIdentity(dir_.path(), &error);
        EXPECT_TRUE(identity_) << error.toStdString();
    }

    const QString& peerId() const { return identity_->peerId; }

    // The peer protocol version its hellos announce (this build's unless set).
    void setProtocolVersion(uint32_t version) { protocolVersion_ = version; }

    // Connects from this loopback address (127.0.0.x) instead of the default.
    bool bindTo(const QString& address) { return socket_.bind(QHostAddress(address), 0); }

    // Plain TCP, no TLS.
    bool connectPlain(uint16_t port)
    {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket_.waitForConnected(3000);
    }

    bool connectTls(uint16_t port, bool withCertificate = true)
    {
        const core::Identity noCertificate;
        // A connection again after leave() starts a fresh stream.
        reader_ = core::FrameReader();
        socket_.setSslConfiguration(peerTlsConfiguration(withCertificate ? *identity_ : noCertificate));
        QObject::connect(&socket_, &QSslSocket::sslErrors, &socket_, [this] { socket_.ignoreSslErrors(); });
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QString());
        return socket_.waitForEncrypted(30000);
    }

    void writeRaw(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
        // A large frame goes out in many writes, each waited for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((socket_.bytesToWrite() > 0 || socket_.encryptedBytesToWrite() > 0) && isOpen() &&
               std::chrono::steady_clock::now() < deadline)
            socket_.waitForBytesWritten(100);
    }

    void sendFrame(const pelu_wire::Frame& frame) { writeRaw(core::encodeFrame(frame)); }

    void sendHello(const QString& claimedId = {}, const std::string& name = "raw-peer")
    {
        pelu_wire::Frame frame;
        auto* hello = frame.mutable_hello();
        hello->set_peerid((claimedId.isEmpty() ? peerId() : claimedId).toStdString());
        hello->set_devicename(name);
        hello->set_platform(5);
        hello->set_appversion("raw");
        hello->set_protocolversion(protocolVersion_);
        sendFrame(frame);
    }

    // Reads frames for up to timeout; returns those read.
    std::vector<pelu_wire::Frame> readFrames(int timeoutMs)
    {
        std::vector<pelu_wire::Frame> frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline && isOpen()) {
            if (socket_.bytesAvailable() == 0)
                socket_.waitForReadyRead(50);
            reader_.feed(socket_.readAll());
            pelu_wire::Frame f;
            while (reader_.next(&f) == core::FrameReader::Result::Frame)
                frames.push_back(f);
            if (!frames.empty())
                break;
        }
        return frames;
    }

    // The frames that have come in, without waiting for more.
    std::vector<pelu_wire::Frame> takeFrames()
    {
        socket_.waitForReadyRead(0);
        reader_.feed(socket_.readAll());
        std::vector<pelu_wire::Frame> frames;
        pelu_wire::Frame f;
        while (reader_.next(&f) == core::FrameReader::Result::Frame)
            frames.push_back(f);
        return frames;
    }

    // The first frame within the time that matches (others are dropped).
    std::optional<pelu_wire::Frame> waitFrame(const std::function<bool(const pelu_wire::Frame&)>& match, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline && isOpen()) {
            pelu_wire::Frame f;
            while (reader_.next(&f) == core::FrameReader::Result::Frame)
                if (match(f))
                    return f;
            socket_.waitForReadyRead(50);
            reader_.feed(socket_.readAll());
        }
        return std::nullopt;
    }

    // TLS, hello both ways: the core now counts this as a linked peer.
    bool link(uint16_t port, const std::string& name = "raw-peer")
    {
        if (!connectTls(port))
            return false;
        sendHello({}, name);
        return waitFrame([](const auto& f) { return f.has_hello(); }, 30000).has_value();
    }

    // Whether the other side closed the connection within the time.
    bool waitClosed(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                return true;
            socket_.waitForReadyRead(50);
            socket_.readAll();
        }
        return socket_.state() == QAbstractSocket::UnconnectedState;
    }

    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // Ends the TLS stream and the connection, as a peer that leaves in order does.
    void leave()
    {
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState)
            socket_.waitForDisconnected(30000);
    }

private:
    QTemporaryDir dir_;
    std::optional<core::Identity> identity_;
    QSslSocket socket_;
    core::FrameReader reader_;
    uint32_t protocolVersion_ = core::kPeerProtocolVersion;
};

} // namespace pelu::test
