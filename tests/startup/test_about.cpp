// The About window closes as a user expects: with Escape, with its visible
// close button, and it opens over the window it belongs to.
#include "splashwnd.h"

#include <QToolButton>
#include <QtTest>

namespace {

// The About window opened over `owner`, which shows at `geometry` first;
// null when either did not show.
CSplashWnd* OpenAbout(QWidget& owner, const QRect& geometry)
{
    owner.setGeometry(geometry);
    owner.show();
    if (!QTest::qWaitForWindowExposed(&owner))
        return nullptr;
    CSplashWnd* about = CSplashWnd::ShowAbout(&owner);
    return QTest::qWaitForWindowExposed(about) ? about : nullptr;
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void escapeCloses()
    {
        QWidget owner;
        CSplashWnd* about = OpenAbout(owner, QRect(200, 150, 640, 480));
        QVERIFY(about);
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!about->isVisible());
    }

    void closeButtonIsVisibleAndCloses()
    {
        QWidget owner;
        CSplashWnd* about = OpenAbout(owner, QRect(200, 150, 640, 480));
        QVERIFY(about);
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
        CSplashWnd* about = OpenAbout(owner, QRect(300, 200, 640, 480));
        QVERIFY(about);
        const QPoint offset = about->frameGeometry().center() - owner.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        about->close();
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
