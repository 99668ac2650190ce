// Server list entry points of the main window: thin glue over the list
// reading, download, row building and row widgets in src/servers.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "globalconfig.h"
#include "serveraddressindex.h"
#include "serverlistfile.h"
#include "serverlistupdate.h"
#include "serverrows.h"
#include "servertree.h"
#include "sortheaderview.h"

void MainWindow::SetUpServerTree()
{
    QTreeWidget* tree = ui->proxyList;
    auto* header = new CSortHeaderView(Qt::Horizontal, tree);
    header->setSortIndicatorShown(false);
    tree->setHeader(header);
    ConfigureServerTree(tree, g_config.debugMode);
    // Both follow the tree's header and rows, so they come after the header.
    serverRows = new ServerRows(tree, this, SLOT(OnConnectBtn()));
    serverIndex = new ServerAddressIndex(tree);
}

void MainWindow::LoadServerList()
{
    // The download turns the event loop; a second load meanwhile would
    // download again and rebuild under the first.
    static bool loading = false;
    if (loading)
        return;
    loading = true;

    // Without a download ahead, the old rows can go before the new ones are
    // read: a reload then never holds two lists at once.
    if (!serverListText.isEmpty())
        ui->proxyList->clear();
    XmlEntryList entries = GatherServerEntries(g_config.dataDir, serverListText, this);
    ServerTreeBuilder(ui->proxyList, ui->countryBox).Rebuild(ShownServerEntries(std::move(entries)));
    // The rows on screen get their widgets before the window paints again.
    serverRows->Rebind();

    loading = false;
}

int MainWindow::CountUsableServers(const QString& text)
{
    return CountUsableServerEntries(text);
}

void MainWindow::AddServerItem(const XmlEntry& entry)
{
    ServerTreeBuilder(ui->proxyList, ui->countryBox).Append(entry);
}

void MainWindow::on_countryBox_currentIndexChanged(const QString& text)
{
    if (initializing)
        return;
    g_settings[QStringLiteral("countryfilter")] = text;
    SaveSettings();
}
