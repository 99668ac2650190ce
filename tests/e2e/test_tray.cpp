// The tray on a desktop with a window manager (openbox) and a tray host
// (trayer): a minimised window goes to the tray, and Restore from the
// tray's menu, a click on the tray icon and a second start each bring it
// back normal, on top and active.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int kStartMs = 20000;
constexpr int kListMs = 20000;
constexpr int kChangeMs = 10000;
constexpr int kHandOverMs = 15000;
constexpr int kIconSide = 64; // a tray icon is no bigger than this

// Ends with the test, whatever happens to it.
class DesktopProcess : public QProcess {
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

void End(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

class TestTray : public E2eTest {
    Q_OBJECT

private:
    DesktopProcess windowManager;
    DesktopProcess tray;
    std::uint32_t clientWindow = 0;
    std::uint32_t otherWindow = 0;

    XDisplay& display() { return session->display(); }

    bool Shown()
    {
        for (const TopLevelWindow& window : display().Windows()) {
            if (window.id == clientWindow)
                return window.viewable;
        }
        return false;
    }

    // Normal (neither minimised nor hidden), above the other program's
    // window that was in use, and the active one. (The tray itself is a dock
    // and always stays above both.)
    bool InFront()
    {
        const QList<std::uint32_t> stacking = display().ClientStacking();
        return Shown() && display().WmState(clientWindow) == 1
            && stacking.indexOf(clientWindow) > stacking.indexOf(otherWindow)
            && display().ActiveWindow() == clientWindow;
    }

    QString Describe()
    {
        const QList<std::uint32_t> stacking = display().ClientStacking();
        return QStringLiteral("shown %1, WM_STATE %2, stacked at %3 (the other window at %4), active %5 (ours %6)")
            .arg(Shown())
            .arg(display().WmState(clientWindow))
            .arg(stacking.indexOf(clientWindow))
            .arg(stacking.indexOf(otherWindow))
            .arg(display().ActiveWindow())
            .arg(clientWindow);
    }

    // Another program's window is used, then ours is minimised by the
    // window manager as by its title bar button: it leaves for the tray.
    void Minimise()
    {
        QVERIFY(XDisplay::ActivateWindow(otherWindow));
        QVERIFY(XDisplay::MinimiseWindow(clientWindow));
        QVERIFY2(E2eSession::WaitFor([&] { return !Shown(); }, kChangeMs), qPrintable(Describe()));
    }

    // A window of the client's besides its main window, bigger than an
    // icon: the splash, the list's download dialog, the tray icon's menu.
    bool OtherWindowShown()
    {
        for (const TopLevelWindow& window : display().Windows()) {
            if (window.pid == session->client().processId() && window.viewable && window.id != clientWindow
                && window.geometry.width() > kIconSide)
                return true;
        }
        return false;
    }

    QPoint TrayIconCentre()
    {
        for (const TopLevelWindow& window : display().WindowsOfProcess(session->client().processId())) {
            if (window.id != clientWindow && window.geometry.width() <= kIconSide
                && window.geometry.height() <= kIconSide && window.geometry.width() > 0)
                return window.geometry.center();
        }
        return QPoint();
    }

private slots:
    void init()
    {
        E2eTest::init();
        if (QTest::currentTestFailed())
            return;

        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.setStandardOutputFile(QProcess::nullDevice());
        windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        QVERIFY2(windowManager.waitForStarted(kStartMs), "openbox did not start (scripts/setup.sh installs it)");
        QVERIFY2(
            E2eSession::WaitFor([&] { return display().SelectionOwner("WM_S0") != 0; }, kStartMs), "no window manager");

        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--widthtype"),
                QStringLiteral("request") });
        QVERIFY2(tray.waitForStarted(kStartMs), "trayer did not start (scripts/setup.sh installs it)");
        QVERIFY2(E2eSession::WaitFor([&] { return display().SelectionOwner("_NET_SYSTEM_TRAY_S0") != 0; }, kStartMs),
            "no tray host");

        QVERIFY(session->WriteSettings());
        QVERIFY2(session->StartLab(), "the lab did not start");
        QVERIFY2(session->StartClient(), "the client's window did not show");
        clientWindow = session->MainWindow().id;
        QVERIFY(clientWindow != 0);
        // The splash and the list's download dialog have gone.
        QVERIFY2(E2eSession::WaitFor([&] { return !OtherWindowShown(); }, kListMs), "the start-up windows stayed");
        QVERIFY2(E2eSession::WaitFor([&] { return !TrayIconCentre().isNull(); }, kStartMs), "no tray icon");

        // Another program's window, managed like any other.
        otherWindow = display().CreateManagedWindow(QRect(40, 40, 300, 200));
        QVERIFY(otherWindow != 0);
        QVERIFY2(
            E2eSession::WaitFor(
                [&] { return display().WmState(otherWindow) == 1 && display().ClientStacking().contains(otherWindow); },
                kChangeMs),
            "the other window was not managed");
    }

    void cleanup()
    {
        if (session && otherWindow)
            display().DestroyWindow(otherWindow);
        otherWindow = 0;
        E2eTest::cleanup();
        End(tray);
        End(windowManager);
    }

    void restoreFromTheTrayMenu()
    {
        Minimise();
        const QPoint icon = TrayIconCentre();
        QVERIFY2(!icon.isNull(), "the tray icon went away");
        QVERIFY(!OtherWindowShown());
        QVERIFY(XDisplay::Click(icon.x(), icon.y(), 3));
        // Once the menu shows, its "&Restore" answers r.
        QVERIFY2(
            E2eSession::WaitFor([&] { return OtherWindowShown(); }, kChangeMs), "the tray icon's menu did not open");
        QVERIFY(XDisplay::Key(QStringLiteral("r")));
        QVERIFY2(E2eSession::WaitFor([&] { return InFront(); }, kChangeMs), qPrintable(Describe()));
    }

    void restoreByClickingTheIcon()
    {
        Minimise();
        const QPoint icon = TrayIconCentre();
        QVERIFY2(!icon.isNull(), "the tray icon went away");
        QVERIFY(XDisplay::Click(icon.x(), icon.y()));
        QVERIFY2(E2eSession::WaitFor([&] { return InFront(); }, kChangeMs), qPrintable(Describe()));
    }

    void restoreBySecondStart()
    {
        Minimise();
        QCOMPARE(session->RunSecondClient(kHandOverMs), 255);
        QVERIFY2(E2eSession::WaitFor([&] { return InFront(); }, kChangeMs), qPrintable(Describe()));
    }
};

QTEST_GUILESS_MAIN(TestTray)
#include "test_tray.moc"
