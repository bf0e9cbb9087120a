/*
 * Takes one connection from TCP through TLS to a verified hello, then hands frames to receivers
 * until it closes. onTcpUp(), onEncrypted() and onHello() run in that order, with a timer bounding
 * each wait. onReadyRead() draws frames from the reader and calls fill() when the reader needs
 * more bytes. Timeouts, channel failures and protocol errors all end in close(), which acts once;
 * drop() marks the end as this side's choice first.
 */
#include "peer_link.h"

#include <atomic>

#include "identity.h"
#include "tls_channel.h"

namespace pelu::core {
namespace {

// Shared by all links in the process and atomic, so serials stay distinct even for links made on
// different threads.
std::atomic<quint64> gNextSerial{1};
// Once up, decrypted bytes are taken in steps of at least this much.
constexpr qsizetype kReadStep = 256 * 1024;
// Bytes and frames read in one turn of the event loop before other work gets its turn: small
// enough that one busy peer never keeps heartbeats and other links waiting.
constexpr qint64 kReadBudget = 1024 * 1024;
constexpr int kFramesPerTurn = 256;
// Frames other than file data a peer may send in a second before its link counts as flooding.
constexpr int kMaxFramesPerSecond = 2000;

} // namespace

PeerLink* PeerLink::connectTo(const QString& host, quint16 port, const QString& expectedPeerId,
                              std::shared_ptr<const TlsContext> tls, HelloFn hello, const LinkTimings& timings,
                              QObject* parent)
{
    // The peer's name is not in its self-signed certificate; the key hash is checked instead.
    auto* socket = TlsChannel::connectTo(host, port, std::move(tls), nullptr);
    auto* link = new PeerLink(socket, Direction::Outgoing, expectedPeerId, std::move(hello), timings, parent);
    link->remoteAddress_ = socket->peerAddress();
    link->connectTimer_.start(timings.connectMs);
    return link;
}

PeerLink* PeerLink::accept(qintptr descriptor, std::shared_ptr<const TlsContext> tls, HelloFn hello,
                           const LinkTimings& timings, QObject* parent)
{
    auto* socket = TlsChannel::serve(static_cast<int>(descriptor), std::move(tls), nullptr);
    auto* link = new PeerLink(socket, Direction::Incoming, QString(), std::move(hello), timings, parent);
    link->remoteAddress_ = socket->peerAddress();
    // The socket is connected already, so the TLS and hello clocks start here instead of on
    // connected(). This emits tcpConnected() before the caller has the link, so the caller cannot
    // have connected a slot to it yet.
    link->onTcpUp();
    return link;
}

PeerLink::PeerLink(TlsChannel* socket, Direction direction, QString expectedPeerId, HelloFn hello,
                   const LinkTimings& timings, QObject* parent)
    : QObject(parent), socket_(socket), direction_(direction), expectedPeerId_(std::move(expectedPeerId)),
      hello_(std::move(hello)), timings_(timings), flood_(kMaxFramesPerSecond), serial_(gNextSerial++)
{
    // The channel is destroyed with the link, unless close() hands it to the link's parent to
    // finish a goodbye.
    socket_->setParent(this);
    // Until the hello is verified, a peer is held to the small limit; onHello() raises it.
    reader_.setMaxFrameSize(kMaxHelloFrameSize);
    connectTimer_.setSingleShot(true);
    tlsTimer_.setSingleShot(true);
    helloTimer_.setSingleShot(true);
    silenceTimer_.setSingleShot(true);
    wire();
}

PeerLink::~PeerLink() = default;

void PeerLink::wire()
{
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no TCP connection within %1 ms").arg(timings_.connectMs)); });
    connect(&tlsTimer_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no TLS handshake within %1 ms").arg(timings_.tlsMs)); });
    connect(&helloTimer_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("no hello within %1 ms").arg(timings_.helloMs)); });
    connect(&silenceTimer_, &QTimer::timeout, this, &PeerLink::checkSilence);
    connect(&heartbeatTimer_, &QTimer::timeout, this, [this] {
        pelu_wire::Frame frame;
        frame.mutable_heartbeat()->set_sequence(++heartbeatSequence_);
        send(frame);
        reader_.releaseIdle();
    });
    connect(socket_, &TlsChannel::connected, this, [this] {
        connectTimer_.stop();
        onTcpUp();
    });
    connect(socket_, &TlsChannel::encrypted, this, &PeerLink::onEncrypted);
    connect(socket_, &TlsChannel::readyRead, this, &PeerLink::onReadyRead);
    connect(socket_, &TlsChannel::bytesWritten, this, [this] {
        if (!closed_)
            Q_EMIT written(this);
    });
    connect(socket_, &TlsChannel::failed, this, [this](const QString& reason) { close(reason); });
}

