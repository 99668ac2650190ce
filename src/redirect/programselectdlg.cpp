#include "programselectdlg.h"
#include "ui_programselectdlg.h"

#include "globalconfig.h"
#include "platformhelpers.h"
#include "settingkeys.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <utility>

namespace {

ProgramSelectDlg::OpenFileFunction& OpenFileHook()
{
    static ProgramSelectDlg::OpenFileFunction hook;
    return hook;
}

QString AskForFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (const auto& hook = OpenFileHook())
        return hook(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

// The name the program's processes carry. On Linux a program is often
// reached through a link (/usr/bin/x-www-browser and the like), and the
// process is named after the file the link leads to.
QString ProgramNameOf(const QFileInfo& picked)
{
#ifndef Q_OS_WIN
    const QString target = picked.canonicalFilePath();
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
#endif
    return picked.fileName();
}

} // namespace

ProgramSelectDlg::ProgramSelectDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ProgramSelectDlg)
{
    ui->setupUi(this);
}

ProgramSelectDlg::~ProgramSelectDlg()
{
    delete ui;
}

void ProgramSelectDlg::SetOpenFileFunction(OpenFileFunction function)
{
    OpenFileHook() = std::move(function);
}

QString ProgramSelectDlg::ProgramFileFilter()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Exe Files (*.exe);;Any Files (*.*)");
#else
    // Linux programs carry no extension, so no name pattern tells them
    // apart: both entries show every file.
    return QStringLiteral("Programs (*);;Any Files (*)");
#endif
}

QString ProgramSelectDlg::DefaultBrowseFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\");
#else
    return QDir::homePath();
#endif
}

void ProgramSelectDlg::on_browseBtn_clicked()
{
    QString folder = g_settings.Value(settingkeys::kAddProgramPath);
    if (folder.isEmpty())
        folder = DefaultBrowseFolder(); // not saved by itself
    const QString file = AskForFile(this, QString(), folder, ProgramFileFilter());
    if (file.isEmpty())
        return;
    const QFileInfo picked(file);
    g_settings.Set(settingkeys::kAddProgramPath, picked.absolutePath());
    // Only where the picker opens next is lost: the store has logged why.
    static_cast<void>(g_settings.Save());
    ui->programEdit->setText(ProgramNameOf(picked));
}

void ProgramSelectDlg::on_okBtn_clicked()
{
    programName = ui->programEdit->text().trimmed();
    if (!programName.isEmpty())
        accept();
    else
        ShowMessage(tr("Program name can not be empty."));
}

void ProgramSelectDlg::on_cancelBtn_clicked()
{
    reject();
}
