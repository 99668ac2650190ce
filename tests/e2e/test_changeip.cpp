// Changing the IP on the timer: started with the big button and "Every 1
// min" chosen, the client moves to the next server of the list a minute
// later and stays connected. The shortest interval there is takes a minute.
// TW_TEST_NEEDS_X11 TW_TEST_LABEL_SLOW
#include "e2etest.h"

#include <QtTest>

namespace {

constexpr int kChangeMs = 10000;
constexpr int kTimerMs = 90000; // one minute and some room

} // namespace

class TestChangeIp : public E2eTest {
    Q_OBJECT

private slots:
    void changesOnTheTimer()
    {
        StartWithList({ { QStringLiteral("changetime"), QStringLiteral("1") } });
        if (QTest::currentTestFailed())
            return;

        QVERIFY(XDisplay::Click(form::kStartButton.x(), form::kStartButton.y()));
        QVERIFY2(
            E2eSession::WaitFor([&] { return session->Connected(); }, kChangeMs), "the start button did not connect");
        const QString first = session->ProxyHost();
        QCOMPARE(first, session->LabVariable(QStringLiteral("LAB_SERVER_1_ADDRESS")));

        QElapsedTimer waited;
        waited.start();
        QVERIFY2(E2eSession::WaitFor([&] { return session->ProxyHost() != first; }, kTimerMs), "the IP never changed");
        // Not before the minute is up.
        QVERIFY2(waited.elapsed() > 50000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(session->Connected());
        QCOMPARE(session->ProxyHost(), session->LabVariable(QStringLiteral("LAB_SERVER_2_ADDRESS")));
        QCOMPARE(QString::number(session->ProxyPort()), session->LabVariable(QStringLiteral("LAB_SERVER_2_PORT")));
        QVERIFY(E2eSession::WaitFor(
            [&] { return session->Setting(QStringLiteral("ipconnected")) == session->ProxyHost(); }, kChangeMs));

        const CurlResult fetched
            = session->Fetch(session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/4096"));
        QVERIFY2(fetched.ok, qPrintable(fetched.error));
    }
};

QTEST_GUILESS_MAIN(TestChangeIp)
#include "test_changeip.moc"
