// The servers a load shows, their flags, and the country list.
#include "flagicons.h"
#include "programfolder.h"
#include "runtimelogwatcher.h"
#include "serverlistbuilder.h"
#include "serverlistfile.h"
#include "serverlistmodel.h"
#include "serverlistupdate.h"
#include "serverlistxml.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Collects every item's text in box order, so a test can compare the whole box at once, including
// its leading "Any Country" entry.
QStringList ComboTexts(const QComboBox& box)
{
    QStringList texts;
    for (int i = 0; i < box.count(); ++i)
        texts << box.itemText(i);
    return texts;
}

QStringList Locations(const QVector<ServerRecord>& records)
{
    QStringList texts;
    for (const ServerRecord& record : records)
        texts << record.LocationText();
    return texts;
}

// What the list builds and shows for `entries`.
void Build(const XmlEntryList& entries, QComboBox& box, QVector<ServerRecord>* built = nullptr)
{
    // Fills the box from the countries of the freshly built records; `built` is optional so tests
    // that only look at the box can leave it out.
    QVector<ServerRecord> records = Records(entries);
    FillCountryBox(&box, CountriesOf(records));
    if (built)
        *built = records;
}

// A solid red PNG of the given size; the callers check the result because a failed save would make
// the flag checks meaningless.
bool SavePicture(const QString& path, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::red);
    return picture.save(path, "PNG");
}

} // namespace

class TestServerListBuilder : public QObject {
    Q_OBJECT

private slots:
    void recordsAndCountries()
    {
        QComboBox box;
        QVector<ServerRecord> records;
        Build({ Server("Canada", "Toronto", "1.1.1.1"), Server("Japan", "Tokyo", "2.2.2.2"),
                  Server("canada", "Ottawa", "3.3.3.3"), Server("Canada", "Montreal", "4.4.4.4"),
                  With(Server("", "Nowhere", "5.5.5.5"), "tag", "") },
            box, &records);
        // Records keep the input order, and an empty country still gives a location, one that
        // starts with the comma.
        QCOMPARE(Locations(records),
            QStringList({ "Canada,Toronto,1.1.1.1", "Japan,Tokyo,2.2.2.2", "canada,Ottawa,3.3.3.3",
                "Canada,Montreal,4.4.4.4", ",Nowhere,5.5.5.5" }));
        // Exact, case-sensitive matching; the empty country is an entry of its own.
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Canada", "Japan", "canada", "" }));
        // After a fill the selection sits on "Any Country", and no entry carries an icon or item
        // data.
        QCOMPARE(box.currentIndex(), 0);
        for (int i = 0; i < box.count(); ++i) {
            QVERIFY(box.itemIcon(i).isNull());
            QVERIFY(!box.itemData(i).isValid());
        }
        // The lowercase "canada" row is not folded into "Canada": it stays the third record with
        // its own city.
        QCOMPARE(records.at(2).city, QStringLiteral("Ottawa"));

        // A second build starts from scratch.
        box.setCurrentIndex(2);
        // The box was on index 2 before; the rebuild drops the old countries and puts the
        // selection back on index 0.
        Build({ Server("Peru", "Lima", "6.6.6.6") }, box, &records);
        QCOMPARE(Locations(records), QStringList({ "Peru,Lima,6.6.6.6" }));
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Peru" }));
        QCOMPARE(box.currentIndex(), 0);

        Build({}, box, &records);
        QVERIFY(records.isEmpty());
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country" }));
    }

    void refillIsNotTheUsersChoice()
    {
        // The stored country filter is read back after the load: the refill
        // must not announce itself as a change of choice.
        QComboBox box;
        Build({ Server("Canada", "Toronto", "1.1.1.1") }, box);
        box.setCurrentIndex(1);

        // The spies start after the first build, so they count only what the refill emits.
        QSignalSpy textChanges(&box, &QComboBox::currentTextChanged);
        QSignalSpy indexChanges(&box, QOverload<int>::of(&QComboBox::currentIndexChanged));
        Build({ Server("Japan", "Tokyo", "2.2.2.2"), Server("Canada", "Toronto", "1.1.1.1"),
                  Server("Peru", "Lima", "3.3.3.3"), Server("CANADA", "Quebec", "4.4.4.4") },
            box);
        // The selection moves from "Canada" at index 1 to index 0, yet neither signal may fire.
        QCOMPARE(textChanges.count(), 0);
        QCOMPARE(indexChanges.count(), 0);
        // Countries follow their first appearance, so Japan comes before Canada, and "CANADA" is
        // an entry of its own.
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Japan", "Canada", "Peru", "CANADA" }));
        QCOMPARE(box.currentIndex(), 0);
    }

