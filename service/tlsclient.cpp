#include "tlsclient.h"

#include "svclog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace svc {
namespace {

constexpr const char* kTestAuthorityVariable = "TARNWICKSVR_TEST_CA_FILE";
constexpr std::size_t kMaxAuthorityFileBytes = 1024 * 1024;

// Adds every certificate of `pem` to the context's trusted ones; how many.
int TrustCertificates(SSL_CTX* context, const std::string& pem)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!in)
        return 0;
    int added = 0;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    BIO_free(in);
    ERR_clear_error(); // the end of the text reads as an error
    return added;
}

SSL_CTX* MakeContext()
{
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c)
        return nullptr;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // A renegotiation would make a write wait for a read, which the relay
    // does not wait for; proxies have no need of it.
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
    // A proxy that closes without close_notify ends the stream as a plain
    // connection's end does: what the program sends is its own to protect.
    SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes as send() makes them; buffers given back while idle.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_default_verify_paths(c) != 1)
        Log::Write("TLS: the system's trusted certificates cannot be read");
    const char* extra = std::getenv(kTestAuthorityVariable);
    if (extra && *extra) {
        std::string pem;
        const std::string why = TlsClient::CheckTestAuthorityFile(extra, &pem);
        const int added = why.empty() ? TrustCertificates(c, pem) : 0;
        if (!why.empty())
            Log::Write(std::string("TLS: ") + kTestAuthorityVariable + " ignored: " + why);
        else if (added == 0)
            Log::Write(std::string("TLS: ") + kTestAuthorityVariable + " names no certificate: " + extra);
        else
            Log::Write(std::string("TLS: also trusting ") + std::to_string(added) + " test certificate(s) of " + extra);
    }
    ERR_clear_error();
    return c;
}

// One context for the whole service, made on first use (a service that
// never meets an https proxy never loads the trusted certificates).
SSL_CTX* Context(std::string& error)
{
    static SSL_CTX* const context = MakeContext();
    if (!context)
        error = "OpenSSL cannot make a TLS context";
    return context;
}

std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "the connection broke off";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool IsAddress(const std::string& host)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

} // namespace

std::string TlsClient::CheckTestAuthorityFile(const std::string& path, std::string* pem)
{
    if (path.empty() || path.front() != '/')
        return "not an absolute path: " + path;
    // No link followed: what is checked is what is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    struct stat info { };
    std::string why;
    if (fstat(fd, &info) != 0)
        why = path + ": " + std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = path + " is not a regular file";
    else if (info.st_uid != geteuid() && info.st_uid != 0)
        why = path + " belongs to another user";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        why = path + " may be written by other users";
    else if (static_cast<std::size_t>(info.st_size) > kMaxAuthorityFileBytes)
        why = path + " is too large for a certificate file";
    if (why.empty() && pem) {
        pem->assign(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < pem->size()) {
            const ssize_t n = read(fd, &(*pem)[done], pem->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        pem->resize(done);
    }
    close(fd);
    return why;
}

TlsClient::~TlsClient()
{
    if (ssl_)
        SSL_free(ssl_);
}

bool TlsClient::Start(int fd, const std::string& host)
{
    SSL_CTX* context = Context(error_);
    if (!context)
        return false;
    ssl_ = SSL_new(context);
    if (!ssl_ || SSL_set_fd(ssl_, fd) != 1) {
        error_ = OpenSslError();
        return false;
    }
    // An address is checked against the certificate's addresses and not
    // sent as a server name (SNI carries names only).
    const bool named = IsAddress(host)
        ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1
        : SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!named) {
        error_ = "cannot check the certificate for \"" + host + "\"";
        return false;
    }
    SSL_set_connect_state(ssl_);
    return true;
}

TlsClient::Step TlsClient::Handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1)
        return Step::Done;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        wantsWrite_ = false;
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        wantsWrite_ = true;
        return Step::WantWrite;
    default:
        break;
    }
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK)
        error_ = std::string("the proxy's certificate is not trusted: ") + X509_verify_cert_error_string(verified);
    else
        error_ = OpenSslError();
    return Step::Failed;
}

ssize_t TlsClient::Result(int result, bool reading)
{
    if (result > 0) {
        wantsWrite_ = false;
        return result;
    }
    const int error = SSL_get_error(ssl_, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        wantsWrite_ = false;
        return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
        wantsWrite_ = true;
        return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        // The socket ended without a close_notify: for a tunnel that is the
        // end of the stream, as for a plain connection.
        if (reading && ERR_peek_error() == 0 && (errno == 0 || result == 0))
            return 0;
        if (errno == 0)
            errno = ECONNRESET;
        return -1;
    default:
        error_ = OpenSslError();
        errno = EPROTO;
        return -1;
    }
}

ssize_t TlsClient::Read(std::uint8_t* data, std::size_t size)
{
    ERR_clear_error();
    errno = 0;
    return Result(SSL_read(ssl_, data, static_cast<int>(size > 1 << 30 ? 1 << 30 : size)), true);
}

ssize_t TlsClient::Write(const std::uint8_t* data, std::size_t size)
{
    ERR_clear_error();
    errno = 0;
    return Result(SSL_write(ssl_, data, static_cast<int>(size > 1 << 30 ? 1 << 30 : size)), false);
}

void TlsClient::Shutdown()
{
    if (!ssl_)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
}

bool TlsClient::HasPending() const
{
    return ssl_ && SSL_pending(ssl_) > 0;
}

std::string TlsClient::Version() const
{
    return ssl_ ? SSL_get_version(ssl_) : "";
}

} // namespace svc
