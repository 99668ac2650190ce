// Saves replace only regular files in folders of our own and never write
// through a link or into a device or pipe; reads never wait on a pipe. The
// settings store and the text files go through the same checks.
#include "cvars.h"
#include "runtimelogwatcher.h"
#include "safefile.h"
#include "textfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class Standing { LinkToFile, DanglingLink, LinkToPipe, Pipe, Folder, Device };

// Puts `what` at `path`; false when this system will not let us (a device
// needs the right to make one).
bool Plant(Standing what, const QString& path, const QString& elsewhere)
{
    const QByteArray native = QFile::encodeName(path);
    switch (what) {
    case Standing::LinkToFile:
        return Write(elsewhere, "theirs") && QFile::link(elsewhere, path);
    case Standing::DanglingLink:
        return QFile::link(elsewhere, path);
    case Standing::LinkToPipe:
        return ::mkfifo(QFile::encodeName(elsewhere).constData(), 0600) == 0 && QFile::link(elsewhere, path);
    case Standing::Pipe:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Standing::Folder:
        return QDir().mkpath(path);
    case Standing::Device:
        // The null device's numbers, in a folder of the test.
        return ::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Standing)

class TestSafeFile : public QObject {
    Q_OBJECT

private slots:
    void replacesARegularFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("settings.xml");
        QVERIFY(Write(path, "old"));
        QString why;
        QVERIFY(ReplaceFileSafely(path, "new", &why));
        QCOMPARE(Read(path), QByteArray("new"));
        QVERIFY(why.isEmpty());
        // No temporary file is left beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "settings.xml" });
        // And a new one is created.
        QVERIFY(ReplaceFileSafely(folder.filePath("fresh.txt"), "made", &why));
        QCOMPARE(Read(folder.filePath("fresh.txt")), QByteArray("made"));
    }

    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<Standing>("what");
        QTest::newRow("link to a file") << Standing::LinkToFile;
        QTest::newRow("dangling link") << Standing::DanglingLink;
        QTest::newRow("link to a pipe") << Standing::LinkToPipe;
        QTest::newRow("pipe") << Standing::Pipe;
        QTest::newRow("folder") << Standing::Folder;
        QTest::newRow("device") << Standing::Device;
    }

    // Nothing is written through, and what stood there still stands.
    void refusesWhatIsNotAFile()
    {
        QFETCH(Standing, what);
        QTemporaryDir folder;
        const QString path = folder.filePath("appconfig.xml");
        const QString elsewhere = folder.filePath("elsewhere");
        if (!Plant(what, path, elsewhere)) {
            if (what == Standing::Device)
                QSKIP("this system does not let the test make a device node");
            QFAIL("could not prepare the target");
        }
        struct stat before { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        QString why;
        QVERIFY(!ReplaceFileSafely(path, "<Vars/>", &why));
        QVERIFY2(why.contains(path), qPrintable(why));

        struct stat after { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        if (what == Standing::LinkToFile)
            QCOMPARE(Read(elsewhere), QByteArray("theirs"));
        if (what == Standing::DanglingLink)
            QVERIFY(!QFileInfo::exists(elsewhere));
        QCOMPARE(QDir(folder.path())
                     .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot)
                     .size(),
            QFileInfo::exists(elsewhere) || QFileInfo(elsewhere).isSymLink() ? 2 : 1);
    }

    void refusesAFolderOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QTemporaryDir folder;
        const QString theirs = folder.filePath("theirs");
        QVERIFY(QDir().mkpath(theirs));
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        QString why;
        QVERIFY(!ReplaceFileSafely(theirs + "/settings.xml", "x", &why));
        QVERIFY2(why.contains("another user"), qPrintable(why));
        QVERIFY(!QFileInfo::exists(theirs + "/settings.xml"));
    }

    // A pipe (with no writer, where a plain open would wait for ever) or a
    // device is never read.
    void readsOnlyRegularFiles()
    {
        QTemporaryDir folder;
        const QString pipe = folder.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QByteArray content = "left over";
        QString why;
        QVERIFY(!ReadRegularFile(pipe, 1000, &content, &why));
        QVERIFY(content.isEmpty());
        QVERIFY2(why.contains("not a regular file"), qPrintable(why));
        QVERIFY(!ReadRegularFile(QStringLiteral("/dev/zero"), 1000, &content, &why));
        QVERIFY(!ReadRegularFile(folder.filePath("missing"), 1000, &content, &why));

        const QString file = folder.filePath("file");
        QVERIFY(Write(file, "12345"));
        QVERIFY(ReadRegularFile(file, 5, &content, &why));
        QCOMPARE(content, QByteArray("12345"));
        QVERIFY(!ReadRegularFile(file, 4, &content, &why));
        QVERIFY(content.isEmpty());

        QCOMPARE(ReadTextFile(pipe), QString());
        QCOMPARE(ReadTextFile(QStringLiteral("/dev/zero")), QString());
    }

    // A pipe as the settings file: loading returns at once with an empty
    // store and says so in the log; saving leaves the pipe as it is.
    void settingsStoreOverAPipe()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("appconfig.xml");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        RuntimeLogWatcher log;
        CVars store;
        QVERIFY(!store.Load(path));
        QVERIFY(store.Values().isEmpty());
        QCOMPARE(log.newMessages().size(), 1);
        log.restart();

        store.SetByName(QStringLiteral("changetime"), QStringLiteral("5"));
        const WriteResult saved = store.Save();
        QVERIFY(!saved);
        QVERIFY(saved.Error().contains(QLatin1String("a pipe")));
        QCOMPARE(log.newMessages(), QStringList { "Save settings failed: " + saved.Error() });
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }

    void textFileThroughALinkIsRefused()
    {
        QTemporaryDir folder;
        const QString target = folder.filePath("target.txt");
        const QString link = folder.filePath("rules.txt");
        QVERIFY(Write(target, "kept"));
        QVERIFY(QFile::link(target, link));
        const WriteResult written = WriteTextFile(link, QStringLiteral("\r\nplanted"));
        QVERIFY(!written);
        QVERIFY(written.Error().contains(QLatin1String("symbolic link")));
        QCOMPARE(Read(target), QByteArray("kept"));
        QVERIFY(QFileInfo(link).isSymLink());
    }
};

QTEST_MAIN(TestSafeFile)
#include "test_safefile.moc"
