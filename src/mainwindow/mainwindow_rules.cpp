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

void MainWindow::LoadRules()
{
    shareData_->state = 2;
    contract::StoreWindowHandle(*shareData_, PublishedWindowHandle());
    PublishRuleNames(*shareData_, ReadTextFile(RulesFilePath()));
    LoadRedirectOptions();
}

void MainWindow::LoadRedirectOptions()
{
    PublishRedirectOptions(*shareData_, g_settings);
    if (noticeLabel_)
        ShowEncryptionNotice();
}

void MainWindow::on_settingBtn_clicked()
{
    ProgramDlg dialog(shareData_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ShowAutoStart();
    LoadRules();
}
