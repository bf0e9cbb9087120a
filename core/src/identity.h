// The core's TLS identity: a self-signed certificate kept beside the database; its public key
// names this peer.
#pragma once

#include <optional>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

struct x509_st;

namespace pelu::core {

struct Identity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QString peerId;
};

// Reads dir/pelucore-identity.pem, or creates it (EC P-256, owner-only permissions).
std::optional<Identity> loadOrCreateIdentity(const QString& dir, QString* error);

// First 32 lower-case hex digits of SHA-256 over the certificate's DER SubjectPublicKeyInfo;
// empty when the certificate cannot be read.
QString peerIdOfCertificate(const QSslCertificate& certificate);
QString peerIdOfCertificate(x509_st* certificate);

// TLS of a peer link: TLS 1.3, this identity's certificate (when it has one), and the peer's
// certificate asked for but trusted by its key hash, not by a chain.
QSslConfiguration peerTlsConfiguration(const Identity& identity);

} // namespace pelu::core
