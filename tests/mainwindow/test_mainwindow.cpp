// The main window: its form, its look in and out of debug mode, the tray,
// minimising and closing.
#include "globalconfig.h"
#include "mainwindow.h"
#include "platformhelpers.h"
#include "programfolder.h"
#include "sharedobjects.h"
#include "modalboxanswerer.h"

#include "contract/names.h"
#include "contract/sharedata.h"

#include "platform/platform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QLabel>
#include <QtTest>

// A plain QObject rather than a TickClockTest, since these checks never move the tick clock.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // debugButtonsOnlyInDebugMode changes debugMode, so every test starts again from the
        // defaults with debug off.
        SetConfigDefaults();
        g_config.debugMode = false;
    }

    void formHasItsNamesGeometryAndTexts_data()
    {
        // Each row names a widget, the rectangle it must take inside the central widget, and its
        // text. An empty text is not checked.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("startBtn") << "startBtn" << QRect(520, 63, 111, 61) << QString();
        QTest::newRow("label_3") << "label_3" << QRect(277, 86, 81, 16) << "Change Every:";
        QTest::newRow("label_2") << "label_2" << QRect(20, 86, 71, 16) << "Connect To:";
        QTest::newRow("countryBox") << "countryBox" << QRect(94, 83, 161, 22) << QString();
        QTest::newRow("flagLabel") << "flagLabel" << QRect(10, 3, 101, 75) << QString();
        QTest::newRow("autostartBox") << "autostartBox" << QRect(414, 28, 211, 20) << "Start Tarnwick at login";
        QTest::newRow("changeBox") << "changeBox" << QRect(360, 84, 151, 22) << QString();
        QTest::newRow("top_menu") << "top_menu" << QRect(400, 0, 231, 20) << QString();
        QTest::newRow("currentLabel") << "currentLabel" << QRect(110, 18, 261, 41) << QString();
        QTest::newRow("tabMain") << "tabMain" << QRect(0, 130, 641, 291) << QString();
        QTest::newRow("testBtn") << "testBtn" << QRect(270, 50, 51, 23) << "test";
        QTest::newRow("installBtn") << "installBtn" << QRect(330, 50, 51, 23) << "install";
        QTest::newRow("uninstallBtn") << "uninstallBtn" << QRect(390, 50, 51, 23) << "uninst";
        QTest::newRow("logBtn") << "logBtn" << QRect(210, 50, 51, 23) << "logs";
    }

    void formHasItsNamesGeometryAndTexts()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* widget = window.findChild<QWidget*>(name);
        QVERIFY(widget);
        // Where the form puts it in the window's area, whichever panel or
        // layout holds it.
        QCOMPARE(QRect(widget->mapTo(window.centralWidget(), QPoint()), widget->size()), geometry);
        // Widgets with no text in the table, such as the boxes and the flag, are checked by their
        // place alone.
        if (!text.isEmpty())
            QCOMPARE(widget->property("text").toString(), text);
    }

    // The window opens at the form's size with the tabs where the form has
    // them (the end-to-end tests click there); enlarged, the list grows.
    void opensAtTheFormSizeAndGrows()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QWidget*>("tabMain");
        QVERIFY(tabs);
        // 643 by 447 is the form's size, and the tabs start at y 130.
        QCOMPARE(window.size(), QSize(643, 447));
        QCOMPARE(tabs->geometry(), QRect(0, 130, 641, 291));
        window.resize(800, 600);
        QTRY_COMPARE(window.size(), QSize(800, 600));
        QCOMPARE(tabs->y(), 130);
        // The window grew by 157 by 153, so the list must take most of that growth in both
        // directions.
        QVERIFY(tabs->height() > 291 + 100);
        QVERIFY(tabs->width() > 641 + 100);
        window.resize(300, 200); // never below the form's size
        // A resize goes through the event loop, hence QTRY. The window keeps at least its minimum
        // size.
        QTRY_VERIFY(window.width() >= 643 && window.height() >= 447);
    }

    // Before anything is connected, the flag is the disconnected one, not
    // the green connected shield.
    void loadingShowsTheDisconnectedFlag()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        auto* flag = window.findChild<QLabel*>("flagLabel");
        QVERIFY(flag);
        // The window is never shown: the flag is set while the window is built.
        const QPixmap shown = flag->pixmap(Qt::ReturnByValue);
        QVERIFY(!shown.isNull());
        const QPixmap disconnected(ProgramFile(QStringLiteral("data/images/flag_disconnect.png")));
        QVERIFY(!disconnected.isNull());
        // The reference is scaled to the label's size, keeping its aspect ratio. The shown image
        // is converted to the reference's format so that only the pixels are compared.
        const QImage expected
            = disconnected.scaled(flag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
        QCOMPARE(shown.toImage().convertToFormat(expected.format()), expected);
    }

    // The tray's Restore brings a minimised (or hidden) window back
    // normal, not just shown and still minimised.
    void trayRestoreUnminimises()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        // A platform may hide a minimised window instead, so either state counts.
        QTRY_VERIFY(window.isMinimized() || !window.isVisible());
        window.findChild<QAction*>(QStringLiteral("restoreAction"))->trigger();
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }

    void windowOpensAtItsDesignSize()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        QCOMPARE(window.size(), QSize(643, 447));
        // The starting and minimum sizes are the same, so the window can grow but never shrink
        // below the form.
        QCOMPARE(window.minimumSize(), QSize(643, 447));
        QVERIFY(window.maximumSize().height() > 447);
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("Tarnwick ")));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabMain"));
        QCOMPARE(tabs->currentWidget(), window.findChild<QWidget*>(QStringLiteral("tabServers")));
        QCOMPARE(tabs->tabPosition(), QTabWidget::South);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("speedLabel"))->text(), QStringLiteral(" 0 KB/s "));
        auto* changeBox = window.findChild<QComboBox*>(QStringLiteral("changeBox"));
        QCOMPARE(changeBox->count(), 9);
        QCOMPARE(changeBox->itemText(6), QStringLiteral("Every 2 hours "));
        // The shown text and the stored item data are read separately, so both are fixed.
        QCOMPARE(changeBox->itemData(8).toInt(), 720);
        auto* connections = window.findChild<QTreeWidget*>(QStringLiteral("connectionList"));
        QCOMPARE(connections->headerItem()->text(4), QStringLiteral("Detail"));
        QCOMPARE(connections->columnWidth(0), 160);
    }

    // A login start that cannot be written is said, and the box goes back
    // to what really is set.
    void failedLoginStartIsSaidAndUnticked()
    {
        // The folder of the login start entry, taken from the platform's path for that entry.
        const QString folder
            = QFileInfo(QString::fromStdString(platform::AutoStartLocation(g_config.appname.toStdString()))).path();
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        // A file that takes the folder's name makes every write of the entry fail.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
        blocker.close();
        ModalBoxAnswerer boxes;
        MainWindow window;
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("autostartBox"));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        // Boxes raised while the window was built are cleared, so only the one from the tick is
        // counted.
        boxes.clearRequests();

        box->setChecked(true);

        // The checks run straight after setChecked(), so the write, its message box and the untick
        // all happen inside that call.
        QVERIFY(!box->isChecked());
        QVERIFY(!IsAutoStart(g_config.appname));
        QCOMPARE(boxes.requests().size(), 1);
        QCOMPARE(boxes.requests().at(0).title, QStringLiteral("Start at login not changed"));
        // The message must name the folder. If it does not, its text is printed.
        QVERIFY2(boxes.requests().at(0).text.contains(folder), qPrintable(boxes.requests().at(0).text));
        // Removes the blocking file so that later tests can write the entry.
        QVERIFY(QFile::remove(folder));
    }

    // Showing the stored login start writes nothing: an entry the user
    // made for another copy of the program stays as it is.
    void openingTheWindowLeavesTheLoginStartAlone()
    {
        const QString entry = QString::fromStdString(platform::AutoStartLocation(g_config.appname.toStdString()));
        // An entry that points at another program path, standing in for one the user made.
        QVERIFY(SetAutoStart(g_config.appname, QStringLiteral("/opt/another/tarnwick")));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(before.contains("/opt/another/tarnwick"));
        {
            ModalBoxAnswerer boxes;
            MainWindow window;
            QVERIFY(window.findChild<QCheckBox*>(QStringLiteral("autostartBox"))->isChecked());
            QVERIFY(boxes.requests().isEmpty());
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        // Removes the entry so it does not carry into later tests.
        QVERIFY(RemoveAutoStart(g_config.appname));
    }

    void debugButtonsOnlyInDebugMode_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::newRow("normal") << false;
        QTest::newRow("debug") << true;
    }

    void debugButtonsOnlyInDebugMode()
    {
        QFETCH(bool, debug);
        // Set before the window is made, because the window reads it while it is built.
        g_config.debugMode = debug;
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        for (const char* name : { "testBtn", "installBtn", "uninstallBtn", "logBtn" })
            QCOMPARE(window.findChild<QWidget*>(QLatin1String(name))->isVisible(), debug);
        // The window also publishes the mode in the shared block's debugFlag.
        QCOMPARE(GetShareData(true)->debugFlag, quint8(debug ? 1 : 0));
    }

    void handleIsPublished()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        // Building the window is enough to publish its handle in the shared block.
        QVERIFY(GetShareData(true)->hwndMain != 0);
        QCOMPARE(GetShareData(true)->state, quint8(2));
    }

    void trayMenuHasItsFiveActions()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        QStringList texts;
        // Separators become "|", so the menu's order, separators included, is compared as one
        // list.
        for (QAction* action : window.findChild<QMenu*>(QStringLiteral("trayMenu"))->actions())
            texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(texts, (QStringList { "&Connect", "&Change IP", "|", "Homepage", "&Restore", "|", "&Quit" }));
        QCOMPARE(window.findChild<QSystemTrayIcon*>()->toolTip(), QStringLiteral("Tarnwick"));
    }

    void trayToolTipShowsDetailOnlyWhileConnected()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.UpdateTrayToolTip(QStringLiteral("status"), QStringLiteral("detail"));
        // Not connected, so only the status line shows.
        QCOMPARE(window.TrayToolTip(), QStringLiteral("status"));
        contract::StoreConnected(*GetShareData(true), true);
        window.UpdateTrayToolTip(QString(), QString()); // empty texts keep the lines
        // Once connected, the kept detail follows the status after a CRLF.
        QCOMPARE(window.TrayToolTip(), QStringLiteral("status\r\ndetail"));
        contract::StoreConnected(*GetShareData(true), false);
    }

    void closingWhileConnected_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("ok") << int(QMessageBox::Ok) << true;
    }

    void closingWhileConnected()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        contract::StoreConnected(*GetShareData(true), true);
        const quint32 handle = GetShareData(true)->hwndMain;

        // The answer is queued before close(), because the question is modal and would otherwise
        // wait for a user.
        boxes.enqueue(QMessageBox::StandardButton(answer));
        window.close();

        QCOMPARE(boxes.requests().size(), 1);
        QCOMPARE(boxes.requests().at(0).title, QStringLiteral("Are you sure you want to quit?"));
        QCOMPARE(boxes.requests().at(0).defaultButton, QMessageBox::Ok);
        QCOMPARE(window.isVisible(), !closes);
        // A confirmed close disconnects and withdraws the handle from the shared block. A
        // cancelled one leaves both as they were.
        QCOMPARE(GetShareData(true)->connected, quint8(closes ? 0 : 1));
        QCOMPARE(GetShareData(true)->hwndMain, closes ? 0u : handle);
        // The tray icon goes with the session.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChild<QSystemTrayIcon*>() == nullptr, closes);
        // Resets the process-wide connected flag for the next test.
        contract::StoreConnected(*GetShareData(true), false);
    }

    void closingWhileDisconnectedAsksNothing()
    {
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        window.close();
        QVERIFY(boxes.requests().isEmpty());
        QVERIFY(!window.isVisible());
        // Even when nothing is asked, closing withdraws the published handle.
        QCOMPARE(GetShareData(true)->hwndMain, 0u);
    }

    void minimisingWithoutATrayKeepsTheWindowReachable()
    {
        // The offscreen platform has no system tray, like a plain GNOME session.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        window.setWindowState(Qt::WindowMinimized);
        QTest::qWait(50);
        // After a short wait the window must still be visible: with no tray to bring it back,
        // minimising must not hide it.
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
