/*
 * Resolves the rules hosts from the environment or the build default and turns them into
 * rules-list URLs. The list is fetched by trying each URL in order under one progress dialog, and
 * the body is written through ReplaceFileSafely. A failure at either stage shows an information
 * box and comes back as a failed WriteResult.
 */
#include "rulesdownload.h"

#include "buildconfig.h"
#include "download.h"
#include "modalboxes.h"
#include "runtimelog.h"
#include "safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRegularExpression>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// All or nothing: the service never sees a half-written list, and a link
// or device at its place is never written through.
WriteResult WriteUtf8File(const QString& path, const QString& text)
{
    // Creates the data folder when it does not exist yet, for example on the first run, so that
    // the replace has a directory to write into.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString why;
    if (!ReplaceFileSafely(path, text.toUtf8(), &why))
        return WriteResult::Failed(why);
    return WriteResult::Done();
}

} // namespace

QStringList RulesHosts()
{
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    // For example, "  a  b c " splits into three words, and mid(0, 2) keeps only a and b.
    QStringList hosts = qEnvironmentVariable("TARNWICK_RULES_HOSTS").split(blanks, Qt::SkipEmptyParts);
    if (hosts.isEmpty())
        hosts = QString::fromUtf8(buildconfig::kRulesHosts).split(blanks, Qt::SkipEmptyParts);
    return hosts.mid(0, 2);
}

QStringList RulesListUrls()
{
    QStringList urls;
    for (QString host : RulesHosts()) {
        // Trailing slashes are chopped, so "host/" and "host" both give host + "/user/rules.php"
        // without a double slash.
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        urls << host + QStringLiteral("/user/rules.php");
    }
    return urls;
}

WriteResult DownloadRulesList(const QStringList& urls, const QString& rulesFile, QWidget* boxParent)
{
    QProgressDialog dialog(Tr("Updating Rules..."), Tr("cancel"), 0, 10000);
    // The result starts as a failure, so an empty URL list goes straight to the failure box with
    // this reason.
    DownloadResult got { QString(), QStringLiteral("no address to fetch the rules list from"), false };
    for (const QString& url : urls) {
        got = DownloadHttpFile(url, &dialog);
        // Cancelling stops the loop: no further address is tried, and the failure reason becomes
        // "cancelled".
        if (got.Ok() || got.cancelled)
            break;
    }

    WriteResult result = WriteResult::Done();
    if (!got.Ok()) {
        modalboxes::Information(boxParent, Tr("Update Rules List failed"),
            Tr("Update Rules List failed, Please check your network connection and restart Tarnwick again."));
        result = WriteResult::Failed(got.cancelled ? QStringLiteral("cancelled") : got.error);
    } else if (const WriteResult written = WriteUtf8File(rulesFile, got.text); !written) {
        WriteRuntimeLog(QStringLiteral("Write %1 failed: %2").arg(rulesFile, written.Error()));
        modalboxes::Information(boxParent, Tr("Update Rules List failed"),
            Tr("The rules list could not be saved: %1").arg(written.Error()));
        result = written;
    }
    dialog.close();
    return result;
}
