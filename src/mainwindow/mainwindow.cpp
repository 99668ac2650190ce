// Building the main window, the tray icon, minimising to the tray, the
// second-instance activation and closing.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activationlistener.h"
#include "globalconfig.h"
#include "modalboxes.h"
#include "platformhelpers.h"
#include "programfolder.h"
#include "sharedobjects.h"
#include "splashwnd.h"
#include "connectioncontroller.h"
#include "trafficstatistics.h"

#include "platform/platform.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// The window background, set by LoadLook.
const QColor kBackground(229, 239, 241);

// One entry of the change box: the text is marked for translation here and translated when
// FillChangeBox adds it, and the minutes become the item's data, with 0 for Never.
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

    // The install, uninstall, test and log buttons are shown only in debug mode.
    if (!g_config.debugMode) {
        ui->uninstallBtn->hide();
        ui->installBtn->hide();
        ui->testBtn->hide();
        ui->logBtn->hide();
    }
    ui->tabMain->setCurrentWidget(ui->tabServers);

    speedLabel_ = new QLabel(this);
    speedLabel_->setObjectName(QStringLiteral("speedLabel"));
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setObjectName(QStringLiteral("noticeLabel"));
    statusBar()->addWidget(noticeLabel_, 1);
    statusBar()->addWidget(speedLabel_, 0);

    setWindowTitle(g_config.appname + QLatin1Char(' ') + GetAppVersion());

    speedLabel_->setText(QStringLiteral(" 0 KB/s "));

    shareData_ = GetShareData(true);
    // Returning here leaves the activation listener, tray and server parts unbuilt. The later
    // methods test shareData_, trayIcon_ or activation_ before using them, and main deletes a
    // window without share data.
    if (!shareData_) {
        modalboxes::Information(
            this, QStringLiteral("Tarnwick"), tr("Create Share data failed, please contact us at ") + g_config.email);
        return;
    }

    shareData_->debugFlag = g_config.debugMode ? 1 : 0;
    // Listen before the handle is published, so a second instance that finds
    // it is always answered.
    activation_ = new ActivationListener(this);
    // A second instance's request shows the tray icon again, if there is one, and brings the
    // window forward.
    connect(activation_, &ActivationListener::activationRequested, this, [this] {
        if (trayIcon_)
            trayIcon_->show();
        BringToFront();
    });
    activation_->Listen(PublishedWindowHandle());
    LoadRules();

    SetUpServerTree();
    SetUpConnection();
    SetUpTraffic();
    FillChangeBox();

    SetUpProbes();
    SetUpService();
    SetUpSelfHealing();

    CreateTray();
    LoadLook();

#ifdef Q_OS_WIN
    ui->autostartBox->setText(tr("Start Tarnwick with Windows"));
#endif
    ShowAutoStart();

    // From now on a choice in the boxes is the user's, and is stored.
    connect(ui->countryBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::OnCountryChosen);
    // FillChangeBox ran earlier, so any index change its addItem calls made reached no handler and
    // stored nothing.
    connect(
        ui->changeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::OnChangeIntervalChosen);
    // Opens at the size of the form; larger shows more rows, never less.
    setMinimumSize(size());
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Both branches narrow the handle to quint32, the type Listen receives.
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

// Items follow the table's order, so index 0 is Never, and each item's data holds its minutes.
void MainWindow::FillChangeBox()
{
    for (const ChangeInterval& interval : kChangeIntervals)
        ui->changeBox->addItem(tr(interval.text), interval.minutes);
}

// Each action gets an object name and its icon from the program folder. Quit goes through close(),
// so closeEvent's question applies to it as it does to the window's own close button.
void MainWindow::CreateTray()
{
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("trayMenu"));

    auto action = [this](const char* name, const char* icon, const QString& text) {
        auto* made = new QAction(QIcon(ProgramFile(QString::fromLatin1(icon))), text, this);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    connectAction_ = action("connectAction", "data/images/buttons/start.png", tr("&Connect"));
    changeIpAction_ = action("changeIpAction", "data/images/buttons/refresh.png", tr("&Change IP"));
    QAction* homepageAction = action("homepageAction", "data/images/buttons/home.png", tr("Homepage"));
    QAction* restoreAction = action("restoreAction", "data/images/buttons/view_restore.png", tr("&Restore"));
    QAction* quitAction = action("quitAction", "data/images/buttons/window-close.png", tr("&Quit"));

    // Connect from the tray runs the same handler as the start button.
    connect(connectAction_, &QAction::triggered, this, &MainWindow::on_startBtn_clicked);
    // A false result from ChangeIp is reported in a message box.
    connect(changeIpAction_, &QAction::triggered, this, [this] {
        if (!connection_->ChangeIp())
            ShowMessage(tr("Change IP failed."));
    });
    connect(homepageAction, &QAction::triggered, this, [] { OpenInBrowser(g_config.homeurl); });
    // Back as it was before minimising: normal, on top and active.
    connect(restoreAction, &QAction::triggered, this, &MainWindow::BringToFront);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    trayMenu_->addAction(connectAction_);
    trayMenu_->addAction(changeIpAction_);
    trayMenu_->addSeparator();
    trayMenu_->addAction(homepageAction);
    trayMenu_->addAction(restoreAction);
    trayMenu_->addSeparator();
    trayMenu_->addAction(quitAction);

    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayActivated);
    trayIcon_->setIcon(QIcon(ProgramFile(QStringLiteral("data/images/icon.png"))));
    // The detail argument is empty, so only the status line is set; the detail line keeps what it
    // had.
    UpdateTrayToolTip(QStringLiteral("Tarnwick"), QString());
    trayIcon_->show();
}

