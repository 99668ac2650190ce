// The probe responder's side of the latency probe: a 32-byte request
// scrambled with 0xAA ("brlv2", 0, type 5, 0, the address in wire order,
// 16 zero bytes, the port little-endian, 0, 0) and the 8-byte reply (the
// address in wire order, a little-endian 32-bit connection count).
#pragma once

#include <QByteArray>
#include <QtGlobal>

constexpr int kLabProbeSize = 32;
constexpr quint8 kLabProbeTypeLatency = 5;

enum class ProbeVerdict {
    Answer,
    WrongSize,
    WrongMagic,
    WrongType,
    NotZero, // a byte that must be 0 is not
    OtherServer, // asks about another address or port
};

// Judges a datagram that reached the server at `ipv4` (host order) and `port`.
ProbeVerdict JudgeProbe(const QByteArray& datagram, quint32 ipv4, quint16 port);

const char* ProbeVerdictText(ProbeVerdict verdict);

// The reply of the server at `ipv4` (host order) reporting `connections`.
QByteArray ProbeReplyDatagram(quint32 ipv4, quint32 connections);
