// One end-to-end session: a private profile, the lab (tarnwick-lab) on free
// ports, the real client pointed at it, and the real service the client
// starts on 127.0.0.1:9111. Everything it started is ended when it goes,
// whatever happened in between. The test process points its own
// XDG_RUNTIME_DIR at the profile, so it sees the same named objects as the
// client and the service.
#pragma once

#include "xdisplay.h"

#include "contract/sharedata.h"
#include "contract/statblock.h"
#include "platform/platform.h"

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Where the main window's controls are, the window sitting at 0,0 (no
// window manager places it).
namespace form {
constexpr int kRowButtonX = 547;
constexpr int kFirstRowY = 175;
constexpr int kRowPitch = 30;
constexpr int kVisibleRows = 7;
constexpr int kLocationLeft = 104; // the "Location / IP" text of a row
constexpr int kLocationRight = 320;
constexpr int kButtonLeft = 505; // a row's connect button
constexpr int kButtonRight = 595;
constexpr int kBarLeft = 402; // the groove of a row's signal strength bar
constexpr int kBarWidth = 82;
const QPoint kStartButton(575, 92);
const QPoint kSettingsButton(496, 10);
const QPoint kAboutButton(550, 10);
const QPoint kServersTab(62, 406);
const QPoint kConnectionsTab(178, 406);

inline int RowY(int row)
{
    return kFirstRowY + row * kRowPitch;
}
} // namespace form

struct CurlResult {
    bool ok = false;
    qint64 downloaded = -1; // body bytes
    qint64 headerBytes = -1;
    qint64 requestBytes = -1;
    QString error;
};

class E2eSession {
public:
    E2eSession();
    ~E2eSession();
    E2eSession(const E2eSession&) = delete;
    E2eSession& operator=(const E2eSession&) = delete;

    // Empty when the session can run; else why not.
    QString Problem() const { return problem_; }

    // appconfig.xml before the client starts: `more`, and "redirectallapp"
    // 1 unless `more` says otherwise.
    bool WriteSettings(const QMap<QString, QString>& more = {});
    // The programs to redirect, as the settings dialog keeps them.
    bool WriteProgramList(const QStringList& names);
    QString SettingsText() const;
    // A file of the profile's data folder (<data home>/Tarnwick/data/...).
    QString DataFile(const QString& relative) const;
    // The text of one variable of the settings file, as the client saved it.
    QString Setting(const QString& key) const;
    // The client's runtime log as it is now.
    QString RuntimeLog() const;

    // The lab with `arguments` added; its variables are read once it listens.
    bool StartLab(const QStringList& arguments = {});
    QString LabVariable(const QString& name) const { return labVariables_.value(name); }
    // A control line for a lab started with "--control", e.g. "stop 1".
    bool LabCommand(const QString& line);

    // The client, until its main window shows and its handle is published;
    // started from `workingDirectory`, else from the program folder.
    bool StartClient(const QString& workingDirectory = QString());
    QProcess& client() { return *client_; }
    TopLevelWindow MainWindow();
    // Another client with the same profile and `arguments`; its exit code,
    // or -1 when it did not end within `timeoutMs`. Its standard output
    // goes to `output` when given.
    int RunSecondClient(int timeoutMs, const QStringList& arguments = {}, QByteArray* output = nullptr);
    // The profile's home folder (data, config and runtime folders inside).
    QString ProfileRoot() const { return profile_.path(); }

    // The blocks, once the client has created them.
    contract::ShareData* Data();
    const contract::StatBlock* Stats();
    const contract::ProgramStat* ProgramStats(const QString& name);
    QStringList RuleNames(); // the programs the block selects
    QString ProxyHost();
    int ProxyPort();
    bool Connected();

    // Service processes started for this profile.
    QList<qint64> ServicePids() const;
    bool ServiceRunning() const;
    bool ServicePortAnswers() const;
    // Who listens on the service's port, for a failure message.
    static QString ServicePortHolder();

    // A fetch through the service like any program's.
    CurlResult Fetch(const QString& url);

    XDisplay& display() { return display_; }
    bool ClickRowButton(int row);
    // Text or lines drawn somewhere in `area`.
    bool InkIn(const QRect& area);
    // The row shows its text and its button (the list is loaded and bound).
    bool RowShown(int row);
    // How full a row's signal bar is drawn, 0 to 1; -1 without a screen.
    double BarFill(int row);
    // Keeps a screenshot beside the test's home, for a failed test.
    QString SaveScreenshot(const QString& name);

    // Ends the client, the service and the lab.
    void Stop();

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
    static QString BinDir();

private:
    bool AnyPixelIn(const QRect& area, bool (*wanted)(QRgb));
    QProcessEnvironment ChildEnvironment() const;
    void StartClientProcess(QProcess& process, const QString& workingDirectory = QString(),
        const QStringList& arguments = {}, QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);
    void KillServices();
    static void KillOrphanedServices();
    static void EndProcess(QProcess& process, int signal);

    QString problem_;
    QTemporaryDir profile_;
    QString outerHome_;
    QList<QPair<QByteArray, QByteArray>> savedEnvironment_;
    std::unique_ptr<QProcess> lab_;
    std::unique_ptr<QProcess> client_;
    QMap<QString, QString> labVariables_;
    platform::SharedMemory data_;
    platform::SharedMemory stats_;
    XDisplay display_;
};
