// The tag operation dialog: its form, the length check, the lock confirmation and
// the log, first against a fake Reader (arguments, busy cursor, failure paths),
// then against the simulated reader on a pseudo-terminal through a real SendReader.

#include "common/messagebox.h"
#include "fakereader.h"
#include "qtsupport.h"
#include "station/readerexception.h"
#include "station/sendreader.h"
#include "stationfixture.h"
#include "tagoperation/tagoperation.h"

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
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// Operates the dialog's own widgets, found by object name, and checks what reaches the reader,
// which boxes appear and what the log says. Tests with the fake reader look at call arguments and
// the cursor, while those named sim compare request frames and tag memory before and after a
// click. Answers to message boxes are set before the click, because the click handles the whole
// operation before it returns; init resets that shared state. The tests of EPC writes by hand pass
// in a ManualWriteGuard whose lambdas note lookups, records and settlements. A widget name the
// dialog lacks ends the program, so this helper's result needs no null check.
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
    // Reads the document block by block rather than as one text, so tests can compare the number
    // and the order of entries as well as their words.
    QStringList entries;
    QTextDocument *doc = child<QTextEdit>(&dlg, "textEdit")->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        entries << b.text();
    if (entries == QStringList{QString()} && doc->isEmpty())
        entries.clear(); // an untouched log has one empty block
    return entries;
}

using Frames = std::vector<std::vector<uint8_t>>;
// The command codes stand in byte 3 of a request. Reads and writes carry the bank in byte 4, the
// first word in byte 5 and the number of words in byte 6.
const uint8_t cmdRead = 0x85;
const uint8_t cmdWrite = 0x86;
// A lock request carries the area in byte 4 and the level in byte 5.
const uint8_t cmdLock = 0x82;

// Keeps the order of arrival, which the checks on split reads rely on. Frames too short to hold a
// command code are left out.
Frames framesOf(const Frames &all, uint8_t cmd)
{
    Frames out;
    for (const auto &f : all)
        if (f.size() > 3 && f[3] == cmd)
            out.push_back(f);
    return out;
}

// Four upper-case digits for each word, so 0x00AB gives "00AB", the form in which the dialog logs
// a read. A count of 0 gives an empty text, and a range beyond the words throws from at().
QString wordsHex(const std::vector<uint16_t> &words, int from, int count)
{
    QString hex;
    for (int i = from; i < from + count; ++i)
        hex += QString::asprintf("%04X", words.at(size_t(i)));
    return hex;
}

// The simulated reader with one Gen2 tag in the field, known contents, and a
// SendReader connected to it through COM1.
struct SimStation
{
    // The host discards pending input right after sending a request; a reply
    // that comes back before that is lost. Give the simulated reader a margin
    // a loaded machine cannot eat up.
    static readersim::Options options()
    {
        readersim::Options o;
        o.processingMs = 25;
        return o;
    }

    // Declared before the reader, so it is destroyed after it; the simulated port outlives the
    // connection that uses it.
    StationFixture fx{options()};
    SendReader reader;
    // The tag as it was put into the field. It does not follow later writes; fieldTag() gives the
    // present state.
    readersim::Gen2Tag tag;

    // Reports failure by its result because QVERIFY returns without a value and cannot stand in a
    // function returning bool. A test must check it before using the reader.
    bool start()
    {
        if (!fx.isValid())
            return false;
        // Set before the reader is opened below, so that the open already finds it.
        fx.setConfig(QStringLiteral("SendReader/baudrate"), 115200);
        tag = readersim::Gen2Tag::blank(77);
        // Twelve bytes, which fill words 2 to 7 of the EPC bank; the tests read the EPC as 6 words
        // from word 2.
        tag.setEpcBytes({0x30, 0x12, 0xD8, 0x9B, 0x70, 0x09, 0xDF, 0xC0, 0x00, 0x00, 0x27, 0x11});
        // Words 0 to 254. Each is 0xA000 plus its own address, so word 50 holds A032 and a piece
        // read from the wrong place shows at once.
        tag.user.resize(255);
        for (size_t i = 0; i < tag.user.size(); ++i)
            tag.user[i] = uint16_t(0xA000 + i);
        fx.simulator().withDevice([this](readersim::Device &d) {
            // The field is emptied first, so the known tag is the only one and stands at index 0.
            d.clearField();
            d.addGen2Tag(tag);
        });
        try {
            reader.open(QStringLiteral("COM1"));
        } catch (const ReaderException &e) {
            qWarning("open: %s", qPrintable(e.message));
            return false;
        }
        return true;
    }
    // Closes the connection before any member is destroyed, also when a failed check leaves the
    // test early.
    ~SimStation() { reader.close(); }

    // Returns a copy taken inside withDevice, so a snapshot from before a click can be compared
    // with one from after it. at(0) throws if the field is empty.
    readersim::Gen2Tag fieldTag()
    {
        readersim::Gen2Tag t;
        fx.simulator().withDevice([&t](readersim::Device &d) { t = d.gen2.at(0).tag; });
        return t;
    }
    // All requests since the simulator started, those of the open included. Tests therefore take a
    // count before the click and look at the difference.
    Frames requests() { return fx.simulator().requests(); }
};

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
    void readOfNothingIsRefused();

    void writeChecks_data();
    void writeChecks();

    void lock_data();
    void lock();
    void epcWriteByHand_data();
    void epcWriteByHand();
    void epcWriteByHandNotRecorded();

    void readerFailureIsLogged_data();
    void readerFailureIsLogged();

    // Against the simulated reader.
    void simReadOfNothing();
    void simReadShowsTagWords_data();
    void simReadShowsTagWords();
    void simWrite_data();
    void simWrite();
    void simRefusedSendsNothing_data();
    void simRefusedSendsNothing();
    void simWriteOfNothing();
    void simLock_data();
    void simLock();
    void simFailuresAreLogged_data();
    void simFailuresAreLogged();
    void simWaitsForReadingRun();
};

