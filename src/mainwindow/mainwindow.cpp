// Building the main window, the tray icon, minimising to the tray, the
// second-instance activation and closing.
#include "mainwindow.h"
#include "tickclock.h"
#include "ui_mainwindow.h"

#include "activationlistener.h"
#include "globalconfig.h"
#include "modalboxes.h"
#include "platformhelpers.h"
#include "programfolder.h"
#include "sharedobjects.h"
#include "splashwnd.h"
#include "trafficstatistics.h"

#include "platform/platform.h"

#include <QCloseEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const QColor kBackground(229, 239, 241);

struct ChangeInterval {
    const char* text;
    int minutes;
};

// The texts are the system's own, trailing blanks included.
const ChangeInterval kChangeIntervals[] = {
    { QT_TRANSLATE_NOOP("MainWindow", "Never"), 0 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 1 min"), 1 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 5 mins"), 5 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 10 mins"), 10 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 30 mins"), 30 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 60 mins"), 60 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 2 hours "), 120 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 6 hours "), 360 },
    { QT_TRANSLATE_NOOP("MainWindow", "Every 12 hours "), 720 },
};

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    if (!g_config.debugMode) {
        ui->uninstallBtn->hide();
        ui->installBtn->hide();
        ui->testBtn->hide();
        ui->logBtn->hide();
    }
    ui->tabMain->setCurrentWidget(ui->tabServers);

    speedLabel_ = new QLabel(this);
    speedLabel_->setObjectName(QStringLiteral("speedLabel"));
    noticeLabel = new QLabel(this);
    noticeLabel->setObjectName(QStringLiteral("noticeLabel"));
    statusBar()->addWidget(noticeLabel, 1);
    statusBar()->addWidget(speedLabel_, 0);

    setWindowTitle(g_config.appname + QLatin1Char(' ') + GetAppVersion());

    initializing = true;
    speedLabel_->setText(QStringLiteral(" 0 KB/s "));

    shareData = GetShareData(true);
    if (!shareData) {
        modalboxes::Information(
            this, QStringLiteral("Tarnwick"), tr("Create Share data failed, please contact us at ") + g_config.email);
        return;
    }

    shareData->debugFlag = g_config.debugMode ? 1 : 0;
    // Listen before the handle is published, so a second instance that finds
    // it is always answered.
    activation_ = new ActivationListener(this);
    connect(activation_, &ActivationListener::activationRequested, this, [this] {
        if (trayIcon)
            trayIcon->show();
        BringToFront();
    });
    activation_->Listen(PublishedWindowHandle());
    LoadRules();

    SetUpServerTree();
    SetUpTraffic();
    FillChangeBox();

    changeIpTimer = new QTimer(this);
    testTimer = new QTimer(this);
    madeAtTick = tickclock::Now();
    connect(changeIpTimer, &QTimer::timeout, this, &MainWindow::OnChangeIpTimer);
    connect(testTimer, &QTimer::timeout, this, &MainWindow::OnTestProxyTimer);
    SetUpSelfHealing();

    CreateTray();
    LoadLook();

#ifdef Q_OS_WIN
    ui->autostartBox->setText(tr("Start Tarnwick with Windows"));
#endif
    ui->autostartBox->setChecked(IsAutoStart(g_config.appname));

    initializing = false;
    // Opens at the size of the form; larger shows more rows, never less.
    setMinimumSize(size());
}

MainWindow::~MainWindow()
{
    delete ui;
}

quint32 MainWindow::PublishedWindowHandle()
{
#ifdef Q_OS_WIN
    // A second instance sends its message straight to this window.
    return static_cast<quint32>(winId());
#else
    // The handle names the activation socket; window ids repeat across
    // displays and offscreen sessions, process ids of live programs do not.
    return static_cast<quint32>(QCoreApplication::applicationPid());
#endif
}

void MainWindow::FillChangeBox()
{
    for (const ChangeInterval& interval : kChangeIntervals)
        ui->changeBox->addItem(tr(interval.text), interval.minutes);
}

