/* A small C program the module tests run under the module: it makes one
 * kind of socket call and prints what it saw as "key=value" lines.
 *
 *   helper_sockets connect-nonblocking HOST PORT   connect() of a non-blocking socket
 *   helper_sockets connect-blocking HOST PORT      connect() of a blocking socket
 *   helper_sockets fetch HOST PORT                 a blocking connect, an HTTP request, the answer
 *   helper_sockets fetch6-v6only PORT              the same from an IPv6-only socket to [::1]
 *   helper_sockets udp sendto|sendto-nonblocking|connected HOST PORT
 *                                                  a datagram out and its answer in (recvmsg)
 *   helper_sockets udp then-direct HOST PORT       sendto and its answer, then "port=" and one
 *                                                  datagram from anyone into a 64-byte buffer
 *   helper_sockets udp-batch HOST PORT             one sendmmsg of two datagrams, "first" to
 *                                                  0.0.0.0:PORT (this host, never diverted) and
 *                                                  "second" to HOST:PORT, then both answers
 *
 * Besides the call's result, errno and time, it prints the number of threads
 * of the process and of open descriptors before and after the call. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Monotonic milliseconds, so a clock change during a call cannot skew the "ms=" figure; for
   example tv_sec=2 and tv_nsec=500000000 give 2500. */
static long NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* Counts the entries of /proc/self/fd, or returns -1 when the folder cannot be opened. */
static int CountDescriptors(void)
{
    DIR* dir = opendir("/proc/self/fd");
    int n = 0;
    struct dirent* e;
    if (!dir)
        return -1;
    while ((e = readdir(dir)) != NULL) {
        /* Skips "." and ".."; every other entry is one open descriptor. */
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(dir);
    /* opendir holds a descriptor of its own while the list is read, so one is taken off to count
       only the program's own descriptors. */
    return n - 1; /* the folder's own descriptor */
}

/* Reads the kernel's "Threads:" line from /proc/self/status; -1 when the file cannot be opened or
   has no such line. */
static int CountThreads(void)
{
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    int n = -1;
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Threads:", 8) == 0)
            n = atoi(line + 8);
    }
    fclose(f);
    return n;
}

/* Fixed names for the errno values the tests check by name, so the output does not depend on the
   locale; any other value prints as strerror's text. */
static const char* ErrorName(int error)
{
    switch (error) {
    case 0:
        return "0";
    case EINPROGRESS:
        return "EINPROGRESS";
    case ECONNREFUSED:
        return "ECONNREFUSED";
    case ENETUNREACH:
        return "ENETUNREACH";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EAGAIN:
        return "EAGAIN";
    case ECONNRESET:
        return "ECONNRESET";
    default:
        return strerror(error);
    }
}

/* Fills an IPv4 address and returns 1 only when `host` is a dotted IPv4 address; the port goes
   through atoi, so a non-numeric port becomes 0. */
