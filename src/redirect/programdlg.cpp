/*
 * Builds the settings form from the switches last handed to the service and from the rules file,
 * then keeps the program list, its count header and the browser check boxes in step as rows
 * change. Every list change goes through AddProgram, RemoveProgram or RemoveRow, and callers then
 * refresh the browser boxes and, for user additions, re-sort. Nothing leaves the widgets until OK,
 * which writes the settings store, the rules file and the autostart choice, and closes only when
 * all three succeed.
 */
#include "programdlg.h"
#include "ui_programdlg.h"

#include "browserpresets.h"
#include "dragtreewidget.h"
#include "buildconfig.h"
#include "globalconfig.h"
#include "lspcontrol.h"
#include "modalboxes.h"
#include "platformhelpers.h"
#include "programselectdlg.h"
#include "settingkeys.h"
#include "rulesfile.h"
#include "runtimelog.h"
#include "startupsteps.h"
#include "textfiles.h"
#include "updatecheck.h"

#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>

namespace {

QString FlagText(bool on)
{
    // Stored switches are decimal text: true gives "1" and false gives "0", which
    // ReadRedirectSwitch reads back as on and off.
    return QStringLiteral("%1").arg(on ? 1 : 0);
}

} // namespace

ProgramDlg::ProgramDlg(contract::ShareData* block, QWidget* parent)
    : QDialog(parent)
    , block_(block)
    , ui(new Ui::ProgramDlg)
{
    ui->setupUi(this);
    // An index that names no tab leaves the form's choice in place.
    ui->mainTab->setCurrentIndex(g_settings.Value(settingkeys::kSettingCurrentTab).toInt());
    setWindowTitle(g_config.appname + QStringLiteral(" Settings"));

    // The switches as last handed to the service, not as stored.
    static const contract::ShareData kNoBlock {};
    // kNoBlock is value-initialized, so with a null block every switch reads 0: all four boxes
    // start unticked and the select radio is chosen.
    const contract::ShareData& shown = block_ ? *block_ : kNoBlock;
    ui->encBox->setChecked(shown.encryptData != 0);
    ui->dnsBox->setChecked(shown.redirectDns != 0);
    ui->udpBox->setChecked(shown.redirectUdp != 0);
    ui->tcpBox->setChecked(shown.redirectTcp != 0);
    if (shown.redirectAllApps != 0)
        ui->allRadio->setChecked(true);
    else
        ui->selectRadio->setChecked(true);

#ifdef Q_OS_WIN
    ui->autostartBox->setText(tr("Start Tarnwick with Windows"));
#endif
    ui->autostartBox->setChecked(IsAutoStart(g_config.appname));
    // This runs after the radios are set, so the program frame's enabled state matches the chosen
    // mode.
    UpdateSelectFrame();

    ui->programList->setHeaderLabels({ tr("Name"), QStringLiteral(" ") });
    ui->programList->setColumnWidth(0, 350);
    PrepareRulesFile(); // the default list again, when the file has gone
    LoadProgramList(RulesFilePath());
}

ProgramDlg::~ProgramDlg()
{
    delete ui;
}

QStringList ProgramDlg::ProgramNames() const
{
    QStringList names;
    for (int i = 0; i < ui->programList->topLevelItemCount(); ++i)
        names.append(ui->programList->topLevelItem(i)->text(0));
    return names;
}

bool ProgramDlg::HasProgram(const QString& name) const
{
    const QString wanted = name.toLower();
    for (int i = 0; i < ui->programList->topLevelItemCount(); ++i) {
        // Names are compared after lowering, so "Chrome.EXE" counts as already present when
        // "chrome.exe" is listed.
        if (ui->programList->topLevelItem(i)->text(0).toLower() == wanted)
            return true;
    }
    return false;
}

bool ProgramDlg::AddProgram(const QString& name, RowPlace place)
{
    // A duplicate is refused, which also drops the second of two equal names when a file is
    // loaded.
    if (HasProgram(name))
        return false;
    auto* item = new TextRow;
    item->setText(0, name);
    if (place == RowPlace::Top)
        ui->programList->insertTopLevelItem(0, item);
    else
        ui->programList->addTopLevelItem(item);

    auto* removeBtn = new QPushButton(tr("Remove"));
    removeBtn->setFixedHeight(20);
    // The button captures the row itself, not its index, so it still removes the right row after
    // sorting or later insertions have moved it.
    connect(removeBtn, &QPushButton::clicked, this, [this, item] { RemoveRow(item); });
    ui->programList->setItemWidget(item, 1, removeBtn);

    UpdateListHeader();
    return true;
}

