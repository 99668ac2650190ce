// Fetching one text resource by HTTP GET while the GUI stays alive.
#pragma once

#include <QString>
#include <QtGlobal>

class QProgressDialog;

// Bodies above this size are refused, far above any list the program
// fetches: a broken or hostile server must not exhaust the client's memory.
constexpr qint64 kDownloadBodyCap = 32 * 1024 * 1024;

// A download that receives fewer than kDownloadMinProgressBytes of its body
// within this long has stalled and fails: a host that accepts and then says
// nothing, or trickles a byte a second, must not hold up the program.
constexpr int kDownloadStallMs = 30000;
constexpr qint64 kDownloadMinProgressBytes = 1024;
// The stall limit in force (tests shorten it); 0 or less restores 30 s.
int DownloadStallMs();
void SetDownloadStallMs(int ms);

// GETs `url` (parsed leniently) with the headers "User-Agent: ie" and
// "Accept-Encoding: identity", without following redirects, and returns the
// body decoded as UTF-8 up to its first NUL byte.
//
// Only a 2xx reply with a non-empty, uncompressed body counts: an error
// page, a redirect, a reply with a Content-Encoding (sent although identity
// was asked for; never inflated) or a body above `maxBodyBytes` gives "".
// The body is held as it arrives and the reply is dropped as soon as it
// passes the cap, so memory stays bounded whatever the server sends.
//
// The wait is a local event loop that the reply's signals end. With a
// `dialog` (owned and shown by the caller) a 10 ms timer raises the dialog's
// maximum and value by one per tick as a busy indicator, and cancelling (or
// destroying) the dialog ends the wait at once; the label becomes
// "Downloading: <url>" unless the caller had set one. Without a dialog the
// wait lasts at most `timeoutMs`. Either way a stall ends it.
//
// The text is "" when cancelled (nothing logged), or when it timed out,
// stalled, failed, was refused or was empty (each of these logged in the
// runtime log and named by the error).
struct [[nodiscard]] DownloadResult {
    QString text; // the body; empty unless it worked
    QString error; // why it failed; empty when it worked or was cancelled
    bool cancelled = false;

    bool Ok() const { return !cancelled && error.isEmpty(); }
};
DownloadResult DownloadHttpFile(
    const QString& url, QProgressDialog* dialog, int timeoutMs = 60000, qint64 maxBodyBytes = kDownloadBodyCap);
