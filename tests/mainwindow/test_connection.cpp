// The connection controller of the main window: connecting and
// disconnecting, the module check, changing the server, the start button,
// the row buttons, the change timer and the restore at start, read back
// from the shared data block and from appconfig.xml.
#include "modalboxanswerer.h"
#include "settingkeys.h"
#include "programfolder.h"
#include "runtimelogwatcher.h"
#include "savedconnection.h"
#include "test_connection_fixture.h"
#include "imagebutton.h"
#include "traynotice.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTimer>
#include <QtTest>

#include <cstring>

using namespace fixture;

namespace {

// The exact text of the box shown when the redirect module cannot be installed; several tests
// compare against it.
const QString kModuleFailed = QStringLiteral("Install LSP module failed, please login as administrator and try again.");

// A=0 and B=1 in Canada, C=2 in Germany, D=3 Canadian without an address,
// E=4 in Germany, F=5 with its country in capitals.
XmlEntryList StandardServers()
{
    // Only A carries a user and password, which a connection must copy into the shared block.
    XmlEntry a = Server("Canada", "Toronto", "127.0.0.2", "1080");
    a.insert(QStringLiteral("user"), QStringLiteral("ann"));
    a.insert(QStringLiteral("pass"), QStringLiteral("pw"));
    // D has no address, port or protocol, only a host name, so no change or start ever picks it.
    XmlEntry d = Server("Canada", "Ottawa", QString(), QString(), QString());
    d.insert(QStringLiteral("host"), QStringLiteral("proxy.example.invalid"));
    return { a, Server("Canada", "Montreal", "127.0.0.3", "1080"),
        Server("Germany", "Berlin", "127.0.0.4", "3128", "http"), d, Server("Germany", "Hamburg", "127.0.0.5", "1080"),
        Server("GERMANY", "Bonn", "127.0.0.6", "1080") };
}

// The flag label's exact markup: a link to g_config.homeurl around the named picture from
// data/images, HTML-escaped, 100 wide.
QString FlagMarkup(const char* picture)
{
    return QStringLiteral("<a href=\"%1\"><img src=\"%2\" width=100></img></a>")
        .arg(g_config.homeurl, ProgramFile(QStringLiteral("data/images/") + QLatin1String(picture)).toHtmlEscaped());
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from a fresh install with a box answerer that records every modal box, a
    // tray observer that collects notices, and a new window filled with the six standard servers.
    void init()
    {
        QVERIFY(FreshInstall());
        boxes_ = new ModalBoxAnswerer;
        notices_.clear();
        traynotice::SetObserver([this](const traynotice::Notice& notice) { notices_ << notice; });
        window_ = new MainWindow;
        // The window must have the shared data block; block_ then points into it for reading what
        // the client wrote.
        QVERIFY(window_->HasShareData());
        block_ = &Block();
        FillServers(*window_, *boxes_, StandardServers());
    }

    // The shared block outlives the window, so each test leaves it disconnected and cleared from
    // byte 12 on, and registers the redirect module again for tests that blocked or removed it.
    void cleanup()
    {
        delete window_;
        delete boxes_;
        traynotice::SetObserver({});
        contract::StoreConnected(*block_, false);
        std::memset(reinterpret_cast<char*>(block_) + 12, 0, 244 - 12);
        QVERIFY(RegisterRedirectModule());
    }

    // Marks every text field through byte 55 and the port with 0x5A first, so both what Connect
    // writes and what it must leave alone show: each value is zero-padded to 55 bytes and byte 55
    // keeps its mark.
    void connectWritesTheRecordTheSettingsAndTheLook()
    {
        // Marks on the bytes the client must never write.
        for (char* field : { block_->proxyHost, block_->proxyUser, block_->proxyPass, block_->proxyProtocol }) {
            std::memset(field, 0x5A, 55);
            field[55] = 0x5A;
        }
        block_->proxyPort = 0x5A5A;

        // Only address, port and protocol are passed; the user and password come from the matching
        // list row A.
        QVERIFY(Connection(*window_).Connect("127.0.0.2", "1080", "socks5"));

        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost, 55), QByteArray("127.0.0.2").leftJustified(55, '\0'));
        QCOMPARE(block_->proxyPort, quint16(1080));
        QCOMPARE(QByteArray(block_->proxyUser, 55), QByteArray("ann").leftJustified(55, '\0'));
        QCOMPARE(QByteArray(block_->proxyPass, 55), QByteArray("pw").leftJustified(55, '\0'));
        QCOMPARE(QByteArray(block_->proxyProtocol, 55), QByteArray("socks5").leftJustified(55, '\0'));
        for (const char* field : { block_->proxyHost, block_->proxyUser, block_->proxyPass, block_->proxyProtocol })
            QCOMPARE(field[55], char(0x5A));

        // Both the connected and the last keys hold the server after a connect.
        for (const SettingKey key : { settingkeys::kIpConnected, settingkeys::kIpLast })
            QCOMPARE(Saved(key), QStringLiteral("127.0.0.2"));
        for (const SettingKey key : { settingkeys::kPortConnected, settingkeys::kPortLast })
            QCOMPARE(Saved(key), QStringLiteral("1080"));
        for (const SettingKey key : { settingkeys::kProtocolConnected, settingkeys::kProtocolLast })
            QCOMPARE(Saved(key), QStringLiteral("socks5"));