void TstTagOperation::init()
{
    MessageBox::clearShown();
    // A test that expects a box has to set its answer or switch automatic answers on itself; the
    // setting of the previous test must not carry over.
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

    // The order matters as much as the words: the chosen index goes to the reader as the number of
    // the bank or lock area, so USER has to stay at 3.
    const QStringList banks{"保留", "EPC", "TID", "USER"};
    QCOMPARE(comboItems(child<QComboBox>(&dlg, "comboBox")), banks);
    QCOMPARE(child<QComboBox>(&dlg, "comboBox")->currentIndex(), 1);
    QCOMPARE(comboItems(child<QComboBox>(&dlg, "comboBoxLockArea")), banks);
    QCOMPARE(child<QComboBox>(&dlg, "comboBoxLockArea")->currentIndex(), 1);
    // The index is sent as the lock level. Levels 1 and 3 cannot be undone, and the default is 2,
    // the plain lock.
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
    // With no validator any text can be typed. Wrong characters are therefore caught at the click,
    // as writeChecks shows.
    QVERIFY(child<QLineEdit>(&dlg, "lineEdit")->validator() == nullptr);
    QVERIFY(child<QLineEdit>(&dlg, "lineEdit")->text().isEmpty());
    QVERIFY(logEntries(dlg).isEmpty());
}

// The main window builds the dialog on the stack for each opening and runs it
// modally; nothing of one opening survives into the next.
void TstTagOperation::opensFreshEachTime()
{
    FakeReader reader;
    reader.setReadResult("ABCD");
    QWidget parent;
    for (int opening = 0; opening < 2; ++opening) {
        TagOperation dlg(&reader, &parent);
        QVERIFY(logEntries(dlg).isEmpty());
        QCOMPARE(child<QSpinBox>(&dlg, "spinBoxLength")->value(), 0);
        // Queued before exec() and run once the modal loop is going. The final reject() ends that
        // loop; without it exec() would not return.
        QTimer::singleShot(0, &dlg, [&dlg] {
            child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
            child<QPushButton>(&dlg, "pushButtonRead")->click();
            dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        // The dialog is still alive after exec(), so its log can be read. One entry in the second
        // round as well shows that the first round's entry is gone.
        QCOMPARE(logEntries(dlg), QStringList{"ABCD"});
    }
    QCOMPARE(reader.calls().size(), 2);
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
    // Both spin boxes at their maximum. 255 words make 1020 digits, and the dialog passes the
    // range on as entered, although 255 + 255 lies beyond a byte.
    QTest::newRow("user, top of the range") << 3 << 255 << 255 << QString(1020, 'F');
}

void TstTagOperation::readPassesWidgetValues()
{
    QFETCH(int, bank);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, words);

    FakeReader reader;
    reader.setReadResult(words);
    TagOperation dlg(&reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    // The handler has finished when click() returns, so the calls and the log can be checked right
    // away.
    child<QPushButton>(&dlg, "pushButtonRead")->click();

    QCOMPARE(reader.calls().size(), 1);
    const FakeReader::Call c = reader.calls().first();
    QCOMPARE(c.op, QString("readData"));
    QCOMPARE(c.a, bank);
    QCOMPARE(c.b, offset);
    QCOMPARE(c.c, length);
    // The fake reader notes the cursor during the call; by the time the click returns, the dialog
    // has already restored it.
    QVERIFY2(c.busyCursor, "the operator sees a wait cursor while the reader is busy");
    QCOMPARE(logEntries(dlg), QStringList{words});
    QVERIFY(MessageBox::shown().isEmpty());
}

// A read of 0 words reads nothing: the operator is told, and the reader is not asked.
void TstTagOperation::readOfNothingIsRefused()
{
    FakeReader reader;
    reader.setReadResult("1234");
    TagOperation dlg(&reader);
    auto *read = child<QPushButton>(&dlg, "pushButtonRead");
    // Without an automatic answer nobody would close the warning that the click brings up.
    MessageBox::setAutoAnswer(true);
    read->click();
    QVERIFY(reader.calls().isEmpty());
    QVERIFY(logEntries(dlg).isEmpty());
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Warning);
    QCOMPARE(MessageBox::shown().first().title, QString("错误"));
    QCOMPARE(MessageBox::shown().first().text, QString("读取长度为0：请输入要读取的字数（1-255）"));

    // The same dialog goes on after the refusal: one word is enough to let the read through, and
    // no second box appears.
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
    read->click();
    QCOMPARE(reader.calls().size(), 1);
    QCOMPARE(logEntries(dlg), QStringList{"1234"});
    QCOMPARE(MessageBox::shown().size(), 1);
}

void TstTagOperation::writeChecks_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal"); // the warning; empty: sent

    // The number of digits must be exactly four times the word count, so 2 words accept 8 digits
    // but neither 7 nor 9.
    const QString length = QStringLiteral("输入的数据与字数不符（每个字4位十六进制数字）");
    const QString notHex = QStringLiteral("写标签数据只能含有十六进制数字（0-9、A-F）");
    QTest::newRow("2 words, 8 digits") << 3 << 2 << "12345678" << QString();
    QTest::newRow("2 words, 7 digits") << 3 << 2 << "1234567" << length;
    QTest::newRow("2 words, 9 digits") << 3 << 2 << "123456789" << length;
    // Zero words need zero digits, so the empty text passes and the call goes to the reader. A
    // read of 0 words is refused instead.
    QTest::newRow("0 words, empty") << 3 << 0 << "" << QString();
    QTest::newRow("0 words, 1 digit") << 3 << 0 << "1" << length;
    QTest::newRow("lower case") << 3 << 1 << "abcd" << QString();
    QTest::newRow("6 words") << 1 << 6 << "3012D89B7009DFC000002711" << QString();
    // Five characters for one word, one of them no hex digit. The length warning is the one
    // expected, so the length is checked first and the space is counted, not trimmed.
    QTest::newRow("leading space makes it long") << 3 << 1 << " 1234" << length;
    // The right length, but not all hex digits: nothing may be written as 00.
    QTest::newRow("spaces") << 3 << 1 << " 12 " << notHex;
    QTest::newRow("letters") << 3 << 1 << "G1zz" << notHex;
    QTest::newRow("0x") << 3 << 1 << "0x12" << notHex;
    // A single wrong character among sixteen refuses the whole write, so no part of the passwords
    // goes out.
    QTest::newRow("passwords, one bad digit") << 0 << 4 << "0000000012345G78" << notHex;
    QTest::newRow("passwords") << 0 << 4 << "0000000012345678" << QString();
}

