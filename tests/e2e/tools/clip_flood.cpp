// A neighbour that floods a core with clipboard texts: N fresh identities link over TLS (never
// accepted from) and send texts of B bytes, R a second in all (0: as fast as the links take
// them), for S seconds, taking in what comes back. Each text starts with "clip-<n>:" (n counts
// from 1 over all identities) and is filled up with 'x' to its size; the last one sent is
// printed, so that a test can look for it.
//
//   pelu-e2e-clip-flood --port P [--host H] [--identities N] [--bytes B] [--rate R] [--seconds S]
// Prints "linked N", then "sent N bytes=.. last=clip-<n>" once the core acknowledged every
// identity's last text, and exits 0; exits 1 when no link came up or a last text was not taken.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSslSocket>
#include <QTemporaryDir>

#include "frame_codec.h"
#include "identity.h"
#include "qt_tls_peer.h"

namespace {

struct Flooder {
    QTemporaryDir dir;
    std::optional<pelu::core::Identity> identity;
    QSslSocket socket;

    bool link(const QString& host, quint16 port, int index)
    {
        QString error;
        identity = pelu::core::loadOrCreateIdentity(dir.path(), &error);
        if (!identity)
            return false;
        socket.setSslConfiguration(pelu::test::peerTlsConfiguration(*identity));
        QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [this] { socket.ignoreSslErrors(); });
        socket.connectToHostEncrypted(host, port, QString());
        if (!socket.waitForEncrypted(10000))
            return false;
        pelu_wire::Frame hello;
        hello.mutable_hello()->set_peerid(identity->peerId.toStdString());
        hello.mutable_hello()->set_devicename("Flood " + std::to_string(index));
        hello.mutable_hello()->set_platform(5);
        hello.mutable_hello()->set_appversion("flood");
        hello.mutable_hello()->set_protocolversion(2);
        write(pelu::core::encodeFrame(hello));
        return true;
    }

    void write(const QByteArray& bytes)
    {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState &&
               socket.waitForBytesWritten(5000)) {
            take();
        }
        socket.waitForReadyRead(0);
        take();
    }

    // Reads what came back, noting the texts acknowledged.
    void take()
    {
        reader.feed(socket.readAll());
        pelu_wire::Frame frame;
        while (reader.next(&frame) == pelu::core::FrameReader::Result::Frame)
            if (frame.has_clipboardack())
                acked = std::max(acked, frame.clipboardack().messageid());
    }

    // Whether the core acknowledged the last text sent within the time.
    bool waitTaken(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (acked < lastSent && socket.state() == QAbstractSocket::ConnectedState &&
               std::chrono::steady_clock::now() < deadline) {
            socket.waitForReadyRead(100);
            take();
        }
        return acked >= lastSent;
    }

    pelu::core::FrameReader reader;
    uint64_t lastSent = 0;
    uint64_t acked = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"host", "Address of the core.", "host", "127.0.0.1"},
                       {"port", "Port of the core.", "port"},
                       {"identities", "Identities linking.", "n", "1"},
                       {"bytes", "Bytes of each text.", "bytes", "102400"},
                       {"rate", "Texts a second in all (0: as fast as possible).", "rate", "100"},
                       {"seconds", "How long the flood lasts.", "seconds", "10"}});
    parser.process(app);
    const QString host = parser.value("host");
    const auto port = quint16(parser.value("port").toUInt());
    const int identities = std::max(1, parser.value("identities").toInt());
    const int bytes = std::max(16, parser.value("bytes").toInt());
    const double rate = parser.value("rate").toDouble();
    const double seconds = parser.value("seconds").toDouble();

    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < identities; ++i) {
        auto flooder = std::make_unique<Flooder>();
        if (flooder->link(host, port, i + 1))
            flooders.push_back(std::move(flooder));
        else
            std::fprintf(stderr, "identity %d did not link\n", i + 1);
    }
    std::printf("linked %zu\n", flooders.size());
    std::fflush(stdout);
    if (flooders.empty())
        return 1;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long sent = 0;
    qint64 sentBytes = 0;
    QByteArray last;
    for (long n = 1; Clock::now() < end; ++n) {
        if (rate > 0) {
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((n - 1) / rate));
            if (due >= end)
                break;
            std::this_thread::sleep_until(due);
        }
        Flooder& flooder = *flooders[size_t(n - 1) % flooders.size()];
        if (flooder.socket.state() != QAbstractSocket::ConnectedState)
            continue;
        std::string text = "clip-" + std::to_string(n) + ":";
        text.resize(size_t(bytes), 'x');
        pelu_wire::Frame frame;
        frame.mutable_clipboardtext()->set_messageid(uint64_t(n));
        frame.mutable_clipboardtext()->set_text(text);
        flooder.write(pelu::core::encodeFrame(frame));
        flooder.lastSent = uint64_t(n);
        ++sent;
        sentBytes += bytes;
        last = QByteArray::fromStdString(text.substr(0, text.find(':')));
    }
    // Every text is taken in by the core before the links go.
    long untaken = 0;
    for (auto& flooder : flooders)
        untaken += flooder->waitTaken(60000) ? 0 : 1;
    if (untaken > 0)
        std::fprintf(stderr, "%ld identities' last texts were not acknowledged\n", untaken);
    std::printf("sent %ld bytes=%lld last=%s\n", sent, static_cast<long long>(sentBytes), last.constData());
    std::fflush(stdout);
    for (auto& flooder : flooders) {
        flooder->socket.disconnectFromHost();
        if (flooder->socket.state() != QAbstractSocket::UnconnectedState)
            flooder->socket.waitForDisconnected(5000);
    }
    return untaken > 0 ? 1 : 0;
}
