// The lab's https proxy: HTTP CONNECT inside TLS, with a certificate its own
// authority signs for the names it is reached by (or, asked, for another
// one); the authority's certificate in a private file named to clients, and
// gone when the lab stops.
#include "labfixture.h"
#include "labproxy.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Values copied out of the lab so that a test can use them outside Run.
struct HttpsEndpoint {
    quint16 port = 0;
    QString authorityFile;
    QString web;
};

// Captures by reference, so it relies on Run having finished the lambda before it returns.
HttpsEndpoint EndpointOf(LabOnThread& lab)
{
    HttpsEndpoint endpoint;
    lab.Run([&] {
        endpoint.port = lab.lab()->httpsProxy()->port();
        endpoint.authorityFile = lab.lab()->authorityFile();
        endpoint.web = lab.lab()->webBase();
    });
    return endpoint;
}

// A TLS client that trusts the lab's authority alone and checks `name`.
bool OpenTls(QSslSocket& socket, const HttpsEndpoint& endpoint, const QString& name, QString* why)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the default trust store with the certificates read from the lab's authority file,
    // and VerifyPeer makes a bad chain or a wrong name fail the handshake.
    configuration.setCaCertificates(QSslCertificate::fromPath(endpoint.authorityFile));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(configuration);
    socket.setPeerVerifyName(name);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), endpoint.port);
    const bool encrypted = socket.waitForEncrypted(kWaitMs);
    // On failure, `why` collects each handshake error followed by ';' and then the socket's own
    // error string; a null `why` skips this.
    if (!encrypted && why) {
        for (const QSslError& error : socket.sslHandshakeErrors())
            *why += error.errorString() + QLatin1Char(';');
        *why += socket.errorString();
    }
    return encrypted;
}

} // namespace

class TestHttpsProxy : public QObject {
    Q_OBJECT

private slots:
    void tunnelsInsideTls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("address") << "127.0.0.1";
        QTest::newRow("name") << "localhost";
    }

    void tunnelsInsideTls()
    {
        QFETCH(QString, name);
        LabOnThread lab;
        // Each test starts its own lab, so options such as httpsName apply to that test alone.
        QVERIFY(lab.Start(LabOnThread::TestOptions()));
        const HttpsEndpoint endpoint = EndpointOf(lab);
        QSslSocket socket;
        QString why;
        QVERIFY2(OpenTls(socket, endpoint, name, &why), qPrintable(why));
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(PortOf(endpoint.web));
        socket.write(ConnectRequest(authority));
        QByteArray opening;
        // bytesAvailable is checked first because waitForReadyRead waits for new data and would
        // stall while bytes are already buffered.
        while (!opening.contains("\r\n\r\n") && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kWaitMs)))
            opening += socket.read(1); // not a byte past the header
        QVERIFY2(opening.startsWith("HTTP/1.1 200") && opening.endsWith("\r\n\r\n"), opening.constData());
        // 100000 bytes through a tunnel inside TLS, checked by the size of the body.
        const QByteArray response = GetOverTunnel(socket, "/bytes/100000");
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.left(40).constData());
        QCOMPARE(ResponseBody(response).size(), 100000);
    }

    void certificateForAnotherName()
    {
        LabOnThread lab;
        LabOptions options = LabOnThread::TestOptions();
        options.httpsName = QStringLiteral("proxy.invalid");
        QVERIFY(lab.Start(options));
        const HttpsEndpoint endpoint = EndpointOf(lab);
        QSslSocket refused;
        QVERIFY(!OpenTls(refused, endpoint, QStringLiteral("127.0.0.1"), nullptr));
        QVERIFY(refused.sslHandshakeErrors().size() > 0);
        QCOMPARE(refused.sslHandshakeErrors().first().error(), QSslError::HostNameMismatch);
        QSslSocket named;
        QString why;
        QVERIFY2(OpenTls(named, endpoint, QStringLiteral("proxy.invalid"), &why), qPrintable(why));
    }

    void nameThatIsNoNameIsRefused()
    {
        LabOnThread lab;
        LabOptions options = LabOnThread::TestOptions();
        // A value with a comma and an "IP:" part is not a single host name, and Start must refuse
        // it with that message.
        options.httpsName = QStringLiteral("a,IP:10.0.0.1");
        QString error;
        QVERIFY(!lab.Start(options, &error));
        QVERIFY2(error.contains(QStringLiteral("not a host name")), qPrintable(error));
    }

    void authorityFileIsPrivateAndNamed()
    {
        // Declared outside the block so the file can still be checked after the lab is destroyed
        // at the block's end.
        QString file;
        {
            LabOnThread lab;
            QVERIFY(lab.Start(LabOnThread::TestOptions()));
            QList<QPair<QString, QString>> variables;
            lab.Run([&] { variables = lab.lab()->ClientEnvironment(); });
            file = EndpointOf(lab).authorityFile;
            QVERIFY(QFileInfo(file).isAbsolute());
            // The client environment must name this exact absolute path.
            QVERIFY(variables.contains({ QStringLiteral("TARNWICKSVR_TEST_CA_FILE"), file }));
            struct stat info { };
            QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
            // 0600 means read and write for the owner and nothing for anyone else.
            QCOMPARE(int(info.st_mode & 0777), 0600);
            const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file);
            QCOMPARE(certificates.size(), 1);
            // The file holds exactly one certificate, and it is self-signed, as an authority's
            // root is.
            QVERIFY(certificates.first().isSelfSigned());
        }
        // Destroying the lab removes the file.
        QVERIFY(!QFileInfo::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestHttpsProxy)
#include "test_httpsproxy.moc"
