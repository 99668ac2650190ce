// Set-up shared by the redirect tests: the configuration and the settings
// store inside the test's own fresh home, files written and read as bytes,
// and message boxes answered by the test instead of a user.
#pragma once

#include "globalconfig.h"
#include "modalboxes.h"
#include "startupsteps.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QList>
#include <QMouseEvent>
#include <QString>
#include <QStringList>

namespace redirecttest {

// Sends a mouse event to the header as the window system would.
inline void SendMouse(
    QHeaderView* header, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, header->viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &event);
}

// Moves onto `pos` first, so the header picks its cursor, then clicks.
inline void ClickHeader(QHeaderView* header, QPoint pos)
{
    SendMouse(header, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
    SendMouse(header, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    SendMouse(header, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline QString SettingsPath()
{
    return g_config.dataDir + QStringLiteral("/appconfig.xml");
}

// g_config with the per-user folder under the test's home, and its
// "config" folder present.
inline void SetUpConfig()
{
    SetConfigDefaults();
    QDir().mkpath(g_config.dataDir + QStringLiteral("/config"));
}

// An empty settings store bound to its file, as on a first start.
inline void ResetSettings()
{
    QFile::remove(SettingsPath());
    g_settings.Load(SettingsPath());
}

// The store as saved on disk (not as held in memory).
inline QString SavedSetting(const QString& key)
{
    CVars saved;
    saved.Load(SettingsPath());
    return saved.Values().value(key);
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A null array when the file cannot be read.
inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

// Answers every message box with `answer` and keeps what was asked.
class BoxRecorder {
public:
    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer_(answer)
    {
        modalboxes::SetAnswerer([this](const modalboxes::Request& request) {
            requests.append(request);
            return answer_;
        });
    }
    ~BoxRecorder() { modalboxes::SetAnswerer({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
    QStringList Texts() const
    {
        QStringList texts;
        for (const modalboxes::Request& request : requests)
            texts.append(request.text);
        return texts;
    }

    QList<modalboxes::Request> requests;

private:
    QMessageBox::StandardButton answer_;
};

} // namespace redirecttest
