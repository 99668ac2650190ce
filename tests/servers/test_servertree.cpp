// Building the rows and the country list, and the look of the tree.
#include "flagicons.h"
#include "programfolder.h"
#include "runtimelogwatcher.h"
#include "serverlistfile.h"
#include "serverlistupdate.h"
#include "serverlistxml.h"
#include "serverrecord.h"
#include "servertree.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Texts of all the box's entries, in order.
QStringList ComboTexts(const QComboBox& box)
{
    QStringList texts;
    for (int i = 0; i < box.count(); ++i)
        texts << box.itemText(i);
    return texts;
}

// Texts of one column over the top-level rows, in tree order.
QStringList Column(const QTreeWidget& tree, int column)
{
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        texts << tree.topLevelItem(i)->text(column);
    return texts;
}

// A solid red PNG of the given size; false when it cannot be saved.
bool SavePicture(const QString& path, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::red);
    return picture.save(path, "PNG");
}

} // namespace

// Each test builds its own tree and box on the stack.
class TestServerTree : public QObject {
    Q_OBJECT

private slots:
    void rebuildRowsAndCountries()
    {
        QTreeWidget tree;
        QComboBox box;
        ConfigureServerTree(&tree, false);
        ServerTreeBuilder builder(&tree, &box);

        // The last server has an empty country and an extra "tag" attribute left empty.
        builder.Rebuild({ Server("Canada", "Toronto", "1.1.1.1"), Server("Japan", "Tokyo", "2.2.2.2"),
            Server("canada", "Ottawa", "3.3.3.3"), Server("Canada", "Montreal", "4.4.4.4"),
            With(Server("", "Nowhere", "5.5.5.5"), "tag", "") });
        // Column 1 joins country, city and address with commas, in input order; an empty country
        // leaves a leading comma.
        QCOMPARE(Column(tree, 1),
            QStringList({ "Canada,Toronto,1.1.1.1", "Japan,Tokyo,2.2.2.2", "canada,Ottawa,3.3.3.3",
                "Canada,Montreal,4.4.4.4", ",Nowhere,5.5.5.5" }));
        // Exact, case-sensitive matching; the empty country is an entry of its own.
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Canada", "Japan", "canada", "" }));
        // The box is reset to "Any Country".
        QCOMPARE(box.currentIndex(), 0);
        for (int i = 0; i < box.count(); ++i) {
            QVERIFY(box.itemIcon(i).isNull());
            // Country entries carry neither an icon nor item data.
            QVERIFY(!box.itemData(i).isValid());
        }
        QVERIFY(RecordOf(tree.topLevelItem(2)));
        // The record keeps the entry's attributes, so the city can be read back.
        QCOMPARE(RecordOf(tree.topLevelItem(2))->attributes.value("city"), QStringLiteral("Ottawa"));

        // A second build starts from scratch.
        box.setCurrentIndex(2);
        // Starting from index 2, the rebuild drops the old rows and countries and goes back to
        // index 0.
        builder.Rebuild({ Server("Peru", "Lima", "6.6.6.6") });
        QCOMPARE(Column(tree, 1), QStringList({ "Peru,Lima,6.6.6.6" }));
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Peru" }));
        QCOMPARE(box.currentIndex(), 0);

        // An empty list leaves no rows and only "Any Country".
        builder.Rebuild({});
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country" }));
    }

    void refillIsNotTheUsersChoice()
    {
        // The stored country filter is read back after the load: the refill
        // must not announce itself as a change of choice.
        QTreeWidget tree;
        QComboBox box;
        ServerTreeBuilder builder(&tree, &box);
        builder.Rebuild({ Server("Canada", "Toronto", "1.1.1.1") });
        box.setCurrentIndex(1);

        // Spies on both overloads of currentIndexChanged; neither may fire, though the index goes
        // from 1 to 0.
        QSignalSpy textChanges(&box, QOverload<const QString&>::of(&QComboBox::currentIndexChanged));
        QSignalSpy indexChanges(&box, QOverload<int>::of(&QComboBox::currentIndexChanged));
        builder.Rebuild({ Server("Japan", "Tokyo", "2.2.2.2"), Server("Canada", "Toronto", "1.1.1.1") });
        builder.Append(Server("Peru", "Lima", "3.3.3.3"));
        QCOMPARE(textChanges.count(), 0);
        QCOMPARE(indexChanges.count(), 0);
        // Countries keep first-seen order; Canada appears once, and Append adds Peru after them.
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Japan", "Canada", "Peru" }));
        QCOMPARE(box.currentIndex(), 0);
    }

    void appendAddsNewCountriesOnly()
    {
        QTreeWidget tree;
        QComboBox box;
        // Added by hand: the expected list has one "Any Country", so Append adds no such entry
        // itself.
        box.addItem("Any Country");
        ServerTreeBuilder builder(&tree, &box);
        builder.Append(Server("Canada", "Toronto", "1.1.1.1"));
        builder.Append(Server("Canada", "Ottawa", "2.2.2.2"));
        // "CANADA" differs in case, so it gets its own entry, while the second "Canada" does not.
        builder.Append(Server("CANADA", "Quebec", "3.3.3.3"));
        QCOMPARE(tree.topLevelItemCount(), 3);
        QCOMPARE(tree.topLevelItem(2)->text(1), QStringLiteral("CANADA,Quebec,3.3.3.3"));
        QCOMPARE(ComboTexts(box), QStringList({ "Any Country", "Canada", "CANADA" }));
    }