void ProgramDlg::RemoveProgram(const QString& name)
{
    const QString unwanted = name.toLower();
    int i = 0;
    while (i < ui->programList->topLevelItemCount()) {
        // The index advances only when nothing was taken, because taking a row shifts the
        // following ones up; this way every case-insensitive match is removed, not just the first.
        if (ui->programList->topLevelItem(i)->text(0).toLower() == unwanted)
            delete ui->programList->takeTopLevelItem(i);
        else
            ++i;
    }
    UpdateListHeader();
}

void ProgramDlg::LoadProgramList(const QString& path)
{
    ui->programList->clear();
    // The file's order, as Save writes it: opening and saving keep it.
    ui->programList->ForgetSort();
    // No length limit is passed here, so the dialog lists names that PublishRuleNames would later
    // skip as too long for a slot.
    for (const QString& name : ParseRuleNames(ReadTextFile(path)))
        AddProgram(name, RowPlace::Bottom);
    UpdateBrowserChecks();
    UpdateListHeader(); // also when the new list is empty
}

void ProgramDlg::UpdateBrowserChecks()
{
    // A box counts as ticked only when every name of its browser is listed; on Linux, Chrome needs
    // both "chrome" and "chromium".
    const auto hasAll = [this](Browser browser) {
        for (const QString& name : BrowserProgramNames(browser)) {
            if (!HasProgram(name))
                return false;
        }
        return true;
    };
    // setChecked() does not emit clicked(), so no slot runs here.
    ui->ieCheck->setChecked(hasAll(Browser::InternetExplorer));
    ui->chromeCheck->setChecked(hasAll(Browser::Chrome));
    ui->firefoxCheck->setChecked(hasAll(Browser::Firefox));
    ui->safariCheck->setChecked(hasAll(Browser::Safari));
    ui->operaCheck->setChecked(hasAll(Browser::Opera));
}

void ProgramDlg::UpdateSelectFrame()
{
    // Each radio is tested on its own, so when neither is checked the frame keeps its current
    // state.
    if (ui->allRadio->isChecked())
        ui->selectFrame->setEnabled(false);
    if (ui->selectRadio->isChecked())
        ui->selectFrame->setEnabled(true);
}

void ProgramDlg::UpdateListHeader()
{
    ui->programList->headerItem()->setText(0, tr("Name [%1]").arg(ui->programList->topLevelItemCount()));
}

void ProgramDlg::ApplyBrowserCheck(QCheckBox* box, const QStringList& names)
{
    for (const QString& name : names) {
        // clicked() fires after the box has toggled, so isChecked() gives the new state. Each name
        // goes to the top in turn, so the last name ends up first. Unticking removes every listed
        // name, even one the user added by hand.
        if (box->isChecked())
            AddProgram(name, RowPlace::Top);
        else
            RemoveProgram(name);
    }
    ui->programList->KeepSorted();
}

void ProgramDlg::on_okBtn_clicked()
{
    using namespace settingkeys;
    // Changed in a copy, taken only once its file holds it: choices that
    // could not be saved and are then cancelled must not linger in memory
    // for the next save elsewhere to write.
    CVars settings = g_settings;
    settings.Set(kEncryptData, FlagText(ui->encBox->isChecked()));
    settings.Set(kRedirectDns, FlagText(ui->dnsBox->isChecked()));
    settings.Set(kRedirectUdp, FlagText(ui->udpBox->isChecked()));
    settings.Set(kRedirectTcp, FlagText(ui->tcpBox->isChecked()));
    settings.Set(kRedirectAllApps, FlagText(ui->allRadio->isChecked()));
    settings.Set(kSettingCurrentTab, QString::number(ui->mainTab->currentIndex()));
    QStringList failures;
    // Each of the three writes is attempted whatever the others did, so one failure does not stop
    // the rest and the message lists every step that failed.
    if (const WriteResult saved = settings.Save(); saved)
        g_settings = settings;
    else
        failures << saved.Error();

    // Replaced as a whole: a crash leaves the old list or the new one.
    if (const WriteResult written = WriteTextFile(RulesFilePath(), FormatRuleNames(ProgramNames())); !written) {
        WriteRuntimeLog(QStringLiteral("Save program list failed: %1").arg(written.Error()));
        failures << written.Error();
    }

    if (const WriteResult chosen = ChooseAutoStart(g_config.appname, ui->autostartBox->isChecked()); !chosen)
        failures << chosen.Error();

    if (!failures.isEmpty()) {
        // Said once, over this dialog, which stays open: nothing may look
        // saved that was not.
        modalboxes::Information(this, tr("Settings not saved"),
            tr("Your settings could not be saved:\n%1").arg(failures.join(QLatin1Char('\n'))));
        return;
    }
    accept();
}

