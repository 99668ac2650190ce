// The texts made of the service's exit report: the code table, the ports of
// the bind failures, and the crash report around them.
#include "serviceerrors.h"
#include "sharedobjects.h"

#include <QtTest>
#include <cstring>

// Each slot writes errorCode and the two bind ports into the shared block before asking for a
// text, because the texts take the ports from the block and not from the code passed in.
class ServiceErrorsTest : public QObject {
    Q_OBJECT

private slots:
    // GetShareData(true) returns the block that every later slot writes into. A failed check here
    // stops the whole run, so no slot ever dereferences a null block_.
    void initTestCase()
    {
        block_ = GetShareData(true);
        QVERIFY(block_);
    }

    // Only codes 1 to 3 and 11 to 14 have names of their own. The gaps 4 and 10, code 15 past the
    // last name, 99, 65535 and the never-written 0 all fall back to the unknown name. Only codes 1
    // and 11 build a port sentence: code 1 takes tcpPort and code 11 takes udpPort. So row "1,
    // port 9111" prints "port:9111" and ignores udpPort 8.
    void texts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("tcpPort");
        QTest::addColumn<int>("udpPort");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");

        // Codes without a port sentence start with this fixed sentence, then " inernal error: "
        // and the code's name. For example, code 12 gives this sentence followed by "UDP Select".
        const QString unknown = QStringLiteral("Unkown Error.");
        // The ports differ, so a text that takes the wrong one shows.
        QTest::newRow("0, never written") << 0 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
        // A zero port is still printed as "port:0" and is not treated as missing.
        QTest::newRow("1, port 0") << 1 << 0 << 8 << "TCP BIND"
                                   << " tcp failed bind to 127.0.0.1 port:0 inernal error: TCP BIND";
        QTest::newRow("1, port 9111") << 1 << 9111 << 8 << "TCP BIND"
                                      << " tcp failed bind to 127.0.0.1 port:9111 inernal error: TCP BIND";
        QTest::newRow("2") << 2 << 7 << 8 << "TCP Accept" << unknown + " inernal error: TCP Accept";
        QTest::newRow("3") << 3 << 7 << 8 << "TCP IPV6 Accept" << unknown + " inernal error: TCP IPV6 Accept";
        QTest::newRow("4, gap") << 4 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
        QTest::newRow("10, gap") << 10 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
        QTest::newRow("11, port 9111") << 11 << 7 << 9111 << "UDP BIND"
                                       << " udp failed bind to 127.0.0.1 port:9111 inernal error: UDP BIND";
        // 65535 is the largest port a quint16 holds, so the text must print it whole.
        QTest::newRow("11, port 65535") << 11 << 7 << 65535 << "UDP BIND"
                                        << " udp failed bind to 127.0.0.1 port:65535 inernal error: UDP BIND";
        QTest::newRow("12") << 12 << 7 << 8 << "UDP Select" << unknown + " inernal error: UDP Select";
        QTest::newRow("13") << 13 << 7 << 8 << "UDP Read" << unknown + " inernal error: UDP Read";
        QTest::newRow("14") << 14 << 7 << 8 << "UDP IPV6 Read" << unknown + " inernal error: UDP IPV6 Read";
        QTest::newRow("15") << 15 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
        QTest::newRow("99") << 99 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
        // 65535 is also the largest code the 16-bit errorCode can store, and it still maps to the
        // unknown name.
        QTest::newRow("65535") << 65535 << 7 << 8 << "Unkown Error" << unknown + " inernal error: Unkown Error";
    }

    void texts()
    {
        QFETCH(int, code);
        QFETCH(int, tcpPort);
        QFETCH(int, udpPort);
        QFETCH(QString, name);
        QFETCH(QString, text);
        // Every row value lies within 0 to 65535, so these casts to quint16 lose nothing.
        block_->tcpBindPort = static_cast<quint16>(tcpPort);
        block_->udpBindPort = static_cast<quint16>(udpPort);
        block_->errorCode = static_cast<quint16>(code);

        // serviceErrorName returns a C string, which is read as Latin-1 before comparing.
        QCOMPARE(QString::fromLatin1(serviceErrorName(code)), name);
        QCOMPARE(serviceErrorText(code), text);
        // A negative code asks for the one the service stored.
        QCOMPARE(serviceErrorText(-1), text);
    }

    // serviceErrorName hands back the same buffer on each call, so a later call overwrites what an
    // earlier pointer shows. After code 3 is asked for, the pointer obtained for code 1 reads "TCP
    // IPV6 Accept". Callers must copy a name before asking for another.
    void nameBufferIsReused()
    {
        const char* first = serviceErrorName(1);
        QCOMPARE(QByteArray(first), QByteArray("TCP BIND"));
        const char* second = serviceErrorName(3);
        QCOMPARE(second, first);
        QCOMPARE(QByteArray(first), QByteArray("TCP IPV6 Accept"));
    }

    // A report is "Sorry, ... error code:N. " followed by the error text and the fixed tail. For
    // code 11 the error text begins with a blank, which is why that row shows two blanks after
    // "11.".
    void crashReport_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("udpPort");
        QTest::addColumn<QString>("report");

        // The contact string passed to ServiceCrashReport lands between "contact us at " and " .".
        // The tail itself opens with a blank and CR LF.
        const QString tail = QStringLiteral(
            " \r\n Please restart your Tarnwick. if this issue still exists, please contact us at help@example.org"
            " . thank you very much.");
        QTest::newRow("udp bind") << 11 << 9111
                                  << "Sorry, Tarnwick Local Server crashed with error code:11.  udp failed bind to "
                                     "127.0.0.1 port:9111 inernal error: UDP BIND"
                + tail;
        QTest::newRow("no code") << 0 << 0
                                 << "Sorry, Tarnwick Local Server crashed with error code:0. Unkown Error. inernal "
                                    "error: Unkown Error"
                + tail;
        QTest::newRow("udp select") << 12 << 0
                                    << "Sorry, Tarnwick Local Server crashed with error code:12. Unkown Error. "
                                       "inernal error: UDP Select"
                + tail;
    }

    // Only the code and the UDP port are set here. tcpBindPort keeps whatever texts last wrote,
    // and no row reads it because none uses code 1.
    void crashReport()
    {
        QFETCH(int, code);
        QFETCH(int, udpPort);
        QFETCH(QString, report);
        block_->errorCode = static_cast<quint16>(code);
        block_->udpBindPort = static_cast<quint16>(udpPort);
        QCOMPARE(ServiceCrashReport(block_, QStringLiteral("help@example.org")), report);
    }

    // Without a block every field reads as zero. Code -1 becomes code 0 with no port sentence,
    // code 11 prints port:0, and the report states code:0.
    void withoutBlockEverythingIsZero()
    {
        QCOMPARE(ServiceErrorText(-1, nullptr), QStringLiteral("Unkown Error. inernal error: Unkown Error"));
        QCOMPARE(ServiceErrorText(11, nullptr),
            QStringLiteral(" udp failed bind to 127.0.0.1 port:0 inernal error: UDP BIND"));
        QVERIFY(
            ServiceCrashReport(nullptr, QStringLiteral("a@b"))
                .startsWith(QStringLiteral("Sorry, Tarnwick Local Server crashed with error code:0. Unkown Error.")));
    }

private:
    // Points at the process's shared block fetched in initTestCase; the test never frees it.
    contract::ShareData* block_ = nullptr;
};

QTEST_GUILESS_MAIN(ServiceErrorsTest)
#include "test_serviceerrors.moc"
