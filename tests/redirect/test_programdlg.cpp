// The settings dialog: what it shows on opening, the program list and its
// browser boxes, Default, Cancel and Save.
#include "browserpresets.h"
#include "settingkeys.h"
#include "platformhelpers.h"
#include "programdlg.h"
#include "programselectdlg.h"
#include "redirectfixture.h"
#include "runtimelogwatcher.h"
#include "rulesfile.h"
#include "textfiles.h"

#include "lspcontrol.h"
#include "platform/platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

using contract::ShareData;

namespace {

// Looks up a child of the dialog by its object name and type. It returns null when nothing
// matches, so callers that dereference the result assume the form still uses that name.
template <typename Widget> Widget* Child(QWidget& dialog, const char* name)
{
    return dialog.findChild<Widget*>(QLatin1String(name));
}

// Shorthand for the dialog's check boxes, found by their object names.
QCheckBox* Box(QWidget& dialog, const char* name)
{
    return Child<QCheckBox>(dialog, name);
}

// The program list is the tree named programList. Column 0 holds the program name and column 1
// holds that row's Remove button.
QTreeWidget* List(QWidget& dialog)
{
    return Child<QTreeWidget>(dialog, "programList");
}

// The first header column carries the row count, e.g. "Name [2]" for two rows, which several tests
// compare against.
QString HeaderText(QWidget& dialog)
{
    return List(dialog)->headerItem()->text(0);
}

// Scans the top-level rows for an exact, case-sensitive match in column 0 and returns the column-1
// cell widget cast to a button. It returns null when no row matches or the cell holds no button.
QPushButton* RemoveButtonOf(QWidget& dialog, const QString& name)
{
    QTreeWidget* list = List(dialog);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == name)
            return qobject_cast<QPushButton*>(list->itemWidget(list->topLevelItem(i), 1));
    }
    return nullptr;
}

// Builds rules-file content with LF endings and a final newline, e.g. {"a","b"} gives "a\nb\n".
// The tests use it to show the dialog reads LF input while writing CRLF back.
QByteArray Lines(const QStringList& names)
{
    return names.join(QLatin1Char('\n')).toUtf8() + '\n';
}

// A block as the main window leaves it: the switches of an empty store.
std::unique_ptr<ShareData> DefaultBlock()
{
    // The memset zeroes every byte, padding included, before the three switches are set. This
    // makes the raw byte image compared in defaultThenCancelTouchesNothing fully determined.
    auto block = std::make_unique<ShareData>();
    std::memset(block.get(), 0, sizeof(ShareData));
    block->encryptData = 1;
    block->redirectDns = 1;
    block->redirectTcp = 1;
    return block;
}

// Every switch the other way round.
std::unique_ptr<ShareData> InvertedBlock()
{
    // Starts from the default image, so any field not flipped here stays zero.
    auto block = DefaultBlock();
    block->encryptData = 0;
    block->redirectDns = 0;
    block->redirectTcp = 0;
    // UDP and all-apps are off in the default block, so turning them on completes the inversion.
    block->redirectUdp = 1;
    block->redirectAllApps = 1;
    return block;
}

} // namespace

// Each slot builds its own ProgramDlg over a heap block. The init and cleanup slots reset the
// shared global settings, the rules file, the autostart entry and the open-file hook between
// tests.
class TestProgramDlg : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests to prepare the global config the dialog reads.
    void initTestCase() { redirecttest::SetUpConfig(); }
    void init()
    {
        // Each test starts from reset settings, no rules file (so the dialog copies the default
        // one) and no autostart entry. QVERIFY fails the test if the entry cannot be removed.
        redirecttest::ResetSettings();
        QFile::remove(RulesFilePath());
        QVERIFY(RemoveAutoStart(g_config.appname));
    }
    // Clears any open-file function installed on ProgramSelectDlg so it cannot reach later tests.
    void cleanup() { ProgramSelectDlg::SetOpenFileFunction({}); }

    void remembersTheTab_data();
    void remembersTheTab();
    void titleAndListColumns();
    void textsReadAsWords();
    void generalTabGeometry_data();
    void generalTabGeometry();
    void switchesComeFromTheBlock();
    void missingRulesFileIsCopiedFromTheDefault();
    void listShowsTheFileInOrderWithoutCaseDuplicates();
    void tickingATwoNameBoxAddsOnlyTheMissingName();
    void untickingRemovesRowsWhateverTheirCase();
    void removeButtonDeletesItsRowAndUnticksTheBox();
    void allRadioDisablesTheSelection();
    void defaultThenCancelTouchesNothing();
    void defaultLoadsTheDefaultList();
    void saveStoresSwitchesAndTab();
    void saveWritesCrLfLinesInDisplayedOrder();
    void listSortsWithoutCaseAndShowsItsColumn();
    void saveReplacesTheRulesFileWhole();
    void saveOfAnEmptyListWritesAnEmptyFile();
    void saveRegistersOrRemovesAutostart();
    void failedSaveIsSaidAndTheDialogStays_data();
    void failedSaveIsSaidAndTheDialogStays();
    void cancelAfterAFailedSaveKeepsTheStore();
    void addProgram_data();
    void addProgram();
    void repairReportsWhatThePresenceTestSays();
};

