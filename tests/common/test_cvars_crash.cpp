// A process saving the settings store is killed (SIGKILL) at many moments;
// the file must always hold one whole store, the old one or a new one.
#include "filebytes.h"
#include "saveloopstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

QString HelperPath()
{
    const QString name = QStringLiteral("tw_cvars_save_loop");
    const QString binDir = qEnvironmentVariable("TARNWICK_BIN_DIR");
    if (!binDir.isEmpty() && QFile::exists(binDir + QLatin1Char('/') + name))
        return binDir + QLatin1Char('/') + name;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

} // namespace

class TestCVarsCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWhileSavingLeavesAWholeFile()
    {
        QVERIFY2(QFile::exists(HelperPath()), qPrintable(HelperPath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("appconfig.xml"));

        CVars initial;
        initial.Load(path);
        saveloop::Fill(initial, 0);
        QVERIFY(initial.Save());

        // Delays after the child's first save, spread over several save
        // durations so the kill lands in every phase of a save.
        const int kRounds = 24;
        int newest = 0;
        for (int round = 0; round < kRounds; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(HelperPath(), { path });
            QVERIFY(child.waitForStarted(10000));
            QVERIFY(child.waitForReadyRead(30000));
            QCOMPARE(child.readLine().trimmed(), QByteArray("saved"));

            // A reader meanwhile sees whole stores too.
            CVars reader;
            QVERIFY(reader.Load(path));
            QVERIFY(saveloop::GenerationOf(reader) >= 0);

            QThread::usleep(static_cast<unsigned long>((round * 7919) % 60000));
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            CVars after;
            QVERIFY2(after.Load(path), qPrintable(QStringLiteral("round %1: file not readable").arg(round)));
            const int generation = saveloop::GenerationOf(after);
            QVERIFY2(generation >= 0, qPrintable(QStringLiteral("round %1: mixed or partial store").arg(round)));
            QCOMPARE(ReadBytes(path), after.ToXml().toUtf8());
            newest = qMax(newest, generation);
        }
        // The children did save: the checks above saw their files, not only ours.
        QVERIFY(newest > 0);
    }
};

QTEST_GUILESS_MAIN(TestCVarsCrash)
#include "test_cvars_crash.moc"
