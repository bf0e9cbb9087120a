// The TLS settings of a test peer that speaks to a core through QSslSocket: TLS 1.3, the
// identity's certificate (when it has one), and the core's certificate asked for but not
// checked against a chain.
#pragma once

#include <QSslConfiguration>
#include <QSslSocket>

#include "identity.h"

namespace pelu::test {

inline QSslConfiguration peerTlsConfiguration(const core::Identity& identity)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!identity.certificate.isNull()) {
        tls.setLocalCertificate(identity.certificate);
        tls.setPrivateKey(identity.privateKey);
    }
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setCaCertificates({});
    return tls;
}

} // namespace pelu::test