static int Address(const char* host, const char* port, struct sockaddr_in* out)
{
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons((unsigned short)atoi(port));
    return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

/* Returns 2 only when the address does not parse or no socket can be made; a failed connect still
   returns 0 and is reported in the output. */
static int Connect(const char* host, const char* port, int nonBlocking)
{
    struct sockaddr_in to;
    int fd, result, error, before, after;
    long start, elapsed;
    if (!Address(host, port, &to))
        return 2;
    fd = socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return 2;
    /* Descriptors are counted right before and after connect, so "fds_after" shows whether the
       call itself left a descriptor open. */
    before = CountDescriptors();
    /* errno is cleared first, so a value left by the descriptor count cannot pass as connect's
       error. */
    errno = 0;
    start = NowMs();
    result = connect(fd, (struct sockaddr*)&to, sizeof to);
    error = result == 0 ? 0 : errno;
    elapsed = NowMs() - start;
    after = CountDescriptors();
    printf("connect=%d\nerrno=%s\nms=%ld\n", result, ErrorName(error), elapsed);
    /* Reports whether the socket still carries O_NONBLOCK after the call, whatever mode it was
       made in. */
    printf("nonblocking=%d\n", (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0);
    /* A non-blocking connect that is still in progress is waited on for up to 5 seconds; SO_ERROR
       then gives its final outcome, 0 when it succeeded. */
    if (nonBlocking && error == EINPROGRESS) {
        struct pollfd p = { fd, POLLOUT, 0 };
        int soError = -1;
        socklen_t size = sizeof soError;
        poll(&p, 1, 5000);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
        printf("writable=%d\nso_error=%s\n", (p.revents & POLLOUT) != 0, ErrorName(soError));
    }
    printf("threads=%d\nfds_before=%d\nfds_after=%d\n", CountThreads(), before, after);
    close(fd);
    return 0;
}

/* With `v6only` the `host` argument is not used and the target is always [::1]. */
static int Fetch(const char* host, const char* port, int v6only)
{
    static const char request[] = "GET /bytes/10 HTTP/1.0\r\n\r\n";
    struct sockaddr_in to;
    struct sockaddr_in6 to6;
    char buffer[4096];
    long total = 0;
    ssize_t n;
    int fd, error = 0, connected;
    if (v6only) {
        const int on = 1;
        memset(&to6, 0, sizeof to6);
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons((unsigned short)atoi(port));
        to6.sin6_addr = in6addr_loopback;
        fd = socket(AF_INET6, SOCK_STREAM, 0);
        /* IPV6_V6ONLY keeps this socket from using IPv4-mapped addresses, so the connection has to
           stay IPv6. */
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        connected = connect(fd, (struct sockaddr*)&to6, sizeof to6);
    } else {
        if (!Address(host, port, &to))
            return 2;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        connected = connect(fd, (struct sockaddr*)&to, sizeof to);
    }
    /* On a failed connect only "connect" and "errno" are printed, and the exit code is still 0. */
    if (connected != 0) {
        printf("connect=-1\nerrno=%s\n", ErrorName(errno));
        return 0;
    }
    printf("connect=0\n");
    /* MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
       helper before it prints. */
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    /* HTTP/1.0 lets the server close after its answer, so reading ends at end of stream
       (read_errno=0), at a receive error, or after 5 seconds of silence (ETIMEDOUT). */
    for (;;) {
        struct pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 5000) <= 0) {
            error = ETIMEDOUT;
            break;
        }
        n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        /* The total includes the response headers as well as the body. */
        total += n;
    }
    printf("received=%ld\nread_errno=%s\n", total, ErrorName(error));
    close(fd);
    return 0;
}

/* Prints "key=address:port"; an IPv6 address has no brackets (for example "::1:8080"), and any
   other family prints "?:0". */
static void PrintAddress(const char* key, const struct sockaddr_storage* a)
{
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (a->ss_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)a;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (a->ss_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)a;
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    printf("%s=%s:%u\n", key, text, port);
}

/* recvmsg of one datagram into `piece`, with its sender in `address` and
 * the flags in `message`. */
static ssize_t ReceiveOne(int fd, struct iovec* piece, struct sockaddr_storage* address, struct msghdr* message)
{
    /* The header is zeroed and msg_namelen is reset on every call, because recvmsg overwrites the
       length with the size of the sender it stored. */
    memset(message, 0, sizeof *message);
    memset(address, 0, sizeof *address);
    message->msg_name = address;
    message->msg_namelen = sizeof *address;
    message->msg_iov = piece;
    message->msg_iovlen = 1;
    return recvmsg(fd, message, 0);
}

/* Only "connected" connects first and "sendto-nonblocking" makes the socket non-blocking; any
   other mode, "then-direct" included, takes the blocking sendto path. */
