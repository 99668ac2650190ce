// The texts the lab's web endpoints answer with.
#pragma once

#include "labcatalog.h"

#include <QByteArray>
#include <QString>

// The "Array"/"Element" server list of `servers`, flags as "flags/xx.png".
QByteArray ServerListDocument(const QVector<LabServer>& servers);

// What a broken web server in front of the first list source answers: an
// HTML page, not a server list (and not well-formed XML either).
QByteArray HtmlErrorPage(int status, const QByteArray& reason);

// The rules list for the service: a couple of destinations that go direct,
// none of which the lab's own traffic uses.
QByteArray DefaultRulesList();

// The update query's answer: the published version on the first line.
QByteArray VersionReply(const QString& version);

// The demo page; `via` says which lab server the visitor came through, or
// is empty when the visit came from elsewhere.
QByteArray HelloPage(const QString& peer, const QString& via);

// Byte `offset` of the body of /bytes/<n>: a fixed pattern, so a receiver
// can check every byte it got.
inline char PatternByte(qint64 offset)
{
    return char('a' + offset % 26);
}
