// Resume from sleep, as the login manager announces it on the system bus:
// logind's PrepareForSleep(false). Without a system bus (or without logind)
// nothing is watched and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QObject>

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Watches `bus` (the system bus in the client, a private one in tests).
    explicit SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    // True when the bus took the subscription.
    bool IsWatching() const { return watching_; }

signals:
    void resumed();

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    bool watching_ = false;
};
