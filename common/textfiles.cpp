/*
 * Locates per-user data folders and reads or writes whole text files in the locale's code page. A
 * read strips any file: prefix, loads at most 64 MiB through ReadRegularFile, then decodes through
 * a QTextStream over an in-memory buffer. A write encodes the text and hands the bytes to
 * ReplaceFileSafely, whose error text becomes the WriteResult.
 */
#include "textfiles.h"

#include "safefile.h"

#include "platform/platform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

namespace {

constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

// "file:///C:/x" names C:/x on Windows, but "file:///home/x" names /home/x
// where paths start at the root slash, which must then stay.
QString LocalPathOfUrl(QString path)
{
    const bool rootedPaths = platform::PathSeparator() == '/';
    if (path.startsWith(QLatin1String("file:///")))
        path.remove(0, rootedPaths ? 7 : 8);
    if (path.startsWith(QLatin1String("file://")))
        path.remove(0, 7);
    if (path.startsWith(QLatin1String("file:\\\\\\")))
        path.remove(0, 8);
    if (path.startsWith(QLatin1String("file:\\\\")))
        path.remove(0, 7);
    return path;
}

} // namespace

QString GetAppDataDir(const QString& name)
{
    // The folder name falls back from the argument to the application name, then to a fixed name.
    QString folder = name;
    if (folder.isEmpty())
        folder = QCoreApplication::applicationName();
    if (folder.isEmpty())
        folder = QStringLiteral("Tarnwick");
    return QFile::decodeName(QByteArray::fromStdString(platform::AppDataRoot()))
        + QLatin1Char(platform::PathSeparator()) + folder;
}

bool EnsureParentDir(const QString& path)
{
    QString work = path;
    work.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = work.lastIndexOf(QLatin1Char('/'));
    // With no separator, or only a leading one (as in "/x"), nothing is created.
    if (slash <= 0)
        return false;
    const QString folder = work.left(slash);
    // The result of mkpath is not used; the outcome is judged by whether the folder exists
    // afterwards, so a folder that is already there counts as success.
    QDir().mkpath(folder);
    return QFileInfo(folder).isDir();
}

QString ReadTextFile(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QByteArray bytes;
    if (!ReadRegularFile(LocalPathOfUrl(path), kMaxTextFileBytes, &bytes))
        return QString();
    QBuffer file(&bytes);
    // Text mode reads CR LF as LF.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    // A byte-order mark overrides the locale codec.
    stream.setAutoDetectUnicode(true);
    return stream.readAll();
}

WriteResult WriteTextFile(const QString& path, const QString& text)
{
    QString content = text;
#ifdef Q_OS_WIN
    content.replace(QLatin1Char('\n'), QLatin1String("\r\n")); // what text mode writes there
#endif
    QString why;
    if (!ReplaceFileSafely(path, QTextCodec::codecForLocale()->fromUnicode(content), &why))
        return WriteResult::Failed(why);
    return WriteResult::Done();
}
