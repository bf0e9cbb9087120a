/*
 * Gives the caller a key, its certificate and the peer id derived from them, from the stored file
 * if there is one and from a newly made pair otherwise. Both ways end in parseIdentityPem(), so a
 * new identity passes the same checks as a stored one. A file that exists but cannot be read or
 * parsed is an error and is not replaced, since a new key would change the peer id.
 */
#include "identity.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "openssl_ptr.h"

namespace pelu::core {
namespace {

const char kIdentityFile[] = "pelucore-identity.pem";

// Copies the bytes out, because the memory belongs to the BIO and goes when the BIO is freed.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(n));
}

// A new key and a self-signed certificate for it, both as PEM.
std::optional<QByteArray> createIdentityPem(QString* error)
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        *error = QStringLiteral("cannot generate the identity key");
        return std::nullopt;
    }
    X509Ptr cert(X509_new());
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // DER integers are signed, so a set top bit would cost a leading zero byte; cleared, the
    // serial number takes at most 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    // X.509 counts versions from zero, so 2 means version 3. The validity starts a day back, which
    // leaves room for a peer whose clock runs behind. The chain stops at the first failure, so a
    // null certificate is not touched.
    bool ok = cert && bn && X509_set_version(cert.get(), 2) == 1 &&
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 24 * 3600) != nullptr &&
        X509_set_pubkey(cert.get(), key.get()) == 1;
    BN_free(bn);
    if (ok) {
        // The name belongs to the certificate and is edited in place; using it as issuer too makes
        // the certificate self-signed. Signing comes last because the signature covers all the
        // fields set before it.
        X509_NAME* name = X509_get_subject_name(cert.get());
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pelu-core"),
                                        -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher, so it lies in plain text and the file permissions are
    // what guards it.
    ok = ok && bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        PEM_write_bio_X509(bio.get(), cert.get()) == 1;
    if (!ok) {
        *error = QStringLiteral("cannot create the identity certificate");
        return std::nullopt;
    }
    return bioBytes(bio.get());
}

// The key and the certificate of a PEM file, checked to belong together.
std::optional<Identity> parseIdentityPem(const QByteArray& pem, QString* error)
{
    // Each reader gets its own BIO over the same bytes, as reading moves a BIO forward. Both skip
    // PEM blocks of other kinds, so the order of key and certificate in the file does not matter.
    BioPtr keyBio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    BioPtr certBio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) {
        *error = QStringLiteral("the identity file is damaged");
        return std::nullopt;
    }
    // Written out again so that privateKeyPem holds the key alone, not the certificate beside it.
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    const bool keyWritten =
        keyOut && PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // With a null pointer to start from, i2d_X509() allocates the buffer itself, which is why it
    // is freed below; on failure it stays null, which OPENSSL_free() accepts.
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(cert.get(), &der);

    Identity identity;
    if (keyWritten)
        identity.privateKeyPem = bioBytes(keyOut.get());
    if (derLength > 0)
        identity.certificateDer = QByteArray(reinterpret_cast<const char*>(der), derLength);
    OPENSSL_free(der);
    identity.peerId = peerIdOfCertificate(cert.get());
    if (identity.privateKeyPem.isEmpty() || identity.certificateDer.isEmpty() || identity.peerId.isEmpty()) {
        *error = QStringLiteral("the identity cannot be loaded");
        return std::nullopt;
    }
    return identity;
}

} // namespace

QString peerIdOfCertificate(const QByteArray& certificateDer)
{
    if (certificateDer.isEmpty())
        return {};
    // d2i_X509() moves the pointer it is given, so it gets a local one. Bytes that do not parse
    // give a null certificate and so an empty id.
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, certificateDer.size()));
    return peerIdOfCertificate(cert.get());
}

QString peerIdOfCertificate(X509* certificate)
{
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
    if (!key)
        return {};
    unsigned char* spki = nullptr;
    const int n = i2d_PUBKEY(key, &spki);
    if (n <= 0)
        return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(spki, static_cast<size_t>(n), digest);
    OPENSSL_free(spki);
    // Half of the 32 digest bytes are used, two hex digits each: a digest that starts with the
    // bytes 10 and 255 gives an id that starts with 0aff.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex());
}

std::optional<Identity> loadOrCreateIdentity(const QString& dir, QString* error)
{
    const QString path = QDir(dir).filePath(QLatin1String(kIdentityFile));
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return std::nullopt;
        }
        return parseIdentityPem(existing.readAll(), error);
    }
    const auto pem = createIdentityPem(error);
    if (!pem)
        return std::nullopt;
    // QSaveFile writes to a temporary file and renames it on commit, so an interrupted start
    // leaves no half-written identity that the next start would refuse as damaged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return std::nullopt;
    }
    // Set before the key is written, so that its bytes do not first lie in a file with the default
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(*pem);
    // commit() also fails when the write before it did, so this one check covers both.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return std::nullopt;
    }
    return parseIdentityPem(*pem, error);
}

} // namespace pelu::core