static int Datagram(const char* mode, const char* host, const char* port)
{
    static const char payload[] = "hello-from-c";
    struct sockaddr_in to;
    struct sockaddr_storage address;
    socklen_t length;
    char buffer[2048];
    /* One byte is held back so the answer can end with a NUL at buffer[n]. */
    struct iovec piece = { buffer, sizeof buffer - 1 };
    struct msghdr message;
    struct pollfd p;
    const int nonBlocking = strcmp(mode, "sendto-nonblocking") == 0;
    const int connected = strcmp(mode, "connected") == 0;
    int fd, before, result;
    ssize_t n;
    if (!Address(host, port, &to))
        return 2;
    fd = socket(AF_INET, SOCK_DGRAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    before = CountDescriptors();
    if (connected) {
        result = connect(fd, (struct sockaddr*)&to, sizeof to);
        printf("connect=%d\nerrno=%s\n", result, ErrorName(result == 0 ? 0 : errno));
        n = send(fd, payload, sizeof payload - 1, 0);
    } else {
        n = sendto(fd, payload, sizeof payload - 1, 0, (struct sockaddr*)&to, sizeof to);
    }
    printf("sent=%ld\nsend_errno=%s\n", (long)n, ErrorName(n < 0 ? errno : 0));
    length = sizeof address;
    /* The local address is known only after the first send has bound the socket implicitly. */
    if (getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        PrintAddress("sockname", &address);
    if (connected) {
        length = sizeof address;
        if (getpeername(fd, (struct sockaddr*)&address, &length) == 0)
            PrintAddress("peer", &address);
    }
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    /* The answer is waited for only when the send succeeded, for at most 3 seconds; otherwise
       "received=" is printed empty. */
    if (n >= 0 && poll(&p, 1, 3000) == 1) {
        n = ReceiveOne(fd, &piece, &address, &message);
        if (n >= 0) {
            buffer[n] = '\0';
            printf("received=%s\ntruncated=%d\n", buffer, (message.msg_flags & MSG_TRUNC) != 0);
            PrintAddress("sender", &address);
        } else {
            printf("receive_errno=%s\n", ErrorName(errno));
        }
    } else {
        printf("received=\n");
    }
    if (strcmp(mode, "then-direct") == 0) {
        /* A datagram that did not come through the service, into a buffer
         * smaller than it: the program must get its first bytes, truncated. */
        char small[64];
        struct iovec part = { small, sizeof small };
        length = sizeof address;
        getsockname(fd, (struct sockaddr*)&address, &length);
        /* The local port is printed so the test can send a datagram straight to this socket. */
        printf("port=%u\n", ntohs(((struct sockaddr_in*)&address)->sin_port));
        p.revents = 0;
        if (poll(&p, 1, 5000) == 1) {
            n = ReceiveOne(fd, &part, &address, &message);
            /* recvmsg returns the bytes copied, not the datagram's size, so a 100-byte datagram
               gives direct_length=64 and direct_truncated=1; %.*s is used because `small` has no
               terminating NUL. */
            printf("direct_length=%ld\ndirect=%.*s\ndirect_truncated=%d\n", (long)n, n > 0 ? (int)n : 0, small,
                (message.msg_flags & MSG_TRUNC) != 0);
            PrintAddress("direct_sender", &address);
        }
    }
    /* Unlike in Connect, the descriptors are counted again only at the end, after every receive. */
    printf("threads=%d\nfds_before=%d\nfds_after=%d\n", CountThreads(), before, CountDescriptors());
    close(fd);
    return 0;
}

static int DatagramBatch(const char* host, const char* port)
{
    static const char* const payloads[2] = { "first", "second" };
    struct sockaddr_in to[2];
    struct iovec pieces[2];
    struct mmsghdr messages[2];
    struct sockaddr_storage address;
    socklen_t length;
    char buffer[256];
    int fd, sent, i;
    if (!Address("0.0.0.0", port, &to[0]) || !Address(host, port, &to[1]))
        return 2;
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    /* Zeroing leaves msg_len at 0 for any message sendmmsg does not send, so "lengths" stays
       readable after a partial send. */
    memset(messages, 0, sizeof messages);
    for (i = 0; i < 2; ++i) {
        pieces[i].iov_base = (void*)payloads[i];
        pieces[i].iov_len = strlen(payloads[i]);
        messages[i].msg_hdr.msg_name = &to[i];
        messages[i].msg_hdr.msg_namelen = sizeof to[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    /* sendmmsg returns the number of messages sent (0 to 2) or -1. */
    sent = sendmmsg(fd, messages, 2, 0);
    printf("sent=%d\nsend_errno=%s\nlengths=%u,%u\n", sent, ErrorName(sent < 0 ? errno : 0), messages[0].msg_len,
        messages[1].msg_len);
    length = sizeof address;
    if (getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        PrintAddress("sockname", &address);
    /* Up to two answers are read in the order they arrive; the loop stops at the first 3-second
       silence or receive error. */
    for (i = 0; i < 2 && sent > 0; ++i) {
        struct pollfd p = { fd, POLLIN, 0 };
        ssize_t n;
        if (poll(&p, 1, 3000) != 1)
            break;
        n = recv(fd, buffer, sizeof buffer - 1, 0);
        if (n < 0)
            break;
        buffer[n] = '\0';
        printf("received%d=%s\n", i + 1, buffer);
    }
    close(fd);
    return 0;
}

int main(int argc, char** argv)
{
    /* Line-buffered stdout sends each line to the pipe as soon as it is written, so the test sees
       what was printed even if the helper is killed. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* The argument count is checked with each mode; any other form prints the usage and exits with
       2. */
    if (argc == 4 && strcmp(argv[1], "connect-nonblocking") == 0)
        return Connect(argv[2], argv[3], 1);
    if (argc == 4 && strcmp(argv[1], "connect-blocking") == 0)
        return Connect(argv[2], argv[3], 0);
    if (argc == 4 && strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2], argv[3], 0);
    if (argc == 3 && strcmp(argv[1], "fetch6-v6only") == 0)
        return Fetch("::1", argv[2], 1);
    if (argc == 5 && strcmp(argv[1], "udp") == 0)
        return Datagram(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "udp-batch") == 0)
        return DatagramBatch(argv[2], argv[3]);
    fprintf(stderr, "usage: helper_sockets connect-nonblocking|connect-blocking|fetch HOST PORT\n");
    return 2;
}
