/*
 * Parses and builds the opening messages of SOCKS5 and HTTP CONNECT proxy sessions from a buffer
 * that may hold only part of a message, and limits lab proxy destinations to IPv4 loopback. Each
 * parser returns NeedMore until a whole message is present. It sets used only on Done, so the
 * caller can drop that many bytes and keep the rest. The SOCKS5 functions follow the protocol's
 * order: greeting and method choice, an optional login, then the request and its reply.
 */
#include "proxyhandshake.h"

#include <QtEndian>

namespace socks5 {

HandshakeParse ParseGreeting(const QByteArray& in, int& used, QByteArray& methods)
{
    if (in.size() < 2)
        return HandshakeParse::NeedMore;
    if (quint8(in.at(0)) != 5)
        return HandshakeParse::Bad;
    const int count = quint8(in.at(1));
    if (count == 0)
        return HandshakeParse::Bad;
    // Example: 05 02 00 02 needs 4 bytes. With only 3 present the parser waits; once complete,
    // used is 4 and methods holds 00 02.
    if (in.size() < 2 + count)
        return HandshakeParse::NeedMore;
    methods = in.mid(2, count);
    used = 2 + count;
    return HandshakeParse::Done;
}

quint8 ChooseMethod(const QByteArray& offered, bool needsLogin)
{
    // Only the one method that matches needsLogin is accepted. A client offering only no-auth to a
    // server that needs a login gets kNoMethod.
    const char wanted = char(needsLogin ? kPassword : kNoAuth);
    return offered.contains(wanted) ? quint8(wanted) : kNoMethod;
}

HandshakeParse ParseLogin(const QByteArray& in, int& used, QByteArray& user, QByteArray& pass)
{
    if (in.size() < 2)
        return HandshakeParse::NeedMore;
    if (quint8(in.at(0)) != 1)
        return HandshakeParse::Bad;
    const int userLength = quint8(in.at(1));
    // The password length byte sits right after the user name, so the buffer must reach it before
    // the password's size is known. Example: user "ab" with password "c" is 01 02 a b 01 c, six
    // bytes, and used becomes 6.
    if (in.size() < 2 + userLength + 1)
        return HandshakeParse::NeedMore;
    const int passLength = quint8(in.at(2 + userLength));
    if (in.size() < 3 + userLength + passLength)
        return HandshakeParse::NeedMore;
    user = in.mid(2, userLength);
    pass = in.mid(3 + userLength, passLength);
    used = 3 + userLength + passLength;
    return HandshakeParse::Done;
}

QByteArray LoginReply(bool accepted)
{
    // Status 0 accepts the login; a refusal is sent as 1.
    return QByteArray("\x01", 1) + char(accepted ? 0 : 1);
}

HandshakeParse ParseRequest(const QByteArray& in, int& used, Request& request)
{
    if (in.size() < 5)
        return HandshakeParse::NeedMore;
    // Byte 2 is reserved and must be zero. Five bytes are enough to read the address type and, for
    // a domain, its length byte.
    if (quint8(in.at(0)) != 5 || in.at(2) != 0)
        return HandshakeParse::Bad;
    request.command = quint8(in.at(1));
    request.addressType = quint8(in.at(3));
    const uchar* bytes = reinterpret_cast<const uchar*>(in.constData());
    int addressEnd = 0;
    switch (request.addressType) {
    case kAtypIpv4:
        addressEnd = 4 + 4;
        if (in.size() < addressEnd + 2)
            return HandshakeParse::NeedMore;
        // The wire bytes are in network order and QHostAddress takes a host-order integer, hence
        // the big-endian read.
        request.host = QHostAddress(qFromBigEndian<quint32>(bytes + 4)).toString();
        break;
    case kAtypIpv6:
        addressEnd = 4 + 16;
        if (in.size() < addressEnd + 2)
            return HandshakeParse::NeedMore;
        // This constructor reads 16 bytes from the pointer, which the check above guarantees are
        // present.
        request.host = QHostAddress(bytes + 4).toString();
        break;
    case kAtypDomain: {
        const int length = quint8(in.at(4));
        addressEnd = 5 + length;
        if (in.size() < addressEnd + 2)
            return HandshakeParse::NeedMore;
        request.host = QString::fromLatin1(in.mid(5, length));
        break;
    }
    default:
        // The length of an unknown address is unknown: nothing after it can
        // be read. The caller answers "address type not supported".
        used = in.size();
        return HandshakeParse::Done;
    }
    // The port always follows the address, big-endian. For IPv4 it is at bytes 8 and 9, and used
    // becomes 10.
    request.port = qFromBigEndian<quint16>(bytes + addressEnd);
    used = addressEnd + 2;
    return HandshakeParse::Done;
}

QByteArray Reply(quint8 code, const QHostAddress& bound, quint16 port)
{
    QByteArray out(10, '\0');
    out[0] = 5;
    out[1] = char(code);
    // The reply always declares IPv4, so a bound IPv6 or null address is sent as 0.0.0.0.
    out[3] = char(kAtypIpv4);
    bool isIpv4 = false;
    const quint32 ipv4 = bound.toIPv4Address(&isIpv4);
    qToBigEndian(isIpv4 ? ipv4 : 0u, out.data() + 4);
    qToBigEndian(port, out.data() + 8);
    return out;
}

} // namespace socks5