void PeerLink::onTcpUp()
{
    Q_EMIT tcpConnected(this);
    // Both clocks start together, so the hello's time includes the handshake: with the defaults,
    // TLS that takes 2900 ms leaves 2100 ms for the hello.
    tlsTimer_.start(timings_.tlsMs);
    helloTimer_.start(timings_.helloMs);
    lastHeard_.start();
}

void PeerLink::onEncrypted()
{
    if (closed_)
        return;
    tlsTimer_.stop();
    certificatePeerId_ = peerIdOfCertificate(socket_->peerCertificate());
    if (certificatePeerId_.isEmpty()) {
        close(QStringLiteral("the peer presented no usable certificate"));
        return;
    }
    // An incoming link has no expected id to compare; there the certificate only has to match what
    // the hello claims later.
    if (direction_ == Direction::Outgoing && certificatePeerId_ != expectedPeerId_) {
        close(QStringLiteral("certificate does not match the expected peer id: expected %1, got %2")
                  .arg(expectedPeerId_, certificatePeerId_));
        return;
    }
    // Our hello goes out only after the certificate check, so an outgoing link tells a wrong peer
    // nothing.
    pelu_wire::Frame frame;
    *frame.mutable_hello() = hello_();
    send(frame);
    helloSent_ = true;
    // Frames that came with the handshake.
    onReadyRead();
}

qint64 PeerLink::fill()
{
    qint64 got = 0;
    if (reader_.inData()) {
        // A chunk's data is decrypted straight into the buffer it is handed on in.
        socket_->noteBulk();
        qsizetype room = 0;
        char* at = reader_.dataRoom(&room);
        // One read may return less than was asked for, so it goes on until the room is full or the
        // channel has no more.
        while (got < room) {
            const qint64 n = socket_->read(at + got, room - got);
            if (n <= 0)
                break;
            got += n;
        }
        reader_.commitData(got);
    } else {
        // Before the hello, never more than the frame in hand needs (and it is small).
        const qsizetype want = up_ ? std::max(reader_.missing(), kReadStep) : reader_.missing();
        while (got < want) {
            char* at = reader_.prepare(want - got);
            const qint64 n = socket_->read(at, want - got);
            reader_.commit(n);
            if (n <= 0)
                break;
            got += n;
            // Once a chunk's head is in, the rest of its data skips the frame buffer.
            if (reader_.beginData())
                break;
        }
    }
    // Any bytes count as a sign of life, not just whole frames, so a large frame that arrives
    // slowly does not look like silence.
    if (got > 0)
        lastHeard_.start();
    return got;
}

