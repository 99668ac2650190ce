// The module's decisions that need no other process: which destinations may
// be diverted, the service's address for each kind of socket, the program
// list as the service matches it, which names are mapped, and the host entry
// built for a mapped name.
#include "address.h"
#include "names.h"
#include "state.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/utsname.h>

using namespace twr;

namespace {

// A colon selects IPv6, so "::ffff:a.b.c.d" is built as a mapped IPv6 address. The storage starts
// zeroed, so text that inet_pton rejects leaves an all-zero address. ReadDestination's result is
// not checked here.
Destination Parse(const QString& text, std::uint16_t port)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (text.contains(QLatin1Char(':'))) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, text.toLatin1().constData(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, text.toLatin1().constData(), &in->sin_addr);
        length = sizeof *in;
    }
    Destination d;
    ReadDestination(reinterpret_cast<sockaddr*>(&storage), length, d);
    return d;
}

} // namespace

class ModulePiecesTest : public QObject {
    Q_OBJECT

private slots:
    void whichDestinationsAreDiverted_data()
    {
        // Each row gives the expected result with the loopback switch off and on, with 9111 as the
        // service port.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("plain"); // without the loopback switch
        QTest::addColumn<bool>("loopbackSwitch"); // with it
        QTest::newRow("public IPv4") << "93.184.216.34" << 443 << true << true;
        QTest::newRow("private IPv4") << "192.168.1.10" << 80 << true << true;
        QTest::newRow("public IPv6") << "2001:db8::1" << 443 << true << true;
        QTest::newRow("IPv4-mapped public") << "::ffff:93.184.216.34" << 443 << true << true;
        QTest::newRow("loopback") << "127.0.0.1" << 8080 << false << true;
        QTest::newRow("other loopback") << "127.0.2.7" << 8080 << false << true;
        QTest::newRow("IPv6 loopback") << "::1" << 8080 << false << true;
        QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << 8080 << false << true;
        // This row has the same address as "loopback" but the service's own port, and it stays
        // undiverted even with the switch on.
        QTest::newRow("the service itself") << "127.0.0.1" << 9111 << false << false;
        QTest::newRow("link-local") << "169.254.1.1" << 80 << false << false;
        QTest::newRow("IPv6 link-local") << "fe80::1" << 80 << false << false;
        QTest::newRow("unspecified") << "0.0.0.0" << 80 << false << false;
        QTest::newRow("IPv6 unspecified") << "::" << 80 << false << false;
        QTest::newRow("multicast") << "224.0.0.251" << 5353 << false << false;
        QTest::newRow("IPv6 multicast") << "ff02::fb" << 5353 << false << false;
        QTest::newRow("broadcast") << "255.255.255.255" << 67 << false << false;
    }

