// The real program's command line: --help and --version print and end at
// once, an unknown argument is an error with a usage line, and none of them
// makes a profile or a named object, or asks a running instance.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

class TestCommandLine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" })
            environment.insert(QLatin1String(name), home_.filePath(QLatin1String(name)));
        environment.remove(QStringLiteral("DISPLAY")); // help needs no display
        return environment;
    }

    Run Start(const QStringList& arguments)
    {
        QProcess program;
        program.setProcessEnvironment(Environment());
        program.start(qEnvironmentVariable("TARNWICK_BIN_DIR") + QStringLiteral("/tarnwick"), arguments);
        Run run;
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished();
            return run;
        }
        run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(program.readAllStandardError());
        return run;
    }

    // Nothing was made in the home, the data, the configuration or the
    // runtime folder.
    QStringList Made() const
    {
        QStringList made;
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" })
            made += QDir(home_.filePath(QLatin1String(name))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return made;
    }

private slots:
    void init()
    {
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" })
            QVERIFY(QDir().mkpath(home_.filePath(QLatin1String(name))));
    }

    void answersAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList { "--help" } << 0 << "Usage: tarnwick [--help] [--version]"
                                << "";
        QTest::newRow("-h") << QStringList { "-h" } << 0 << "--version"
                            << "";
        QTest::newRow("--version") << QStringList { "--version" } << 0 << "Tarnwick "
                                   << "";
        QTest::newRow("help after another argument") << QStringList { "x", "--help" } << 0 << "Usage:"
                                                     << "";
        QTest::newRow("unknown option") << QStringList { "--bogus" } << 2 << ""
                                        << "tarnwick: unknown argument '--bogus'\nUsage: tarnwick";
        QTest::newRow("stray word") << QStringList { "connect" } << 2 << ""
                                    << "unknown argument 'connect'";
    }

    void answersAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Unknown arguments are found once the window system is up.
        if (exitCode != 0 && qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty())
            QSKIP("needs a Qt platform");
        const Run run = Start(exitCode != 0 ? arguments + QStringList { "-platform", "offscreen" } : arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.contains(out), qPrintable(run.out));
        QVERIFY2(err.isEmpty() ? run.err.trimmed().isEmpty() : run.err.contains(err), qPrintable(run.err));
        QCOMPARE(Made(), QStringList());
    }

    void versionIsTheProgramsOwn()
    {
        const Run run = Start({ QStringLiteral("--version") });
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Tarnwick \\d+\\.\\d+\\.\\d+\\.\\d+\\n$")).match(run.out).hasMatch(),
            qPrintable(run.out));
    }
};

} // namespace

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
