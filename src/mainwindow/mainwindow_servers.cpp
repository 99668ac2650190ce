// Server list entry points of the main window: thin glue over the list
// reading and download, the model and the tree in src/servers, and the
// latency test in src/latency.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "globalconfig.h"
#include "hostlookup.h"
#include "latencyprober.h"
#include "serverlistbuilder.h"
#include "serverlistfile.h"
#include "serverlistmodel.h"
#include "serverlistupdate.h"
#include "serversortmodel.h"
#include "settingkeys.h"
#include "sortheaderview.h"

#include <malloc.h>

void MainWindow::SetUpServerTree()
{
    servers_ = new ServerListModel(this);
    serverOrder_ = new ServerSortModel(servers_, this);
    prober_ = new LatencyProber(serverOrder_, this);
    hostLookup_ = new HostLookup(servers_);
    connect(prober_, &LatencyProber::passClosed, this, &MainWindow::probePassClosed);

    ServerListView* tree = ui->proxyList;
    auto* header = new CSortHeaderView(Qt::Horizontal, tree);
    header->setSortIndicatorShown(false);
    tree->setHeader(header);
    tree->setModel(serverOrder_);
    ConfigureServerTree(tree, g_config.debugMode);
    connect(tree, &ServerListView::connectClicked, this, &MainWindow::OnConnectClicked);
}

void MainWindow::LoadServerList()
{
    // The download turns the event loop; a second load meanwhile would
    // download again and rebuild under the first.
    if (loadingServerList_)
        return;
    loadingServerList_ = true;

    // Without a download ahead, the old rows can go before the new ones are
    // read: a reload then never holds two lists at once.
    if (keptServers_.received)
        servers_->Reset({});
    QVector<ServerRecord> records = GatherServers(g_config.dataDir, keptServers_, this);
    servers_->Reset({});
    records = ShownServers(std::move(records));
    AttachFlags(records);
    const QStringList countries = CountriesOf(records);
    servers_->Reset(std::move(records));
    FillCountryBox(ui->countryBox, countries);
    hostLookup_->Start();
    // Reading a list of 10,000 frees several MB of text and parse state at
    // once; without this the heap keeps them for the rest of the run.
    malloc_trim(0);

    loadingServerList_ = false;
}

void MainWindow::OnCountryChosen(int index)
{
    g_settings.Set(settingkeys::kCountryFilter, ui->countryBox->itemText(index));
    SaveSettings();
}
