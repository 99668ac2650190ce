// The runtime log: line format, encoding, and append-only writing.
#include "runtimelog.h"

#include "filebytes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestRuntimeLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every per-case data folder lives inside dir_, so all of them are removed with it at the
        // end.
        QVERIFY(dir_.isValid());
        // The application name becomes a folder in the log path that path() expects.
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    }

    // Each case gets its own, empty data folder.
    void init()
    {
        // The counter gives data1, data2 and so on, so no case sees files left by an earlier one.
        dataHome_ = dir_.filePath(QStringLiteral("data%1").arg(++cases_));
        QVERIFY(QDir().mkpath(dataHome_));
        // The log lives under XDG_DATA_HOME, so pointing it at the case's folder moves the log
        // there.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_));
    }

    void line_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("expected");
        // Day 5 and month 3 make the order visible: the stamp reads 2024.05.03, day before month.
        const QDateTime march5(QDate(2024, 3, 5), QTime(14, 7, 9));

        // A line is year.day.month-hour:minute:second, then ">>: ", the message and CR LF.
        QTest::newRow("day before month") << march5 << QStringLiteral("Generate rules.txt failed.")
                                          << QByteArray("2024.05.03-14:07:09>>: Generate rules.txt failed.\r\n");
        QTest::newRow("trailing space kept")
            << QDateTime(QDate(2023, 12, 31), QTime(0, 0, 1)) << QStringLiteral("StartServer start tarnwicksvrrun ")
            << QByteArray("2023.31.12-00:00:01>>: StartServer start tarnwicksvrrun \r\n");
        // A character inside Latin-1 is written as its single byte, ü as 0xFC.
        QTest::newRow("latin-1 byte") << march5 << QStringLiteral("Zürich")
                                      << QByteArray("2024.05.03-14:07:09>>: Z\xfcrich\r\n");
        // Each character outside Latin-1 becomes one "?", while the blank between them stays.
        QTest::newRow("outside latin-1") << march5 << QStringLiteral("東京 €")
                                         << QByteArray("2024.05.03-14:07:09>>: ?? ?\r\n");
        // A character outside the BMP is two UTF-16 units yet gives a single "?".
        QTest::newRow("outside the bmp, one mark")
            << march5 << QStringLiteral("a\U0001F600b") << QByteArray("2024.05.03-14:07:09>>: a?b\r\n");
        QTest::newRow("evening hour") << QDateTime(QDate(2024, 11, 2), QTime(21, 30, 0)) << QStringLiteral("x")
                                      << QByteArray("2024.02.11-21:30:00>>: x\r\n");
    }

    void line()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, message);
        QFETCH(QByteArray, expected);
        QCOMPARE(RuntimeLogLine(when, message), expected);
    }

    void path() { QCOMPARE(RuntimeLogPath(), dataHome_ + QStringLiteral("/Tarnwick/logs/runtimelogs.txt")); }

    void emptyMessageWritesNothing()
    {
        WriteRuntimeLog(QString());
        // An empty message creates neither the log folder nor the file.
        QVERIFY(QDir(dataHome_).isEmpty());
    }

    void firstMessageCreatesFolderAndFile()
    {
        const QDateTime before = QDateTime::currentDateTime();
        WriteRuntimeLog(QStringLiteral("StartServer start tarnwicksvrrun "));
        const QDateTime after = QDateTime::currentDateTime();

        const QByteArray content = ReadBytes(RuntimeLogPath());
        QVERIFY(content.endsWith(">>: StartServer start tarnwicksvrrun \r\n"));
        QCOMPARE(content.count('\n'), 1);
        const QDateTime stamp
            = QDateTime::fromString(QString::fromLatin1(content.left(19)), QStringLiteral("yyyy.dd.MM-hh:mm:ss"));
        QVERIFY2(stamp.isValid(), content.constData());
        // The stamp holds whole seconds only, so the lower bound drops the milliseconds of before:
        // 14:07:09.750 becomes 14:07:09.000.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
        QVERIFY(stamp <= after);
    }

    void appendsOnly()
    {
        const QString path = RuntimeLogPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old content ends without a line break, to show that the next entry is appended right
        // after it and that nothing is rewritten.
        file.write("written before\r\nno line end");
        file.close();

        WriteRuntimeLog(QStringLiteral("one"));
        WriteRuntimeLog(QString());
        WriteRuntimeLog(QStringLiteral("two"));

        const QList<QByteArray> lines = ReadBytes(path).split('\n');
        // Splitting on LF gives four pieces: the old line, the old tail joined with "one", "two",
        // and the empty piece after the final LF; the empty message added none.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QByteArray("written before\r"));
        QVERIFY(lines.at(1).startsWith("no line end"));
        QVERIFY(lines.at(1).endsWith(">>: one\r"));
        QVERIFY(lines.at(2).endsWith(">>: two\r"));
        QCOMPARE(lines.at(3), QByteArray());
    }

    void unwritableLogIsSilent()
    {
        QVERIFY(QDir().mkpath(dataHome_ + QStringLiteral("/Tarnwick")));
        // A plain file named logs sits where the log folder must be created, so the log cannot be
        // opened.
        QFile blocker(dataHome_ + QStringLiteral("/Tarnwick/logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        WriteRuntimeLog(QStringLiteral("lost"));
        // The failed write reports nothing and puts no bytes into the blocking file.
        QCOMPARE(blocker.size(), 0);
    }

private:
    QTemporaryDir dir_;
    QString dataHome_;
    int cases_ = 0;
};

QTEST_GUILESS_MAIN(TestRuntimeLog)
#include "test_runtimelog.moc"
