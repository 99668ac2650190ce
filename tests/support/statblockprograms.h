// A program's entry in the statistics block, written as the service writes
// it: for tests of the code that reads the block.
#pragma once

#include "contract/statblock.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// Entry `index` names `name` (cut to the field, NUL-padded; a name of the
// field's full size has no NUL) and counts `counters`.
inline void SetProgram(
    contract::StatBlock& block, int index, const QByteArray& name, const contract::TrafficCounters& counters)
{
    contract::ProgramStat& program = block.programs[index];
    std::memset(program.name, 0, sizeof program.name);
    std::memcpy(program.name, name.constData(), qMin<size_t>(name.size(), sizeof program.name));
    program.counters = counters;
}

// Counters of a program that has sent `kilobytes` over TCP and nothing else.
inline contract::TrafficCounters Sent(quint32 kilobytes)
{
    contract::TrafficCounters counters {};
    counters.tcpBytesB = kilobytes * 1024;
    return counters;
}
