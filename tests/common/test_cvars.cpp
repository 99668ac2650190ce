// The settings store: file format, reading rules and saving.
#include "cvars.h"

#include "filebytes.h"
#include "runtimelogwatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

using Values = QMap<QString, QString>;

} // namespace

// Every test works on one file, appconfig.xml, in a temporary folder that lives as long as the
// test object; init() removes the file before each test function, so a test starts without a file
// unless it writes one itself.
class TestCVars : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The folder is made once, with the object; if it could not be made, each test stops here
        // instead of reading or writing an unexpected path.
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("appconfig.xml"));
        // Removing the file first matters: savedText needs Load to fail on an absent file, and a
        // file left by the previous test would make it succeed.
        QFile::remove(path_);
    }

    // Each row pairs the values set with the exact bytes Save must write: a "<Vars>" root, one
    // line per key indented by one space, keys in map order, and a final newline. The second row
    // shows the order goes by code unit, so "AddProgramPath" comes before "changetime" because
    // upper-case letters sort before lower-case ones.
    void savedText_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("two keys") << Values { { "changetime", "0" }, { "countryfilter", "Canada" } }
                                  << QByteArray("<Vars>\n <changetime>0</changetime>\n"
                                                " <countryfilter>Canada</countryfilter>\n</Vars>\n");
        QTest::newRow("upper-case initial first") << Values { { "changetime", "5" }, { "AddProgramPath", "C:\\" } }
                                                  << QByteArray("<Vars>\n <AddProgramPath>C:\\</AddProgramPath>\n"
                                                                " <changetime>5</changetime>\n</Vars>\n");
        QTest::newRow("empty value") << Values { { "ipconnected", "" } }
                                     << QByteArray("<Vars>\n <ipconnected></ipconnected>\n</Vars>\n");
        // Only "<" and "&" are escaped in text here; the ">" of "c>d" is written as it stands.
        QTest::newRow("escaped") << Values { { "k", "a<b & c>d" } }
                                 << QByteArray("<Vars>\n <k>a&lt;b &amp; c>d</k>\n</Vars>\n");
        // "]]>" may not appear in character data, so after "]]" the ">" is written as "&gt;".
        QTest::newRow("cdata end") << Values { { "k", "x]]>" } } << QByteArray("<Vars>\n <k>x]]&gt;</k>\n</Vars>\n");
        // "ü" is written as its two UTF-8 bytes, with no byte-order mark before "<Vars>".
        QTest::newRow("utf-8 without bom")
            << Values { { "k", QStringLiteral("Zürich") } } << QByteArray("<Vars>\n <k>Z\xc3\xbcrich</k>\n</Vars>\n");
        QTest::newRow("no keys") << Values {} << QByteArray("<Vars>\n</Vars>\n");
    }

    // Load on the absent file returns false yet binds the store to path_, since the Save that
    // follows writes there. The last comparison shows saving leaves the in-memory map as it was.
    void savedText()
    {
        QFETCH(Values, values);
        QFETCH(QByteArray, expected);
        CVars vars;
        QVERIFY(!vars.Load(path_));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            vars.SetByName(it.key(), it.value());
        QVERIFY(vars.Save());
        QCOMPARE(ReadBytes(path_), expected);
        QCOMPARE(vars.Values(), values);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("less-than") << QStringLiteral("<tag>");
        QTest::newRow("ampersand") << QStringLiteral("a&b&amp;");
        QTest::newRow("cdata end") << QStringLiteral("]]>");
        QTest::newRow("surrounding spaces") << QStringLiteral("  x y  ");
        QTest::newRow("surrounding tabs and newlines") << QStringLiteral("\t\nx\n\t");
        QTest::newRow("crlf inside") << QStringLiteral("line1\r\nline2");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\" 'there'");
        QTest::newRow("windows path") << QStringLiteral("C:\\Program Files\\x.exe");
        QTest::newRow("non-latin") << QStringLiteral("東京 Ünïcode \U0001F600");
        QTest::newRow("empty") << QString();
    }

    // A second key written after the tricky value proves the value ended where it should and
    // swallowed nothing; the size check rules out stray keys.
    void roundTrip()
    {
        QFETCH(QString, value);
        CVars writer;
        writer.Load(path_);
        writer.SetByName(QStringLiteral("value"), value);
        writer.SetByName(QStringLiteral("after"), QStringLiteral("still here"));
        QVERIFY(writer.Save());

        CVars reader(path_);
        QCOMPARE(reader.Values().value(QStringLiteral("value")), value);
        QCOMPARE(reader.Values().value(QStringLiteral("after")), QStringLiteral("still here"));
        QCOMPARE(reader.Values().size(), 2);
    }

    // Unlike "  x y  " in roundTrip, a value of spaces only comes back empty. The default "absent"
    // is not what is returned, so the key itself is still there.
    void whiteSpaceOnlyValueReadsEmpty()
    {
        CVars vars;
        vars.Load(path_);
        vars.SetByName(QStringLiteral("blank"), QStringLiteral("   "));
        QVERIFY(vars.Save());
        QVERIFY(vars.Reload());
        QCOMPARE(vars.Values().value(QStringLiteral("blank"), QStringLiteral("absent")), QString());
    }

    // Each row holds a file's bytes, what Load must return and the whole map it must leave. A file
    // with another root loads successfully but yields no keys; an empty or malformed file makes
    // Load return false with an empty map.
    void reload_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Values>("values");

        QTest::newRow("plain") << QByteArray("<Vars><a>1</a><b>two</b></Vars>") << true
                               << Values { { "a", "1" }, { "b", "two" } };
        QTest::newRow("other root") << QByteArray("<Settings><a>1</a></Settings>") << true << Values {};
        QTest::newRow("not well-formed") << QByteArray("<Vars><a>1</Vars>") << false << Values {};
        QTest::newRow("empty file") << QByteArray() << false << Values {};
        QTest::newRow("later duplicate wins")
            << QByteArray("<Vars><a>first</a><a>second</a></Vars>") << true << Values { { "a", "second" } };
        QTest::newRow("text of children concatenated")
            << QByteArray("<Vars><a>x <i>y</i> z</a></Vars>") << true << Values { { "a", "x y z" } };
        QTest::newRow("not trimmed") << QByteArray("<Vars><a>  padded  </a></Vars>") << true
                                     << Values { { "a", "  padded  " } };
        // White space standing alone between child elements is dropped, while text inside an
        // element is kept whole, so "a" reads "v" rather than a value padded with newlines.
        QTest::newRow("indentation is not a value")
            << QByteArray("<Vars>\n <a>\n  <b>v</b>\n </a>\n</Vars>\n") << true << Values { { "a", "v" } };
        QTest::newRow("cdata and entities")
            << QByteArray("<Vars><a><![CDATA[<raw>]]>&amp;&#65;</a></Vars>") << true << Values { { "a", "<raw>&A" } };
        QTest::newRow("comment splits nothing off")
            << QByteArray("<Vars><a>x<!-- note -->y</a></Vars>") << true << Values { { "a", "xy" } };
        QTest::newRow("declared latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Vars><a>Z\xfcrich</a></Vars>") << true
            << Values { { "a", QStringLiteral("Zürich") } };
        QTest::newRow("utf-8 bom") << QByteArray("\xef\xbb\xbf<Vars><a>\xc3\xa9</a></Vars>") << true
                                   << Values { { "a", QStringLiteral("é") } };
        QTest::newRow("attributes ignored")
            << QByteArray("<Vars v=\"1\"><a x=\"y\">1</a></Vars>") << true << Values { { "a", "1" } };
        QTest::newRow("prefixed name kept whole")
            << QByteArray("<Vars><p:a xmlns:p=\"u\">1</p:a></Vars>") << true << Values { { "p:a", "1" } };
    }

    // The "stale" key set before loading is in no row's expected map, so Load replaces the map
    // rather than merging into it, even when it fails.
    void reload()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, result);
        QFETCH(Values, values);
        QVERIFY(WriteBytes(path_, file));
        CVars vars;
        vars.SetByName(QStringLiteral("stale"), QStringLiteral("must go"));
        QCOMPARE(vars.Load(path_), result);
        QCOMPARE(vars.Values(), values);
    }

    // /dev/zero never ends, so a reader without a size limit would never return; Load must give up
    // and still empty the map.
    void endlessFileIsRefused()
    {
        if (!QFile::exists(QStringLiteral("/dev/zero")))
            QSKIP("needs /dev/zero");
        CVars vars;
        vars.SetByName(QStringLiteral("stale"), QStringLiteral("x"));
        QVERIFY(!vars.Load(QStringLiteral("/dev/zero")));
        QVERIFY(vars.Values().isEmpty());
    }

    // A failed reload empties the map but keeps the bound path, so a later Save still goes to the
    // same file.
    void missingFileEmptiesTheMap()
    {
        QVERIFY(WriteBytes(path_, "<Vars><a>1</a></Vars>"));
        CVars vars(path_);
        QCOMPARE(vars.Values().size(), 1);
        QVERIFY(QFile::remove(path_));
        QVERIFY(!vars.Reload());
        QVERIFY(vars.Values().isEmpty());
        QCOMPARE(vars.Path(), path_);
    }

    // A key that is only read stays out of the file.
    void readingMissingKeyAddsNothing()
    {
        QVERIFY(WriteBytes(path_, "<Vars><b>1</b></Vars>"));
        CVars vars(path_);
        constexpr SettingKey a("a");
        constexpr SettingKey b("b");
        QCOMPARE(vars.Value(a), QString());
        QCOMPARE(vars.Value(b), QStringLiteral("1"));
        QVERIFY(!vars.Values().contains(QStringLiteral("a")));
        QVERIFY(vars.Save());
        QCOMPARE(ReadBytes(path_), QByteArray("<Vars>\n <b>1</b>\n</Vars>\n"));
        // Setting an empty value is what puts the key in the file, as an empty element sorted
        // before "b".
        vars.Set(a, QString());
        QVERIFY(vars.Save());
        QCOMPARE(ReadBytes(path_), QByteArray("<Vars>\n <a></a>\n <b>1</b>\n</Vars>\n"));
    }

    // A failed save says why; an unbound store is one.
    void failedSaveSaysWhy()
    {
        CVars unbound;
        // WriteResult converts to false on failure and carries the reason in Error().
        const WriteResult saved = unbound.Save();
        QVERIFY(!saved);
        QVERIFY(!saved.Error().isEmpty());
    }

    void unknownKeysSurvive()
    {
        QVERIFY(WriteBytes(path_, "<Vars><handwritten>keep me</handwritten><x:y>prefixed</x:y></Vars>"));
        CVars vars(path_);
        vars.SetByName(QStringLiteral("changetime"), QStringLiteral("3"));
        QVERIFY(vars.Save());
        QVERIFY(vars.Reload());
        QCOMPARE(
            vars.Values(), (Values { { "changetime", "3" }, { "handwritten", "keep me" }, { "x:y", "prefixed" } }));
    }

    // A key no element can be named after must not make the file unreadable.
    void keyThatIsNoElementNameIsLeftOut()
    {
        // Load on the missing file serves only to bind the store to path_.
        CVars vars;
        vars.Load(path_);
        vars.SetByName(QStringLiteral("good"), QStringLiteral("1"));
        vars.SetByName(QStringLiteral("two words"), QStringLiteral("2"));
        vars.SetByName(QStringLiteral("9lives"), QStringLiteral("3"));
        vars.SetByName(QString(), QStringLiteral("4"));
        vars.SetByName(QStringLiteral("a::b"), QStringLiteral("5")); // the reader refuses two colons
        vars.SetByName(QString::fromUtf8("a\u00b2"), QStringLiteral("6")); // nor a superscript two
        vars.SetByName(QStringLiteral("a/b"), QStringLiteral("7"));
        // Save still succeeds: the keys that cannot be element names are left out of the written
        // file, so after Reload only "good" remains.
        QVERIFY(vars.Save());
        QVERIFY(vars.Reload());
        QCOMPARE(vars.Values(), (Values { { "good", "1" } }));
    }

    // A key the reader accepts from a file survives the next save.
    void keyReadFromAFileSurvivesASave()
    {
        // The bytes C2 B7 are the UTF-8 form of U+00B7, the middle dot, which XML allows inside a
        // name. The literal is split because "\xb7b" would be read as a single hex escape.
        QVERIFY(WriteBytes(path_,
            "<Vars><a\xc2\xb7"
            "b>middle dot</a\xc2\xb7"
            "b></Vars>"));
        CVars vars;
        QVERIFY(vars.Load(path_));
        QVERIFY(vars.Save());
        QVERIFY(vars.Reload());
        QCOMPARE(vars.Values(), (Values { { QString::fromUtf8("a\u00b7b"), "middle dot" } }));
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty path") << QString();
        QTest::newRow("missing folder") << QStringLiteral("no-such-folder/appconfig.xml");
        QTest::newRow("folder is a file") << QStringLiteral("plainfile/appconfig.xml");
    }

    // plainfile is written in every row so the third row finds a file where a folder should be;
    // the first row passes the empty path through unchanged instead of joining it to the folder.
    void saveFailures()
    {
        QFETCH(QString, path);
        QVERIFY(WriteBytes(dir_.filePath(QStringLiteral("plainfile")), "x"));
        CVars vars;
        vars.Load(path.isEmpty() ? path : dir_.filePath(path));
        vars.SetByName(QStringLiteral("a"), QStringLiteral("1"));
        RuntimeLogWatcher log;
        const WriteResult saved = vars.Save();
        QVERIFY(!saved);
        // A failed save leaves the value in memory, so the caller loses nothing and can try again.
        QCOMPARE(vars.Values().value(QStringLiteral("a")), QStringLiteral("1"));
        // Every failure is in the log, once, with its reason: callers count
        // on the store for that.
        const QStringList logged = log.newMessages();
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(saved.Error()), qPrintable(logged.first()));
    }

    // The old file is replaced by a new one, never rewritten in place: a
    // second name for the old file still shows the old, whole content.
    void saveReplacesTheFileInsteadOfRewritingIt()
    {
        const QByteArray old("<Vars>\n <a>old</a>\n</Vars>\n");
        QVERIFY(WriteBytes(path_, old));
        const QString link = dir_.filePath(QStringLiteral("second-name.xml"));
        QFile::remove(link);
        // ::link gives the file a second directory entry with the same contents; only a save that
        // writes a new file and moves it over path_ leaves that second name showing the old bytes.
        QCOMPARE(::link(QFile::encodeName(path_).constData(), QFile::encodeName(link).constData()), 0);

        CVars vars(path_);
        vars.SetByName(QStringLiteral("a"), QStringLiteral("new"));
        QVERIFY(vars.Save());
        QCOMPARE(ReadBytes(path_), QByteArray("<Vars>\n <a>new</a>\n</Vars>\n"));
        QCOMPARE(ReadBytes(link), old);
        QFile::remove(link);
    }

    void saveLeavesNoTemporaryFiles()
    {
        // A folder of its own, so only files made by these five saves can appear in it; hidden
        // entries are listed too, so dot-named temporaries would be caught.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("appconfig.xml"));
        CVars vars;
        vars.Load(path);
        for (int i = 0; i < 5; ++i) {
            vars.SetByName(QStringLiteral("n"), QString::number(i));
            QVERIFY(vars.Save());
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "appconfig.xml" });
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

// A QCoreApplication is enough, since the store and these tests draw nothing.
QTEST_GUILESS_MAIN(TestCVars)
#include "test_cvars.moc"
