/*
 * Parses inet_addr-style text. ParsePart reads each dot-separated part in its own base, and
 * ParseIpv4 packs the parts into a host-order value before storing it in wire order.
 */
#include "ipv4.h"

#include <QVector>
#include <QtEndian>

namespace {

// One dot-separated part; false when it is empty, has a stray character or
// does not fit in 32 bits.
bool ParsePart(const QStringRef& part, quint32& value)
{
    if (part.isEmpty())
        return false;
    int base = 10;
    int start = 0;
    // A lone "0" stays decimal; "010" is octal 8 and "0x1f" is 31.
    if (part.size() > 1 && part.at(0) == QLatin1Char('0')) {
        if (part.at(1) == QLatin1Char('x') || part.at(1) == QLatin1Char('X')) {
            base = 16;
            start = 2;
            if (part.size() == 2) // "0x" alone
                return false;
        } else {
            base = 8;
            start = 1;
        }
    }
    quint64 result = 0;
    for (int i = start; i < part.size(); ++i) {
        const ushort c = part.at(i).unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Catches the octal digits 8 and 9: "09" fails.
        if (digit >= base)
            return false;
        result = result * base + digit;
        // Checked after each digit while the accumulator is 64 bits wide, so the product cannot
        // wrap before the check.
        if (result > 0xffffffffu)
            return false;
    }
    value = static_cast<quint32>(result);
    return true;
}

} // namespace

bool ParseIpv4(const QString& text, quint32& address)
{
    address = 0;
    // Longer text is refused before splitting.
    if (text.isEmpty() || text.size() > 64)
        return false;
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char('.'));
    if (parts.size() > 4)
        return false;

    quint32 values[4] = {};
    for (int i = 0; i < parts.size(); ++i) {
        if (!ParsePart(parts.at(i), values[i]))
            return false;
    }
    // Every part but the last is one byte; the last fills what is left.
    const int last = parts.size() - 1;
    quint32 host = 0;
    for (int i = 0; i < last; ++i) {
        if (values[i] > 0xff)
            return false;
        host |= values[i] << (24 - 8 * i);
    }
    // With two parts the last may use 24 bits: "10.1" gives 0x0A000001, while "10.16777216" fails.
    // With one part lastBits is 32, and the guard avoids shifting by 32.
    const int lastBits = 32 - 8 * last;
    if (lastBits < 32 && values[last] >> lastBits)
        return false;
    host |= values[last];

    // The bytes in memory become 10, 0, 0, 1 for "10.1" on any host.
    address = qToBigEndian(host);
    return true;
}
