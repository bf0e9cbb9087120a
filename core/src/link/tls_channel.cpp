/*
 * Carries one TLS 1.3 connection over a non-blocking socket, driven by the Qt event loop. OpenSSL
 * does not touch the socket: it reads through readIn() and writes into a buffer that flush()
 * sends. A channel is attached to a descriptor, connects if it has to, goes through the handshake
 * and then serves read() and write(). During bulk transfers noteBulk() moves the socket's work to
 * two threads, and once it is quiet their leftovers come back here in order. Failures are told
 * later from the event loop, while finish() says goodbye and lets the channel delete itself.
 */
#include "tls_channel.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QHostAddress>
#include <QHostInfo>

#include "openssl_ptr.h"
#include "text.h"

namespace pelu::core {
namespace {

// With read-ahead, one receive takes this much from the kernel (many TLS records at once).
constexpr long kReadAheadBytes = 256 * 1024;
// Taken from the kernel ahead of the reads, at most.
constexpr size_t kReceiveAheadBytes = 1024 * 1024;
// The socket's threads stop once no bulk data moved for this long; checked this often.
constexpr qint64 kBulkQuietMs = 2000;
// The threads therefore stop about two to three seconds after the last bulk data.
constexpr int kQuietCheckMs = 1000;

// What OpenSSL queued about the last failure, as one line.
QString sslErrorText(const char* fallback)
{
    QString text;
    // Each call removes one entry, so the queue is empty afterwards and nothing old is blamed for
    // a later failure.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof(line));
        if (!text.isEmpty())
            text += QLatin1String("; ");
        text += QString::fromLatin1(line);
    }
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

bool setNonBlocking(int fd)
{
    // The flags are read first so that the others stay as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Every frame is written whole and at once, so small ones need not wait for more.
void tuneSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

QString addressText(const sockaddr_storage& address)
{
    // Other families, such as a Unix socket pair, have no address and port to show.
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return QStringLiteral("local");
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    // An IPv4 peer of a dual-stack listener shows as IPv4.
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped && host.protocol() == QAbstractSocket::IPv6Protocol)
        host = QHostAddress(v4);
    // The port is read by the family of the socket, which stays IPv6 even when the address shown
    // was mapped to IPv4.
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

} // namespace

// The outgoing side of every channel's TLS: appends the encrypted bytes to the channel's buffer
// (a failed write, never an exception through OpenSSL, when there is no memory for them).
int appendOut(TlsChannel* channel, const char* data, int size)
{
    try {
        channel->out_.append(data, static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return size;
}

// The incoming side: what the receiving thread left unread, then what it takes from the kernel
// while it runs, else the socket itself.
int readIn(TlsChannel* channel, BIO* bio, char* out, int size)
{
    // These bytes came off the socket before anything the threads or the kernel hold now, so they
    // have to be read first or the TLS stream would be out of order.
    if (channel->unreadAt_ < channel->unread_.size()) {
        const size_t n = std::min(channel->unread_.size() - channel->unreadAt_, static_cast<size_t>(size));
        std::memcpy(out, channel->unread_.data() + channel->unreadAt_, n);
        channel->unreadAt_ += n;
        if (channel->unreadAt_ == channel->unread_.size()) {
            // Swapping with an empty string frees the memory, which clear() would keep.
            std::string().swap(channel->unread_);
            channel->unreadAt_ = 0;
        }
        return static_cast<int>(n);
    }
    // How the stream stood when the receiving thread stopped: below zero it had ended, above zero
    // it is the errno of the failure, and zero means it goes on.
    if (channel->unreadEnd_ < 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (channel->unreadEnd_ > 0) {
        errno = channel->unreadEnd_;
        return -1;
    }
    if (ReceiveAhead* ahead = channel->ahead_.get()) {
        size_t taken = 0;
        switch (ahead->take(out, static_cast<size_t>(size), &taken)) {
        case ReceiveAhead::State::Data: return static_cast<int>(taken);
        // The retry flag is what makes OpenSSL report "want read" rather than a failure; the
        // thread wakes the reader when more comes.
        case ReceiveAhead::State::Empty: BIO_set_retry_read(bio); return -1;
        case ReceiveAhead::State::Ended: BIO_set_flags(bio, BIO_FLAGS_IN_EOF); return 0;
        case ReceiveAhead::State::Failed: errno = ahead->error(); return -1;
        }
        return -1;
    }
    const ssize_t n = ::recv(channel->fd_, out, static_cast<size_t>(size), 0);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        // bioCtrl() answers OpenSSL's question about the end of the stream from this flag.
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    return -1;
}

namespace {

int outBioWrite(BIO* bio, const char* data, int size)
{
    return appendOut(static_cast<TlsChannel*>(BIO_get_data(bio)), data, size);
}

int inBioRead(BIO* bio, char* out, int size)
{
    // A retry flag left from an earlier call would make a real end or failure look like a read to
    // try again.
    BIO_clear_retry_flags(bio);
    return readIn(static_cast<TlsChannel*>(BIO_get_data(bio)), bio, out, size);
}

long bioCtrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    // OpenSSL flushes during the handshake and takes anything but success as a failure. There is
    // nothing to do, since the channel's own flush() sends the bytes.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) ? 1 : 0;
    default: return 0;
    }
}

int bioCreate(BIO* bio)
{
    // OpenSSL refuses to read or write through a BIO that is not marked as set up.
    BIO_set_init(bio, 1);
    return 1;
}

// A BIO of ours that only reads or only writes; null when OpenSSL has no memory for it.
BIO_METHOD* makeBioMethod(const char* name, int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int))
{
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
    if (!m)
        return nullptr;
    if (read)
        BIO_meth_set_read(m, read);
    if (write)
        BIO_meth_set_write(m, write);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
}

BIO_METHOD* inBioMethod()
{
    // Made on first use and kept for the whole run, as the BIOs of all channels share it.
    static BIO_METHOD* method = makeBioMethod("pelu-in", inBioRead, nullptr);
    return method;
}

BIO_METHOD* outBioMethod()
{
    static BIO_METHOD* method = makeBioMethod("pelu-out", nullptr, outBioWrite);
    return method;
}

} // namespace

std::shared_ptr<const TlsContext> TlsContext::create(const Identity& identity, QString* error)
{
    // Held by the pointer from the start, so each early return frees what was made so far.
    std::shared_ptr<TlsContext> context(new TlsContext());
    context->ctx_ = SSL_CTX_new(TLS_method());
    SSL_CTX* ctx = context->ctx_;
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        *error = sslErrorText("cannot set up TLS");
        return nullptr;
    }
    // Without a certificate the context is still made, but it presents none to the peer.
    if (!identity.certificateDer.isEmpty()) {
        const QByteArray& der = identity.certificateDer;
        // d2i_X509 moves the pointer it is given, so it gets a copy.
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        X509Ptr cert(d2i_X509(nullptr, &p, der.size()));
        const QByteArray& pem = identity.privateKeyPem;
        BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
        PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        // The context takes references of its own to the certificate and the key, so the local
        // owners may let go. The last check makes sure that the two belong together.
        if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
            *error = sslErrorText("cannot use the identity for TLS");
            return nullptr;
        }
    }
    // Self-signed by design: any certificate passes here, the link checks its key hash.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    // With no cache here and no tickets sent, a peer has nothing from this side to resume a
    // session with.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    // Without read-ahead, OpenSSL would ask for each record's header and body separately. With it,
    // OpenSSL may hold bytes that no socket notifier tells of.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
    return context;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(ctx_);
}

