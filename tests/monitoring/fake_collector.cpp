/*
 * Runs a small HTTPS server inside the test process, with a fresh self-signed certificate and
 * HTTP/1.1 parsed by hand. Bytes gather in one buffer per connection; serve() calls takeRequest()
 * until no complete request is left, and each request is recorded, answered from the table by path
 * and then announced by requestReceived. The waiting methods run a nested event loop, so sockets
 * are still served while a test waits on the same thread. An answer has to be set before its
 * request arrives.
 */
#include "fake_collector.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>

namespace pelu::test {

namespace {

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The BIO owns this memory, so the bytes are copied before the caller frees it.
    return QByteArray(data, int(n));
}

} // namespace

TestCertificate TestCertificate::create()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The modulo keeps the serial below 1,000,000,000, which fits even a 32-bit long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(QDateTime::currentMSecsSinceEpoch() % 1000000000));
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    // Starting an hour back keeps a small clock difference from making the certificate not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same and the certificate's own key signs it below, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients connect by address, and host checks look for an address among the alternative names.
    // CA:TRUE lets the certificate be its own trust anchor when a client lists it as an authority.
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(cert, key, EVP_sha256());

    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO* certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    // PEM is the bridge from OpenSSL to Qt. The Qt objects are complete here, so the OpenSSL ones
    // can be freed below.
    TestCertificate made{QSslKey(bioBytes(keyBio), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey),
                         QSslCertificate(bioBytes(certBio), QSsl::Pem)};
    BIO_free(keyBio);
    BIO_free(certBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

QString CollectedRequest::queryValue(const QString& name) const
{
    QString plus = query;
    // QUrlQuery leaves "+" alone, so it becomes %20 before decoding. A plus sent as %2B is kept:
    // a+b%2Bc gives "a b+c".
    plus.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrlQuery(plus).queryItemValue(name, QUrl::FullyDecoded);
}

bool CollectedRequest::hasQueryItem(const QString& name) const
{
    return QUrlQuery(query).hasQueryItem(name);
}

FakeCollector::FakeCollector(QObject* parent) : QObject(parent), identity_(TestCertificate::create())
{
    server_.setParent(this); // moves with the collector to another thread
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(identity_.certificate);
    ssl.setPrivateKey(identity_.key);
    // The server asks its clients for no certificate.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(ssl);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection())
            serve(qobject_cast<QSslSocket*>(socket));
    });
    clock_.start();
}

bool FakeCollector::listen(quint16 port)
{
    return server_.listen(QHostAddress::LocalHost, port);
}

QString FakeCollector::baseUrl() const
{
    // Useful only after listen() has succeeded, since the port is 0 until then.
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QList<CollectedRequest> FakeCollector::requestsTo(const QString& path) const
{
    QList<CollectedRequest> found;
    for (const auto& r : requests_) {
        if (r.path == path)
            found << r;
    }
    return found;
}

bool FakeCollector::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // Asked before the loop starts, as a condition that already holds may bring no further request
    // to end the wait.
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = connect(this, &FakeCollector::requestReceived, &loop, [&] {
        if (done())
            loop.quit();
    });
    // Conditions on other state than requests are looked at now and then as well.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    deadline.start(timeoutMs);
    loop.exec();
    disconnect(check);
    // Asked once more, so a condition that came true just as the time ran out still counts.
    return done();
}

bool FakeCollector::waitForRequests(const QString& path, qsizetype count, int timeoutMs)
{
    // More than count requests also satisfy this; a test that wants an exact number checks the
    // size itself.
    return waitFor([&] { return requestsTo(path).size() >= count; }, timeoutMs);
}

void FakeCollector::serve(QSslSocket* socket)
{
    // Shared with the lambda below, so a request split over several reads adds up until it is
    // whole.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // One read can bring several requests at once.
        while (takeRequest(socket, *buffer)) {}
    });
}

// Takes one complete request off the front of the buffer. Returns false and leaves the buffer as
// it was while header or body is still incomplete, so the next read can try again.
bool FakeCollector::takeRequest(QSslSocket* socket, QByteArray& bufferRef)
{
    QByteArray* buffer = &bufferRef;
    {
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        QByteArray contentType;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray key = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (key == "content-length")
                length = value.toLongLong();
            if (key == "content-type")
                contentType = value;
        }
        // The 4 is the length of the blank-line separator: with headerEnd 100 and a body of 20,
        // the request needs 124 bytes.
        if (buffer->size() < headerEnd + 4 + length)
            return false;
        CollectedRequest request;
        request.method = QString::fromLatin1(start.value(0));
        const QByteArray target = start.value(1);
        const qsizetype q = target.indexOf('?');
        request.path = QString::fromLatin1(q < 0 ? target : target.left(q));
        request.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
        request.body = buffer->mid(headerEnd + 4, length);
        request.contentType = contentType;
        request.receivedMs = clock_.elapsed();
        // Removed before the signal below, so a slot that runs events and comes back here starts
        // at the next request.
        buffer->remove(0, headerEnd + 4 + length);
        requests_.append(request);
        const CollectorAnswer answer = answers_.value(request.path, CollectorAnswer{});
        // A path set to never answer is still recorded and announced; only the reply is left out.
        if (!answer.never) {
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            if (answer.status / 100 == 3)
                reply += "Location: https://127.0.0.1:1/elsewhere\r\n";
            reply += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                "\r\nConnection: keep-alive\r\n\r\n" + answer.body;
            socket->write(reply);
        }
        // Last, so that a condition checked by waitFor() already finds the request in the list.
        emit requestReceived(request);
    }
    return true;
}

} // namespace pelu::test