void TstTagOperation::writeChecks()
{
    QFETCH(int, bank);
    QFETCH(int, length);
    QFETCH(QString, text);
    QFETCH(QString, refusal);

    FakeReader reader;
    TagOperation dlg(&reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    // A fixed start address other than 0, so that a swapped or forgotten argument would show in
    // the call.
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(7);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    child<QLineEdit>(&dlg, "lineEdit")->setText(text);
    // Lets the refusal box close by itself. The rows that are sent must still show no box at all,
    // which is checked below.
    MessageBox::setAutoAnswer(true);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    if (refusal.isEmpty()) {
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(reader.calls().size(), 1);
        const FakeReader::Call c = reader.calls().first();
        QCOMPARE(c.op, QString("writeData"));
        QCOMPARE(c.a, bank);
        QCOMPARE(c.b, 7);
        QCOMPARE(c.c, length);
        // The text reaches the reader exactly as typed; lower case is not changed here.
        QCOMPARE(c.data, text);
        QVERIFY(c.busyCursor);
        QCOMPARE(logEntries(dlg), QStringList{"写入成功"});
    } else {
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QString("错误"));
        QCOMPARE(box.text, refusal);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // A refused write may leave no trace: no call to the reader and no line in the log.
        QVERIFY(reader.calls().isEmpty());
        QVERIFY(logEntries(dlg).isEmpty());
    }
}

void TstTagOperation::lock_data()
{
    QTest::addColumn<bool>("ask"); // the box "ask before locking"
    QTest::addColumn<int>("answer"); // QMessageBox::StandardButton given to the question
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("logged");

    // The warning for the levels that cannot be undone: %1 takes the area and %2 the level, both
    // as shown in the combo boxes.
    const QString forGood = QStringLiteral("对%1区执行%2后无法撤销，标签将永远保持这一状态！是否确定？");
    QTest::newRow("defaults confirmed") << true << int(QMessageBox::Ok) << 1 << 2 << "是否确定对EPC区执行锁操作？" << true
                                        << "锁成功";
    QTest::newRow("cancelled") << true << int(QMessageBox::Cancel) << 1 << 2 << "是否确定对EPC区执行锁操作？" << false
                               << "";
    // Closing the box without choosing a button counts as cancelling.
    QTest::newRow("box closed") << true << int(QMessageBox::NoButton) << 1 << 2 << "是否确定对EPC区执行锁操作？"
                                << false << "";
    QTest::newRow("no question") << false << 0 << 1 << 2 << "" << true << "锁成功";
    QTest::newRow("permanent lock of user") << true << int(QMessageBox::Ok) << 3 << 3 << forGood.arg("USER", "永久锁")
                                            << true << "永久锁成功";
    QTest::newRow("unlock reserved") << false << 0 << 0 << 0 << "" << true << "解锁成功";
    // Unlocking for good is treated like locking for good, since neither can be taken back.
    QTest::newRow("permanent unlock of tid") << true << int(QMessageBox::Ok) << 2 << 1
                                             << forGood.arg("TID", "永久解锁") << true << "永久解锁成功";
    // For good is asked for even without the box, and Enter does not confirm it.
    QTest::newRow("permanent lock unasked") << false << int(QMessageBox::Ok) << 1 << 3
                                            << forGood.arg("EPC", "永久锁") << true << "永久锁成功";
    QTest::newRow("permanent lock cancelled") << false << int(QMessageBox::Cancel) << 1 << 3
                                              << forGood.arg("EPC", "永久锁") << false << "";
}

// Sets area, level and the ask box, answers the question if one is due, and checks that the lock
// goes out only when it was confirmed or when no question was needed.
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
    // An answer is set only where a question is expected, so an unexpected box is not quietly
    // confirmed; the check for an empty list would catch it.
    if (!question.isEmpty())
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    child<QPushButton>(&dlg, "pushButtonLock")->click();

    if (!question.isEmpty()) {
        // Matches the indexes of the two permanent entries in the level box.
        const bool forGood = level == 1 || level == 3;
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.icon, forGood ? QMessageBox::Warning : QMessageBox::Question);
        QCOMPARE(box.title, QString("系统确认"));
        QCOMPARE(box.text, question);
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.defaultButton, QMessageBox::Cancel);
        QCOMPARE(box.textFormat, Qt::PlainText);
        // In plain red words: red, bold, and red far from the other hues.
        QCOMPARE(box.boldText, forGood);
        const QColor c = box.textColor;
        // Bounds instead of one exact shade: (192, 0, 0) counts as red, while black fails on its
        // red part. The plain question must not count as red.
        const bool red = c.red() >= 160 && c.green() < 60 && c.blue() < 60;
        QVERIFY2(red == forGood, qPrintable(c.name()));
    } else {
        QVERIFY(MessageBox::shown().isEmpty());
    }
    if (sent) {
        QCOMPARE(reader.calls().size(), 1);
        QCOMPARE(reader.calls()[0].op, QString("lockTag"));
        QCOMPARE(reader.calls()[0].a, area);
        QCOMPARE(reader.calls()[0].b, level);
        QVERIFY(reader.calls()[0].busyCursor);
        QCOMPARE(logEntries(dlg), QStringList{logged});
    } else {
        QVERIFY(reader.calls().isEmpty());
        QVERIFY(logEntries(dlg).isEmpty());
    }
}

