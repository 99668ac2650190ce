/*
 * Fills the shared block's proxy record from a server's attributes: each text is cut to its
 * field's limit and zero-padded, and the port is parsed as a decimal number.
 */
#include "proxyrecord.h"

#include <cstring>

void CopyProxyField(char (&field)[contract::kProxyFieldSize], const QByteArray& text)
{
    const std::size_t length = qMin<std::size_t>(static_cast<std::size_t>(text.size()), contract::kProxyFieldMaxText);
    std::memcpy(field, text.constData(), length);
    // Zeroing the tail keeps a shorter text from leaving behind bytes of a longer one written
    // earlier.
    std::memset(field + length, 0, contract::kProxyFieldMaxText - length);
}

quint16 ProxyPortOf(const QString& text)
{
    bool ok = false;
    const ushort port = text.toUShort(&ok, 10);
    return ok ? port : 0;
}

void WriteProxyRecord(contract::ShareData& block, const XmlEntry& server)
{
    block.proxyPort = ProxyPortOf(server.value(QStringLiteral("port")));
    CopyProxyField(block.proxyHost, server.value(QStringLiteral("ip")).toUtf8());
    CopyProxyField(block.proxyUser, server.value(QStringLiteral("user")).toUtf8());
    CopyProxyField(block.proxyPass, server.value(QStringLiteral("pass")).toUtf8());
    CopyProxyField(block.proxyProtocol, server.value(QStringLiteral("protocol")).toUtf8());
}
