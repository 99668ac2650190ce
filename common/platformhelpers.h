// Small helpers over the platform layer and Qt, used all over the client.
#pragma once

#include "writeresult.h"

#include <QColor>
#include <QString>
#include <cstdint>

class QWidget;

// The file version of `path` as "a.b.c.d" into `buffer` (128 bytes, zero
// filled by the caller). False when the file has no version.
bool GetFileVersionString(const char* path, char* buffer);
// The version of the running executable, "" when it has none.
QString GetAppVersion();
// True when a 32-bit program runs on 64-bit Windows.
bool IsWow64();
// True when the operating system is 64-bit (chooses the 32/64-bit scripts).
bool Is64BitSystem();

// The session autostart entry named `name`.
bool IsAutoStart(const QString& name);
// `path` empty: the running executable. A failure names the entry that
// could not be written or removed.
WriteResult SetAutoStart(const QString& name, const QString& path = QString());
// A missing entry is no failure.
WriteResult RemoveAutoStart(const QString& name);
// Sets or removes the entry of the running executable as the user chose;
// a failure is also logged.
WriteResult ChooseAutoStart(const QString& name, bool on);

// A modal information box titled "<application name> Message", over the
// dialog or window in use.
void ShowMessage(const QString& text);
// A modal Yes/No question; false only for No (Escape and close give No).
bool AskYesNo(const QString& text, bool defaultNo);
// A solid window background of `color` for `widget`.
void SetBackgroundColor(QWidget* widget, const QColor& color);
// "%1 KB", "%1 MB" or "%1 GB" for a byte count.
QString FormatSize(std::uint32_t bytes);
// Opens a web address with the user's browser ("open" verb, shown). When
// nothing can open it, logs that and tells the user the address. False for
// an empty address, which is neither opened nor reported.
bool OpenInBrowser(const QString& url);
