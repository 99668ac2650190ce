#include "traynotice.h"

#include "runtimelog.h"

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
    // A balloon is gone after seconds, and never seen without a tray: the
    // log keeps what it said.
    WriteRuntimeLog(QStringLiteral("Notice: %1: %2")
                        .arg(notice.title, QString(notice.text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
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