void PeerLink::onReadyRead()
{
    // This runs from timers and from onEncrypted() as well as from readyRead, so the state may
    // have changed since the call was arranged.
    if (closed_ || readPaused_ || !socket_->isEncrypted())
        return;
    qint64 taken = 0;
    int frames = 0;
    // One frame object for every read: its fields keep their allocations from frame to frame.
    pelu_wire::Frame& frame = frame_;
    // Checked again for each frame, because a slot that receives one may close or pause the link.
    while (!closed_ && !readPaused_) {
        // The rest is taken up by a zero timer, because frames already in the buffer bring no
        // further readyRead.
        if (frames >= kFramesPerTurn) {
            QTimer::singleShot(0, this, &PeerLink::onReadyRead);
            return;
        }
        switch (reader_.next(&frame)) {
        case FrameReader::Result::NeedMore: {
            // The byte budget is checked only when the reader runs dry, so frames already buffered
            // are still delivered. With reads of 256 KiB, four of them reach the budget and the
            // fifth waits for the next turn.
            if (taken >= kReadBudget) {
                QTimer::singleShot(0, this, &PeerLink::onReadyRead);
                return;
            }
            const qint64 got = fill();
            if (got <= 0)
                return; // more comes with the next readyRead; a failure closes the link
            taken += got;
            continue;
        }
        case FrameReader::Result::TooLarge:
            drop(QStringLiteral("frame larger than %1 bytes").arg(up_ ? kMaxFrameSize : kMaxHelloFrameSize));
            return;
        case FrameReader::Result::Invalid: drop(QStringLiteral("frame does not parse")); return;
        case FrameReader::Result::Frame: break;
        }
        ++frames;
        // Chunks are exempt, since a fast transfer may well need more of them than the limit; the
        // hello itself is counted.
        if (frame.body_case() != pelu_wire::Frame::kChunk && !flood_.note()) {
            drop(QStringLiteral("flooding: more than %1 frames in a second").arg(flood_.limit()));
            return;
        }
        if (!up_) {
            // close() rather than drop(), so end() stays Lost for a peer that fails before it is
            // up.
            if (frame.body_case() != pelu_wire::Frame::kHello) {
                close(QStringLiteral("first frame is not a hello"));
                return;
            }
            onHello(frame.hello());
            continue;
        }
        switch (frame.body_case()) {
        case pelu_wire::Frame::kHello: drop(QStringLiteral("a second hello")); return;
        case pelu_wire::Frame::kHeartbeat:
        case pelu_wire::Frame::BODY_NOT_SET: break;
        case pelu_wire::Frame::kGoodbye:
            // Set before close(), whose closed() signal lets receivers ask for end().
            end_ = End::Goodbye;
            close(QStringLiteral("the peer said goodbye: %1").arg(QString::fromStdString(frame.goodbye().reason())));
            return;
        case pelu_wire::Frame::kChunk:
            // File data, however small: the socket's threads carry what follows.
            if (!frame.chunk().data().empty())
                socket_->noteBulk();
            // The next read fills this same object again, so a receiver has to take what it needs
            // before it returns and must not keep the pointer.
            Q_EMIT frameReceived(this, &frame);
            break;
        default: Q_EMIT frameReceived(this, &frame); break;
        }
    }
}

void PeerLink::onHello(const pelu_wire::Hello& hello)
{
    const QString claimed = QString::fromStdString(hello.peerid());
    // The certificate is the proof; the id in the hello is only accepted when it says the same.
    if (claimed != certificatePeerId_) {
        close(QStringLiteral("hello claims peer id %1 but the certificate is %2").arg(claimed, certificatePeerId_));
        return;
    }
    // All of this is in place before up() is emitted, so its receivers can read the peer's id and
    // hello and send at once. The larger frame limit applies from the frame after the hello.
    remoteHello_ = hello;
    peerId_ = claimed;
    up_ = true;
    reader_.setMaxFrameSize(kMaxFrameSize);
    reader_.setDirectData(true);
    helloTimer_.stop();
    upTimer_.start();
    heartbeatTimer_.start(timings_.heartbeatMs);
    silenceTimer_.start(timings_.silenceMs);
    Q_EMIT up(this);
}

