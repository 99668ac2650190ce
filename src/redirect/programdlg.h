// The settings dialog: the redirect switches, the list of redirected
// programs, start with the session, repair of the redirect module and the
// update check. Edits stay in the widgets until Save, which writes the
// settings store and the rules file; the caller then refreshes the block.
#pragma once

#include "contract/sharedata.h"

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class ProgramDlg;
}

class QCheckBox;
class QTreeWidgetItem;

class ProgramDlg : public QDialog {
    Q_OBJECT

public:
    // `block` is read once, here; it is not owned and may be null (the
    // switches then keep their defaults).
    explicit ProgramDlg(contract::ShareData* block, QWidget* parent = nullptr);
    ~ProgramDlg() override;

    // The names of the list, top to bottom.
    QStringList ProgramNames() const;

public slots:
    void on_okBtn_clicked();
    void on_cancelBtn_clicked();
    void on_addBtn_clicked();
    void on_defaultBtn_clicked();
    void on_ieCheck_clicked();
    void on_chromeCheck_clicked();
    void on_firefoxCheck_clicked();
    void on_safariCheck_clicked();
    void on_operaCheck_clicked();
    void on_repairinstallBtn_clicked();
    void on_checkupdateBtn_clicked();
    void on_allRadio_clicked();
    void on_selectRadio_clicked();

private:
    bool HasProgram(const QString& name) const;
    // Where a new row goes: on top (the user's additions, seen at once) or
    // at the bottom (loading a list in its order).
    enum class RowPlace { Top, Bottom };
    bool AddProgram(const QString& name, RowPlace place);
    void RemoveRow(const QTreeWidgetItem* item);
    void RemoveProgram(const QString& name);
    void LoadProgramList(const QString& path);
    void UpdateBrowserChecks();
    void UpdateSelectFrame();
    void UpdateListHeader();
    // Adds or removes the box's programs as it is now ticked or not.
    void ApplyBrowserCheck(QCheckBox* box, const QStringList& names);

    contract::ShareData* block_;
    Ui::ProgramDlg* ui;
};