void ProgramDlg::on_cancelBtn_clicked()
{
    reject();
}

void ProgramDlg::on_addBtn_clicked()
{
    ProgramSelectDlg dialog(this);
    // Cancel and an empty name both leave the list untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.programName.isEmpty())
        return;
    if (HasProgram(dialog.programName)) {
        ShowMessage(dialog.programName + tr(" already exists in program list"));
        return;
    }
    AddProgram(dialog.programName, RowPlace::Top);
    // The new row was put on top; in a sorted list this moves it to its place. The browser boxes
    // are refreshed because the name may complete a browser's set.
    ui->programList->KeepSorted();
    UpdateBrowserChecks();
}

void ProgramDlg::on_defaultBtn_clicked()
{
    ui->selectRadio->setChecked(true);
    UpdateSelectFrame();
    // Only the form changes here: the default list and switches reach the files only when OK is
    // pressed, and the autostart box is left as it was.
    LoadProgramList(DefaultRulesPath());
    ui->encBox->setChecked(true);
    ui->udpBox->setChecked(false);
    ui->dnsBox->setChecked(true);
    ui->tcpBox->setChecked(true);
}

void ProgramDlg::RemoveRow(const QTreeWidgetItem* item)
{
    // Only a row of this list is deleted; the address is compared, not
    // followed, until it is found there.
    const int index = ui->programList->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    if (index >= 0)
        delete ui->programList->takeTopLevelItem(index);
    // A removed name may leave a browser's set incomplete, which unticks its box.
    UpdateBrowserChecks();
    UpdateListHeader();
}

void ProgramDlg::on_ieCheck_clicked()
{
    ApplyBrowserCheck(ui->ieCheck, BrowserProgramNames(Browser::InternetExplorer));
}

void ProgramDlg::on_chromeCheck_clicked()
{
    ApplyBrowserCheck(ui->chromeCheck, BrowserProgramNames(Browser::Chrome));
}

void ProgramDlg::on_firefoxCheck_clicked()
{
    ApplyBrowserCheck(ui->firefoxCheck, BrowserProgramNames(Browser::Firefox));
}

void ProgramDlg::on_safariCheck_clicked()
{
    ApplyBrowserCheck(ui->safariCheck, BrowserProgramNames(Browser::Safari));
}

void ProgramDlg::on_operaCheck_clicked()
{
    ApplyBrowserCheck(ui->operaCheck, BrowserProgramNames(Browser::Opera));
}

void ProgramDlg::on_repairinstallBtn_clicked()
{
    // Always reinstalls; only the presence test afterwards decides the text.
    ShowMessage(RepairLspModule());
}

void ProgramDlg::on_checkupdateBtn_clicked()
{
    QProgressDialog progress(tr("Checking new version..."), tr("Cancel"), 0, 500, this);
    // Keeps the dialog's buttons away while the query pumps events.
    progress.setWindowModality(Qt::WindowModal);
    progress.show();
    const QString latest = ProcessUpdateCheck().Query(&progress, GetAppVersion());
    // Any empty answer is reported as being up to date; only a non-empty version text leads to the
    // download question.
    if (latest.isEmpty()) {
        ShowMessage(tr("You have the latest version."));
        return;
    }
    const QString question
        = tr("A new version of Tarnwick (v%1) was found. Do you want to download the new version now?").arg(latest);
    if (AskYesNo(question, true))
        OpenInBrowser(QString::fromUtf8(buildconfig::kDownloadUrl));
}

void ProgramDlg::on_allRadio_clicked()
{
    UpdateSelectFrame();
}

void ProgramDlg::on_selectRadio_clicked()
{
    UpdateSelectFrame();
}
