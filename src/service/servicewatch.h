// The window's hold on the local redirect service: one supervision step
// whenever the window asks (at start and on every statistics reading while
// a proxy is selected), the crash report, and the redirect module kept
// registered while a proxy is selected.
#pragma once

#include "contract/sharedata.h"

#include <QObject>

class QWidget;

class ServiceWatch : public QObject {
    Q_OBJECT

public:
    // `block` is the shared data block (null: none); `boxParent` carries the
    // rules download's failure box.
    ServiceWatch(const contract::ShareData* block, QWidget* boxParent, QObject* parent = nullptr);

    // Starts the service when it is not running (ServiceSupervisor's rules:
    // the rules list first, restarts counted, nested calls ignored).
    void EnsureRunning();
    // Tells the user what the service left in the block before it died.
    void ReportCrash();
    // While a proxy is selected, a redirect module that has gone is
    // registered again without a word; a failure is logged and the next
    // call tries again.
    void KeepModuleInstalled();

private:
    const contract::ShareData* block_;
    QWidget* boxParent_;
};
