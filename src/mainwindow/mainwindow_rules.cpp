// Redirect rules entry points of the main window.
// Placeholder until the redirect-settings work lands: only the window
// handle is published, so a second instance can find this one.
#include "mainwindow.h"

bool MainWindow::LoadRules()
{
    shareData->state = 2;
    __atomic_store_n(&shareData->hwndMain, PublishedWindowHandle(), __ATOMIC_RELEASE);
    return true;
}

void MainWindow::LoadRedirectOptions() {}
void MainWindow::on_settingBtn_clicked() {}
