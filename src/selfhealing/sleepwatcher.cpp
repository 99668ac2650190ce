#include "sleepwatcher.h"

#include <QString>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

} // namespace

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    QDBusConnection connection(bus);
    // The service name makes the bus deliver only what the owner of
    // login1 sends; any other client of the bus can send the same signal.
    watching_ = connection.isConnected()
        && connection.connect(kService, kPath, kInterface, kSignal, this, SLOT(OnPrepareForSleep(bool)));
}

void SleepWatcher::OnPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit resumed();
}
