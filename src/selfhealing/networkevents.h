// Where the client learns that the network may have changed under it: the
// machine's addresses or default routes changed, or it woke from sleep.
// SystemNetworkEvents is the real source; tests give their own.
#pragma once

#include "platform/platform.h"

#include <QObject>

class NetworkEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The way out as it is now.
    virtual platform::NetworkPath CurrentPath() const = 0;

signals:
    // Addresses or default routes changed (many changes may come as one).
    void networkChanged();
    // The machine woke from sleep.
    void resumed();
};
