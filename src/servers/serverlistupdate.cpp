#include "serverlistupdate.h"

#include "buildconfig.h"
#include "download.h"
#include "modalboxes.h"
#include "programfolder.h"
#include "runtimelog.h"
#include "serverlistfile.h"
#include "textfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSet>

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

// One shared copy of each distinct text, for as long as the pool lives.
class StringPool {
public:
    QString Intern(const QString& text)
    {
        const auto found = texts_.constFind(text);
        if (found != texts_.constEnd())
            return *found;
        texts_.insert(text);
        return text;
    }

private:
    QSet<QString> texts_;
};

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
    const QString dataCopy = ProgramFile(QStringLiteral("data/config/proxys.xml"));
    const QString userCopy = dataDir + QStringLiteral("/config/proxys.xml");
    QString text;
    if (QFile::exists(dataCopy))
        text = ReadTextFile(dataCopy);
    if (text.isEmpty() && !dataDir.isEmpty() && QFile::exists(userCopy))
        text = ReadTextFile(userCopy);
    return text;
}

DownloadedServerList DownloadServerList(const ServerListSources& sources, QWidget* boxParent)
{
    QProgressDialog dialog(QCoreApplication::translate("MainWindow", "Updating Server List..."),
        QCoreApplication::translate("MainWindow", "cancel"), 0, 10000);

    DownloadedServerList list;
    list.text = Download(sources.first, &dialog);
    list.entries = ParseServerList(list.text);
    if (CountUsableServerEntries(list.entries) < 1) {
        list.text = Download(sources.second, &dialog);
        list.entries = ParseServerList(list.text);
        if (CountUsableServerEntries(list.entries) < 1) {
            dialog.hide();
            modalboxes::Information(boxParent, QCoreApplication::translate("MainWindow", "Update Server List failed"),
                QCoreApplication::translate("MainWindow",
                    "Update Server List failed, Please check your network "
                    "connection and restart Tarnwick again."));
        }
    }
    return list;
}

XmlEntryList GatherServerEntries(const QString& dataDir, QString& keptText, QWidget* boxParent)
{
    XmlEntryList entries = ParseServerList(ReadLocalServerList(dataDir));
    if (keptText.isEmpty()) {
        DownloadedServerList downloaded = DownloadServerList(ServerListSources::FromEnvironment(), boxParent);
        keptText = downloaded.text;
        entries += downloaded.entries;
    } else {
        entries += ParseServerList(keptText);
    }
    return entries;
}

XmlEntryList ShownServerEntries(XmlEntryList entries)
{
    const QString imageKey = QStringLiteral("image");
    const QString imageFolder = ProgramFile(QStringLiteral("data/config/"));
    StringPool pool;
    XmlEntryList shown;
    shown.reserve(qMin(entries.size(), kMaxServerRows));
    for (XmlEntry& entry : entries) {
        if (IsHiddenServer(entry))
            continue;
        if (shown.size() >= kMaxServerRows) {
            WriteRuntimeLog(QStringLiteral("Server list too long: showing its first %1 servers.").arg(kMaxServerRows));
            break;
        }
        for (auto field = entry.begin(); field != entry.end(); ++field) {
            // An equal text keeps the map's order; only the copy is shared.
            const_cast<QString&>(field.key()) = pool.Intern(field.key());
            if (field.key() == imageKey && !field.value().isEmpty())
                field.value() = imageFolder + field.value();
            field.value() = pool.Intern(field.value());
        }
        shown.append(entry);
    }
    return shown;
}