    void flagIcons()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wide = dir.filePath("wide.png");
        const QString tall = dir.filePath("tall.png");
        QVERIFY(SavePicture(wide, 100, 60));
        QVERIFY(SavePicture(tall, 50, 100));

        const XmlEntry ca = Server("Canada", "Toronto", "1.1.1.1");
        ServerListModel model;
        model.Reset(Records({ With(ca, "image", wide), With(ca, "image", wide), With(ca, "image", tall),
            With(ca, "image", dir.filePath("missing.png")), ca }));
        auto icon = [&](int row) { return model.index(row, 0).data(Qt::DecorationRole).value<QIcon>(); };

        const QIcon first = icon(0);
        QVERIFY(!first.isNull());
        // The wide 100x60 picture scaled to width 25 keeps its ratio: 60 * 25 / 100 gives a height
        // of 15.
        QCOMPARE(first.availableSizes().value(0), QSize(25, 15));
        // Rows with the same flag share one scaled picture.
        QCOMPARE(icon(1).pixmap(QSize(25, 15)).cacheKey(), first.pixmap(QSize(25, 15)).cacheKey());
        // The tall 50x100 picture at width 25 becomes 100 * 25 / 50 = 50 high; the height is not
        // held to 15.
        QCOMPARE(icon(2).availableSizes().value(0), QSize(25, 50));
        // No picture, no icon: the row's text starts where a flag would.
        QVERIFY(!model.index(3, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(4, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
    }

    void flagNamesThatAreNoPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("device") << "/dev/zero";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("folder") << ".";
        QTest::newRow("text file") << "notes.txt";
        QTest::newRow("huge name") << QString(100000, QLatin1Char('a'));
    }

    void flagNamesThatAreNoPictures()
    {
        // The name comes from a downloaded list: it may point at anything.
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The FIFO has no writer, so opening it for reading would wait; the test finishes only if
        // For returns without blocking on it.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600) == 0);
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();

        // "/dev/zero" is used as it stands; every other name is placed inside the temporary
        // folder.
        const QString path = name.startsWith('/') ? name : dir.filePath(name);
        FlagIcons flags;
        QVERIFY(flags.For(path).isNull());
    }

    void shownServers()
    {
        const XmlEntry ca = Server("Canada", "Toronto", "1.1.1.1");
        // The entry with hide " 1 " is dropped while hide "true" is kept: five entries give four
        // rows, and Japan is the second of them.
        const QString local = ServerListXml({ With(ca, "image", "ca.png"), With(ca, "hide", " 1 ") });
        const QString downloaded = ServerListXml({ With(Server("Japan", "Tokyo", "2.2.2.2"), "hide", "true"),
            With(With(ca, "country", ""), "image", "ca.png"), ca });
        const QVector<ServerRecord> shown = ShownServers(ParseServerList(local) + ParseServerList(downloaded));
        QCOMPARE(shown.size(), 4);
        // A plain image name is resolved against the program folder's data/config/.
        QCOMPARE(shown.at(0).image, ProgramFile(QStringLiteral("data/config/ca.png")));
        // Every field comes through as it was read.
        QCOMPARE(shown.at(1).Attributes(), ParseServerList(downloaded).at(0).Attributes());
        QCOMPARE(shown.at(2).country, QString());
        // An empty country is kept as it is, and that row's image resolves the same way as the
        // first row's.
        QCOMPARE(shown.at(2).image, shown.at(0).image);
        QVERIFY(!shown.at(3).Attributes().contains("image"));

        // Text that is not a server list yields no rows.
        QVERIFY(ShownServers(ParseServerList(QStringLiteral("<html>"))).isEmpty());
    }

    void flagNamesOutsideTheFolderAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("itself") << ".";
        QTest::newRow("climbing out") << "../../../../etc/passwd";
        QTest::newRow("climbing in a name") << "flags/../../secret.png";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("empty step") << "flags//ca.png";
        QTest::newRow("folder only") << "flags/";
        QTest::newRow("empty") << "";
        QTest::newRow("backslashes") << "..\\..\\ca.png";
        QTest::newRow("drive") << "C:ca.png";
        QTest::newRow("line break") << "ca.png\n";
        QTest::newRow("NUL inside") << QStringLiteral("ca.png") + QChar(0) + QStringLiteral("x");
    }

