// TLS 1.3 over one TCP connection, driven with OpenSSL on a non-blocking socket: decrypted
// bytes are read straight into the caller's buffer, and what is written is encrypted at once
// into one outgoing buffer that goes to the kernel in large sends. While bulk data moves, the
// socket is read and written on threads of its own; an idle connection holds its socket only.
#pragma once

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include "identity.h"
#include "socket_threads.h"

using BIO = struct bio_st;
using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using X509 = struct x509_st;

namespace pelu::core {

// The TLS settings every link of this core shares: TLS 1.3 only, this identity's certificate,
// and the peer's certificate asked for but trusted by its key hash (checked by the link), not
// by a chain.
class TlsContext {
public:
    // Null (with error) when the identity cannot be used.
    static std::shared_ptr<const TlsContext> create(const Identity& identity, QString* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return ctx_; }

private:
    TlsContext() = default;
    SSL_CTX* ctx_ = nullptr;
};

class TlsChannel : public QObject {
    Q_OBJECT
public:
    // A connection to host (an address literal) and port; the TLS client once TCP is up. A
    // channel that cannot even start is failed at once (failed() follows from the event loop).
    static TlsChannel* connectTo(const QString& host, quint16 port, std::shared_ptr<const TlsContext> context,
                                 QObject* parent);
    // The TLS server on an accepted socket, which the channel takes over.
    static TlsChannel* serve(int descriptor, std::shared_ptr<const TlsContext> context, QObject* parent);
    // The TLS client on a socket connected already, which the channel takes over.
    static TlsChannel* clientOn(int descriptor, std::shared_ptr<const TlsContext> context, QObject* parent);

    ~TlsChannel() override;

    bool isEncrypted() const { return encrypted_; }
    bool isFailed() const { return failed_; }
    // "address:port" of the other end.
    const QString& peerAddress() const { return peerAddress_; }
    // The certificate the peer presented (once encrypted; null when it sent none).
    X509* peerCertificate() const;

    // Decrypted bytes, at most max: the count, 0 when nothing more is there yet, -1 once the
    // channel has failed or ended (failed() follows from the event loop).
    qint64 read(char* out, qint64 max);
    void write(const char* data, qint64 size);
    // Encrypted bytes not yet taken by the kernel.
    qint64 bytesToWrite() const;
    // While disabled, the socket is not watched for input (the peer is held back by TCP).
    void setReadEnabled(bool enabled);
    // Bulk data moves now: the socket is read and written on threads of its own, beside the
    // encryption and decryption here, until no bulk data has moved for a while. A thread or
    // descriptor that cannot be had fails the channel.
    void noteBulk();
    // The socket's threads start (failing the channel when they cannot) or stop now, whatever
    // moves (noteBulk does both in time).
    void startIoThreads();
    void stopIoThreads();
    bool hasIoThreads() const { return ahead_ != nullptr; }
    // Ends the connection at once.
    void abort();
    // Sends what is queued and the end of the TLS stream, then ends the connection and deletes
    // itself, at the latest after timeoutMs.
    void finish(int timeoutMs);

Q_SIGNALS:
    void connected();
    void encrypted();
    void readyRead();
    // Queued bytes went to the kernel.
    void bytesWritten();
    // The connection failed or the peer ended it; emitted once, from the event loop.
    void failed(const QString& reason);

private:
    TlsChannel(int fd, std::shared_ptr<const TlsContext> context, bool client, QObject* parent);
    static TlsChannel* adopt(int descriptor, bool client, std::shared_ptr<const TlsContext> context, QObject* parent);

    friend int appendOut(TlsChannel* channel, const char* data, int size);
    friend int readIn(TlsChannel* channel, BIO* bio, char* out, int size);
    void attach(int fd);
    void connectToAddress(const QHostAddress& address, quint16 port);
    void startTls();
    void onConnectDone();
    void onReadable();
    void onWritable();
    void handshake();
    // Sends queued bytes until the kernel takes no more; false when the socket failed.
    bool flush();
    void fail(const QString& reason);
    void updateNotifiers();
    void closeSocket();
    void postWritten();
    void postReadyRead();

    int fd_ = -1;
    std::shared_ptr<const TlsContext> context_;
    bool client_;
    SSL* ssl_ = nullptr;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer finishTimer_;
    // While the threads run: stops them once no bulk data moved for a while.
    QTimer quietTimer_;
    QElapsedTimer lastBulk_;
    QString peerAddress_;
    QList<QHostAddress> spareAddresses_;
    quint16 port_ = 0;
    std::unique_ptr<ReceiveAhead> ahead_;
    std::unique_ptr<SendBehind> behind_;
    std::string out_;
    size_t outAt_ = 0;
    // What the receiving thread took from the kernel and TLS had not read when it stopped; read
    // before anything else, then how the stream stood (0 open, -1 ended, else the errno).
    std::string unread_;
    size_t unreadAt_ = 0;
    int unreadEnd_ = 0;
    bool connecting_ = false;
    bool encrypted_ = false;
    bool readEnabled_ = true;
    bool failed_ = false;
    bool finishing_ = false;
    std::atomic<bool> writtenPosted_ = false;
};

} // namespace pelu::core
