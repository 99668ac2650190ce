// Self-healing with the real client, service and lab: connected through the
// first United States server with "Connect To" on that country, the lab
// kills that server; within one probe pass the client moves to the other
// United States server (not the faster Canadian one), says "IP Changed",
// and a fetch through the service works again. Switched off in the
// settings, it stays. The probe pass runs every 12 s here instead of every
// four minutes (TARNWICK_PROBE_INTERVAL_MS).
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QtTest>

namespace {

constexpr int kConnectMs = 10000;
constexpr int kPassIntervalMs = 12000;
constexpr int kPassLengthMs = 10000;
// From the kill to the end of the first pass that starts after it, and some room.
constexpr int kOnePassMs = kPassIntervalMs + kPassLengthMs + 5000;

// Sets a variable for the client this test starts, and takes it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
    {
        qputenv(name_, value);
    }
    ~ScopedVariable() { qunsetenv(name_); }

private:
    const char* name_;
};

} // namespace

class TestFailover : public E2eTest {
    Q_OBJECT

private slots:
    void aKilledServerIsLeftForAnotherOfTheSameCountry()
    {
        ConnectThroughTheFirstServer({});
        if (QTest::currentTestFailed())
            return;
        const QString second = session->LabVariable(QStringLiteral("LAB_SERVER_2_ADDRESS"));
        QCOMPARE(session->LabVariable(QStringLiteral("LAB_SERVER_2_COUNTRY")), QStringLiteral("United States"));

        QElapsedTimer sinceKill;
        sinceKill.start();
        QVERIFY(session->LabCommand(QStringLiteral("stop 1")));
        QVERIFY2(E2eSession::WaitFor([&] { return session->ProxyHost() != first_; }, kOnePassMs),
            qPrintable(session->RuntimeLog()));
        QVERIFY2(sinceKill.elapsed() < kOnePassMs, qPrintable(QString::number(sinceKill.elapsed())));
        qInfo("moved %lld ms after the kill", qint64(sinceKill.elapsed()));
        QCOMPARE(session->ProxyHost(), second);
        QCOMPARE(QString::number(session->ProxyPort()), session->LabVariable(QStringLiteral("LAB_SERVER_2_PORT")));
        QVERIFY(session->Connected());

        // The balloon, and why, in the client's log.
        QVERIFY(E2eSession::WaitFor(
            [&] { return session->RuntimeLog().contains(QStringLiteral("Notice: IP Changed: Your IP: ") + second); },
            kConnectMs));
        QVERIFY2(session->RuntimeLog().contains(QStringLiteral("does not answer; changing to ") + second),
            qPrintable(session->RuntimeLog()));

        const CurlResult fetched
            = session->Fetch(session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/4096"));
        QVERIFY2(fetched.ok, qPrintable(fetched.error));
        QCOMPARE(fetched.downloaded, qint64(4096));
    }

    void switchedOffItStays()
    {
        ConnectThroughTheFirstServer({ { QStringLiteral("selfhealing"), QStringLiteral("0") } });
        if (QTest::currentTestFailed())
            return;
        const auto changes = [&] { return session->RuntimeLog().count(QStringLiteral("Notice: IP Changed")); };
        const int before = changes(); // the start button's own
        QVERIFY(session->LabCommand(QStringLiteral("stop 1")));
        QTest::qWait(kOnePassMs);
        QCOMPARE(session->ProxyHost(), first_);
        QVERIFY(session->Connected());
        QCOMPARE(changes(), before);
    }

private:
    // The lab, the client with "Connect To" on the United States, and the
    // start button: the first server of that country is used.
    void ConnectThroughTheFirstServer(QMap<QString, QString> settings)
    {
        settings.insert(QStringLiteral("countryfilter"), QStringLiteral("United States"));
        const ScopedVariable interval("TARNWICK_PROBE_INTERVAL_MS", QByteArray::number(kPassIntervalMs));
        StartWithList(settings, { QStringLiteral("--control") });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(XDisplay::Click(form::kStartButton.x(), form::kStartButton.y()));
        QVERIFY2(
            E2eSession::WaitFor([&] { return session->Connected(); }, kConnectMs), "the start button did not connect");
        first_ = session->ProxyHost();
        QCOMPARE(first_, session->LabVariable(QStringLiteral("LAB_SERVER_1_ADDRESS")));
    }

    QString first_;
};

QTEST_GUILESS_MAIN(TestFailover)
#include "test_failover.moc"
