// Telling who is at the other end of a local connection or datagram: the
// /proc/net table search, the real look-up (sock_diag, or the tables where
// it is not allowed) on sockets of this user and of another, and the
// program that holds a socket.
#include "peerowners.h"
#include "procowner.h"
#include "svcfixtures.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace svc;

namespace {

SockAddr Address(const char* text, std::uint16_t port)
{
    SockAddr a;
    SockAddr::ParseNumeric(text, port, a);
    return a;
}

SockAddr LocalOf(int fd)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    return SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length);
}

unsigned long InodeOf(int fd)
{
    struct stat st { };
    fstat(fd, &st);
    return static_cast<unsigned long>(st.st_ino);
}

// A socket bound to 127.0.0.1 on a port of the kernel's choice, of this
// user or (`fd` given) of another.
int BoundSocket(int type, int fd = -1)
{
    if (fd < 0)
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const SockAddr any = Address("127.0.0.1", 0);
    bind(fd, any.Raw(), any.length);
    return fd;
}

// "sl local remote st queues timer retr uid timeout inode" with addresses in
// the kernel's hex.
const char* const kTables = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                            "timeout inode\n"
                            "   0: 0100007F:9C40 0100007F:2397 01 0:0 0:0 0 1000 0 11 1\n"
                            "   1: 0100007F:9C41 0100007F:2398 01 0:0 0:0 0 1001 0 12 1\n"
                            "   2: 00000000:14E9 00000000:0000 07 0:0 0:0 0 1002 0 13 2\n"
                            "   3: 0100007F:14E9 00000000:0000 07 0:0 0:0 0 1003 0 14 2\n"
                            "   4: 00000000000000000000000000000000:1770 00000000000000000000000000000000:0000 07 "
                            "0:0 0:0 0 1004 0 15 2\n";

} // namespace

class OwnersTest : public QObject {
    Q_OBJECT

private slots:
    void tableSearch_data();
    void tableSearch();
    void tellsTheUser_data();
    void tellsTheUser();
    void findsTheProgram_data();
    void findsTheProgram();
};

void OwnersTest::tableSearch_data()
{
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("local");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<qulonglong>("inode");
    QTest::newRow("TCP, both ends") << true << "127.0.0.1" << 40000 << 9111 << true << 1000u << 11ull;
    QTest::newRow("TCP, the other remote end") << true << "127.0.0.1" << 40000 << 9112 << false << 0u << 0ull;
    QTest::newRow("TCP, the second line") << true << "127.0.0.1" << 40001 << 9112 << true << 1001u << 12ull;
    // The exact address wins over a socket bound to every address, even one listed first.
    QTest::newRow("UDP, exact address") << false << "127.0.0.1" << 5353 << 9111 << true << 1003u << 14ull;
    QTest::newRow("UDP, bound to every address") << false << "127.0.0.2" << 5353 << 9111 << true << 1002u << 13ull;
    QTest::newRow("UDP, IPv6 socket bound to every address")
        << false << "127.0.0.1" << 6000 << 9111 << true << 1004u << 15ull;
    QTest::newRow("UDP, nobody's port") << false << "127.0.0.1" << 7000 << 9111 << false << 0u << 0ull;
}

void OwnersTest::tableSearch()
{
    QFETCH(bool, stream);
    QFETCH(QString, local);
    QFETCH(int, localPort);
    QFETCH(int, remotePort);
    QFETCH(bool, found);
    QFETCH(uint, uid);
    QFETCH(qulonglong, inode);
    procfs::SocketOwner owner;
    QCOMPARE(procfs::FindInTable(kTables, stream, Address(qPrintable(local), std::uint16_t(localPort)),
                 Address("127.0.0.1", std::uint16_t(remotePort)), owner),
        found);
    QCOMPARE(owner.found, found);
    if (found) {
        QCOMPARE(uint(owner.uid), uid);
        QCOMPARE(qulonglong(owner.inode), inode);
    }
}

void OwnersTest::tellsTheUser_data()
{
    QTest::addColumn<bool>("askKernel");
    QTest::newRow("sock_diag") << true;
    QTest::newRow("/proc/net tables") << false;
}

