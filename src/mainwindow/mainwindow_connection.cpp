// The connection on the window: ConnectionController connects, changes and
// restores; the window gives it the boxes' choices and shows what it
// announces (status line, tray, connected look, encryption notice).
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connectioncontroller.h"
#include "encryptionnotice.h"
#include "globalconfig.h"
#include "modalboxes.h"
#include "probescheduler.h"
#include "programfolder.h"
#include "rulesblock.h"
#include "serversortmodel.h"
#include "settingkeys.h"
#include "trafficstatistics.h"
#include "traynotice.h"

#include <QAction>
#include <QLabel>
#include <QTextDocument>

namespace {

// The "IP Changed" balloon stays up for 10,000 ms, ten seconds, when ShowIpChanged passes it to
// traynotice::Show.
constexpr int kChangeBalloonMs = 10000;

using namespace settingkeys;

// The text a rich-text label shows, without its markup.
QString PlainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

void MainWindow::SetUpConnection()
{
    // servers_, serverOrder_ and hostLookup_ are made in SetUpServerTree, so that must run first
    // or the controller is handed nulls; the window is the Qt parent.
    connection_ = new ConnectionController(shareData_, servers_, serverOrder_, hostLookup_, this);
    // The lambda reads the boxes each time the controller asks, so the choice is always the
    // current selection rather than a copy taken here.
    connection_->SetChoiceSource([this] {
        ConnectionController::Choice choice;
        // "Any Country" is the first entry.
        choice.anyCountry = ui->countryBox->currentIndex() <= 0;
        choice.country = ui->countryBox->currentText();
        // The interval comes from the item's data, not its text; an item without data gives 0.
        choice.changeMinutes = ui->changeBox->currentData().toInt();
        return choice;
    });
    connect(connection_, &ConnectionController::statusChanged, this, &MainWindow::ShowStatus);
    // While connected, both boxes are locked so the choice cannot change under a live connection;
    // the notice comes last because it depends on IsConnected and the current server.
    connect(connection_, &ConnectionController::connectionSet, this, [this](bool connected) {
        ui->changeBox->setEnabled(!connected);
        ui->countryBox->setEnabled(!connected);
        SetConnectState(connected);
        ShowEncryptionNotice();
    });
    connect(connection_, &ConnectionController::ipChanged, this, &MainWindow::ShowIpChanged);
    // Index 0 is "Any Country" in the country box and the first interval in the change box.
    connect(connection_, &ConnectionController::choiceReset, this, [this] {
        ui->countryBox->setCurrentIndex(0);
        ui->changeBox->setCurrentIndex(0);
    });
    connect(connection_, &ConnectionController::settingsChanged, this, &MainWindow::SaveSettings);
}

void MainWindow::ShowStatus(const QString& richText)
{
    ui->currentLabel->setText(richText);
    // The detail is empty, and UpdateTrayToolTip keeps a stored line whenever its new text is
    // empty, so the detail line stays as it was.
    UpdateTrayToolTip(PlainText(richText), QString());
}

void MainWindow::ShowEncryptionNotice()
{
    // The redirect options are shown once before the connection is set up:
    // nothing is connected then.
    QString notice;
    // kEncryptData counts as on when it is unset; an empty notice clears the label and leaves the
    // status alone in the tooltip.
    if (connection_ && connection_->IsConnected())
        notice = EncryptionNotice(ReadRedirectSwitch(g_settings, kEncryptData, true),
            connection_->CurrentServer().value(QStringLiteral("protocol")));
    noticeLabel_->setText(notice);
    const QString status = PlainText(ui->currentLabel->text());
    // This replaces the status line that ShowStatus set, as "status\nnotice", so it must run after
    // the status is shown.
    UpdateTrayToolTip(notice.isEmpty() ? status : status + QLatin1Char('\n') + notice, QString());
}

void MainWindow::SetConnectState(bool connected)
{
    const QString button = connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
    // The three images are base, base+"3" and base+"2", for example disconnect.png,
    // disconnect3.png and disconnect2.png.
    const QString buttons = ProgramFile(QStringLiteral("data/images/buttons/"));
    ui->startBtn->SetImages(buttons + button + QStringLiteral(".png"), buttons + button + QStringLiteral("3.png"),
        buttons + button + QStringLiteral("2.png"), QString(), true, false, QString());

    connectAction_->setText(connected ? tr("Disconnect") : tr("Connect"));
    connectAction_->setIcon(QIcon(buttons + (connected ? QStringLiteral("stop.png") : QStringLiteral("start.png"))));
    changeIpAction_->setEnabled(connected);

    const QString flag = ProgramFile(
        connected ? QStringLiteral("data/images/flag_connect.png") : QStringLiteral("data/images/flag_disconnect.png"));
    // Both values are escaped so a quote in the URL or the path cannot break the HTML attribute.
    ui->flagLabel->setText(QStringLiteral("<a href=\"%1\"><img src=\"%2\" width=100></img></a>")
                               .arg(g_config.homeurl.toHtmlEscaped(), flag.toHtmlEscaped()));
    if (trayIcon_)
        trayIcon_->setIcon(QIcon(flag));

    // Disconnecting empties the Connections tab.
    if (!connected)
        traffic_->ClearPrograms();
    ui->startBtn->repaint();
}

void MainWindow::ShowIpChanged()
{
    traynotice::Show(trayIcon_,
        { tr("IP Changed"), PlainText(ui->currentLabel->text()), QSystemTrayIcon::Information, kChangeBalloonMs });
}

void MainWindow::RestoreLastConnect()
{
    // The disconnected look comes first; a connectionSet announced while restoring then replaces
    // it.
    SetConnectState(false);
    connection_->RestoreLast();

    // The stored country must match an entry exactly, case included; if none matches (-1), the box
    // keeps its current entry.
    const int country
        = ui->countryBox->findText(g_settings.Value(kCountryFilter), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (country >= 0)
        ui->countryBox->setCurrentIndex(country);
    const int interval = ui->changeBox->findData(g_settings.Value(kChangeTime).toInt());
    if (interval >= 0)
        ui->changeBox->setCurrentIndex(interval);
    // The timer resumes only after the boxes hold their stored values, because the choice source
    // reads the interval from changeBox.
    connection_->ResumeChangeTimer();

    probes_->ScheduleFirstPass();
}

void MainWindow::on_startBtn_clicked()
{
    if (!connection_->Toggle())
        modalboxes::Information(this, QStringLiteral("Tarnwick"), tr("Start Tarnwick failed."));
}

void MainWindow::OnConnectClicked(const QModelIndex& listIndex)
{
    // Only a row of this list leads anywhere.
    if (listIndex.model() != serverOrder_)
        return;
    // The click arrives in sorted order; mapToSource turns it into the model's row in list-file
    // order, so tree row 0 may be source row 57.
    connection_->ConnectRow(serverOrder_->mapToSource(listIndex).row());
}

void MainWindow::OnChangeIntervalChosen(int index)
{
    // Index -1 (an emptied box) is skipped, since its item data would give 0.
    if (index < 0)
        return;
    g_settings.Set(kChangeTime, QString::number(ui->changeBox->itemData(index).toInt()));
    SaveSettings();
}
