// Per-user folders and whole text files.
#include "textfiles.h"

#include "filebytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>
#include <unistd.h>

class TestTextFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Set once for the whole run, so every data folder below is dir_/xdgdata plus a name.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("xdgdata"))));
    }

    // Every case starts in an empty folder of its own.
    void init()
    {
        // Each case gets a fresh folder as the current directory, so relative paths in the rows
        // land there.
        const QString folder = dir_.filePath(QStringLiteral("case%1").arg(++cases_));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir::setCurrent(folder));
    }

    void appDataDir()
    {
        const QString root = dir_.filePath(QStringLiteral("xdgdata"));
        QCoreApplication::setApplicationName(QString());
        // A name passed in is used as it stands.
        QCOMPARE(GetAppDataDir(QStringLiteral("Other")), root + QStringLiteral("/Other"));
        // No application object and no name set: the product's own name.
        QCOMPARE(GetAppDataDir(QString()), root + QStringLiteral("/Tarnwick"));
        // With no name passed, the application name set here decides the folder.
        QCoreApplication::setApplicationName(QStringLiteral("Branded"));
        QCOMPARE(GetAppDataDir(QString()), root + QStringLiteral("/Branded"));
        // The name is cleared again so later cases see no application name.
        QCoreApplication::setApplicationName(QString());
    }

    void ensureParentDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("folder"); // relative to the work folder; must exist afterwards

        // A path without a folder part, or with only a leading separator, has no parent to make
        // and gives false.
        QTest::newRow("bare file name") << QStringLiteral("rules.txt") << false << QString();
        QTest::newRow("slash only first") << QStringLiteral("/rules.txt") << false << QString();
        QTest::newRow("backslash only first") << QStringLiteral("\\rules.txt") << false << QString();
        QTest::newRow("one level") << QStringLiteral("config/rules.txt") << true << QStringLiteral("config");
        // Backslashes count as separators just like slashes, and every missing level is created.
        QTest::newRow("mixed separators") << QStringLiteral("data\\Tarnwick\\data/config/rules.txt") << true
                                          << QStringLiteral("data/Tarnwick/data/config");
        // With a trailing slash the whole path names the folder to make.
        QTest::newRow("trailing slash") << QStringLiteral("logs/") << true << QStringLiteral("logs");
        // A file where a folder must go makes the call fail, and nothing new appears.
        QTest::newRow("parent is a file") << QStringLiteral("plain.txt/x/rules.txt") << false << QString();
    }

    void ensureParentDir()
    {
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QString, folder);
        // plain.txt is the blocking file of the last row; the listing is taken after it so false
        // rows can prove nothing was created.
        QVERIFY(WriteBytes(QStringLiteral("plain.txt"), "x"));
        const QStringList before = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(EnsureParentDir(path), result);
        if (result)
            QVERIFY(QFileInfo(folder).isDir());
        else
            QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Only folders are made, never the file the path names.
        QVERIFY(!QFileInfo::exists(QStringLiteral("rules.txt")));
    }

    void ensureParentDirOfExistingFolder()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("a/b")));
        // A folder that already exists counts as success.
        QVERIFY(EnsureParentDir(QDir::current().filePath(QStringLiteral("a/b/c.txt"))));
    }

    void readTextFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // %DIR% stands for the case's folder.
        const QString absolute = QStringLiteral("%DIR%/list.txt");

        QTest::newRow("absolute path") << absolute << QStringLiteral("content");
        QTest::newRow("file url") << QStringLiteral("file://") + absolute << QStringLiteral("content");
        // What follows the prefix is taken as a path, so a relative name is read from the current
        // folder.
        QTest::newRow("file url of a relative name") << QStringLiteral("file://list.txt") << QStringLiteral("content");
        QTest::newRow("file two backslashes") << QStringLiteral("file:\\\\list.txt") << QStringLiteral("content");
        // Two or three backslashes after "file:" are both accepted as the prefix.
        QTest::newRow("file three backslashes") << QStringLiteral("file:\\\\\\list.txt") << QStringLiteral("content");
        QTest::newRow("missing file") << QStringLiteral("%DIR%/missing.txt") << QString();
        QTest::newRow("missing file url") << QStringLiteral("file://%DIR%/no.txt") << QString();
        // An empty path and a folder give an empty string, the same as a missing file.
        QTest::newRow("empty path") << QString() << QString();
        QTest::newRow("a folder") << QStringLiteral("%DIR%") << QString();
    }

    void readTextFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QVERIFY(WriteBytes(QStringLiteral("list.txt"), "content"));
        // The placeholder becomes the current folder, where list.txt was just written.
        QCOMPARE(ReadTextFile(path.replace(QStringLiteral("%DIR%"), QDir::currentPath())), expected);
    }

    void readTextFileDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTextCodec* local = QTextCodec::codecForLocale();

        // CR LF pairs are read back as LF.
        QTest::newRow("crlf read as lf") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
        // Without a byte order mark, the bytes are decoded with the locale's codec.
        QTest::newRow("local code page") << local->fromUnicode(QStringLiteral("Zürich")) << QStringLiteral("Zürich");
        // A UTF-8 mark is honoured over the locale and left out of the result.
        QTest::newRow("utf-8 bom") << QByteArray("\xef\xbb\xbfZ\xc3\xbcrich") << QStringLiteral("Zürich");
        // The length is given because the bytes hold zeros, which would end a C string; FF FE
        // selects UTF-16LE.
        QTest::newRow("utf-16le bom") << QByteArray("\xff\xfeZ\0\xfc\0r\0", 8) << QStringLiteral("Zür");
    }

    void readTextFileDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QVERIFY(WriteBytes(QStringLiteral("in.txt"), bytes));
        QCOMPARE(ReadTextFile(QStringLiteral("in.txt")), expected);
    }

    void writeTextFile()
    {
        const QString path = QDir::current().filePath(QStringLiteral("rules.txt"));
        // 1000 bytes of old content, longer than the new text, so leftovers would show.
        QVERIFY(WriteBytes(path, QByteArray(1000, 'o')));
        const QString text = QStringLiteral("first line\nZürich\n");
        QVERIFY(WriteTextFile(path, text));
        // The text is encoded with the locale's codec, and its LF line ends are written as LF, not
        // CR LF.
        QCOMPARE(ReadBytes(path), QTextCodec::codecForLocale()->fromUnicode(text));
        QCOMPARE(ReadTextFile(path), text);
        // Empty text leaves an empty file at the path.
        QVERIFY(WriteTextFile(path, QString()));
        QCOMPARE(ReadBytes(path), QByteArray());
    }

    // The old content is replaced by a new file, never truncated in place:
    // a second name for the old file keeps the old, whole content.
    void writeTextFileReplacesTheFile()
    {
        const QString path = QDir::current().filePath(QStringLiteral("rules.txt"));
        const QString link = QDir::current().filePath(QStringLiteral("second-name.txt"));
        QVERIFY(WriteBytes(path, "old rules\n"));
        // A hard link gives the old file a second name on the same inode.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        QVERIFY(WriteTextFile(path, QStringLiteral("new rules\n")));
        QCOMPARE(ReadBytes(path), QByteArray("new rules\n"));
        // The second name still holds the old bytes, so a new file took the first name.
        QCOMPARE(ReadBytes(link), QByteArray("old rules\n"));
        // No temporary file is left in the folder.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList { "rules.txt", "second-name.txt" }));
    }

    void writeTextFileFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty path") << QString();
        // Unlike EnsureParentDir, writing does not make a missing folder.
        QTest::newRow("missing folder") << QStringLiteral("nowhere/rules.txt");
        QTest::newRow("folder is a file") << QStringLiteral("plain.txt/rules.txt");
        QTest::newRow("path is a folder") << QStringLiteral("afolder");
    }

    void writeTextFileFailures()
    {
        QFETCH(QString, path);
        QVERIFY(WriteBytes(QStringLiteral("plain.txt"), "keep"));
        QVERIFY(QDir().mkpath(QStringLiteral("afolder")));
        QVERIFY(!WriteTextFile(path, QStringLiteral("text")));
        // A failed write leaves the file and the folder that stood in the way as they were.
        QCOMPARE(ReadBytes(QStringLiteral("plain.txt")), QByteArray("keep"));
        QVERIFY(QFileInfo(QStringLiteral("afolder")).isDir());
    }

private:
    QTemporaryDir dir_;
    int cases_ = 0;
};

QTEST_APPLESS_MAIN(TestTextFiles)
#include "test_textfiles.moc"
