// Start-up steps that prepare the user's files.
#include "globalconfig.h"
#include "settingkeys.h"
#include "programfolder.h"
#include "runtimelogwatcher.h"
#include "startupsteps.h"
#include "tempxdgenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

class TestStartupSteps : public QObject {
    Q_OBJECT

private slots:
    void init() { QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName)); }

    void rulesFileIsCreatedFromTheDefault()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir install;
        QVERIFY(WriteAll(install.filePath(QStringLiteral("data/config/default_rules.txt")), "a.exe\r\nb.exe\r\n"));
        SetProgramFolder(install.path());
        SetConfigDefaults();
        PrepareRulesFile();
        SetProgramFolder(QString());

        QCOMPARE(RulesFilePath(), xdg.dataHome() + QStringLiteral("/Tarnwick/data/config/rules.txt"));
        QCOMPARE(ReadAll(RulesFilePath()), QByteArray("a.exe\r\nb.exe\r\n"));
    }

    void existingRulesFileIsNeverOverwritten()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir install;
        QVERIFY(WriteAll(install.filePath(QStringLiteral("data/config/default_rules.txt")), "default.exe"));
        SetConfigDefaults();
        QVERIFY(WriteAll(RulesFilePath(), "mine.exe"));
        SetProgramFolder(install.path());
        PrepareRulesFile();
        SetProgramFolder(QString());
        QCOMPARE(ReadAll(RulesFilePath()), QByteArray("mine.exe"));
    }

    void failedCopyIsLogged()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir emptyInstall; // no default rules file
        SetConfigDefaults();
        RuntimeLogWatcher log;
        SetProgramFolder(emptyInstall.path());
        PrepareRulesFile();
        SetProgramFolder(QString());
        QVERIFY(!QFileInfo::exists(RulesFilePath()));
        QVERIFY(QFileInfo(RulesFilePath()).dir().exists()); // the folder is made all the same
        const QStringList logged = log.newMessages();
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().startsWith(QStringLiteral("Generate rules.txt failed: ")), qPrintable(logged.first()));
    }

    void settingsAreLoadedFromTheDataFolder()
    {
        TempXdgEnvironment xdg;
        SetConfigDefaults();
        QVERIFY(WriteAll(g_config.dataDir + QStringLiteral("/appconfig.xml"),
            "<Vars>\n <countryfilter>Canada</countryfilter>\n</Vars>\n"));
        LoadUserSettings();
        QCOMPARE(g_settings.Value(settingkeys::kCountryFilter), QStringLiteral("Canada"));
    }

    void missingSettingsGiveAnEmptyStore()
    {
        TempXdgEnvironment xdg;
        SetConfigDefaults();
        LoadUserSettings();
        QCOMPARE(g_settings.Value(settingkeys::kChangeTime), QString());
        QVERIFY(QFileInfo(g_config.dataDir).isDir()); // ready for the first save
    }

    void styleSheetFileComesFirst()
    {
        QTemporaryDir install;
        QVERIFY(WriteAll(install.filePath(QStringLiteral("data/common.qss")), "QLabel{color:red;}"));
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app->setStyleSheet(QStringLiteral("QPushButton{color:blue;}"));
        SetProgramFolder(install.path());
        ApplyCommonStyleSheet(*app);
        SetProgramFolder(QString());
        QCOMPARE(app->styleSheet(), QStringLiteral("QLabel{color:red;}QPushButton{color:blue;}"));
    }

    // Started from a folder that holds data files of its own, the program
    // takes none of them: the default rules, the style sheet and the
    // branding all come from the program folder.
    void nothingIsTakenFromTheCurrentDirectory()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir foreign;
        QVERIFY(WriteAll(foreign.filePath(QStringLiteral("data/config/default_rules.txt")), "planted.exe"));
        QVERIFY(WriteAll(foreign.filePath(QStringLiteral("data/common.qss")), "QWidget{color:#ff00ff;}"));
        QVERIFY(!KnownVendorDomains().isEmpty());
        QVERIFY(WriteAll(foreign.filePath(QStringLiteral("data/program.xml")),
            "<Vars><orderurl>http://" + KnownVendorDomains().first().toUtf8()
                + "/</orderurl><appname>Planted</appname></Vars>"));
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app->setStyleSheet(QString());

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(foreign.path()));
        SetConfigDefaults();
        const bool branded = ApplyBranding();
        PrepareRulesFile();
        ApplyCommonStyleSheet(*app);
        QDir::setCurrent(previous);

        QVERIFY(!branded);
        QCOMPARE(g_config.appname, QStringLiteral("Tarnwick"));
        QCOMPARE(ReadAll(RulesFilePath()), ReadAll(ProgramFile(QStringLiteral("data/config/default_rules.txt"))));
        QVERIFY(!ReadAll(RulesFilePath()).isEmpty());
        QVERIFY(!app->styleSheet().contains(QLatin1String("#ff00ff")));
        QVERIFY(app->styleSheet().contains(QLatin1String("QTabBar"))); // the program's own sheet
    }

    // The style sheet's pictures are named relative to the program folder;
    // they are found from there whatever the current directory.
    void styleSheetPicturesComeFromTheProgramFolder()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app->setStyleSheet(QString());
        ApplyCommonStyleSheet(*app);
        const QString sheet = app->styleSheet();
        QVERIFY(!sheet.contains(QLatin1String("url(data/")));
        QVERIFY(sheet.contains(StyleSheetUrl(QStringLiteral("data/images/ui/checkbox.png"))));
        app->setStyleSheet(QString());
    }
};

QTEST_MAIN(TestStartupSteps)
#include "test_startupsteps.moc"
