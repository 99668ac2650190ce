// Redirect rules entry points of the main window: the rules section of the
// shared data block, and the settings dialog that edits what goes in it.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "globalconfig.h"
#include "platformhelpers.h"
#include "programdlg.h"
#include "rulesblock.h"
#include "startupsteps.h"
#include "textfiles.h"

bool MainWindow::LoadRules()
{
    shareData->state = 2;
    contract::StoreWindowHandle(*shareData, PublishedWindowHandle());
    PublishRuleNames(*shareData, ReadTextFile(RulesFilePath()));
    LoadRedirectOptions();
    return true;
}

void MainWindow::LoadRedirectOptions()
{
    PublishRedirectOptions(*shareData, g_settings);
    if (noticeLabel)
        ShowEncryptionNotice();
}

void MainWindow::on_settingBtn_clicked()
{
    ProgramDlg dialog(shareData, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ui->autostartBox->setChecked(IsAutoStart(g_config.appname));
    LoadRules();
}
