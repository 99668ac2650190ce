// TLS to a proxy over a connected non-blocking socket (OpenSSL). The proxy's
// certificate must chain to the system's trusted certificates and name the
// proxy's host (its address, when the host is one); a host name is also
// sent as the server name (SNI). Nothing is ever sent in clear instead.
//
// TARNWICKSVR_TEST_CA_FILE may name one further file of trusted certificates
// (PEM), for the tests and the lab only. It is read only by this service,
// only from an absolute path, and only when the file belongs to this user
// (or root) and no one else may write it; otherwise it is ignored and the
// log says why.
#pragma once

#include "bytestream.h"

#include <string>

struct ssl_st;

namespace svc {

class TlsClient final : public ByteStream {
public:
    TlsClient() = default;
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Binds to the socket; false (Error() says why) when TLS cannot be set up.
    bool Start(int fd, const std::string& host);

    enum class Step { Done, WantRead, WantWrite, Failed };
    Step Handshake();

    ssize_t Read(std::uint8_t* data, std::size_t size) override;
    ssize_t Write(const std::uint8_t* data, std::size_t size) override;
    // Tells the proxy that no more data comes (close_notify), best effort.
    void Shutdown();

    // The last call that would block waits for room to send.
    bool WantsWrite() const { return wantsWrite_; }
    // Decrypted bytes wait inside: no socket event will announce them.
    bool HasPending() const;
    const std::string& Error() const { return error_; }
    // "TLSv1.3" and the like, once the handshake is done.
    std::string Version() const;

    // Why the test certificates named by the variable are not trusted; empty
    // when they are, or when the variable is not set. For the tests.
    static std::string CheckTestAuthorityFile(const std::string& path, std::string* pem);

private:
    // Turns an OpenSSL result into a stream result; `reading` for Read.
    ssize_t Result(int result, bool reading);

    ssl_st* ssl_ = nullptr;
    bool wantsWrite_ = false;
    std::string error_;
};

} // namespace svc
