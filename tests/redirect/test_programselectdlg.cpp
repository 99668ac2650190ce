// The add-program dialog: the trimmed name, the empty-name message, and the
// file browser with its remembered folder.
#include "programdlg.h"
#include "settingkeys.h"
#include "programselectdlg.h"
#include "redirectfixture.h"
#include "runtimelogwatcher.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for the open-file dialog: answers with `answer` and keeps the
// folder and filter it was asked with.
struct FakeBrowser {
    // Drives the add-program dialog through its buttons and checks what it returns, what it shows
    // and what it stores. FakeBrowser replaces the open-file function, so each browse records the
    // folder and filter it started with and gets an answer without a real dialog. init resets the
    // settings store and installs a fresh fake before every test. cleanup hands
    // SetOpenFileFunction an empty function, so the lambda holding this fixture's fake does not
    // stay installed. Tests compare the store read back from disk with the in-memory g_settings to
    // show when a folder is actually written.
    QString answer;
    QStringList dirs;
    QStringList filters;

    // The lambda captures this, so the fake must outlive every browse made while it is installed;
    // the fixture's member lives as long as the test object.
    void Install()
    {
        ProgramSelectDlg::SetOpenFileFunction(
            [this](QWidget*, const QString&, const QString& dir, const QString& filter) {
                dirs.append(dir);
                filters.append(filter);
                // An empty answer plays a browse that ended without a choice, as the tests that
                // clear it rely on.
                return answer;
            });
    }
};

// Finds the name field by its object name, so tests reach it without access to the dialog's
// members.
QLineEdit* ProgramEdit(QDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("programEdit"));
}

// QVERIFY2 records the failure with the button's name as the message and returns from this helper
// before any click.
void Click(QDialog& dialog, const char* button)
{
    QPushButton* found = dialog.findChild<QPushButton*>(QLatin1String(button));
    QVERIFY2(found, button);
    found->click();
}

} // namespace

class TestProgramSelectDlg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { redirecttest::SetUpConfig(); }
    void init()
    {
        redirecttest::ResetSettings();
        // Assigned in place, not rebuilt elsewhere, so the member keeps the address that the
        // lambda installed next captures, and the folders of earlier tests are dropped.
        browser = FakeBrowser();
        browser.Install();
    }
    void cleanup() { ProgramSelectDlg::SetOpenFileFunction({}); }

    void blankNameKeepsTheDialogOpen_data();
    void blankNameKeepsTheDialogOpen();
    void paddedNameComesBackTrimmed();
    void cancelRejects();
    void browsingStoresTheFolderAtOnce();
    void browserStartsInTheHomeFolderWithProgramsFirst();
    void cancelledBrowserChangesNothing();
    void linkedProgramGivesTheNameOfItsTarget();
    void unsavableFolderIsLoggedOnce();

private:
    FakeBrowser browser;
};

// Three kinds of blank input: a null string, spaces only, and a tab among spaces, so the check has
// to treat every kind of whitespace as empty.
void TestProgramSelectDlg::blankNameKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("nothing") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("tab and blanks") << QStringLiteral(" \t ");
}

// One press of OK must raise exactly one message and leave the dialog shown with result Rejected;
// the field still holds the typed text untrimmed, so the trimming happens only in the check and
// not in the edit.
void TestProgramSelectDlg::blankNameKeepsTheDialogOpen()
{
    QFETCH(QString, typed);
    // Records each message box the dialog asks for, so the test can compare their texts
    // afterwards.
    redirecttest::BoxRecorder boxes;
    ProgramSelectDlg dialog;
    dialog.show();
    ProgramEdit(dialog)->setText(typed);
    Click(dialog, "okBtn");
    QCOMPARE(boxes.Texts(), QStringList { QStringLiteral("Program name can not be empty.") });
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ProgramEdit(dialog)->text(), typed);
}

// Leading spaces and a trailing tab go while the inner space and letter case stay: "  My
// Program.EXE \t" comes back as "My Program.EXE", with no message box on the way.
void TestProgramSelectDlg::paddedNameComesBackTrimmed()
{
    redirecttest::BoxRecorder boxes;
    ProgramSelectDlg dialog;
    dialog.show();
    ProgramEdit(dialog)->setText(QStringLiteral("  My Program.EXE \t"));
    Click(dialog, "okBtn");
    QVERIFY(boxes.requests.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.programName, QStringLiteral("My Program.EXE"));
}

// A typed name makes no difference: Cancel hides the dialog with result Rejected.
void TestProgramSelectDlg::cancelRejects()
{
    ProgramSelectDlg dialog;
    dialog.show();
    ProgramEdit(dialog)->setText(QStringLiteral("firefox"));
    Click(dialog, "cancelBtn");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The fake answers with Browser-Bin inside a temporary folder; the field gets just the file name
// while the store gets the folder, on disk already even though both dialogs are then cancelled.
void TestProgramSelectDlg::browsingStoresTheFolderAtOnce()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("Browser-Bin"));
    QVERIFY(redirecttest::WriteBytes(program, "#!/bin/sh\n"));
    browser.answer = program;

    {
        // Browsing from the settings dialog, which is then cancelled.
        ProgramDlg settings(nullptr);
        // Parented to the settings dialog, so the check on disk afterwards shows that cancelling
        // the settings does not undo the stored folder.
        ProgramSelectDlg dialog(&settings);
        Click(dialog, "browseBtn");
        QCOMPARE(ProgramEdit(dialog)->text(), QStringLiteral("Browser-Bin"));
        Click(dialog, "cancelBtn");
        Click(settings, "cancelBtn");
        QCOMPARE(settings.result(), int(QDialog::Rejected));
    }
    // SavedSetting reads the store on disk, so the folder must have been written during the browse
    // itself, not only kept in memory.
    QCOMPARE(redirecttest::SavedSetting(QStringLiteral("AddProgramPath")), folder.path());

    // The next browse starts there, also after the store was read again.
    g_settings.Reload();
    ProgramSelectDlg again;
    Click(again, "browseBtn");
    QCOMPARE(browser.dirs.size(), 2);
    QCOMPARE(browser.dirs.at(1), folder.path());
}

