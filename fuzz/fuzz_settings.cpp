// The settings file reader: CVars::Reload on a file holding the input, and
// the promise that what was read survives a save and a second read.
#include "fuzzsupport.h"

#include "cvars.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Every run saves the file: on a memory file system, where the flush of
// the save costs nothing, when there is one.
QString SettingsPath()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/tw-fuzz-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/tw-fuzz-XXXXXX"));
    return dir.filePath(QStringLiteral("appconfig.xml"));
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Whatever key and value the program stores, the saved file stays
// readable (a key that cannot be written is left out, not written half-way)
// and the other values keep theirs.
void CheckStoredKey(const QString& path, const QString& key, const QString& value)
{
    CVars settings;
    settings.Load(path);
    settings.SetByName(QStringLiteral("redirecttcp"), QStringLiteral("1"));
    settings.SetByName(key, value);
    FUZZ_CHECK(settings.Save());
    CVars again;
    FUZZ_CHECK(again.Load(path));
    FUZZ_CHECK(key == QLatin1String("redirecttcp") || again.Values().value(QStringLiteral("redirecttcp")) == "1");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = SettingsPath();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    // The input as a key and a value stored by the program: up to the first
    // NUL or 32 characters the key, the rest the value.
    const QString text = QString::fromUtf8(bytes);
    const int split = std::min<int>(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)), 32);
    FUZZ_CHECK(WriteFile(path, QByteArray()));
    CheckStoredKey(path, text.left(split), text.mid(split + 1));

    // The input as a settings file.
    FUZZ_CHECK(WriteFile(path, bytes));
    CVars settings;
    if (!settings.Load(path)) {
        FUZZ_CHECK(settings.Values().isEmpty());
        return 0;
    }
    // A value made only of white space reads back as empty (the file format
    // keeps no blank text), so compare with that in mind.
    QMap<QString, QString> loaded = settings.Values();
    for (QString& value : loaded) {
        if (value.trimmed().isEmpty())
            value.clear();
    }

    // Saving what was loaded and loading it again gives the same store: a
    // value the reader accepted must not be lost or changed by a save.
    FUZZ_CHECK(settings.Save());
    CVars again;
    FUZZ_CHECK(again.Load(path));
    if (again.Values() != loaded) {
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
            if (again.Values().value(it.key(), QStringLiteral("<missing>")) != it.value())
                std::fprintf(stderr, "key \"%s\": loaded \"%s\", after save \"%s\"\n", qPrintable(it.key()),
                    qPrintable(it.value()), qPrintable(again.Values().value(it.key(), QStringLiteral("<missing>"))));
        }
        FUZZ_CHECK(again.Values() == loaded);
    }
    return 0;
}