    void flagIcons()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wide = dir.filePath("wide.png");
        const QString tall = dir.filePath("tall.png");
        QVERIFY(SavePicture(wide, 100, 60));
        QVERIFY(SavePicture(tall, 50, 100));

        QTreeWidget tree;
        QComboBox box;
        ConfigureServerTree(&tree, false);
        ServerTreeBuilder builder(&tree, &box);
        const XmlEntry ca = Server("Canada", "Toronto", "1.1.1.1");
        // Two rows share the wide picture, one has the tall one, one names a missing file and one
        // has no image.
        builder.Rebuild({ With(ca, "image", wide), With(ca, "image", wide), With(ca, "image", tall),
            With(ca, "image", dir.filePath("missing.png")), ca });

        const QIcon first = tree.topLevelItem(0)->icon(0);
        QVERIFY(!first.isNull());
        // 100x60 is scaled to width 25 with its shape kept: both sides divided by 4 give 25x15.
        QCOMPARE(first.availableSizes().value(0), QSize(25, 15));
        // Rows with the same flag share one scaled picture.
        QCOMPARE(
            tree.topLevelItem(1)->icon(0).pixmap(QSize(25, 15)).cacheKey(), first.pixmap(QSize(25, 15)).cacheKey());
        // 50x100 at width 25 halves both sides to 25x50; the height is not capped.
        QCOMPARE(tree.topLevelItem(2)->icon(0).availableSizes().value(0), QSize(25, 50));
        QVERIFY(tree.topLevelItem(3)->icon(0).isNull());
        // A missing file and a missing image both leave the icon null.
        QVERIFY(tree.topLevelItem(4)->icon(0).isNull());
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
        // Makes a named pipe, mode 0600, for the "pipe" case.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600) == 0);
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();

        // Absolute names are used as given; the others are looked up in the temporary folder.
        const QString path = name.startsWith('/') ? name : dir.filePath(name);
        FlagIcons flags;
        QVERIFY(flags.For(path).isNull());
    }

    void treeLook_data()
    {
        QTest::addColumn<bool>("debugMode");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("normal") << false << QList<int> { 100, 295, 100, 103, 5 };
        // Debug mode narrows columns 1 and 2 and widens Connectivity from 5 to 75.
        QTest::newRow("debug") << true << QList<int> { 100, 230, 80, 103, 75 };
    }

    void treeLook()
    {
        QFETCH(bool, debugMode);
        QFETCH(QList<int>, widths);
        QTreeWidget tree;
        // As the window does: a header of its own, which does not stretch.
        tree.setHeader(new QHeaderView(Qt::Horizontal, &tree));
        ConfigureServerTree(&tree, debugMode);
        QCOMPARE(tree.styleSheet(), QStringLiteral("QTreeView::item#proxyList{height:30px;font-size: 20px;}"));
        QCOMPARE(tree.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(tree.iconSize(), QSize(25, 18));
        // Sorting is off, so rows keep the order they were built in, which the other tests rely
        // on.
        QVERIFY(!tree.isSortingEnabled());
        QCOMPARE(tree.columnCount(), 5);
        const QStringList titles { "Country", "Location / IP", "Signal Strength", "Connect", "Connectivity" };
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(tree.headerItem()->text(i), titles.at(i));
            QCOMPARE(tree.columnWidth(i), widths.at(i));
        }
    }

    void shownEntries()
    {
        const XmlEntry ca = Server("Canada", "Toronto", "1.1.1.1");
        const QString local = ServerListXml({ With(ca, "image", "ca.png"), With(ca, "hide", " 1 ") });
        const QString downloaded
            = ServerListXml({ With(Server("Japan", "Tokyo", "2.2.2.2"), "hide", "true"), With(ca, "country", ""), ca });
        // Of the five entries read, only the one whose hide is " 1 " is dropped; the Japan entry
        // with hide "true" comes through as shown.at(1).
        const XmlEntryList shown = ShownServerEntries(ParseServerList(local) + ParseServerList(downloaded));
        QCOMPARE(shown.size(), 4);
        // A relative image name is resolved under the program folder's data/config.
        QCOMPARE(shown.at(0).value("image"), ProgramFile(QStringLiteral("data/config/ca.png")));
        // Every field comes through as it was read.
        QCOMPARE(shown.at(1), ParseServerList(downloaded).at(0));
        QCOMPARE(shown.at(2).value("country"), QString());
        QVERIFY(!shown.at(3).contains("image"));

        // A document that is no server list gives no entries.
        QVERIFY(ShownServerEntries(ParseServerList(QStringLiteral("<html>"))).isEmpty());
    }

    void shownEntriesAreBounded()
    {
        const XmlEntryList big = NumberedServers("Canada", kMaxServerRows / 2 + 10);
        RuntimeLogWatcher log;
        // The doubled list holds kMaxServerRows + 20 entries, 20 over the cap, so it is cut and
        // the cut is logged once.
        const XmlEntryList shown = ShownServerEntries(big + big);
        QCOMPARE(log.newMessages(), QStringList{"Server list too long: showing its first 30000 servers."});
        QCOMPARE(shown.size(), kMaxServerRows);
        // The first copy is kept whole and the second only up to index kMaxServerRows/2 - 11. With
        // the 30000 the message names, that is 15010 + 14990 entries, the last being City14989.
        QCOMPARE(
            shown.last().value("city"), QStringLiteral("City%1").arg(kMaxServerRows / 2 - 11, 5, 10, QLatin1Char('0')));
    }
};

QTEST_MAIN(TestServerTree)
#include "test_servertree.moc"
