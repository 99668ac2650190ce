// Platform helpers: sizes, versions, autostart, the two standard boxes,
// background colour and the browser.
#include "platformhelpers.h"

#include "modalboxes.h"
#include "runtimelogwatcher.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <cstring>

// Registering the enum lets it be a QTest data column in askYesNo_data.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

QString ReadText(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty string, so a missing entry compares as empty
    // text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestPlatformHelpers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        configHome_ = dir_.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(configHome_));
        // The autostart tests expect entries under configHome_/autostart. The variable must
        // therefore point there before any of them runs.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_));
    }

    void cleanup() { modalboxes::SetAnswerer({}); }

    void formatSize_data()
    {
        QTest::addColumn<quint32>("bytes");
        QTest::addColumn<QString>("expected");

        // Values are cut, not rounded, to two decimals, and trailing zeros are dropped. 10 / 1024
        // = 0.0097 gives "0 KB", while 11 / 1024 = 0.0107 gives "0.01 KB". The next unit starts
        // only above 1024 of the current one, so 1048576 stays "1024 KB".
        QTest::newRow("0") << 0u << QStringLiteral("0 KB");
        QTest::newRow("10") << 10u << QStringLiteral("0 KB");
        QTest::newRow("11") << 11u << QStringLiteral("0.01 KB");
        QTest::newRow("1023") << 1023u << QStringLiteral("0.99 KB");
        QTest::newRow("1024") << 1024u << QStringLiteral("1 KB");
        QTest::newRow("1536") << 1536u << QStringLiteral("1.5 KB");
        QTest::newRow("1048575") << 1048575u << QStringLiteral("1023.99 KB");
        QTest::newRow("1048576 still KB") << 1048576u << QStringLiteral("1024 KB");
        QTest::newRow("1048577") << 1048577u << QStringLiteral("1 MB");
        QTest::newRow("104857600") << 104857600u << QStringLiteral("100 MB");
        QTest::newRow("1073741824 still MB") << 1073741824u << QStringLiteral("1024 MB");
        QTest::newRow("1073741825") << 1073741825u << QStringLiteral("1 GB");
        QTest::newRow("2684354560") << 2684354560u << QStringLiteral("2.5 GB");
        // The largest quint32 is 4294967295; divided by 1073741824 it is 3.9999, which is cut to
        // "3.99 GB".
        QTest::newRow("4294967295") << 4294967295u << QStringLiteral("3.99 GB");
    }

    void formatSize()
    {
        QFETCH(quint32, bytes);
        QFETCH(QString, expected);
        QCOMPARE(FormatSize(bytes), expected);
    }

    void appVersionIsTheEmbeddedOne()
    {
        // The build supplies the expected version string. It must come both from GetAppVersion and
        // from reading the test binary's own file.
        QCOMPARE(GetAppVersion(), QStringLiteral(TW_TEST_EXPECTED_FILE_VERSION));
        char buffer[128] = {};
        QVERIFY(GetFileVersionString(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(), buffer));
        QCOMPARE(QString::fromLatin1(buffer), QStringLiteral(TW_TEST_EXPECTED_FILE_VERSION));
    }

    void fileWithoutVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("text file") << QStringLiteral("plain.txt");
        QTest::newRow("missing file") << QStringLiteral("missing.exe");
    }

    void fileWithoutVersion()
    {
        QFETCH(QString, path);
        const QString full = dir_.filePath(path);
        // The text file holds something shaped like a version, which must not be taken for one.
        if (path == QLatin1String("plain.txt")) {
            QFile file(full);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no version in here, not even 1.2.3.4");
        }
        char buffer[128];
        // Filling with 'x' proves that a failed lookup writes nothing into the buffer.
        std::memset(buffer, 'x', sizeof buffer);
        QVERIFY(!GetFileVersionString(QFile::encodeName(full).constData(), buffer));
        QVERIFY(std::all_of(buffer, buffer + sizeof buffer, [](char c) { return c == 'x'; }));
    }

    void bitness()
    {
        if (sizeof(void*) != 8)
            QSKIP("only a 64-bit build tells the system's bitness for sure");
        QVERIFY(Is64BitSystem());
        QVERIFY(!IsWow64());
    }

    void autoStartRoundTrip()
    {
        const QString name = QStringLiteral("TarnwickTest");
        const QString entry = configHome_ + QStringLiteral("/autostart/TarnwickTest.desktop");
        // Nothing from earlier tests may have left an entry under this name.
        QVERIFY(!IsAutoStart(name));

        QVERIFY(SetAutoStart(name));
        QVERIFY(IsAutoStart(name));
        const QStringList lines = ReadText(entry).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Name=TarnwickTest")));
        // Without a given path, Exec names the running test binary.
        QVERIFY(lines.contains(QStringLiteral("Exec=") + QCoreApplication::applicationFilePath()));

        // A given path is kept as it is, slashes and all.
        QVERIFY(SetAutoStart(name, QStringLiteral("/opt/tarnwick/bin/tarnwick")));
        QVERIFY(ReadText(entry).contains(QStringLiteral("\nExec=/opt/tarnwick/bin/tarnwick\n")));

        QVERIFY(RemoveAutoStart(name));
        QVERIFY(!IsAutoStart(name));
        QVERIFY(!QFile::exists(entry));
        // A second removal, with no entry left, must still succeed.
        QVERIFY(RemoveAutoStart(name)); // a missing entry is no error
        QVERIFY(!IsAutoStart(name));
    }

    // A failure names the entry, and the user's choice is logged as not
    // taken; removing an entry that cannot exist is no failure.
    void autoStartFailureNamesTheEntry()
    {
        const QString name = QStringLiteral("TarnwickTest");
        const QString folder = configHome_ + QStringLiteral("/autostart");
        // Clears any earlier entries, so that a plain file can stand where the autostart folder
        // would be created.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
        blocker.close();
        RuntimeLogWatcher log;

        // Asking for autostart must fail, because the folder cannot be made where the file stands.
        const WriteResult set = ChooseAutoStart(name, true);

        QVERIFY(!set);
        QVERIFY2(set.Error().contains(folder + QStringLiteral("/TarnwickTest.desktop")), qPrintable(set.Error()));
        QVERIFY(!IsAutoStart(name));
        const QStringList logged = log.newMessages();
        // Exactly one log message, and it carries the same error the result reports.
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(set.Error()), qPrintable(logged.first()));
        // Turning autostart off succeeds, because no entry can exist under a plain file.
        QVERIFY(ChooseAutoStart(name, false));
        // Removing the blocking file lets later tests create the autostart folder again.
        QVERIFY(QFile::remove(folder));
    }

    void emptyAutoStartNameIsNeverSet()
    {
        // An empty name would map to the file "/autostart/.desktop", created here on purpose.
        const QString stray = configHome_ + QStringLiteral("/autostart/.desktop");
        QVERIFY(QDir().mkpath(configHome_ + QStringLiteral("/autostart")));
        QFile file(stray);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!IsAutoStart(QString()));
        // Checking must neither report the empty name as set nor touch the stray file.
        QVERIFY(QFile::exists(stray));
    }

    void askYesNo_data()
    {
        QTest::addColumn<bool>("defaultNo");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("result");

        QTest::newRow("yes") << false << QMessageBox::Yes << true;
        QTest::newRow("no") << false << QMessageBox::No << false;
        QTest::newRow("no, default no") << true << QMessageBox::No << false;
        QTest::newRow("yes, default no") << true << QMessageBox::Yes << true;
        // Only an explicit No gives false; any other answer, such as NoButton, counts as yes.
        QTest::newRow("anything but no") << true << QMessageBox::NoButton << true;
    }

    void askYesNo()
    {
        QFETCH(bool, defaultNo);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, result);
        QList<modalboxes::Request> asked;
        modalboxes::SetAnswerer([&](const modalboxes::Request& request) {
            asked.append(request);
            return answer;
        });
        QCOMPARE(AskYesNo(QStringLiteral("Disconnect now?"), defaultNo), result);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).kind, modalboxes::Request::Question);
        QCOMPARE(asked.at(0).title, QString());
        QCOMPARE(asked.at(0).text, QStringLiteral("Disconnect now?"));
        QCOMPARE(asked.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
        // The default button follows `defaultNo`.
        QCOMPARE(asked.at(0).defaultButton, defaultNo ? QMessageBox::No : QMessageBox::Yes);
    }

    void showMessage()
    {
        // The title is built from the application name, so the name must be set before ShowMessage
        // runs.
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        QList<modalboxes::Request> shown;
        modalboxes::SetAnswerer([&](const modalboxes::Request& request) {
            shown.append(request);
            return QMessageBox::Ok;
        });
        ShowMessage(QStringLiteral("The service could not be started."));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).kind, modalboxes::Request::About);
        QCOMPARE(shown.at(0).title, QStringLiteral("Tarnwick Message"));
        QCOMPARE(shown.at(0).text, QStringLiteral("The service could not be started."));
        QCOMPARE(shown.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void backgroundColor()
    {
        QWidget widget;
        QPalette custom = widget.palette();
        // A role other than Window is changed first, to show that SetBackgroundColor starts from a
        // fresh palette.
        custom.setColor(QPalette::Button, Qt::magenta);
        widget.setPalette(custom);

        SetBackgroundColor(&widget, QColor(10, 20, 30));
        QVERIFY(widget.autoFillBackground());
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            QCOMPARE(widget.palette().brush(group, QPalette::Window).color(), QColor(10, 20, 30));
            QCOMPARE(widget.palette().brush(group, QPalette::Window).style(), Qt::SolidPattern);
        }
        // A fresh palette: earlier changes to other roles are gone.
        QCOMPARE(widget.palette().color(QPalette::Button), QPalette().color(QPalette::Button));
        // A null widget must be tolerated; the test would crash otherwise.
        SetBackgroundColor(nullptr, Qt::red);
    }

    void openInBrowser()
    {
        const QString record = dir_.filePath(QStringLiteral("opened.txt"));
        const QString opener = dir_.filePath(QStringLiteral("opener.sh"));
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + QFile::encodeName(record) + "\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldOpener = qgetenv("TARNWICK_URL_OPENER");
        qputenv("TARNWICK_URL_OPENER", QFile::encodeName(opener));

        // The ampersand and the space check that the address reaches the opener as a single
        // argument, unchanged.
        const QString url = QStringLiteral("http://127.0.0.1/help?a=1&b=two words");
        QVERIFY(OpenInBrowser(url));
        // The opener may run after OpenInBrowser has returned, so the record is polled for up to
        // 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ReadText(record), url, 10000);
        qputenv("TARNWICK_URL_OPENER", oldOpener);
    }

    // No address (a branding file without one): nothing is opened and
    // nothing is said, whether an opener exists or not.
    void openInBrowserWithoutAnAddress_data()
    {
        QTest::addColumn<bool>("openerExists");
        QTest::newRow("opener") << true;
        QTest::newRow("no opener") << false;
    }

    void openInBrowserWithoutAnAddress()
    {
        QFETCH(bool, openerExists);
        const QString opener = dir_.filePath(QStringLiteral("empty-opener.sh"));
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldOpener = qgetenv("TARNWICK_URL_OPENER");
        // The ".gone" suffix names a file that does not exist, so that row has no opener.
        qputenv("TARNWICK_URL_OPENER", QFile::encodeName(openerExists ? opener : opener + QStringLiteral(".gone")));
        QList<modalboxes::Request> boxes;
        modalboxes::SetAnswerer([&boxes](const modalboxes::Request& request) {
            boxes << request;
            return QMessageBox::Ok;
        });
        RuntimeLogWatcher log;

        QVERIFY(!OpenInBrowser(QString()));

        // The answerer and the variable are reset before the comparisons, since a failing QCOMPARE
        // returns at once and would leave them set.
        modalboxes::SetAnswerer({});
        qputenv("TARNWICK_URL_OPENER", oldOpener);
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(log.newMessages(), QStringList());
    }

    // Without a program to open web pages, the log says so and the user is
    // told the address.
    void openInBrowserWithoutAnOpener()
    {
        const QByteArray oldOpener = qgetenv("TARNWICK_URL_OPENER");
        // No file exists at this path, so no program can open the page.
        qputenv("TARNWICK_URL_OPENER", QFile::encodeName(dir_.filePath(QStringLiteral("no-such-opener"))));
        QList<modalboxes::Request> boxes;
        modalboxes::SetAnswerer([&boxes](const modalboxes::Request& request) {
            boxes << request;
            return QMessageBox::Ok;
        });
        RuntimeLogWatcher log;

        const QString url = QStringLiteral("http://127.0.0.1/help?a=1");
        QVERIFY(!OpenInBrowser(url));

        // Reset before the comparisons, for the same reason as in openInBrowserWithoutAnAddress.
        modalboxes::SetAnswerer({});
        qputenv("TARNWICK_URL_OPENER", oldOpener);
        // Exactly one log line, with the address appended to the message.
        QCOMPARE(log.newMessages(), QStringList { "No program could open the web page " + url });
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.contains(url), qPrintable(boxes.first().text));
    }

private:
    // Holds the configuration folder, text files and opener scripts for all test functions; it is
    // deleted with the test object.
    QTemporaryDir dir_;
    // The folder that initTestCase makes and points XDG_CONFIG_HOME to.
    QString configHome_;
};

QTEST_MAIN(TestPlatformHelpers)
#include "test_platformhelpers.moc"
