// The opening of a proxy session, as pure functions over the bytes received
// so far: SOCKS5 (RFC 1928) with user/password login (RFC 1929), and HTTP
// CONNECT with Basic authorization. Each parser says whether it needs more
// bytes, refuses the input, or is done (and how many bytes it used).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

enum class HandshakeParse { NeedMore, Bad, Done };

namespace socks5 {

constexpr quint8 kNoAuth = 0x00;
constexpr quint8 kPassword = 0x02;
constexpr quint8 kNoMethod = 0xFF;

constexpr quint8 kCmdConnect = 0x01;
constexpr quint8 kAtypIpv4 = 0x01;
constexpr quint8 kAtypDomain = 0x03;
constexpr quint8 kAtypIpv6 = 0x04;

constexpr quint8 kSucceeded = 0x00;
constexpr quint8 kGeneralFailure = 0x01;
constexpr quint8 kNotAllowed = 0x02;
constexpr quint8 kHostUnreachable = 0x04;
constexpr quint8 kConnectionRefused = 0x05;
constexpr quint8 kCommandNotSupported = 0x07;
constexpr quint8 kAddressNotSupported = 0x08;

// Version 5, the method count, the methods.
HandshakeParse ParseGreeting(const QByteArray& in, int& used, QByteArray& methods);
// The method the server picks: password when it needs a login, none when
// it does not; kNoMethod when the client did not offer it.
quint8 ChooseMethod(const QByteArray& offered, bool needsLogin);

// Version 1, user, password (each 1 to 255 bytes long... or 0: RFC 1929
// allows no empty field, but some clients send one; it simply fails).
HandshakeParse ParseLogin(const QByteArray& in, int& used, QByteArray& user, QByteArray& pass);
QByteArray LoginReply(bool accepted);

struct Request {
    quint8 command = 0;
    quint8 addressType = 0;
    QString host; // dotted IPv4, IPv6 text or the name as sent
    quint16 port = 0;
};
HandshakeParse ParseRequest(const QByteArray& in, int& used, Request& request);
// A reply with an IPv4 bound address (0.0.0.0:0 for failures).
QByteArray Reply(quint8 code, const QHostAddress& bound = QHostAddress(), quint16 port = 0);

} // namespace socks5

namespace httpconnect {

// Header blocks longer than this are refused.
constexpr int kMaxHeaderBytes = 16 * 1024;

struct Request {
    QByteArray method;
    QString host; // without brackets
    quint16 port = 0;
    QByteArray authorization; // value of Proxy-Authorization, if any
};
// The request line and headers up to the empty line. Bad for anything
// that is not "METHOD target HTTP/1.x"; a CONNECT target must be host:port.
HandshakeParse ParseRequest(const QByteArray& in, int& used, Request& request);
// "Basic <base64 of user:pass>", the scheme in any case.
bool BasicAuthorizationMatches(const QByteArray& value, const QString& user, const QString& pass);
QByteArray Response(int status, const QByteArray& reason, const QByteArray& extraHeaders = QByteArray());

} // namespace httpconnect

// Where the lab's proxies may connect: IPv4 loopback only (127.0.0.0/8),
// named by its address or as "localhost". Anything else is refused, so the
// lab never reaches outside the machine.
bool ResolveLabDestination(const QString& host, QHostAddress& address);