namespace httpconnect {
namespace {

bool SplitAuthority(const QByteArray& authority, QString& host, quint16& port)
{
    // Splitting at the last colon lets a bracketed IPv6 host such as [::1]:443 split correctly. A
    // colon at position 0 means the host is empty.
    int colon = authority.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QByteArray name = authority.left(colon);
    if (name.startsWith('[')) {
        // The size check refuses "[]", whose inside would be empty.
        if (!name.endsWith(']') || name.size() < 3)
            return false;
        name = name.mid(1, name.size() - 2);
    } else if (name.contains(':')) {
        return false; // a bare IPv6 address is ambiguous
    }
    const QByteArray digits = authority.mid(colon + 1);
    bool ok = false;
    const uint number = digits.toUInt(&ok, 10);
    // A leading '+' is refused explicitly. The range check rejects port 0 and values above 65535,
    // and six or more digits such as "000080" are refused outright.
    if (!ok || digits.isEmpty() || digits.size() > 5 || number == 0 || number > 65535 || digits.startsWith('+'))
        return false;
    host = QString::fromLatin1(name);
    port = quint16(number);
    return true;
}

} // namespace

HandshakeParse ParseRequest(const QByteArray& in, int& used, Request& request)
{
    const int end = in.indexOf("\r\n\r\n");
    if (end < 0)
        return in.size() > kMaxHeaderBytes ? HandshakeParse::Bad : HandshakeParse::NeedMore;
    if (end + 4 > kMaxHeaderBytes)
        return HandshakeParse::Bad;
    // Lines are split on LF and then trimmed, so the CR of each CRLF is dropped. left(end) leaves
    // out the blank line that ends the block.
    const QList<QByteArray> lines = in.left(end).split('\n');
    const QList<QByteArray> words = lines.at(0).trimmed().split(' ');
    if (words.size() != 3 || words.at(0).isEmpty() || !words.at(2).startsWith("HTTP/1."))
        return HandshakeParse::Bad;
    request.method = words.at(0);
    // The fields are reset before parsing. The target is split only for CONNECT, so other methods
    // leave host empty and port 0.
    request.host.clear();
    request.port = 0;
    request.authorization.clear();
    if (request.method == "CONNECT" && !SplitAuthority(words.at(1), request.host, request.port))
        return HandshakeParse::Bad;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // Any header line without a name before a colon makes the whole request Bad, and so does
        // an empty line inside the block.
        if (colon <= 0)
            return HandshakeParse::Bad;
        if (line.left(colon).trimmed().toLower() == "proxy-authorization")
            request.authorization = line.mid(colon + 1).trimmed();
    }
    used = end + 4;
    return HandshakeParse::Done;
}

bool BasicAuthorizationMatches(const QByteArray& value, const QString& user, const QString& pass)
{
    const QByteArray trimmed = value.trimmed();
    const int space = trimmed.indexOf(' ');
    if (space < 0 || trimmed.left(space).toLower() != "basic")
        return false;
    // With AbortOnBase64DecodingErrors, malformed base64 decodes to an empty array. The isEmpty
    // check then rejects it, and the expected user:pass text is never empty.
    const QByteArray decoded = QByteArray::fromBase64(
        trimmed.mid(space + 1).trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return !decoded.isEmpty() && decoded == (user + QLatin1Char(':') + pass).toUtf8();
}

QByteArray Response(int status, const QByteArray& reason, const QByteArray& extraHeaders)
{
    // Only a 200 keeps the connection open for tunnelling. Every other status declares an empty
    // body and asks to close.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
        + (status == 200 ? QByteArray() : QByteArray("Content-Length: 0\r\nConnection: close\r\n")) + "\r\n";
}

} // namespace httpconnect

bool ResolveLabDestination(const QString& host, QHostAddress& address)
{
    // "localhost" matches in any letter case and maps to 127.0.0.1.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    // Dotted quads only: QHostAddress also reads "127.1" and "2130706433",
    // which a name resolver would not.
    const QStringList parts = host.split(QLatin1Char('.'));
    // Example: "127.1" splits into 2 parts and is refused here, even though setAddress would
    // accept it.
    if (parts.size() != 4)
        return false;
    QHostAddress parsed;
    if (!parsed.setAddress(host) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    if ((parsed.toIPv4Address() >> 24) != 127)
        return false;
    address = parsed;
    return true;
}
