// Start-up steps that prepare the user's files.
#include "globalconfig.h"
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

}  // namespace

class TestStartupSteps : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    }

    void rulesFileIsCreatedFromTheDefault()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir install;
        QVERIFY(WriteAll(install.filePath(QStringLiteral("data/config/default_rules.txt")), "a.exe\r\nb.exe\r\n"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(install.path());
        SetConfigDefaults();
        PrepareRulesFile();
        QDir::setCurrent(previous);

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
        const QString previous = QDir::currentPath();
        QDir::setCurrent(install.path());
        PrepareRulesFile();
        QDir::setCurrent(previous);
        QCOMPARE(ReadAll(RulesFilePath()), QByteArray("mine.exe"));
    }

    void failedCopyIsLogged()
    {
        TempXdgEnvironment xdg;
        QTemporaryDir emptyInstall;  // no default rules file
        SetConfigDefaults();
        RuntimeLogWatcher log;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(emptyInstall.path());
        PrepareRulesFile();
        QDir::setCurrent(previous);
        QVERIFY(!QFileInfo::exists(RulesFilePath()));
        QVERIFY(QFileInfo(RulesFilePath()).dir().exists());  // the folder is made all the same
        QCOMPARE(log.newMessages(), QStringList {QStringLiteral("Generate rules.txt failed.")});
    }

    void settingsAreLoadedFromTheDataFolder()
    {
        TempXdgEnvironment xdg;
        SetConfigDefaults();
        QVERIFY(WriteAll(g_config.dataDir + QStringLiteral("/appconfig.xml"),
                         "<Vars>\n <countryfilter>Canada</countryfilter>\n</Vars>\n"));
        LoadUserSettings();
        QCOMPARE(g_settings[QStringLiteral("countryfilter")], QStringLiteral("Canada"));
    }

    void missingSettingsGiveAnEmptyStore()
    {
        TempXdgEnvironment xdg;
        SetConfigDefaults();
        LoadUserSettings();
        QCOMPARE(g_settings[QStringLiteral("changetime")], QString());
        QVERIFY(QFileInfo(g_config.dataDir).isDir());  // ready for the first save
    }

    void styleSheetFileComesFirst()
    {
        QTemporaryDir install;
        QVERIFY(WriteAll(install.filePath(QStringLiteral("data/common.qss")), "QLabel{color:red;}"));
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app->setStyleSheet(QStringLiteral("QPushButton{color:blue;}"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(install.path());
        ApplyCommonStyleSheet(*app);
        QDir::setCurrent(previous);
        QCOMPARE(app->styleSheet(), QStringLiteral("QLabel{color:red;}QPushButton{color:blue;}"));
    }

    void dataFolderIsFoundBesideTheProgram()
    {
        // Started from elsewhere, the program moves to its own folder, where
        // the build lays data/.
        QTemporaryDir elsewhere;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        FindDataFolder();
        const QString now = QDir::currentPath();
        QDir::setCurrent(previous);
        QCOMPARE(QFileInfo(now).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    }
};

QTEST_MAIN(TestStartupSteps)
#include "test_startupsteps.moc"
