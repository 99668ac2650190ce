/*
 * Checks latency probe datagrams against the 32-byte layout given in the header and builds the
 * 8-byte reply. The responder calls JudgeProbe on each datagram and ProbeReplyDatagram for each
 * answer. The checks run in a fixed order, so a datagram with several faults gets the verdict of
 * the first one found.
 */
#include "probewire.h"

#include <QtEndian>

#include <cstring>

ProbeVerdict JudgeProbe(const QByteArray& datagram, quint32 ipv4, quint16 port)
{
    if (datagram.size() != kLabProbeSize)
        return ProbeVerdict::WrongSize;
    quint8 plain[kLabProbeSize];
    // Every byte is unscrambled by XOR with 0xAA before any field is read.
    for (int i = 0; i < kLabProbeSize; ++i)
        plain[i] = quint8(datagram.at(i)) ^ 0xAA;

    if (std::memcmp(plain, "brlv2", 5) != 0)
        return ProbeVerdict::WrongMagic;
    if (plain[6] != kLabProbeTypeLatency)
        return ProbeVerdict::WrongType;
    if (plain[5] != 0 || plain[7] != 0 || plain[30] != 0 || plain[31] != 0)
        return ProbeVerdict::NotZero;
    for (int i = 12; i < 28; ++i) {
        if (plain[i] != 0)
            return ProbeVerdict::NotZero;
    }
    // The address is read big-endian and the port little-endian. Both are then compared with
    // host-order values.
    if (qFromBigEndian<quint32>(plain + 8) != ipv4 || qFromLittleEndian<quint16>(plain + 28) != port)
        return ProbeVerdict::OtherServer;
    return ProbeVerdict::Answer;
}

const char* ProbeVerdictText(ProbeVerdict verdict)
{
    switch (verdict) {
    case ProbeVerdict::Answer:
        return "answered";
    case ProbeVerdict::WrongSize:
        return "not 32 bytes";
    case ProbeVerdict::WrongMagic:
        return "no brlv2 magic";
    case ProbeVerdict::WrongType:
        return "not a latency probe";
    case ProbeVerdict::NotZero:
        return "reserved bytes not zero";
    case ProbeVerdict::OtherServer:
        return "for another server";
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return "?";
}

QByteArray ProbeReplyDatagram(quint32 ipv4, quint32 connections)
{
    QByteArray reply(8, '\0');
    qToBigEndian(ipv4, reply.data());
    qToLittleEndian(connections, reply.data() + 4);
    return reply;
}