TlsChannel* TlsChannel::connectTo(const QString& host, quint16 port, std::shared_ptr<const TlsContext> context,
                                  QObject* parent)
{
    // The channel has no socket yet; it is returned at once, and how the attempt goes is told
    // through its signals.
    auto* channel = new TlsChannel(-1, std::move(context), true, parent);
    channel->peerAddress_ = QStringLiteral("%1:%2").arg(host).arg(port);
    QHostAddress address;
    if (address.setAddress(host)) {
        channel->connectToAddress(address, port);
        return channel;
    }
    // The channel is the context of the callback, so Qt drops the answer if the channel is gone by
    // then.
    QHostInfo::lookupHost(host, channel, [channel, host, port](const QHostInfo& info) {
        // The channel may have been aborted while the name was looked up.
        if (channel->failed_)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            channel->fail(QStringLiteral("socket error: cannot find %1: %2").arg(host, info.errorString()));
            return;
        }
        // The first address is tried now. The others wait here, and each is taken only when the
        // one before it could not be connected.
        channel->spareAddresses_ = info.addresses();
        channel->port_ = port;
        channel->connectToAddress(channel->spareAddresses_.takeFirst(), port);
    });
    return channel;
}

void TlsChannel::connectToAddress(const QHostAddress& address, quint16 port)
{
    sockaddr_storage target{};
    socklen_t targetSize = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // Qt gives an IPv4 address in host order, the socket wants network order; the bytes of an
        // IPv6 address below are already in network order.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        targetSize = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof(bytes.c));
        // A link-local address only means something together with its interface, given here by
        // name and turned into its index.
        if (!address.scopeId().isEmpty())
            in6->sin6_scope_id = ::if_nametoindex(address.scopeId().toLocal8Bit().constData());
        targetSize = sizeof(sockaddr_in6);
    } else {
        fail(QStringLiteral("socket error: %1 is not an address").arg(address.toString()));
        return;
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        fail(QStringLiteral("socket error: %1").arg(errnoText(errno)));
        return;
    }
    // The notifiers have to exist before the connect, since its outcome may be reported through
    // them.
    attach(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), targetSize) == 0) {
        // Queued even though the connection stands, so that the caller of connectTo() can attach
        // to the signals first.
        QMetaObject::invokeMethod(this, &TlsChannel::onConnectDone, Qt::QueuedConnection);
    } else if (errno == EINPROGRESS) {
        // The socket becomes writable when the connect is decided, which brings onWritable() to
        // onConnectDone().
        connecting_ = true;
        updateNotifiers();
    } else if (!spareAddresses_.isEmpty()) {
        // The old socket is closed first, since attach() overwrites the descriptor and the
        // notifiers. The list gets shorter with each try, so this comes to an end.
        closeSocket();
        connectToAddress(spareAddresses_.takeFirst(), port_);
    } else {
        fail(QStringLiteral("socket error: %1").arg(errnoText(errno)));
    }
}