// Rows pair the stored tab value with the index shown. Out-of-range numbers keep the form's own
// choice, index 1 per these rows, while a non-numeric string reads as 0.
void TestProgramDlg::remembersTheTab_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("absent") << QString() << 0;
    QTest::newRow("General") << QStringLiteral("0") << 0;
    QTest::newRow("Program Settings") << QStringLiteral("1") << 1;
    QTest::newRow("no such tab keeps the form's choice") << QStringLiteral("7") << 1;
    QTest::newRow("negative keeps the form's choice") << QStringLiteral("-1") << 1;
    QTest::newRow("not a number reads as 0") << QStringLiteral("one") << 0;
}

void TestProgramDlg::remembersTheTab()
{
    QFETCH(QString, stored);
    QFETCH(int, shown);
    // A null string means the key is left unset rather than set to an empty value.
    if (!stored.isNull())
        g_settings.Set(settingkeys::kSettingCurrentTab, stored);
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // Checked right after construction, so the tab must be chosen in the constructor.
    QCOMPARE(Child<QTabWidget>(dialog, "mainTab")->currentIndex(), shown);
}

void TestProgramDlg::titleAndListColumns()
{
    // The name is changed straight after construction, so the title check proves the title is
    // taken once when the dialog is built, not read live from the config.
    g_config.appname = QStringLiteral("Brandname");
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    g_config.appname = QStringLiteral("Tarnwick");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Brandname Settings"));
    QTreeWidget* list = List(dialog);
    QCOMPARE(list->columnCount(), 2);
    // The second column's header is a single space, giving the Remove column no visible title.
    QCOMPARE(list->headerItem()->text(1), QStringLiteral(" "));
    QCOMPARE(list->columnWidth(0), 350);
}

// Every text the dialog shows is spaced as words: no word glued to a
// parenthesis, and the help says what the list does.
void TestProgramDlg::textsReadAsWords()
{
    // Collects every button text and every label text. Label HTML is turned into plain text first
    // so markup tags do not count as words.
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        QTextDocument document;
        document.setHtml(label->text());
        texts << document.toPlainText();
    }
    // More than ten texts guards against the search finding nothing and the loop passing
    // vacuously.
    QVERIFY(texts.size() > 10);
    // A word character directly before an opening parenthesis, as in "name(x)", counts as glued.
    const QRegularExpression glued(QStringLiteral("\\w\\("));
    for (const QString& text : qAsConst(texts)) {
        QVERIFY2(!glued.match(text).hasMatch(), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("hiding")), qPrintable(text));
    }
}

// Two fonts: a small pixel size under which the form's fixed rectangles must be kept exactly, and
// the desktop font, under which widgets may grow.
void TestProgramDlg::generalTabGeometry_data()
{
    QTest::addColumn<int>("pixelSize"); // of the application font; 0: the desktop's
    QTest::newRow("a font that fits keeps the form's places") << 5;
    QTest::newRow("the desktop's font") << 0;
}

