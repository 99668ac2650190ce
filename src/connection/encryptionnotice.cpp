/*
 * Decides whether the window must warn that the chosen server's link is unencrypted, comparing the
 * protocol, trimmed and without case, with the block's encrypted protocol name.
 */
#include "encryptionnotice.h"

#include "contract/sharedata.h"

#include <QCoreApplication>

bool IsEncryptedProtocol(const QString& protocol)
{
    return protocol.trimmed().compare(QLatin1String(contract::kEncryptedProxyProtocol), Qt::CaseInsensitive) == 0;
}

QString EncryptionNotice(bool encryptionWanted, const QString& protocol)
{
    if (!encryptionWanted || IsEncryptedProtocol(protocol))
        return QString();
    return QCoreApplication::translate("MainWindow", "The link to this server is not encrypted.");
}
