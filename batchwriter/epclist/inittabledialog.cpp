#include "epclist/inittabledialog.h"
#include "ui_inittabledialog.h"

#include "common/messagebox.h"
#include "station/gs1list.h"
#include "station/hex.h"
#include "station/hexdigits.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>

#include <cstring>

namespace {

// Same order as the scheme box.
int schemeIndex(ListScheme scheme)
{
    switch (scheme) {
    case ListScheme::Sgtin96: return 1;
    case ListScheme::Grai96: return 2;
    case ListScheme::Counter: break;
    }
    return 0;
}

ListScheme schemeAt(int index)
{
    return index == 1 ? ListScheme::Sgtin96 : index == 2 ? ListScheme::Grai96 : ListScheme::Counter;
}

// Digit strings go to the module as typed, spaces apart: their length picks the partition.
QString digitsOf(const QString &typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace

InitTableDialog::InitTableDialog(InitDataValues values, QWidget *parent)
    : QDialog(parent)
    , values(values)
    , ui(new Ui::InitTableDialog)
{
    ui->setupUi(this);
    // The first serial belongs to both GS1 pages but sits below them: its label takes the width of the pages'
    // label column and its field their spacing, so that its field lines up with theirs in either language.
    int labelWidth = ui->labelFirstSerial->sizeHint().width();
    for (const QLabel *label : {ui->labelGtin, ui->labelPrefixDigits, ui->labelFilter, ui->labelCompanyPrefix,
                                ui->labelAssetType})
        labelWidth = qMax(labelWidth, label->sizeHint().width());
    for (QLabel *label : {ui->labelGtin, ui->labelPrefixDigits, ui->labelFilter, ui->labelCompanyPrefix,
                          ui->labelAssetType, ui->labelFirstSerial})
        label->setMinimumWidth(labelWidth);
    ui->horizontalLayoutSerial->setSpacing(ui->formLayoutSgtin->horizontalSpacing());
    ui->formLayoutGrai->setHorizontalSpacing(ui->formLayoutSgtin->horizontalSpacing());
    ui->lineEdit->setText(bytesToHex(this->values.firstEpc, 0, 12));
    if (this->values.decimal)
        ui->radioButtonDec->setChecked(true);
    ui->lineEditGtin->setText(this->values.gtin);
    ui->spinBoxPrefixDigits->setValue(this->values.prefixDigits);
    ui->spinBoxFilter->setValue(int(qMin(this->values.filter, 7u)));
    ui->lineEditCompanyPrefix->setText(this->values.companyPrefix);
    ui->lineEditAssetType->setText(this->values.assetType);
    ui->lineEditFirstSerial->setText(QString::number(this->values.firstSerial));
    connect(ui->comboBoxScheme, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &InitTableDialog::schemeChanged);
    ui->comboBoxScheme->setCurrentIndex(schemeIndex(this->values.scheme));
    schemeChanged(ui->comboBoxScheme->currentIndex());
    // The count is deliberately not preset from the stored number: it opens at 10000.
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

InitTableDialog::~InitTableDialog()
{
    delete ui;
}

void InitTableDialog::schemeChanged(int index)
{
    ui->stackedWidgetScheme->setCurrentIndex(index);
    const bool serial = schemeAt(index) != ListScheme::Counter;
    ui->labelFirstSerial->setVisible(serial);
    ui->lineEditFirstSerial->setVisible(serial);
}

void InitTableDialog::on_pushButtonOK_clicked()
{
    // Built on a copy: a refused input leaves `values` as it was.
    InitDataValues input = values;
    input.scheme = schemeAt(ui->comboBoxScheme->currentIndex());
    input.decimal = ui->radioButtonDec->isChecked();
    input.number = ui->spinBoxNumber->value();
    const bool taken = input.scheme == ListScheme::Counter ? takeCounter(input) : takeGs1(input);
    if (!taken)
        return;
    values = input;
    accept();
}

bool InitTableDialog::takeCounter(InitDataValues &out)
{
    // Only plain spaces go, so "3012 D89B ..." typed in groups is accepted.
    QString text = ui->lineEdit->text();
    text.remove(QLatin1Char(' '));
    if (text.size() != 24) {
        MessageBox::warning(this, tr("错误"), tr("epc数据必须达到96bit"));
        return false;
    }
    // A character that is no hex digit would become a 00 byte in the list.
    if (!isHexDigits(text)) {
        MessageBox::warning(this, tr("错误"), tr("第一个标签epc只能含有十六进制数字（0-9、A-F）"));
        return false;
    }
    hexToBytes(text, out.firstEpc, 12);
    return true;
}

bool InitTableDialog::takeGs1(InitDataValues &out)
{
    const QString serialText = digitsOf(ui->lineEditFirstSerial->text());
    bool ok = !serialText.isEmpty() && isDecimalDigits(serialText);
    const quint64 serial = ok ? serialText.toULongLong(&ok) : 0;
    if (!ok) {
        MessageBox::warning(this, tr("错误"), tr("首个序列号必须是0到%1之间的整数").arg(gs1::MaxSerial));
        return false;
    }
    out.firstSerial = serial;
    if (out.scheme == ListScheme::Sgtin96) {
        out.gtin = digitsOf(ui->lineEditGtin->text());
        out.prefixDigits = ui->spinBoxPrefixDigits->value();
        out.filter = unsigned(ui->spinBoxFilter->value());
    } else {
        out.companyPrefix = digitsOf(ui->lineEditCompanyPrefix->text());
        out.assetType = digitsOf(ui->lineEditAssetType->text());
    }

    // The whole list is checked here, before anything is generated.
    gs1::Epc first{};
    const gs1::Status status = checkGs1List(out, first);
    if (!status.ok()) {
        MessageBox::warning(this, tr("错误"),
                            tr("%1：%2").arg(listSchemeName(out.scheme), QString::fromStdString(status.error)));
        return false;
    }
    if (!status.warning.empty())
        MessageBox::warning(this, tr("系统提示"),
                            tr("%1：%2").arg(listSchemeName(out.scheme), QString::fromStdString(status.warning)));
    // The first EPC is stored too, so first_epc always names the list's first tag.
    std::memcpy(out.firstEpc, first.data(), sizeof out.firstEpc);
    return true;
}