    void whichDestinationsAreDiverted()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, plain);
        QFETCH(bool, loopbackSwitch);
        const Destination d = Parse(address, static_cast<std::uint16_t>(port));
        // The second argument is the loopback switch and the third is the service port.
        QCOMPARE(IsDivertible(d, false, 9111), plain);
        QCOMPARE(IsDivertible(d, true, 9111), loopbackSwitch);
    }

    void shortOrForeignAddressesAreNotRead()
    {
        sockaddr_in in {};
        in.sin_family = AF_INET;
        Destination d;
        // A length one byte short of sockaddr_in is refused, as are null and a family that is
        // neither IPv4 nor IPv6.
        QVERIFY(!ReadDestination(reinterpret_cast<sockaddr*>(&in), sizeof in - 1, d));
        QVERIFY(!ReadDestination(nullptr, 0, d));
        sockaddr unix {};
        unix.sa_family = AF_UNIX;
        QVERIFY(!ReadDestination(&unix, sizeof unix, d));
    }

    void nameAddresses()
    {
        // The rows show that 198.18.x.x and 198.19.x.x, including their IPv4-mapped forms, count
        // as name addresses, while 198.20.x.x and plain IPv6 do not.
        QVERIFY(IsNameAddress(Parse("198.18.0.7", 80)));
        QVERIFY(IsNameAddress(Parse("::ffff:198.19.1.1", 80)));
        QVERIFY(!IsNameAddress(Parse("198.20.0.1", 80)));
        QVERIFY(!IsNameAddress(Parse("2001:db8::1", 80)));
    }

    void serviceAddressForEachSocket()
    {
        sockaddr_storage out;
        char text[INET6_ADDRSTRLEN];
        socklen_t length = ServiceAddress(AF_INET, 9111, out);
        QCOMPARE(length, socklen_t(sizeof(sockaddr_in)));
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&out)->sin_addr, text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("127.0.0.1"));
        QVERIFY(IsServiceAddress(reinterpret_cast<sockaddr*>(&out), length, 9111));
        QVERIFY(!IsServiceAddress(reinterpret_cast<sockaddr*>(&out), length, 9112));

        // An IPv6 socket is given the IPv4-mapped loopback form of the same port.
        length = ServiceAddress(AF_INET6, 9111, out);
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&out)->sin6_addr, text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("::ffff:127.0.0.1"));
        QCOMPARE(ntohs(reinterpret_cast<sockaddr_in6*>(&out)->sin6_port), std::uint16_t(9111));
        QVERIFY(IsServiceAddress(reinterpret_cast<sockaddr*>(&out), length, 9111));

        // ::1 is the service too (what a program may have been told).
        sockaddr_in6 loopback6 {};
        loopback6.sin6_family = AF_INET6;
        loopback6.sin6_port = htons(9111);
        loopback6.sin6_addr = in6addr_loopback;
        QVERIFY(IsServiceAddress(reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6, 9111));
    }

    void writtenBackForTheSocketsFamily()
    {
        sockaddr_storage out;
        const Destination v4 = Parse("93.184.216.34", 443);
        // An IPv4 destination is written plainly for an IPv4 socket and in mapped form for an IPv6
        // socket. Reading the mapped form back still gives ipv4, so ReadDestination unmaps it.
        QCOMPARE(WriteAddress(v4, AF_INET, out), socklen_t(sizeof(sockaddr_in)));
        Destination back;
        QVERIFY(ReadDestination(reinterpret_cast<sockaddr*>(&out), sizeof(sockaddr_in), back));
        QVERIFY(back.ipv4 && std::memcmp(back.address, v4.address, 4) == 0 && back.port == 443);
        QCOMPARE(WriteAddress(v4, AF_INET6, out), socklen_t(sizeof(sockaddr_in6)));
        QCOMPARE(out.ss_family, sa_family_t(AF_INET6));
        QVERIFY(ReadDestination(reinterpret_cast<sockaddr*>(&out), sizeof(sockaddr_in6), back));
        QVERIFY(back.ipv4 && back.port == 443);
        // An IPv6 destination cannot be expressed for an IPv4 socket, so the returned length is 0.
        QCOMPARE(WriteAddress(Parse("2001:db8::1", 1), AF_INET, out), socklen_t(0));
    }

    // The list holds UTF-16 names; they match as the service matches them.
    void programListMatching_data()
    {
        // The entry is UTF-16 like the list, and the program is given as UTF-8.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "curl"
                              << "curl" << true;
        // Case is folded only for ASCII letters, so the "non-ASCII case differs" row fails on Ö
        // against ö.
        QTest::newRow("ASCII case") << "Firefox-ESR"
                                    << "firefox-esr" << true;
        QTest::newRow("other program") << "curl"
                                       << "wget" << false;
        QTest::newRow("prefix only") << "curl"
                                     << "curl2" << false;
        QTest::newRow("non-ASCII exact") << QString::fromUtf8("prögram") << QString::fromUtf8("prögram") << true;
        QTest::newRow("non-ASCII case differs")
            << QString::fromUtf8("PRÖGRAM") << QString::fromUtf8("prögram") << false;
        // The emoji takes two UTF-16 units (a surrogate pair) in the entry and four bytes in
        // UTF-8.
        QTest::newRow("beyond the BMP") << QString::fromUtf8("a😀") << QString::fromUtf8("a😀") << true;
        // An empty entry matches nothing, not even an empty program name.
        QTest::newRow("empty entry") << ""
                                     << "" << false;
    }

    void programListMatching()
    {
        QFETCH(QString, entry);
        QFETCH(QString, program);
        QFETCH(bool, matches);
        // Zero-initialised units leave a terminator after every entry in the table, since each is
        // far shorter than 128 units.
        std::uint16_t units[128] {};
        for (int i = 0; i < entry.size(); ++i)
            units[i] = entry.at(i).unicode();
        QCOMPARE(ListEntryMatches(units, 128, program.toUtf8().constData()), matches);
    }

    void entryWithoutTerminatorNeverMatches()
    {
        std::uint16_t units[4] = { 'c', 'u', 'r', 'l' };
        // The four units fill the whole capacity, so with no terminator inside the bound even
        // equal text does not match.
        QVERIFY(!ListEntryMatches(units, 4, "curl"));
        std::uint16_t lone[3] = { 'a', 0xD800, 0 }; // a lone surrogate reads as U+FFFD
        QVERIFY(ListEntryMatches(lone, 3, "a\xEF\xBF\xBD"));
    }

    // Only the three names shown as exempt are exempt; "tarnwick-run" is matched like any other
    // program.
    void oursAreNeverRedirected()
    {
        QVERIFY(IsNeverRedirected("tarnwick"));
        QVERIFY(IsNeverRedirected("tarnwicksvr"));
        QVERIFY(IsNeverRedirected("tarnwick-lab"));
        QVERIFY(!IsNeverRedirected("tarnwick-run"));
        QVERIFY(!IsNeverRedirected("curl"));
        // ProgramName reports the running test binary's own name.
        QCOMPARE(QString::fromLatin1(ProgramName()), QStringLiteral("preload_test_modulepieces"));
    }

    void whichNamesAreMapped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mapped");
        QTest::newRow("a host name") << "www.example.org" << true;
        QTest::newRow("a single label") << "intranet" << true;
        // Numeric forms are never mapped, including the short "127.1" form and IPv6 with a zone
        // suffix.
        QTest::newRow("IPv4 address") << "93.184.216.34" << false;
        QTest::newRow("short IPv4 form") << "127.1" << false;
        QTest::newRow("IPv6 address") << "2001:db8::1" << false;
        QTest::newRow("IPv6 with zone") << "fe80::1%lo" << false;
        // localhost is left alone in any case, with a trailing dot, and as a parent domain; .local
        // names are left alone as well.
        QTest::newRow("localhost") << "localhost" << false;
        QTest::newRow("LOCALHOST.") << "LOCALHOST." << false;
        QTest::newRow("under localhost") << "app.localhost" << false;
        QTest::newRow("multicast DNS") << "printer.local" << false;
        QTest::newRow("empty") << "" << false;
        // At 300 characters the name is too long to be mapped.
        QTest::newRow("too long") << QString(300, 'a') << false;
    }

    void whichNamesAreMapped()
    {
        QFETCH(QString, name);
        QFETCH(bool, mapped);
        QCOMPARE(IsMappableName(name.toLatin1().constData()), mapped);
    }

    // The machine's own name and the names of /etc/hosts never leave it.
    void localNamesStayLocal()
    {
        // uname's nodename is the machine's own name.
        utsname u {};
        QCOMPARE(uname(&u), 0);
        QVERIFY(!IsMappableName(u.nodename));
        QFile hosts(QStringLiteral("/etc/hosts"));
        QVERIFY(hosts.open(QIODevice::ReadOnly));
        int checked = 0;
        for (const QByteArray& line : hosts.readAll().split('\n')) {
            // Text after '#' is dropped, and simplified() collapses runs of spaces and tabs into
            // one space.
            const int comment = line.indexOf('#');
            const QList<QByteArray> words = (comment < 0 ? line : line.left(comment)).simplified().split(' ');
            // Word 0 is the address, so only the names that follow it are checked.
            for (int i = 1; i < words.size(); ++i, ++checked)
                QVERIFY2(!IsMappableName(words[i].constData()), words[i].constData());
        }
        // This guards against a hosts file with no names passing without testing anything.
        QVERIFY(checked > 0);
        QVERIFY(!IsMappableName(nullptr));
    }

    void hostEntry()
    {
        alignas(8) char buffer[512];
        hostent entry {};
        QVERIFY(FillHostEntry("www.example.org", 0xC6120007u, AF_INET, &entry, buffer + 1, sizeof buffer - 1));
        QCOMPARE(QString::fromLatin1(entry.h_name), QStringLiteral("www.example.org"));
        QCOMPARE(entry.h_addrtype, AF_INET);
        QCOMPARE(entry.h_length, 4);
        QVERIFY(entry.h_aliases && !entry.h_aliases[0]);
        QVERIFY(entry.h_addr_list[0] && !entry.h_addr_list[1]);
        QCOMPARE(reinterpret_cast<std::uintptr_t>(entry.h_addr_list) % alignof(char*), std::uintptr_t(0));
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET, entry.h_addr_list[0], text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("198.18.0.7"));

        // For AF_INET6 the same value becomes the 16-byte mapped address ::ffff:198.18.0.7.
        QVERIFY(FillHostEntry("a.test", 0xC6120007u, AF_INET6, &entry, buffer, sizeof buffer));
        QCOMPARE(entry.h_length, 16);
        inet_ntop(AF_INET6, entry.h_addr_list[0], text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("::ffff:198.18.0.7"));

        // Too small: nothing written past the end.
        std::memset(buffer, 'x', sizeof buffer);
        // With only 30 bytes the fill fails, and the 'x' at index 30 proves nothing was written
        // past the given size.
        QVERIFY(!FillHostEntry("www.example.org", 0xC6120007u, AF_INET, &entry, buffer, 30));
        QCOMPARE(buffer[30], 'x');
    }

    void addressText()
    {
        char text[64];
        // false gives dotted IPv4 text; true gives the IPv4-mapped IPv6 text of the same value.
        AddressText(0xC6130102u, false, text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("198.19.1.2"));
        AddressText(0xC6130102u, true, text, sizeof text);
        QCOMPARE(QString::fromLatin1(text), QStringLiteral("::ffff:198.19.1.2"));
    }

    void servicePortFromTheEnvironment()
    {
        const QByteArray saved = qgetenv("TARNWICK_SERVICE_PORT");
        // Only whole decimal numbers from 1 to 65535 are taken. Empty, zero, out of range, signed,
        // non-digit or over-long text falls back to 9111.
        const std::pair<const char*, int> cases[] = { { "", 9111 }, { "2000", 2000 }, { "65535", 65535 }, { "0", 9111 },
            { "65536", 9111 }, { "12a", 9111 }, { "-5", 9111 }, { "123456", 9111 } };
        for (const auto& c : cases) {
            qputenv("TARNWICK_SERVICE_PORT", c.first);
            QCOMPARE(int(ServicePort()), c.second);
        }
        // The variable is put back so later tests see the environment as it was.
        qputenv("TARNWICK_SERVICE_PORT", saved);
    }
};

// Q_OBJECT in a .cpp file needs its moc output included at the end.
QTEST_GUILESS_MAIN(ModulePiecesTest)
#include "test_modulepieces.moc"
