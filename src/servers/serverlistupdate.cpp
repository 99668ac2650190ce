#include "serverlistupdate.h"

#include "buildconfig.h"
#include "download.h"
#include "modalboxes.h"
#include "serverlistfile.h"
#include "textfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressDialog>
#include <QRegularExpression>

namespace {

const char kFirstPath[] = "/folder2/proxys2.xml";
const char kSecondPath[] = "/user/servers7.php";

QString SourceUrl(const QStringList& bases, int which, const char* path)
{
    if (which >= bases.size())
        return QString();
    QString base = bases.at(which);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

QString Download(const QString& url, QProgressDialog* dialog)
{
    if (url.isEmpty())
        return QString();
    return DownloadHttpFile(url, dialog);
}

} // namespace

ServerListSources ServerListSources::FromBases(const QString& bases)
{
    const QStringList parts = bases.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return ServerListSources { SourceUrl(parts, 0, kFirstPath), SourceUrl(parts, 1, kSecondPath) };
}

ServerListSources ServerListSources::FromEnvironment()
{
    const QString overridden = qEnvironmentVariable("TARNWICK_LIST_HOSTS").trimmed();
    return FromBases(overridden.isEmpty() ? QString::fromUtf8(buildconfig::kListHosts) : overridden);
}

QString ReadLocalServerList(const QString& dataDir)
{
    const QString dataCopy = QStringLiteral("data/config/proxys.xml");
    const QString userCopy = dataDir + QStringLiteral("/config/proxys.xml");
    QString text;
    if (QFile::exists(dataCopy))
        text = ReadTextFile(dataCopy);
    if (text.isEmpty() && !dataDir.isEmpty() && QFile::exists(userCopy))
        text = ReadTextFile(userCopy);
    return text;
}

QString DownloadServerList(const ServerListSources& sources, QWidget* boxParent)
{
    QProgressDialog dialog(QCoreApplication::translate("MainWindow", "Updating Server List..."),
        QCoreApplication::translate("MainWindow", "cancel"), 0, 10000);

    QString text = Download(sources.first, &dialog);
    if (CountUsableServerEntries(text) < 1) {
        text = Download(sources.second, &dialog);
        if (CountUsableServerEntries(text) < 1) {
            dialog.hide();
            modalboxes::Information(boxParent, QCoreApplication::translate("MainWindow", "Update Server List failed"),
                QCoreApplication::translate("MainWindow",
                    "Update Server List failed, Please check your network "
                    "connection and restart Tarnwick again."));
        }
    }
    return text;
}

XmlEntryList ShownServerEntries(const QString& localText, const QString& downloadedText)
{
    XmlEntryList entries;
    ReadServerList(localText, entries);
    ReadServerList(downloadedText, entries);

    const QString imageKey = QStringLiteral("image");
    const QString imageFolder = QStringLiteral("data/config/");
    XmlEntryList shown;
    shown.reserve(qMin(entries.size(), kMaxServerRows));
    for (XmlEntry& entry : entries) {
        if (shown.size() >= kMaxServerRows)
            break;
        if (IsHiddenServer(entry))
            continue;
        auto image = entry.find(imageKey);
        if (image != entry.end() && !image->isEmpty())
            *image = imageFolder + *image;
        shown.append(entry);
    }
    return shown;
}