void PeerLink::setReadPaused(bool paused)
{
    if (readPaused_ == paused)
        return;
    readPaused_ = paused;
    // Turning the channel's reads off is what lets the peer be held back; readPaused_ alone only
    // stops the handling of frames.
    socket_->setReadEnabled(!paused);
    if (!paused) {
        // The silence is counted afresh from here, as the peer could not be heard during the
        // pause.
        lastHeard_.start();
        // Frames already buffered, and what came meanwhile.
        QTimer::singleShot(0, this, [this] {
            // The link may have been paused again before the timer fired.
            if (!readPaused_)
                onReadyRead();
        });
    }
}

void PeerLink::checkSilence()
{
    // A paused link restarts the clock at each check, so the check just comes round again after a
    // full silenceMs.
    if (readPaused_)
        lastHeard_.start();
    // Bytes restart lastHeard_ but not the timer, which saves resetting the timer on each read. If
    // the timer fires at 15000 ms and the last bytes came 6000 ms ago, it is set again for the
    // remaining 9000.
    const qint64 quiet = lastHeard_.isValid() ? lastHeard_.elapsed() : 0;
    if (quiet >= timings_.silenceMs) {
        close(QStringLiteral("nothing heard for %1 ms").arg(quiet));
        return;
    }
    // Looked at again when the silence would be whole.
    silenceTimer_.start(static_cast<int>(timings_.silenceMs - quiet));
}

void PeerLink::send(const pelu_wire::Frame& frame)
{
    // A frame sent before TLS is up or after the close is discarded without notice, not queued.
    if (closed_ || !socket_->isEncrypted())
        return;
    const QByteArray bytes = encodeFrame(frame);
    socket_->write(bytes.constData(), bytes.size());
}

void PeerLink::sendChunk(const pelu_wire::FileChunk& withoutData, const std::string& data)
{
    if (closed_ || !socket_->isEncrypted())
        return;
    socket_->noteBulk();
    // The head announces the size of the data, and the two writes together form one frame, so
    // nothing else may be written between them. Writing the data directly spares a copy into an
    // encoded frame.
    const QByteArray head = encodeChunkHead(withoutData, data.size());
    socket_->write(head.constData(), head.size());
    socket_->write(data.data(), static_cast<qint64>(data.size()));
}

void PeerLink::noteStrayFrame()
{
    if (!closed_ && !flood_.note())
        drop(QStringLiteral("flooding: more than %1 frames in a second").arg(flood_.limit()));
}

qint64 PeerLink::pendingBytes() const
{
    // Zero once closed, even while the channel is still sending a goodbye.
    return closed_ ? 0 : socket_->bytesToWrite();
}

void PeerLink::drop(const QString& reason)
{
    // Only the first end counts: a drop after the link has closed leaves end() as it was.
    if (!closed_)
        end_ = End::Dropped;
    close(reason);
}

void PeerLink::close(const QString& reason, bool goodbye)
{
    if (closed_)
        return;
    // Set before anything else, so that a call that comes back here from below, such as from a
    // receiver of closed(), returns at once.
    closed_ = true;
    connectTimer_.stop();
    tlsTimer_.stop();
    helloTimer_.stop();
    heartbeatTimer_.stop();
    silenceTimer_.stop();
    // From here on the channel's own signals no longer reach the link, so ending the connection
    // cannot report a second failure.
    socket_->disconnect(this);
    if (goodbye && socket_->isEncrypted() && !socket_->isFailed()) {
        // Encoded and written directly, because send() refuses once closed_ is set.
        pelu_wire::Frame frame;
        frame.mutable_goodbye()->set_reason(reason.toStdString());
        const QByteArray bytes = encodeFrame(frame);
        socket_->write(bytes.constData(), bytes.size());
        // The connection outlives the link until the goodbye is out.
        socket_->setParent(parent());
        socket_->finish(5000);
    } else {
        socket_->abort();
    }
    Q_EMIT closed(this, reason);
    // Deleted later, not now, because close() is often called from within onReadyRead() or a slot
    // that still uses the link after it returns.
    deleteLater();
}

} // namespace pelu::core