void MainWindow::LoadLook()
{
    SetBackgroundColor(this, kBackground);

    // Nothing is connected yet: the connected shield shows only once it is.
    QPixmap flag(ProgramFile(QStringLiteral("data/images/flag_disconnect.png")));
    // A missing or unreadable file gives a null pixmap, and the label keeps what it had.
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

// An empty argument keeps that line's previous text, so a caller can change one line alone:
// UpdateTrayToolTip("Tarnwick", "") changes only the status. Both lines are stored even while
// there is no tray icon.
void MainWindow::UpdateTrayToolTip(const QString& status, const QString& detail)
{
    if (!status.isEmpty())
        trayStatusLine_ = status;
    if (!detail.isEmpty())
        trayDetailLine_ = detail;
    if (trayIcon_)
        trayIcon_->setToolTip(TrayToolTip());
}

QString MainWindow::TrayToolTip() const
{
    // The detail goes on a second line only while the shared store says connected; otherwise the
    // tooltip is the status alone.
    if (shareData_ && contract::LoadConnected(*shareData_))
        return trayStatusLine_ + QStringLiteral("\r\n") + trayDetailLine_;
    return trayStatusLine_;
}

void MainWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a click or a double click restores the window; any other reason leaves it as it is.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        BringToFront();
}

void MainWindow::BringToFront()
{
    // Clears the minimised bit, keeps the other state bits and adds active. The platform call then
    // asks the system to put the native window in front.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
    platform::ForegroundWindow(static_cast<std::uintptr_t>(winId()));
}

void MainWindow::changeEvent(QEvent* event)
{
    // The base class handles the event first.
    QMainWindow::changeEvent(event);
    // Minimised windows live in the tray; without a tray the window stays in
    // the task bar, or it could never be reached again.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // The activation message is consumed here: returning true keeps Qt from passing it on.
    if (ActivationListener::IsActivationMessage(message)) {
        if (trayIcon_)
            trayIcon_->show();
        BringToFront();
        *result = 2;
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The question is asked only while the shared store says connected. Any answer but OK ignores
    // the event, and the window stays open with nothing shut down.
    if (shareData_ && contract::LoadConnected(*shareData_)) {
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

    // Main's signal handler calls ShutDown as well, without the question.
    ShutDown();
    event->accept();
}

void MainWindow::ShutDown()
{
    // In order: the shared store's connected flag and window handle are cleared, the activation
    // listener is closed, the tray is removed, and the settings are saved.
    if (shareData_) {
        contract::StoreConnected(*shareData_, false);
        contract::StoreWindowHandle(*shareData_, 0);
    }
    if (activation_)
        activation_->Close();
    if (trayIcon_) {
        trayIcon_->hide();
        // deleteLater rather than delete: Quit from the tray menu reaches here while that menu's
        // action is still emitting. Nulling trayIcon_ makes a later call skip this block.
        trayIcon_->deleteLater();
        trayMenu_->deleteLater();
        trayIcon_ = nullptr;
        trayMenu_ = nullptr;
    }
    // Nobody is left to read a message box: a failure is only logged (the
    // store logs every failed save).
    static_cast<void>(g_settings.Save());
}

void MainWindow::SaveSettings()
{
    const WriteResult saved = g_settings.Save();
    // The user is told only of the first failed save in this window's life; later failures stay
    // silent.
    if (saved || saveFailureTold_)
        return;
    saveFailureTold_ = true;
    modalboxes::Information(
        this, tr("Settings not saved"), tr("Your settings could not be saved:\n%1").arg(saved.Error()));
}

void MainWindow::ShowAutoStart()
{
    // The blocker keeps setChecked from firing on_autostartBox_toggled, which would call
    // ChooseAutoStart again.
    const QSignalBlocker quiet(ui->autostartBox);
    ui->autostartBox->setChecked(IsAutoStart(g_config.appname));
}

void MainWindow::on_autostartBox_toggled(bool checked)
{
    const WriteResult chosen = ChooseAutoStart(g_config.appname, checked);
    if (chosen)
        return;
    // Because ShowAutoStart blocks the box's signals, resetting it does not re-enter this handler.
    ShowAutoStart(); // what really is set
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
    // The traffic figures are refreshed only when the tab at index 1 is shown, and only once
    // traffic_ exists.
    if (index == 1 && traffic_)
        traffic_->Refresh();
}
