/*
 * Resolves the program folder from a test override or, failing that, the executable's location,
 * and builds file paths and style-sheet url() references under it. SetProgramFolder stores an
 * absolute override in a function-local static that ProgramFolder checks on every call.
 * AnchorStyleSheetUrls rewrites relative url() targets through StyleSheetUrl, which quotes and
 * escapes the full path.
 */
#include "programfolder.h"

#include "platform/platform.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString& OverriddenFolder()
{
    static QString folder;
    return folder;
}

// Computed on the first call and kept for the life of the process.
QString ExecutableFolder()
{
    // The executable's path (/proc/self/exe on Linux) is the kernel's word,
    // not something the caller chose.
    static const QString folder = QFileInfo(QString::fromStdString(platform::ExecutablePath())).absolutePath();
    return folder;
}

QString Quoted(const QString& text)
{
    // Backslashes are escaped before quotes; the other order would double the backslash added
    // before a quote. a"b becomes "a\"b".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

QString ProgramFolder()
{
    const QString& overridden = OverriddenFolder();
    return overridden.isEmpty() ? ExecutableFolder() : overridden;
}

QString ProgramFile(const QString& relative)
{
    return ProgramFolder() + QLatin1Char('/') + relative;
}

void SetProgramFolder(const QString& folder)
{
    // A relative folder is resolved against the current directory at the time of this call, so a
    // later directory change does not move the override.
    OverriddenFolder() = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
}

QString StyleSheetUrl(const QString& relative)
{
    return QStringLiteral("url(%1)").arg(Quoted(ProgramFile(relative)));
}

QString AnchorStyleSheetUrls(const QString& sheet)
{
    // Exactly one of the three groups matches (double-quoted, single-quoted or bare), so joining
    // all three yields the target.
    static const QRegularExpression url(QStringLiteral("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\"'\\s]*))\\s*\\)"));
    QString anchored;
    int copied = 0;
    QRegularExpressionMatchIterator it = url.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString target = match.captured(1) + match.captured(2) + match.captured(3);
        // Copies the text between the previous match and this one unchanged.
        anchored += sheet.midRef(copied, match.capturedStart() - copied);
        // Empty, rooted, resource (":/...") and otherwise absolute targets, such as those with a
        // drive letter, are kept as written.
        if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char(':'))
            || QFileInfo(target).isAbsolute())
            anchored += match.captured(0);
        else
            anchored += StyleSheetUrl(target);
        copied = match.capturedEnd();
    }
    // The text after the last url() is copied unchanged.
    anchored += sheet.midRef(copied);
    return anchored;
}
