// Starting Tarnwick while it runs: the new process hands over to the
// running one, which comes to the front, and ends.
// TW_TEST_NEEDS_X11
#include "e2esession.h"

#include <QtTest>

namespace {

constexpr int kListMs = 20000;
constexpr int kHandOverMs = 15000;

} // namespace

class TestSecondStart : public QObject {
    Q_OBJECT

private slots:
    void secondStartActivatesFirst()
    {
        E2eSession session;
        QVERIFY2(session.Problem().isEmpty(), qPrintable(session.Problem()));
        QVERIFY(session.WriteSettings());
        QVERIFY2(session.StartLab(), "the lab did not start");
        QVERIFY2(session.StartClient(), "the client's window did not show");
        QVERIFY2(E2eSession::WaitFor([&] { return session.RowShown(0); }, kListMs), "no server list shown");
        const std::uint32_t handle = session.Data()->hwndMain;
        const TopLevelWindow first = session.MainWindow();

        // Something else lies on top of the window.
        XDisplay& display = session.display();
        const std::uint32_t cover = display.CreateCoveringWindow(first.geometry.adjusted(-10, -10, 10, 10));
        QVERIFY(cover != 0);
        struct CoverGuard {
            XDisplay& display;
            std::uint32_t window;
            ~CoverGuard() { display.DestroyWindow(window); }
        } guard { display, cover };
        QVERIFY(display.StackingIndex(cover) > display.StackingIndex(first.id));

        const int exitCode = session.RunSecondClient(kHandOverMs);
        QCOMPARE(exitCode, 255);

        QVERIFY2(E2eSession::WaitFor(
                     [&] { return display.StackingIndex(first.id) > display.StackingIndex(cover); }, kHandOverMs),
            "the running window was not raised");
        QCOMPARE(session.client().state(), QProcess::Running);
        QCOMPARE(session.Data()->hwndMain, handle);
        QCOMPARE(session.ServicePids().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "test_secondstart.moc"
