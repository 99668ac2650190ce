// The proxy record of the shared data block: the server the service sends
// the redirected traffic through while `connected` is 1.
#pragma once

#include "contract/sharedata.h"
#include "xmlarray.h"

#include <QByteArray>
#include <QString>

// Copies at most 55 bytes of `text` into `field` and pads the rest of the
// 55 with zero bytes; the 56th byte is never written, so it keeps the 0
// that ends the text.
void CopyProxyField(char (&field)[contract::kProxyFieldSize], const QByteArray& text);

// "port" as the record takes it: an unsigned 16-bit decimal number, 0 when
// the text is not one (70000 included).
quint16 ProxyPortOf(const QString& text);

// Writes the record of `server` ("ip", "port", "user", "pass", "protocol")
// field by field, UTF-8 text. Leaves `connected` alone: the caller sets it
// last, once the record is complete.
void WriteProxyRecord(contract::ShareData& block, const XmlEntry& server);
