/*
 * Runs the update query and turns its reply into a version worth offering. UpdateQueryUrl picks
 * the address, Query downloads it, and PublishedVersionOfReply takes the reply's first line.
 * IsNewerVersion then compares that line with the running version through VersionNumber. The
 * single UpdateCheck of the process keeps the newest version found across queries.
 */
#include "updatecheck.h"

#include "buildconfig.h"
#include "download.h"

#include <QProgressDialog>
#include <QStringList>

QString UpdateQueryUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_UPDATE_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QString::fromUtf8(buildconfig::kUpdateUrl);
}

qint64 VersionNumber(const QString& text)
{
    const QString version = text.toLower().trimmed();
    if (version.isEmpty())
        return 0;
    const QStringList parts = version.split(QLatin1Char('.'));
    static const qint64 weights[] = { 1000, 100, 10, 1 };
    qint64 number = 0;
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const int part = parts.at(i).toInt(&ok, 10);
        if (ok)
            number += weights[i] * part;
    }
    return number;
}

bool IsNewerVersion(const QString& published, const QString& running)
{
    if (published.size() < 2)
        return false;
    return VersionNumber(running) / 10 < VersionNumber(published) / 10;
}

QString PublishedVersionOfReply(const QString& body)
{
    const int end = body.indexOf(QLatin1Char('\n'));
    return (end < 0 ? body : body.left(end)).trimmed();
}

const QString& UpdateCheck::Query(QProgressDialog* dialog, const QString& runningVersion)
{
    const DownloadResult reply = DownloadHttpFile(UpdateQueryUrl(), dialog);
    // The dialog closes whether or not the download worked.
    if (dialog)
        dialog->close();
    // No answer (logged by the download) finds nothing newer.
    if (!reply.Ok())
        return latest_;
    const QString published = PublishedVersionOfReply(reply.text);
    if (IsNewerVersion(published, runningVersion))
        latest_ = published;
    return latest_;
}

UpdateCheck& ProcessUpdateCheck()
{
    // Built on the first call and kept until the process ends, so the version found outlives any
    // dialog that asked for it.
    static UpdateCheck check;
    return check;
}
