// The real source of network events: the platform layer's change watcher
// (rtnetlink on Linux), and resume from sleep over the system bus where
// there is one.
#pragma once

#include "networkevents.h"

#include <memory>

class SleepWatcher;

class SystemNetworkEvents : public NetworkEvents {
    Q_OBJECT
public:
    explicit SystemNetworkEvents(QObject* parent = nullptr);
    ~SystemNetworkEvents() override;

    platform::NetworkPath CurrentPath() const override;

    // What is watched, for the log: the network, and sleep.
    bool WatchesNetwork() const;
    bool WatchesSleep() const;

private:
    void TakeChanges();

    std::unique_ptr<platform::NetworkChangeWatcher> watcher_;
    QObject* notifier_ = nullptr; // watches the watcher's descriptor or event
    SleepWatcher* sleep_ = nullptr;
};