void TestProgramDlg::generalTabGeometry()
{
    QFETCH(int, pixelSize);
    // The font is set before the dialog is built because its layout is decided in the constructor.
    // It is restored right after so later tests see the desktop font.
    const QFont desktopFont = QApplication::font();
    if (pixelSize > 0) {
        QFont small = desktopFont;
        small.setPixelSize(pixelSize);
        QApplication::setFont(small);
    }
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    QApplication::setFont(desktopFont);

    // Each entry is a General-tab widget with its rectangle in the form, listed top to bottom so
    // overlaps can be checked in order.
    const QList<QPair<const char*, QRect>> form { { "autostartBox", QRect(20, 60, 211, 20) },
        { "groupBox_2", QRect(10, 100, 354, 70) }, { "repairinstallBtn", QRect(10, 190, 171, 23) },
        { "checkupdateBtn", QRect(10, 230, 171, 23) } };
    // Bottom edge of the previous widget. With the desktop font, each widget must start below it.
    int previousBottom = 0;
    for (const auto& entry : form) {
        QWidget* widget = Child<QWidget>(dialog, entry.first);
        QVERIFY2(widget, entry.first);
        // All four widgets must sit directly on the page named tab.
        QCOMPARE(widget->parentWidget()->objectName(), QStringLiteral("tab"));
        const QRect place = widget->geometry();
        if (pixelSize > 0) {
            // With the small font, the places must match the form exactly and the overlap check is
            // skipped.
            QCOMPARE(place, entry.second);
            continue;
        }
        // Grown where the font needs it, never cut, never overlapping.
        QCOMPARE(place.x(), entry.second.x());
        // Width and height never shrink below the form's or below the widget's size hint, so no
        // text is clipped.
        QVERIFY(place.width() >= entry.second.width() && place.height() >= entry.second.height());
        QVERIFY(place.width() >= widget->sizeHint().width() && place.height() >= widget->sizeHint().height());
        // The comparison with the previous bottom is strict because QRect::bottom() is the last
        // pixel row inside the rectangle, so equality would mean a shared row.
        QVERIFY(place.top() >= entry.second.top() && place.top() > previousBottom);
        previousBottom = place.bottom();
    }
}

void TestProgramDlg::switchesComeFromTheBlock()
{
    // The store says the opposite of the block: the block wins.
    for (const SettingKey key : { settingkeys::kEncryptData, settingkeys::kRedirectDns, settingkeys::kRedirectTcp })
        g_settings.Set(key, QStringLiteral("1"));
    // UDP and all-apps are stored as 0 while the block has them set, so every switch in the store
    // disagrees with the block.
    g_settings.Set(settingkeys::kRedirectUdp, QStringLiteral("0"));
    g_settings.Set(settingkeys::kRedirectAllApps, QStringLiteral("0"));
    auto block = InvertedBlock();
    ProgramDlg dialog(block.get());
    // Each box follows the inverted block, not the store.
    QVERIFY(!Box(dialog, "encBox")->isChecked());
    QVERIFY(!Box(dialog, "dnsBox")->isChecked());
    QVERIFY(!Box(dialog, "tcpBox")->isChecked());
    QVERIFY(Box(dialog, "udpBox")->isChecked());
    QVERIFY(Child<QRadioButton>(dialog, "allRadio")->isChecked());
    QVERIFY(!Child<QRadioButton>(dialog, "selectRadio")->isChecked());

    // A second dialog over the default block shows the opposite state from the same store, so the
    // store is ignored in both directions.
    auto defaults = DefaultBlock();
    ProgramDlg second(defaults.get());
    QVERIFY(Box(second, "encBox")->isChecked());
    QVERIFY(Box(second, "dnsBox")->isChecked());
    QVERIFY(Box(second, "tcpBox")->isChecked());
    QVERIFY(!Box(second, "udpBox")->isChecked());
    QVERIFY(Child<QRadioButton>(second, "selectRadio")->isChecked());
}

void TestProgramDlg::missingRulesFileIsCopiedFromTheDefault()
{
    // The default list must be non-empty, or the equality checks below would pass against an empty
    // copy.
    const QByteArray defaults = redirecttest::ReadBytes(DefaultRulesPath());
    QVERIFY(!defaults.isEmpty());
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // With no rules file (init removed it), opening the dialog writes an exact byte copy of the
    // default list.
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), defaults);
    // The list shows the parsed names of that default content, in the same order.
    QCOMPARE(dialog.ProgramNames(), ParseRuleNames(QString::fromUtf8(defaults)));
}

void TestProgramDlg::listShowsTheFileInOrderWithoutCaseDuplicates()
{
    // The first program name of each of two browser presets, used as ordinary lines in the file.
    const QString opera = BrowserProgramNames(Browser::Opera).at(0);
    const QString webkit = BrowserProgramNames(Browser::Safari).at(0);
    // The file holds a name, the same name in upper case and a third name. The upper-case line
    // must be dropped as a duplicate.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines({ opera, opera.toUpper(), webkit })));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // The first spelling seen is kept, and file order is preserved.
    QCOMPARE(dialog.ProgramNames(), (QStringList { opera, webkit }));
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [2]"));
    // That preset's first name is in the list, which is enough to tick its box here.
    QVERIFY(Box(dialog, "operaCheck")->isChecked());
    // One of the box's two names is not enough.
    QVERIFY(!Box(dialog, "safariCheck")->isChecked());
    // None of this box's names appears in the file.
    QVERIFY(!Box(dialog, "firefoxCheck")->isChecked());

    QPushButton* remove = RemoveButtonOf(dialog, opera);
    QVERIFY(remove);
    QCOMPARE(remove->text(), QStringLiteral("Remove"));
    // The Remove button's height is held at 20 by both its minimum and maximum height.
    QCOMPARE(remove->height(), 20);
    QCOMPARE(remove->minimumHeight(), 20);
    QCOMPARE(remove->maximumHeight(), 20);
    // The first row holds the first file line, and its column-1 cell widget is the same button the
    // search found.
    QCOMPARE(List(dialog)->itemWidget(List(dialog)->topLevelItem(0), 1), remove);
}

