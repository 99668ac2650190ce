// Started from a folder that holds files under the names of the program's
// own (an unpacked archive, say), the client takes nothing from it: its
// scripts never run, and its list, style sheet, pictures, branding and
// default rules are never used. The program folder's own scripts and data
// are used instead.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

constexpr int kListMs = 20000;
constexpr int kConnectMs = 15000;
constexpr int kProbePassMs = 3000; // the first pass starts 0.8 s after the list
constexpr int kAboutMs = 5000;

bool Write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool IsPlantedColour(QRgb pixel)
{
    return qRed(pixel) > 220 && qGreen(pixel) < 40 && qBlue(pixel) > 220;
}

int PlantedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (IsPlantedColour(image.pixel(x, y)))
                ++count;
        }
    }
    return count;
}

QByteArray PlantedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

} // namespace

class TestForeignFolder : public E2eTest {
    Q_OBJECT

private slots:
    void takesNothingFromTheStartFolder()
    {
        QTemporaryDir foreign;
        QVERIFY(foreign.isValid());
        const QString marker = foreign.filePath(QStringLiteral("a-script-ran"));

        // Where a probe of the planted list's server would arrive.
        QUdpSocket plantedServer;
        QVERIFY(plantedServer.bind(QHostAddress(QHostAddress::LocalHost), 0));

        const QByteArray touch = "#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(marker) + "'\n";
        for (const char* script : { "install64", "format64", "install32", "format32", "providercatalog" })
            QVERIFY(Write(foreign.filePath(QStringLiteral("bat/%1.sh").arg(QLatin1String(script))), touch));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/images/splash.png")), PlantedPicture(500, 300)));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/images/icon.png")), PlantedPicture(64, 64)));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/common.qss")), "* { background-color: #ff00ff; }\n"));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/config/default_rules.txt")), "\r\nplanted-program"));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/program.xml")),
            "<Vars><orderurl>http://www.pellham.com/</orderurl><appname>Planted</appname></Vars>"));
        QVERIFY(Write(foreign.filePath(QStringLiteral("data/config/proxys.xml")),
            QStringLiteral("<Array><Element><country>Plantedland</country><city>Planted</city>"
                           "<ip>127.0.0.1</ip><port>%1</port><protocol>socks5</protocol></Element></Array>")
                .arg(plantedServer.localPort())
                .toUtf8()));

        // The last connection is restored at start, which checks the
        // redirect module and so runs the install scripts.
        QVERIFY2(session->StartLab(), "the lab did not start");
        const QString address = session->LabVariable(QStringLiteral("LAB_SERVER_1_ADDRESS"));
        const QString port = session->LabVariable(QStringLiteral("LAB_SERVER_1_PORT"));
        const QString protocol = session->LabVariable(QStringLiteral("LAB_SERVER_1_PROTOCOL"));
        QVERIFY(session->WriteSettings({ { QStringLiteral("ipconnected"), address },
            { QStringLiteral("portconnected"), port }, { QStringLiteral("protocolconnected"), protocol } }));

        // The window is found by its title, "Tarnwick <version>": a branded
        // one would be called "Planted".
        QVERIFY2(session->StartClient(foreign.path()), "the client's window did not show");
        QVERIFY2(E2eSession::WaitFor([&] { return session->RowShown(0); }, kListMs), "no server list shown");
        QVERIFY2(E2eSession::WaitFor([&] { return session->Connected(); }, kConnectMs), "the last server not restored");
        QCOMPARE(session->ProxyHost(), address);

        // The program folder's install script registered the module beside
        // the program; none of the planted scripts ran.
        QFile catalog(QString::fromStdString(platform::ProviderCatalogLocation()));
        QVERIFY(catalog.open(QIODevice::ReadOnly));
        const QString registered = QString::fromUtf8(catalog.readAll());
        QVERIFY2(registered.contains(QLatin1String(contract::kRedirectProviderGuid), Qt::CaseInsensitive),
            qPrintable(registered));
        QVERIFY2(registered.contains(QDir(E2eSession::BinDir()).canonicalPath()), qPrintable(registered));
        QVERIFY2(!QFile::exists(marker), "a planted script ran");

        // The planted list's server is never probed: the list was not read.
        QTest::qWait(kProbePassMs);
        QVERIFY2(!plantedServer.hasPendingDatagrams(), "the planted list's server was probed");

        // Neither the planted style sheet nor the planted pictures show, in
        // the window or in About.
        const TopLevelWindow window = session->MainWindow();
        QCOMPARE(PlantedPixels(session->display().Grab(window.geometry)), 0);
        QVERIFY(XDisplay::Click(form::kAboutButton.x(), form::kAboutButton.y()));
        TopLevelWindow about;
        QVERIFY2(E2eSession::WaitFor(
                     [&] {
                         for (const TopLevelWindow& shown : session->display().Windows()) {
                             if (shown.pid == session->client().processId() && shown.viewable && shown.id != window.id
                                 && shown.geometry.width() > 300)
                                 about = shown;
                         }
                         return about.id != 0;
                     },
                     kAboutMs),
            "About did not open");
        QTest::qWait(300);
        QCOMPARE(PlantedPixels(session->display().Grab(about.geometry)), 0);

        // The user's rules came from the program's default list.
        QFile rules(session->DataFile(QStringLiteral("config/rules.txt")));
        QVERIFY(rules.open(QIODevice::ReadOnly));
        QVERIFY(!rules.readAll().contains("planted-program"));
    }
};

QTEST_GUILESS_MAIN(TestForeignFolder)
#include "test_foreignfolder.moc"
