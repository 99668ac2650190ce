// The add-program dialog: the user types the executable's file name, or
// picks the executable with a file browser, and gets the name back.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

namespace Ui {
class ProgramSelectDlg;
}

class ProgramSelectDlg : public QDialog {
    Q_OBJECT

public:
    explicit ProgramSelectDlg(QWidget* parent = nullptr);
    ~ProgramSelectDlg() override;

    // The accepted name; meaningful after Accepted.
    QString programName;

    // Asks the user for a file: parent, caption, start folder, filter; ""
    // when the user cancels. Tests put a picker of their own here; an empty
    // function restores the system's open-file dialog.
    using OpenFileFunction
        = std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>;
    static void SetOpenFileFunction(OpenFileFunction function);

    // Executables first.
    static QString ProgramFileFilter();
    // Where the browser opens when no folder is remembered.
    static QString DefaultBrowseFolder();

public slots:
    void on_browseBtn_clicked();
    void on_okBtn_clicked();
    void on_cancelBtn_clicked();

private:
    Ui::ProgramSelectDlg* ui;
};
