// The lab's web endpoints as the client meets them: a first server list
// source that answers an HTML error page, a second one with a good list of
// running servers, the rules list, the update query and the demo page.
#include "labfixture.h"
#include "proberesponder.h"
#include "xmlarray.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Status line and body of a GET to `base` + `path` on 127.0.0.1.
QByteArray Get(const QString& base, const QByteArray& path)
{
    // Only the port of `base` is used; the request always goes to 127.0.0.1. A failed connection
    // returns an empty array.
    QTcpSocket socket;
    if (!ConnectTo(socket, QHostAddress(QHostAddress::LocalHost), PortOf(base)))
        return QByteArray();
    socket.write("GET " + path + " HTTP/1.1\r\nHost: lab\r\nUser-Agent: ie\r\n\r\n");
    return ReadToEnd(socket);
}

QStringList Bases(const QString& variable)
{
    // SkipEmptyParts means that repeated spaces produce no empty bases.
    return variable.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestLists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LabOptions options = LabOnThread::TestOptions();
        // The version published by the update query, checked in updateQueryPublishesTheVersion.
        options.version = QStringLiteral("2.5.0.1");
        QVERIFY(lab_.Start(options));
        // The environment and the server list are copied once so that later tests can read them
        // without Run.
        lab_.Run([this] {
            for (const auto& variable : lab_.lab()->ClientEnvironment())
                environment_[variable.first] = variable.second;
            servers_ = lab_.lab()->servers();
        });
    }

    // The client appends the paths to the bases of TARNWICK_LIST_HOSTS.
    void firstSourceIsAnHtmlErrorPage()
    {
        const QStringList bases = Bases(environment_.value(QStringLiteral("TARNWICK_LIST_HOSTS")));
        QCOMPARE(bases.size(), 2);
        QVERIFY(bases.at(0) != bases.at(1));
        const QByteArray response = Get(bases.at(0), "/folder2/proxys2.xml");
        QVERIFY2(response.startsWith("HTTP/1.1 503 "), response.constData());
        const QString body = QString::fromUtf8(ResponseBody(response));
        QVERIFY(body.contains(QLatin1String("<html>")));
        XmlEntryList entries;
        // The HTML page is not a valid list: ReadXmlArray must fail and add no entries.
        QVERIFY(!ReadXmlArray(body, entries));
        QVERIFY(entries.isEmpty());
    }

    void secondSourceListsTheRunningServers()
    {
        const QStringList bases = Bases(environment_.value(QStringLiteral("TARNWICK_LIST_HOSTS")));
        const QByteArray response = Get(bases.at(1), "/user/servers7.php");
        QVERIFY2(response.startsWith("HTTP/1.1 200 "), response.constData());
        XmlEntryList entries;
        QVERIFY(ReadXmlArray(QString::fromUtf8(ResponseBody(response)), entries));
        // Entries come in the same order as servers_, one for each of the 12 servers in the test
        // options.
        QCOMPARE(entries.size(), 12);

        // Each entry's image must be "flags/xx.png" with two lowercase letters, and an SVG of the
        // same code must exist in the data flag directory, found relative to the test source
        // directory.
        const QDir flags(qEnvironmentVariable("TARNWICK_TEST_SOURCE_DIR") + QStringLiteral("/../../data/config/flags"));
        const QRegularExpression flagName(QStringLiteral("^flags/([a-z]{2})\\.png$"));
        QSet<QString> countries, protocols, addresses;
        int withLogin = 0;
        for (int i = 0; i < entries.size(); ++i) {
            const XmlEntry& entry = entries.at(i);
            const LabServer& server = servers_.at(i);
            QCOMPARE(entry.value(QStringLiteral("ip")), server.address.toString());
            QCOMPARE(entry.value(QStringLiteral("port")), QString::number(server.port));
            QVERIFY(server.port != 0);
            QVERIFY(!entry.value(QStringLiteral("country")).isEmpty());
            QVERIFY(!entry.value(QStringLiteral("city")).isEmpty());
            QVERIFY(!entry.value(QStringLiteral("tag")).isEmpty());
            const int strength = entry.value(QStringLiteral("strength")).toInt();
            QVERIFY(strength > 0 && strength <= 100);
            const QRegularExpressionMatch flag = flagName.match(entry.value(QStringLiteral("image")));
            QVERIFY2(flag.hasMatch(), qPrintable(entry.value(QStringLiteral("image"))));
            QVERIFY2(QFileInfo::exists(flags.filePath(flag.captured(1) + QStringLiteral(".svg"))),
                qPrintable(flag.captured(1)));
            QCOMPARE(entry.value(QStringLiteral("user")), server.user);
            QCOMPARE(entry.value(QStringLiteral("pass")), server.pass);
            if (!server.user.isEmpty())
                ++withLogin;
            countries << entry.value(QStringLiteral("country"));
            protocols << entry.value(QStringLiteral("protocol"));
            addresses << entry.value(QStringLiteral("ip"));
        }
        // The list must span at least 8 countries, use both protocols and no others, give every
        // server a distinct address, and have some but not all servers with a login.
        QVERIFY(countries.size() >= 8);
        QCOMPARE(protocols, (QSet<QString> { QStringLiteral("socks5"), QStringLiteral("http") }));
        QCOMPARE(addresses.size(), 12);
        QVERIFY(withLogin > 0 && withLogin < 12);
    }

    // A long list: every server gets its own address, none of them .0, .1
    // or .255, and the list still reads.
    void longListAddresses()
    {
        QSet<quint32> seen;
        for (int i = 0; i < 2000; ++i) {
            // The first 2000 addresses must all lie in 127/8, have a last octet from 2 to 251, and
            // be distinct.
            const quint32 address = LabServerAddress(i).toIPv4Address();
            QCOMPARE(address >> 24, 127u);
            QVERIFY((address & 0xff) >= 2 && (address & 0xff) <= 251);
            seen.insert(address);
        }
        QCOMPARE(seen.size(), 2000);

        LabOptions options = LabOnThread::TestOptions();
        // listOnly starts no servers, which allows 600 of them; the last entry must be index 599,
        // counted from zero.
        options.servers = 600;
        options.listOnly = true;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        QString base;
        lab.Run([&] { base = lab.lab()->secondListBase(); });
        XmlEntryList entries;
        QVERIFY(ReadXmlArray(QString::fromUtf8(ResponseBody(Get(base, "/user/servers7.php"))), entries));
        QCOMPARE(entries.size(), 600);
        QCOMPARE(entries.last().value(QStringLiteral("ip")), LabServerAddress(599).toString());
    }

    void rulesListOnBothHosts()
    {
        const QStringList bases = Bases(environment_.value(QStringLiteral("TARNWICK_RULES_HOSTS")));
        QCOMPARE(bases.size(), 2);
        const QByteArray primary = ResponseBody(Get(bases.at(0), "/user/rules.php"));
        // The body must contain a line starting with "direct ", and the second host must serve the
        // same bytes.
        QVERIFY(primary.contains("\ndirect "));
        QCOMPARE(ResponseBody(Get(bases.at(1), "/user/rules.php")), primary);
    }

    void updateQueryPublishesTheVersion()
    {
        const QString url = environment_.value(QStringLiteral("TARNWICK_UPDATE_URL"));
        QVERIFY(url.endsWith(QLatin1String("/user/version.php")));
        // Get takes the port from the URL, and the path comes from the same URL.
        const QByteArray body = ResponseBody(Get(url, QUrl(url).path().toLatin1()));
        // The first line, trimmed, must be the version set in initTestCase.
        QCOMPARE(body.left(body.indexOf('\n')).trimmed(), QByteArray("2.5.0.1"));
    }

    void unknownPathsAre404()
    {
        const QStringList bases = Bases(environment_.value(QStringLiteral("TARNWICK_LIST_HOSTS")));
        // Each path is served only by its own base; swapping them gives 404.
        QVERIFY(Get(bases.at(1), "/folder2/proxys2.xml").startsWith("HTTP/1.1 404 "));
        QVERIFY(Get(bases.at(0), "/user/servers7.php").startsWith("HTTP/1.1 404 "));
    }

    // The variables are written so that a shell reads them back unchanged.
    void envFileReadsBackInAShell()
    {
        // The values cover a single quote, $, double quotes, backticks, a trailing backslash and
        // an empty value, all of which must survive both ParseEnvFileText and sourcing by a shell.
        const QList<QPair<QString, QString>> variables = {
            { QStringLiteral("PLAIN"), QStringLiteral("http://127.0.0.1:1/x") },
            { QStringLiteral("BLANKS"), QStringLiteral("http://a:1 http://b:2") },
            { QStringLiteral("QUOTE"), QStringLiteral("it's $HOME \"here\" `x` \\") },
            { QStringLiteral("EMPTY"), QString() },
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lab.env"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(EnvFileText(variables).toUtf8());
        file.close();

        QCOMPARE(ParseEnvFileText(EnvFileText(variables)), variables);
        for (const auto& variable : variables) {
            QProcess shell;
            // "sh" becomes $0 and the path $1; printf %s prints the value with no escapes
            // interpreted and no newline added, so the output must equal it exactly.
            shell.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral(". \"$1\"; printf %s \"$%1\"").arg(variable.first),
                    QStringLiteral("sh"), path });
            QVERIFY(shell.waitForFinished(kWaitMs));
            QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), variable.second);
        }
    }

    void environmentDescribesEveryServer()
    {
        QMap<QString, QString> all;
        lab_.Run([&] {
            // Going through EnvFileText and back checks the written form as well as the values.
            for (const auto& variable : ParseEnvFileText(EnvFileText(lab_.lab()->Environment())))
                all[variable.first] = variable.second;
        });
        QCOMPARE(all.value(QStringLiteral("LAB_SERVER_COUNT")), QStringLiteral("12"));
        for (int i = 0; i < servers_.size(); ++i) {
            const QString prefix = QStringLiteral("LAB_SERVER_%1_").arg(i + 1);
            QCOMPARE(all.value(prefix + QStringLiteral("ADDRESS")), servers_.at(i).address.toString());
            QCOMPARE(all.value(prefix + QStringLiteral("PORT")), QString::number(servers_.at(i).port));
            QCOMPARE(all.value(prefix + QStringLiteral("PASS")), servers_.at(i).pass);
        }
        QVERIFY(all.value(QStringLiteral("LAB_CURL")).contains(QLatin1String("--socks5-hostname 127.0.0.1:9111 ")));
        QVERIFY(all.value(QStringLiteral("LAB_HELLO_URL")).endsWith(QLatin1String("/hello.html")));
    }

    // Stop closes every listener: nothing answers at the old places.
    void stopClosesEverything()
    {
        LabOnThread lab;
        QVERIFY(lab.Start(LabOnThread::TestOptions()));
        QList<QPair<QHostAddress, quint16>> places;
        lab.Run([&] {
            for (const LabServer& server : lab.lab()->servers())
                places.append({ server.address, server.port });
            for (const QString& base :
                { lab.lab()->firstListBase(), lab.lab()->secondListBase(), lab.lab()->webBase() })
                places.append({ QHostAddress(QHostAddress::LocalHost), PortOf(base) });
            // Stop runs inside Run; afterwards every place must refuse the connection outright
            // rather than time out.
            lab.lab()->Stop();
        });
        for (const auto& place : places) {
            QTcpSocket socket;
            socket.connectToHost(place.first, place.second);
            QVERIFY2(!socket.waitForConnected(kWaitMs), qPrintable(place.first.toString()));
            QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        }
    }

    void listOnlyRunsNoServers()
    {
        LabOptions options = LabOnThread::TestOptions();
        options.listOnly = true;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        lab.Run([&] {
            // With listOnly there is no web server, no proxy and no responder, yet all 12 servers
            // are still listed.
            QVERIFY(lab.lab()->webBase().isEmpty());
            QVERIFY(!lab.lab()->proxy(0));
            QVERIFY(!lab.lab()->responder(0));
            QCOMPARE(lab.lab()->servers().size(), 12);
        });
    }

    void refusesImpossibleOptions_data()
    {
        QTest::addColumn<int>("basePort");
        QTest::addColumn<int>("servers");
        // 65000 plus 600 ports passes 65535; the other rows give a negative count and one more
        // server than kMaxLabServers.
        QTest::newRow("ports beyond 65535") << 65000 << 600;
        QTest::newRow("negative count") << 0 << -1;
        QTest::newRow("more than the addresses") << 0 << kMaxLabServers + 1;
    }

    void refusesImpossibleOptions()
    {
        QFETCH(int, basePort);
        QFETCH(int, servers);
        LabOptions options = LabOnThread::TestOptions();
        options.basePort = quint16(basePort);
        options.servers = servers;
        LabOnThread lab;
        QString error;
        QVERIFY(!lab.Start(options, &error));
        QVERIFY(!error.isEmpty());
    }

private:
    // lab_ is started once in initTestCase; environment_ and servers_ are the copies it takes
    // there.
    LabOnThread lab_;
    QMap<QString, QString> environment_;
    QVector<LabServer> servers_;
};

QTEST_MAIN(TestLists)
#include "test_lists.moc"
