// Starting Tarnwick while it runs: the new process hands over to the
// running one, which comes to the front, and ends.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QtTest>

namespace {

constexpr int kHandOverMs = 15000;
// Long enough for an activation the running window would act on.
constexpr int kSettleMs = 1500;

// Every file of the profile but the runtime folder (the live blocks and
// locks): path -> digest of its bytes.
QMap<QString, QByteArray> ProfileFiles(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(root + QStringLiteral("/run/")))
            continue;
        QFile file(path);
        QCryptographicHash digest(QCryptographicHash::Sha1);
        if (file.open(QIODevice::ReadOnly))
            digest.addData(&file);
        files.insert(path.mid(root.size()), digest.result());
    }
    return files;
}

} // namespace

class TestSecondStart : public E2eTest {
    Q_OBJECT

private:
    // Each test: a client running with its list shown, its window covered
    // by another one.
    std::uint32_t handle = 0;
    TopLevelWindow first;
    std::uint32_t cover = 0;

    XDisplay& display() { return session->display(); }

private slots:
    void init()
    {
        E2eTest::init();
        if (QTest::currentTestFailed())
            return;
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        handle = session->Data()->hwndMain;
        first = session->MainWindow();

        // Something else lies on top of the window.
        cover = display().CreateCoveringWindow(first.geometry.adjusted(-10, -10, 10, 10));
        QVERIFY(cover != 0);
        QVERIFY(display().StackingIndex(cover) > display().StackingIndex(first.id));
    }

    void cleanup()
    {
        if (session && cover)
            display().DestroyWindow(cover);
        cover = 0;
        E2eTest::cleanup();
    }

    void secondStartActivatesFirst()
    {
        const int exitCode = session->RunSecondClient(kHandOverMs);
        QCOMPARE(exitCode, 255);

        QVERIFY2(E2eSession::WaitFor(
                     [&] { return display().StackingIndex(first.id) > display().StackingIndex(cover); }, kHandOverMs),
            "the running window was not raised");
        QCOMPARE(session->client().state(), QProcess::Running);
        QCOMPARE(session->Data()->hwndMain, handle);
        QCOMPARE(session->ServicePids().size(), 1);
    }

    // Help, the version and a wrong option answer on the terminal and end:
    // the running client is not brought to the front and the profile is
    // not touched.
    void optionsLeaveTheRunningOneAlone()
    {
        const QMap<QString, QByteArray> before = ProfileFiles(session->ProfileRoot());
        QVERIFY(before.contains(QStringLiteral("/data/Tarnwick/data/appconfig.xml")));

        struct Case {
            QStringList arguments;
            int exitCode;
            QByteArray printed; // the start of what it printed
        };
        const Case cases[] = {
            { { QStringLiteral("--help") }, 0, "Usage: tarnwick" },
            { { QStringLiteral("--version") }, 0, "Tarnwick " },
            { { QStringLiteral("-v") }, 0, "Tarnwick " },
            { { QStringLiteral("--connect-now") }, 2, "" },
            { { QStringLiteral("-x"), QStringLiteral("file") }, 2, "" },
        };
        for (const Case& one : cases) {
            const QString name = one.arguments.join(QLatin1Char(' '));
            QByteArray output;
            QCOMPARE(session->RunSecondClient(kHandOverMs, one.arguments, &output), one.exitCode);
            QVERIFY2(output.startsWith(one.printed), qPrintable(name + QStringLiteral(": ") + output));
            QTest::qWait(kSettleMs);
            QVERIFY2(display().StackingIndex(cover) > display().StackingIndex(first.id),
                qPrintable(name + QStringLiteral(" brought the running window to the front")));
            QCOMPARE(session->client().state(), QProcess::Running);
            QCOMPARE(session->Data()->hwndMain, handle);
            QCOMPARE(ProfileFiles(session->ProfileRoot()), before);
        }
        QCOMPARE(session->ServicePids().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "test_secondstart.moc"
