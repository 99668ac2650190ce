// Fetching one text resource by HTTP GET while the GUI stays alive.
#pragma once

#include <QString>
#include <QtGlobal>

class QProgressDialog;

// Bodies above this size are refused, far above any list the program
// fetches: a broken or hostile server must not exhaust the client's memory.
constexpr qint64 kDownloadBodyCap = 32 * 1024 * 1024;

// GETs `url` (parsed leniently) with the single header "User-Agent: ie",
// without following redirects and without looking at the status code, and
// returns the body decoded as UTF-8 up to its first NUL byte.
//
// With a `dialog` (owned and shown by the caller) the wait pumps events every
// 10 ms, raising the dialog's maximum and value by one per tick as a busy
// indicator, and ends when the user cancels; the label becomes
// "Downloading: <url>" unless the caller had set one. Without a dialog a
// local event loop waits at most `timeoutMs`.
//
// Returns "" when cancelled (nothing logged), timed out, failed, empty, or
// larger than `maxBodyBytes` (each of these logged in the runtime log).
QString DownloadHttpFile(
    const QString& url, QProgressDialog* dialog, int timeoutMs = 60000, qint64 maxBodyBytes = kDownloadBodyCap);
