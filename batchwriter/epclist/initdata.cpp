#include "mainwindow.h"

#include "inittabledialog.h"

void MainWindow::on_pushButtonInitData_clicked()
{
    // Preset from the settings file, not from the list on screen.
    InitTableDialog dialog(loadInitData());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Stored first, so the settings hold the values of the list about to be shown.
    saveInitData(dialog.values);
    initTable(dialog.values);
}
