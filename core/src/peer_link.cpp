#include "peer_link.h"

#include <atomic>

#include <QSslSocket>

#include "core_log.h"
#include "identity.h"

namespace pelu::core {
namespace {

const char kTag[] = "link";
std::atomic<quint64> gNextSerial{1};
// Room for a whole chunk frame, so that a frame is taken out of the socket in one read.
constexpr qint64 kSocketReadBuffer = 2 * 1024 * 1024;
// Data goes to the TLS layer in pieces of this size: each is encrypted and handed on at once
// instead of piling up encrypted in memory first.
constexpr qint64 kWriteSlice = 64 * 1024;

} // namespace

PeerLink* PeerLink::connectTo(const QString& host, quint16 port, const QString& expectedPeerId,
                              const QSslConfiguration& tls, HelloFn hello, const LinkTimings& timings, QObject* parent)
{
    auto* socket = new QSslSocket();
    socket->setSslConfiguration(tls);
    auto* link = new PeerLink(socket, Direction::Outgoing, expectedPeerId, std::move(hello), timings, parent);
    link->remoteAddress_ = QStringLiteral("%1:%2").arg(host).arg(port);
    link->connectTimer_.start(timings.connectMs);
    // The peer's name is not in its self-signed certificate; the key hash is checked instead.
    socket->connectToHostEncrypted(host, port, QString());
    return link;
}

PeerLink* PeerLink::accept(qintptr descriptor, const QSslConfiguration& tls, HelloFn hello, const LinkTimings& timings,
                           QObject* parent)
{
    auto* socket = new QSslSocket();
    socket->setSslConfiguration(tls);
    auto* link = new PeerLink(socket, Direction::Incoming, QString(), std::move(hello), timings, parent);
    if (!socket->setSocketDescriptor(descriptor)) {
        link->close(QStringLiteral("cannot take the accepted socket: %1").arg(socket->errorString()));
        return link;
    }
    link->remoteAddress_ = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    link->onTcpUp();
    socket->startServerEncryption();
    return link;
}

PeerLink::PeerLink(QSslSocket* socket, Direction direction, QString expectedPeerId, HelloFn hello,
                   const LinkTimings& timings, QObject* parent)
    : QObject(parent), socket_(socket), direction_(direction), expectedPeerId_(std::move(expectedPeerId)),
      hello_(std::move(hello)), timings_(timings), serial_(gNextSerial++)
{
    socket_->setParent(this);
    // Bounds what is read ahead of the frames taken; the rest waits in the kernel.
    socket_->setReadBufferSize(kSocketReadBuffer);
    reader_.setMaxFrameSize(kMaxHelloFrameSize);
    connectTimer_.setSingleShot(true);
    helloTimer_.setSingleShot(true);
    wire();
}

PeerLink::~PeerLink() = default;

void PeerLink::wire()
{
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no TCP connection within %1 ms").arg(timings_.connectMs)); });
    connect(&helloTimer_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no hello within %1 ms").arg(timings_.helloMs)); });
    connect(&heartbeatTimer_, &QTimer::timeout, this, [this] {
        checkSilence();
        if (closed_)
            return;
        pelu_wire::Frame frame;
        frame.mutable_heartbeat()->set_sequence(++heartbeatSequence_);
        send(frame);
    });
    connect(socket_, &QSslSocket::connected, this, [this] {
        connectTimer_.stop();
        onTcpUp();
    });
    connect(socket_, &QSslSocket::encrypted, this, &PeerLink::onEncrypted);
    connect(socket_, &QSslSocket::readyRead, this, &PeerLink::onReadyRead);
    // Plain bytes are counted when they are encrypted, encrypted ones when the TCP socket took
    // them: the queue shrinks on both.
    connect(socket_, &QSslSocket::bytesWritten, this, [this] {
        if (!closed_)
            Q_EMIT written(this);
    });
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (!closed_)
            Q_EMIT written(this);
    });
    // The certificate is self-signed by design; onEncrypted checks its key hash instead.
    connect(socket_, &QSslSocket::sslErrors, socket_, [this](const QList<QSslError>&) { socket_->ignoreSslErrors(); });
    connect(socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        close(QStringLiteral("socket error: %1").arg(socket_->errorString()));
    });
    connect(socket_, &QSslSocket::disconnected, this,
            [this] { close(QStringLiteral("the peer closed the connection")); });
}

void PeerLink::onTcpUp()
{
    Q_EMIT tcpConnected(this);
    helloTimer_.start(timings_.helloMs);
    lastHeard_.start();
}

void PeerLink::onEncrypted()
{
    if (closed_)
        return;
    certificatePeerId_ = peerIdOfCertificate(socket_->peerCertificate());
    if (certificatePeerId_.isEmpty()) {
        close(QStringLiteral("the peer presented no usable certificate"));
        return;
    }
    if (direction_ == Direction::Outgoing && certificatePeerId_ != expectedPeerId_) {
        close(QStringLiteral("certificate does not match the expected peer id: expected %1, got %2")
                  .arg(expectedPeerId_, certificatePeerId_));
        return;
    }
    pelu_wire::Frame frame;
    *frame.mutable_hello() = hello_();
    send(frame);
    helloSent_ = true;
    // Frames that came with the handshake.
    onReadyRead();
}

