// Connecting, disconnecting and changing the proxy, the change timer, and
// coming back to the last server at start.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "encryptionnotice.h"
#include "globalconfig.h"
#include "hostlookup.h"
#include "lspcontrol.h"
#include "modalboxes.h"
#include "platformhelpers.h"
#include "programfolder.h"
#include "proxyrecord.h"
#include "settingkeys.h"
#include "rulesblock.h"
#include "selfhealing.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"
#include "tickclock.h"
#include "trafficstatistics.h"
#include "traynotice.h"

#include <QAction>
#include <QSet>
#include <QTextDocument>
#include <QTimer>

namespace {

constexpr int kMsPerMinute = 60000;
constexpr int kFirstProbePassDelayMs = 800;
constexpr int kChangeBalloonMs = 10000;

const QString kIp = QStringLiteral("ip");
const QString kPort = QStringLiteral("port");
const QString kProtocol = QStringLiteral("protocol");

using namespace settingkeys;

// The text a rich-text label shows, without its markup.
QString PlainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

struct Server {
    QString ip;
    QString port;
    QString protocol;
};

// Copied out, so that nothing the connection does can pull the texts away
// from under it.
Server ServerOf(const XmlEntry& attributes)
{
    return { attributes.value(kIp), attributes.value(kPort), attributes.value(kProtocol) };
}

Server ServerOf(const ServerRecord& record)
{
    return { record.ip, record.portText, record.protocol };
}

// The connection status of the window and the tray tooltip's status line.
void SetStatusLine(MainWindow& window, const QString& richText)
{
    window.ui->currentLabel->setText(richText);
    window.UpdateTrayToolTip(PlainText(richText), QString());
}

// The country filter is on "Any Country".
bool AllCountriesChosen(const Ui::MainWindow& ui)
{
    return ui.countryBox->currentIndex() <= 0;
}

} // namespace

bool MainWindow::ConnectServer(const QString& ip, const QString& port, const QString& protocol)
{
    const SelfHealing::UserConnect connecting(selfHealing); // nothing moves meanwhile
    SetStatusLine(*this, tr("<strong>Disconnected.</strong>"));

    bool connected = false;
    bool moduleFailed = false;
    const QVector<int> order = serverOrder_->ListOrder();
    for (int row : order) {
        const ServerRecord& record = servers_->Record(row);
        const bool matches
            = !record.ip.isEmpty() && record.ip == ip && record.portText == port && record.protocol == protocol;
        if (!matches) {
            servers_->SetConnected(row, false);
            continue;
        }
        // Copied out, so that nothing the connection does can pull the
        // texts away from under it.
        const XmlEntry server = record.Attributes();
        const QString serverIp = record.ip;
        if (!EnsureLspInstalled()) {
            moduleFailed = true;
            break;
        }
        servers_->SetConnected(row, true);
        if (shareData)
            WriteProxyRecord(*shareData, server);
        connected = true;

        g_settings.Set(kIpConnected, serverIp);
        g_settings.Set(kPortConnected, server.value(kPort));
        g_settings.Set(kProtocolConnected, server.value(kProtocol));
        g_settings.Set(kIpLast, serverIp);
        g_settings.Set(kPortLast, server.value(kPort));
        g_settings.Set(kProtocolLast, server.value(kProtocol));
        SaveSettings();

        currentServer = server;
        // The list comes from the network: its texts are shown, never read
        // as markup.
        SetStatusLine(*this,
            tr("<strong>Your IP: %1<br>%2, %3</strong>")
                .arg(serverIp.toHtmlEscaped(), server.value(QStringLiteral("country")).toHtmlEscaped(),
                    server.value(QStringLiteral("city")).toHtmlEscaped()));
    }

    if (moduleFailed) {
        // The window turns to the disconnected look, so the service must
        // stop using the old proxy too: every row is let go and `connected`
        // is cleared below, as for any disconnect.
        connected = false;
        for (int row : order)
            servers_->SetConnected(row, false);
        SetStatusLine(*this, tr("<strong>Disconnected.</strong>"));
    }

    ui->changeBox->setEnabled(!connected);
    ui->countryBox->setEnabled(!connected);
    if (!connected) {
        changeIpTimer->stop();
        g_settings.Set(kIpConnected, QString());
        SaveSettings();
    }

    if (shareData)
        contract::StoreConnected(*shareData, connected);
    SetConnectState(connected);
    ShowEncryptionNotice();
    if (moduleFailed)
        ShowMessage(tr("Install LSP module failed, please login as administrator and try again."));
    return connected;
}