void TestProgramDlg::tickingATwoNameBoxAddsOnlyTheMissingName()
{
    // This preset has exactly two names, and the test depends on that count.
    const QStringList webkit = BrowserProgramNames(Browser::Safari);
    QCOMPARE(webkit.size(), 2);
    // Only the first of the two names is present, so the box starts unticked.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines({ "other.exe", webkit.at(0) })));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // A click, as a user's, must add only the absent second name.
    Box(dialog, "safariCheck")->click();
    QVERIFY(Box(dialog, "safariCheck")->isChecked());
    // The added name goes to the top, ahead of the file's rows. The name already present is not
    // duplicated, so the count is 3.
    QCOMPARE(dialog.ProgramNames(), (QStringList { webkit.at(1), "other.exe", webkit.at(0) }));
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [3]"));
}

void TestProgramDlg::untickingRemovesRowsWhateverTheirCase()
{
    const QStringList chrome = BrowserProgramNames(Browser::Chrome);
    // keep.exe belongs to no box and must survive the untick.
    QStringList file { "keep.exe" };
    for (const QString& name : chrome)
        file.append(name.left(1).toUpper() + name.mid(1).toUpper()); // "CHROME.EXE", "CHROMIUM"
    // Each preset name is written in upper case, so matching must ignore case both to tick the box
    // and to remove the rows.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines(file)));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // The upper-case rows still tick the box.
    QVERIFY(Box(dialog, "chromeCheck")->isChecked());
    Box(dialog, "chromeCheck")->click();
    QVERIFY(!Box(dialog, "chromeCheck")->isChecked());
    // Unticking removes every row of the preset whatever its spelling, leaving only keep.exe.
    QCOMPARE(dialog.ProgramNames(), QStringList { "keep.exe" });
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [1]"));
}

void TestProgramDlg::removeButtonDeletesItsRowAndUnticksTheBox()
{
    const QStringList webkit = BrowserProgramNames(Browser::Safari);
    // Both names of the two-name box are present, separated by an unrelated row.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines({ webkit.at(0), "a.exe", webkit.at(1) })));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    QVERIFY(Box(dialog, "safariCheck")->isChecked());
    QPushButton* remove = RemoveButtonOf(dialog, webkit.at(1));
    QVERIFY(remove);
    // Removing one of the two names leaves the preset incomplete, so the box unticks while the
    // other name stays.
    remove->click();
    QVERIFY(!Box(dialog, "safariCheck")->isChecked());
    QCOMPARE(dialog.ProgramNames(), (QStringList { webkit.at(0), "a.exe" }));
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [2]"));
    // The button went with its row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!RemoveButtonOf(dialog, webkit.at(1)));
}

void TestProgramDlg::allRadioDisablesTheSelection()
{
    // A single row, so the saved file content below is known exactly.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines({ "a.exe" })));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    auto* frame = Child<QGroupBox>(dialog, "selectFrame");
    // Select mode is the default block's state, so the frame starts enabled.
    QVERIFY(frame->isEnabled());
    Child<QRadioButton>(dialog, "allRadio")->click();
    // Choosing all apps disables the frame, the list and the add button, and unticks the select
    // radio.
    QVERIFY(!frame->isEnabled());
    QVERIFY(!List(dialog)->isEnabled());
    QVERIFY(!Child<QPushButton>(dialog, "addBtn")->isEnabled());
    QVERIFY(!Child<QRadioButton>(dialog, "selectRadio")->isChecked());

    // The list is still saved while disabled: the file keeps a.exe after a leading CRLF, with no
    // trailing newline.
    Child<QPushButton>(dialog, "okBtn")->click();
    QCOMPARE(redirecttest::SavedSetting(QStringLiteral("redirectallapp")), QStringLiteral("1"));
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray("\r\na.exe"));

    // A new dialog over the same block, which the earlier save left unchanged, so it opens in
    // select mode again.
    ProgramDlg back(block.get());
    // Switching to all and back to select re-enables the frame.
    Child<QRadioButton>(back, "allRadio")->click();
    Child<QRadioButton>(back, "selectRadio")->click();
    QVERIFY(Child<QGroupBox>(back, "selectFrame")->isEnabled());
}

