// The client's only main window. It owns the widgets and the tray icon and
// wires them to the classes that do the work, each in its subsystem folder:
// ConnectionController (connect, change IP, restore, the change timer),
// LatencyProber and ProbeScheduler (the probe passes), TrafficStatistics
// (the rate and the Connections tab), ServiceWatch (the local service),
// SelfHealing, and the server list's model and view. The window shows what
// they announce; the mainwindow_<concern>.cpp files beside this one hold
// each concern's wiring.
#pragma once

#include "contract/sharedata.h"
#include "serverlistupdate.h"

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

class ActivationListener;
class ConnectionController;
class HostLookup;
class LatencyProber;
class ProbeScheduler;
class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class SelfHealing;
class ServerListModel;
class ServerSortModel;
class ServiceWatch;
class TrafficStatistics;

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
    bool HasShareData() const { return shareData_ != nullptr; }

    // A non-empty text replaces its stored line. The tooltip is the status
    // line, plus the detail line while a proxy is selected.
    void UpdateTrayToolTip(const QString& status, const QString& detail);
    QString TrayToolTip() const;

    // Ends the session as Quit does once its question is answered: the
    // service learns that nothing is connected and no window is published,
    // the settings are saved and the tray icon goes. Safe to call twice.
    void ShutDown();

    // The start-up steps, in this order: the service (and the statistics
    // readings that keep watching it), the server list, the last
    // connection with the first probe pass.
    void StartServer();
    void LoadServerList();
    void RestoreLastConnect();

signals:
    // The latest probe pass has been closed: every row shows its outcome.
    void probePassClosed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    // Slots connected by name to the form's widgets.
    void on_installBtn_clicked();
    void on_uninstallBtn_clicked();
    void on_startBtn_clicked();
    void on_settingBtn_clicked();
    void on_autostartBox_toggled(bool checked);
    void on_aboutBtn_clicked();
    void on_helpBtn_clicked();
    void on_tabMain_currentChanged(int index);
    void on_testBtn_clicked();

private:
    // --- building (mainwindow.cpp) ---
    void CreateTray();
    void LoadLook();
    void FillChangeBox();
    // Shows, restores and raises the window (tray click, second instance).
    void BringToFront();
    // The 32-bit handle published in the block for a second instance.
    quint32 PublishedWindowHandle();
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // Saves the settings; the first failure of a run is told to the user
    // (the log has every one).
    void SaveSettings();
    // The boxes' choices are stored once the window is built.
    void OnCountryChosen(int index);
    void OnChangeIntervalChosen(int index);

    // --- server list (mainwindow_servers.cpp) ---
    void SetUpServerTree();

    // --- connecting (mainwindow_connection.cpp) ---
    void SetUpConnection();
    // The connection status of the window and the tray tooltip's status line.
    void ShowStatus(const QString& richText);
    // The connected or disconnected look: buttons, flag, tray, Connections.
    void SetConnectState(bool connected);
    // Says in the status bar and the tray tooltip when encryption is asked
    // for but the connected server's protocol has none.
    void ShowEncryptionNotice();
    // Tells of the change to another server: the "IP Changed" balloon.
    void ShowIpChanged();
    // A row's connect button: `listIndex` is a cell of the tree's model.
    void OnConnectClicked(const QModelIndex& listIndex);

    // --- latency test (mainwindow_latency.cpp) ---
    void SetUpProbes();

    // --- traffic statistics (mainwindow_traffic.cpp) ---
    void SetUpTraffic();

    // --- service (mainwindow_service.cpp) ---
    void SetUpService();

    // --- self-healing (mainwindow_selfhealing.cpp) ---
    void SetUpSelfHealing();
    void ShowServerUnreachable(bool unreachable);

    // --- redirect rules (mainwindow_rules.cpp) ---
    void LoadRules();
    void LoadRedirectOptions();
    // Ticks the login start box as the entry is, without writing it again.
    void ShowAutoStart();

    Ui::MainWindow* ui = nullptr;
    contract::ShareData* shareData_ = nullptr;
    bool saveFailureTold_ = false;
    bool loadingServerList_ = false; // a load is waiting for its download

    QLabel* speedLabel_ = nullptr; // right of the status bar: the total rate
    QLabel* noticeLabel_ = nullptr; // left of the status bar: what the connection does not do
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* connectAction_ = nullptr;
    QAction* changeIpAction_ = nullptr;
    QString trayStatusLine_;
    QString trayDetailLine_;
    QString reachableStatus_; // the status line that "not responding" replaced

    ActivationListener* activation_ = nullptr;
    KeptServerList keptServers_; // what the download gave, for later loads
    ServerListModel* servers_ = nullptr; // the rows, in the list file's order
    ServerSortModel* serverOrder_ = nullptr; // the list order the tree shows
    HostLookup* hostLookup_ = nullptr; // rows that give only a host name
    ConnectionController* connection_ = nullptr;
    LatencyProber* prober_ = nullptr;
    ProbeScheduler* probes_ = nullptr;
    TrafficStatistics* traffic_ = nullptr; // the rate and the Connections tab
    ServiceWatch* service_ = nullptr;
    SelfHealing* selfHealing_ = nullptr;
};