    // The name comes from a downloaded list: only a picture inside the
    // program folder's data/config/ is ever looked at.
    void flagNamesOutsideTheFolderAreRefused()
    {
        QFETCH(QString, name);
        // Every refused name gives an empty path, whatever the base folder.
        QCOMPARE(FlagPicturePath(QStringLiteral("/opt/tw/data/config/"), name), QString());

        const XmlEntry entry = With(Server("Canada", "Toronto", "1.1.1.1"), "image", name);
        QVector<ServerRecord> shown = ShownServers(Records({ entry }));
        QCOMPARE(shown.size(), 1);
        // The row is still shown with its address; only its image is cleared, so AttachFlags
        // leaves the flag null.
        QCOMPARE(shown.at(0).image, QString());
        QCOMPARE(shown.at(0).ip, QStringLiteral("1.1.1.1"));
        AttachFlags(shown);
        QVERIFY(shown.at(0).flag.isNull());
    }

    void plainFlagNamesAreTaken()
    {
        // The pictures installed with the program sit in a sub-folder.
        QVector<ServerRecord> shown
            = ShownServers(Records({ With(Server("Canada", "Toronto", "1.1.1.1"), "image", "flags/ca.png") }));
        QCOMPARE(shown.at(0).image, ProgramFile(QStringLiteral("data/config/flags/ca.png")));
        AttachFlags(shown);
        QVERIFY(!shown.at(0).flag.isNull());

        QCOMPARE(FlagPicturePath(QStringLiteral("/opt/tw/data/config/"), QStringLiteral("ca.png")),
            QStringLiteral("/opt/tw/data/config/ca.png"));
        // A base without a trailing slash gets one. "..ca.png" only begins with dots and is not a
        // ".." step, so it is taken.
        QCOMPARE(FlagPicturePath(QStringLiteral("/opt/tw/data/config"), QStringLiteral("..ca.png")),
            QStringLiteral("/opt/tw/data/config/..ca.png"));
        QCOMPARE(FlagPicturePath(QStringLiteral("/opt/tw/data/config/"), QStringLiteral("flags/ca.png")),
            QStringLiteral("/opt/tw/data/config/flags/ca.png"));
        // Spaces, an apostrophe and non-ASCII letters pass through unchanged.
        QCOMPARE(FlagPicturePath(QStringLiteral("/f/"), QStringLiteral("Côte d'Ivoire.png")),
            QStringLiteral("/f/Côte d'Ivoire.png"));
    }

    void shownServersAreBounded()
    {
        // Two copies of kMaxServerRows / 2 + 10 rows make 20 more than the cap.
        const QVector<ServerRecord> big = Records(NumberedServers("Canada", kMaxServerRows / 2 + 10));
        RuntimeLogWatcher log;
        const QVector<ServerRecord> shown = ShownServers(big + big);
        // The log text shows the cap is 30000 here.
        QCOMPARE(log.newMessages(), QStringList { "Server list too long: showing its first 30000 servers." });
        QCOMPARE(shown.size(), kMaxServerRows);
        // With 15010 rows per copy, the first copy is kept whole and 14990 rows of the second
        // follow it. The last row kept is therefore the second copy's entry 14989, which is
        // kMaxServerRows / 2 - 11, shown zero-padded to five digits.
        QCOMPARE(shown.last().city, QStringLiteral("City%1").arg(kMaxServerRows / 2 - 11, 5, 10, QLatin1Char('0')));
    }
};

QTEST_MAIN(TestServerListBuilder)
#include "test_serverlistbuilder.moc"
