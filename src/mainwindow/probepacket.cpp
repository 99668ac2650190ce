/*
 * Builds latency probe datagrams and reads their replies. MakeProbeRequest lays out the type,
 * address and port in a request; PackProbe moves those fields behind a five-byte marker and masks
 * every byte. ParseProbeReply accepts only replies of exactly kProbeReplySize bytes.
 */
#include "probepacket.h"

#include <QtEndian>

#include <cstring>

ProbeRequest MakeProbeRequest(quint8 type, quint32 ipv4, quint16 port)
{
    ProbeRequest request {};
    request[0] = type;
    std::memcpy(request.data() + 4, &ipv4, 4);
    qToLittleEndian(port, request.data() + 24);
    return request;
}

QByteArray PackProbe(const ProbeRequest& request)
{
    std::array<quint8, kProbeSize> out {};
    std::memcpy(out.data(), "brlv2", 5);
    out[5] = request[26];
    out[6] = request[0];
    std::memcpy(out.data() + 8, request.data() + 4, 20);
    out[28] = request[24];
    out[29] = request[25];
    // Every byte, marker included, is XORed with 0xAA; doing it again restores the bytes.
    for (quint8& byte : out)
        byte ^= 0xAA;
    return QByteArray(reinterpret_cast<const char*>(out.data()), kProbeSize);
}

QByteArray ProbeDatagram(quint32 ipv4, quint16 port)
{
    return PackProbe(MakeProbeRequest(kProbeTypeLatency, ipv4, port));
}

bool ParseProbeReply(const QByteArray& datagram, ProbeReply& reply)
{
    if (datagram.size() != kProbeReplySize)
        return false;
    std::memcpy(&reply.ipv4, datagram.constData(), 4);
    reply.totalConnections = qFromLittleEndian<quint32>(datagram.constData() + 4);
    return true;
}
