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
bool WriteUtf8File(const QString& path, const QString& text, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ReplaceFileSafely(path, text.toUtf8(), error);
}

} // namespace

QStringList RulesHosts()
{
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList hosts = qEnvironmentVariable("TARNWICK_RULES_HOSTS").split(blanks, Qt::SkipEmptyParts);
    if (hosts.isEmpty())
        hosts = QString::fromUtf8(buildconfig::kRulesHosts).split(blanks, Qt::SkipEmptyParts);
    return hosts.mid(0, 2);
}

QStringList RulesListUrls()
{
    QStringList urls;
    for (QString host : RulesHosts()) {
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        urls << host + QStringLiteral("/user/rules.php");
    }
    return urls;
}

bool DownloadRulesList(const QStringList& urls, const QString& rulesFile, QWidget* boxParent)
{
    QProgressDialog dialog(Tr("Updating Rules..."), Tr("cancel"), 0, 10000);
    QString text;
    for (const QString& url : urls) {
        text = DownloadHttpFile(url, &dialog);
        if (!text.isEmpty() || dialog.wasCanceled())
            break;
    }

    bool written = false;
    if (text.isEmpty()) {
        modalboxes::Information(boxParent, Tr("Update Rules List failed"),
            Tr("Update Rules List failed, Please check your network connection and restart Tarnwick again."));
    } else {
        QString why;
        written = WriteUtf8File(rulesFile, text, &why);
        if (!written) {
            WriteRuntimeLog(QStringLiteral("Write %1 failed: %2").arg(rulesFile, why));
            modalboxes::Information(boxParent, Tr("Update Rules List failed"),
                Tr("The rules list could not be saved: %1").arg(why));
        }
    }
    dialog.close();
    return written;
}
