// The update query: asks the vendor's web service which version is
// published and remembers it when it is newer than the running program.
//
// The query is a plain HTTP GET of UpdateQueryUrl(). The reply body is text
// whose first line is the published version, four dot-separated decimal
// numbers such as "1.2.3.4"; whatever follows the first line is ignored.
#pragma once

#include <QString>

class QProgressDialog;

// The address of the query: the build-time setting, unless the environment
// variable TARNWICK_UPDATE_URL names another.
QString UpdateQueryUrl();

// "a.b.c.d" as 1000a + 100b + 10c + d, after lower-casing and trimming; a
// missing part, or one that is no decimal number, counts 0.
qint64 VersionNumber(const QString& text);

// Whether `published` is newer than `running`; the fourth part never
// decides, and a published text of fewer than two characters never wins.
bool IsNewerVersion(const QString& published, const QString& running);

// The published version in a reply body: its first line, trimmed.
QString PublishedVersionOfReply(const QString& body);

class UpdateCheck {
public:
    // The newest version a query found newer than the running program, ""
    // until one did. A failed query, or one that finds nothing newer, leaves
    // it as it was.
    const QString& LatestVersion() const { return latest_; }

    // Runs one query (the dialog shows progress and is closed at the end)
    // and returns LatestVersion().
    const QString& Query(QProgressDialog* dialog, const QString& runningVersion);

private:
    QString latest_;
};

// The one the settings dialog uses: it outlives every dialog.
UpdateCheck& ProcessUpdateCheck();
