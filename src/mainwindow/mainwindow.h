// The client's only main window. It owns the widgets, the timers, the probe
// socket, the tray icon and the shared data block pointer, and is the entry
// point of every operation of the client; each concern's logic lives in its
// subsystem folder and in the mainwindow_<concern>.cpp file beside this one.
#pragma once

#include "contract/sharedata.h"
#include "contract/statblock.h"
#include "serverlistupdate.h"
#include "xmlarray.h"

#include <QMainWindow>
#include <QMap>
#include <QStringList>
#include <QSystemTrayIcon>

class ActivationListener;
class HostLookup;
class LatencyProber;
class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QTimer;
class QTreeWidgetItem;
class SelfHealing;
class ServerListModel;
class ServerSortModel;
class TrafficStatistics;
struct ServerSighting;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // False when the shared data block could not be had; the window has then
    // told the user and the program must end without its event loop.
    bool HasShareData() const { return shareData != nullptr; }

    // A non-empty text replaces its stored line. The tooltip is the status
    // line, plus the detail line while a proxy is selected.
    void UpdateTrayToolTip(const QString& status, const QString& detail);
    QString TrayToolTip() const;

    // Ends the session as Quit does once its question is answered: the
    // service learns that nothing is connected and no window is published,
    // the settings are saved and the tray icon goes. Safe to call twice.
    void ShutDown();

    // --- service control (mainwindow_service.cpp) ---
    void StartServer();

    // --- server list (mainwindow_servers.cpp) ---
    void LoadServerList();
    // The server model and its order, the tree over them (construction).
    void SetUpServerTree();

    // --- connecting (mainwindow_connection.cpp) ---
    bool ConnectServer(const QString& ip, const QString& port, const QString& protocol);
    void SetConnectState(bool connected);
    // Says in the status bar and the tray tooltip when encryption is asked
    // for but the connected server's protocol has none.
    void ShowEncryptionNotice();
    bool ChangeIP();
    bool ReconnectCurrent();
    void RestoreLastConnect();

    // Tells of the change to another server: the "IP Changed" balloon.
    void ShowIpChanged();

    // --- self-healing (mainwindow_selfhealing.cpp) ---
    void SetUpSelfHealing();
    void MoveToServer(const ServerSighting& server);
    void ShowServerUnreachable(bool unreachable);
    SelfHealing* selfHealing = nullptr;

    // --- redirect rules (mainwindow_rules.cpp) ---
    bool LoadRules();
    void LoadRedirectOptions();

public slots:
    void on_installBtn_clicked();
    void on_uninstallBtn_clicked();
    void on_startBtn_clicked();
    void on_settingBtn_clicked();
    // A row's connect button: `listIndex` is a cell of the tree's model.
    void OnConnectBtn(const QModelIndex& listIndex);
    void on_autostartBox_toggled(bool checked);
    void trayMenuAction(QAction* action);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void on_countryBox_currentIndexChanged(int index);
    void on_changeBox_currentIndexChanged(int index);
    void on_aboutBtn_clicked();
    void on_helpBtn_clicked();
    void OnChangeIpTimer();
    // A probe pass begins and ends (mainwindow_latency.cpp, LatencyProber).
    void OnTestProxyTimer();
    void OnEndTestTimer();
    void on_tabMain_currentChanged(int index);
    void on_testBtn_clicked();
    void onServerFinished();
    void checkInstall();

signals:
    // The latest probe pass has been closed: every row shows its outcome.
    void probePassClosed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    void CreateTray();
    void LoadLook();
    void SetUpTraffic();
    void FillChangeBox();
    // Shows, restores and raises the window (tray click, second instance).
    void BringToFront();
    // The 32-bit handle published in the block for a second instance.
    quint32 PublishedWindowHandle();

public:
    // Saves the settings; the first failure of a run is told to the user
    // (the log has every one).
    void SaveSettings();

private:
    bool saveFailureTold_ = false;
    bool loadingServerList_ = false; // a load is waiting for its download

public:
    // Widgets and state, named as the rest of the client refers to them.
    Ui::MainWindow* ui = nullptr;
    contract::ShareData* shareData = nullptr;
    bool initializing = false;
    QMap<QString, QString> currentServer;
    QStringList usedIps;
    QTimer* changeIpTimer = nullptr;
    QTimer* testTimer = nullptr;
    quint32 madeAtTick = 0; // the first probe pass is due a fixed time after this
    QLabel* noticeLabel = nullptr; // left of the status bar: what the connection does not do
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* connectAction = nullptr;
    QAction* changeIpAction = nullptr;
    QAction* homepageAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* quitAction = nullptr;

private:
    ActivationListener* activation_ = nullptr;
    QString trayStatusLine_;
    QString trayDetailLine_;
    KeptServerList keptServers_; // what the download gave, for later loads
    ServerListModel* servers_ = nullptr; // the rows, in the list file's order
    ServerSortModel* serverOrder_ = nullptr; // the list order the tree shows
    LatencyProber* prober_ = nullptr;
    TrafficStatistics* traffic_ = nullptr; // the rate and the Connections tab
    QLabel* speedLabel_ = nullptr; // right of the status bar: the total rate
    HostLookup* hostLookup_ = nullptr; // rows that give only a host name
    // The connection a start restores once the host name of its row has
    // been looked up (ip, port, protocol); empty when none waits.
    QStringList restoreAfterLookup_;
    void OnHostLookedUp(const QString& host, bool found);
    void StartChangeTimerWhenConnected();
    QString reachableStatus_; // the status line that "not responding" replaced
};