TlsChannel* TlsChannel::serve(int descriptor, std::shared_ptr<const TlsContext> context, QObject* parent)
{
    return adopt(descriptor, false, std::move(context), parent);
}

TlsChannel* TlsChannel::clientOn(int descriptor, std::shared_ptr<const TlsContext> context, QObject* parent)
{
    return adopt(descriptor, true, std::move(context), parent);
}

TlsChannel* TlsChannel::adopt(int descriptor, bool client, std::shared_ptr<const TlsContext> context, QObject* parent)
{
    // From here on the channel owns the descriptor and closes it, also when the set-up fails; the
    // caller gets a channel either way and learns of a failure through its signal.
    auto* channel = new TlsChannel(descriptor, std::move(context), client, parent);
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    if (!setNonBlocking(descriptor) || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        channel->fail(QStringLiteral("socket error: %1").arg(errnoText(errno)));
        return channel;
    }
    channel->peerAddress_ = addressText(peer);
    channel->startTls();
    return channel;
}

TlsChannel::TlsChannel(int fd, std::shared_ptr<const TlsContext> context, bool client, QObject* parent)
    : QObject(parent), context_(std::move(context)), client_(client)
{
    quietTimer_.setInterval(kQuietCheckMs);
    connect(&quietTimer_, &QTimer::timeout, this, [this] {
        if (lastBulk_.elapsed() >= kBulkQuietMs)
            stopIoThreads();
    });
    // The bound on a goodbye: a peer that does not end its side in time is cut off.
    finishTimer_.setSingleShot(true);
    connect(&finishTimer_, &QTimer::timeout, this, [this] {
        closeSocket();
        deleteLater();
    });
    if (fd >= 0)
        attach(fd);
}

