#pragma once

// A monitoring collector of our own for tests: HTTPS on loopback (QSslServer) with a
// certificate made for the run, recording every request and answering by path.

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>

namespace pelu::test {

// A throw-away key and self-signed certificate for 127.0.0.1.
struct TestCertificate {
    QSslKey key;
    QSslCertificate certificate;

    static TestCertificate create();
};

struct CollectedRequest {
    QString method;
    QString path;
    QString query; // as sent, still percent-encoded
    QByteArray body;
    QByteArray contentType;
    qint64 receivedMs = 0; // since the collector started

    // The decoded value of a query item (the first one), "+" read as a space.
    QString queryValue(const QString& name) const;
    bool hasQueryItem(const QString& name) const;
};

struct CollectorAnswer {
    int status = 200;
    QByteArray body = "{}";
    bool never = false; // keep the connection open and never answer
};

class FakeCollector : public QObject {
    Q_OBJECT
public:
    explicit FakeCollector(QObject* parent = nullptr);

    // Listens on 127.0.0.1 (port 0: any free port); false when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const { return server_.serverPort(); }
    QString baseUrl() const;
    const QSslCertificate& certificate() const { return identity_.certificate; }

    // The answer for a path; other paths get 200 with "{}".
    void answer(const QString& path, CollectorAnswer answer) { answers_.insert(path, std::move(answer)); }

    const QList<CollectedRequest>& requests() const { return requests_; }
    QList<CollectedRequest> requestsTo(const QString& path) const;
    // Waits (following events) until `done` holds, at most `timeoutMs`.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000);
    bool waitForRequests(const QString& path, qsizetype count, int timeoutMs = 30000);

signals:
    void requestReceived(const pelu::test::CollectedRequest& request);

private:
    void serve(QSslSocket* socket);
    bool takeRequest(QSslSocket* socket, QByteArray& buffer);

    TestCertificate identity_;
    QSslServer server_;
    QHash<QString, CollectorAnswer> answers_;
    QList<CollectedRequest> requests_;
    QElapsedTimer clock_;
};

} // namespace pelu::test
