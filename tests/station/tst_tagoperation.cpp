// The tag operation dialog: its form, the length check, the lock confirmation and
// the log, first against a fake Reader (arguments, busy cursor, failure paths),
// then against the simulated reader on a pseudo-terminal through a real SendReader.

#include "messagebox.h"
#include "reader.h"
#include "readerexception.h"
#include "tagoperation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <optional>

namespace {

struct Call
{
    QString op;
    int a, b, c;
    QString data;
    bool busyCursor; // the wait cursor was up during the call
};

// Records every call; `failWith` makes the next calls throw that step's message.
class FakeReader : public Reader
{
public:
    QList<Call> calls;
    QString readResult;
    QString failWith;

    void open(const QString &) override { record("open"); }
    void close() override { record("close"); }
    QString readTidEpc() override
    {
        record("readTidEpc");
        return {};
    }
    void writeEpc(const QString &epc) override { record("writeEpc", -1, -1, -1, epc); }
    QString readData(quint8 bank, quint8 address, quint8 count) override
    {
        record("readData", bank, address, count);
        failIfAsked("读标签");
        return readResult;
    }
    void writeData(quint8 bank, quint8 address, quint8 count, const QString &data) override
    {
        record("writeData", bank, address, count, data);
        failIfAsked("写标签");
    }
    void lockTag(quint8 area, quint8 level) override
    {
        record("lockTag", area, level);
        failIfAsked("锁标签");
    }

private:
    void record(const char *op, int a = -1, int b = -1, int c = -1, const QString &data = {})
    {
        const QCursor *cursor = QApplication::overrideCursor();
        calls.append({QString::fromLatin1(op), a, b, c, data, cursor && cursor->shape() == Qt::WaitCursor});
    }
    void failIfAsked(const char *step)
    {
        if (!failWith.isEmpty())
            throw ReaderException{QString("%1:失败！").arg(QString::fromUtf8(step))};
    }
};

template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s in the dialog", name);
    return c;
}

QStringList comboItems(QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The log, one entry per paragraph.
QStringList logEntries(TagOperation &dlg)
{
    QStringList entries;
    QTextDocument *doc = child<QTextEdit>(&dlg, "textEdit")->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        entries << b.text();
    if (entries == QStringList{QString()} && doc->isEmpty())
        entries.clear(); // an untouched log has one empty block
    return entries;
}

} // namespace

class TstTagOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAsDesigned();
    void opensFreshEachTime();

    void readPassesWidgetValues_data();
    void readPassesWidgetValues();
    void readOfNothingLogsEmptyParagraph();

    void writeLengthCheck_data();
    void writeLengthCheck();

    void lock_data();
    void lock();

    void readerFailureIsLogged_data();
    void readerFailureIsLogged();
};

void TstTagOperation::init()
{
    MessageBox::clearShown();
    MessageBox::setAutoAnswer(false);
}

void TstTagOperation::cleanup()
{
    // A box left unanswered or a cursor left busy would leak into the next test.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    MessageBox::clearShown();
}

