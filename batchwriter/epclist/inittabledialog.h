#pragma once

#include "settings.h"

#include <QDialog>

namespace Ui {
class InitTableDialog;
}

// Asks for the first EPC, the way numbers count and the number of tags of a new
// generated list. After exec() returned Accepted, `values` holds the input.
class InitTableDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InitTableDialog(InitDataValues values, QWidget *parent = nullptr);
    ~InitTableDialog() override;

    InitDataValues values;

private slots:
    void on_pushButtonOK_clicked();

private:
    Ui::InitTableDialog *ui;
};