void TlsChannel::attach(int fd)
{
    fd_ = fd;
    tuneSocket(fd_);
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // A new notifier is enabled from the start. Both stay off until updateNotifiers() knows what
    // the channel waits for.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TlsChannel::onReadable);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TlsChannel::onWritable);
}

TlsChannel::~TlsChannel()
{
    closeSocket();
}

void TlsChannel::closeSocket()
{
    // The socket's threads stop before it closes.
    ahead_.reset();
    behind_.reset();
    // The notifiers go before the descriptor is closed, because its number may be given to another
    // socket right after. Every step tolerates being repeated, so this may run on a closed
    // channel.
    delete readNotifier_;
    delete writeNotifier_;
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    if (ssl_) {
        // Frees both BIOs too, as the SSL object owns them.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

X509* TlsChannel::peerCertificate() const
{
    // Borrowed from the TLS session: the caller must not free it, nor use it after the socket is
    // closed.
    return ssl_ && encrypted_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
}

void TlsChannel::onConnectDone()
{
    if (failed_)
        return;
    connecting_ = false;
    // The outcome of a connect in progress is kept as the socket's pending error; zero means
    // connected.
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0 && !spareAddresses_.isEmpty()) {
        // The name had more addresses: the next one.
        closeSocket();
        connectToAddress(spareAddresses_.takeFirst(), port_);
        return;
    }
    if (error != 0) {
        fail(QStringLiteral("socket error: %1").arg(errnoText(error)));
        return;
    }
    // A receiver may abort the channel in this signal, which closes the socket, hence the check
    // that follows.
    Q_EMIT connected();
    if (!failed_)
        startTls();
}

void TlsChannel::startTls()
{
    ssl_ = context_ ? SSL_new(context_->get()) : nullptr;
    BIO_METHOD* inMethod = inBioMethod();
    BIO_METHOD* outMethod = outBioMethod();
    BIO* in = ssl_ && inMethod && outMethod ? BIO_new(inMethod) : nullptr;
    BIO* out = in ? BIO_new(outMethod) : nullptr;
    if (!out) {
        // Freeing a null BIO does nothing, so this covers a failure at any step. The SSL object,
        // if there is one, is freed with the socket.
        BIO_free(in);
        fail(QStringLiteral("socket error: %1").arg(sslErrorText("cannot start TLS")));
        return;
    }
    // The read and write callbacks find their channel through this pointer. It stays good because
    // the channel frees the SSL object, and the BIOs with it, before it goes.
    BIO_set_data(in, this);
    BIO_set_data(out, this);
    SSL_set_bio(ssl_, in, out);
    // An idle connection keeps no record buffers between reads.
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    if (client_)
        SSL_set_connect_state(ssl_);
    else
        SSL_set_accept_state(ssl_);
    handshake();
}

void TlsChannel::handshake()
{
    // SSL_get_error() also looks at the thread's error queue, so an entry left by another
    // connection would spoil its answer.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    const int error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // Saved because flush() makes system calls of its own.
    const int savedErrno = errno;
    // Sent whatever the outcome: the buffer may hold the next handshake message, or the alert that
    // tells the peer why it failed.
    if (!flush())
        return;
    if (r == 1) {
        encrypted_ = true;
        updateNotifiers();
        Q_EMIT encrypted();
        return;
    }
    // Not finished: the next readable or writable event calls this again.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        updateNotifiers();
        return;
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        fail(savedErrno == 0 ? QStringLiteral("the peer closed the connection")
                             : QStringLiteral("socket error: %1").arg(errnoText(savedErrno)));
    else
        fail(QStringLiteral("socket error: TLS handshake failed: %1").arg(sslErrorText("unknown")));
}

qint64 TlsChannel::read(char* out, qint64 max)
{
    // Zero means nothing to read now, -1 that the channel failed. A reader should go on until it
    // gets zero, since what OpenSSL already holds wakes no notifier.
    if (failed_ || !encrypted_ || finishing_)
        return failed_ ? -1 : 0;
    ERR_clear_error();
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, out, static_cast<size_t>(max), &n);
    if (r == 1)
        return static_cast<qint64>(n);
    const int error = SSL_get_error(ssl_, r);
    const int savedErrno = errno;
    // The error state is noted before flush(), which may change it.
    const unsigned long queued = ERR_peek_error();
    // Reading may have queued something to send (a key update).
    if (!flush())
        return -1;
    switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return 0;
    // The peer ended TLS properly with its close notice.
    case SSL_ERROR_ZERO_RETURN: fail(QStringLiteral("the peer closed the connection")); return -1;
    case SSL_ERROR_SYSCALL:
        if (queued == 0) {
            // A reset is reported like a close, so both give the caller the same reason.
            fail(savedErrno == 0 || savedErrno == ECONNRESET
                     ? QStringLiteral("the peer closed the connection")
                     : QStringLiteral("socket error: %1").arg(errnoText(savedErrno)));
            return -1;
        }
        break;
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports a stream that ends without the close notice as this protocol error;
        // here it counts as a plain close.
        if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            fail(QStringLiteral("the peer closed the connection"));
            return -1;
        }
        break;
    default: break;
    }
    fail(QStringLiteral("socket error: %1").arg(sslErrorText("TLS read failed")));
    return -1;
}