void TestProgramDlg::defaultThenCancelTouchesNothing()
{
    // Store values are saved to disk first so the file's bytes can be compared afterwards.
    g_settings.Set(settingkeys::kRedirectUdp, QStringLiteral("1"));
    g_settings.Set(settingkeys::kSettingCurrentTab, QStringLiteral("0"));
    QVERIFY(g_settings.Save());
    // Non-default rules content, already in the CRLF form the dialog writes.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "\r\nmine.exe"));
    auto block = DefaultBlock();
    // The block differs from the defaults, so Default has something to change in the dialog.
    block->redirectUdp = 1;
    block->redirectAllApps = 1;
    // Raw images of the block, the settings file and the in-memory values are taken to prove that
    // Cancel leaves all three untouched.
    const QByteArray blockBefore(reinterpret_cast<const char*>(block.get()), sizeof(ShareData));
    const QByteArray storeBefore = redirecttest::ReadBytes(redirecttest::SettingsPath());
    const QMap<QString, QString> valuesBefore = g_settings.Values();

    ProgramDlg dialog(block.get());
    // Default changes only what the dialog shows, so the UDP box unticks at once.
    Child<QPushButton>(dialog, "defaultBtn")->click();
    QVERIFY(!Box(dialog, "udpBox")->isChecked());
    Child<QPushButton>(dialog, "cancelBtn")->click();
    // Cancel rejects the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    QCOMPARE(QByteArray(reinterpret_cast<const char*>(block.get()), sizeof(ShareData)), blockBefore);
    QCOMPARE(redirecttest::ReadBytes(redirecttest::SettingsPath()), storeBefore);
    QCOMPARE(g_settings.Values(), valuesBefore);
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray("\r\nmine.exe"));
}

void TestProgramDlg::defaultLoadsTheDefaultList()
{
    // An LF-ended file with one name that is not in the default list.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "mine.exe\n"));
    auto block = InvertedBlock();
    ProgramDlg dialog(block.get());
    // The autostart box and the tab are set to values that Default must not touch.
    Box(dialog, "autostartBox")->setChecked(true);
    Child<QTabWidget>(dialog, "mainTab")->setCurrentIndex(0);
    // Default fills the list from the default rules file and resets the switches to the default
    // block's values.
    Child<QPushButton>(dialog, "defaultBtn")->click();

    // The expected names come from parsing the default file the same way the dialog does.
    const QStringList expected = ParseRuleNames(ReadTextFile(DefaultRulesPath()));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(dialog.ProgramNames(), expected);
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [%1]").arg(expected.size()));
    QVERIFY(Box(dialog, "encBox")->isChecked());
    QVERIFY(Box(dialog, "dnsBox")->isChecked());
    QVERIFY(Box(dialog, "tcpBox")->isChecked());
    QVERIFY(!Box(dialog, "udpBox")->isChecked());
    QVERIFY(Child<QRadioButton>(dialog, "selectRadio")->isChecked());
    QVERIFY(Child<QGroupBox>(dialog, "selectFrame")->isEnabled());
    // Left alone.
    QVERIFY(Box(dialog, "autostartBox")->isChecked());
    QCOMPARE(Child<QTabWidget>(dialog, "mainTab")->currentIndex(), 0);
    // The shipped list ticks the Linux browsers it names.
    QVERIFY(Box(dialog, "firefoxCheck")->isChecked());
    QVERIFY(Box(dialog, "chromeCheck")->isChecked());
}

void TestProgramDlg::saveStoresSwitchesAndTab()
{
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    // Two changes against the default block, encryption off and UDP on, plus the second tab.
    Box(dialog, "encBox")->setChecked(false);
    Box(dialog, "udpBox")->setChecked(true);
    Child<QTabWidget>(dialog, "mainTab")->setCurrentIndex(1);
    Child<QPushButton>(dialog, "okBtn")->click();
    // A save that succeeds accepts the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Expected values under their stored key names. The tab is stored as its index.
    const QList<QPair<QString, QString>> expected { { "encryptdata", "0" }, { "redirectdns", "1" },
        { "redirectudp", "1" }, { "redirecttcp", "1" }, { "redirectallapp", "0" }, { "settingcurrenttab", "1" } };
    for (const auto& pair : expected)
        QCOMPARE(redirecttest::SavedSetting(pair.first), pair.second);
    // The block is refreshed by the main window, not by the dialog.
    QCOMPARE(block->encryptData, std::uint8_t(1));
    QCOMPARE(block->redirectUdp, std::uint8_t(0));
}

