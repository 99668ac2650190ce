// The redirect-module control running the real scripts of bat/ against the
// provider catalog in this test's own configuration folder, and against
// scripts that fail or are missing.
#include "lspcontrol.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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
QString OurLine()
{
    return kGuid + QLatin1Char(' ') + QFileInfo(QDir::currentPath()).canonicalFilePath()
        + QStringLiteral("/libtarnwick-redirect.so");
}

const QStringList kOtherProviders {
    QStringLiteral("# providers of this user"),
    QStringLiteral("{0A1B2C3D-85E1-53F3-9BB6-23D30C7B09EF} /opt/other/libother.so"),
};

} // namespace

class LspControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The test runs where the program's bat/ folder lies.
        QVERIFY2(QFile::exists(QStringLiteral("bat/install64.sh")), qPrintable(QDir::currentPath()));
        QVERIFY(CatalogPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/')));
        programFolder_ = QDir::currentPath();
    }

    void init()
    {
        QFile::remove(CatalogPath());
        QDir::setCurrent(programFolder_);
    }

    void cleanupTestCase() { QDir::setCurrent(programFolder_); }

    void scriptsByBitness()
    {
        QCOMPARE(LspScriptsFor(true).format, QStringLiteral("sh bat/format64.sh"));
        QCOMPARE(LspScriptsFor(true).install, QStringLiteral("sh bat/install64.sh"));
        QCOMPARE(LspScriptsFor(false).format, QStringLiteral("sh bat/format32.sh"));
        QCOMPARE(LspScriptsFor(false).install, QStringLiteral("sh bat/install32.sh"));
        // A 64-bit client on a 64-bit system uses the 64-bit scripts.
        if (sizeof(void*) == 8)
            QCOMPARE(PlatformLspScripts().install, QStringLiteral("sh bat/install64.sh"));
    }

    void installRegistersOnce()
    {
        QVERIFY(!IsLspInstalled());
        QCOMPARE(InstallLspModule(), QStringLiteral("Install successully"));
        QVERIFY(IsLspInstalled());
        QCOMPARE(CatalogLines(), QStringList { OurLine() });

        // Registered already: nothing runs, nothing changes.
        const QDateTime written = QFileInfo(CatalogPath()).lastModified();
        QCOMPARE(InstallLspModule(), QStringLiteral("Aready installed."));
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
        QCOMPARE(QFileInfo(CatalogPath()).lastModified(), written);
    }

    void installKeepsOtherProviders()
    {
        QVERIFY(WriteCatalog(kOtherProviders));
        QCOMPARE(InstallLspModule(), QStringLiteral("Install successully"));
        QCOMPARE(CatalogLines(), kOtherProviders + QStringList { OurLine() });
    }

    void repairNeverDuplicates()
    {
        // A stale entry of ours, written by hand in small letters.
        QVERIFY(WriteCatalog(kOtherProviders + QStringList { "  " + kGuid.toLower() + " /old/place/module.so" }));
        QVERIFY(IsLspInstalled());
        QCOMPARE(RepairLspModule(), QStringLiteral("Install Tarnwick Service Success."));
        QCOMPARE(RepairLspModule(), QStringLiteral("Install Tarnwick Service Success."));
        QCOMPARE(CatalogLines(), kOtherProviders + QStringList { OurLine() });
    }

    void removeUnregisters()
    {
        QVERIFY(WriteCatalog(QStringList { OurLine() } + kOtherProviders + QStringList { kGuid.toLower() + " /x.so" }));
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove successully"));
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
        QVERIFY(QDir::setCurrent(elsewhere.path()));

        QCOMPARE(InstallLspModule(), QStringLiteral("Install failed."));
        QVERIFY(!EnsureLspInstalled());
        QCOMPARE(RepairLspModule(),
            QStringLiteral("Install LSP module failed, please login as administrator and try again."));
        QVERIFY(!QFile::exists(CatalogPath()));

        QVERIFY(WriteCatalog({ OurLine() }));
        QCOMPARE(RemoveLspModule(), QStringLiteral("Remove failed."));
        QCOMPARE(CatalogLines(), QStringList { OurLine() });
    }

private:
    QString programFolder_;
};

QTEST_GUILESS_MAIN(LspControlTest)
#include "test_lspcontrol.moc"
