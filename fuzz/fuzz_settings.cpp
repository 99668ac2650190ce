// The settings file reader: CVars::Reload on a file holding the input, and
// the promise that what was read survives a save and a second read.
#include "fuzzsupport.h"

#include "cvars.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = SettingsPath();
    FUZZ_CHECK(WriteFile(path, QByteArray(reinterpret_cast<const char*>(data), int(size))));

    CVars settings;
    if (!settings.Load(path)) {
        FUZZ_CHECK(settings.Values().isEmpty());
        return 0;
    }
    const QMap<QString, QString> loaded = settings.Values();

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