void TestProgramDlg::saveWritesCrLfLinesInDisplayedOrder()
{
    // The old file has a comment line and CRLF endings. The comment is not a program name and is
    // not written back.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "# old comment\r\na.exe\r\nb.exe\r\n"));
    auto block = DefaultBlock();
    {
        // Scoped so the dialog is destroyed before the file is read.
        ProgramDlg dialog(block.get());
        QCOMPARE(dialog.ProgramNames(), (QStringList { "a.exe", "b.exe" }));
        Child<QPushButton>(dialog, "okBtn")->click();
    }
    // Save writes each name after a CRLF, so the file starts with CRLF and ends without a line
    // break.
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray("\r\na.exe\r\nb.exe"));
    // Opened and saved again and again, the list keeps its order.
    for (int round = 0; round < 2; ++round) {
        ProgramDlg reopened(block.get());
        QCOMPARE(reopened.ProgramNames(), (QStringList { "a.exe", "b.exe" }));
        Child<QPushButton>(reopened, "okBtn")->click();
        QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray("\r\na.exe\r\nb.exe"));
    }
}

// A click on the name's title sorts the list without regard to case, and
// the header shows the column and its direction; a program added then goes
// to its sorted place. Save keeps the order shown, and the list opens in it.
void TestProgramDlg::listSortsWithoutCaseAndShowsItsColumn()
{
    // Mixed-case names in an order that matches neither a case-sensitive nor a case-insensitive
    // sort.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), Lines({ "beta", "Alpha", "gamma", "Delta" })));
    auto block = DefaultBlock();
    {
        ProgramDlg dialog(block.get());
        // Shown so the header has real geometry for the mouse clicks.
        dialog.show();
        QHeaderView* header = List(dialog)->header();
        // A freshly opened list is in file order, with no sort indicator.
        QVERIFY(!header->isSortIndicatorShown());
        // A point 40 pixels into the name section, halfway down the header.
        const QPoint title(header->sectionViewportPosition(0) + 40, header->height() / 2);

        redirecttest::ClickHeader(header, title);
        // Case-insensitive ascending order. A case-sensitive sort would put Alpha and Delta before
        // beta.
        QCOMPARE(dialog.ProgramNames(), (QStringList { "Alpha", "beta", "Delta", "gamma" }));
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        redirecttest::ClickHeader(header, title);
        // A second click reverses the order.
        QCOMPARE(dialog.ProgramNames(), (QStringList { "gamma", "Delta", "beta", "Alpha" }));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // A third click returns to ascending, the order the rest of the test relies on.
        redirecttest::ClickHeader(header, title);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        // Ticking the box adds its name into the sorted list, after gamma, since that name sorts
        // after gamma.
        Box(dialog, "operaCheck")->click();
        const QString opera = BrowserProgramNames(Browser::Opera).at(0); // "opera"
        QCOMPARE(dialog.ProgramNames(), (QStringList { "Alpha", "beta", "Delta", "gamma", opera }));
        QVERIFY(header->isSortIndicatorShown());
        // Save writes the displayed, sorted order.
        Child<QPushButton>(dialog, "okBtn")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // Reopening reads the saved file, so the sorted order survives.
    ProgramDlg reopened(block.get());
    QCOMPARE(reopened.ProgramNames(),
        (QStringList { "Alpha", "beta", "Delta", "gamma", BrowserProgramNames(Browser::Opera).at(0) }));
    // Shown in the file's order, which no sort of the header claims.
    QVERIFY(!List(reopened)->header()->isSortIndicatorShown());
}

void TestProgramDlg::saveReplacesTheRulesFileWhole()
{
#ifdef Q_OS_WIN
    QSKIP("hard links are a POSIX test device");
#else
    // A second name for the old file keeps the old content when Save writes
    // a new file and renames it into place, but not when Save truncates and
    // rewrites the old one (where a crash leaves a cut list).
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "a.exe\n"));
    // A second hard-link name for the rules file.
    const QString otherName = RulesFilePath() + QStringLiteral(".old");
    QFile::remove(otherName);
    // link() returns 0 on success. Both names now refer to the same file.
    QCOMPARE(::link(QFile::encodeName(RulesFilePath()).constData(), QFile::encodeName(otherName).constData()), 0);
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    Child<QPushButton>(dialog, "okBtn")->click();
    // The new content is at the usual path.
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray("\r\na.exe"));
    // The second name still shows the old content, so Save put a new file under the path instead
    // of rewriting the old one in place.
    QCOMPARE(redirecttest::ReadBytes(otherName), QByteArray("a.exe\n"));
    QFile::remove(otherName);
