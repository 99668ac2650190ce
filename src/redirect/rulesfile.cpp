#include "rulesfile.h"

#include "programfolder.h"

QString DefaultRulesPath()
{
    return ProgramFile(QStringLiteral("data/config/default_rules.txt"));
}

QStringList ParseRuleNames(const QString& text, int maxLength)
{
    QStringList names;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString name = line.trimmed(); // also drops the CR of CR LF
        if (name.size() <= 1)
            continue;
        if (name.startsWith(QLatin1Char('#')))
            continue;
        if (maxLength > 0 && name.size() >= maxLength)
            continue;
        names.append(name);
    }
    return names;
}

QString FormatRuleNames(const QStringList& names)
{
    // Text mode on Linux writes LF as it is, so the CR goes in by hand.
    QString text;
    for (const QString& name : names)
        text += QStringLiteral("\r\n") + name;
    return text;
}
