// The server list of the main window: loading from the local copies and the
// two download sources, the rows and countries it shows, the view, and the
// country filter setting.
#include "download.h"
#include "settingkeys.h"
#include "globalconfig.h"
#include "httptestserver.h"
#include "mainwindow.h"
#include "modalboxanswerer.h"
#include "moduleregistration.h"
#include "programfolder.h"
#include "serverlistmodel.h"
#include "serverlistxml.h"
#include "serverrecord.h"

#include <QComboBox>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Request targets on the first and second source; the hosts come from TARNWICK_LIST_HOSTS, set in
// init.
const char kFirstPath[] = "/one/folder2/proxys2.xml";
const char kSecondPath[] = "/two/user/servers7.php";
// The box a load shows when no source gives a usable list; FailureBoxes counts it by title.
const char kFailureTitle[] = "Update Server List failed";
const char kFailureText[]
    = "Update Server List failed, Please check your network connection and restart Tarnwick again.";

// Notices any progress dialog that comes to life while it watches.
class DialogWatcher : public QObject {
public:
    // Installed on the application, so any event reaching any QProgressDialog sets seen, even for
    // a dialog that lives only briefly. The destructor removes the filter again.
    DialogWatcher() { qApp->installEventFilter(this); }
    ~DialogWatcher() override { qApp->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only notes the dialog; events are passed on unchanged.
        if (qobject_cast<QProgressDialog*>(watched))
            seen = true;
        return QObject::eventFilter(watched, event);
    }
};

// True only when the file opened and every UTF-8 byte was written.
bool WriteFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

// Served with an error status, to show that an error page is neither a list nor kept.
QString HtmlErrorPage()
{
    return QStringLiteral("<!DOCTYPE html><html><head><title>404 Not Found</title></head><body>"
                          "<h1>Not Found</h1><p>The requested URL was not found on this server.<br></p></body></html>");
}

} // namespace

class TestMainWindowServers : public QObject {
    Q_OBJECT

private:
    // Created in init and deleted in cleanup: the window first, then the box answerer and the
    // servers, and the program folder is reset before its directory goes.
    QTemporaryDir* work_ = nullptr;
    HttpTestServer* first_ = nullptr;
    HttpTestServer* second_ = nullptr;
    ModalBoxAnswerer* boxes_ = nullptr;
    MainWindow* window_ = nullptr;

    // The copy in the program's data folder, as against UserCopy under the per-user folder.
    QString DataCopy() const { return work_->filePath("data/config/proxys.xml"); }
    QString UserCopy() const { return g_config.dataDir + "/config/proxys.xml"; }
    QTreeView* Tree() const { return window_->findChild<QTreeView*>("proxyList"); }
    QComboBox* Box() const { return window_->findChild<QComboBox*>("countryBox"); }
    QAbstractItemModel* List() const { return Tree()->model(); }
    int RowCount() const { return List()->rowCount(); }
    QVariant Cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return List()->index(row, column).data(role);
    }
    // Column 0 carries the whole record under RecordRole, which lets checks reach fields the cells
    // don't show.
    ServerRecord RecordAt(int row) const { return Cell(row, 0, ServerListModel::RecordRole).value<ServerRecord>(); }

    void Serve(HttpTestServer* server, const char* path, const QString& body, int status = 200)
    {
        server->route(QString::fromLatin1(path), HttpTestServer::Reply::body(body.toUtf8(), status));
    }

    // Column 1 reads "country,city,ip" for each row, the same form LocationsOf builds from
    // entries.
    QStringList Locations() const
    {
        QStringList texts;
        for (int i = 0; i < RowCount(); ++i)
            texts << Cell(i, 1).toString();
        return texts;
    }

    QStringList Countries() const
    {
        QStringList texts;
        for (int i = 0; i < Box()->count(); ++i)
            texts << Box()->itemText(i);
        return texts;
    }

    // Counts boxes with the failure title, but returns -1 if any such box differs in text, buttons
    // or kind, so a wrong box fails a count comparison.
    int FailureBoxes() const
    {
        int count = 0;
        for (const modalboxes::Request& request : boxes_->requests()) {
            if (request.title == QLatin1String(kFailureTitle)) {
                if (request.text != QLatin1String(kFailureText) || request.buttons != QMessageBox::Ok
                    || request.kind != modalboxes::Request::Information)
                    return -1;
                ++count;
            }
        }
        return count;
    }

    static QStringList LocationsOf(const XmlEntryList& entries)
    {
        QStringList texts;
        for (const XmlEntry& entry : entries)
            texts << entry.value("country") + "," + entry.value("city") + "," + entry.value("ip");
        return texts;
    }

    void UseSecondSourceOnly(const QString& base)
    {
        qputenv("TARNWICK_LIST_HOSTS", (first_->url("/one") + " " + base).toUtf8());
    }