void TstTagOperation::formAsDesigned()
{
    FakeReader reader;
    TagOperation dlg(&reader);
    QCOMPARE(dlg.objectName(), QString("TagOperation"));
    QCOMPARE(dlg.size(), QSize(550, 205));
    QCOMPARE(dlg.windowTitle(), QString("标签操作"));

    const QStringList banks{"保留", "EPC", "TID", "USER"};
    QCOMPARE(comboItems(child<QComboBox>(&dlg, "comboBox")), banks);
    QCOMPARE(child<QComboBox>(&dlg, "comboBox")->currentIndex(), 1);
    QCOMPARE(comboItems(child<QComboBox>(&dlg, "comboBoxLockArea")), banks);
    QCOMPARE(child<QComboBox>(&dlg, "comboBoxLockArea")->currentIndex(), 1);
    QCOMPARE(comboItems(child<QComboBox>(&dlg, "comboBoxLockType")),
             (QStringList{"解锁", "永久解锁", "锁", "永久锁"}));
    QCOMPARE(child<QComboBox>(&dlg, "comboBoxLockType")->currentIndex(), 2);

    // Address and count reach the reader as single bytes.
    for (const char *name : {"spinBoxOffset", "spinBoxLength"}) {
        auto *spin = child<QSpinBox>(&dlg, name);
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 255);
        QCOMPARE(spin->value(), 0);
    }

    const QList<QPair<const char *, QString>> labels{{"label", "存储区："},  {"label_2", "起始地址："},
                                                     {"label_3", "长度："},   {"label_6", "写标签数据："},
                                                     {"label_4", "锁区域："}, {"label_5", "锁级别："}};
    for (const auto &l : labels)
        QCOMPARE(child<QLabel>(&dlg, l.first)->text(), l.second);
    QCOMPARE(child<QPushButton>(&dlg, "pushButtonRead")->text(), QString("读"));
    QCOMPARE(child<QPushButton>(&dlg, "pushButtonWrite")->text(), QString("写"));
    QCOMPARE(child<QPushButton>(&dlg, "pushButtonLock")->text(), QString("执行"));
    QCOMPARE(child<QCheckBox>(&dlg, "checkBoxAsk")->text(), QString("锁前是否确认"));
    QVERIFY(child<QCheckBox>(&dlg, "checkBoxAsk")->isChecked());
    QVERIFY(child<QLineEdit>(&dlg, "lineEdit")->validator() == nullptr);
    QVERIFY(child<QLineEdit>(&dlg, "lineEdit")->text().isEmpty());
    QVERIFY(logEntries(dlg).isEmpty());

    // Layout order: row 1, the data line, the log, the lock row.
    auto *top = qobject_cast<QVBoxLayout *>(dlg.layout());
    QVERIFY(top);
    QCOMPARE(top->objectName(), QString("verticalLayout"));
    QCOMPARE(top->count(), 4);
    QCOMPARE(top->itemAt(0)->layout()->objectName(), QString("horizontalLayout"));
    QCOMPARE(top->itemAt(1)->layout()->objectName(), QString("horizontalLayout_3"));
    QCOMPARE(top->itemAt(2)->widget()->objectName(), QString("textEdit"));
    QCOMPARE(top->itemAt(3)->layout()->objectName(), QString("horizontalLayout_2"));
    QStringList row1;
    for (int i = 0; i < top->itemAt(0)->layout()->count(); ++i) {
        QWidget *w = top->itemAt(0)->layout()->itemAt(i)->widget();
        row1 << (w ? w->objectName() : QString("spacer"));
    }
    QCOMPARE(row1, (QStringList{"label", "comboBox", "label_2", "spinBoxOffset", "label_3", "spinBoxLength",
                                "pushButtonRead", "pushButtonWrite", "spacer"}));
    QStringList row4;
    for (int i = 0; i < top->itemAt(3)->layout()->count(); ++i) {
        QWidget *w = top->itemAt(3)->layout()->itemAt(i)->widget();
        row4 << (w ? w->objectName() : QString("spacer"));
    }
    QCOMPARE(row4, (QStringList{"label_4", "comboBoxLockArea", "label_5", "comboBoxLockType", "checkBoxAsk",
                                "pushButtonLock", "spacer"}));
}

