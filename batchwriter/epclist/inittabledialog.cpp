#include "inittabledialog.h"
#include "ui_inittabledialog.h"

#include "hex.h"
#include "hexdigits.h"
#include "messagebox.h"

InitTableDialog::InitTableDialog(InitDataValues values, QWidget *parent)
    : QDialog(parent)
    , values(values)
    , ui(new Ui::InitTableDialog)
{
    ui->setupUi(this);
    ui->lineEdit->setText(bytesToHex(this->values.firstEpc, 0, 12));
    if (this->values.decimal)
        ui->radioButtonDec->setChecked(true);
    // The count is deliberately not preset from the stored number: it opens at 10000.
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

InitTableDialog::~InitTableDialog()
{
    delete ui;
}

void InitTableDialog::on_pushButtonOK_clicked()
{
    // Only plain spaces go, so "3012 D89B ..." typed in groups is accepted.
    QString text = ui->lineEdit->text();
    text.remove(QLatin1Char(' '));
    if (text.size() != 24) {
        MessageBox::warning(this, tr("错误"), tr("epc数据必须达到96bit"));
        return;
    }
    // A character that is no hex digit would become a 00 byte in the list.
    if (!isHexDigits(text)) {
        MessageBox::warning(this, tr("错误"), tr("第一个标签epc只能含有十六进制数字（0-9、A-F）"));
        return;
    }
    hexToBytes(text, values.firstEpc, 12);
    values.decimal = ui->radioButtonDec->isChecked();
    values.number = ui->spinBoxNumber->value();
    accept();
}
