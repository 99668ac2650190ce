// "Encrypt Data Connections" can only be kept where the proxy protocol
// itself is encrypted (https: HTTP CONNECT inside TLS). With the box ticked
// and a server of another protocol chosen, the window says so instead of
// promising what does not happen.
#pragma once

#include <QString>

// True for the protocols whose link to the server is encrypted.
bool IsEncryptedProtocol(const QString& protocol);
// The notice for the status area and the tray tooltip; empty when nothing
// needs saying (encryption not asked for, or the link is encrypted).
QString EncryptionNotice(bool encryptionWanted, const QString& protocol);
