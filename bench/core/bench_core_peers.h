// Pieces of the core benchmarks: a core with its fake host, a bare TLS peer that sends frames
// of its own making, and the start inside a network namespace of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSslSocket>
#include <QTemporaryDir>

#include "core_runtime.h"
#include "fake_host.h"
#include "frame_codec.h"
#include "host_channel.h"
#include "identity.h"
#include "netns_exec.h"
#include "qt_tls_peer.h"

namespace pelu::bench {

using pelu::test::FakeHost;

// One core with its fake host.
struct BenchCore {
    explicit BenchCore(const QString& home, const std::string& name) : host(&pelu::core::HostChannel::releaseFrame)
    {
        runtime.initializeHostApi(host.api());
        const std::string params = pelu::test::serialize(pelu::test::initParams(home.toStdString(), name));
        runtime.initCore(reinterpret_cast<const uint8_t*>(params.data()), static_cast<uint32_t>(params.size()));
    }

    template <typename Fill> core2host::FFIResponse call(Fill fill)
    {
        core2host::FFIRequest request;
        request.mutable_metadata();
        fill(request);
        request.set_requestid("b" + std::to_string(++counter));
        const std::string bytes = request.SerializeAsString();
        runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return host.waitResponse(request.requestid(), std::chrono::seconds(120)).value_or(core2host::FFIResponse());
    }

    FakeHost host;
    pelu::core::CoreRuntime runtime;
    int counter = 0;
};

// A bare TLS peer that links to a core and sends frames of its own making.
class RawLink {
public:
    // From the source address (127.x.y.z) when one is given; false when TLS is not up in time.
    bool link(quint16 port, const QString& source = {}, int timeoutMs = 5000)
    {
        QString error;
        identity_ = pelu::core::loadOrCreateIdentity(dir_.path(), &error);
        if (!identity_)
            return false;
        if (!source.isEmpty() && !socket_.bind(QHostAddress(source), 0))
            return false;
        socket_.setSslConfiguration(pelu::test::peerTlsConfiguration(*identity_));
        QObject::connect(&socket_, &QSslSocket::sslErrors, &socket_, [this] { socket_.ignoreSslErrors(); });
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QString());
        if (!socket_.waitForEncrypted(timeoutMs))
            return false;
        pelu_wire::Frame hello;
        hello.mutable_hello()->set_peerid(identity_->peerId.toStdString());
        hello.mutable_hello()->set_devicename("bench-raw");
        hello.mutable_hello()->set_protocolversion(2);
        send(hello);
        return true;
    }

    void send(const pelu_wire::Frame& frame) { sendBytes(pelu::core::encodeFrame(frame)); }

    // Encoded frames, written at once.
    void sendBytes(const QByteArray& bytes)
    {
        socket_.write(bytes);
        while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(5000)) {}
    }

    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // Ends the TLS stream and the connection, waiting up to timeoutMs for the other end.
    void leave(int timeoutMs)
    {
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState)
            socket_.waitForDisconnected(timeoutMs);
    }
    // Takes what came in (the receiver's answers), so that its sends never stall.
    void drain()
    {
        socket_.waitForReadyRead(0);
        socket_.readAll();
    }

    const QString& peerId() const { return identity_->peerId; }

private:
    QTemporaryDir dir_;
    std::optional<pelu::core::Identity> identity_;
    QSslSocket socket_;
};

// Runs the benchmarks; the cores listen, so only ever inside a namespace of their own (the
// program starts itself again in one).
inline int runInNetns(int argc, char** argv, const char* name)
{
    if (!inNetns(argc, argv, name))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace pelu::bench
