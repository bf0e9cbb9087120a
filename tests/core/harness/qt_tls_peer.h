// The TLS settings of a test peer that speaks to a core through QSslSocket: TLS 1.3, the
// identity's certificate (when it has one), and the core's certificate asked for but not
// checked against a chain.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include "identity.h"

namespace pelu::test {

inline QSslConfiguration peerTlsConfiguration(const core::Identity& identity)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!identity.certificateDer.isEmpty()) {
        tls.setLocalCertificate(QSslCertificate(identity.certificateDer, QSsl::Der));
        tls.setPrivateKey(QSslKey(identity.privateKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
    }
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setCaCertificates({});
    return tls;
}

} // namespace pelu::test