// Covers where the EPC comes from, what is known about it and how the operator answers. The tag
// starts with 3012D89B7009DFC000002711, so a partial write can be worked out by hand.
void TstTagOperation::epcWriteByHand_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("known"); // the journal's word on the EPC; "?": it cannot tell
    QTest::addColumn<int>("answer");    // to the question, if one is asked
    QTest::addColumn<QString>("epc");   // the EPC the tag gets, as looked up; empty: none looked up
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<bool>("written");

    // The guard counts rows from 0 and returns 4; the question shows the operator row 5.
    const QString listEpc = QStringLiteral("3012D89B7009DFC000000005"); // row 5 of the list (row 4 from 0)
    const QString ask = QStringLiteral("EPC %1：%2\n手工写入会记入写标签记录。是否仍要写入？");
    const QString ofList = QStringLiteral("它是已载入列表第 5 行的号码，该行此后不再发放。");
    const QString inJournal = QStringLiteral("写标签记录中已有它（%1）。");
    // The EPC is looked up but belongs neither to the list nor to the journal, so it is written
    // without a question and without a record.
    QTest::newRow("new EPC") << 1 << 2 << "AAAABBBBCCCCDDDDEEEEFFFF" << "" << 0 << "AAAABBBBCCCCDDDDEEEEFFFF" << ""
                             << true;
    QTest::newRow("list EPC, cancelled") << 1 << 2 << listEpc << "" << int(QMessageBox::Cancel) << listEpc
                                         << ask.arg(listEpc, ofList) << false;
    QTest::newRow("list EPC, box closed") << 1 << 2 << listEpc << "" << int(QMessageBox::NoButton) << listEpc
                                          << ask.arg(listEpc, ofList) << false;
    // Typed in lower case but looked up and shown in upper case, so that the case of the input
    // cannot hide a number of the list.
    QTest::newRow("list EPC, confirmed") << 1 << 2 << listEpc.toLower() << "" << int(QMessageBox::Yes) << listEpc
                                         << ask.arg(listEpc, ofList) << true;
    QTest::newRow("journal's EPC, confirmed") << 1 << 2 << "E2000000000000000000AAAA" << "written"
                                              << int(QMessageBox::Yes) << "E2000000000000000000AAAA"
                                              << ask.arg("E2000000000000000000AAAA", inJournal.arg("已写入")) << true;
    // When both sources know the EPC, the question carries both sentences, the list's first and
    // the journal's after it.
    QTest::newRow("list and journal") << 1 << 2 << listEpc << "void" << int(QMessageBox::Cancel) << listEpc
                                      << ask.arg(listEpc, ofList + inJournal.arg("已作废")) << false;
    // Two words over the tag's last two: the EPC the tag would hold is the list's.
    QTest::newRow("last words make a list EPC") << 1 << 6 << "00000005" << "" << int(QMessageBox::Cancel) << listEpc
                                                << ask.arg(listEpc, ofList) << false;
    // From the PC word on: its first word is the PC, the EPC follows.
    QTest::newRow("PC and EPC") << 1 << 1 << "3000" + listEpc << "" << int(QMessageBox::Cancel) << listEpc
                                << ask.arg(listEpc, ofList) << false;
    // With no word from the journal the write is refused outright, without offering the operator a
    // choice.
    QTest::newRow("journal cannot tell") << 1 << 2 << listEpc << "?" << 0 << listEpc << "" << false;
    // No word of the EPC itself changes, so the tag is not read first and nothing is looked up.
    QTest::newRow("PC word only") << 1 << 1 << "3000" << "" << 0 << "" << "" << true;
    QTest::newRow("user bank") << 3 << 2 << listEpc << "" << 0 << "" << "" << true;
}

// A write that gives the tag an EPC of the loaded list, or one the journal knows, is made only when the operator
// confirms it, and then recorded before it is made and settled after.
void TstTagOperation::epcWriteByHand()
{
    QFETCH(int, bank);
    QFETCH(int, offset);
    QFETCH(QString, data);
    QFETCH(QString, known);
    QFETCH(int, answer);
    QFETCH(QString, epc);
    QFETCH(QString, question);
    QFETCH(bool, written);

    FakeReader reader;
    reader.setReadResult("3012D89B7009DFC000002711"); // the tag's EPC now
    QStringList looked;
    QList<std::tuple<QString, QString, int>> records;
    QList<QPair<qint64, bool>> settled;
    ManualWriteGuard guard;
    // Notes each EPC asked about and answers with the row counted from 0, or -1 when it is not in
    // the list.
    guard.listRow = [&looked](const QString &e) {
        looked << e;
        return e == QLatin1String("3012D89B7009DFC000000005") ? 4 : -1;
    };
    // Three answers are possible: nullopt when the journal cannot tell, an empty text when it does
    // not know the EPC, and otherwise the state it holds.
    guard.journalKnows = [&known](const QString &) -> std::optional<QString> {
        if (known == QLatin1String("?"))
            return std::nullopt;
        return known;
    };
    // Returns an arbitrary id, 41, so that the check below can prove that the settling call gets
    // this same id back.
    guard.record = [&records](const QString &e, const QString &before, int row, QString &) -> qint64 {
        records.append({e, before, row});
        return 41;
    };
    guard.settle = [&settled](qint64 id, bool ok) { settled.append({id, ok}); };
    TagOperation dlg(&reader, nullptr, guard);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(int(data.size() / 4));
    child<QLineEdit>(&dlg, "lineEdit")->setText(data);
    if (!question.isEmpty())
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    // Serves the warning when the journal cannot tell, for which no answer is queued. The question
    // gets the queued answer instead.
    MessageBox::setAutoAnswer(true); // the refusal of "cannot tell"
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    // The lookup happens once, with the complete EPC the tag would hold, not with the digits
    // typed.
    QCOMPARE(looked, epc.isEmpty() ? QStringList() : QStringList{epc});
    const QList<MessageBox::Shown> shown = MessageBox::shown();
    if (known == QLatin1String("?")) {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
        QCOMPARE(shown.first().text, QStringLiteral("无法查询写标签记录，未写入EPC %1").arg(epc));
    } else if (!question.isEmpty()) {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, question);
        QCOMPARE(shown.first().buttons, QMessageBox::Yes | QMessageBox::Cancel);
        QCOMPARE(shown.first().defaultButton, QMessageBox::Cancel);
    } else {
        QVERIFY(shown.isEmpty());
    }
    QStringList ops;
    for (const FakeReader::Call &c : reader.calls())
        ops << c.op;
    const bool lookedUp = !epc.isEmpty();
    QStringList expected;
    // The tag's present EPC is read first, even when the write replaces it whole, because the
    // record keeps the EPC from before.
    if (lookedUp)
        expected << "readData";
    if (written)
        expected << "writeData";
    QCOMPARE(ops, expected);
    if (lookedUp) {
        const FakeReader::Call read = reader.calls().first();
        QCOMPARE((QList<int>{read.a, read.b, read.c}), (QList<int>{1, 2, 6}));
    }
    // Needs both a question and a confirmed write. A new EPC is written without a record, and a
    // cancelled write must not leave one behind.
    const bool recorded = written && !question.isEmpty();
    if (recorded) {
        QCOMPARE(records.size(), 1);
        QCOMPARE(std::get<0>(records.first()), epc);
        QCOMPARE(std::get<1>(records.first()), QString("3012D89B7009DFC000002711"));
        // An EPC known only to the journal is recorded with -1, since it uses up no row of the
        // list.
        QCOMPARE(std::get<2>(records.first()), epc == QLatin1String("3012D89B7009DFC000000005") ? 4 : -1);
        // Settled once, with the id the record returned and with success, as the write went
        // through.
        QCOMPARE(settled, (QList<QPair<qint64, bool>>{{41, true}}));
    } else {
        QVERIFY(records.isEmpty());
        QVERIFY(settled.isEmpty());
    }
    QCOMPARE(logEntries(dlg), written ? QStringList{"写入成功"} : QStringList());
}