#endif
}

void TestProgramDlg::failedSaveIsSaidAndTheDialogStays_data()
{
    // Each row blocks a different one of the three writes Save makes.
    QTest::addColumn<QString>("which");
    QTest::newRow("settings file is a link") << "settings";
    QTest::newRow("program list is a pipe") << "rules";
    QTest::newRow("login start folder is a file") << "autostart";
}

// A save that cannot be made is said once, over the dialog, which stays
// open; the log says why; nothing is written through.
void TestProgramDlg::failedSaveIsSaidAndTheDialogStays()
{
    QFETCH(QString, which);
    // A file outside the dialog's paths. A write through a link would change it.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target");
    QVERIFY(redirecttest::WriteBytes(target, "not ours to change"));
    // The folder of the platform's autostart location for this application name.
    const QString loginStartFolder
        = QFileInfo(QString::fromStdString(platform::AutoStartLocation(g_config.appname.toStdString()))).path();
    const QString blocked = which == "settings" ? redirecttest::SettingsPath()
        : which == "rules"                      ? RulesFilePath()
                                                : loginStartFolder;
    QFile::remove(blocked);
    // The folder is removed in every row, so the autostart row can put a file in its place and the
    // other rows start without it.
    QDir(loginStartFolder).removeRecursively();
    // Settings become a symlink to the target, the rules path becomes a FIFO, and the autostart
    // folder becomes a regular file.
    if (which == "settings")
        QVERIFY(QFile::link(target, blocked));
    else if (which == "rules")
        QCOMPARE(::mkfifo(QFile::encodeName(blocked).constData(), 0600), 0);
    else
        QVERIFY(redirecttest::WriteBytes(blocked, "a file where the folder belongs"));
    // Records the message boxes the dialog asks for, with their titles and texts.
    redirecttest::BoxRecorder boxes;
    RuntimeLogWatcher log;
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    dialog.show();
    // Autostart is ticked so that Save attempts the autostart write as well.
    Box(dialog, "autostartBox")->setChecked(true);

    Child<QPushButton>(dialog, "okBtn")->click();

    // Exactly one message, titled "Settings not saved", naming the blocked path.
    QCOMPARE(boxes.requests.size(), 1);
    QCOMPARE(boxes.requests.first().title, QStringLiteral("Settings not saved"));
    QVERIFY2(boxes.requests.first().text.contains(blocked), qPrintable(boxes.requests.first().text));
    // The dialog stays visible and is not accepted.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    const QStringList logged = log.newMessages();
    // Exactly one new log line, naming the same path.
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().contains(blocked), qPrintable(logged.first()));
    // The link target is unchanged, so nothing was written through the link.
    QCOMPARE(redirecttest::ReadBytes(target), QByteArray("not ours to change"));
    QFile::remove(blocked);
}

// Choices whose save failed and which the user then gave up are not kept
// in memory either: a later save elsewhere (the main window's) must not
// write them after all.
void TestProgramDlg::cancelAfterAFailedSaveKeepsTheStore()
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target");
    QVERIFY(redirecttest::WriteBytes(target, "not ours to change"));
    // The settings path is replaced by a symlink, which makes the save fail.
    QFile::remove(redirecttest::SettingsPath());
    QVERIFY(QFile::link(target, redirecttest::SettingsPath()));
    // Snapshot of the in-memory values before any change in the dialog.
    const QMap<QString, QString> before = g_settings.Values();
    redirecttest::BoxRecorder boxes;
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    dialog.show();

    Box(dialog, "dnsBox")->setChecked(false);
    Child<QTabWidget>(dialog, "mainTab")->setCurrentIndex(1);
    // The save fails and reports it once.
    Child<QPushButton>(dialog, "okBtn")->click();
    QCOMPARE(boxes.requests.size(), 1);
    Child<QPushButton>(dialog, "cancelBtn")->click();

    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // After Cancel, the in-memory values equal the snapshot, so the choices from the failed save
    // were dropped.
    QCOMPARE(g_settings.Values(), before);
    QFile::remove(redirecttest::SettingsPath());
}

void TestProgramDlg::saveOfAnEmptyListWritesAnEmptyFile()
{
    // A single row, so removing it empties the list.
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "only.exe\n"));
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    RemoveButtonOf(dialog, "only.exe")->click();
    QCOMPARE(HeaderText(dialog), QStringLiteral("Name [0]"));
    Child<QPushButton>(dialog, "okBtn")->click();
    // Save still writes the file, with zero bytes and no leading CRLF, and the file exists.
    QCOMPARE(redirecttest::ReadBytes(RulesFilePath()), QByteArray(""));
    QVERIFY(QFileInfo::exists(RulesFilePath()));
}

