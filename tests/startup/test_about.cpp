// The About window closes as a user expects: with Escape, with its visible
// close button, and it opens over the window it belongs to.
#include "splashwnd.h"

#include <QToolButton>
#include <QtTest>

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void escapeCloses()
    {
        QWidget owner;
        owner.setGeometry(200, 150, 640, 480);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        CSplashWnd* about = CSplashWnd::ShowAbout(&owner);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!about->isVisible());
    }

    void closeButtonIsVisibleAndCloses()
    {
        QWidget owner;
        owner.setGeometry(200, 150, 640, 480);
        owner.show();
        CSplashWnd* about = CSplashWnd::ShowAbout(&owner);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        auto* close = about->findChild<QToolButton*>(QStringLiteral("aboutCloseButton"));
        QVERIFY(close);
        QVERIFY(close->isVisible());
        QVERIFY(about->rect().contains(close->geometry()));
        close->click();
        QTRY_VERIFY(!about->isVisible());
    }

    void opensOverItsWindow()
    {
        QWidget owner;
        owner.setGeometry(300, 200, 640, 480);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        CSplashWnd* about = CSplashWnd::ShowAbout(&owner);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        const QPoint offset = about->frameGeometry().center() - owner.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        about->close();
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
