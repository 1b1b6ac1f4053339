#include "tagoperation.h"
#include "ui_tagoperation.h"

#include "hexdigits.h"
#include "messagebox.h"
#include "reader.h"
#include "readerexception.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Shown for the whole of a reader call: while a writing or reading run holds the
// reader, the call waits for it, and the operator should see why the click hangs.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

TagOperation::TagOperation(Reader *reader, QWidget *parent)
    : QDialog(parent), ui(new Ui::TagOperation), reader(reader)
{
    ui->setupUi(this);
}

TagOperation::~TagOperation()
{
    delete ui;
}

void TagOperation::on_pushButtonRead_clicked()
{
    const auto bank = static_cast<quint8>(ui->comboBox->currentIndex());
    const auto address = static_cast<quint8>(ui->spinBoxOffset->value());
    const auto count = static_cast<quint8>(ui->spinBoxLength->value());
    try {
        QString words;
        {
            BusyCursor busy;
            words = reader->readData(bank, address, count);
        }
        appendLog(words);
    } catch (const ReaderException &e) {
        appendLog(e.message);
    }
}

void TagOperation::on_pushButtonWrite_clicked()
{
    const QString data = ui->lineEdit->text();
    if (data.length() != 4 * ui->spinBoxLength->value()) {
        MessageBox::warning(this, tr("错误"), tr("输入的字符串长度不符"));
        return;
    }
    // Data and passwords alike: a character that is no hex digit would be written as 00.
    if (!isHexDigits(data)) {
        MessageBox::warning(this, tr("错误"), tr("写标签数据只能含有十六进制数字（0-9、A-F）"));
        return;
    }
    const auto bank = static_cast<quint8>(ui->comboBox->currentIndex());
    const auto address = static_cast<quint8>(ui->spinBoxOffset->value());
    const auto count = static_cast<quint8>(ui->spinBoxLength->value());
    try {
        {
            BusyCursor busy;
            reader->writeData(bank, address, count, data);
        }
        appendLog(tr("写入成功"));
    } catch (const ReaderException &e) {
        appendLog(e.message);
    }
}

void TagOperation::on_pushButtonLock_clicked()
{
    const QString level = ui->comboBoxLockType->currentText();
    if (ui->checkBoxAsk->isChecked()) {
        // A lock may be for good: the question names what it acts on, and Enter does not confirm it.
        const QString area = ui->comboBoxLockArea->currentText();
        const auto answer = MessageBox::question(this, tr("系统确认"), tr("是否确定对%1区执行%2操作？").arg(area, level),
                                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
    }
    try {
        {
            BusyCursor busy;
            reader->lockTag(static_cast<quint8>(ui->comboBoxLockArea->currentIndex()),
                            static_cast<quint8>(ui->comboBoxLockType->currentIndex()));
        }
        appendLog(tr("%1成功").arg(level));
    } catch (const ReaderException &e) {
        appendLog(e.message);
    }
}

// Each entry is a paragraph of its own, an empty one included (a read of 0 words).
// QTextEdit::append would fold an empty first entry into the next one, and would
// take a text that looks like markup as rich text; this inserts plain text.
void TagOperation::appendLog(const QString &text)
{
    QTextDocument *doc = ui->textEdit->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (logStarted || !doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    logStarted = true;
    ui->textEdit->setTextCursor(cursor);
    ui->textEdit->ensureCursorVisible();
}
