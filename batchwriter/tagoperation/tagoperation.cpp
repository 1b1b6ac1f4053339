#include "tagoperation/tagoperation.h"
#include "ui_tagoperation.h"

#include "common/messagebox.h"
#include "station/hexdigits.h"
#include "station/reader.h"
#include "station/readerexception.h"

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

// The EPC of 96 bits is words 2-7 of the EPC bank.
constexpr quint8 epcBank = 1;
constexpr int epcFirstWord = 2;
constexpr int epcWords = 6;

// The permanent levels of the lock box: 永久解锁 and 永久锁.
bool isPermanent(int level)
{
    return level == 1 || level == 3;
}

// The journal's word for what became of an EPC, as the operator reads it.
QString journalWord(const QString &word)
{
    static const struct
    {
        const char *word;
        const char *text;
    } words[] = {
        {"written", QT_TRANSLATE_NOOP("TagOperation", "已写入")},
        {"void", QT_TRANSLATE_NOOP("TagOperation", "已作废")},
        {"pending", QT_TRANSLATE_NOOP("TagOperation", "结果未定")},
        {"failed", QT_TRANSLATE_NOOP("TagOperation", "写入失败")},
        {"manual", QT_TRANSLATE_NOOP("TagOperation", "手工写入")},
    };
    for (const auto &w : words) {
        if (word == QLatin1String(w.word))
            return QCoreApplication::translate("TagOperation", w.text);
    }
    return word;
}

} // namespace

TagOperation::TagOperation(Reader *reader, QWidget *parent, ManualWriteGuard guard)
    : QDialog(parent), ui(new Ui::TagOperation), reader(reader), guard(std::move(guard))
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
    if (count == 0) {
        MessageBox::warning(this, tr("错误"), tr("读取长度为0：请输入要读取的字数（1-255）"));
        return;
    }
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
        MessageBox::warning(this, tr("错误"), tr("输入的数据与字数不符（每个字4位十六进制数字）"));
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
    qint64 recorded = -1;
    if (!clearEpcWrite(bank, address, count, data, recorded))
        return;
    try {
        {
            BusyCursor busy;
            reader->writeData(bank, address, count, data);
        }
        if (recorded >= 0)
            guard.settle(recorded, true);
        appendLog(tr("写入成功"));
    } catch (const ReaderException &e) {
        if (recorded >= 0)
            guard.settle(recorded, false);
        appendLog(e.message);
    }
}

bool TagOperation::clearEpcWrite(quint8 bank, int address, int count, const QString &data, qint64 &recorded)
{
    recorded = -1;
    if (!guard.isSet() || bank != epcBank || address >= epcFirstWord + epcWords || address + count <= epcFirstWord)
        return true;
    // The EPC the tag will hold: the words written over the words it holds now.
    QString before;
    try {
        BusyCursor busy;
        before = reader->readData(epcBank, epcFirstWord, epcWords).toUpper();
    } catch (const ReaderException &e) {
        appendLog(e.message);
        return false;
    }
    if (before.size() != 4 * epcWords || !isHexDigits(before)) {
        appendLog(tr("读不到标签的EPC：未写入"));
        return false;
    }
    QString after = before;
    for (int word = 0; word < epcWords; ++word) {
        const int from = epcFirstWord + word - address;
        if (from >= 0 && from < count)
            after.replace(4 * word, 4, data.mid(4 * from, 4).toUpper());
    }
    const int row = guard.listRow(after);
    const std::optional<QString> known = guard.journalKnows(after);
    if (!known) {
        MessageBox::warning(this, tr("错误"), tr("无法查询写标签记录，未写入EPC %1").arg(after));
        return false;
    }
    if (row < 0 && known->isEmpty())
        return true;
    QStringList why;
    if (row >= 0)
        why << tr("它是已载入列表第 %1 行的号码，该行此后不再发放。").arg(row + 1);
    if (!known->isEmpty())
        why << tr("写标签记录中已有它（%1）。").arg(journalWord(*known));
    const auto answer =
        MessageBox::question(this, tr("系统确认"),
                             tr("EPC %1：%2\n手工写入会记入写标签记录。是否仍要写入？").arg(after, why.join(QString())),
                             QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return false;
    QString error;
    recorded = guard.record(after, before, row, error);
    if (recorded < 0) {
        MessageBox::warning(this, tr("错误"), tr("无法记入写标签记录，未写入：%1").arg(error));
        return false;
    }
    return true;
}

void TagOperation::on_pushButtonLock_clicked()
{
    const QString level = ui->comboBoxLockType->currentText();
    const QString area = ui->comboBoxLockArea->currentText();
    // A permanent level is asked for always, in red: it cannot be taken back. The question names what it acts
    // on, and Enter does not confirm it.
    if (isPermanent(ui->comboBoxLockType->currentIndex())) {
        const auto answer = MessageBox::irreversible(
            this, tr("系统确认"), tr("对%1区执行%2后无法撤销，标签将永远保持这一状态！是否确定？").arg(area, level));
        if (answer != QMessageBox::Ok)
            return;
    } else if (ui->checkBoxAsk->isChecked()) {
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