// With no folder remembered the fake is asked with DefaultBrowseFolder; the platform branches pin
// that default down: the root of drive C with an exe filter on Windows, the home folder with a
// Programs filter elsewhere.
void TestProgramSelectDlg::browserStartsInTheHomeFolderWithProgramsFirst()
{
    // An empty answer ends the browse with no choice, so nothing could be stored after it.
    browser.answer.clear();
    ProgramSelectDlg dialog;
    Click(dialog, "browseBtn");
    QCOMPARE(browser.dirs, QStringList { ProgramSelectDlg::DefaultBrowseFolder() });
#ifdef Q_OS_WIN
    QCOMPARE(browser.dirs.at(0), QStringLiteral("C:\\"));
    QCOMPARE(browser.filters.at(0), QStringLiteral("Exe Files (*.exe);;Any Files (*.*)"));
#else
    QCOMPARE(browser.dirs.at(0), QDir::homePath());
    QVERIFY(browser.filters.at(0).startsWith(QLatin1String("Programs (")));
#endif
    // The default folder is not saved by itself.
    QCOMPARE(redirecttest::SavedSetting(QStringLiteral("AddProgramPath")), QString());
}

void TestProgramSelectDlg::cancelledBrowserChangesNothing()
{
    // Saved to disk first, so the closing checks can compare both the memory and the file with it.
    g_settings.Set(settingkeys::kAddProgramPath, QStringLiteral("/srv/programs"));
    QVERIFY(g_settings.Save());
    browser.answer.clear();
    ProgramSelectDlg dialog;
    ProgramEdit(dialog)->setText(QStringLiteral("typed.exe"));
    Click(dialog, "browseBtn");
    QCOMPARE(browser.dirs, QStringList { QStringLiteral("/srv/programs") });
    // The cancelled browse leaves the typed name as it was.
    QCOMPARE(ProgramEdit(dialog)->text(), QStringLiteral("typed.exe"));
    QCOMPARE(g_settings.Value(settingkeys::kAddProgramPath), QStringLiteral("/srv/programs"));
    QCOMPARE(redirecttest::SavedSetting(QStringLiteral("AddProgramPath")), QStringLiteral("/srv/programs"));
}

// The fake answers with bin/www-browser, a link to lib/browser/browser-esr; the field takes the
// name of the link's target, while the stored folder is bin, the one holding the link.
void TestProgramSelectDlg::linkedProgramGivesTheNameOfItsTarget()
{
#ifdef Q_OS_WIN
    QSKIP("links to programs are a Linux habit");
#else
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("lib/browser"))));
    const QString target = folder.filePath(QStringLiteral("lib/browser/browser-esr"));
    QVERIFY(redirecttest::WriteBytes(target,
        "\x7F"
        "ELF"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("bin"))));
    const QString link = folder.filePath(QStringLiteral("bin/www-browser"));
    // QFile::link makes a symbolic link here, since this branch never runs on Windows.
    QVERIFY(QFile::link(target, link));
    browser.answer = link;

    ProgramSelectDlg dialog;
    Click(dialog, "browseBtn");
    QCOMPARE(ProgramEdit(dialog)->text(), QStringLiteral("browser-esr"));
    // The folder is the one the user was browsing, not the link's target's.
    QCOMPARE(g_settings.Value(settingkeys::kAddProgramPath), folder.filePath(QStringLiteral("bin")));
#endif
}

// A folder that cannot be saved costs only where the next browse starts:
// the name is still taken, nothing is written through the link, and the
// log says why once.
void TestProgramSelectDlg::unsavableFolderIsLoggedOnce()
{
#ifdef Q_OS_WIN
    QSKIP("the settings file is made unwritable with a symbolic link");
#else
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    QVERIFY(redirecttest::WriteBytes(target, "not ours to change"));
    // The settings file is swapped for a link to a file outside the settings folder, so any save
    // would go through it; the target's text is compared after the browse.
    QFile::remove(redirecttest::SettingsPath());
    QVERIFY(QFile::link(target, redirecttest::SettingsPath()));
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("tool"));
    QVERIFY(redirecttest::WriteBytes(program, "#!/bin/sh\n"));
    browser.answer = program;
    // Created before the browse, so newMessages holds only what the browse logs.
    RuntimeLogWatcher log;

    ProgramSelectDlg dialog;
    Click(dialog, "browseBtn");

    QCOMPARE(ProgramEdit(dialog)->text(), QStringLiteral("tool"));
    const QStringList logged = log.newMessages();
    // Exactly one entry, and it names the settings path, so the failure is reported once together
    // with the file it concerns.
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().contains(redirecttest::SettingsPath()), qPrintable(logged.first()));
    QCOMPARE(redirecttest::ReadBytes(target), QByteArray("not ours to change"));
    // Removes the link so it does not outlast this test.
    QFile::remove(redirecttest::SettingsPath());
#endif
}

QTEST_MAIN(TestProgramSelectDlg)
#include "test_programselectdlg.moc"
