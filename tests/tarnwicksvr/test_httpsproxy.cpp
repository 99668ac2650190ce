// The service and https proxies: HTTP CONNECT inside TLS, the proxy's
// certificate verified. Against the lab's https proxy (its own authority,
// trusted through TARNWICKSVR_TEST_CA_FILE): bytes pass both ways exactly and
// are counted as the program's. A certificate that does not verify, or a
// proxy that does not speak TLS, fails the connection, counts as a failed
// connect through the proxy, and nothing reaches anyone in clear. The
// variable itself is taken only from a file no one else controls.
#include "labfixture.h"
#include "labproxy.h"
#include "svcfixtures.h"
#include "tlsclient.h"

#include <QtTest>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using svctest::LoopbackServer;
using svctest::RawClient;
using svctest::StatReader;

namespace {

constexpr char kAuthorityVariable[] = "TARNWICKSVR_TEST_CA_FILE";

struct HttpsLab {
    LabOnThread lab;
    quint16 port = 0;
    QString authorityFile;

    // `name`: the only name its certificate carries (empty: the right ones).
    bool Start(const QString& name = QString())
    {
        LabOptions options = LabOnThread::TestOptions();
        options.servers = 0;
        options.httpsName = name;
        QString error;
        if (!lab.Start(options, &error)) {
            qWarning("lab: %s", qPrintable(error));
            return false;
        }
        lab.Run([&] {
            port = lab.lab()->httpsProxy()->port();
            authorityFile = lab.lab()->authorityFile();
        });
        return port != 0 && !authorityFile.isEmpty();
    }
};

// Bytes no two positions of which are likely to repeat in step.
std::string Pattern(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    QCOMPARE(chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

class HttpsProxyTest : public svctest::ServiceTestCase {
    Q_OBJECT

private slots:
    void cleanup()
    {
        stats_.reset();
        ServiceTestCase::cleanup();
    }

    void relaysByteExact_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("by address") << "127.0.0.1";
        QTest::newRow("by name (sent as the server name)") << "localhost";
    }

    void relaysByteExact()
    {
        QFETCH(QString, host);
        HttpsLab lab;
        QVERIFY(lab.Start());
        LoopbackServer echo(LoopbackServer::Mode::Echo);
        QVERIFY(echo.IsListening());
        QVERIFY(StartThroughProxy(lab.authorityFile, " HTTPS ", host, lab.port));
        StatReader& stats = *stats_;
        contract::ProxyHealth health {};

        RawClient client;
        QVERIFY(client.Connect(service_->Port()));
        QCOMPARE(client.SocksConnect(echo.Port()), 0);
        // Chunks far larger than a TLS record, so that records are split
        // and joined on the way.
        constexpr std::size_t kChunk = 256 * 1024;
        constexpr int kChunks = 12;
        for (int i = 0; i < kChunks; ++i) {
            const std::string sent = Pattern(kChunk, std::uint32_t(i + 1));
            QVERIFY(client.Send(sent));
            const std::string back = client.Receive(kChunk, 10000);
            QCOMPARE(back.size(), kChunk);
            QVERIFY2(back == sent, qPrintable(QStringLiteral("chunk %1 differs").arg(i)));
        }
        QCOMPARE(echo.BytesIn(), std::uint64_t(kChunk) * kChunks);
        // What the program sent and received, not the TLS records around it.
        QTRY_COMPARE(quint64(stats.Totals().tcpBytesA) + stats.Totals().tcpBytesB, quint64(2) * kChunk * kChunks);
        client.Close();
        QTRY_COMPARE(echo.OpenConnections(), 0);
        QVERIFY(
            service_->Output().contains(QStringLiteral("also trusting 1 test certificate(s) of ") + lab.authorityFile));

        // A download that the server ends: its end comes through the TLS
        // link after the last byte.
        LoopbackServer http(LoopbackServer::Mode::Http);
        constexpr std::size_t kBody = 3 * 1000 * 1000;
        const svctest::CurlResult fetched = svctest::RunCurl(service_->Port(), svctest::BytesUrl(http.Port(), kBody));
        QCOMPARE(fetched.exitCode, 0);
        QCOMPARE(fetched.httpCode, 200);
        QCOMPARE(fetched.downloaded, qint64(kBody));
        QTRY_VERIFY(stats.ProxyHealth(health) && health.workedConnects == 2);
        QCOMPARE(health.failedConnects, 0u);
    }

    void refusesWhatDoesNotVerify_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("host"); // the proxy's, as the server list names it
        QTest::newRow("authority not trusted") << "untrusted"
                                               << "127.0.0.1";
        QTest::newRow("certificate for another name, proxy by address") << "other name"
                                                                        << "127.0.0.1";
        QTest::newRow("certificate for another name, proxy by name") << "other name"
                                                                     << "localhost";
        QTest::newRow("a proxy without TLS") << "clear"
                                             << "127.0.0.1";
    }

    void refusesWhatDoesNotVerify()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, host);
        HttpsLab lab;
        QVERIFY(lab.Start(proxy == "other name" ? QStringLiteral("proxy.invalid") : QString()));
        // Something that answers in clear: it sends back what it gets.
        LoopbackServer clear(LoopbackServer::Mode::Echo);
        const quint16 port = proxy == "clear" ? clear.Port() : lab.port;
        LoopbackServer echo(LoopbackServer::Mode::Echo);
        QVERIFY(StartThroughProxy(proxy == "untrusted" ? QString() : lab.authorityFile, "https", host, port));
        StatReader& stats = *stats_;
        contract::ProxyHealth health {};