// A confirmed write that cannot be recorded (no journal, a journal that refuses it) is not made; a recorded one is
// settled once made; a tag whose EPC cannot be read first gets nothing.
void TstTagOperation::epcWriteByHandNotRecorded()
{
    const QString listEpc = QStringLiteral("3012D89B7009DFC000000005");
    FakeReader reader;
    reader.setReadResult("3012D89B7009DFC000002711");
    QList<QPair<qint64, bool>> settled;
    // Switched on later, so that the same dialog first fails to record and then succeeds.
    bool recordable = false;
    ManualWriteGuard guard;
    guard.listRow = [](const QString &) { return 4; };
    guard.journalKnows = [](const QString &) { return std::optional<QString>(QString()); };
    guard.record = [&recordable](const QString &, const QString &, int, QString &error) -> qint64 {
        if (recordable)
            return 7;
        error = QStringLiteral("没有打开写标签记录");
        // A negative id means that nothing was recorded, and the reason travels in the error
        // argument to the operator's warning.
        return -1;
    };
    guard.settle = [&settled](qint64 id, bool ok) { settled.append({id, ok}); };
    TagOperation dlg(&reader, nullptr, guard);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(2);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(6);
    child<QLineEdit>(&dlg, "lineEdit")->setText(listEpc);
    // Two boxes follow each other: Yes answers the question and Ok closes the warning that the
    // record failed. The answers are used in the order in which they were set.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();
    QCOMPARE(MessageBox::shown().size(), 2);
    QCOMPARE(MessageBox::shown().last().icon, QMessageBox::Warning);
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("无法记入写标签记录，未写入：没有打开写标签记录"));
    QCOMPARE(reader.calls().size(), 1); // the read of the EPC only
    QVERIFY(settled.isEmpty());

    recordable = true;
    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();
    // One read from the refused attempt, then the read and the write of this one, makes three
    // calls.
    QCOMPARE(reader.calls().size(), 3);
    QCOMPARE(settled, (QList<QPair<qint64, bool>>{{7, true}}));
    reader.setFailing(true);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();
    // The EPC cannot be read first: nothing is recorded or written.
    QCOMPARE(settled.size(), 1);
    // The attempt that failed to record left no line in the log; its warning box had already told
    // the operator.
    QCOMPARE(logEntries(dlg), (QStringList{"写入成功", "读标签:失败！"}));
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

// Presses one button while the reader fails, then again after it has recovered. The log has to
// hold the failure and then the success.
void TstTagOperation::readerFailureIsLogged()
{
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, success);

    FakeReader reader;
    reader.setReadResult("0102");
    reader.setFailing(true);
    TagOperation dlg(&reader);
    // One word and four digits satisfy both reading and writing, so the same settings serve all
    // three buttons.
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(1);
    child<QLineEdit>(&dlg, "lineEdit")->setText("0102");
    // The default level is the plain lock, so with the box unchecked the lock goes out without a
    // question.
    child<QCheckBox>(&dlg, "checkBoxAsk")->setChecked(false);
    auto *b = child<QPushButton>(&dlg, button.toLatin1().constData());

    b->click();
    QCOMPARE(reader.calls().size(), 1);
    QVERIFY(reader.calls()[0].busyCursor);
    QVERIFY2(QApplication::overrideCursor() == nullptr, "the wait cursor goes away on failure too");
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(logEntries(dlg), QStringList{message});

    // The dialog stays usable.
    reader.setFailing(false);
    b->click();
    QCOMPARE(logEntries(dlg), (QStringList{message, success}));
}

// Repeats the refused empty read against the simulator: the count of read requests shows that
// nothing went out on the line.
void TstTagOperation::simReadOfNothing()
{
    SimStation st;
    QVERIFY(st.start());
    TagOperation dlg(&st.reader);
    auto *read = child<QPushButton>(&dlg, "pushButtonRead");
    // Counted after the open, whose own requests must not be mistaken for the dialog's.
    const size_t before = framesOf(st.requests(), cmdRead).size();
    MessageBox::setAutoAnswer(true);
    read->click();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(framesOf(st.requests(), cmdRead).size(), before);
    QVERIFY(logEntries(dlg).isEmpty());

    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(2);
    read->click();
    // Bank and address are still at their defaults, so these are words 0 and 1 of the EPC bank.
    QCOMPARE(logEntries(dlg), QStringList{wordsHex(st.fieldTag().epc, 0, 2)});
    QCOMPARE(MessageBox::shown().size(), 1);
}

void TstTagOperation::simReadShowsTagWords_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    // Longer ranges are split into several requests. The test asks only for more than one and
    // leaves the size of the pieces open.
    QTest::addColumn<bool>("several"); // more than one library call

    QTest::newRow("epc field") << 1 << 2 << 6 << false;
    QTest::newRow("whole epc bank") << 1 << 0 << 8 << false;
    QTest::newRow("tid") << 2 << 0 << 6 << false;
    QTest::newRow("passwords") << 0 << 0 << 4 << false;
    QTest::newRow("40 user words") << 3 << 0 << 40 << true;
    // Starts away from 0, so that the later pieces must add the offset: the range runs from word
    // 50 to word 249.
    QTest::newRow("200 user words") << 3 << 50 << 200 << true;
    QTest::newRow("255 user words") << 3 << 0 << 255 << true;
}

