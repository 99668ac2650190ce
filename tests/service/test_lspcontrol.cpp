// The redirect-module control running the real scripts of bat/ against the
// provider catalog in this test's own configuration folder, and against
// scripts that fail or are missing.
#include "lspcontrol.h"
#include "programfolder.h"
#include "runtimelogwatcher.h"
#include "scriptrun.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString kGuid = QString::fromLatin1(contract::kRedirectProviderGuid);

QString CatalogPath()
{
    return QString::fromStdString(platform::ProviderCatalogLocation());
}

QStringList CatalogLines()
{
    QFile file(CatalogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool WriteCatalog(const QStringList& lines)
{
    QDir().mkpath(QFileInfo(CatalogPath()).absolutePath());
    QFile file(CatalogPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write((lines.join('\n') + '\n').toUtf8()) > 0;
}

// The line the install script writes for the module beside the program.
QString OurLine(const QString& programFolder = ProgramFolder())
{
    return kGuid + QLatin1Char(' ') + QFileInfo(programFolder).canonicalFilePath()
        + QStringLiteral("/libtarnwick-redirect.so");
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Scripts under the names of ours that, if run, leave `marker` behind.
bool PlantScripts(const QString& folder, const QString& marker)
{
    for (const char* name : { "format32", "install32", "format64", "install64", "providercatalog" }) {
        const QByteArray script = "echo ran >> '" + QFile::encodeName(marker) + "'\n";
        if (!WriteFile(folder + QStringLiteral("/bat/%1.sh").arg(QLatin1String(name)), script))
            return false;
    }
    return true;
}

// A copy of the program folder's scripts (and the module, when the build
// made one) in `folder`.
bool CopyProgramFiles(const QString& folder)
{
    if (!QDir().mkpath(folder + QStringLiteral("/bat")))
        return false;
    const QDir scripts(ProgramFile(QStringLiteral("bat")));
    for (const QString& name : scripts.entryList(QDir::Files)) {
        if (!QFile::copy(scripts.filePath(name), folder + QStringLiteral("/bat/") + name))
            return false;
    }
    const QString module = ProgramFile(QStringLiteral("libtarnwick-redirect.so"));
    return !QFile::exists(module) || QFile::copy(module, folder + QStringLiteral("/libtarnwick-redirect.so"));
}

const QStringList kOtherProviders {
    QStringLiteral("# providers of this user"),
    QStringLiteral("{0A1B2C3D-85E1-53F3-9BB6-23D30C7B09EF} /opt/other/libother.so"),
};

// Scripts under our names that note their shell's and a child's process
// ids in `pids`, then wait for the child, which never ends by itself.
bool PlantHangingScripts(const QString& folder, const QString& pids)
{
    for (const char* name : { "format32", "install32", "format64", "install64" }) {
        const QByteArray script = "sleep 600 &\necho $$ $! > '" + QFile::encodeName(pids) + "'\nwait\n";
        if (!WriteFile(folder + QStringLiteral("/bat/%1.sh").arg(QLatin1String(name)), script))
            return false;
    }
    return true;
}

// Gone, or ended and waiting only for its parent to collect it.
bool ProcessEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) == "Z";
}

} // namespace

class LspControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program folder is the test's own, where the build lays bat/.
        QVERIFY2(QFile::exists(ProgramFile(QStringLiteral("bat/install64.sh"))), qPrintable(ProgramFolder()));
        QVERIFY(CatalogPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/')));
        startDirectory_ = QDir::currentPath();
    }

    void init()
    {
        QFile::remove(CatalogPath());
        QDir::setCurrent(startDirectory_);
        SetProgramFolder(QString());
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(startDirectory_);
        SetProgramFolder(QString());
    }

    void scriptsByBitness()
    {
        QCOMPARE(LspScriptsFor(true).format, ProgramFile(QStringLiteral("bat/format64.sh")));
        QCOMPARE(LspScriptsFor(true).install, ProgramFile(QStringLiteral("bat/install64.sh")));
        QCOMPARE(LspScriptsFor(false).format, ProgramFile(QStringLiteral("bat/format32.sh")));
        QCOMPARE(LspScriptsFor(false).install, ProgramFile(QStringLiteral("bat/install32.sh")));
        QVERIFY(QFileInfo(LspScriptsFor(true).install).isAbsolute());
        // A 64-bit client on a 64-bit system uses the 64-bit scripts.
        if (sizeof(void*) == 8)
            QCOMPARE(PlatformLspScripts().install, ProgramFile(QStringLiteral("bat/install64.sh")));
        // The interpreter by its path, the script one argument of its own.
        QCOMPARE(LspScriptCommand(QStringLiteral("/a b/$(x);y.sh")),
            (QStringList { QStringLiteral("/bin/sh"), QStringLiteral("/a b/$(x);y.sh") }));
    }

    // Started from a folder that holds scripts under our names (an unpacked
    // archive, say), the client runs the program folder's scripts, never
    // those.
    void scriptsOfTheCurrentDirectoryNeverRun()
    {
        QTemporaryDir foreign;
        QVERIFY(foreign.isValid());
        const QString marker = foreign.filePath(QStringLiteral("scripts-ran"));
        QVERIFY(PlantScripts(foreign.path(), marker));
        QVERIFY(QDir::setCurrent(foreign.path()));

        QCOMPARE(InstallLspModule(), QStringLiteral("Install successfully"));
        RepairLspModule();
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove successfully"));
        QVERIFY(EnsureLspInstalled());

        QVERIFY(!QFile::exists(marker));
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
    }

    // A program folder whose name a command processor would read as
    // commands and quotes is passed on as it is.
    void programFolderNameIsNeverParsed()
    {
        QTemporaryDir outer;
        QVERIFY(outer.isValid());
        // Any command hidden in the name would leave "marker" in the
        // current directory.
        QVERIFY(QDir::setCurrent(outer.path()));
        const QString folder
            = outer.filePath(QStringLiteral("it's a \"folder\"; touch marker $(touch marker) `touch marker` &"));
        QVERIFY(CopyProgramFiles(folder));
        SetProgramFolder(folder);

        QCOMPARE(InstallLspModule(), QStringLiteral("Install successfully"));
        QCOMPARE(CatalogLines(), QStringList { OurLine(folder) });
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove successfully"));
        QVERIFY(!QFile::exists(outer.filePath(QStringLiteral("marker"))));
    }

    void installRegistersOnce()
    {
        QVERIFY(!IsLspInstalled());
        QCOMPARE(InstallLspModule(), QStringLiteral("Install successfully"));
        QVERIFY(IsLspInstalled());
        QCOMPARE(CatalogLines(), QStringList { OurLine() });

        // Registered already: nothing runs, nothing changes.
        const QDateTime written = QFileInfo(CatalogPath()).lastModified();
        QCOMPARE(InstallLspModule(), QStringLiteral("Already installed."));
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
        QCOMPARE(QFileInfo(CatalogPath()).lastModified(), written);
    }

    void installKeepsOtherProviders()
    {
        QVERIFY(WriteCatalog(kOtherProviders));
        QCOMPARE(InstallLspModule(), QStringLiteral("Install successfully"));
        QCOMPARE(CatalogLines(), kOtherProviders + QStringList { OurLine() });
    }

    void repairNeverDuplicates()
    {
        // A stale entry of ours, written by hand in small letters.
        QVERIFY(WriteCatalog(kOtherProviders + QStringList { "  " + kGuid.toLower() + " /old/place/module.so" }));
        QVERIFY(!IsLspInstalled()); // its module is gone
        QCOMPARE(RepairLspModule(), QStringLiteral("Install Tarnwick Service Success."));
        QCOMPARE(RepairLspModule(), QStringLiteral("Install Tarnwick Service Success."));
        QCOMPARE(CatalogLines(), kOtherProviders + QStringList { OurLine() });
    }

    void removeUnregisters()
    {
        QVERIFY(WriteCatalog(QStringList { OurLine() } + kOtherProviders + QStringList { kGuid.toLower() + " /x.so" }));
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove successfully"));
        QVERIFY(!IsLspInstalled());
        QCOMPARE(CatalogLines(), kOtherProviders);
        QCOMPARE(RemoveLspModule(), QStringLiteral("Service does not exist."));
    }

    void removeWithoutCatalog()
    {
        QCOMPARE(RemoveLspModule(), QStringLiteral("Service does not exist."));
        QVERIFY(!QFile::exists(CatalogPath()));
    }

    void ensureInstalled()
    {
        QVERIFY(EnsureLspInstalled());
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
        QVERIFY(EnsureLspInstalled());
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
    }

    // Scripts that do nothing, or none at all: the catalog decides, and the
    // failure texts are shown.
    void failingScripts_data()
    {
        QTest::addColumn<bool>("scriptsPresent");
        QTest::newRow("scripts fail") << true;
        QTest::newRow("scripts missing") << false;
    }

    void failingScripts()
    {
        QFETCH(bool, scriptsPresent);
        // Installed from the program folder; the scripts elsewhere cannot remove it.
        const QString installed = OurLine();
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        if (scriptsPresent) {
            QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("bat")));
            for (const QString name : { "format32", "install32", "format64", "install64" }) {
                QFile script(elsewhere.filePath(QStringLiteral("bat/%1.sh").arg(name)));
                QVERIFY(script.open(QIODevice::WriteOnly));
                script.write("exit 1\n");
            }
        }
        SetProgramFolder(elsewhere.path());

        QCOMPARE(InstallLspModule(), QStringLiteral("Install failed."));
        QVERIFY(!EnsureLspInstalled());
        QCOMPARE(RepairLspModule(),
            QStringLiteral("Install LSP module failed, please login as administrator and try again."));
        QVERIFY(!QFile::exists(CatalogPath()));

        QVERIFY(WriteCatalog({ installed }));
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove failed."));
        QCOMPARE(CatalogLines(), QStringList { installed });
    }

    // A script that hangs is killed at the time limit, with what it started,
    // and counts as failed, with a line in the log. Meanwhile timers still
    // run, and a script asked for from one of them is refused at once
    // rather than run inside the wait.
    void hangingScriptsAreKilledAtTheLimit()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString pids = folder.filePath(QStringLiteral("pids"));
        QVERIFY(PlantHangingScripts(folder.path(), pids));
        SetProgramFolder(folder.path());
        SetScriptTimeLimit(1500);

        RuntimeLogWatcher log;
        bool timerRan = false;
        bool nestedResult = true;
        QTimer::singleShot(200, [&] {
            timerRan = true;
            nestedResult = RunLspFormat();
        });
        QCOMPARE(InstallLspModule(), QStringLiteral("Install failed."));
        SetScriptTimeLimit(kScriptTimeLimitMs);

        QVERIFY(timerRan);
        QVERIFY(!nestedResult);
        const QStringList ids = QString::fromLatin1(ReadAll(pids)).split(QLatin1Char(' '));
        QCOMPARE(ids.size(), 2);
        for (const QString& id : ids) {
            const qint64 pid = id.trimmed().toLongLong();
            QVERIFY(pid > 0);
            QTRY_VERIFY2(ProcessEnded(pid), qPrintable(id));
        }
        const QString script = PlatformLspScripts().format;
        QCOMPARE(log.newMessages(),
            (QStringList { QStringLiteral("Script %1 not run: another script is still running").arg(script),
                QStringLiteral("Script %1 did not end within 1.5 s: killed, counted as failed").arg(script) }));
    }

    // A script that cannot be started at all counts as failed, as one that
    // hangs does, even when the catalog already names the module.
    void scriptThatCannotStartIsAFailure()
    {
        QCOMPARE(RunScriptBounded({ QStringLiteral("/nonexistent/interpreter"), QStringLiteral("x.sh") }),
            ScriptOutcome::NotStarted);
        QCOMPARE(RunScriptBounded({ QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit 3") }),
            ScriptOutcome::Ended);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(PlantHangingScripts(folder.path(), folder.filePath(QStringLiteral("pids"))));
        QVERIFY(WriteCatalog({ OurLine() }));
        SetProgramFolder(folder.path());
        SetScriptTimeLimit(300);
        const QString repaired = RepairLspModule();
        SetScriptTimeLimit(kScriptTimeLimitMs);
        QVERIFY(IsLspInstalled());
        QCOMPARE(repaired, QStringLiteral("Install LSP module failed, please login as administrator and try again."));
    }

private:
    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString startDirectory_;
};

QTEST_GUILESS_MAIN(LspControlTest)
#include "test_lspcontrol.moc"
