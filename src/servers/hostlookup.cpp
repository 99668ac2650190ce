/*
 * Resolves the host names of rows that have no address. Start fires one asynchronous QHostInfo
 * lookup per distinct name and records its id in pending_. Finish takes each answer, logs
 * failures, and writes the address or the not-found mark into every row still naming that host.
 * The destructor aborts lookups still pending.
 */
#include "hostlookup.h"

#include "runtimelog.h"
#include "serverlistmodel.h"

#include <QHostInfo>
#include <QRegularExpression>

QString ChosenAddress(const QHostInfo& info)
{
    if (info.error() != QHostInfo::NoError)
        return QString();
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    // With no IPv4 address among the answers, the first address of another kind is used, as for an
    // IPv6-only name.
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

HostLookup::HostLookup(ServerListModel* servers)
    : QObject(servers)
    , servers_(servers)
{
}

HostLookup::~HostLookup()
{
    for (const int id : qAsConst(pending_))
        QHostInfo::abortHostLookup(id);
}

void HostLookup::Start()
{
    for (int row = 0; row < servers_->Count(); ++row) {
        const ServerRecord& record = servers_->Record(row);
        // Names already pending are skipped, so rows sharing a host share one lookup; rows marked
        // not found are not retried here.
        if (!record.ip.isEmpty() || record.host.isEmpty() || record.hostNotFound || pending_.contains(record.host))
            continue;
        const QString host = record.host;
        // Inserted before the call: an answer may come back at once.
        pending_.insert(host, -1);
        const int id = QHostInfo::lookupHost(host, this, [this, host](const QHostInfo& info) { Finish(host, info); });
        // If Finish already ran, the name is gone and must not be put back with a stale id.
        if (pending_.contains(host))
            pending_[host] = id;
    }
}

void HostLookup::Finish(const QString& host, const QHostInfo& info)
{
    pending_.remove(host);
    const QString address = ChosenAddress(info);
    if (address.isEmpty()) {
        // The name comes from a downloaded list: one short line in the log.
        QString shown = host.left(255);
        // Control characters become "?", so a name cannot break the log line.
        shown.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral("?"));
        WriteRuntimeLog(
            QStringLiteral("Server host name %1 could not be looked up: %2")
                .arg(shown, info.error() == QHostInfo::NoError ? QStringLiteral("no address") : info.errorString()));
    }
    // The rows are looked for now: the list may have been reloaded since.
    for (int row = 0; row < servers_->Count(); ++row) {
        const ServerRecord& record = servers_->Record(row);
        // Rows that got an address meanwhile are left alone.
        if (!record.ip.isEmpty() || record.host != host)
            continue;
        if (address.isEmpty())
            servers_->SetHostNotFound(row);
        else
            servers_->SetLookedUpAddress(row, address);
    }
    emit finished(host, !address.isEmpty());
}