void MainWindow::ShowEncryptionNotice()
{
    const bool connected = shareData && contract::LoadConnected(*shareData);
    const QString notice = connected
        ? EncryptionNotice(ReadRedirectSwitch(g_settings, kEncryptData, true), currentServer.value(kProtocol))
        : QString();
    noticeLabel->setText(notice);
    const QString status = PlainText(ui->currentLabel->text());
    UpdateTrayToolTip(notice.isEmpty() ? status : status + QLatin1Char('\n') + notice, QString());
}

void MainWindow::SetConnectState(bool connected)
{
    const QString button = connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
    const QString buttons = ProgramFile(QStringLiteral("data/images/buttons/"));
    ui->startBtn->SetImages(buttons + button + QStringLiteral(".png"), buttons + button + QStringLiteral("3.png"),
        buttons + button + QStringLiteral("2.png"), QString(), true, false, QString());

    connectAction->setText(connected ? tr("Disconnect") : tr("Connect"));
    connectAction->setIcon(QIcon(buttons + (connected ? QStringLiteral("stop.png") : QStringLiteral("start.png"))));
    changeIpAction->setEnabled(connected);

    const QString flag = ProgramFile(
        connected ? QStringLiteral("data/images/flag_connect.png") : QStringLiteral("data/images/flag_disconnect.png"));
    ui->flagLabel->setText(QStringLiteral("<a href=\"%1\"><img src=\"%2\" width=100></img></a>")
                               .arg(g_config.homeurl.toHtmlEscaped(), flag.toHtmlEscaped()));
    if (trayIcon)
        trayIcon->setIcon(QIcon(flag));

    if (!connected) {
        traffic_->ClearPrograms();
    }
    ui->startBtn->repaint();
}

bool MainWindow::ChangeIP()
{
    for (;;) {
        QSet<QString> used;
        for (const QString& ip : qAsConst(usedIps))
            used.insert(ip.toLower());
        const bool anyCountry = AllCountriesChosen(*ui);
        const QString country = ui->countryBox->currentText().toLower();

        const QVector<int> order = serverOrder_->ListOrder();
        for (int row : order) {
            const ServerRecord& record = servers_->Record(row);
            const Server server = ServerOf(record);
            if (server.ip.isEmpty())
                continue;
            if (!anyCountry && record.country.toLower() != country)
                continue;
            if (used.contains(server.ip.toLower()))
                continue;

            if (!ConnectServer(server.ip, server.port, server.protocol))
                return true;
            usedIps.append(server.ip);
            ShowIpChanged();
            return true;
        }

        if (usedIps.isEmpty())
            return false;
        usedIps.clear(); // a new cycle, from the first eligible server
    }
}

void MainWindow::ShowIpChanged()
{
    traynotice::Show(trayIcon,
        { tr("IP Changed"), PlainText(ui->currentLabel->text()), QSystemTrayIcon::Information, kChangeBalloonMs });
}

bool MainWindow::ReconnectCurrent()
{
    const Server server = ServerOf(currentServer);
    return ConnectServer(server.ip, server.port, server.protocol);
}

