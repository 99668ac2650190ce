// The global configuration: defaults, the debug switch file, branding.
#include "globalconfig.h"
#include "tempxdgenvironment.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestGlobalConfig : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        SetConfigDefaults();
    }

    void defaultsPointIntoTheUsersDataFolder()
    {
        TempXdgEnvironment xdg;
        SetConfigDefaults();
        QCOMPARE(g_config.productName, QStringLiteral("Tarnwick"));
        QCOMPARE(g_config.appname, QStringLiteral("Tarnwick"));
        QCOMPARE(g_config.dataDir, xdg.dataHome() + QStringLiteral("/Tarnwick/data"));
        QVERIFY(!g_config.homeurl.isEmpty());
        QCOMPARE(g_config.helpurl, g_config.orderurl);
        QVERIFY(g_config.email.contains(QLatin1Char('@')));
    }

    void debugSwitch_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("debugMode");
        QTest::addColumn<bool>("showService");
        QTest::newRow("absent") << false << false << QByteArray() << false << false;
        QTest::newRow("empty file") << true << false << QByteArray() << true << false;
        QTest::newRow("asks for the service") << true << false << QByteArray("x showservice y") << true << true;
        QTest::newRow("case matters") << true << false << QByteArray("ShowService") << true << false;
        QTest::newRow("a folder of that name") << true << true << QByteArray() << true << false;
    }

    void debugSwitch()
    {
        QFETCH(bool, present);
        QFETCH(bool, asFolder);
        QFETCH(QByteArray, content);
        QFETCH(bool, debugMode);
        QFETCH(bool, showService);

        TempXdgEnvironment xdg;
        const QString path = QString::fromStdString(platform::DebugSwitchPath());
        QVERIFY(path.startsWith(xdg.configHome()));
        if (present) {
            if (asFolder)
                QVERIFY(QDir().mkpath(path));
            else
                WriteFile(path, content);
        }
        g_config.debugMode = !debugMode; // stale values must be replaced
        g_config.showService = !showService;
        ReadDebugSwitch();
        QCOMPARE(g_config.debugMode, debugMode);
        QCOMPARE(g_config.showService, showService);
    }

    void debugSwitchRemovedClearsBothFlags()
    {
        TempXdgEnvironment xdg;
        const QString path = QString::fromStdString(platform::DebugSwitchPath());
        WriteFile(path, "showservice");
        ReadDebugSwitch();
        QVERIFY(g_config.debugMode && g_config.showService);
        QVERIFY(QFile::remove(path));
        ReadDebugSwitch();
        QVERIFY(!g_config.debugMode);
        QVERIFY(!g_config.showService);
    }

    void branding_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("homeurl");
        QTest::addColumn<QString>("helpurl");
        QTest::addColumn<QString>("appname");

        const QString domain = KnownVendorDomains().value(1);
        const QByteArray known = "http://shop." + domain.toLatin1() + "/buy";
        QTest::newRow("known domain") << ("<Vars><homeurl>http://h/</homeurl><orderurl>" + known
            + "</orderurl><helpurl>http://help/</helpurl><email>a@b</email>"
              "<appname>Brand</appname><productName>X</productName></Vars>")
                                      << true << "http://h/"
                                      << "http://help/"
                                      << "Brand";
        QTest::newRow("known domain, no helpurl")
            << ("<Vars><orderurl>" + known + "</orderurl><appname>Brand</appname></Vars>") << true << ""
            << ""
            << "Brand";
        QTest::newRow("other site") << QByteArray("<Vars><orderurl>http://elsewhere.example/</orderurl>"
                                                  "<appname>Brand</appname></Vars>")
                                    << false << QString() << QString() << QString();
        QTest::newRow("domain in another case")
            << ("<Vars><orderurl>http://" + domain.toUpper().toLatin1() + "/</orderurl><appname>Brand</appname></Vars>")
            << false << QString() << QString() << QString();
        QTest::newRow("not XML") << QByteArray("<Vars><orderurl>") << false << QString() << QString() << QString();
    }

    void branding()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, applied);
        QFETCH(QString, homeurl);
        QFETCH(QString, helpurl);
        QFETCH(QString, appname);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("program.xml"));
        WriteFile(path, file);

        SetConfigDefaults();
        const GlobalConfig defaults = g_config;
        QCOMPARE(ApplyBranding(path), applied);
        if (applied) {
            QCOMPARE(g_config.homeurl, homeurl);
            QCOMPARE(g_config.helpurl, helpurl);
            QCOMPARE(g_config.appname, appname);
        } else {
            QCOMPARE(g_config.homeurl, defaults.homeurl);
            QCOMPARE(g_config.helpurl, defaults.helpurl);
            QCOMPARE(g_config.appname, defaults.appname);
            QCOMPARE(g_config.email, defaults.email);
        }
        QCOMPARE(g_config.productName, QStringLiteral("Tarnwick"));
    }

    void missingBrandingKeepsDefaults()
    {
        SetConfigDefaults();
        const QString home = g_config.homeurl;
        QVERIFY(!ApplyBranding(QStringLiteral("/nonexistent/program.xml")));
        QCOMPARE(g_config.homeurl, home);
    }
};

QTEST_GUILESS_MAIN(TestGlobalConfig)
#include "test_globalconfig.moc"