void TstTagOperation::simReadShowsTagWords()
{
    QFETCH(int, bank);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(bool, several);

    SimStation st;
    QVERIFY(st.start());
    // Taken before the read, so the log is compared with what the tag held and not with what the
    // reader reports.
    const readersim::Gen2Tag tag = st.fieldTag();
    TagOperation dlg(&st.reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    const size_t before = framesOf(st.requests(), cmdRead).size();
    child<QPushButton>(&dlg, "pushButtonRead")->click();

    // However many requests were needed, the words appear joined in a single log entry.
    QCOMPARE(logEntries(dlg), QStringList{wordsHex(*tag.bank(uint8_t(bank)), offset, length)});
    const Frames reads = framesOf(st.requests(), cmdRead);
    const int calls = int(reads.size() - before);
    QVERIFY2(several ? calls > 1 : calls == 1, qPrintable(QString::number(calls)));
    // The pieces cover the range once, in order.
    int next = offset;
    // Each piece has to start where the one before it ended. For 200 words from 50, the address
    // begins at 50 and the sum must arrive at 250, so a gap, an overlap or a repeated piece fails.
    for (size_t i = before; i < reads.size(); ++i) {
        QCOMPARE(int(reads[i][4]), bank);
        QCOMPARE(int(reads[i][5]), next);
        next += reads[i][6];
    }
    QCOMPARE(next, offset + length);
}

void TstTagOperation::simWrite_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("calls");

    QTest::newRow("epc words 2-3") << 1 << 2 << "12345678" << 1;
    QTest::newRow("user words 5-6") << 3 << 5 << "12345678" << 1;
    QTest::newRow("lower case") << 3 << 0 << "abcdef01" << 1;
    QString forty;
    for (int i = 0; i < 40; ++i)
        forty += QString::asprintf("%04X", 0x1000 + 3 * i);
    // Seven requests fit pieces of six words: six full ones carry 36 words and the last carries
    // the remaining 4.
    QTest::newRow("40 user words") << 3 << 10 << forty << 7;
}

void TstTagOperation::simWrite()
{
    QFETCH(int, bank);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(int, calls);

    SimStation st;
    QVERIFY(st.start());
    // A copy from before the write, needed below to show that the words around the range are
    // unchanged.
    const readersim::Gen2Tag old = st.fieldTag();
    const int length = int(text.size() / 4);
    TagOperation dlg(&st.reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(length);
    child<QLineEdit>(&dlg, "lineEdit")->setText(text);
    const size_t before = framesOf(st.requests(), cmdWrite).size();
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(logEntries(dlg), QStringList{"写入成功"});
    QCOMPARE(int(framesOf(st.requests(), cmdWrite).size() - before), calls);

    // The tag's memory holds the bytes in the order typed, and nothing around them changed.
    const readersim::Gen2Tag now = st.fieldTag();
    const std::vector<uint16_t> &words = *now.bank(uint8_t(bank));
    const std::vector<uint16_t> &was = *old.bank(uint8_t(bank));
    QCOMPARE(wordsHex(words, offset, length), text.toUpper());
    // Word 0 of the EPC bank is the CRC, which the tag recomputes.
    const int kept = bank == 1 ? 1 : 0;
    // Compares the words in front of the range. For an EPC write at word 2 that is word 1 alone,
    // and for a user write at word 0 there are none.
    QCOMPARE(wordsHex(words, kept, offset - kept), wordsHex(was, kept, offset - kept));
    if (bank == 3) {
        // What follows the range in the user bank: a write of 40 words at 10 leaves 255 - 10 - 40
        // = 205 words to compare.
        const int rest = int(words.size()) - offset - length;
        QCOMPARE(wordsHex(words, offset + length, rest), wordsHex(was, offset + length, rest));
    }
    // Looks at the bytes instead of the words, so a swap of the two bytes within a word, which
    // would give 34 12, is caught.
    if (bank == 1 && offset == 2 && text == "12345678") {
        const std::vector<uint8_t> epc = now.epcBytes();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(epc.data()), 4), QByteArray("\x12\x34\x56\x78"));
    }
}

void TstTagOperation::simRefusedSendsNothing_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong length") << 1 << "1234567" << "输入的数据与字数不符（每个字4位十六进制数字）";
    QTest::newRow("not hex") << 1 << "1234567G" << "写标签数据只能含有十六进制数字（0-9、A-F）";
    // The fourth character is the letter O, not a zero. The length is right, so only the check of
    // the digits keeps it off the password.
    QTest::newRow("password not hex") << 0 << "000O0000" << "写标签数据只能含有十六进制数字（0-9、A-F）";
}

void TstTagOperation::simRefusedSendsNothing()
{
    QFETCH(int, bank);
    QFETCH(QString, text);
    QFETCH(QString, message);

    SimStation st;
    QVERIFY(st.start());
    const readersim::Gen2Tag old = st.fieldTag();
    // Counts requests of every kind, so a refused write may not even cause a read.
    const size_t requests = st.requests().size();
    TagOperation dlg(&st.reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(bank);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(2);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(2);
    child<QLineEdit>(&dlg, "lineEdit")->setText(text);
    // Closes the one warning that is expected.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().title, QString("错误"));
    QCOMPARE(MessageBox::shown().first().text, message);
    QVERIFY(logEntries(dlg).isEmpty());
    QCOMPARE(st.requests().size(), requests);
    const readersim::Gen2Tag now = st.fieldTag();
    QVERIFY(now.reserved == old.reserved);
    QVERIFY(now.epc == old.epc);
}

void TstTagOperation::simWriteOfNothing()
{
    SimStation st;
    QVERIFY(st.start());
    const readersim::Gen2Tag old = st.fieldTag();
    TagOperation dlg(&st.reader);
    child<QPushButton>(&dlg, "pushButtonWrite")->click();

    // The check passes; there is nothing to write, and nothing changes on the tag.
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(logEntries(dlg), QStringList{"写入成功"});
    // Leaves open whether a request is sent at all for an empty write, but one that is sent must
    // carry a word count of 0.
    for (const auto &f : framesOf(st.requests(), cmdWrite))
        QCOMPARE(int(f[6]), 0);
    const readersim::Gen2Tag now = st.fieldTag();
    QVERIFY(now.epc == old.epc);
    QVERIFY(now.user == old.user);
}

void TstTagOperation::simLock_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("sent");
    // Read from the tag itself, so a success in the log without an effect on the tag would fail
    // the row.
    QTest::addColumn<int>("state"); // readersim::LockState of the area afterwards
    QTest::addColumn<QString>("logged");

    QTest::newRow("confirmed defaults") << true << int(QMessageBox::Ok) << 1 << 2 << true
                                        << int(readersim::LockState::Locked) << "锁成功";
    // With the ask box unchecked and a level that can be undone, no question stands before the
    // command.
    QTest::newRow("unchecked sends at once") << false << 0 << 3 << 2 << true << int(readersim::LockState::Locked)
                                             << "锁成功";
    QTest::newRow("cancelled") << true << int(QMessageBox::Cancel) << 1 << 2 << false
                               << int(readersim::LockState::Unlocked) << "";
    // The ask box is unchecked, yet an answer is needed: a permanent level is asked about all the
    // same.
    QTest::newRow("permanent lock") << false << int(QMessageBox::Ok) << 3 << 3 << true
                                    << int(readersim::LockState::PermaLocked) << "永久锁成功";
}