void MainWindow::RestoreLastConnect()
{
    SetConnectState(false);

    currentServer.clear();
    currentServer.insert(kIp, g_settings.Value(kIpLast));
    currentServer.insert(kPort, g_settings.Value(kPortLast));
    currentServer.insert(kProtocol, g_settings.Value(kProtocolLast));

    const QStringList last { g_settings.Value(kIpConnected), g_settings.Value(kPortConnected),
        g_settings.Value(kProtocolConnected) };
    const bool restored = ConnectServer(last.at(0), last.at(1), last.at(2));
    // The server may be a row that gives only a host name, still being
    // looked up: it connects once its address is found.
    restoreAfterLookup_.clear();
    if (!restored && !last.at(0).isEmpty() && hostLookup_->HasPending())
        restoreAfterLookup_ = last;

    const int country
        = ui->countryBox->findText(g_settings.Value(kCountryFilter), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (country >= 0)
        ui->countryBox->setCurrentIndex(country);
    const int interval = ui->changeBox->findData(g_settings.Value(kChangeTime).toInt());
    if (interval >= 0)
        ui->changeBox->setCurrentIndex(interval);
    StartChangeTimerWhenConnected();

    // The first pass is due a fixed time after the window was made: the
    // list's download and reading count towards that wait, not before it.
    const quint32 waited = tickclock::Elapsed(madeAtTick, tickclock::Now());
    testTimer->start(waited >= quint32(kFirstProbePassDelayMs) ? 0 : kFirstProbePassDelayMs - int(waited));
}

void MainWindow::StartChangeTimerWhenConnected()
{
    // The box shows the saved interval: with the connection back, the
    // changes it promises run again too.
    const int minutes = ui->changeBox->currentData().toInt();
    if (shareData && contract::LoadConnected(*shareData) && minutes >= 1)
        changeIpTimer->start(minutes * kMsPerMinute);
}

void MainWindow::OnHostLookedUp(const QString&, bool found)
{
    if (restoreAfterLookup_.isEmpty())
        return;
    const QStringList last = restoreAfterLookup_;
    const bool connected = shareData && contract::LoadConnected(*shareData);
    if (connected || !hostLookup_->HasPending())
        restoreAfterLookup_.clear();
    if (connected || !found)
        return;
    for (int row = 0; row < servers_->Count(); ++row) {
        const ServerRecord& record = servers_->Record(row);
        if (record.ip == last.at(0) && record.portText == last.at(1) && record.protocol == last.at(2)) {
            restoreAfterLookup_.clear();
            if (ConnectServer(last.at(0), last.at(1), last.at(2)))
                StartChangeTimerWhenConnected();
            return;
        }
    }
}

void MainWindow::on_startBtn_clicked()
{
    restoreAfterLookup_.clear(); // the user chooses now
    ReadDebugSwitch();
    changeIpTimer->stop();

    if (shareData && contract::LoadConnected(*shareData)) {
        ConnectServer(QString(), QString(), QString());
        return;
    }

    usedIps.clear();
    bool started = false;
    if (!currentServer.value(kIp).isEmpty() && AllCountriesChosen(*ui))
        started = ReconnectCurrent();
    if (!started)
        started = ChangeIP();

    if (started) {
        const int minutes = ui->changeBox->currentData().toInt();
        if (minutes >= 1)
            changeIpTimer->start(minutes * kMsPerMinute);
    } else {
        modalboxes::Information(this, QStringLiteral("Tarnwick"), tr("Start Tarnwick failed."));
    }
}

void MainWindow::OnConnectBtn(const QModelIndex& listIndex)
{
    // Only a row of this list leads anywhere; a row that has gone is never
    // touched.
    if (listIndex.model() != serverOrder_)
        return;
    const int row = serverOrder_->mapToSource(listIndex).row();
    if (row < 0 || row >= servers_->Count())
        return;

    restoreAfterLookup_.clear(); // the user chooses now
    ReadDebugSwitch();
    changeIpTimer->stop();
    ui->countryBox->setCurrentIndex(0);
    ui->changeBox->setCurrentIndex(0);

    const ServerRecord& record = servers_->Record(row);
    const Server server = ServerOf(record);
    if (server.ip.isEmpty()) {
        // The list's texts are shown, never read as markup.
        const QString host = record.host.left(255).toHtmlEscaped();
        if (host.isEmpty())
            ShowMessage(tr("This server has no address in the list."));
        else if (record.hostNotFound)
            ShowMessage(tr("The address of %1 could not be found, so this server cannot be used.").arg(host));
        else
            ShowMessage(tr("Tarnwick is looking up the address of %1, please try again in a moment.").arg(host));
        return;
    }
    if (record.isConnected)
        ConnectServer(QString(), QString(), QString());
    else
        ConnectServer(server.ip, server.port, server.protocol);
}

void MainWindow::OnChangeIpTimer()
{
    if (shareData && contract::LoadConnected(*shareData))
        ChangeIP();
}

void MainWindow::on_changeBox_currentIndexChanged(int index)
{
    if (initializing || index < 0)
        return;
    g_settings.Set(kChangeTime, QString::number(ui->changeBox->itemData(index).toInt()));
    SaveSettings();
}
