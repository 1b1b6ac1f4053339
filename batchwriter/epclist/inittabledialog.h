#pragma once

#include "station/initdata.h"

#include <QDialog>

namespace Ui {
class InitTableDialog;
}

// Asks how a new generated list is made and how many tags it has: counting on
// from a first EPC in hex or decimal, or a GS1 identity (SGTIN-96 from a GTIN-14,
// GRAI-96 from a company prefix and an asset type) whose serial counts. A GS1
// list is checked whole on OK; one that would run past the serial field is
// refused there. After exec() returned Accepted, `values` holds the input, and
// for a GS1 list `values.firstEpc` its first EPC.
class InitTableDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InitTableDialog(InitDataValues values, QWidget *parent = nullptr);
    ~InitTableDialog() override;

    InitDataValues values;

private slots:
    void on_pushButtonOK_clicked();
    void schemeChanged(int index);

private:
    bool takeCounter(InitDataValues &out);
    bool takeGs1(InitDataValues &out);

    Ui::InitTableDialog *ui;
};
