#include "safefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("SafeFile", text);
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// What stands at `path`, for a refusal ("a symbolic link", ...); empty for
// a regular file or nothing at all.
QString NotARegularFile(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    if (S_ISREG(st.st_mode))
        return QString();
    if (S_ISLNK(st.st_mode))
        return Tr("a symbolic link");
    if (S_ISDIR(st.st_mode))
        return Tr("a folder");
    if (S_ISFIFO(st.st_mode))
        return Tr("a pipe");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return Tr("a device");
    return Tr("not a regular file");
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return Tr("a symbolic link");
    if (info.exists() && !info.isFile())
        return info.isDir() ? Tr("a folder") : Tr("not a regular file");
    return QString();
#endif
}

// Empty when `folder` is a folder the program may replace files in.
QString FolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return Tr("the folder %1 does not exist").arg(folder);
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::geteuid())
        return Tr("the folder %1 belongs to another user").arg(folder);
#endif
    return QString();
}

} // namespace

bool ReplaceFileSafely(const QString& path, const QByteArray& bytes, QString* error)
{
    if (path.isEmpty()) {
        SetError(error, Tr("no file name"));
        return false;
    }
    const QFileInfo target(path);
    const QString standing = NotARegularFile(path);
    if (!standing.isEmpty()) {
        SetError(error, Tr("%1 is %2, not a file; it was left alone").arg(path, standing));
        return false;
    }
    const QString folderProblem = FolderProblem(target.absolutePath());
    if (!folderProblem.isEmpty()) {
        SetError(error, Tr("%1 was not written: %2").arg(path, folderProblem));
        return false;
    }
    QSaveFile file(path);
    // Never write in place: a save either renames a whole new file over
    // the old one or leaves the old one as it was.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        SetError(error, Tr("%1 could not be written: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        SetError(error, Tr("%1 could not be written: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* content, QString* error)
{
    content->clear();
    QFile file;
#ifdef Q_OS_UNIX
    // Non-blocking, so that opening a pipe with no writer returns at once;
    // what was opened is then looked at before a byte is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Tr("%1 could not be opened: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetError(error, Tr("%1 is not a regular file; it was not read").arg(path));
        return false;
    }
    // Back to blocking reads: a regular file never waits anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        SetError(error, Tr("%1 could not be opened: %2").arg(path, file.errorString()));
        return false;
    }
#else
    if (!QFileInfo(path).isFile()) {
        SetError(error, Tr("%1 is not a regular file; it was not read").arg(path));
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, Tr("%1 could not be opened: %2").arg(path, file.errorString()));
        return false;
    }
#endif
    if (file.size() > maxBytes) {
        SetError(error, Tr("%1 is larger than %2 bytes; it was not read").arg(path).arg(maxBytes));
        return false;
    }
    // The size may change under us: never read past the bound.
    *content = file.read(maxBytes + 1);
    if (content->size() > maxBytes) {
        content->clear();
        SetError(error, Tr("%1 is larger than %2 bytes; it was not read").arg(path).arg(maxBytes));
        return false;
    }
    return true;
}
