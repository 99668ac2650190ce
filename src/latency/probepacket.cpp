/*
 * Builds the probe datagram from a zeroed 36-byte request record and reads the 8-byte reply. The
 * QByteArray forms and the in-place WriteProbeDatagram share one private packer, so both give the
 * same bytes for the same address and port.
 */
#include "probepacket.h"

#include <QtEndian>

#include <cstring>

ProbeRequest MakeProbeRequest(quint8 type, quint32 ipv4, quint16 port)
{
    ProbeRequest request {};
    request[0] = type;
    // The address is copied as it lies in memory, with no byte swap, so an address given in wire
    // order stays in wire order.
    std::memcpy(request.data() + 4, &ipv4, 4);
    qToLittleEndian(port, request.data() + 24);
    return request;
}

namespace {

void Pack(const ProbeRequest& request, char (&out)[kProbeSize])
{
    std::memset(out, 0, kProbeSize);
    std::memcpy(out, "brlv2", 5);
    // MakeProbeRequest never sets byte 26, so it is zero for every request built here.
    out[5] = char(request[26]);
    out[6] = char(request[0]);
    std::memcpy(out + 8, request.data() + 4, 20);
    out[28] = char(request[24]);
    out[29] = char(request[25]);
    for (char& byte : out)
        byte = char(byte ^ 0xAA);
}

} // namespace

QByteArray PackProbe(const ProbeRequest& request)
{
    char out[kProbeSize];
    Pack(request, out);
    return QByteArray(out, kProbeSize);
}

QByteArray ProbeDatagram(quint32 ipv4, quint16 port)
{
    return PackProbe(MakeProbeRequest(kProbeTypeLatency, ipv4, port));
}

void WriteProbeDatagram(quint32 ipv4, quint16 port, char (&out)[kProbeSize])
{
    Pack(MakeProbeRequest(kProbeTypeLatency, ipv4, port), out);
}

bool ParseProbeReply(const QByteArray& datagram, ProbeReply& reply)
{
    return ParseProbeReply(datagram.constData(), datagram.size(), reply);
}

bool ParseProbeReply(const char* data, qint64 size, ProbeReply& reply)
{
    if (size != kProbeReplySize)
        return false;
    // The address is copied raw, so it stays in wire order and compares directly with the sender
    // that Receive reports.
    std::memcpy(&reply.ipv4, data, 4);
    reply.totalConnections = qFromLittleEndian<quint32>(data + 4);
    return true;
}
