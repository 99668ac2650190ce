// The settings dialog's Save reaching the running service: a program taken
// off the list goes direct at once, and "Redirect All Traffic" takes in a
// program that was not listed.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QtTest>

namespace {

constexpr int kChangeMs = 10000;
constexpr int kStatsMs = 10000;
constexpr int kTwoPublicationsMs = 2500; // the service publishes every second

// Places in the settings dialog, from its top left corner.
const QPoint kOptionsButton(495, 10);
const QPoint kProgramTab(205, 25);
const QPoint kRedirectAllRadio(29, 58);
const QPoint kFirstRemoveButton(432, 286); // below the four lines of help
const QPoint kSaveButton(444, 536);

} // namespace

class TestSettings : public E2eTest {
    Q_OBJECT

private:
    // Started with the given program list, connected through the first row.
    void StartConnected(bool redirectAll, const QStringList& programs)
    {
        QVERIFY(session->WriteProgramList(programs));
        StartWithList(
            { { QStringLiteral("redirectallapp"), redirectAll ? QStringLiteral("1") : QStringLiteral("0") } });
        if (QTest::currentTestFailed())
            return;
        ConnectRow(0);
    }

    // The dialog open on its program tab; its top left corner.
    QPoint OpenProgramSettings()
    {
        const qint64 pid = session->client().processId();
        TopLevelWindow dialog;
        XDisplay::Click(kOptionsButton.x(), kOptionsButton.y());
        E2eSession::WaitFor(
            [&] {
                dialog = session->display().FindWindow(pid, QStringLiteral("Tarnwick Settings"));
                return dialog.id != 0;
            },
            kChangeMs);
        if (dialog.id == 0)
            return QPoint(-1, -1);
        const QPoint corner = dialog.geometry.topLeft();
        XDisplay::Click(corner.x() + kProgramTab.x(), corner.y() + kProgramTab.y());
        QTest::qWait(500); // the tab is drawn
        return corner;
    }

    void ClickIn(const QPoint& corner, const QPoint& offset)
    {
        QVERIFY(XDisplay::Click(corner.x() + offset.x(), corner.y() + offset.y()));
        QTest::qWait(300);
    }

    // Saved and the dialog gone.
    void Save(const QPoint& corner)
    {
        ClickIn(corner, kSaveButton);
        const qint64 pid = session->client().processId();
        QVERIFY2(E2eSession::WaitFor(
                     [&] { return session->display().FindWindow(pid, QStringLiteral("Tarnwick Settings")).id == 0; },
                     kChangeMs),
            "the dialog stayed open");
    }

    // The dialog opened on its program tab, a click on `control` (placed
    // from the dialog's corner), saved and gone.
    void ChangeOnProgramTab(const QPoint& control)
    {
        const QPoint corner = OpenProgramSettings();
        QVERIFY2(corner.x() >= 0, "no settings dialog");
        ClickIn(corner, control);
        if (QTest::currentTestFailed())
            return;
        Save(corner);
    }

    // curl's bytes received through the proxy so far (0 before any).
    quint32 CurlCounted()
    {
        const contract::ProgramStat* curl = session->ProgramStats(QStringLiteral("curl"));
        return curl ? curl->counters.tcpBytesA : 0;
    }

    enum class Carried { ThroughProxy, Direct, Failed };

    // A fetch by curl, and how the service carried it: counted to the byte
    // (through the proxy) or not at all (direct).
    Carried Fetch(int bytes)
    {
        const quint32 before = CurlCounted();
        const CurlResult fetched = session->Fetch(
            session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/%1").arg(bytes));
        if (!fetched.ok) {
            qWarning("%s", qPrintable(fetched.error));
            return Carried::Failed;
        }
        const quint32 expected = before + quint32(fetched.headerBytes + fetched.downloaded);
        if (E2eSession::WaitFor([&] { return CurlCounted() == expected; }, kStatsMs))
            return Carried::ThroughProxy;
        QTest::qWait(kTwoPublicationsMs);
        if (CurlCounted() == before)
            return Carried::Direct;
        qWarning("curl counted %u bytes, neither %u nor %u", CurlCounted(), before, expected);
        return Carried::Failed;
    }

private slots:
    void removedProgramGoesDirect()
    {
        StartConnected(false, { QStringLiteral("curl") });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(session->RuleNames(), QStringList { QStringLiteral("curl") });
        QCOMPARE(int(session->Data()->redirectAllApps), 0);
        QCOMPARE(Fetch(30000), Carried::ThroughProxy);

        ChangeOnProgramTab(kFirstRemoveButton);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(E2eSession::WaitFor([&] { return session->RuleNames().isEmpty(); }, kChangeMs),
            qPrintable(session->RuleNames().join(QLatin1Char(','))));
        QVERIFY(session->Connected());
        QCOMPARE(Fetch(8000), Carried::Direct);
    }

    void redirectAllTakesInUnlistedProgram()
    {
        StartConnected(false, { QStringLiteral("wget") });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Fetch(8000), Carried::Direct);

        ChangeOnProgramTab(kRedirectAllRadio);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(E2eSession::WaitFor([&] { return session->Data()->redirectAllApps == 1; }, kChangeMs));
        QVERIFY(E2eSession::WaitFor(
            [&] { return session->Setting(QStringLiteral("redirectallapp")) == QLatin1String("1"); }, kChangeMs));
        QCOMPARE(Fetch(12000), Carried::ThroughProxy);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
