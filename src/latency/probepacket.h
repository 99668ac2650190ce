// The latency probe on the wire: a 32-byte request, scrambled with 0xAA,
// and the 8-byte reply of the probe responder on a proxy server.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

constexpr int kProbeSize = 32;
constexpr int kProbeReplySize = 8;
constexpr quint8 kProbeTypeLatency = 5;

// The request record the probe is packed from: type at 0, the address at
// 4..7 (wire order), the port at 24..25 (little-endian), zero elsewhere.
using ProbeRequest = std::array<quint8, 36>;
ProbeRequest MakeProbeRequest(quint8 type, quint32 ipv4, quint16 port);

// Packs a request into the scrambled 32-byte datagram: "brlv2", request
// byte 26, the type, 0, request bytes 4..23, the port bytes, 0, 0; every
// byte then XORed with 0xAA.
QByteArray PackProbe(const ProbeRequest& request);

// The datagram that probes the server at `ipv4` (wire order, as inet_addr
// gives it) and `port`.
QByteArray ProbeDatagram(quint32 ipv4, quint16 port);
// The same written into `out`, for a pass that sends thousands.
void WriteProbeDatagram(quint32 ipv4, quint16 port, char (&out)[kProbeSize]);

struct ProbeReply {
    quint32 ipv4 = 0; // wire order, comparable with ServerRecord::ipv4
    quint32 totalConnections = 0;
};

// False for anything but exactly 8 bytes.
bool ParseProbeReply(const QByteArray& datagram, ProbeReply& reply);
bool ParseProbeReply(const char* data, qint64 size, ProbeReply& reply);
