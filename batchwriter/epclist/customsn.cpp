#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "epclistmodel.h"
#include "messagebox.h"

#include <QDir>
#include <QFile>

void MainWindow::scanCustomSnFiles()
{
    // The folder is listed once; files added later show up at the next start.
    // QDir's defaults: files and folders, hidden ones left out, sorted by name
    // without regard to case; the name filter ignores case too.
    QDir folder(QStringLiteral("自定义序列"));
    customSnFiles = folder.entryInfoList({QStringLiteral("*.txt")});

    const int count = int(customSnFiles.size());
    ui->spinBoxCustomSnFileNo->setSuffix(tr(" / %1").arg(count));
    if (count == 0) {
        ui->spinBoxCustomSnFileNo->setMinimum(0);
        ui->spinBoxCustomSnFileNo->setMaximum(0);
    } else {
        // Raising the minimum from the form's 0 shows the first entry's name.
        ui->spinBoxCustomSnFileNo->setMinimum(1);
        ui->spinBoxCustomSnFileNo->setMaximum(count);
    }
}

void MainWindow::on_spinBoxCustomSnFileNo_valueChanged(int number)
{
    if (number < 1 || number > customSnFiles.size())
        return;
    ui->lineEdit_CustomSnFile->setText(customSnFiles.at(number - 1).fileName());
}

void MainWindow::on_pushButtonLeft_clicked()
{
    ui->spinBoxCustomSnFileNo->setValue(ui->spinBoxCustomSnFileNo->value() - 1);
}

void MainWindow::on_pushButtonRight_clicked()
{
    ui->spinBoxCustomSnFileNo->setValue(ui->spinBoxCustomSnFileNo->value() + 1);
}

void MainWindow::on_pushButtonLoadCustomSn_clicked()
{
    // The file is chosen by its number; the name field only displays.
    const int number = ui->spinBoxCustomSnFileNo->value();
    // No entry in the folder: nothing to load, and the list on screen stays.
    if (number < 1 || number > customSnFiles.size())
        return;

    // Read as bytes: the loader drops only a CR that ends a line, and decodes itself.
    QFile file(customSnFiles.at(number - 1).filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBox::warning(this, tr("系统提示"), tr("打开文件失败！"));
        return;
    }
    EpcListModel *model = EpcListModel::readLines(&file, ui->tableViewEpcList);
    file.close();
    installEpcList(model, model->rowCount());
}
