// Looks up, in the background, the rows of the server list that give only a
// host name. A row found gets the address (and is then probed and connected
// like any other); a row whose name does not resolve says so. The window
// never waits for a lookup.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QHostInfo;
class ServerListModel;

class HostLookup : public QObject {
    Q_OBJECT
public:
    // Works on the rows of `servers`; lives as long as it (its child).
    explicit HostLookup(ServerListModel* servers);
    ~HostLookup() override;

    // Starts a lookup of every name that rows without an address give and
    // is not being looked up yet. Call it when the list has been loaded.
    void Start();
    // Whether any name is still being looked up.
    bool HasPending() const { return !pending_.isEmpty(); }

signals:
    // A lookup ended; the rows with that name have been updated.
    void finished(const QString& host, bool found);

private:
    void Finish(const QString& host, const QHostInfo& info);

    ServerListModel* servers_;
    QHash<QString, int> pending_; // name -> lookup id
};

// The address a row takes from a lookup's answer: the first IPv4 address
// (the probes speak IPv4), else the first one of any kind; empty for none.
QString ChosenAddress(const QHostInfo& info);
