// Message boxes: the answerer replaces the user; the real boxes have the
// looks and the Escape and close answers of QMessageBox.
#include "modalboxes.h"
#include "platformhelpers.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

// Registering the enum lets it be a QTest data column in questionBox_data.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// What a shown box looked like.
struct Seen {
    // Stays false if no box came up before Show returned.
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasPixmap = false;
    QMessageBox::StandardButtons buttons;
    // NoButton when the box has no default button.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Once the modal box is up, records it and lets `act` end it.
void WhenBoxShows(Seen& seen, std::function<void(QMessageBox*)> act)
{
    // A modal box runs its own event loop inside Show, and that loop still fires timers. Polling
    // every 10 ms therefore finds the box while Show is blocked in it.
    auto* poll = new QTimer;
    poll->setInterval(10);
    // `seen` is captured by reference, so it must outlive the box; each test keeps it local until
    // Show has returned.
    QObject::connect(poll, &QTimer::timeout, [poll, &seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The modal widget may not be a message box yet, or may not be visible yet; the timer then
        // tries again on its next tick.
        if (!box || !box->isVisible())
            return;
        // The timer is stopped before `act` runs, so this handler does not run again while `act`
        // is ending the box.
        poll->stop();
        poll->deleteLater();
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.hasPixmap = !box->iconPixmap().isNull();
        seen.buttons = box->standardButtons();
        // defaultButton() gives a push button, and standardButton maps it back to the enum value
        // the tests compare.
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        act(box);
    });
    poll->start();
}

void PressEscape(QMessageBox* box)
{
    QTest::keyClick(box, Qt::Key_Escape);
}

} // namespace

