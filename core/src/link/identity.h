// The core's TLS identity: a self-signed certificate kept beside the database; its public key
// names this peer.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

struct x509_st;

namespace pelu::core {

// Plain bytes rather than Qt's TLS types: those load Qt's TLS plugins, which the core's own
// OpenSSL links do not need.
struct Identity {
    QByteArray certificateDer; // empty: no certificate
    QByteArray privateKeyPem;
    QString peerId;
};

// Reads dir/pelucore-identity.pem, or creates it (EC P-256, owner-only permissions).
std::optional<Identity> loadOrCreateIdentity(const QString& dir, QString* error);

// First 32 lower-case hex digits of SHA-256 over the certificate's DER SubjectPublicKeyInfo;
// empty when the certificate cannot be read.
QString peerIdOfCertificate(const QByteArray& certificateDer);
QString peerIdOfCertificate(x509_st* certificate);

} // namespace pelu::core