void TestProgramDlg::saveRegistersOrRemovesAutostart()
{
    // One block shared by three dialogs in turn.
    auto block = DefaultBlock();
    {
        ProgramDlg dialog(block.get());
        // init removed the entry, so the box starts unticked.
        QVERIFY(!Box(dialog, "autostartBox")->isChecked());
        Box(dialog, "autostartBox")->setChecked(true);
        Child<QPushButton>(dialog, "okBtn")->click();
    }
    // Saving with the box ticked registers autostart.
    QVERIFY(IsAutoStart(g_config.appname));
    {
        ProgramDlg dialog(block.get());
        QVERIFY(Box(dialog, "autostartBox")->isChecked());
        Box(dialog, "autostartBox")->setChecked(false);
        Child<QPushButton>(dialog, "cancelBtn")->click();
    }
    // Cancel left the registration in place.
    QVERIFY(IsAutoStart(g_config.appname));
    {
        ProgramDlg dialog(block.get());
        Box(dialog, "autostartBox")->setChecked(false);
        Child<QPushButton>(dialog, "okBtn")->click();
    }
    // Saving with the box unticked removes it.
    QVERIFY(!IsAutoStart(g_config.appname));
}

void TestProgramDlg::addProgram_data()
{
    // Rows give the text typed into the add dialog, the resulting list and the expected message
    // texts.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("messages");
    const QString opera = BrowserProgramNames(Browser::Opera).at(0);
    // Surrounding spaces are trimmed, and the new name goes on top.
    QTest::newRow("new name on top") << QStringLiteral(" Tool.bin ") << QStringList { "Tool.bin", "a.exe" }
                                     << QStringList();
    // A case-insensitive duplicate is refused with a message naming the typed spelling, and the
    // list is unchanged.
    QTest::newRow("name present in another case") << QStringLiteral(
        "A.EXE") << QStringList { "a.exe" } << QStringList { QStringLiteral("A.EXE already exists in program list") };
    // A preset's name typed by hand ticks its box.
    QTest::newRow("a browser's name ticks its box") << opera << QStringList { opera, "a.exe" } << QStringList();
}

void TestProgramDlg::addProgram()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    QFETCH(QStringList, messages);
    QVERIFY(redirecttest::WriteBytes(RulesFilePath(), "a.exe\n"));
    redirecttest::BoxRecorder boxes;
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());

    // Answers the add-program dialog once it runs, as a user would.
    bool answered = false;
    // A zero-delay timer fires only once an event loop runs, which is inside the modal add dialog
    // started by the click below. There it types the name and presses OK.
    QTimer::singleShot(0, &dialog, [&answered, typed] {
        auto* select = qobject_cast<ProgramSelectDlg*>(QApplication::activeModalWidget());
        // If no add dialog is modal when it fires, it does nothing and answered stays false,
        // failing the check.
        if (!select)
            return;
        select->findChild<QLineEdit*>(QStringLiteral("programEdit"))->setText(typed);
        select->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
        answered = true;
    });
    // Never left waiting: a dialog still open after this is closed.
    QTimer::singleShot(5000, &dialog, [] {
        // Rejecting the add dialog lets the blocking click return.
        if (auto* select = qobject_cast<ProgramSelectDlg*>(QApplication::activeModalWidget()))
            select->reject();
    });
    // The click returns only after the add dialog closes.
    Child<QPushButton>(dialog, "addBtn")->click();
    QVERIFY(answered);
    QCOMPARE(dialog.ProgramNames(), names);
    QCOMPARE(boxes.Texts(), messages);
    // The box is ticked exactly when the resulting list holds that preset name.
    QCOMPARE(Box(dialog, "operaCheck")->isChecked(), names.contains(BrowserProgramNames(Browser::Opera).at(0)));
}

void TestProgramDlg::repairReportsWhatThePresenceTestSays()
{
    redirecttest::BoxRecorder boxes;
    auto block = DefaultBlock();
    ProgramDlg dialog(block.get());
    Child<QPushButton>(dialog, "repairinstallBtn")->click();
    // The presence test is asked after the repair ran, and the message must match its answer.
    const QString expected = IsLspInstalled()
        ? QStringLiteral("Install Tarnwick Service Success.")
        : QStringLiteral("Install LSP module failed, please login as administrator and try again.");
    QCOMPARE(boxes.Texts(), QStringList { expected });
}

// QTEST_MAIN gives main an application object and runs every private slot. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestProgramDlg)
#include "test_programdlg.moc"
