// The IPv4 address of a server, parsed the way inet_addr reads it.
#pragma once

#include <QString>
#include <QtGlobal>

// Parses `text` as inet_addr does: one to four parts separated by dots,
// each decimal, octal (leading 0) or hexadecimal (0x), the last part
// filling the remaining bytes ("10.1" is 10.0.0.1). On success `address`
// holds the four address bytes in wire order (network byte order as a
// value in memory: memcpy of the first four bytes of a datagram compares
// equal) and the result is true; otherwise false and `address` is 0.
bool ParseIpv4(const QString& text, quint32& address);
