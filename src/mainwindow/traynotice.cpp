#include "traynotice.h"

namespace traynotice {
namespace {

std::function<void(const Notice&)>& Observer()
{
    static std::function<void(const Notice&)> observer;
    return observer;
}

} // namespace

void Show(QSystemTrayIcon* icon, const Notice& notice)
{
    if (Observer())
        Observer()(notice);
    if (icon)
        icon->showMessage(notice.title, notice.text, notice.icon, notice.durationMs);
}

void SetObserver(std::function<void(const Notice&)> observer)
{
    Observer() = std::move(observer);
}

} // namespace traynotice