void TlsChannel::write(const char* data, qint64 size)
{
    // Data given before the handshake is done, or after the end, is dropped without a word.
    if (failed_ || !encrypted_ || finishing_ || size <= 0)
        return;
    ERR_clear_error();
    // The count is not needed, since without partial writes a success means everything was taken.
    // A write of 100 KiB becomes seven records of at most 16 KiB in the buffer.
    size_t n = 0;
    // The outgoing side never blocks: everything is encrypted into out_ at once.
    if (SSL_write_ex(ssl_, data, static_cast<size_t>(size), &n) != 1) {
        fail(QStringLiteral("socket error: %1").arg(sslErrorText("TLS write failed")));
        return;
    }
    flush();
}

bool TlsChannel::flush()
{
    if (behind_) {
        // The sending thread takes the buffer (without what went out before it ran); it tells
        // of its progress itself.
        if (outAt_ > 0) {
            // The thread sends whole buffers, so the part that already went out is cut off first
            // or it would be sent twice.
            out_.erase(0, outAt_);
            outAt_ = 0;
        }
        // What comes back is an empty buffer, often one used before, so steady traffic needs few
        // allocations.
        if (!out_.empty())
            out_ = behind_->push(std::move(out_));
        return true;
    }
    const size_t before = outAt_;
    // Sends until the kernel takes no more; updateNotifiers() then leaves the rest to the write
    // notifier.
    while (outAt_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL);
        if (n > 0) {
            outAt_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail(QStringLiteral("socket error: %1").arg(errnoText(errno)));
        return false;
    }
    // Also when a write drained the buffer: whoever waits on the queue to shrink learns of it
    // however it shrank.
    if (outAt_ > before && !finishing_)
        postWritten();
    if (outAt_ == out_.size()) {
        // Keeps the allocation.
        out_.clear();
        outAt_ = 0;
    } else if (outAt_ >= out_.size() / 2) {
        // Only done once at least half was sent, so no more bytes are moved than went out. With 60
        // of 100 KiB sent, 40 move; with 30 sent, only the offset advances.
        out_.erase(0, outAt_);
        outAt_ = 0;
    }
    updateNotifiers();
    return true;
}

