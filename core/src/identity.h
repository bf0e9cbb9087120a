// The core's TLS identity: a self-signed certificate kept beside the database; its public key
// names this peer.
#pragma once

#include <optional>

#include <QSslCertificate>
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

} // namespace pelu::core
