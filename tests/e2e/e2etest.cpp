/*
 * Shared setup for the end-to-end tests: init makes a fresh session and fails at once if it
 * reports a problem, and cleanup resets it after each test. StartWithList chains settings, lab,
 * client and the first shown row, and ConnectRow clicks a row and waits for the connection.
 */
#include "e2etest.h"

#include <QtTest>

namespace {

constexpr int kListMs = 20000; // the list arrives over loopback
constexpr int kConnectMs = 10000;

} // namespace

void E2eTest::init()
{
    session = std::make_unique<E2eSession>();
    QVERIFY2(session->Problem().isEmpty(), qPrintable(session->Problem()));
}

// Keeps a screenshot when the test failed, then ends the session and
// everything it started.
void E2eTest::cleanup()
{
    if (QTest::currentTestFailed() && session) {
        const QString shot = session->SaveScreenshot(QString::fromLatin1(QTest::currentTestFunction()));
        if (!shot.isEmpty())
            qInfo("screen kept in %s", qPrintable(shot));
    }
    // Resetting runs the session's destructor, which ends everything it started; the screenshot is
    // taken first so it still shows the failing screen.
    session.reset();
}

void E2eTest::StartWithList(const QMap<QString, QString>& settings, const QStringList& labArguments)
{
    // A failing QVERIFY returns only from this helper, so the later steps are skipped but the
    // caller keeps running.
    QVERIFY(session->WriteSettings(settings));
    QVERIFY2(session->StartLab(labArguments), "the lab did not start");
    QVERIFY2(session->StartClient(), "the client's window did not show");
    QVERIFY2(E2eSession::WaitFor([&] { return session->RowShown(0); }, kListMs), "no server list shown");
}

void E2eTest::ConnectRow(int row)
{
    QVERIFY(session->ClickRowButton(row));
    QVERIFY2(E2eSession::WaitFor([&] { return session->Connected(); }, kConnectMs), "connected stayed 0");
}
