/*
 * Generates the lab's TLS identity with OpenSSL: two fresh P-256 keys, a self-signed authority
 * certificate and a server certificate signed by it, all turned into PEM so Qt can load them.
 * MakeLabTlsIdentity checks the name, builds the alternative-names string, and reports any failure
 * in `error` instead of returning a half-made configuration. Keys and certificates live only in
 * unique_ptrs that free them on return. Sign chooses authority or server extensions by its flag.
 */
#include "labtls.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Lets unique_ptr release each OpenSSL object with its matching free function.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

Key NewKey()
{
    // Null when OpenSSL cannot make the key; the caller checks for that.
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject go into the context so that "hash" and "keyid:always" can be computed; a
    // self-signed certificate passes itself as issuer.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // The extension object is freed on both paths, whether it was added or not.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, signed with `issuerKey` (by
// `issuer`, or by itself when null), valid from a day ago for ten years.
// `names`: the subject's alternative names, in OpenSSL's configuration words.
Certificate Sign(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool authority,
    const char* names = nullptr)
{
    Certificate certificate(X509_new());
    X509* c = certificate.get();
    // Version value 2 is X.509 v3, the version that carries extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Offsets are in seconds: minus 86,400 for the start and 315,360,000 (ten 365-day years) for
    // the end.
    X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarnwick lab"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate names its own subject as issuer.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : c;
    const bool extended = authority ? AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE")
            && AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign")
            && AddExtension(c, signer, NID_subject_key_identifier, "hash")
                                    : AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE")
            && AddExtension(c, signer, NID_key_usage, "critical,digitalSignature")
            && AddExtension(c, signer, NID_ext_key_usage, "serverAuth")
            && AddExtension(c, signer, NID_subject_alt_name, names)
            && AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    // A failed extension or signature yields null, never a partly built certificate.
    if (!extended || X509_sign(c, issuerKey, EVP_sha256()) == 0)
        return nullptr;
    return certificate;
}

QByteArray Pem(X509* certificate)
{
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    // `data` points into the BIO's buffer; the QByteArray copies it before the BIO is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray Pem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> out(BIO_new(BIO_s_mem()));
    // Written without a cipher or passphrase, so Qt can read it directly.
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace

LabTlsIdentity MakeLabTlsIdentity(const QString& name)
{
    LabTlsIdentity identity;
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9.:-]{1,200}$"));
    // Only letters, digits, dots, colons and hyphens are allowed, so the name cannot add further
    // entries to the comma-separated names string.
    if (!name.isEmpty() && !plainName.match(name).hasMatch()) {
        identity.error = QStringLiteral("not a host name or address: %1").arg(name);
        return identity;
    }
    const QByteArray commonName = name.isEmpty() ? QByteArray("localhost") : name.toLatin1();
    const QByteArray names = name.isEmpty() ? QByteArray("IP:127.0.0.1,DNS:localhost")
                                            : (QHostAddress(name).isNull() ? "DNS:" : "IP:") + name.toLatin1();
    if (!QSslSocket::supportsSsl()) {
        identity.error = QStringLiteral("Qt has no TLS here (OpenSSL not found at run time)");
        return identity;
    }
    const Key authorityKey = NewKey();
    const Key serverKey = NewKey();
    if (!authorityKey || !serverKey) {
        identity.error = QStringLiteral("OpenSSL cannot make keys");
        return identity;
    }
    const Certificate authority
        = Sign(authorityKey.get(), "Tarnwick lab authority", nullptr, authorityKey.get(), 1, true);
    // The server is signed only if the authority exists; the two certificates get serials 1 and 2.
    const Certificate server = authority ? Sign(serverKey.get(), commonName.constData(), authority.get(),
                                   authorityKey.get(), 2, false, names.constData())
                                         : nullptr;
    if (!server) {
        identity.error = QStringLiteral("OpenSSL cannot sign the lab's certificates");
        return identity;
    }
    identity.authorityPem = Pem(authority.get());
    identity.server = QSslConfiguration::defaultConfiguration();
    identity.server.setLocalCertificate(QSslCertificate(Pem(server.get()), QSsl::Pem));
    identity.server.setPrivateKey(QSslKey(Pem(serverKey.get()), QSsl::Ec, QSsl::Pem));
    // Clients are not asked for certificates.
    identity.server.setPeerVerifyMode(QSslSocket::VerifyNone);
    // A failed PEM round trip shows up as a null certificate or key; error is set, but the
    // configuration is still returned.
    if (identity.server.localCertificate().isNull() || identity.server.privateKey().isNull())
        identity.error = QStringLiteral("Qt cannot read the lab's certificate or key");
    return identity;
}

void ReleaseLabTlsThreadState()
{
    OPENSSL_thread_stop();
}
