// One TLS connection to a peer: handshake, hello, heartbeat and frames.
#pragma once

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "frame_codec.h"
#include "frame_flood.h"

namespace pelu::core {

class TlsChannel;
class TlsContext;

struct LinkTimings {
    int connectMs = 3000;   // TCP connect of an outgoing link
    int tlsMs = 3000;       // from the TCP connection to TLS up
    int helloMs = 5000;     // from the TCP connection to a verified hello
    int heartbeatMs = 5000; // a heartbeat goes out this often
    int silenceMs = 15000;  // a link that hears nothing this long is down
    // A peer whose link was lost is tried again this long after, the wait doubling from one
    // attempt's start to the next up to relinkMaxMs.
    int relinkFirstMs = 1000;
    int relinkMaxMs = 30000;
};

class PeerLink : public QObject {
    Q_OBJECT
public:
    enum class Direction { Outgoing, Incoming };
    // How a link ended: lost (silence, a reset, an error, a timeout), the peer said goodbye, or
    // this side dropped it for what the peer did or to make room.
    enum class End { Lost, Goodbye, Dropped };

    using HelloFn = std::function<pelu_wire::Hello()>;

    // An outgoing link to host:port that must present expectedPeerId's certificate.
    static PeerLink* connectTo(const QString& host, quint16 port, const QString& expectedPeerId,
                               std::shared_ptr<const TlsContext> tls, HelloFn hello, const LinkTimings& timings,
                               QObject* parent);
    // An incoming link on an accepted socket.
    static PeerLink* accept(qintptr descriptor, std::shared_ptr<const TlsContext> tls, HelloFn hello,
                            const LinkTimings& timings, QObject* parent);

    ~PeerLink() override;

    Direction direction() const { return direction_; }
    bool isUp() const { return up_; }
    bool isClosed() const { return closed_; }
    // The verified peer id (once up).
    const QString& peerId() const { return peerId_; }
    // The peer id that the TLS certificate proved, once TLS is up (before the hello).
    const QString& certificatePeerId() const { return certificatePeerId_; }
    const pelu_wire::Hello& remoteHello() const { return remoteHello_; }
    // "address:port" of the other end.
    const QString& remoteAddress() const { return remoteAddress_; }
    quint64 serial() const { return serial_; }
    // Milliseconds since the link came up.
    qint64 upForMs() const { return upTimer_.isValid() ? upTimer_.elapsed() : 0; }

    void send(const pelu_wire::Frame& frame);
    // A chunk frame whose data is written as it is.
    void sendChunk(const pelu_wire::FileChunk& withoutData, const std::string& data);
    // While paused, nothing more is read (the peer is held back by TCP); the link does not
    // count as silent meanwhile.
    void setReadPaused(bool paused);
    // Bytes handed to send() that are not on the wire yet.
    qint64 pendingBytes() const;
    // A frame that named nothing of this link's peer (told by its receiver): it counts toward
    // the flood guard once more, and past the guard the link is closed.
    void noteStrayFrame();
    // Closes the link once; with goodbye, the peer is told why before the connection ends.
    void close(const QString& reason, bool goodbye = false);
    // Closes it as one this side does not want back.
    void drop(const QString& reason);
    End end() const { return end_; }

Q_SIGNALS:
    void tcpConnected(pelu::core::PeerLink* link);
    void up(pelu::core::PeerLink* link);
    // Receivers may take the frame's contents.
    void frameReceived(pelu::core::PeerLink* link, pelu_wire::Frame* frame);
    void closed(pelu::core::PeerLink* link, const QString& reason);
    // Data went out; pendingBytes() went down.
    void written(pelu::core::PeerLink* link);

private:
    PeerLink(TlsChannel* socket, Direction direction, QString expectedPeerId, HelloFn hello, const LinkTimings& timings,
             QObject* parent);

    void wire();
    void onTcpUp();
    void onEncrypted();
    void onReadyRead();
    // Reads what TLS has into the frame buffer or a chunk's data; the bytes read.
    qint64 fill();
    void onHello(const pelu_wire::Hello& hello);
    void checkSilence();

    TlsChannel* socket_;
    Direction direction_;
    QString expectedPeerId_;
    QString certificatePeerId_;
    QString peerId_;
    QString remoteAddress_;
    HelloFn hello_;
    LinkTimings timings_;
    FrameReader reader_;
    FrameFlood flood_;
    pelu_wire::Frame frame_;
    pelu_wire::Hello remoteHello_;
    QTimer connectTimer_;
    QTimer tlsTimer_;
    QTimer helloTimer_;
    QTimer heartbeatTimer_;
    // Fires when the link would have heard nothing for silenceMs.
    QTimer silenceTimer_;
    QElapsedTimer lastHeard_;
    QElapsedTimer upTimer_;
    quint64 heartbeatSequence_ = 0;
    quint64 serial_;
    bool helloSent_ = false;
    bool readPaused_ = false;
    bool up_ = false;
    bool closed_ = false;
    End end_ = End::Lost;
};

} // namespace pelu::core
