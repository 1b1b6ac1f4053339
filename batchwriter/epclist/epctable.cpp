/*
 * Puts an EPC list into the main window's table and keeps the group, start and finish spin boxes
 * in step with the rows shown. Rows are named by a group of 100 and a position in it, both counted
 * from 1, while model rows count from 0. A new list sets the group range first; the group then
 * sets the ranges of start and finish, and these two bound each other. A value of 0 in a box
 * stands for an empty list, and the handlers ignore it.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "epclistmodel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

void MainWindow::initTable(InitDataValues data)
{
    // The whole list is built before the view sees it.
    EpcListModel *model = EpcListModel::generate(data, ui->tableViewEpcList);
    installEpcList(model, model->rowCount());
}

void MainWindow::installEpcList(QAbstractItemModel *model, int rowCount)
{
    QTableView *view = ui->tableViewEpcList;
    QAbstractItemModel *previous = view->model();

    // Fixed row heights: otherwise the view may measure every one of a million rows.
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 8);

    // The view owns the list from here on, and the same ownership decides below whether the
    // previous list is deleted.
    model->setParent(view);
    // setModel gives the view a new selection model, which goes with its model.
    view->setModel(model);
    if (previous && previous != model && previous->parent() == view)
        delete previous;

    // The handler is called directly because the group box may keep its value, and would then send
    // no signal for the new list.
    setGroupRange(rowCount);
    on_spinBoxOrder_valueChanged(ui->spinBoxOrder->value());
}

void MainWindow::showRow(int row)
{
    QAbstractItemModel *model = ui->tableViewEpcList->model();
    QItemSelectionModel *selection = ui->tableViewEpcList->selectionModel();
    // The ranges of the spin boxes keep row inside the list; this only guards.
    if (!model || !selection || row < 0 || row >= model->rowCount())
        return;

    // Without Clear, it is Current that makes each selection replace the one before.
    const QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Current;
    selection->setCurrentIndex(model->index(row, 1), flags);
    selection->select(QItemSelection(model->index(row, 0), model->index(row, 1)), flags);
    ui->lineEdit_InitSN->setText(model->index(row, 1).data().toString());
}

void MainWindow::setGroupRange(int rowCount)
{
    // Rounds up, in 64 bits: 250 rows give 349 / 100 = 3 groups.
    const qint64 groups = (qint64(rowCount) + 99) / 100;
    if (groups > 0) {
        ui->spinBoxOrder->setMinimum(1);
        ui->spinBoxOrder->setMaximum(int(groups));
        return;
    }
    for (QSpinBox *box : {ui->spinBoxOrder, ui->spinBoxStart, ui->spinBoxFinish}) {
        box->setMinimum(0);
        box->setMaximum(0);
    }
}

void MainWindow::on_spinBoxOrder_valueChanged(int group)
{
    if (group == 0)
        return;
    const QAbstractItemModel *model = ui->tableViewEpcList->model();
    const int rowCount = model ? model->rowCount() : 0;
    // Only the last group can be short.
    const int size = group == ui->spinBoxOrder->maximum() ? int((qint64(rowCount) + 99) % 100) + 1 : 100;

    // With 250 rows the third group gets 349 % 100 + 1 = 50 rows; with 200 rows the second gets
    // 299 % 100 + 1 = 100.
    ui->spinBoxStart->setMinimum(1);
    ui->spinBoxStart->setMaximum(size);
    ui->spinBoxFinish->setMinimum(1);
    ui->spinBoxFinish->setMaximum(size);
    ui->spinBoxFinish->setValue(size);

    // Group 3 with start 5 is row 2 * 100 + 5 - 1 = 204.
    showRow((group - 1) * 100 + ui->spinBoxStart->value() - 1);
}

void MainWindow::on_spinBoxStart_valueChanged(int start)
{
    if (start == 0)
        return;
    ui->spinBoxFinish->setMinimum(start);
    showRow((ui->spinBoxOrder->value() - 1) * 100 + start - 1);
}

void MainWindow::on_spinBoxFinish_valueChanged(int finish)
{
    if (finish != 0)
        ui->spinBoxStart->setMaximum(finish);
}

void MainWindow::on_tableViewEpcList_clicked(QModelIndex index)
{
    const int row = index.row();
    if (row < 0)
        return;
    const QAbstractItemModel *model = ui->tableViewEpcList->model();
    ui->lineEdit_InitSN->setText(model->index(row, 1).data().toString());
    // Row 234 is group 3, start 35. The group goes first, since changing it resets the range that
    // start must fit.
    ui->spinBoxOrder->setValue(row / 100 + 1);
    ui->spinBoxStart->setValue(row % 100 + 1);
}