// Follows a lock from the combo boxes through the question and the request frame to the state the
// tag ends in.
void TstTagOperation::simLock()
{
    QFETCH(bool, ask);
    QFETCH(int, answer);
    QFETCH(int, area);
    QFETCH(int, level);
    QFETCH(bool, sent);
    QFETCH(int, state);
    QFETCH(QString, logged);

    SimStation st;
    QVERIFY(st.start());
    TagOperation dlg(&st.reader);
    child<QComboBox>(&dlg, "comboBoxLockArea")->setCurrentIndex(area);
    child<QComboBox>(&dlg, "comboBoxLockType")->setCurrentIndex(level);
    child<QCheckBox>(&dlg, "checkBoxAsk")->setChecked(ask);
    const bool forGood = level == 1 || level == 3; // asked for always
    if (ask || forGood)
        MessageBox::setNextAnswer(static_cast<QMessageBox::StandardButton>(answer));
    const size_t before = framesOf(st.requests(), cmdLock).size();
    child<QPushButton>(&dlg, "pushButtonLock")->click();

    QCOMPARE(MessageBox::shown().size(), ask || forGood ? 1 : 0);
    // Takes area and level from the combo boxes, so the question must name exactly what the
    // operator has chosen.
    if (ask || forGood)
        QCOMPARE(MessageBox::shown().first().text,
                 QString(forGood ? "对%1区执行%2后无法撤销，标签将永远保持这一状态！是否确定？" : "是否确定对%1区执行%2操作？")
                     .arg(child<QComboBox>(&dlg, "comboBoxLockArea")->currentText(),
                          child<QComboBox>(&dlg, "comboBoxLockType")->currentText()));
    const Frames locks = framesOf(st.requests(), cmdLock);
    // One request more when confirmed and none when cancelled, so a lock sent twice would also
    // fail.
    QCOMPARE(locks.size(), before + (sent ? 1 : 0));
    if (sent) {
        QCOMPARE(int(locks.back()[4]), area);
        QCOMPARE(int(locks.back()[5]), level);
        QCOMPARE(logEntries(dlg), QStringList{logged});
    } else {
        QVERIFY(logEntries(dlg).isEmpty());
    }
    // The lock states are indexed by the same area number as the combo box. After a cancel the
    // area must still be unlocked.
    QCOMPARE(int(st.fieldTag().lock.at(size_t(area))), state);
}

void TstTagOperation::simFailuresAreLogged_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("index");  // comboBox for read/write, comboBoxLockArea for lock
    QTest::addColumn<int>("level");  // comboBoxLockType
    QTest::addColumn<int>("offset");
    // A refusal by command goes away after the first click, while one that comes from the tag
    // stays, so only the former rows can go on to a successful second click.
    QTest::addColumn<int>("faultCmd"); // command the simulator refuses; -1: the tag itself refuses
    QTest::addColumn<QString>("message");

    QTest::newRow("lock refused") << "pushButtonLock" << 1 << 2 << 0 << int(cmdLock) << "锁标签:失败！";
    QTest::newRow("unlock of the permalocked tid") << "pushButtonLock" << 2 << 0 << 0 << -1 << "锁标签:失败！";
    QTest::newRow("read refused") << "pushButtonRead" << 3 << 2 << 0 << int(cmdRead) << "读标签:失败！";
    // Eight words from word 4 would need the TID bank to reach word 11, which the tag refuses.
    QTest::newRow("read past the bank") << "pushButtonRead" << 2 << 2 << 4 << -1 << "读标签:失败！";
    QTest::newRow("write refused") << "pushButtonWrite" << 3 << 2 << 0 << int(cmdWrite) << "写标签:失败！";
    // 8 words from 249: the first piece fits, the second runs past the bank.
    QTest::newRow("second piece of a write") << "pushButtonWrite" << 3 << 2 << 249 << -1 << "写标签:失败！";
}

void TstTagOperation::simFailuresAreLogged()
{
    QFETCH(QString, button);
    QFETCH(int, index);
    QFETCH(int, level);
    QFETCH(int, offset);
    QFETCH(int, faultCmd);
    QFETCH(QString, message);

    SimStation st;
    QVERIFY(st.start());
    TagOperation dlg(&st.reader);
    // The index goes into both combo boxes, so a row need not say which of them its button reads.
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(index);
    child<QComboBox>(&dlg, "comboBoxLockArea")->setCurrentIndex(index);
    child<QComboBox>(&dlg, "comboBoxLockType")->setCurrentIndex(level);
    child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(offset);
    child<QSpinBox>(&dlg, "spinBoxLength")->setValue(8);
    // 32 digits match the 8 words set above, so a write passes the dialog's own check and fails
    // only at the reader or the tag.
    child<QLineEdit>(&dlg, "lineEdit")->setText(QString(32, '5'));
    child<QCheckBox>(&dlg, "checkBoxAsk")->setChecked(false);
    if (faultCmd >= 0)
        st.fx.simulator().failCommand(uint8_t(faultCmd),
                                      {readersim::FaultKind::BadStatus, readersim::status::Locked});
    auto *b = child<QPushButton>(&dlg, button.toLatin1().constData());
    b->click();

    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(logEntries(dlg), QStringList{message});
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The dialog stays usable: once the reader answers again, the same click works.
    if (faultCmd >= 0) {
        // The fault was spent on the first click, so this one goes through and adds a second entry
        // without the word for failure.
        b->click();
        QCOMPARE(logEntries(dlg).size(), 2);
        QVERIFY2(!logEntries(dlg).last().contains("失败"), qPrintable(logEntries(dlg).last()));
    }
}

