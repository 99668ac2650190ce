/*
 * Feeds NetworkEvents from the platform layer. The watcher's descriptor, or its event handle on
 * Windows, wakes TakeChanges through a notifier, which emits networkChanged. A SleepWatcher on the
 * system bus forwards resumed. When neither notifier can be made, the watcher is stopped and only
 * sleep is watched.
 */
#include "systemnetworkevents.h"

#include "sleepwatcher.h"

#include <QDBusConnection>
#include <QSocketNotifier>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

SystemNetworkEvents::SystemNetworkEvents(QObject* parent)
    : NetworkEvents(parent)
    , watcher_(new platform::NetworkChangeWatcher)
{
    // A watcher with no usable descriptor falls through to the event-handle branch on Windows, and
    // elsewhere to Stop.
    if (watcher_->Start() && watcher_->Descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(watcher_->Descriptor(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &SystemNetworkEvents::TakeChanges);
        notifier_ = notifier;
#ifdef Q_OS_WIN
    } else if (watcher_->IsWatching() && watcher_->EventHandle()) {
        auto* notifier = new QWinEventNotifier(watcher_->EventHandle(), this);
        connect(notifier, &QWinEventNotifier::activated, this, &SystemNetworkEvents::TakeChanges);
        notifier_ = notifier;
#endif
    } else {
        watcher_->Stop();
    }
    sleep_ = new SleepWatcher(QDBusConnection::systemBus(), this);
    connect(sleep_, &SleepWatcher::resumed, this, &NetworkEvents::resumed);
}

SystemNetworkEvents::~SystemNetworkEvents()
{
    // Members are destroyed after this body and QObject children only later still, so without this
    // line the notifier would outlive watcher_.
    delete notifier_; // before the descriptor it watches is closed
    notifier_ = nullptr;
}

platform::NetworkPath SystemNetworkEvents::CurrentPath() const
{
    return platform::CurrentNetworkPath();
}

bool SystemNetworkEvents::WatchesNetwork() const
{
    return notifier_ != nullptr;
}

bool SystemNetworkEvents::WatchesSleep() const
{
    return sleep_->IsWatching();
}

void SystemNetworkEvents::TakeChanges()
{
    // Emits only when the watcher's own TakeChanges reports true.
    if (watcher_->TakeChanges())
        emit networkChanged();
}
