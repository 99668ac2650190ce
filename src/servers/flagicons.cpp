#include "flagicons.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QStringList>

namespace {

constexpr int kFlagWidth = 25;
// The name comes from a downloaded list, so it may point anywhere on disk:
// only regular files of a flag's size are read (never a device or a pipe).
constexpr qint64 kMaxFileBytes = 1024 * 1024;
constexpr int kMaxSide = 4096;
// Distinct names beyond this are not remembered: a hostile list must not
// grow the cache without bound.
constexpr int kMaxCached = 1024;

QIcon LoadFlag(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFileBytes)
        return QIcon();
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        return QIcon();
    const QImage picture = reader.read();
    if (picture.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(picture.scaledToWidth(kFlagWidth, Qt::FastTransformation)));
}

} // namespace

QString FlagPicturePath(const QString& folder, const QString& name)
{
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    // Sub-folders are fine ("flags/ca.png"); a step out or an empty step
    // (a leading or doubled "/") is not.
    const QStringList steps = name.split(QLatin1Char('/'));
    for (const QString& step : steps) {
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return QString();
    }
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + name;
}

QIcon FlagIcons::For(const QString& path)
{
    if (path.isEmpty())
        return QIcon();
    const auto found = cache_.constFind(path);
    if (found != cache_.constEnd())
        return *found;

    const QIcon icon = LoadFlag(path);
    if (cache_.size() < kMaxCached)
        cache_.insert(path, icon);
    return icon;
}