void PeerLink::onReadyRead()
{
    if (closed_ || readPaused_ || !socket_->isEncrypted())
        return;
    // A frame is read once the socket holds all of it (or as much as it may buffer), not in
    // the small steps in which TLS records arrive.
    const qint64 available = socket_->bytesAvailable();
    if (available > 0)
        lastHeard_.start();
    if (available > 0 && (available >= reader_.missing() || available >= kSocketReadBuffer / 2))
        reader_.readFrom(socket_);
    // One frame object for every read: its fields keep their allocations from frame to frame.
    pelu_wire::Frame& frame = frame_;
    while (!closed_ && !readPaused_) {
        switch (reader_.next(&frame)) {
        case FrameReader::Result::NeedMore: return;
        case FrameReader::Result::TooLarge:
            close(QStringLiteral("frame larger than %1 bytes").arg(up_ ? kMaxFrameSize : kMaxHelloFrameSize));
            return;
        case FrameReader::Result::Invalid: close(QStringLiteral("frame does not parse")); return;
        case FrameReader::Result::Frame: break;
        }
        if (!up_) {
            if (frame.body_case() != pelu_wire::Frame::kHello) {
                close(QStringLiteral("first frame is not a hello"));
                return;
            }
            onHello(frame.hello());
            continue;
        }
        switch (frame.body_case()) {
        case pelu_wire::Frame::kHello: close(QStringLiteral("a second hello")); return;
        case pelu_wire::Frame::kHeartbeat:
        case pelu_wire::Frame::BODY_NOT_SET: break;
        case pelu_wire::Frame::kGoodbye:
            close(QStringLiteral("the peer said goodbye: %1").arg(QString::fromStdString(frame.goodbye().reason())));
            return;
        default: Q_EMIT frameReceived(this, &frame); break;
        }
    }
}

void PeerLink::onHello(const pelu_wire::Hello& hello)
{
    const QString claimed = QString::fromStdString(hello.peerid());
    if (claimed != certificatePeerId_) {
        close(QStringLiteral("hello claims peer id %1 but the certificate is %2").arg(claimed, certificatePeerId_));
        return;
    }
    remoteHello_ = hello;
    peerId_ = claimed;
    up_ = true;
    reader_.setMaxFrameSize(kMaxFrameSize);
    helloTimer_.stop();
    upTimer_.start();
    heartbeatTimer_.start(timings_.heartbeatMs);
    Q_EMIT up(this);
}

void PeerLink::setReadPaused(bool paused)
{
    if (readPaused_ == paused)
        return;
    readPaused_ = paused;
    if (!paused) {
        lastHeard_.start();
        // Frames already buffered, and what came meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (!readPaused_)
                onReadyRead();
        });
    }
}

void PeerLink::checkSilence()
{
    if (readPaused_)
        lastHeard_.start();
    if (lastHeard_.isValid() && lastHeard_.elapsed() > timings_.silenceMs)
        close(QStringLiteral("nothing heard for %1 ms").arg(lastHeard_.elapsed()));
}

void PeerLink::send(const pelu_wire::Frame& frame)
{
    if (closed_ || !socket_->isEncrypted())
        return;
    socket_->write(encodeFrame(frame));
}

void PeerLink::sendChunk(const pelu_wire::FileChunk& withoutData, const std::string& data)
{
    if (closed_ || !socket_->isEncrypted())
        return;
    socket_->write(encodeChunkHead(withoutData, data.size()));
    for (size_t at = 0; at < data.size(); at += kWriteSlice)
        socket_->write(data.data() + at, std::min<qint64>(kWriteSlice, static_cast<qint64>(data.size() - at)));
}

qint64 PeerLink::pendingBytes() const
{
    return closed_ ? 0 : socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
}

void PeerLink::close(const QString& reason, bool goodbye)
{
    if (closed_)
        return;
    closed_ = true;
    connectTimer_.stop();
    helloTimer_.stop();
    heartbeatTimer_.stop();
    logInfo(kTag,
            QStringLiteral("link %1 (%2, %3, peer %4) closed: %5")
                .arg(serial_)
                .arg(direction_ == Direction::Outgoing ? QLatin1String("out") : QLatin1String("in"), remoteAddress_,
                     peerId_.isEmpty() ? QStringLiteral("?") : peerId_, reason));
    socket_->disconnect(this);
    if (goodbye && socket_->isEncrypted()) {
        pelu_wire::Frame frame;
        frame.mutable_goodbye()->set_reason(reason.toStdString());
        socket_->write(encodeFrame(frame));
        // The socket outlives the link until the goodbye is out.
        QSslSocket* socket = socket_;
        socket->setParent(parent());
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(5000, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    } else {
        socket_->abort();
    }
    Q_EMIT closed(this, reason);
    deleteLater();
}

} // namespace pelu::core
