#include "runtimelog.h"

#include "textfiles.h"

#include <QDateTime>
#include <QFile>

QString RuntimeLogPath()
{
    return GetAppDataDir(QString()) + QStringLiteral("/logs/runtimelogs.txt");
}

QByteArray RuntimeLogLine(const QDateTime& when, const QString& message)
{
    const QString text = when.toString(QStringLiteral("yyyy.dd.MM-hh:mm:ss")) + QStringLiteral(">>: ") + message;
    // One "?" per character, also for one outside the BMP (two UTF-16 units).
    QByteArray line;
    line.reserve(text.size() + 2);
    for (const char32_t c : text.toUcs4())
        line.append(c <= 0xFF ? char(c) : '?');
    line.append("\r\n");
    return line;
}

void WriteRuntimeLog(const QString& message)
{
    if (message.isEmpty())
        return;
    const QString path = RuntimeLogPath();
    EnsureParentDir(path);
    // Binary append: the line carries its own CR LF, and one write per line
    // keeps lines whole when two instances append at once.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    file.write(RuntimeLogLine(QDateTime::currentDateTime(), message));
}
