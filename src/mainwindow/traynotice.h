// Tray balloons of the main window. Tests watch them through an observer,
// since a balloon leaves no trace a test could read back.
#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace traynotice {

struct Notice {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    int durationMs = 0;
};

// Shows the balloon on `icon` (when there is one) and tells the observer.
void Show(QSystemTrayIcon* icon, const Notice& notice);

// Receives every notice shown from now on; an empty function stops that.
void SetObserver(std::function<void(const Notice&)> observer);

} // namespace traynotice
