#include "platformhelpers.h"

#include "modalboxes.h"
#include "runtimelog.h"

#include "platform/platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string Native(const QString& text)
{
    return text.toStdString();
}

// The dialog or window the user is working in: a box opens over it. When
// none of ours is active (the user is in another program), the box still
// belongs over our window that shows, never lost in the middle of the screen.
QWidget* ActiveParent()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    const auto shows = [](const QWidget* window) { return window->isVisible() && !window->isMinimized(); };
    // A window just hidden (gone to the tray) can still count as active.
    QWidget* active = QApplication::activeWindow();
    if (active && shows(active))
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (shows(window) && window->windowType() == Qt::Window)
            return window;
    }
    return nullptr;
}

} // namespace

bool GetFileVersionString(const char* path, char* buffer)
{
    if (!path || !buffer)
        return false;
    std::string version;
    if (!platform::FileVersion(path, version))
        return false;
    constexpr std::size_t kBufferSize = 128;
    const std::size_t length = std::min(version.size(), kBufferSize - 1);
    std::memcpy(buffer, version.data(), length);
    buffer[length] = '\0';
    return true;
}

QString GetAppVersion()
{
    char buffer[128] = {};
    GetFileVersionString(platform::ExecutablePath().c_str(), buffer);
    return QString::fromLatin1(buffer);
}

bool IsWow64()
{
    return platform::IsWow64();
}

bool Is64BitSystem()
{
    return platform::Is64BitSystem();
}

bool IsAutoStart(const QString& name)
{
    if (name.isEmpty())
        return false;
    return platform::HasAutoStart(Native(name));
}

WriteResult SetAutoStart(const QString& name, const QString& path)
{
    QString program = path.isEmpty() ? QString::fromStdString(platform::ExecutablePath()) : path;
    if (platform::PathSeparator() == '\\')
        program.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (platform::SetAutoStart(Native(name), Native(program)))
        return WriteResult::Done();
    return WriteResult::Failed(QStringLiteral("could not write the login start entry %1")
                                   .arg(QString::fromStdString(platform::AutoStartLocation(Native(name)))));
}

WriteResult RemoveAutoStart(const QString& name)
{
    if (platform::RemoveAutoStart(Native(name)))
        return WriteResult::Done();
    return WriteResult::Failed(QStringLiteral("could not remove the login start entry %1")
                                   .arg(QString::fromStdString(platform::AutoStartLocation(Native(name)))));
}

WriteResult ChooseAutoStart(const QString& name, bool on)
{
    WriteResult result = on ? SetAutoStart(name) : RemoveAutoStart(name);
    if (!result)
        WriteRuntimeLog(QStringLiteral("Start at login not changed: %1").arg(result.Error()));
    return result;
}

void ShowMessage(const QString& text)
{
    modalboxes::Request request;
    request.kind = modalboxes::Request::About;
    request.title = QCoreApplication::applicationName() + QStringLiteral(" Message");
    request.text = text;
    modalboxes::Show(ActiveParent(), request);
}

bool AskYesNo(const QString& text, bool defaultNo)
{
    modalboxes::Request request;
    request.kind = modalboxes::Request::Question;
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = defaultNo ? QMessageBox::No : QMessageBox::Yes;
    return modalboxes::Show(ActiveParent(), request) != QMessageBox::No;
}

void SetBackgroundColor(QWidget* widget, const QColor& color)
{
    if (!widget)
        return;
    widget->setAutoFillBackground(true);
    QPalette palette;
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette.setBrush(group, QPalette::Window, QBrush(color));
    widget->setPalette(palette);
}

QString FormatSize(std::uint32_t bytes)
{
    constexpr std::uint64_t kGiga = 1ull << 30;
    constexpr std::uint64_t kMega = 1ull << 20;
    constexpr std::uint64_t kKilo = 1ull << 10;
    std::uint64_t divisor = kKilo;
    const char* unit = " KB";
    if (bytes > kGiga) {
        divisor = kGiga;
        unit = " GB";
    } else if (bytes > kMega) {
        divisor = kMega;
        unit = " MB";
    }
    // Hundredths, cut, written without trailing zeros: "1.5", "1023.99",
    // "0". A statistics tick writes thousands of these, so no floating
    // point and no intermediate strings.
    const std::uint64_t hundredths = std::uint64_t(bytes) * 100 / divisor;
    char text[32];
    char* end = text + std::snprintf(text, 24, "%llu", static_cast<unsigned long long>(hundredths / 100));
    const unsigned fraction = unsigned(hundredths % 100);
    if (fraction != 0) {
        *end++ = '.';
        *end++ = char('0' + fraction / 10);
        if (fraction % 10 != 0)
            *end++ = char('0' + fraction % 10);
    }
    for (const char* u = unit; *u; ++u)
        *end++ = *u;
    return QString::fromLatin1(text, int(end - text));
}

bool OpenInBrowser(const QString& url)
{
    // No address (a branding file without one) is nothing to open, and no
    // reason to tell the user that no program could open it.
    if (url.isEmpty())
        return false;
    if (platform::OpenUrl(Native(url)))
        return true;
    // No opener (xdg-open) to hand the page to: the user still learns where
    // it is.
    WriteRuntimeLog(QStringLiteral("No program could open the web page %1").arg(url));
    ShowMessage(QCoreApplication::translate(
        "OpenInBrowser", "No program to open web pages was found. Please open this address in your web browser:\n%1")
                    .arg(url));
    return false;
}