// Told from the event loop, once for any number of sends before it runs.
void TlsChannel::postWritten()
{
    // Atomic because the sending thread calls this as well as the channel's own; whoever finds it
    // already set leaves the telling to the call on its way.
    if (writtenPosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that bytes sent while it is handled are told of again.
            writtenPosted_ = false;
            if (!failed_ && !finishing_)
                Q_EMIT bytesWritten();
        },
        Qt::QueuedConnection);
}

void TlsChannel::onReadable()
{
    if (failed_)
        return;
    if (finishing_) {
        // Whatever still comes is dropped until the peer ends too.
        char sink[16 * 1024];
        // Closing a socket with unread data can make the kernel reset the connection, and the peer
        // could then lose the last bytes sent to it. So input is read away first.
        ssize_t n = 0;
        while ((n = ::recv(fd_, sink, sizeof(sink), 0)) > 0) {}
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeSocket();
            deleteLater();
        }
        return;
    }
    if (!encrypted_) {
        handshake();
        return;
    }
    Q_EMIT readyRead();
}

void TlsChannel::onWritable()
{
    if (failed_)
        return;
    if (connecting_) {
        onConnectDone();
        return;
    }
    if (!encrypted_) {
        handshake();
        return;
    }
    if (!flush())
        return;
    // The goodbye has left: closing the sending half tells the peer that no more comes, while its
    // own remaining bytes can still be drained.
    if (finishing_ && bytesToWrite() == 0)
        ::shutdown(fd_, SHUT_WR);
}

void TlsChannel::updateNotifiers()
{
    if (!readNotifier_)
        return;
    const bool active = !failed_ && fd_ >= 0;
    // The handshake and the final drain read even when the owner has paused reading. While the
    // receiving thread runs the notifier stays off, or two readers would split the stream between
    // them.
    readNotifier_->setEnabled(active && !connecting_ && !ahead_ && (!encrypted_ || readEnabled_ || finishing_));
    // Enabled only while there is something to wait for, since an idle socket is writable nearly
    // all the time and would keep the event loop spinning.
    writeNotifier_->setEnabled(active && !behind_ && (connecting_ || bytesToWrite() > 0));
}

void TlsChannel::noteBulk()
{
    if (failed_ || finishing_ || !encrypted_)
        return;
    // Each call starts the quiet time over, which is what keeps the threads running through a
    // transfer.
    lastBulk_.start();
    if (!ahead_)
        startIoThreads();
    if (ahead_ && !quietTimer_.isActive())
        quietTimer_.start();
}

void TlsChannel::startIoThreads()
{
    // A stream that ended before is read to its end here.
    if (ahead_ || failed_ || !encrypted_ || finishing_ || unreadEnd_ != 0)
        return;
    // These callbacks run on the new threads, so they only post to the channel's event loop and
    // touch neither TLS nor the notifiers.
    auto ahead = std::make_unique<ReceiveAhead>(fd_, kReceiveAheadBytes, [this] { postReadyRead(); });
    auto behind = std::make_unique<SendBehind>(
        fd_, [this] { postWritten(); },
        [this](int error) {
            QMetaObject::invokeMethod(
                this, [this, error] { fail(QStringLiteral("socket error: %1").arg(errnoText(error))); },
                Qt::QueuedConnection);
        });
    int error = 0;
    // If only the first thread could start, its owner stops it on return. Bytes it may have taken
    // are lost with it, so the channel has to fail rather than go on.
    if (!ahead->start(&error) || !behind->start(&error)) {
        fail(QStringLiteral("socket error: cannot start the socket's threads: %1").arg(errnoText(error)));
        return;
    }
    ahead_ = std::move(ahead);
    behind_ = std::move(behind);
    // During bulk data, OpenSSL keeps its record buffers instead of allocating them again and
    // again.
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    updateNotifiers();
    // What was still waiting in the buffer goes to the sending thread, ahead of anything written
    // later.
    flush();
    // What OpenSSL holds is read without waiting for more to come.
    postReadyRead();
}