// The main window builds the dialog on the stack for each opening and runs it
// modally; nothing of one opening survives into the next.
void TstTagOperation::opensFreshEachTime()
{
    FakeReader reader;
    reader.readResult = "ABCD";
    QWidget parent;
    for (int opening = 0; opening < 2; ++opening) {
        TagOperation dlg(&reader, &parent);
        QVERIFY(logEntries(dlg).isEmpty());
        QCOMPARE(child<QSpinBox>(&dlg, "spinBoxLength")->value(), 0);
        QTimer::singleShot(0, &dlg, [&dlg] {
            child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
            child<QPushButton>(&dlg, "pushButtonRead")->click();
            dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QCOMPARE(logEntries(dlg), QStringList{"ABCD"});
    }
    QCOMPARE(reader.calls.size(), 2);
}

void TstTagOperation::readPassesWidgetValues_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("words");

    QTest::newRow("reserved passwords") << 0 << 0 << 4 << "0000000000000000";
    QTest::newRow("epc from word 2") << 1 << 2 << 6 << "3012D89B7009DFC000002711";
    QTest::newRow("tid") << 2 << 0 << 4 << "E2003412013AFF00";
    QTest::newRow("user, top of the range") << 3 << 255 << 255 << QString(1020, 'F');
}

void TstTagOperation::readPassesWidgetValues()
{
    QFETCH(int, bank);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, words);

    FakeReader reader;
    reader.readResult = words;
    TagOperation dlg(&reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    child<QPushButton>(&dlg, "pushButtonRead")->click();

    QCOMPARE(reader.calls.size(), 1);
    const Call &c = reader.calls.first();
    QCOMPARE(c.op, QString("readData"));
    QCOMPARE(c.a, bank);
    QCOMPARE(c.b, offset);
    QCOMPARE(c.c, length);
    QVERIFY2(c.busyCursor, "the operator sees a wait cursor while the reader is busy");
    QCOMPARE(logEntries(dlg), QStringList{words});
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTagOperation::readOfNothingLogsEmptyParagraph()
{
    FakeReader reader;
    TagOperation dlg(&reader);
    auto *read = child<QPushButton>(&dlg, "pushButtonRead");

    // As the first entry: the empty paragraph stays a line of its own.
    read->click();
    QCOMPARE(reader.calls.size(), 1);
    QCOMPARE(reader.calls[0].c, 0);
    reader.readResult = "1234";
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
    read->click();
    QCOMPARE(logEntries(dlg), (QStringList{"", "1234"}));

    // After other entries.
    reader.readResult.clear();
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(0);
    read->click();
    QCOMPARE(logEntries(dlg), (QStringList{"", "1234", ""}));
    QCOMPARE(child<QTextEdit>(&dlg, "textEdit")->toPlainText(), QString("\n1234\n"));
}

void TstTagOperation::writeLengthCheck_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("2 words, 8 digits") << 2 << "12345678" << true;
    QTest::newRow("2 words, 7 digits") << 2 << "1234567" << false;
    QTest::newRow("2 words, 9 digits") << 2 << "123456789" << false;
    QTest::newRow("0 words, empty") << 0 << "" << true;
    QTest::newRow("0 words, 1 digit") << 0 << "1" << false;
    // Taken as typed: no trimming, no check of the characters.
    QTest::newRow("spaces count") << 1 << " 12 " << true;
    QTest::newRow("leading space makes it long") << 1 << " 1234" << false;
    QTest::newRow("non-hex accepted") << 1 << "G1zz" << true;
    QTest::newRow("6 words") << 6 << "3012D89B7009DFC000002711" << true;
}

void TstTagOperation::writeLengthCheck()
{
    QFETCH(int, length);
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    FakeReader reader;
    TagOperation dlg(&reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(3);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(7);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    child<QLineEdit>(&dlg, "lineEdit")->setText(text);
    MessageBox::setAutoAnswer(true);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    if (accepted) {
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(reader.calls.size(), 1);
        const Call &c = reader.calls.first();
        QCOMPARE(c.op, QString("writeData"));
        QCOMPARE(c.a, 3);
        QCOMPARE(c.b, 7);
        QCOMPARE(c.c, length);
        QCOMPARE(c.data, text);
        QVERIFY(c.busyCursor);
        QCOMPARE(logEntries(dlg), QStringList{"写入成功"});
    } else {
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QString("错误"));
        QCOMPARE(box.text, QString("输入的字符串长度不符"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(reader.calls.isEmpty());
        QVERIFY(logEntries(dlg).isEmpty());
    }
}

void TstTagOperation::lock_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("answer"); // QMessageBox::StandardButton given to the question
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("logged");

    QTest::newRow("defaults confirmed") << true << int(QMessageBox::Ok) << 1 << 2 << "是否确定执行锁操作？" << true
                                        << "锁成功";
    QTest::newRow("cancelled") << true << int(QMessageBox::Cancel) << 1 << 2 << "是否确定执行锁操作？" << false
                               << "";
    QTest::newRow("box closed") << true << int(QMessageBox::NoButton) << 1 << 2 << "是否确定执行锁操作？"
                                << false << "";
    QTest::newRow("no question") << false << 0 << 1 << 2 << "" << true << "锁成功";
    QTest::newRow("permanent lock of user") << true << int(QMessageBox::Ok) << 3 << 3 << "是否确定执行永久锁操作？"
                                            << true << "永久锁成功";
    QTest::newRow("unlock reserved") << false << 0 << 0 << 0 << "" << true << "解锁成功";
    QTest::newRow("permanent unlock of tid") << true << int(QMessageBox::Ok) << 2 << 1
                                             << "是否确定执行永久解锁操作？" << true << "永久解锁成功";
}

void TstTagOperation::lock()
{
    QFETCH(bool, ask);
    QFETCH(int, answer);
    QFETCH(int, area);
    QFETCH(int, level);
    QFETCH(QString, question);
    QFETCH(bool, sent);
    QFETCH(QString, logged);

    FakeReader reader;
    TagOperation dlg(&reader);
    child<QComboBox>(&dlg, "comboBoxLockArea")->setCurrentIndex(area);
    child<QComboBox>(&dlg, "comboBoxLockType")->setCurrentIndex(level);
    child<QCheckBox>(&dlg, "checkBoxAsk")->setChecked(ask);
    if (ask)
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    child<QPushButton>(&dlg, "pushButtonLock")->click();

    if (ask) {
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.title, QString("系统确认"));
        QCOMPARE(box.text, question);
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    } else {
        QVERIFY(MessageBox::shown().isEmpty());
    }
    if (sent) {
        QCOMPARE(reader.calls.size(), 1);
        QCOMPARE(reader.calls[0].op, QString("lockTag"));
        QCOMPARE(reader.calls[0].a, area);
        QCOMPARE(reader.calls[0].b, level);
        QVERIFY(reader.calls[0].busyCursor);
        QCOMPARE(logEntries(dlg), QStringList{logged});
    } else {
        QVERIFY(reader.calls.isEmpty());
        QVERIFY(logEntries(dlg).isEmpty());
    }
}

void TstTagOperation::readerFailureIsLogged_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("success");

    QTest::newRow("read") << "pushButtonRead" << "读标签:失败！" << "0102";
    QTest::newRow("write") << "pushButtonWrite" << "写标签:失败！" << "写入成功";
    QTest::newRow("lock") << "pushButtonLock" << "锁标签:失败！" << "锁成功";
}

void TstTagOperation::readerFailureIsLogged()
{
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, success);

    FakeReader reader;
    reader.readResult = "0102";
    reader.failWith = "yes";
    TagOperation dlg(&reader);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
    child<QLineEdit>(&dlg, "lineEdit")->setText("0102");
    child<QCheckBox>(&dlg, "checkBoxAsk")->setChecked(false);
    auto *b = child<QPushButton>(&dlg, button.toLatin1().constData());

    b->click();
    QCOMPARE(reader.calls.size(), 1);
    QVERIFY(reader.calls[0].busyCursor);
    QVERIFY2(QApplication::overrideCursor() == nullptr, "the wait cursor goes away on failure too");
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(logEntries(dlg), QStringList{message});

    // The dialog stays usable.
    reader.failWith.clear();
    b->click();
    QCOMPARE(logEntries(dlg), (QStringList{message, success}));
}

QTEST_MAIN(TstTagOperation)
#include "tst_tagoperation.moc"