        RawClient client;
        QVERIFY(client.Connect(service_->Port()));
        QCOMPARE(client.SocksConnect(echo.Port()), 1); // general failure
        QTRY_VERIFY(stats.ProxyHealth(health) && health.failedConnects == 1);
        QCOMPARE(health.workedConnects, 0u);
        // The log says why, debug logging or not.
        const QString logged = QStringLiteral("TLS with the proxy %1:%2 failed").arg(host).arg(port);
        QTRY_VERIFY2(service_->Output().contains(logged), qPrintable(service_->Output()));
        // Not tried again in clear: the destination never hears of it.
        QTest::qWait(200);
        QCOMPARE(echo.BytesIn(), std::uint64_t(0));
        QCOMPARE(echo.OpenConnections(), 0);
        if (proxy == "clear") {
            // TLS records only (the handshake, an alert), then nothing.
            const std::string got = clear.FirstBytes();
            QVERIFY(got.size() > 5);
            QCOMPARE(int(got[0]), 0x16);
            std::size_t at = 0;
            while (at + 5 <= got.size()) {
                QVERIFY2(got[at] == 0x16 || got[at] == 0x15, qPrintable(QString::number(int(got[at]))));
                at += 5 + (std::size_t(std::uint8_t(got[at + 3])) << 8 | std::uint8_t(got[at + 4]));
            }
            QCOMPARE(at, got.size());
            QVERIFY(got.find("CONNECT") == std::string::npos);
        }
    }

    void testAuthorityFileOnlyWhenSafe_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::newRow("own file") << "ca.pem"
                                  << "";
        QTest::newRow("relative path") << "relative"
                                       << "not an absolute path";
        QTest::newRow("missing") << "missing.pem"
                                 << "No such file";
        QTest::newRow("a folder") << "folder"
                                  << "not a regular file";
        QTest::newRow("a link") << "link.pem"
                                << "Too many levels of symbolic links";
        QTest::newRow("writable by the group") << "group.pem"
                                               << "may be written by other users";
        QTest::newRow("writable by anyone") << "anyone.pem"
                                            << "may be written by other users";
        QTest::newRow("another user's") << "theirs.pem"
                                        << "belongs to another user";
    }

    void testAuthorityFileOnlyWhenSafe()
    {
        QFETCH(QString, file);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray pem("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        const QString path = dir.filePath(file);
        std::string argument = path.toStdString();
        if (file == "ca.pem") {
            WriteFile(path, pem, 0644);
        } else if (file == "relative") {
            WriteFile(path, pem, 0600);
            argument = "ca.pem";
        } else if (file == "folder") {
            QVERIFY(QDir(dir.path()).mkdir(file));
        } else if (file == "link.pem") {
            WriteFile(dir.filePath("target.pem"), pem, 0600);
            QVERIFY(QFile::link(dir.filePath("target.pem"), path));
        } else if (file == "group.pem") {
            WriteFile(path, pem, 0660);
        } else if (file == "anyone.pem") {
            WriteFile(path, pem, 0606);
        } else if (file == "theirs.pem") {
            if (geteuid() != 0)
                QSKIP("giving a file to another user takes root");
            WriteFile(path, pem, 0644);
            QCOMPARE(chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
        }
        std::string read;
        const std::string why = svc::TlsClient::CheckTestAuthorityFile(argument, &read);
        if (refusal.isEmpty()) {
            QVERIFY2(why.empty(), why.c_str());
            QCOMPARE(QByteArray::fromStdString(read), pem);
        } else {
            QVERIFY2(QString::fromStdString(why).contains(refusal), why.c_str());
        }
    }

private:
    // The service, trusting `authorityFile` besides the system's
    // authorities, sending every program through the proxy at host:port;
    // true once it follows that proxy.
    bool StartThroughProxy(const QString& authorityFile, const std::string& protocol, const QString& host, quint16 port)
    {
        service_->SetVariable(kAuthorityVariable, authorityFile);
        if (!StartService())
            return false;
        stats_ = std::make_unique<StatReader>(service_->StatName());
        if (!stats_->IsOpen())
            return false;
        block_->SetProxy(protocol, host.toStdString(), port);
        block_->SetPrograms({}, true);
        block_->SetConnected(true);
        contract::ProxyHealth health {};
        return svctest::WaitFor([&] { return stats_->ProxyHealth(health) && health.proxyPort == port; }, 5000);
    }

    std::unique_ptr<StatReader> stats_;
};

QTEST_GUILESS_MAIN(HttpsProxyTest)
#include "test_httpsproxy.moc"
