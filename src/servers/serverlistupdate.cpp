/*
 * Assembles the servers for one load: the local list file, then a download kept in KeptServerList
 * so later loads skip the network. ShownServers then filters and caps the result for the tree.
 * Download URLs come from whitespace-separated bases, taken from an environment variable or the
 * build setting, each joined to its fixed path. DownloadServerList tries the second source only
 * when the first yields no usable server.
 */
#include "serverlistupdate.h"

#include "buildconfig.h"
#include "download.h"
#include "flagicons.h"
#include "modalboxes.h"
#include "programfolder.h"
#include "runtimelog.h"
#include "serverlistfile.h"
#include "textfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QHash>

namespace {

const char kFirstPath[] = "/folder2/proxys2.xml";
const char kSecondPath[] = "/user/servers7.php";

QString SourceUrl(const QStringList& bases, int which, const char* path)
{
    // A missing base gives an empty URL, which Download answers with empty text and no request.
    if (which >= bases.size())
        return QString();
    QString base = bases.at(which);
    // Trailing slashes are removed so the path's own leading slash is not doubled after the base.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

QString Download(const QString& url, QProgressDialog* dialog)
{
    if (url.isEmpty())
        return QString();
    // A failure is logged by the download; its empty text sends the caller
    // on to the other source, then to the failure box.
    return DownloadHttpFile(url, dialog).text;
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
    list.servers = ParseServerList(list.text);
    // The parsed servers are counted, so a source answering with non-list text, or only hidden or
    // country-less entries, counts as failed.
    if (CountUsableServerEntries(list.servers) < 1) {
        list.text = Download(sources.second, &dialog);
        list.servers = ParseServerList(list.text);
        if (CountUsableServerEntries(list.servers) < 1) {
            dialog.hide();
            modalboxes::Information(boxParent, QCoreApplication::translate("MainWindow", "Update Server List failed"),
                QCoreApplication::translate("MainWindow",
                    "Update Server List failed, Please check your network "
                    "connection and restart Tarnwick again."));
        }
    }
    return list;
}

QVector<ServerRecord> GatherServers(const QString& dataDir, KeptServerList& kept, QWidget* boxParent)
{
    QVector<ServerRecord> servers = ParseServerList(ReadLocalServerList(dataDir));
    if (!kept.received) {
        // The text itself goes: the servers read from it are all a later
        // load needs, at a fraction of its size.
        DownloadedServerList downloaded = DownloadServerList(ServerListSources::FromEnvironment(), boxParent);
        // Any non-empty text sets received, usable or not, so an unusable answer still stops later
        // downloads.
        kept.received = !downloaded.text.isEmpty();
        kept.servers = std::move(downloaded.servers);
    }
    // The kept servers are appended to a fresh local parse each load, so local entries always come
    // first.
    servers += kept.servers;
    return servers;
}

QVector<ServerRecord> ShownServers(QVector<ServerRecord> servers)
{
    const QString imageFolder = ProgramFile(QStringLiteral("data/config/"));
    QHash<QString, QString> imagePaths; // one copy of each flag's path
    int shown = 0;
    for (ServerRecord& server : servers) {
        if (IsHiddenServer(server))
            continue;
        // Only non-hidden servers count toward the cap because hidden ones are skipped before this
        // check.
        if (shown >= kMaxServerRows) {
            WriteRuntimeLog(QStringLiteral("Server list too long: showing its first %1 servers.").arg(kMaxServerRows));
            break;
        }
        if (!server.image.isEmpty()) {
            // operator[] inserts an empty path the first time a name is seen. FlagPicturePath
            // therefore runs once per distinct name, and every record with that name gets the same
            // string.
            QString& path = imagePaths[server.image];
            if (path.isEmpty())
                path = FlagPicturePath(imageFolder, server.image);
            server.image = path;
        }
        // shown never exceeds the loop position, so each kept server moves into a slot already
        // visited.
        servers[shown++] = std::move(server);
    }
    // resize drops the tail left by skipped and capped entries, and squeeze releases the unused
    // capacity.
    servers.resize(shown);
    servers.squeeze();
    return servers;
}