// A reading run keeps the reader busy; the dialog's operations wait for it and
// go out whole, never mixed with the run's frames.
void TstTagOperation::simWaitsForReadingRun()
{
    SimStation st;
    QVERIFY(st.start());
    const readersim::Gen2Tag tag = st.fieldTag();
    // The text the reading run must return each time. A reply that went to the wrong side would
    // change it and be counted as wrong.
    const QString expected = "EPC: " + wordsHex(tag.epc, 2, 6) + "\nTID: " + wordsHex(tag.tid, 0, 4);

    std::atomic<bool> stop{false};
    // Written by the run's thread and read by the test's thread, hence atomic.
    std::atomic<int> good{0}, wrong{0}, failed{0};
    std::thread run([&] {
        // Reads without a pause, so the dialog's requests have to find their turn between two of
        // the run's reads.
        while (!stop) {
            try {
                if (st.reader.readTidEpc() == expected)
                    ++good;
                else
                    ++wrong;
            } catch (const ReaderException &) {
                ++failed;
            }
        }
    });
    // Sets the flag before joining, because the loop ends only through it and a join alone would
    // wait forever. This also covers the early return of a failed check, and it happens before the
    // station closes its reader.
    struct Join
    {
        std::thread &t;
        std::atomic<bool> &stop;
        ~Join()
        {
            stop = true;
            if (t.joinable())
                t.join();
        }
    } join{run, stop};

    // Makes sure the run is under way before the dialog starts; otherwise the operations might not
    // overlap at all.
    QVERIFY(waitUntil([&] { return good >= 2; }));
    TagOperation dlg(&st.reader);
    child<QComboBox>(&dlg, "comboBox")->setCurrentIndex(3);
    QString written;
    for (int i = 0; i < 40; ++i)
        written += QString::asprintf("%04X", 0xC000 + i);
    // The start moves up by one word in each round, so the writes overlap and each read has to
    // show a different picture.
    for (int round = 0; round < 3; ++round) {
        child<QSpinBox>(&dlg, "spinBoxOffset")->setValue(round);
        child<QSpinBox>(&dlg, "spinBoxLength")->setValue(40);
        child<QLineEdit>(&dlg, "lineEdit")->setText(written);
        child<QPushButton>(&dlg, "pushButtonWrite")->click();
        child<QSpinBox>(&dlg, "spinBoxLength")->setValue(200);
        child<QPushButton>(&dlg, "pushButtonRead")->click();
    }
    const int seen = good;
    // One read may have been halfway through when the count was taken. The second new one began
    // after the dialog's last operation, which the final order check needs.
    QVERIFY(waitUntil([&] { return good >= seen + 2; }));
    stop = true;
    run.join();

    QCOMPARE(int(wrong), 0);
    QCOMPARE(int(failed), 0);
    // Requests of the two threads mixed on the line would leave bytes that form no valid frame.
    QCOMPARE(st.fx.simulator().badBytes(), 0);

    // The log: each write succeeded, and each read shows the memory as it was then.
    const QStringList log = logEntries(dlg);
    QCOMPARE(log.size(), 6);
    // A model of the user bank, updated round by round. After the second round word 0 still holds
    // C000 from the first, and word 1 holds C000 again where the first had put C001.
    std::vector<uint16_t> user = tag.user;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i)
            user[size_t(round + i)] = uint16_t(0xC000 + i);
        QCOMPARE(log[2 * round], QString("写入成功"));
        QCOMPARE(log[2 * round + 1], wordsHex(user, round, 200));
    }

    // The frames of each operation arrived back to back: the run's EPC read is
    // followed by its TID read, the dialog's pieces by each other.
    const Frames all = st.requests();
    int dialogOps = 0;
    // Starting values that the first dialog operation replaces: beyond the end for the minimum,
    // and 0 for the last index.
    size_t firstDialog = all.size(), lastDialog = 0;
    std::vector<size_t> runReads;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto &f = all[i];
        // Other commands and frames too short to hold a word count are passed over, since bytes 3
        // to 6 are read below.
        if (f.size() < 7 || (f[3] != cmdRead && f[3] != cmdWrite))
            continue;
        // The dialog works on bank 3 throughout this test, so a read of bank 1 can only be the
        // run's. The very next request must be its TID read, and that one is skipped with it.
        if (f[3] == cmdRead && f[4] == 1) {
            QVERIFY(i + 1 < all.size());
            QCOMPARE(int(all[i + 1][3]), int(cmdRead));
            QCOMPARE(int(all[i + 1][4]), 2);
            runReads.push_back(i);
            ++i;
            continue;
        }
        // A dialog operation: its pieces follow each other up to the end of its range.
        const uint8_t cmd = f[3];
        const int first = f[5];
        // The dialog writes 40 words and reads 200, so the first address gives the end: the write
        // of the third round goes from 2 to 42.
        const int end = first + (cmd == cmdWrite ? 40 : 200);
        firstDialog = std::min(firstDialog, i);
        // Follows the pieces until the range is full. A request from the run in between would have
        // another bank or address and fail the comparison. The index is left on the last piece,
        // from where the outer loop goes on.
        for (int next = first;;) {
            QVERIFY2(i < all.size(), "dialog operation cut short");
            QCOMPARE(int(all[i][3]), int(cmd));
            QCOMPARE(int(all[i][4]), 3);
            QCOMPARE(int(all[i][5]), next);
            next += all[i][6];
            if (next >= end)
                break;
            ++i;
        }
        lastDialog = i;
        ++dialogOps;
    }
    // Three rounds of one write and one read each.
    QCOMPARE(dialogOps, 6);
    // The run was going on before the dialog's first operation and after its last.
    QVERIFY(!runReads.empty());
    // Without these two checks the test could pass with the run before or after the dialog's work
    // and would say nothing about waiting.
    QVERIFY(runReads.front() < firstDialog);
    QVERIFY(runReads.back() > lastDialog);
}

// Starts a QApplication, which the dialog's widgets and the override cursor need.
QTEST_MAIN(TstTagOperation)
#include "tst_tagoperation.moc"