class TestModalBoxes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The About box is expected to show the application's window icon as its pixmap, and
        // aboutBox checks for one.
        QPixmap icon(32, 32);
        icon.fill(Qt::darkGreen);
        QApplication::setWindowIcon(QIcon(icon));
    }

    // Clears the answerer after every test, so the next test gets real boxes unless it sets its
    // own.
    void cleanup() { modalboxes::SetAnswerer({}); }

    void answererReplacesTheBox()
    {
        QList<modalboxes::Request> asked;
        bool boxSeen = false;
        modalboxes::SetAnswerer([&](const modalboxes::Request& request) {
            asked.append(request);
            // Checked inside the answerer, while the question is being answered, to prove no box
            // was up at that moment.
            boxSeen = boxSeen || QApplication::activeModalWidget();
            return QMessageBox::Retry;
        });
        modalboxes::Request request;
        request.kind = modalboxes::Request::Question;
        request.title = QStringLiteral("t");
        request.text = QStringLiteral("Try again?");
        request.buttons = QMessageBox::Retry | QMessageBox::Cancel;
        QCOMPARE(modalboxes::Show(nullptr, request), QMessageBox::Retry);

        // Information builds its own request, which the answerer receives with kind Information
        // and only an Ok button.
        modalboxes::Information(nullptr, QStringLiteral("Title"), QStringLiteral("Done."));
        QVERIFY(!boxSeen);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).text, QStringLiteral("Try again?"));
        QCOMPARE(asked.at(1).kind, modalboxes::Request::Information);
        QCOMPARE(asked.at(1).title, QStringLiteral("Title"));
        QCOMPARE(asked.at(1).text, QStringLiteral("Done."));
        QCOMPARE(asked.at(1).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void questionBox_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
        QTest::addColumn<int>("how"); // 0 Escape, 1 close, 2 Enter
        QTest::addColumn<QMessageBox::StandardButton>("result");

        // On a Yes/No box, Escape and closing the window both answer No, as QMessageBox's own
        // escape button does. Return takes whichever button is the default.
        QTest::newRow("escape gives no") << QMessageBox::Yes << 0 << QMessageBox::No;
        QTest::newRow("close gives no") << QMessageBox::Yes << 1 << QMessageBox::No;
        QTest::newRow("enter takes default yes") << QMessageBox::Yes << 2 << QMessageBox::Yes;
        QTest::newRow("enter takes default no") << QMessageBox::No << 2 << QMessageBox::No;
    }

    void questionBox()
    {
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(int, how);
        QFETCH(QMessageBox::StandardButton, result);
        Seen seen;
        WhenBoxShows(seen, [how](QMessageBox* box) {
            if (how == 0)
                PressEscape(box);
            else if (how == 1)
                box->close();
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        modalboxes::Request request;
        request.kind = modalboxes::Request::Question;
        request.text = QStringLiteral("Disconnect now?");
        request.buttons = QMessageBox::Yes | QMessageBox::No;
        request.defaultButton = defaultButton;
        QCOMPARE(modalboxes::Show(nullptr, request), result);

        QVERIFY(seen.shown);
        // A question box carries no title, icon or pixmap, only its text and the two buttons.
        QCOMPARE(seen.title, QString());
        QCOMPARE(seen.text, QStringLiteral("Disconnect now?"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QVERIFY(!seen.hasPixmap);
        QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seen.defaultButton, defaultButton);
    }

    void aboutBox()
    {
        Seen seen;
        WhenBoxShows(seen, PressEscape);
        modalboxes::Request request;
        request.kind = modalboxes::Request::About;
        request.title = QStringLiteral("Tarnwick Message");
        request.text = QStringLiteral("Hello");
        // Escape on the About box still yields Ok, its only button.
        QCOMPARE(modalboxes::Show(nullptr, request), QMessageBox::Ok);
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Tarnwick Message"));
        QCOMPARE(seen.text, QStringLiteral("Hello"));
        QVERIFY(seen.hasPixmap); // the application's icon
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void informationBox()
    {
        Seen seen;
        WhenBoxShows(seen, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
        modalboxes::Information(nullptr, QStringLiteral("Settings"), QStringLiteral("Saved."));
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Settings"));
        QCOMPARE(seen.text, QStringLiteral("Saved."));
        QCOMPARE(seen.icon, QMessageBox::Information);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // A real box opens over the window it belongs to, wherever that stands
    // on the screen, not in the screen's middle.
    void boxOpensOverItsParent()
    {
        // The window sits at the screen's top left, so a box centred on the screen could not fall
        // inside it.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QWidget window;
        window.resize(360, 300);
        // Far from the middle: the top left corner of the screen.
        window.move(screen.topLeft() + QPoint(10, 10));
        window.show();
        // The window must be mapped before the box opens, or its frame geometry would not yet be
        // its real place.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        Seen seen;
        QRect boxFrame;
        QWidget* boxParent = nullptr;
        WhenBoxShows(seen, [&](QMessageBox* box) {
            boxFrame = box->frameGeometry();
            boxParent = box->parentWidget();
            QTest::keyClick(box, Qt::Key_Return);
        });
        modalboxes::Information(&window, QStringLiteral("Settings"), QStringLiteral("Saved."));
        QVERIFY(seen.shown);
        QCOMPARE(boxParent, &window);
        // The box's centre must lie inside the window's frame, and the box must not cover the
        // screen's centre.
        QVERIFY2(window.frameGeometry().contains(boxFrame.center()),
            qPrintable(QStringLiteral("box centred at %1,%2").arg(boxFrame.center().x()).arg(boxFrame.center().y())));
        QVERIFY(!boxFrame.contains(screen.center()));
    }

    // Boxes that name no parent go over the dialog in use, else the active
    // window, else a window of ours that shows; the answerer sees which.
    void messagesGoOverTheWindowInUse()
    {
        // Records the parent each request carries; the answerer means no box ever shows.
        QList<QWidget*> parents;
        modalboxes::SetAnswerer([&](const modalboxes::Request& request) {
            parents.append(request.parent);
            return QMessageBox::Ok;
        });

        ShowMessage(QStringLiteral("no window at all"));
        // value() gives nullptr when an entry is missing, so a missing call fails the comparison
        // instead of reading past the list.
        QCOMPARE(parents.value(0), nullptr);

        QWidget window;
        window.setWindowTitle(QStringLiteral("main"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // No active window stands for the user being in another program; the shown window must
        // still be chosen.
        QApplication::setActiveWindow(nullptr); // the user is in another program
        QCOMPARE(QApplication::activeWindow(), nullptr);
        ShowMessage(QStringLiteral("over the shown window, though inactive"));
        QCOMPARE(parents.value(1), &window);

        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Showing `other` may take activation, so `window` is made active again before asking.
        QApplication::setActiveWindow(&window);
        ShowMessage(QStringLiteral("over the active window"));
        QCOMPARE(parents.value(2), &window);

        QDialog dialog(&window);
        bool asked = false;
        // The single shot runs inside the dialog's exec loop, while the dialog is the one in use.
        // The answerer returns Ok, and AskYesNo counts anything but No as yes.
        QTimer::singleShot(0, &dialog, [&] {
            asked = AskYesNo(QStringLiteral("over the dialog?"), false);
            // Accepting ends exec, so the test goes on.
            dialog.accept();
        });
        dialog.exec();
        QVERIFY(asked);
        QCOMPARE(parents.value(3), &dialog);

        window.hide();
        other.hide();
        ShowMessage(QStringLiteral("nothing shows"));
        QCOMPARE(parents.value(4), nullptr);
        // Exactly one request per call, five in all.
        QCOMPARE(parents.size(), 5);
    }
};

QTEST_MAIN(TestModalBoxes)
#include "test_modalboxes.moc"