        // CurrentServer is the whole list row, and only row A is marked connected.
        QCOMPARE(Connection(*window_).CurrentServer(), StandardServers().at(0));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { true, false, false, false, false, false }));
        // The change and country boxes are locked while connected.
        QVERIFY(!Part<QComboBox>(*window_, "changeBox").isEnabled());
        QVERIFY(!Part<QComboBox>(*window_, "countryBox").isEnabled());
        QCOMPARE(Part<QLabel>(*window_, "currentLabel").text(),
            QStringLiteral("<strong>Your IP: 127.0.0.2<br>Canada, Toronto</strong>"));
        // The tray text repeats the two lines with \n and adds the encryption notice, since socks5
        // carries none and the setting is ticked by default.
        QCOMPARE(window_->TrayToolTip(),
            QStringLiteral("Your IP: 127.0.0.2\nCanada, Toronto\nThe link to this server is not encrypted.\r\n"));

        QCOMPARE(Part<QAction>(*window_, "connectAction").text(), QStringLiteral("Disconnect"));
        QVERIFY(Part<QAction>(*window_, "changeIpAction").isEnabled());
        QCOMPARE(Part<QLabel>(*window_, "flagLabel").text(), FlagMarkup("flag_connect.png"));
        // The picture is checked to load first, so the comparisons below cannot pass by comparing
        // two null images.
        const QImage picture(ProgramFile(QStringLiteral("data/images/buttons/disconnect.png")));
        QVERIFY(!picture.isNull());
        QCOMPARE(Part<QImageButton>(*window_, "startBtn").normalImage, picture);
        QCOMPARE(Part<QImageButton>(*window_, "startBtn").overImage,
            QImage(ProgramFile(QStringLiteral("data/images/buttons/disconnect2.png"))));
        QCOMPARE(Part<QImageButton>(*window_, "startBtn").downImage,
            QImage(ProgramFile(QStringLiteral("data/images/buttons/disconnect3.png"))));
        // The button takes the picture's size.
        QCOMPARE(Part<QImageButton>(*window_, "startBtn").size(), picture.size());
        QVERIFY(boxes_->requests().isEmpty());
    }

    // Connect with three empty strings is the disconnect; it returns false.
    void disconnectClearsWhatTheConnectionSet()
    {
        // Started with a change every minute: the first server.
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(1);
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.2"));
        QVERIFY(Connection(*window_).IsChangeTimerRunning());
        // A stray row in the connection list, which the disconnect must clear while resetting the
        // header count.
        Part<QTreeWidget>(*window_, "connectionList").addTopLevelItem(new QTreeWidgetItem(QStringList { "curl" }));

        QVERIFY(!Connection(*window_).Connect(QString(), QString(), QString()));

        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        // Only kIpConnected is cleared; the last keys and even kPortConnected keep their values.
        QCOMPARE(Saved(settingkeys::kIpLast), QStringLiteral("127.0.0.2"));
        QCOMPARE(Saved(settingkeys::kPortConnected), QStringLiteral("1080"));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, false, false, false, false, false }));
        QVERIFY(Part<QComboBox>(*window_, "changeBox").isEnabled());
        QVERIFY(Part<QComboBox>(*window_, "countryBox").isEnabled());
        // The change timer started by the start button stops with the connection.
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        QCOMPARE(Part<QLabel>(*window_, "currentLabel").text(), QStringLiteral("<strong>Disconnected.</strong>"));
        QCOMPARE(window_->TrayToolTip(), QStringLiteral("Disconnected."));
        QCOMPARE(Part<QAction>(*window_, "connectAction").text(), QStringLiteral("Connect"));
        QVERIFY(!Part<QAction>(*window_, "changeIpAction").isEnabled());
        QCOMPARE(Part<QLabel>(*window_, "flagLabel").text(), FlagMarkup("flag_disconnect.png"));
        QCOMPARE(Part<QImageButton>(*window_, "startBtn").normalImage,
            QImage(ProgramFile(QStringLiteral("data/images/buttons/connect.png"))));
        QCOMPARE(Part<QTreeWidget>(*window_, "connectionList").topLevelItemCount(), 0);
        QCOMPARE(Part<QTreeWidget>(*window_, "connectionList").headerItem()->text(0), QStringLiteral("Program [0]"));
        QVERIFY(boxes_->requests().isEmpty());
    }

    // Connect succeeds only for an address, port and protocol that match a list row exactly.
    void onlyAnExactListedServerConnects_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("unlisted") << "10.9.9.9"
                                  << "1080"
                                  << "socks5";
        QTest::newRow("other port") << "127.0.0.2"
                                    << "1081"
                                    << "socks5";
        // Protocols are compared with their case and ports without trimming, so these near matches
        // fail.
        QTest::newRow("protocol case") << "127.0.0.2"
                                       << "1080"
                                       << "SOCKS5";
        QTest::newRow("port with blank") << "127.0.0.2"
                                         << " 1080"
                                         << "socks5";
        // The row without an address has empty fields too: it never matches.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "";
    }

    void onlyAnExactListedServerConnects()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, protocol);
        // Connected to B first, so each failure also shows that a refused Connect drops the
        // connection already made: nothing marked, the block and kIpConnected cleared, and no box
        // shown.
        QVERIFY(Connection(*window_).Connect("127.0.0.3", "1080", "socks5"));
        QVERIFY(!Connection(*window_).Connect(ip, port, protocol));
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, false, false, false, false, false }));
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        QVERIFY(boxes_->requests().isEmpty());
    }

    // A row listed twice is marked connected in both places when its server connects.
    void duplicateServersAreBothMarked()
    {
        XmlEntryList servers = StandardServers();
        servers.append(servers.at(1));
        FillServers(*window_, *boxes_, servers);
        QVERIFY(Connection(*window_).Connect("127.0.0.3", "1080", "socks5"));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, true, false, false, false, false, true }));
    }

    // A port that is not a number in 16 bits is written to the block as 0, while the setting keeps
    // the text as given.
    void portThatIsNoNumberWritesZero_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("written");
        QTest::newRow("word") << "socks" << 0;
        QTest::newRow("beyond 16 bits") << "70000" << 0;
        QTest::newRow("number") << "8080" << 8080;
    }

    void portThatIsNoNumberWritesZero()
    {
        QFETCH(QString, port);
        QFETCH(int, written);
        FillServers(*window_, *boxes_, { Server("Canada", "Toronto", "127.0.0.2", port) });
        // The mark shows 0 was written, not just left alone.
        block_->proxyPort = 0x5A5A;
        QVERIFY(Connection(*window_).Connect("127.0.0.2", port, "socks5"));
        QCOMPARE(int(block_->proxyPort), written);
        QCOMPARE(Saved(settingkeys::kPortConnected), port);
    }

    // A user of 60, a password of 56 and a protocol of 70 characters are each cut to their first
    // 55 bytes in the block.
    void longValuesAreCutTo55Bytes()
    {
        XmlEntry server = Server("Canada", "Toronto", "127.0.0.2", "1080", QString(70, 'p'));
        server.insert(QStringLiteral("user"), QString(60, 'u'));
        server.insert(QStringLiteral("pass"), QString(56, 'w'));
        FillServers(*window_, *boxes_, { server });
        // The mark on the user's byte 55 must survive, so the cut value writes nothing past the
        // field's 55 bytes.
        block_->proxyUser[55] = 0x5A;
        QVERIFY(Connection(*window_).Connect("127.0.0.2", "1080", QString(70, 'p')));
        QCOMPARE(QByteArray(block_->proxyUser, 55), QByteArray(55, 'u'));
        QCOMPARE(block_->proxyUser[55], char(0x5A));
        // Password and protocol are read as C strings, so their byte 55 holds zero here.
        QCOMPARE(QByteArray(block_->proxyPass), QByteArray(55, 'w'));
        QCOMPARE(QByteArray(block_->proxyProtocol), QByteArray(55, 'p'));
        // The settings keep the whole text.
        QCOMPARE(Saved(settingkeys::kProtocolConnected), QString(70, 'p'));
    }

    // When the module cannot be installed, Connect returns false with exactly one box, the old
    // host stays in the block, and the window, settings and change timer all return to
    // disconnected.
    void moduleThatCannotBeInstalledLeavesEverythingDisconnected()
    {
        // Started with a change every minute: the first server.
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(1);
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.2"));
        QVERIFY(Connection(*window_).IsChangeTimerRunning());
        // From here on the redirect module cannot be installed, so every Connect fails at the
        // module check.
        QVERIFY(BlockRedirectModule());

        QVERIFY(!Connection(*window_).Connect("127.0.0.4", "3128", "http"));

        // One box with the exact module text and title.
        QCOMPARE(boxes_->requests().size(), 1);
        QCOMPARE(boxes_->requests().at(0).text, kModuleFailed);
        QCOMPARE(boxes_->requests().at(0).title, QStringLiteral("Tarnwick Message"));
        // The service stops using the old proxy, as the window says.
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.2"));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, false, false, false, false, false }));
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        QVERIFY(Part<QComboBox>(*window_, "changeBox").isEnabled());
        QVERIFY(Part<QComboBox>(*window_, "countryBox").isEnabled());
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        QCOMPARE(Part<QAction>(*window_, "connectAction").text(), QStringLiteral("Connect"));
        QCOMPARE(Part<QLabel>(*window_, "currentLabel").text(), QStringLiteral("<strong>Disconnected.</strong>"));
        // The failed attempt leaves the module uninstalled.
        QVERIFY(!RedirectModuleInstalled());

        // The start button then starts rather than stops.
        QVERIFY(RegisterRedirectModule());
        // With the module registered again, the start button connects, showing the window took the
        // failure as a disconnect.
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(block_->connected, quint8(1));
    }

    // A module that is merely missing is installed during Connect without any box.
    void moduleMissingButInstallableIsInstalledOnConnect()
    {
        QVERIFY(RemoveRedirectModule());
        QVERIFY(Connection(*window_).Connect("127.0.0.2", "1080", "socks5"));
        QVERIFY(RedirectModuleInstalled());
        QVERIFY(boxes_->requests().isEmpty());
    }

    // ChangeIp takes the next row in list order that has an address, is in the chosen country and
    // is not used yet, and starts over once every such row is used; D is never picked. With any
    // country: A, B, C, E, F, then A and B again.
    void changeIpCyclesThroughTheEligibleServers_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("sequence");
        QTest::newRow("any country") << QString()
                                     << QStringList { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6",
                                            "127.0.0.2", "127.0.0.3" };
        // Compared in lower case: "GERMANY" is in Germany.
        QTest::newRow("Germany") << "Germany" << QStringList { "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.4" };
        QTest::newRow("Canada") << "Canada" << QStringList { "127.0.0.2", "127.0.0.3", "127.0.0.2" };
    }

    void changeIpCyclesThroughTheEligibleServers()
    {
        QFETCH(QString, country);
        QFETCH(QStringList, sequence);
        // The country filter is set through the box, as the user would.
        if (!country.isEmpty())
            Part<QComboBox>(*window_, "countryBox").setCurrentText(country);
        for (const QString& ip : sequence) {
            QVERIFY(Connection(*window_).ChangeIp());
            QCOMPARE(QByteArray(block_->proxyHost), ip.toLatin1());
            QCOMPARE(block_->connected, quint8(1));
            // Each change connects and appends its address to UsedIps.
            QCOMPARE(Connection(*window_).UsedIps().last(), ip);
        }
        // One notice per change; the last must be titled IP Changed, start with the new address,
        // use the information icon and last ten seconds.
        QCOMPARE(notices_.size(), sequence.size());
        const traynotice::Notice last = notices_.last();
        QCOMPARE(last.title, QStringLiteral("IP Changed"));
        QVERIFY2(last.text.startsWith(QStringLiteral("Your IP: ") + sequence.last() + QLatin1Char('\n')),
            qPrintable(last.text));
        QCOMPARE(last.icon, QSystemTrayIcon::Information);
        QCOMPARE(last.durationMs, 10000);
        QVERIFY(boxes_->requests().isEmpty());
    }

    void changeIpBalloonShowsTheNewServer()
    {
        QVERIFY(Connection(*window_).ChangeIp());
        QCOMPARE(notices_.size(), 1);
        // The balloon gives the address and then country, city; unlike the tray text it has no
        // encryption notice.
        QCOMPARE(notices_.at(0).text, QStringLiteral("Your IP: 127.0.0.2\nCanada, Toronto"));
    }

    // A used address counts as used in any letter case: A, written in lower case in the new list,
    // is skipped and B is chosen, while UsedIps keeps each address as it was connected.
    void changeIpUsedIpsAreCaseInsensitive()
    {
        // A change used FE80::A from an earlier list.
        FillServers(*window_, *boxes_, { Server("Canada", "A", "FE80::A", "1") });
        QVERIFY(Connection(*window_).ChangeIp());
        FillServers(
            *window_, *boxes_, { Server("Canada", "A", "fe80::a", "1"), Server("Canada", "B", "FE80::B", "1") });
        QVERIFY(Connection(*window_).ChangeIp());
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("FE80::B"));
        QCOMPARE(Connection(*window_).UsedIps(), (QStringList { "FE80::A", "FE80::B" }));
    }

    // A plain Connect records no used address, so the first ChangeIp may land on the server
    // already in use, and still posts a notice.
    void changeIpLandsOnTheServerInUseWhenItIsNotUsedYet()
    {
        QVERIFY(Connection(*window_).Connect("127.0.0.2", "1080", "socks5"));
        QVERIFY(Connection(*window_).UsedIps().isEmpty());
        QVERIFY(Connection(*window_).ChangeIp());
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.2"));
        QCOMPARE(notices_.size(), 1);
    }

    void changeIpWithoutEligibleServerFails_data()
    {
        QTest::addColumn<XmlEntryList>("servers");
        QTest::addColumn<QString>("country");
        QTest::newRow("empty list") << XmlEntryList() << QString();
        // No row eligible: an empty list, only the host-only row D, or Canada with D and a German
        // row.
        QTest::newRow("only a host") << XmlEntryList { StandardServers().at(3) } << QString();
        QTest::newRow("country without addresses")
            << XmlEntryList { StandardServers().at(3), StandardServers().at(2) } << "Canada";
    }

    void changeIpWithoutEligibleServerFails()
    {
        QFETCH(XmlEntryList, servers);
        QFETCH(QString, country);
        // A change used 127.0.0.9 from an earlier list.
        FillServers(*window_, *boxes_, { Server("Canada", "Toronto", "127.0.0.9", "1080") });
        QVERIFY(Connection(*window_).ChangeIp());
        QCOMPARE(Connection(*window_).UsedIps(), QStringList { "127.0.0.9" });
        notices_.clear();

        FillServers(*window_, *boxes_, servers);
        if (!country.isEmpty())
            Part<QComboBox>(*window_, "countryBox").setCurrentText(country);
        // A failed change empties UsedIps but leaves the earlier connection, host and notices as
        // they were.
        QVERIFY(!Connection(*window_).ChangeIp());
        QVERIFY(Connection(*window_).UsedIps().isEmpty());
        // Nothing changed: the earlier server is still in use.
        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.9"));
        QVERIFY(notices_.isEmpty());

        // The tray's Change IP (offered while connected) says so.
        Part<QAction>(*window_, "changeIpAction").trigger();
        // The tray action, offered while connected, shows this box when the change fails.
        QCOMPARE(boxes_->requests().size(), 1);
        QCOMPARE(boxes_->requests().at(0).text, QStringLiteral("Change IP failed."));
    }

    // A change whose connect fails on the module still returns true, yet records no used address
    // and posts no notice; the module box is all the user sees.
    void changeIpThatIsDeclinedStillCountsAsDone()
    {
        QVERIFY(BlockRedirectModule());
        QVERIFY(Connection(*window_).ChangeIp());
        QVERIFY(Connection(*window_).UsedIps().isEmpty());
        QVERIFY(notices_.isEmpty());
        QCOMPARE(boxes_->requests().size(), 1);
        QCOMPARE(boxes_->requests().at(0).text, kModuleFailed);
    }

    // Same rows as the failed change.
    void startButtonWithoutEligibleServerSaysSo_data() { changeIpWithoutEligibleServerFails_data(); }

    // Disconnected, the start button finds nothing to change to either.
    void startButtonWithoutEligibleServerSaysSo()
    {
        QFETCH(XmlEntryList, servers);
        QFETCH(QString, country);
        // A change used 127.0.0.9 from an earlier list; then the user stopped.
        FillServers(*window_, *boxes_, { Server("Canada", "Toronto", "127.0.0.9", "1080") });
        // ChangeIp connects to the old server, and the start button clicked while connected
        // disconnects.
        QVERIFY(Connection(*window_).ChangeIp());
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(block_->connected, quint8(0));
        notices_.clear();

        FillServers(*window_, *boxes_, servers);
        // A change every minute is chosen, so a wrongly started timer would show below.
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(1);
        if (!country.isEmpty())
            Part<QComboBox>(*window_, "countryBox").setCurrentText(country);
        // Disconnected, the start button looks for a server and finds none.
        Part<QImageButton>(*window_, "startBtn").click();

        QCOMPARE(boxes_->requests().size(), 1);
        const modalboxes::Request box = boxes_->requests().at(0);
        // One information box with only an Ok button.
        QCOMPARE(box.kind, modalboxes::Request::Information);
        QCOMPARE(box.title, QStringLiteral("Tarnwick"));
        QCOMPARE(box.text, QStringLiteral("Start Tarnwick failed."));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Still disconnected, with nothing started or kept.
        QCOMPARE(block_->connected, quint8(0));
        QVERIFY(Connection(*window_).UsedIps().isEmpty());
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        QCOMPARE(Part<QAction>(*window_, "connectAction").text(), QStringLiteral("Connect"));
        QVERIFY(!Part<QAction>(*window_, "changeIpAction").isEnabled());
        QVERIFY(notices_.isEmpty());
    }

    // Rows: the last server still listed, the last server no longer listed (first row A instead),
    // none saved, and a country chosen, where the first German row C wins over the last server E
    // even though E is German too.
    void startButtonPrefersTheLastServer_data()
    {
        QTest::addColumn<QString>("lastIp");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last server") << "127.0.0.5" << QString() << "127.0.0.5";
        QTest::newRow("last server gone") << "127.0.0.99" << QString() << "127.0.0.2";
        QTest::newRow("no last server") << QString() << QString() << "127.0.0.2";
        QTest::newRow("country chosen") << "127.0.0.5"
                                        << "Germany"
                                        << "127.0.0.4";
    }

    void startButtonPrefersTheLastServer()
    {
        QFETCH(QString, lastIp);
        QFETCH(QString, country);
        QFETCH(QString, expected);
        // The last server of an earlier run, with nothing left connected.
        SetSavedConnection({}, { lastIp, "1080", "socks5" });
        // RestoreLast loads the saved last server as CurrentServer without connecting; only its
        // address is checked here, since the last server may be unlisted or empty.
        Connection(*window_).RestoreLast();
        QCOMPARE(Connection(*window_).CurrentServer().value(QStringLiteral("ip")), lastIp);
        if (!country.isEmpty())
            Part<QComboBox>(*window_, "countryBox").setCurrentText(country);
        // With no country chosen the start button prefers that last server; otherwise it takes the
        // first eligible row.
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost), expected.toLatin1());
        QVERIFY(boxes_->requests().isEmpty());
    }

    void startButtonStartsTheChangeTimerAndStops_data()
    {
        QTest::addColumn<int>("changeIndex");
        QTest::addColumn<int>("intervalMs");
        // The change box index maps to minutes: 0 is never, 1 is one minute, 2 five minutes, 8
        // twelve hours; the timer interval is the minutes times 60000.
        QTest::newRow("Never") << 0 << 0;
        QTest::newRow("Every 1 min") << 1 << 60000;
        QTest::newRow("Every 5 mins") << 2 << 300000;
        QTest::newRow("Every 12 hours") << 8 << 43200000;
    }

    void startButtonStartsTheChangeTimerAndStops()
    {
        QFETCH(int, changeIndex);
        QFETCH(int, intervalMs);
        // In Canada, a change used the first server; then the connection ended.
        Part<QComboBox>(*window_, "countryBox").setCurrentText(QStringLiteral("Canada"));
        QVERIFY(Connection(*window_).ChangeIp());
        QCOMPARE(Connection(*window_).UsedIps(), QStringList { "127.0.0.2" });
        // Disconnected again with the used list holding A.
        QVERIFY(!Connection(*window_).Connect(QString(), QString(), QString()));
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(changeIndex);
        Part<QImageButton>(*window_, "startBtn").click();
        QCOMPARE(block_->connected, quint8(1));
        // A fresh cycle: the first server again.
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.2"));
        // The change timer runs only for a nonzero interval, and then with that interval.
        QCOMPARE(Connection(*window_).IsChangeTimerRunning(), intervalMs > 0);
        if (intervalMs > 0)
            QCOMPARE(Connection(*window_).ChangeIntervalMs(), intervalMs);

        // The tray action while connected disconnects, stops the timer and clears kIpConnected.
        Part<QAction>(*window_, "connectAction").trigger();
        QCOMPARE(block_->connected, quint8(0));
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
    }

    void changeTimerChangesOnlyWhileConnected()
    {
        // Disconnected: the timer's call changes nothing and posts no notice.
        Connection(*window_).ChangeIfConnected();
        QCOMPARE(block_->connected, quint8(0));
        QVERIFY(notices_.isEmpty());

        QVERIFY(Connection(*window_).ChangeIp());
        // Connected to A through ChangeIp, the timer's call moves on to B, the next unused row,
        // with a second notice.
        Connection(*window_).ChangeIfConnected();
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.3"));
        QCOMPARE(notices_.size(), 2);
    }

    void changeBoxStoresTheMinutesOnly()
    {
        // Index 6 is stored as 120, the minutes and not the text shown; choosing an interval while
        // disconnected starts no timer.
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(6);
        QCOMPARE(Saved(settingkeys::kChangeTime), QStringLiteral("120"));
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(0);
        QCOMPARE(Saved(settingkeys::kChangeTime), QStringLiteral("0"));
    }

    void rowButtonConnectsItsServerAndResetsTheChoices()
    {
        // The window is shown and exposed before the row buttons are clicked.
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        Part<QComboBox>(*window_, "countryBox").setCurrentText(QStringLiteral("Germany"));
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(2);
        QCOMPARE(Saved(settingkeys::kChangeTime), QStringLiteral("5"));
        // Started: the first German server, changed every five minutes.
        Part<QImageButton>(*window_, "startBtn").click();
        // Start took the first German row C and began five-minute changes.
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.4"));
        QVERIFY(Connection(*window_).IsChangeTimerRunning());

        // A row button connects that row's server directly and resets the country box and the
        // change box to their first entries, which stores 0 minutes and stops the timer.
        ClickRowButton(*window_, 1); // Montreal

        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.3"));
        QCOMPARE(Part<QComboBox>(*window_, "countryBox").currentIndex(), 0);
        QCOMPARE(Part<QComboBox>(*window_, "changeBox").currentIndex(), 0);
        QCOMPARE(Saved(settingkeys::kChangeTime), QStringLiteral("0"));
        QVERIFY(!Connection(*window_).IsChangeTimerRunning());
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, true, false, false, false, false }));

        // The same button again disconnects.
        ClickRowButton(*window_, 1);
        // A click on the connected row's button disconnects.
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, false, false, false, false, false }));
        QVERIFY(boxes_->requests().isEmpty());
    }

    // Rows that give only a host name are looked up in the background once
    // the list is loaded: one found (from /etc/hosts) then connects like any
    // other row, one under the reserved ".invalid" says in its row and in
    // the message that its address was not found.
    void hostNamesAreLookedUpInTheBackground()
    {
        // Two rows with only a host name, one the hosts file can resolve and one under .invalid
        // that never resolves, and one row with neither address nor host.
        const XmlEntry local = HostOnlyServer("Canada", "Quebec", "localhost", "1081");
        const XmlEntry nowhere = HostOnlyServer("Canada", "Ottawa", "proxy.example.invalid", "1080");
        const XmlEntry none = Server("Canada", "Halifax", QString(), "1080");
        // Watching the log from before the list is loaded, so the lookup failure message is among
        // its new messages.
        RuntimeLogWatcher log;
        FillServers(*window_, *boxes_, { StandardServers().at(0), local, nowhere, none });
        // The location cell reads country, city and the address or host, comma-separated.
        const auto location = [this](int position) {
            return Cell(*window_, position, ServerListModel::LocationColumn).data().toString();
        };

        // The load did not wait: the names are shown and still looked up.
        QCOMPARE(location(1), QStringLiteral("Canada,Quebec,localhost"));
        // A click on the row before its lookup finishes connects nothing and shows a try-again
        // box.
        emit Part<ServerListView>(*window_, "proxyList")
            .connectClicked(Cell(*window_, 1, ServerListModel::ConnectColumn));
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(boxes_->requests().size(), 1);
        QCOMPARE(boxes_->requests().at(0).text,
            QStringLiteral("Tarnwick is looking up the address of localhost, please try again in a moment."));
        boxes_->clearRequests();

        // QTRY waits for the background lookups: the resolved row shows its address, the
        // unresolved one its host with a note.
        QTRY_COMPARE(location(1), QStringLiteral("Canada,Quebec,127.0.0.1"));
        QTRY_COMPARE(location(2), QStringLiteral("Canada,Ottawa,proxy.example.invalid (address not found)"));
        QVERIFY(RecordAt(*window_, 1).hasIpv4);
        QVERIFY(!RecordAt(*window_, 2).hasIpv4);
        // A row with neither address nor host shows an empty third field.
        QCOMPARE(location(3), QStringLiteral("Canada,Halifax,"));
        QVERIFY(log.newMessages().contains(
            QStringLiteral("Server host name proxy.example.invalid could not be looked up: Host not found")));

        // Once resolved, the row connects with the found address and its own port.
        ClickRowButton(*window_, 1);
        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.1"));
        QCOMPARE(block_->proxyPort, quint16(1081));
        // Four rows in this list, only the resolved one marked.
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, true, false, false }));
        QCOMPARE(Saved(settingkeys::kIpConnected), QStringLiteral("127.0.0.1"));
        QVERIFY(boxes_->requests().isEmpty());

        // Each row that cannot be used gets its own message.
        struct Case {
            int position;
            QString message;
        };
        const Case cases[] = {
            { 2,
                QStringLiteral(
                    "The address of proxy.example.invalid could not be found, so this server cannot be used.") },
            { 3, QStringLiteral("This server has no address in the list.") },
        };
        // Each click is refused with one box and leaves the connection to the resolved row in
        // place.
        for (const Case& one : cases) {
            boxes_->clearRequests();
            ClickRowButton(*window_, one.position);
            QCOMPARE(boxes_->requests().size(), 1);
            QCOMPARE(boxes_->requests().at(0).text, one.message);
            // The connection in use stays.
            QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.1"));
            QCOMPARE(block_->connected, quint8(1));
        }
    }

    // Three clicks name no row of the window's model: empty space below the last row in the
    // buttons' column, an invalid index, and a cell of another model. A real row click would reset
    // the change box to 0, so keeping index 3 shows none was taken for a row.
    void clickFromNoRowButtonDoesNothing()
    {
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        Part<QComboBox>(*window_, "changeBox").setCurrentIndex(3);
        // Below the last row, in the buttons' column; then a click that
        // names no row, and one that names a cell of another model.
        QTreeView* tree = ServerTree(*window_);
        const QRect last = tree->visualRect(Cell(*window_, RowCount(*window_) - 1, ServerListModel::ConnectColumn));
        // There must be room below the last row so the click lands inside the viewport.
        QVERIFY(last.bottom() + 10 < tree->viewport()->height());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 10));
        emit Part<ServerListView>(*window_, "proxyList").connectClicked(QModelIndex());
        ServerListModel other;
        other.Reset({ ServerRecord(Server("Canada", "Toronto", "127.0.0.2", "1080")) });
        emit Part<ServerListView>(*window_, "proxyList").connectClicked(other.index(0, ServerListModel::ConnectColumn));
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(Part<QComboBox>(*window_, "changeBox").currentIndex(), 3);
        QVERIFY(boxes_->requests().isEmpty());
    }

    // With "Encrypt Data Connections" ticked (the default) the window says
    // when the chosen server's link carries no encryption.
    void encryptionNoticeTellsTheTruth_data()
    {
        // An empty setting counts as ticked; https in any case counts as encrypted, http and
        // socks5 do not; unticked, no notice is shown.
        QTest::addColumn<QString>("encryptdata");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("noticed");
        QTest::newRow("ticked by default, socks5") << ""
                                                   << "socks5" << true;
        QTest::newRow("ticked, http") << "1"
                                      << "http" << true;
        QTest::newRow("ticked, https") << "1"
                                       << "https" << false;
        QTest::newRow("ticked, HTTPS") << "1"
                                       << "HTTPS" << false;
        QTest::newRow("not ticked, socks5") << "0"
                                            << "socks5" << false;
    }

    void encryptionNoticeTellsTheTruth()
    {
        QFETCH(QString, encryptdata);
        QFETCH(QString, protocol);
        QFETCH(bool, noticed);
        const QString notice = QStringLiteral("The link to this server is not encrypted.");
        // The setting is written before connecting, so its value is read at connect time.
        g_settings.Set(settingkeys::kEncryptData, encryptdata);
        FillServers(*window_, *boxes_, { Server("Canada", "Toronto", "127.0.0.2", "1080", protocol) });

        QVERIFY(Connection(*window_).Connect("127.0.0.2", "1080", protocol));
        QCOMPARE(Part<QLabel>(*window_, "noticeLabel").text(), noticed ? notice : QString());
        QCOMPARE(window_->TrayToolTip().contains(notice), noticed);
        QVERIFY(window_->TrayToolTip().startsWith(QLatin1String("Your IP: 127.0.0.2")));

        // Gone with the connection.
        Connection(*window_).Connect(QString(), QString(), QString());
        // The notice goes with the connection, from the label and from the tray text.
        QCOMPARE(Part<QLabel>(*window_, "noticeLabel").text(), QString());
        QVERIFY(!window_->TrayToolTip().contains(notice));
    }

    void restoreReconnectsAndReselects_data()
    {
        // Saved values for the connected server, the country box text and the change minutes, with
        // what the window must show after RestoreLastConnect.
        QTest::addColumn<QString>("ipconnected");
        QTest::addColumn<QString>("countryfilter");
        QTest::addColumn<QString>("changetime");
        QTest::addColumn<QString>("expectedCountry");
        QTest::addColumn<int>("expectedMinutes");
        QTest::newRow("connected") << "127.0.0.4"
                                   << "Germany"
                                   << "10"
                                   << "Germany" << 10;
        QTest::newRow("disconnected") << ""
                                      << "Canada"
                                      << "360"
                                      << "Canada" << 360;
        // The saved country must match a box entry exactly; germany matches none, so Any Country
        // is shown.
        QTest::newRow("filter is case-sensitive") << "127.0.0.4"
                                                  << "germany"
                                                  << "30"
                                                  << "Any Country" << 30;
        // 7 minutes is no entry of the change box, so it falls back to 0.
        QTest::newRow("unknown interval") << "127.0.0.4"
                                          << "Germany"
                                          << "7"
                                          << "Germany" << 0;
        // A connected address no longer listed connects nothing.
        QTest::newRow("server gone") << "127.0.0.77"
                                     << ""
                                     << ""
                                     << "Any Country" << 0;
    }

    void restoreReconnectsAndReselects()
    {
        QFETCH(QString, ipconnected);
        QFETCH(QString, countryfilter);
        QFETCH(QString, changetime);
        QFETCH(QString, expectedCountry);
        QFETCH(int, expectedMinutes);
        // The saved connected server matches row C exactly; the saved last server is B's address,
        // port and protocol.
        SetSavedConnection({ ipconnected, "3128", "http" }, { "127.0.0.3", "1080", "socks5" });
        g_settings.Set(settingkeys::kCountryFilter, countryfilter);
        g_settings.Set(settingkeys::kChangeTime, changetime);
        QVERIFY(g_settings.Save());

        window_->RestoreLastConnect();

        // Only the row with C's address reconnects; an empty or unlisted connected address leaves
        // the window disconnected.
        const bool connects = ipconnected == QLatin1String("127.0.0.4");
        QCOMPARE(block_->connected, quint8(connects ? 1 : 0));
        if (connects) {
            QCOMPARE(Connection(*window_).CurrentServer(), StandardServers().at(2));
        } else {
            // Not connected, CurrentServer is the saved last server as three fields only, not the
            // matching list row with its country and city.
            const XmlEntry last { { "ip", "127.0.0.3" }, { "port", "1080" }, { "protocol", "socks5" } };
            QCOMPARE(Connection(*window_).CurrentServer(), last);
            QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        }
        QCOMPARE(Part<QComboBox>(*window_, "countryBox").currentText(), expectedCountry);
        // The change box's item data is its minutes.
        QCOMPARE(Part<QComboBox>(*window_, "changeBox").currentData().toInt(), expectedMinutes);
        QCOMPARE(Part<QAction>(*window_, "connectAction").text(),
            connects ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        // Probe passes are scheduled whether or not a connection was restored.
        QVERIFY(Probes(*window_).IsScheduled());
        // Due 800 ms after the window was made (test_latency times it).
        QVERIFY(Probes(*window_).IntervalMs() <= 800);
        // Connected again, the changes the box shows run again too.
        QCOMPARE(Connection(*window_).IsChangeTimerRunning(), connects && expectedMinutes >= 1);
        if (Connection(*window_).IsChangeTimerRunning())
            QCOMPARE(Connection(*window_).ChangeIntervalMs(), expectedMinutes * 60000);
        QVERIFY(boxes_->requests().isEmpty());

        // Disconnected, the start button goes back to the last server when
        // any country may be used.
        if (!connects) {
            Part<QComboBox>(*window_, "countryBox").setCurrentIndex(0);
            Part<QImageButton>(*window_, "startBtn").click();
            QCOMPARE(QByteArray(block_->proxyHost), QByteArray("127.0.0.3"));
        }
    }

    // The last server of the previous run gives only a host name: the
    // start connects to it once the name is found; a click meanwhile wins.
    void restoreWaitsForTheHostNameOfItsServer_data()
    {
        QTest::addColumn<bool>("userClicks");
        QTest::newRow("restored") << false;
        QTest::newRow("the user chose meanwhile") << true;
    }

    // The saved connected server matches the localhost row only once its name resolves;
    // RestoreLastConnect leaves the window disconnected until then.
    void restoreWaitsForTheHostNameOfItsServer()
    {
        QFETCH(bool, userClicks);
        const XmlEntry local = HostOnlyServer("Canada", "Quebec", "localhost", "1081");
        const XmlEntry nowhere = HostOnlyServer("Canada", "Ottawa", "proxy.example.invalid", "1080");
        SetSavedConnection({ "127.0.0.1", "1081", "socks5" }, {});
        g_settings.Set(settingkeys::kChangeTime, QStringLiteral("10"));
        QVERIFY(g_settings.Save());
        // The unresolvable row comes first; its failed lookup does not stop the restore from
        // connecting the later row.
        FillServers(*window_, *boxes_, { StandardServers().at(0), nowhere, local });

        window_->RestoreLastConnect();
        QCOMPARE(block_->connected, quint8(0));
        // A row click before the lookups end wins: that connection stays and the restore does not
        // replace it.
        if (userClicks)
            emit Part<ServerListView>(*window_, "proxyList")
                .connectClicked(Cell(*window_, 0, ServerListModel::ConnectColumn));

        // Wait for both lookups to finish before judging the result.
        QTRY_VERIFY(RecordAt(*window_, 2).hasIpv4);
        QTRY_VERIFY(RecordAt(*window_, 1).hostNotFound);
        QCOMPARE(block_->connected, quint8(1));
        QCOMPARE(QByteArray(block_->proxyHost), userClicks ? QByteArray("127.0.0.2") : QByteArray("127.0.0.1"));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { userClicks, false, !userClicks }));
        // Only the restore starts the saved ten-minute changes; the row click leaves the change
        // box at 0.
        QCOMPARE(Connection(*window_).IsChangeTimerRunning(), !userClicks);
        QVERIFY(boxes_->requests().isEmpty());
    }

    // A failing module at restore clears the connected byte left by an earlier run, shows one box,
    // empties kIpConnected and still schedules the probe passes.
    void restoreWithAModuleThatCannotBeInstalledTellsTheUser()
    {
        SetSavedConnection({ "127.0.0.2", "1080", "socks5" }, {});
        QVERIFY(BlockRedirectModule());
        contract::StoreConnected(*block_, true); // left by an earlier run
        window_->RestoreLastConnect();
        QCOMPARE(block_->connected, quint8(0));
        QCOMPARE(boxes_->requests().size(), 1);
        QCOMPARE(boxes_->requests().at(0).text, kModuleFailed);
        QCOMPARE(Saved(settingkeys::kIpConnected), QString());
        QVERIFY(Probes(*window_).IsScheduled());
    }

private:
    // Made in init and deleted in cleanup, after the window.
    ModalBoxAnswerer* boxes_ = nullptr;
    MainWindow* window_ = nullptr;
    // Points into the shared block, which outlives each window.
    contract::ShareData* block_ = nullptr;
    // Filled by the tray observer set in init, and emptied there for each test.
    QList<traynotice::Notice> notices_;
};

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
