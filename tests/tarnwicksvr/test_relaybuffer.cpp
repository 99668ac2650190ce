// The relay buffer between two sockets: it grows with the bytes waiting in
// it up to its bound, keeps them in order across growth and compaction and
// across the switch to a pipe (splice), and gives its storage back only when
// nothing waits in it.
#include "relaybuffer.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using svc::RelayBuffer;

namespace {

// A connected pair of non-blocking stream sockets with room for 1 MB.
struct SocketPair {
    int fd[2] = { -1, -1 };
    SocketPair()
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd);
        const int size = 1 << 20;
        for (int f : fd) {
            setsockopt(f, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(f, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

std::string Pattern(std::size_t n, std::size_t from = 0)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((from + i) * 131 % 251);
    return s;
}

std::string Drain(int fd)
{
    std::string out;
    char chunk[65536];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
        out.append(chunk, static_cast<std::size_t>(n));
    return out;
}

} // namespace

class RelayBufferTest : public QObject {
    Q_OBJECT

private slots:
    void growsWithDemandUpToItsBound();
    void keepsTheOrderAndGivesBackWhenEmpty();
    void splicesInOrderOnceEmpty();
    void pipeOutOfSlotsCountsAsFull();
};

void RelayBufferTest::growsWithDemandUpToItsBound()
{
    SocketPair in;
    RelayBuffer buffer(256 * 1024);
    QCOMPARE(buffer.Allocated(), std::size_t(0));
    QCOMPARE(buffer.ReadFrom(in.fd[1]), RelayBuffer::kWouldBlock);
    QCOMPARE(buffer.Allocated(), RelayBuffer::kInitialBytes);

    // A little waiting: the first 16 KiB do.
    const std::string small = Pattern(1000);
    QCOMPARE(send(in.fd[0], small.data(), small.size(), 0), ssize_t(small.size()));
    QCOMPARE(buffer.ReadFrom(in.fd[1]), ssize_t(small.size()));
    QCOMPARE(buffer.Allocated(), RelayBuffer::kInitialBytes);

    // Much waiting and nobody taking it: the storage doubles up to the bound.
    const std::string big = Pattern(600 * 1024, small.size());
    QCOMPARE(send(in.fd[0], big.data(), big.size(), 0), ssize_t(big.size()));
    while (!buffer.Full())
        QVERIFY(buffer.ReadFrom(in.fd[1]) > 0);
    QCOMPARE(buffer.Size(), std::size_t(256 * 1024));
    QCOMPARE(buffer.Allocated(), std::size_t(256 * 1024));
    QCOMPARE(
        std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size()), (small + big).substr(0, 256 * 1024));
}

void RelayBufferTest::keepsTheOrderAndGivesBackWhenEmpty()
{
    SocketPair in;
    SocketPair out;
    RelayBuffer buffer(64 * 1024);
    const std::string all = Pattern(1024 * 1024);
    std::size_t sent = 0;
    std::string received;
    // Uneven steps on both sides, so the bytes wrap, move to the front and
    // the storage grows while some wait.
    for (int step = 0; received.size() < all.size() && step < 10000; ++step) {
        if (sent < all.size()) {
            const std::size_t n = std::min<std::size_t>(all.size() - sent, 7000 + step % 5 * 9000);
            const ssize_t put = send(in.fd[0], all.data() + sent, n, 0);
            if (put > 0)
                sent += static_cast<std::size_t>(put);
        }
        if (!buffer.Full())
            buffer.ReadFrom(in.fd[1]);
        if (step % 3 != 0)
            buffer.WriteTo(out.fd[0]);
        received += Drain(out.fd[1]);
        if (sent == all.size() && buffer.Empty())
            received += Drain(out.fd[1]);
    }
    QCOMPARE(received.size(), all.size());
    QVERIFY(received == all);
    QVERIFY(buffer.Allocated() <= std::size_t(64 * 1024));

    // Bytes waiting: Release keeps them.
    QCOMPARE(send(in.fd[0], "abc", 3, 0), ssize_t(3));
    QCOMPARE(buffer.ReadFrom(in.fd[1]), ssize_t(3));
    buffer.Release();
    QVERIFY(buffer.Allocated() > 0);
    QCOMPARE(std::string(reinterpret_cast<const char*>(buffer.Data()), 3), std::string("abc"));
    QCOMPARE(buffer.WriteTo(out.fd[0]), ssize_t(3));
    buffer.Release();
    QCOMPARE(buffer.Allocated(), std::size_t(0));
    // And it grows again with the next bytes.
    QCOMPARE(send(in.fd[0], "d", 1, 0), ssize_t(1));
    QCOMPARE(buffer.ReadFrom(in.fd[1]), ssize_t(1));
    QCOMPARE(buffer.Allocated(), RelayBuffer::kInitialBytes);
}

// Copied at first, then through a pipe: the bytes come out whole and in
// order, the bound holds, and Release gives the pipe back.
void RelayBufferTest::splicesInOrderOnceEmpty()
{
    SocketPair in;
    SocketPair out;
    RelayBuffer buffer(64 * 1024);
    QCOMPARE(send(in.fd[0], "head", 4, 0), ssize_t(4));
    QCOMPARE(buffer.ReadFrom(in.fd[1]), ssize_t(4));
    QVERIFY(!buffer.StartSplicing()); // bytes wait in the buffer
    QCOMPARE(buffer.WriteTo(out.fd[0]), ssize_t(4));
    const std::size_t pipesBefore = RelayBuffer::PipesOpen();
    QVERIFY(buffer.StartSplicing());
    QCOMPARE(RelayBuffer::PipesOpen(), pipesBefore + 1);
    QCOMPARE(buffer.Allocated(), std::size_t(0));

    const std::string all = Pattern(2 * 1024 * 1024);
    std::size_t sent = 0;
    std::string received = Drain(out.fd[1]);
    for (int step = 0; received.size() < all.size() + 4 && step < 20000; ++step) {
        if (sent < all.size()) {
            const ssize_t put = send(in.fd[0], all.data() + sent, std::min<std::size_t>(all.size() - sent, 50000), 0);
            if (put > 0)
                sent += static_cast<std::size_t>(put);
        }
        if (!buffer.Full())
            buffer.ReadFrom(in.fd[1]);
        QVERIFY(buffer.Size() <= std::size_t(64 * 1024));
        if (step % 2 == 0)
            buffer.WriteTo(out.fd[0]);
        received += Drain(out.fd[1]);
    }
    QCOMPARE(received.size(), all.size() + 4);
    QVERIFY(received == "head" + all);
    QCOMPARE(buffer.Moved(), std::uint64_t(all.size() + 4));

    // The end of the stream comes through the pipe too.
    shutdown(in.fd[0], SHUT_WR);
    QCOMPARE(buffer.ReadFrom(in.fd[1]), ssize_t(0));
    buffer.Release();
    QVERIFY(!buffer.Splicing());
    QCOMPARE(RelayBuffer::PipesOpen(), pipesBefore);
}

// A pipe holds pieces, not bytes: many small segments use up its slots far
// below the bound. The buffer must then say it is full, or a relay would be
// woken again and again by a socket it cannot read from; a write that frees
// slots lets the reading go on, and nothing is lost or reordered.
void RelayBufferTest::pipeOutOfSlotsCountsAsFull()
{
    SocketPair in;
    SocketPair out;
    RelayBuffer buffer(64 * 1024);
    QVERIFY(buffer.StartSplicing());
    constexpr std::size_t kPiece = 100;
    constexpr std::size_t kPieces = 200;
    const std::string all = Pattern(kPiece * kPieces);
    for (std::size_t i = 0; i < kPieces; ++i)
        QCOMPARE(send(in.fd[0], all.data() + i * kPiece, kPiece, 0), ssize_t(kPiece));

    ssize_t n;
    while ((n = buffer.ReadFrom(in.fd[1])) > 0) { }
    QCOMPARE(n, RelayBuffer::kWouldBlock);
    if (buffer.Size() == all.size())
        QSKIP("this kernel packs small segments into few pipe slots");
    QVERIFY(buffer.Size() < 64 * 1024);
    QVERIFY(buffer.Full());

    std::string received;
    for (int step = 0; received.size() < all.size() && step < 10000; ++step) {
        if (!buffer.Full()) {
            n = buffer.ReadFrom(in.fd[1]);
            int waiting = 0;
            QCOMPARE(ioctl(in.fd[1], FIONREAD, &waiting), 0);
            // Not readable for want of room is full, never "nothing there".
            if (n == RelayBuffer::kWouldBlock && waiting > 0)
                QVERIFY(buffer.Full());
        }
        const bool wasFull = buffer.Full();
        if (buffer.WriteTo(out.fd[0]) > 0 && wasFull)
            QVERIFY(!buffer.Full());
        received += Drain(out.fd[1]);
    }
    QVERIFY(received == all);
    QCOMPARE(buffer.Moved(), std::uint64_t(all.size()));
}

QTEST_GUILESS_MAIN(RelayBufferTest)
#include "test_relaybuffer.moc"
