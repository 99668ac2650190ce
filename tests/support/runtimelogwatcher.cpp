/*
 * Stores the log's size as a byte offset. Later it reads from that offset to the end, splits the
 * text into lines and drops each line's prefix up to and including ">>: ".
 */
#include "runtimelogwatcher.h"

#include "runtimelog.h"

#include <QFile>
#include <QFileInfo>

namespace {
const QString kStampEnd = QStringLiteral(">>: ");
}

RuntimeLogWatcher::RuntimeLogWatcher()
{
    restart();
}

void RuntimeLogWatcher::restart()
{
    QFileInfo log(RuntimeLogPath());
    // With no log yet the offset is 0, so everything written later counts as new.
    start_ = log.exists() ? log.size() : 0;
}

QStringList RuntimeLogWatcher::newMessages() const
{
    QFile log(RuntimeLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    log.seek(start_);
    const QString added = QString::fromLatin1(log.readAll());
    QStringList messages;
    // Empty lines are skipped, a trailing '\r' is cut, and a line without the marker is kept
    // whole.
    for (QString line : added.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int stampEnd = line.indexOf(kStampEnd);
        messages.append(stampEnd < 0 ? line : line.mid(stampEnd + kStampEnd.size()));
    }
    return messages;
}