private slots:
    void init()
    {
        work_ = new QTemporaryDir;
        QVERIFY(work_->isValid());
        QVERIFY(QDir().mkpath(work_->filePath("data/config")));
        // The temporary folder acts as the program's folder, so data/config under it is the
        // data-folder copy.
        SetProgramFolder(work_->path());
        g_config.dataDir = work_->filePath("user");
        g_config.debugMode = false;
        QVERIFY(QDir().mkpath(g_config.dataDir + "/config"));
        // Settings come from the temporary per-user folder, so no test reads or writes real
        // settings.
        g_settings.Load(g_config.dataDir + "/appconfig.xml");

        first_ = new HttpTestServer;
        second_ = new HttpTestServer;
        QVERIFY(first_->start());
        QVERIFY(second_->start());
        // Sources are separated by spaces. The doubled space and the first host's trailing slash
        // still give requests for exactly kFirstPath, as usableFirstSource checks.
        qputenv("TARNWICK_LIST_HOSTS", (first_->url("/one/") + "  " + second_->url("/two")).toUtf8());
        // Created before the window, so boxes shown during a load are answered and recorded
        // instead of blocking.
        boxes_ = new ModalBoxAnswerer;

        window_ = new MainWindow;
        QVERIFY(window_->HasShareData());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        delete window_;
        delete boxes_;
        delete first_;
        delete second_;
        SetProgramFolder(QString());
        delete work_;
        qunsetenv("TARNWICK_LIST_HOSTS");
    }

    void usableFirstSource()
    {
        // The hidden Peru server is dropped. Countries appear in first-seen order after "Any
        // Country", and Canada only once.
        const XmlEntryList servers { Server("Canada", "Toronto", "1.1.1.1"), Server("Japan", "Tokyo", "2.2.2.2"),
            With(Server("Peru", "Lima", "3.3.3.3"), "hide", "1"), Server("Canada", "Ottawa", "4.4.4.4") };
        Serve(first_, kFirstPath, ServerListXml(servers));
        Serve(second_, kSecondPath, ServerListXml({ Server("Chile", "Santiago", "5.5.5.5") }));

        window_->LoadServerList();
        QCOMPARE(
            Locations(), QStringList({ "Canada,Toronto,1.1.1.1", "Japan,Tokyo,2.2.2.2", "Canada,Ottawa,4.4.4.4" }));
        QCOMPARE(Countries(), QStringList({ "Any Country", "Canada", "Japan" }));
        QCOMPARE(Box()->currentIndex(), 0);
        QCOMPARE(first_->requests().size(), 1);
        QCOMPARE(first_->requests().at(0).method, QByteArray("GET"));
        QCOMPARE(first_->requests().at(0).target, QByteArray(kFirstPath));
        // A usable first list means the second source is never asked.
        QCOMPARE(second_->requests().size(), 0);
        QCOMPARE(FailureBoxes(), 0);

        // Each row carries its record, and column 4 is left for the figures.
        QCOMPARE(RecordAt(1).city, QStringLiteral("Tokyo"));
        // Column 4 has no display data.
        QVERIFY(!Cell(1, 4).isValid());
    }

    // A folder the program was started from is not the program's: a list
    // lying there is never read.
    void listInTheCurrentDirectoryIsIgnored()
    {
        // A list planted where the working directory points must not be read: only the downloaded
        // rows appear.
        QTemporaryDir foreign;
        QVERIFY(QDir().mkpath(foreign.filePath("data/config")));
        QVERIFY(WriteFile(
            foreign.filePath("data/config/proxys.xml"), ServerListXml({ Server("Nowhere", "Planted", "6.6.6.6") })));
        const XmlEntryList downloaded = NumberedServers("Peru", 3);
        Serve(first_, kFirstPath, ServerListXml(downloaded));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(foreign.path()));
        window_->LoadServerList();
        // The working directory is restored before any check, so a failing compare can't leave it
        // changed for later tests.
        QDir::setCurrent(before);
        QCOMPARE(Locations(), LocationsOf(downloaded));
    }

    void localCopyComesFirst()
    {
        const XmlEntry shared = Server("Japan", "Tokyo", "2.2.2.2");
        const XmlEntryList local { Server("Canada", "Toronto", "1.1.1.1"), shared };
        // The shared server is in both lists and shows twice, since nothing is merged away: 2
        // local plus 10 downloaded gives 12 rows.
        const XmlEntryList downloaded = NumberedServers("Peru", 9) << shared;
        QVERIFY(WriteFile(DataCopy(), ServerListXml(local)));
        Serve(first_, kFirstPath, ServerListXml(downloaded));

        window_->LoadServerList();
        QCOMPARE(Locations(), LocationsOf(local) + LocationsOf(downloaded));
        QCOMPARE(RowCount(), 12);
        QCOMPARE(Countries(), QStringList({ "Any Country", "Canada", "Japan", "Peru" }));
        QCOMPARE(FailureBoxes(), 0);
    }

    void uselessFirstSourceFallsThrough_data()
    {
        // Each row is a first-source answer that must count as useless, sending the load on to the
        // second source.
        QTest::addColumn<QString>("firstBody");
        QTest::addColumn<int>("firstStatus");

        const XmlEntry ca = Server("Canada", "Toronto", "1.1.1.1");
        QTest::newRow("HTML error page") << HtmlErrorPage() << 404;
        // Only a success counts, whatever the body says.
        QTest::newRow("a list under 503") << ServerListXml({ Server("Nowhere", "Errortown", "9.9.9.9") }) << 503;
        // " 1 " hides like "1", and an empty country also removes a row; with no row left, the
        // list is useless.
        QTest::newRow("all hidden or without country")
            << ServerListXml({ With(ca, "hide", "1"), With(ca, "hide", " 1 "), With(ca, "country", "") }) << 200;
        QTest::newRow("not well-formed") << QStringLiteral("<Array><Element><country>A</country>") << 200;
        QTest::newRow("empty body") << QString() << 200;
        // Nine nested levels, each repeating the previous one ten times over a 10-character
        // entity. The document must count as useless so the second source is used.
        QString bomb = "<?xml version=\"1.0\"?><!DOCTYPE Array [<!ENTITY a \"aaaaaaaaaa\">";
        for (int i = 1; i < 10; ++i)
            bomb += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">")
                        .arg(i)
                        .arg(i == 1 ? QString() : QString::number(i - 1));
        bomb += "]><Array><Element><country>&a9;</country></Element></Array>";
        QTest::newRow("entity bomb") << bomb << 200;
        // 30 MB of well-formed servers.
        const QString element = ServerListXml({ ca }).section("<Array>", 1).section("</Array>", 0, 0);
        QString big = "<Array>";
        while (big.size() < 30 * 1000 * 1000)
            big += element;
        QTest::newRow("30 MB document") << big + "</Array>" << 200;
        // 5000 bytes of 0x7f, with no markup at all.
        QTest::newRow("binary garbage") << QString::fromLatin1(QByteArray(5000, '\x7f')) << 200;
    }

    void uselessFirstSourceFallsThrough()
    {
        QFETCH(QString, firstBody);
        QFETCH(int, firstStatus);
        Serve(first_, kFirstPath, firstBody, firstStatus);
        const XmlEntryList servers { Server("Chile", "Santiago", "5.5.5.5"), Server("Peru", "Lima", "6.6.6.6") };
        Serve(second_, kSecondPath, ServerListXml(servers));

        window_->LoadServerList();
        // Whatever the first source did, each source is asked exactly once, the second's list is
        // shown, and no failure box appears.
        QCOMPARE(first_->requests().size(), 1);
        QCOMPARE(second_->requests().size(), 1);
        QCOMPARE(second_->requests().at(0).target, QByteArray(kSecondPath));
        QCOMPARE(Locations(), LocationsOf(servers));
        QCOMPARE(FailureBoxes(), 0);
    }

    void bothSourcesUseless_data()
    {
        QTest::addColumn<bool>("userCopy");
        QTest::addColumn<bool>("emptyDataCopy");
        QTest::newRow("no local copy") << false << false;
        QTest::newRow("per-user copy") << true << false;
        // An empty copy in the data folder doesn't hide the per-user copy: its rows still show.
        QTest::newRow("empty data-folder copy, per-user copy") << true << true;
    }

    void bothSourcesUseless()
    {
        QFETCH(bool, userCopy);
        QFETCH(bool, emptyDataCopy);
        const XmlEntryList saved { Server("Canada", "Toronto", "1.1.1.1"),
            With(Server("Japan", "Tokyo", "2.2.2.2"), "hide", "1"), Server("Peru", "Lima", "3.3.3.3") };
        if (userCopy)
            QVERIFY(WriteFile(UserCopy(), ServerListXml(saved)));
        if (emptyDataCopy)
            QVERIFY(WriteFile(DataCopy(), QString()));
        // Both sources refuse connections, so neither gives anything.
        qputenv("TARNWICK_LIST_HOSTS",
            (HttpTestServer::refusingUrl("/one") + " " + HttpTestServer::refusingUrl("/two")).toUtf8());

        window_->LoadServerList();
        QCOMPARE(FailureBoxes(), 1);
        if (userCopy) {
            // The saved per-user list shows, minus its hidden Japan row.
            QCOMPARE(Locations(), QStringList({ "Canada,Toronto,1.1.1.1", "Peru,Lima,3.3.3.3" }));
            QCOMPARE(Countries(), QStringList({ "Any Country", "Canada", "Peru" }));
        } else {
            QCOMPARE(RowCount(), 0);
            QCOMPARE(Countries(), QStringList({ "Any Country" }));
        }
        // Nothing was received: the next load tries again.
        window_->LoadServerList();
        QCOMPARE(FailureBoxes(), 2);
    }

    void dataFolderCopyWinsOverPerUserCopy()
    {
        QVERIFY(WriteFile(DataCopy(), ServerListXml({ Server("Canada", "Toronto", "1.1.1.1") })));
        QVERIFY(WriteFile(UserCopy(), ServerListXml({ Server("Japan", "Tokyo", "2.2.2.2") })));
        Serve(first_, kFirstPath, ServerListXml({ Server("Peru", "Lima", "3.3.3.3") }));
        window_->LoadServerList();
        // The data-folder copy is used and the per-user copy is ignored; the download is still
        // added after it.
        QCOMPARE(Locations(), QStringList({ "Canada,Toronto,1.1.1.1", "Peru,Lima,3.3.3.3" }));
    }

    void keptTextIsReused()
    {
        Serve(first_, kFirstPath, ServerListXml({ Server("Peru", "Lima", "3.3.3.3") }));
        window_->LoadServerList();
        QCOMPARE(first_->requests().size(), 1);

        // The local copy is read again; the download is not repeated.
        QVERIFY(WriteFile(DataCopy(), ServerListXml({ Server("Canada", "Toronto", "1.1.1.1") })));
        // The new route is never fetched: the second load reads the local copy again but reuses
        // the text already downloaded, so no progress dialog appears either.
        Serve(first_, kFirstPath, ServerListXml({ Server("Chile", "Santiago", "5.5.5.5") }));
        DialogWatcher dialogs;
        window_->LoadServerList();
        QVERIFY(!dialogs.seen);
        QCOMPARE(first_->requests().size(), 1);
        QCOMPARE(second_->requests().size(), 0);
        QCOMPARE(Locations(), QStringList({ "Canada,Toronto,1.1.1.1", "Peru,Lima,3.3.3.3" }));
        QCOMPARE(Countries(), QStringList({ "Any Country", "Canada", "Peru" }));
    }

    void errorPagesAreNotKept()
    {
        // Error pages are nothing received: the next load downloads again.
        Serve(first_, kFirstPath, HtmlErrorPage(), 500);
        // Error statuses on both sources give a failure box, and nothing is kept.
        Serve(second_, kSecondPath, HtmlErrorPage(), 404);
        window_->LoadServerList();
        QCOMPARE(FailureBoxes(), 1);

        const XmlEntryList servers { Server("Peru", "Lima", "6.6.6.6") };
        Serve(first_, kFirstPath, ServerListXml(servers));
        window_->LoadServerList();
        // The second load asks the first source again, gets a list, and shows no new box.
        QCOMPARE(first_->requests().size(), 2);
        QCOMPARE(FailureBoxes(), 1);
        QCOMPARE(Locations(), LocationsOf(servers));
    }

    void uselessTextIsKeptToo()
    {
        // A useless list that came as a success is kept: no later
        // download, and a single failure message.
        const QString useless = QStringLiteral("<Array><Element><country>A</country>");
        Serve(first_, kFirstPath, useless);
        Serve(second_, kSecondPath, useless);
        DialogWatcher dialogs;
        window_->LoadServerList();
        // The first load downloads and shows a progress dialog while it does.
        QVERIFY(dialogs.seen);
        QCOMPARE(FailureBoxes(), 1);

        dialogs.seen = false;
        window_->LoadServerList();
        QVERIFY(!dialogs.seen);
        // Two requests in all, both from the first load: the kept text serves the second.
        QCOMPARE(first_->requests().size() + second_->requests().size(), 2);
        QCOMPARE(FailureBoxes(), 1);
        QCOMPARE(RowCount(), 0);
    }

    // A first source that accepts and then says nothing gives way to the
    // second once the stall limit (shortened here) has passed.
    void stalledFirstSourceFallsThrough()
    {
        // A short stall limit for this load only, reset right after it so that no failed check can
        // leave it in force for later tests.
        SetDownloadStallMs(300);
        // The source accepts the connection and never replies.
        first_->route(QString::fromLatin1(kFirstPath), HttpTestServer::Reply::noAnswer());
        const XmlEntryList servers { Server("Chile", "Santiago", "5.5.5.5") };
        Serve(second_, kSecondPath, ServerListXml(servers));
        window_->LoadServerList();
        SetDownloadStallMs(0);
        QCOMPARE(first_->requests().size(), 1);
        QCOMPARE(Locations(), LocationsOf(servers));
        QCOMPARE(FailureBoxes(), 0);
    }

    void rowContents()
    {
        QTemporaryDir flags;
        QImage flag(60, 36, QImage::Format_RGB32);
        flag.fill(Qt::blue);
        // The flag is saved in the data folder, where the "image" field ca.png is looked up.
        QVERIFY(flag.save(work_->filePath("data/config/ca.png")));

        // Port "70000" doesn't fit 16 bits: the record's port is 70000 - 65536 = 4464, while
        // Value("port") keeps the raw text.
        const XmlEntry ca = With(Server("Canada", "Toronto", "1.1.1.1", "70000"), "image", "ca.png");
        // The first element uses a capitalized Country tag with padding and a host instead of an
        // ip; it still shows as "Canada". Of the rows from the list builder, only hide " 1 " is
        // hidden: "01" and "true" are shown, and an empty country stays in a list that has other
        // rows.
        const QString list = QStringLiteral("<Array><Element><Country>  Canada  </Country><city>Toronto</city>"
                                            "<host>ca.example.net</host><port>1080</port><tag>CA</tag></Element>")
            + ServerListXml({ ca, With(ca, "country", ""), With(ca, "hide", " 1 "), With(ca, "hide", "01"),
                                With(ca, "hide", "true"), With(ca, "country", "CANADA") })
                  .section("<Array>", 1);
        Serve(first_, kFirstPath, list);
        window_->LoadServerList();

        QCOMPARE(Locations(),
            QStringList({ "Canada,Toronto,ca.example.net", "Canada,Toronto,1.1.1.1", ",Toronto,1.1.1.1",
                "Canada,Toronto,1.1.1.1", "Canada,Toronto,1.1.1.1", "CANADA,Toronto,1.1.1.1" }));
        // Countries are told apart by case, so "Canada" and "CANADA" are separate, and the empty
        // one is listed too.
        QCOMPARE(Countries(), QStringList({ "Any Country", "Canada", "", "CANADA" }));

        // A host-only row has no IPv4 address and, with no image field, no flag.
        QVERIFY(!RecordAt(0).hasIpv4);
        QVERIFY(!Cell(0, 0, Qt::DecorationRole).isValid());

        const ServerRecord record = RecordAt(1);
        QCOMPARE(record.port, quint16(4464));
        QCOMPARE(record.Value("image"), work_->filePath("data/config/ca.png"));
        QCOMPARE(record.Value("port"), QStringLiteral("70000"));
        QCOMPARE(Cell(1, 0).toString(), QStringLiteral("CA"));
        QCOMPARE(Cell(1, 2).toString(), QStringLiteral("8"));
        // The 60×36 flag is offered as an icon of 25×15.
        QCOMPARE(Cell(1, 0, Qt::DecorationRole).value<QIcon>().availableSizes().value(0), QSize(25, 15));
        QCOMPARE(Cell(1, 0, Qt::FontRole).value<QFont>(), QFont("Arial", 11));
        QCOMPARE(Cell(1, 1, Qt::FontRole).value<QFont>(), QFont("Arial", 10));

        // Its bar at the list's strength, its button the connect look.
        QCOMPARE(Cell(1, 2, ServerListModel::BarRole).value<BarState>(), (BarState { 0, 100, 50 }));
        // The Connect cell has no text; its state is read through ConnectedRole.
        QVERIFY(!Cell(1, 3).isValid());
        QCOMPARE(Cell(1, 3, ServerListModel::ConnectedRole), QVariant(false));
    }

    void treeLook()
    {
        QTreeView* tree = Tree();
        QCOMPARE(tree->styleSheet(), QStringLiteral("QTreeView::item#proxyList{height:30px;font-size: 20px;}"));
        QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(tree->iconSize(), QSize(25, 18));
        QVERIFY(!tree->isSortingEnabled());
        // Sorting is off on the view itself; clicks on this header class do the sorting, as the
        // following tests show.
        QCOMPARE(QByteArray(tree->header()->metaObject()->className()), QByteArray("CSortHeaderView"));
        QVERIFY(!tree->header()->isSortIndicatorShown());
        const QStringList titles { "Country", "Location / IP", "Signal Strength", "Connect", "Connectivity" };
        const QList<int> widths { 100, 295, 100, 103, 5 };
        QCOMPARE(List()->columnCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(List()->headerData(i, Qt::Horizontal).toString(), titles.at(i));
            QCOMPARE(tree->columnWidth(i), widths.at(i));
        }
    }

    void locationTitleSortsAndButtonsFollow()
    {
        Serve(first_, kFirstPath, ServerListXml(NumberedServers("Canada", 10000)));
        window_->LoadServerList();
        QCOMPARE(RowCount(), 10000);
        QHeaderView* header = Tree()->header();
        const QPoint title(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);

        // Clicks on the location title alternate: descending first, then ascending, then
        // descending again.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(Cell(0, 1).toString(), QStringLiteral("Canada,City09999,10.0.39.15"));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(Cell(0, 1).toString(), QStringLiteral("Canada,City00000,10.0.0.0"));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(Cell(0, 1).toString(), QStringLiteral("Canada,City09999,10.0.39.15"));

        // Row 9,000 in the sorted list: the button in its "Connect" cell
        // connects its own server. The click's first step puts the country
        // filter back on all countries.
        QVERIFY(RegisterRedirectModule());
        const QModelIndex row = List()->index(8999, 3);
        // Row 8999 of the descending list is number 9999 - 8999 = 1000, and 1000 = 3 × 256 + 232
        // gives 10.0.3.232.
        QCOMPARE(Cell(8999, 1).toString(), QStringLiteral("Canada,City01000,10.0.3.232"));
        // Scrolled into view and laid out, so visualRect gives the row's real place before the
        // click.
        Tree()->scrollTo(row);
        QCoreApplication::processEvents();
        // Canada is chosen first, so the click can be seen setting the filter back to index 0.
        Box()->setCurrentIndex(1);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(row).center());
        QCOMPARE(Box()->currentIndex(), 0);
        QVERIFY(Cell(8999, 3, ServerListModel::ConnectedRole).toBool());
        int connected = 0;
        // Exactly one row may show as connected after the click.
        for (int i = 0; i < RowCount(); ++i)
            connected += Cell(i, 3, ServerListModel::ConnectedRole).toBool() ? 1 : 0;
        QCOMPARE(connected, 1);
        // A second click on it disconnects.
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(row).center());
        QVERIFY(!Cell(8999, 3, ServerListModel::ConnectedRole).toBool());
    }

    void titlesWithoutDifferencesKeepTheOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("Signal Strength") << 2;
        QTest::newRow("Connect") << 3;
    }

    void titlesWithoutDifferencesKeepTheOrder()
    {
        QFETCH(int, column);
        // Every row has the same strength and none is connected, so clicks on these titles must
        // leave the load order as it was.
        const XmlEntryList servers { Server("Peru", "Lima", "3.3.3.3"), Server("Canada", "Toronto", "1.1.1.1"),
            Server("Japan", "Tokyo", "2.2.2.2") };
        Serve(first_, kFirstPath, ServerListXml(servers));
        window_->LoadServerList();
        QHeaderView* header = Tree()->header();
        const QPoint title(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(Locations(), LocationsOf(servers));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(Locations(), LocationsOf(servers));
    }

    void countryFilterSetting()
    {
        Serve(first_, kFirstPath,
            ServerListXml({ Server("Canada", "Toronto", "1.1.1.1"), Server("Japan", "Tokyo", "2.2.2.2") }));
        // Saved before the load, as a previous run would have left it.
        g_settings.Set(settingkeys::kCountryFilter, "Japan");
        QVERIFY(g_settings.Save());

        // The load refills the list without touching the stored choice, so
        // the restore that follows finds the previous run's country.
        window_->LoadServerList();
        QCOMPARE(g_settings.Value(settingkeys::kCountryFilter), QStringLiteral("Japan"));
        window_->LoadServerList();
        QCOMPARE(g_settings.Value(settingkeys::kCountryFilter), QStringLiteral("Japan"));
        CVars onDisk(g_settings.Path());
        QCOMPARE(onDisk.Value(settingkeys::kCountryFilter), QStringLiteral("Japan"));

        // A choice by the user is stored and saved at once; all rows stay.
        Box()->setCurrentIndex(1);
        QCOMPARE(g_settings.Value(settingkeys::kCountryFilter), QStringLiteral("Canada"));
        QCOMPARE(CVars(g_settings.Path()).Value(settingkeys::kCountryFilter), QStringLiteral("Canada"));
        for (int i = 0; i < RowCount(); ++i)
            QVERIFY(!Tree()->isRowHidden(i, QModelIndex()));
        QCOMPARE(RowCount(), 2);

        // Not while the window is being built: filling its boxes stores
        // nothing, neither the country nor the change interval.
        g_settings.Set(settingkeys::kChangeTime, QStringLiteral("5"));
        QVERIFY(g_settings.Save());
        delete window_;
        window_ = new MainWindow;
        QVERIFY(window_->HasShareData());
        QCOMPARE(g_settings.Value(settingkeys::kCountryFilter), QStringLiteral("Canada"));
        QCOMPARE(g_settings.Value(settingkeys::kChangeTime), QStringLiteral("5"));
        QCOMPARE(CVars(g_settings.Path()).Value(settingkeys::kCountryFilter), QStringLiteral("Canada"));
        QCOMPARE(CVars(g_settings.Path()).Value(settingkeys::kChangeTime), QStringLiteral("5"));
        // Built, the window stores a choice again.
        window_->LoadServerList();
        // Index 2 is Japan; once the window is built and loaded, a user's choice is saved to disk
        // again.
        Box()->setCurrentIndex(2);
        QCOMPARE(CVars(g_settings.Path()).Value(settingkeys::kCountryFilter), QStringLiteral("Japan"));
    }

    void hugeFieldsAndAnyScript()
    {
        // 100000 copies of one Cyrillic letter, used as city, tag and country.
        const QString huge(100000, QChar(0x0416));
        const XmlEntryList servers { With(With(Server("日本", "東京", "1.1.1.1"), "city", huge), "tag", huge),
            Server("مصر", "القاهرة", "2.2.2.2", "-99999999999999999999"),
            With(Server(huge, "x", "3.3.3.3"), "strength", "1e9") };
        Serve(first_, kFirstPath, ServerListXml(servers));
        window_->LoadServerList();
        QCOMPARE(RowCount(), 3);
        QCOMPARE(Countries().mid(0, 3), QStringList({ "Any Country", "日本", "مصر" }));
        QCOMPARE(RecordAt(0).city, huge);
        // A port far below zero reads as 0, and a strength of "1e9" gives a bar value of 0.
        QCOMPARE(RecordAt(1).port, quint16(0));
        QCOMPARE(RecordAt(2).bar.value, 0);
        // Painting and sorting such rows stays possible.
        Tree()->sortByColumn(1, Qt::DescendingOrder);
        // Sorting and then grabbing the window paints every kind of row without failing.
        QVERIFY(!window_->grab().isNull());
    }
};

QTEST_MAIN(TestMainWindowServers)
#include "test_mainwindowservers.moc"
