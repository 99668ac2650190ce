// The store the save-loop child writes and the crash test checks: every
// value names the generation it was written in, so a file mixing two saves,
// or a truncated one, is told apart from a whole old or new one.
#pragma once

#include "cvars.h"

namespace saveloop {

constexpr int kKeys = 5000; // about 400 KB: a save takes a while

inline QString Value(int generation, int key)
{
    return QStringLiteral("generation %1, key %2, padding to make every save take a while").arg(generation).arg(key);
}

inline QString Key(int key)
{
    return QStringLiteral("k%1").arg(key, 5, 10, QLatin1Char('0'));
}

inline void Fill(CVars& vars, int generation)
{
    for (int i = 0; i < kKeys; ++i)
        vars.SetByName(Key(i), Value(generation, i));
}

// The generation of a whole store, -1 when the store is not exactly one.
inline int GenerationOf(const CVars& vars)
{
    if (vars.Values().size() != kKeys)
        return -1;
    const QString first = vars.Values().value(Key(0));
    const QString prefix = QStringLiteral("generation ");
    if (!first.startsWith(prefix))
        return -1;
    bool ok = false;
    const int generation = first.mid(prefix.size()).section(QLatin1Char(','), 0, 0).toInt(&ok);
    if (!ok)
        return -1;
    for (int i = 0; i < kKeys; ++i) {
        if (vars.Values().value(Key(i)) != Value(generation, i))
            return -1;
    }
    return generation;
}

} // namespace saveloop