void TlsChannel::postReadyRead()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!failed_ && !finishing_)
                Q_EMIT readyRead();
        },
        Qt::QueuedConnection);
}

void TlsChannel::stopIoThreads()
{
    quietTimer_.stop();
    if (!ahead_)
        return;
    // What the receiving thread took and TLS did not read yet is read first from now on.
    ReceiveAhead::Rest rest = ahead_->stop();
    ahead_.reset();
    if (!rest.bytes.empty()) {
        // Bytes left from an earlier stop are older than these, so the new ones go behind them.
        unread_.erase(0, unreadAt_);
        unreadAt_ = 0;
        unread_.append(rest.bytes);
    }
    // An error wins over an end. readIn() reports either one only after the leftover bytes are
    // read.
    unreadEnd_ = rest.error != 0 ? rest.error : rest.ended ? -1 : 0;
    // What the sending thread did not send goes first.
    std::string unsent = behind_->stop();
    behind_.reset();
    // The thread's bytes were written earlier than those still in the buffer; the other order
    // would break the TLS stream.
    unsent.append(out_, outAt_);
    out_.swap(unsent);
    outAt_ = 0;
    if (out_.empty())
        std::string().swap(out_);
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    // The write notifier sends what is left.
    updateNotifiers();
    // Bytes already here wake no notifier.
    postReadyRead();
}

qint64 TlsChannel::bytesToWrite() const
{
    const size_t queued = behind_ ? behind_->queued() : 0;
    // Encrypted bytes the kernel has not taken: with 3000 at the thread and 500 in the buffer, 100
    // of them sent, this gives 3400.
    return static_cast<qint64>(queued + out_.size() - outAt_);
}

void TlsChannel::setReadEnabled(bool enabled)
{
    // This only steers the notifier. While the threads run, a reader that stops reading is covered
    // by the receiving thread's limit, after which TCP itself slows the peer down.
    readEnabled_ = enabled;
    updateNotifiers();
}

void TlsChannel::fail(const QString& reason)
{
    // Only the first reason is told; later failures are mostly its consequences.
    if (failed_)
        return;
    failed_ = true;
    updateNotifiers();
    // finish() has cut off all receivers, so there is nobody to tell and the channel clears itself
    // away.
    if (finishing_) {
        closeSocket();
        deleteLater();
        return;
    }
    // Queued so that the owner is not called back in the middle of its own read(), write() or
    // connect call.
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}

void TlsChannel::abort()
{
    // Setting the mark first silences calls already posted for reading and writing. The object
    // itself stays for its owner to delete.
    failed_ = true;
    closeSocket();
}

void TlsChannel::finish(int timeoutMs)
{
    // Drops the receivers of the channel's signals, while its own notifiers and timers go on
    // working. From here the channel deletes itself, so the caller must let go of it.
    disconnect();
    if (failed_ || !encrypted_) {
        closeSocket();
        deleteLater();
        return;
    }
    // Set before the threads stop, so that the readiness they post is ignored and the read
    // notifier comes on for draining.
    finishing_ = true;
    // What still comes is drained here, not decrypted; the rest is sent from here.
    stopIoThreads();
    // Puts the close notice behind everything written before. The peer's own notice is not waited
    // for.
    SSL_shutdown(ssl_);
    finishTimer_.start(timeoutMs);
    if (!flush())
        return;
    // Everything went out at once, so no writable event will come to close the sending half.
    if (bytesToWrite() == 0)
        ::shutdown(fd_, SHUT_WR);
    updateNotifiers();
}

} // namespace pelu::core