// Real sockets: a TCP connection and a UDP sender of this user, and the same
// of another user where this process can make them; an address nobody holds.
void OwnersTest::tellsTheUser()
{
    QFETCH(bool, askKernel);
    QString why;
    const bool otherUser = svctest::otheruser::Available(why);
    PeerOwners owners(askKernel);

    const int server = BoundSocket(SOCK_STREAM);
    QCOMPARE(listen(server, 8), 0);
    const SockAddr serverAddress = LocalOf(server);
    const int receiver = BoundSocket(SOCK_DGRAM);
    const SockAddr receiverAddress = LocalOf(receiver);

    struct Case {
        int fd;
        std::uint32_t uid;
    };
    std::vector<Case> cases { { socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), std::uint32_t(geteuid()) },
        { BoundSocket(SOCK_DGRAM), std::uint32_t(geteuid()) } };
    if (otherUser) {
        cases.push_back({ svctest::otheruser::Socket(SOCK_STREAM), svctest::otheruser::Uid() });
        cases.push_back({ BoundSocket(SOCK_DGRAM, svctest::otheruser::Socket(SOCK_DGRAM)), svctest::otheruser::Uid() });
    }
    for (const Case& c : cases) {
        int type = 0;
        socklen_t length = sizeof type;
        getsockopt(c.fd, SOL_SOCKET, SO_TYPE, &type, &length);
        const bool stream = type == SOCK_STREAM;
        if (stream)
            QCOMPARE(::connect(c.fd, serverAddress.Raw(), serverAddress.length), 0);
        else
            QCOMPARE(sendto(c.fd, "x", 1, 0, receiverAddress.Raw(), receiverAddress.length), ssize_t(1));
        owners.NewBatch();
        const procfs::SocketOwner owner = stream ? owners.OfStream(LocalOf(c.fd), serverAddress)
                                                 : owners.OfDatagram(LocalOf(c.fd), receiverAddress);
        QVERIFY(owner.found);
        QCOMPARE(owner.uid, c.uid);
        QCOMPARE(owner.inode, InodeOf(c.fd));
    }
    QVERIFY(!owners.OfStream(Address("127.0.0.1", 1), serverAddress).found);
    QVERIFY(!owners.OfDatagram(Address("127.0.0.1", 1), receiverAddress).found);

    for (const Case& c : cases)
        close(c.fd);
    close(server);
    close(receiver);
    if (!otherUser)
        QSKIP(qPrintable("this user's sockets only: " + why));
}

void OwnersTest::findsTheProgram_data()
{
    QTest::addColumn<bool>("askKernel");
    QTest::newRow("sock_diag") << true;
    QTest::newRow("/proc/net tables") << false;
}

// The real thing: connections of this very process, opened after a few
// hundred others it holds, are found and named after this executable; a
// socket nobody holds is not.
void OwnersTest::findsTheProgram()
{
    QFETCH(bool, askKernel);
    const int server = BoundSocket(SOCK_STREAM);
    QCOMPARE(listen(server, 1024), 0);
    const SockAddr serverAddress = LocalOf(server);
    PeerOwners owners(askKernel);
    const auto connect = [&] {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(c, serverAddress.Raw(), serverAddress.length);
        return c;
    };
    std::vector<int> held;
    for (int i = 0; i < 300; ++i)
        held.push_back(connect());

    std::vector<int> fresh;
    std::vector<procfs::SocketOwner> sockets;
    for (int i = 0; i < 3; ++i) {
        fresh.push_back(connect());
        owners.NewBatch();
        sockets.push_back(owners.OfStream(LocalOf(fresh.back()), serverAddress));
        QVERIFY(sockets.back().found);
    }
    sockets.push_back(procfs::SocketOwner()); // nobody's

    procfs::OwnerFinder finder;
    const std::vector<std::string> names = finder.Find(sockets);
    const std::string self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    QCOMPARE(names.size(), std::size_t(4));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(names[std::size_t(i)], self);
    QCOMPARE(names[3], std::string());
    // Found again, now from what the first look-up remembered.
    QCOMPARE(finder.Find({ sockets[0] }).front(), self);
    // One held since before the first look-up.
    owners.NewBatch();
    QCOMPARE(finder.Find({ owners.OfStream(LocalOf(held[7]), serverAddress) }).front(), self);

    for (int c : held)
        close(c);
    for (int c : fresh)
        close(c);
    close(server);
}

QTEST_GUILESS_MAIN(OwnersTest)
#include "test_owners.moc"