void MainWindow::CreateTray()
{
    trayMenu = new QMenu(this);
    connect(trayMenu, &QMenu::triggered, this, &MainWindow::trayMenuAction);

    auto action = [this](const char* icon, const QString& text) {
        return new QAction(QIcon(ProgramFile(QString::fromLatin1(icon))), text, this);
    };
    connectAction = action("data/images/buttons/start.png", tr("&Connect"));
    changeIpAction = action("data/images/buttons/refresh.png", tr("&Change IP"));
    homepageAction = action("data/images/buttons/home.png", tr("Homepage"));
    restoreAction = action("data/images/buttons/view_restore.png", tr("&Restore"));
    quitAction = action("data/images/buttons/window-close.png", tr("&Quit"));

    trayMenu->addAction(connectAction);
    trayMenu->addAction(changeIpAction);
    trayMenu->addSeparator();
    trayMenu->addAction(homepageAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    trayIcon->setIcon(QIcon(ProgramFile(QStringLiteral("data/images/icon.png"))));
    UpdateTrayToolTip(QStringLiteral("Tarnwick"), QString());
    trayIcon->show();
}

void MainWindow::LoadLook()
{
    SetBackgroundColor(this, kBackground);

    // Nothing is connected yet: the connected shield shows only once it is.
    QPixmap flag(ProgramFile(QStringLiteral("data/images/flag_disconnect.png")));
    if (!flag.isNull())
        ui->flagLabel->setPixmap(flag.scaled(ui->flagLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    ui->settingBtn->SetImages(ProgramFile(QStringLiteral("data/images/buttons/options_normal.png")),
        ProgramFile(QStringLiteral("data/images/buttons/options_down.png")),
        ProgramFile(QStringLiteral("data/images/buttons/options_over.png")), QString(), true, false, QString());
    ui->helpBtn->SetImages(ProgramFile(QStringLiteral("data/images/buttons/help_normal.png")),
        ProgramFile(QStringLiteral("data/images/buttons/help_down.png")),
        ProgramFile(QStringLiteral("data/images/buttons/help_over.png")), QString(), true, false, QString());
    ui->aboutBtn->SetImages(ProgramFile(QStringLiteral("data/images/buttons/about_nomal.png")),
        ProgramFile(QStringLiteral("data/images/buttons/about_down.png")),
        ProgramFile(QStringLiteral("data/images/buttons/about_over.png")), QString(), true, false, QString());
}

void MainWindow::UpdateTrayToolTip(const QString& status, const QString& detail)
{
    if (!status.isEmpty())
        trayStatusLine_ = status;
    if (!detail.isEmpty())
        trayDetailLine_ = detail;
    if (trayIcon)
        trayIcon->setToolTip(TrayToolTip());
}

QString MainWindow::TrayToolTip() const
{
    if (shareData && contract::LoadConnected(*shareData))
        return trayStatusLine_ + QStringLiteral("\r\n") + trayDetailLine_;
    return trayStatusLine_;
}

void MainWindow::trayMenuAction(QAction* action)
{
    if (action == homepageAction) {
        OpenInBrowser(g_config.homeurl);
    } else if (action == restoreAction) {
        // Back as it was before minimising: normal, on top and active.
        BringToFront();
    } else if (action == quitAction) {
        close();
    } else if (action == connectAction) {
        on_startBtn_clicked();
    } else if (action == changeIpAction) {
        if (!ChangeIP())
            ShowMessage(tr("Change IP failed."));
    }
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        BringToFront();
}

void MainWindow::BringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
    platform::ForegroundWindow(static_cast<std::uintptr_t>(winId()));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimised windows live in the tray; without a tray the window stays in
    // the task bar, or it could never be reached again.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    if (ActivationListener::IsActivationMessage(message)) {
        if (trayIcon)
            trayIcon->show();
        BringToFront();
        *result = 2;
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (shareData && contract::LoadConnected(*shareData)) {
        modalboxes::Request question;
        question.kind = modalboxes::Request::Question;
        question.title = tr("Are you sure you want to quit?");
        question.text = tr("Closing Tarnwick will restore your original IP address and make you traceable on the "
                           "internet. Are you sure to quit?");
        question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        question.defaultButton = QMessageBox::Ok;
        if (modalboxes::Show(this, question) != QMessageBox::Ok) {
            event->ignore();
            return;
        }
    }

    ShutDown();
    event->accept();
}

void MainWindow::ShutDown()
{
    if (shareData) {
        contract::StoreConnected(*shareData, false);
        contract::StoreWindowHandle(*shareData, 0);
    }
    if (activation_)
        activation_->Close();
    if (trayIcon) {
        trayIcon->hide();
        trayIcon->deleteLater();
        trayMenu->deleteLater();
        trayIcon = nullptr;
        trayMenu = nullptr;
    }
    // Nobody is left to read a message box: a failure is only logged (the
    // store logs every failed save).
    static_cast<void>(g_settings.Save());
}

void MainWindow::SaveSettings()
{
    const WriteResult saved = g_settings.Save();
    if (saved || saveFailureTold_)
        return;
    saveFailureTold_ = true;
    modalboxes::Information(
        this, tr("Settings not saved"), tr("Your settings could not be saved:\n%1").arg(saved.Error()));
}

void MainWindow::on_autostartBox_toggled(bool checked)
{
    const WriteResult chosen = ChooseAutoStart(g_config.appname, checked);
    if (chosen)
        return;
    // The box shows what really is set.
    const QSignalBlocker quiet(ui->autostartBox);
    ui->autostartBox->setChecked(!checked);
    modalboxes::Information(
        this, tr("Start at login not changed"), tr("Start at login could not be changed:\n%1").arg(chosen.Error()));
}

void MainWindow::on_aboutBtn_clicked()
{
    CSplashWnd::ShowAbout(this);
}

void MainWindow::on_helpBtn_clicked()
{
    OpenInBrowser(g_config.helpurl);
}

void MainWindow::on_tabMain_currentChanged(int index)
{
    if (index == 1 && traffic_)
        traffic_->Refresh();
}
