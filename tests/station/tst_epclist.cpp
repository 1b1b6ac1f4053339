// The EPC list: counting, the list model, groups and the current row.
#include "colourvision.h"
#include "epclist/epcgroups.h"
#include "station/epclistmodel.h"
#include "station/generatedlist.h"
#include "station/hex.h"
#include "windowhelpers.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

#include <gs1/epc.h>

#include <climits>
#include <cstring>
#include <memory>

using station::initValues;
using station::kFirstEpc;
using Station = station::ListWindow;

namespace {

// The counting tests lean on its ending: the rows run from 2711, so nine rows read alike in hex
// and in decimal before the two part at 2719.
const QString kFirst = kFirstEpc;

// Takes one counting step on a copy in bytes and gives it back as text, so the tables can state
// both sides as 24 digits. The text must hold exactly 24 hex digits, which fill the 12 bytes. The
// result has upper-case letters, so expected values are written that way too.
QString advanced(const QString &hex, bool decimal)
{
    unsigned char b[12];
    hexToBytes(hex, b, 12);
    advanceEpcCounter(b, decimal);
    return bytesToHex(b, 0, 12);
}

} // namespace

// Qt Test runs initTestCase once, then each test slot; where a slot has a partner ending in _data,
// that partner fills a table first and the slot runs once for each row of it. The tests build
// their own window or model, so what they share is the working directory and the state kept by
// MessageBox.
class TestEpcList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void seriesHoldsTheModelsRows_data();
    void seriesHoldsTheModelsRows();
    void counter_data();
    void counter();
    void decimalCountsLikeNumbers();
    void groupArithmetic_data();
    void groupArithmetic();
    void firstUnusedRow();
    void generated_data();
    void generated();
    void modelShape();
    void rowStatesInWords();
    void uriColumn_data();
    void uriColumn();
    void uriFollowsEditedEpc();
    void identityOf_data();
    void identityOf();
    void storedTexts_data();
    void storedTexts();
    void emptyList_data();
    void emptyList();
    void oversizedList_data();
    void oversizedList();
    void groups_data();
    void groups();
    void newList_data();
    void newList();
    void clicks_data();
    void clicks();
    void finishBelowStart_data();
    void finishBelowStart();
    void arrowKeys();
    void editInPlace_data();
    void editInPlace();

private:
    // Removed together with the test object, so it stays in place as the working directory for the
    // whole run.
    QTemporaryDir m_dir;
};

void TestEpcList::initTestCase()
{
    // config.ini and the custom folder are looked up in the working directory.
    QVERIFY(m_dir.isValid());
    // Without this a config.ini lying where the test was started could change the list that a
    // window makes at start-up.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // Nobody is there to press a button during the run. The boxes that would have been shown can
    // still be read back through MessageBox::shown(), which oversizedList does.
    MessageBox::setAutoAnswer(true);
}

// Both ways of counting work on the same 12 bytes. In hex the last byte counts to FF and then
// carries; in decimal each half byte is a digit, and a 9 or an F turns to 0 and carries into the
// digit before it.
void TestEpcList::counter_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QString>("to");

    QTest::newRow("hex 00FF") << "0000000000000000000000FF" << false << "000000000000000000000100";
    QTest::newRow("hex 2719") << kFirst.left(20) + "2719" << false << kFirst.left(20) + "271A";
    // The counter wraps to zero past its largest value; nothing is reported and no digit is added.
    QTest::newRow("hex 24 F") << QString(24, 'F') << false << QString(24, '0');
    QTest::newRow("hex FFFF in middle") << "00000000000000000000FFFF" << false << "000000000000000000010000";
    QTest::newRow("dec 0019") << "000000000000000000000019" << true << "000000000000000000000020";
    // F carries into the 9, and the 9 carries in its turn: 9F becomes 00 and the byte before it
    // becomes 01.
    QTest::newRow("dec 009F") << "00000000000000000000009F" << true << "000000000000000000000100";
    QTest::newRow("dec 0099") << "000000000000000000000099" << true << "000000000000000000000100";
    // One step carries through 23 digits, so the carry has to cross each of the 12 bytes.
    QTest::newRow("dec 0 and 23 nines") << "0" + QString(23, '9') << true << "1" + QString(23, '0');
    QTest::newRow("dec 24 nines") << QString(24, '9') << true << QString(24, '0');
    // A letter in the last digit is not turned into a decimal one: it counts on, B to C, until F
    // carries.
    QTest::newRow("dec 001B counts in byte") << "00000000000000000000001B" << true << "00000000000000000000001C";
    QTest::newRow("dec 001F") << "00000000000000000000001F" << true << "000000000000000000000020";
    // The carry leaves four nines behind as zeros and lands on a letter, which counts on like a
    // digit: B becomes C.
    QTest::newRow("dec carry into B") << "0000000000000000000B9999" << true << "0000000000000000000C0000";
    QTest::newRow("dec letters stay") << kFirst.left(20) + "2719" << true << kFirst.left(20) + "2720";
    // Decimal: 9 carries; a letter digit (only from a first EPC that has one)
    // counts on to F, and F carries, whichever half of a byte it is in.
    QTest::newRow("dec 00F9 carries") << "0000000000000000000000F9" << true << "000000000000000000000100";
    QTest::newRow("dec 00FF carries") << "0000000000000000000000FF" << true << "000000000000000000000100";
    // 9 turns to 0 and carries, F turns to 0 and carries, and E takes the carry as F: 0EF9 becomes
    // 0F00.
    QTest::newRow("dec 0EF9") << "000000000000000000000EF9" << true << "000000000000000000000F00";
    // Four digits carry one after another, 9, 9, F and 9, and the 1 arrives in the next byte: 9F99
    // becomes 10000.
    QTest::newRow("dec 9F99 over two bytes") << "000000000000000000009F99" << true << "000000000000000000010000";
    QTest::newRow("dec A in the high half stays") << "0000000000000000000000A5" << true
                                                   << "0000000000000000000000A6";
    QTest::newRow("dec A0") << "0000000000000000000000A0" << true << "0000000000000000000000A1";
    // The 9 in the low half carries into the high half, where A counts on to B.
    QTest::newRow("dec A9") << "0000000000000000000000A9" << true << "0000000000000000000000B0";
    QTest::newRow("dec 24 F") << QString(24, 'F') << true << QString(24, '0');
}

void TestEpcList::counter()
{
    QFETCH(QString, from);
    QFETCH(bool, decimal);
    QFETCH(QString, to);
    QCOMPARE(advanced(from, decimal), to);
}

void TestEpcList::decimalCountsLikeNumbers()
{
    // From 0, every row is its own number in decimal: no value skipped, none twice.
    unsigned char counter[12] = {};
    // The value is compared before the step, so zero itself is checked, and 19999 is the last
    // number compared. On the way the carry passes through one to four digits, the longest at 9999
    // to 10000.
    for (qint64 n = 0; n < 20000; ++n) {
        const QString expected = QString::number(n).rightJustified(24, QLatin1Char('0'));
        QCOMPARE(bytesToHex(counter, 0, 12), expected);
        advanceEpcCounter(counter, true);
    }
    // And across the carries high up.
    const QString from = QString(20, '0') + QStringLiteral("9998");
    // Two steps, 9998 to 9999 to 10000. The expected text has one zero fewer in front, because the
    // carry took up a digit of the 24.
    QCOMPARE(advanced(advanced(from, true), true), QString(19, '0') + QStringLiteral("10000"));
}

// Groups hold 100 rows and the last one holds what is left. The rows 99, 100 and 101 stand on both
// sides of the point where a second group begins.
void TestEpcList::groupArithmetic_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("lastSize");

    QTest::newRow("empty") << 0 << 0 << 0;
    QTest::newRow("1") << 1 << 1 << 1;
    QTest::newRow("99") << 99 << 1 << 99;
    QTest::newRow("100") << 100 << 1 << 100;
    QTest::newRow("101") << 101 << 2 << 1;
    // Two full groups take 200 rows, and the third holds the other 50.
    QTest::newRow("250") << 250 << 3 << 50;
    QTest::newRow("10 million") << 10000000 << 100000 << 100;
    // 2147483647 rows are 21474836 full groups and 47 rows more. Rounding up by first adding 99 to
    // the row count would overflow an int here, so the count must be worked out another way.
    QTest::newRow("largest int") << INT_MAX << 21474837 << 47;
}

void TestEpcList::groupArithmetic()
{
    QFETCH(int, rows);
    QFETCH(int, groups);
    QFETCH(int, lastSize);

    QCOMPARE(EpcGroups::groupCount(rows), groups);
    // An empty list has no last group, so there is no size or place to ask for.
    if (groups == 0)
        return;
    QCOMPARE(EpcGroups::groupSize(groups, rows), lastSize);
    // The groups before the last must be full. The one just before it stands for them here.
    if (groups > 1)
        QCOMPARE(EpcGroups::groupSize(groups - 1, rows), EpcGroups::GroupSize);
    // Row and place convert both ways, at both ends of the list and of a group.
    for (int row : {0, EpcGroups::GroupSize - 1, EpcGroups::GroupSize, rows - 1}) {
        // Short lists lack some of these rows: with 1 row, rows 99 and 100 do not exist, and the
        // last row is also the first.
        if (row >= rows)
            continue;
        const int group = EpcGroups::groupOf(row);
        const int position = EpcGroups::positionOf(row);
        // Groups and positions count from 1 while rows count from 0: row 99 is group 1, position
        // 100, and row 100 is group 2, position 1.
        QVERIFY(group >= 1 && group <= groups);
        QVERIFY(position >= 1 && position <= EpcGroups::groupSize(group, rows));
        QCOMPARE(EpcGroups::rowAt(group, position), row);
    }
    // The same conversion from the other end: with 250 rows, group 3 and position 50 must give row
    // 249.
    QCOMPARE(EpcGroups::rowAt(groups, lastSize), rows - 1);
}

void TestEpcList::firstUnusedRow()
{
    Station s;
    s.list(10);
    // This pointer is used again after the second list below, so the test relies on the window
    // keeping one EpcGroups object from list to list.
    EpcGroups *groups = s.window.epcGroups();
    QCOMPARE(groups->firstUnusedRow(0), 0);
    QCOMPARE(groups->firstUnusedRow(9), 9);
    // Row 10 is one past the end of a list of 10, and -1 says that no row is left from there on.
    QCOMPARE(groups->firstUnusedRow(10), -1);

    // Eight marks for a list of ten rows: rows 3, 4 and 6 are free by their marks, and rows 8 and
    // 9 have no mark at all.
    std::vector<bool> used(8, false);
    for (int row : {0, 1, 2, 5, 7})
        used[size_t(row)] = true;
    groups->setUsedRows(used);
    QVERIFY(groups->isUsed(5));
    QVERIFY(!groups->isUsed(4));
    // A row outside the list counts as not used, so the marks must not be read at a negative
    // index.
    QVERIFY(!groups->isUsed(-1));
    // A start below zero searches from row 0: rows 0, 1 and 2 are used, so the answer is 3.
    QCOMPARE(groups->firstUnusedRow(-3), 3);
    QCOMPARE(groups->firstUnusedRow(3), 3);
    // The search begins at the given row itself. Row 5 is used, so it moves on to 6 and does not
    // turn back to the free rows 3 and 4.
    QCOMPARE(groups->firstUnusedRow(5), 6);
    QCOMPARE(groups->firstUnusedRow(7), 8); // past the marks: unused
    groups->setUsedRows(std::vector<bool>(10, true));
    // With ten marks for ten rows, no unmarked row is left at the end to fall back on.
    QCOMPARE(groups->firstUnusedRow(0), -1);

    // A new list starts with no row used.
    s.list(10);
    QCOMPARE(groups->firstUnusedRow(0), 0);
}

// Twelve rows are enough to show the difference: the tenth is 271A in hex and 2720 in decimal.
void TestEpcList::generated_data()
{
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QStringList>("endings");

    QTest::newRow("hex") << false
                         << QStringList{"2711", "2712", "2713", "2714", "2715", "2716", "2717", "2718", "2719",
                                        "271A", "271B", "271C"};
    QTest::newRow("dec") << true
                         << QStringList{"2711", "2712", "2713", "2714", "2715", "2716", "2717", "2718", "2719",
                                        "2720", "2721", "2722"};
}

void TestEpcList::generated()
{
    QFETCH(bool, decimal);
    QFETCH(QStringList, endings);

    // Through the window, as start-up does it, so the list on screen is checked.
    Station s;
    s.window.initTable(initValues(kFirst, decimal, 12));
    QAbstractItemModel *m = s.model();
    QCOMPARE(m->rowCount(), 12);
    // The number column counts from 1 while the model's rows count from 0. The first 20 digits
    // must stay as they were, since no carry leaves the last four within these rows.
    for (int r = 0; r < 12; ++r) {
        QCOMPARE(m->index(r, 0).data().toString(), QString::number(r + 1));
        QCOMPARE(m->index(r, 1).data().toString(), kFirst.left(20) + endings.at(r));
    }
}

// A text that cannot be decoded as a GS1 EPC gets an empty URI, not an error, so the column can
// stand beside a list of other tags or of free text.
void TestEpcList::uriColumn_data()
{
    QTest::addColumn<QString>("text"); // the EPC column
    QTest::addColumn<QString>("uri");  // the URI column

    // GS1 EPC Tag Data Standard, Appendix E.
    const QString sgtin = QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789");
    QTest::newRow("SGTIN-96") << "3074257BF7194E4000001A85" << sgtin;
    QTest::newRow("lower case") << "3074257bf7194e4000001a85" << sgtin;
    QTest::newRow("mixed case, kept as text") << "3074257bf7194E4000001A85" << sgtin;
    // The other schemes by their tag URIs, encoded here.
    for (const char *tagUri : {"urn:epc:tag:sscc-96:0.0614141.1234567890", "urn:epc:tag:grai-96:0.0614141.12345.5678"}) {
        gs1::Identity id;
        gs1::Epc epc{};
        // The bytes and the expected URI both come from the one parsed identity. If this check
        // fails it leaves the function, and the rows after it are not added to the table.
        QVERIFY(gs1::parseUri(tagUri, id).ok() && gs1::encode(id, epc).ok());
        QTest::newRow(tagUri) << QString::fromStdString(gs1::toHex(epc))
                              << QString::fromStdString(gs1::pureIdentityUri(id));
    }
    QTest::newRow("no GS1 header") << "E20000000000000000000000" << QString();
    // The byte after the header, 1C, is 000 111 00 in bits: filter 0, then partition 7. An
    // SGTIN-96 has partitions 0 to 6, so this cannot be decoded although its header is right.
    QTest::newRow("partition 7") << "301C257BF7194E4000001A85" << QString();
    // One digit short of 96 bits. It must not be padded or read as a shorter EPC.
    QTest::newRow("23 digits") << "3074257BF7194E4000001A8" << QString();
    QTest::newRow("not an EPC") << "urn:epc:id:sgtin:0614141.812345.6789" << QString();
    QTest::newRow("empty") << "" << QString();
}

// The tested text follows a row with a known URI, so a URI worked out for the wrong row shows up,
// and a row without one must not disturb its neighbour.
void TestEpcList::uriColumn()
{
    QFETCH(QString, text);
    QFETCH(QString, uri);
    EpcListModel model;
    model.appendText(QStringLiteral("3074257BF7194E4000001A85"));
    model.appendText(text);
    QCOMPARE(model.index(1, 1).data().toString(), text);
    QCOMPARE(model.index(1, 2).data().toString(), uri);
    QCOMPARE(model.uriText(1), uri);
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789"));
    // Row 2 is one past the end; its index is invalid and yields no data.
    QVERIFY(!model.index(2, 2).data().isValid());
}

// A model built on its own, as here, takes an edit of the EPC column. The list in the window
// refuses one, which editInPlace checks.
void TestEpcList::uriFollowsEditedEpc()
{
    EpcListModel model;
    model.appendText(QStringLiteral("E20000000000000000000000"));
    QCOMPARE(model.index(0, 2).data().toString(), QString());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // This EPC has filter 1 where the one in uriColumn has filter 3. The filter is not part of the
    // pure identity, so both give the same URI.
    QVERIFY(model.setData(model.index(0, 1), QStringLiteral("3034257BF7194E4000001A85")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(0, 1));
    // The signal has to span both columns, because the URI is worked out from the EPC. With column
    // 1 alone a view could go on showing the old URI.
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(0, 2));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789"));
    // The URI itself takes no edit.
    QVERIFY(!model.setData(model.index(0, 2), QStringLiteral("urn:epc:id:sgtin:0614141.812345.1")));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789"));
    // A refused edit must not announce a change, so the count is still that of the one accepted
    // edit.
    QCOMPARE(changed.size(), 1);
}

// The key names the first EPC and the way of counting on from it. Lists that begin alike but count
// differently must have different keys, or the record of one would be taken for the other's.
void TestEpcList::identityOf_data()
{
    QTest::addColumn<int>("scheme"); // ListScheme
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("key"); // empty: no identity

    // One first EPC, 3034257BF7194E4000001A85 (GS1 EPC Tag Data Standard, Appendix E), four lists.
    const int counter = int(ListScheme::Counter);
    QTest::newRow("hex") << counter << false << "6789" << "generated:3034257BF7194E4000001A85:Hex";
    QTest::newRow("decimal") << counter << true << "6789" << "generated:3034257BF7194E4000001A85:Dec";
    QTest::newRow("SGTIN-96") << int(ListScheme::Sgtin96) << false << "6789"
                              << "generated:3034257BF7194E4000001A85:SGTIN-96";
    // The key follows the GS1 input, not a first_epc edited out of step with it.
    QTest::newRow("SGTIN-96, other serial") << int(ListScheme::Sgtin96) << false << "6790"
                                            << "generated:3034257BF7194E4000001A86:SGTIN-96";
    // The serial field has 38 bits, so it ends at 274877906943. The first serial still fits, but
    // only 44 of the 100 rows do, and a list that cannot be made whole gets no identity.
    QTest::newRow("SGTIN-96 past the field") << int(ListScheme::Sgtin96) << false << "274877906900" << QString();
}

void TestEpcList::seriesHoldsTheModelsRows_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("scheme");
    // Row 255 is 24 F, and the row after it starts again from 24 zeros.
    QTest::newRow("hex, wrapping") << QStringLiteral("FFFFFFFFFFFFFFFFFFFFFF00") << false << int(ListScheme::Counter);
    // A9F5 counts to A9F9 in four steps. Then 9, F and 9 carry one after another and A takes the
    // carry, so the sixth row ends in B000.
    QTest::newRow("decimal, a letter digit") << QStringLiteral("3012D89B7009DFC00000A9F5") << true
                                             << int(ListScheme::Counter);
    // The serial inside this EPC is 6789, while the test starts the list at serial 5.
    QTest::newRow("GS1 by serial") << QStringLiteral("3034257BF7194E4000001A85") << false << int(ListScheme::Sgtin96);
}

// The series a front end without a table takes in place of the model: the same rows, asked for in any order.
void TestEpcList::seriesHoldsTheModelsRows()
{
    QFETCH(QString, first);
    QFETCH(bool, decimal);
    QFETCH(int, scheme);
    // Past three marks, the last stretch short.
    const int rows = 3 * EpcSeries::MarkRows + 77;
    // The GS1 fields below are filled in for the counter lists as well, so one body serves the
    // three kinds of list.
    InitDataValues values = initValues(first, decimal, rows);
    values.scheme = ListScheme(scheme);
    values.gtin = QStringLiteral("80614141123458");
    values.prefixDigits = 7;
    values.filter = 1;
    values.firstSerial = 5;
    const GeneratedList model = generateList(values);
    // The second argument asks for the series instead of the model. Exactly one of the two
    // pointers is set, which the next checks hold to.
    const GeneratedList series = generateList(values, true);
    QVERIFY(model.model && !model.series);
    QVERIFY(series.series && !series.model);
    // Both forms must have the same key, or rows written under one would not be known under the
    // other.
    QCOMPARE(series.identity.key(), model.identity.key());
    QCOMPARE(series.series->rowCount(), rows);
    // The model's text is raised to upper case first: the comparison is about the digits, and the
    // series must give upper case.
    for (int row = 0; row < rows; ++row)
        QCOMPARE(series.series->epcText(row), model.model->epcText(row).toUpper());
    // Backwards, and by jumps across the marks.
    for (int row = rows - 1; row >= 0; row -= 97)
        QCOMPARE(series.series->epcText(row), model.model->epcText(row).toUpper());
    // The order is meant to jump: back from the second mark to row 5, to the row just before a
    // mark, to the end, to the start, and onto a mark. A series that relied on the row asked for
    // last would fail here.
    for (int row : {2 * EpcSeries::MarkRows, 5, EpcSeries::MarkRows - 1, rows - 1, 0, EpcSeries::MarkRows})
        QCOMPARE(series.series->epcText(row), model.model->epcText(row).toUpper());
    // Rows outside the list give an empty text at both ends.
    QCOMPARE(series.series->epcText(rows), QString());
    QCOMPARE(series.series->epcText(-1), QString());
}

void TestEpcList::identityOf()
{
    QFETCH(int, scheme);
    QFETCH(bool, decimal);
    QFETCH(QString, serial);
    QFETCH(QString, key);
    InitDataValues values = initValues(QStringLiteral("3034257BF7194E4000001A85"), decimal, 100);
    values.scheme = ListScheme(scheme);
    values.gtin = QStringLiteral("80614141123458");
    values.prefixDigits = 7;
    values.filter = 1;
    // The table holds the serial as text, since its largest value needs more than 32 bits.
    values.firstSerial = serial.toULongLong();
    const ListIdentity identity = generateList(values).identity;
    // An empty key in the table stands for a list without identity, and both signs of that,
    // isValid() and key(), must agree.
    QCOMPARE(identity.isValid(), !key.isEmpty());
    QCOMPARE(identity.key(), key);
    if (identity.isValid())
        QCOMPARE(identity.count, 100);
}

// Each state of a row in words beside its colour (the words read the same to every eye), and the colours apart
// as seen with protanopia and deuteranopia too.
void TestEpcList::rowStatesInWords()
{
    EpcListModel model;
    // The other ten bytes are zero. The five rows hold the same EPC, so their state is what sets
    // them apart.
    const unsigned char epc[12] = {0x30, 0x12};
    for (int i = 0; i < 5; ++i)
        model.appendEpc(epc);
    // Nothing known of the rows yet: no words.
    QCOMPARE(model.index(1, 3).data().toString(), QString());
    // One state for each row, by row number, so the row, its state and the index into the words
    // below are the same number.
    model.setRowStates({0, 1, 2, 3, 4});
    const QStringList words{QString(), QStringLiteral("已写"), QStringLiteral("作废"), QStringLiteral("待定"),
                            QStringLiteral("其他工位")};
    for (int row = 0; row < 5; ++row)
        QCOMPARE(model.index(row, 3).data().toString(), words.at(row));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Row 0 is void from here on, which is why the colours below take plain white for a free row
    // instead of asking row 0.
    model.setRowState(0, 2);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(1).value<QModelIndex>().column(), 3);
    // The display role must be among the changed roles. If just the background were announced, a
    // view could keep the old word beside the new colour.
    QVERIFY(changed.first().at(2).value<QList<int>>().contains(Qt::DisplayRole));
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("作废"));
    QVERIFY(!(model.flags(model.index(0, 3)) & Qt::ItemIsEditable));

    // Free rows are white; the measured fault was written and void alike to a deuteranope.
    const QList<QColor> colours{Qt::white, model.index(1, 0).data(Qt::BackgroundRole).value<QColor>(),
                                model.index(2, 0).data(Qt::BackgroundRole).value<QColor>(),
                                model.index(3, 0).data(Qt::BackgroundRole).value<QColor>(),
                                model.index(4, 0).data(Qt::BackgroundRole).value<QColor>()};
    // Five colours make 10 pairs, and each pair is measured for three kinds of sight, 30
    // comparisons in all.
    for (colourvision::Vision v :
         {colourvision::Vision::Normal, colourvision::Vision::Protanopia, colourvision::Vision::Deuteranopia}) {
        for (int a = 0; a < colours.size(); ++a) {
            for (int b = a + 1; b < colours.size(); ++b) {
                const double d = colourvision::difference(colours[a], colours[b], v);
                QVERIFY2(d >= 15, qPrintable(QStringLiteral("%1: %2 / %3: %4")
                                                 .arg(QLatin1String(colourvision::name(v)), words[a], words[b])
                                                 .arg(d)));
            }
            // The EPC in black stays readable on every row.
            QVERIFY(colourvision::contrast(Qt::black, colours[a]) >= 4.5);
        }
    }
}

void TestEpcList::modelShape()
{
    Station s;
    // One full group and half of a second: the list's row number must go on past 100 and not begin
    // again with the group.
    s.list(150);
    QAbstractItemModel *m = s.model();
    QCOMPARE(m->columnCount(), 4);
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("序号"));
    QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("标签epc"));
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("纯标识URI"));
    QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), QStringLiteral("状态"));
    for (int row : {0, 99, 149}) {
        for (int column : {0, 1, 2, 3}) {
            const QModelIndex index = m->index(row, column);
            // 0x84 is Qt::AlignCenter, that is AlignHCenter (0x04) together with AlignVCenter
            // (0x80).
            QCOMPARE(index.data(Qt::TextAlignmentRole).toInt(), 0x84);
            // The URI follows the EPC, and the journal follows the window's list: neither is edited by hand.
            QCOMPARE(bool(m->flags(index) & Qt::ItemIsEditable), column == 0);
            QVERIFY(m->flags(index) & Qt::ItemIsSelectable);
            QCOMPARE(index.data(Qt::EditRole), index.data(Qt::DisplayRole));
        }
    }
    QCOMPARE(m->index(149, 0).data().toString(), QStringLiteral("150"));
    QVERIFY(!m->index(150, 1).data().isValid());
    // With fixed heights the header need not measure rows, which matters for a list of up to 10
    // million.
    QCOMPARE(s.view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    // A new list comes with a new model and selection model; the old ones go.
    QPointer<QAbstractItemModel> oldModel = m;
    // A plain pointer will do, since its address is compared and the object is not used through
    // it.
    QItemSelectionModel *oldSelection = s.view->selectionModel();
    s.list(10);
    // The QPointer turns null when the model is deleted, so this shows that the old list is gone
    // and not merely out of view. Two large lists would otherwise be in memory together.
    QVERIFY(oldModel.isNull());
    QVERIFY(s.view->selectionModel() != oldSelection);
    QCOMPARE(s.view->selectionModel()->model(), s.model());
}

// Each text must come back character for character, whether or not it looks like an EPC. The cases
// sit close to 24 hex digits on purpose, where a shortened way of storing them could change the
// case, the length or a last character.
void TestEpcList::storedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("upper epc") << kFirst;
    QTest::newRow("lower epc") << kFirst.toLower();
    QTest::newRow("digits only") << QString(24, '7');
    QTest::newRow("mixed case") << "3012d89B7009DFC000002711";
    QTest::newRow("23 digits") << kFirst.left(23);
    QTest::newRow("25 digits") << kFirst + "0";
    // 24 characters long, but the last is a space: the length alone does not make it an EPC.
    QTest::newRow("trailing space") << kFirst.left(23) + " ";
    QTest::newRow("not hex") << "3012D89B7009DFC00000271G";
    QTest::newRow("empty") << QString();
    QTest::newRow("chinese") << QStringLiteral("标签 épc\t1");
}

void TestEpcList::storedTexts()
{
    QFETCH(QString, text);
    // Each text between two others, to catch slots or offsets that get mixed up.
    EpcListModel model;
    model.appendText(QStringLiteral("before"));
    model.appendText(text);
    unsigned char bytes[12];
    hexToBytes(kFirst, bytes, 12);
    // The third row comes from bytes rather than from text, so both ways of adding a row are mixed
    // in one model.
    model.appendEpc(bytes);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.epcText(0), QStringLiteral("before"));
    QCOMPARE(model.epcText(1), text);
    QCOMPARE(model.index(1, 1).data().toString(), text);
    QCOMPARE(model.epcText(2), kFirst);

    // Stored in place of a generated EPC, too.
    QVERIFY(model.setData(model.index(2, 1), text));
    // The replacement may be longer or shorter than the EPC it displaces, so the two rows before
    // it are read again to see that they kept their own texts.
    QCOMPARE(model.epcText(2), text);
    QCOMPARE(model.epcText(1), text);
    QCOMPARE(model.epcText(0), QStringLiteral("before"));
}

void TestEpcList::emptyList_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
}

// With no rows there is no group, start or finish, so the three boxes are held at 0 by a range
// from 0 to 0. A negative number gives the same empty list.
void TestEpcList::emptyList()
{
    QFETCH(int, number);
    Station s;
    s.list(number);
    QCOMPARE(s.model()->rowCount(), 0);
    for (QSpinBox *box : {s.order, s.start, s.finish}) {
        QCOMPARE(box->value(), 0);
        QCOMPARE(box->minimum(), 0);
        QCOMPARE(box->maximum(), 0);
    }
    QVERIFY(!s.view->selectionModel()->currentIndex().isValid());
    for (QSpinBox *box : {s.order, s.start, s.finish}) {
        // With the range closed, a step must neither move a box nor make some row current.
        box->stepUp();
        box->stepDown();
        QCOMPARE(box->value(), 0);
    }
    QVERIFY(!s.view->selectionModel()->currentIndex().isValid());

    // A list after the empty one starts at group 1, start 1.
    s.list(250);
    // The ranges must open again after the empty list: 250 rows give 3 groups, and the values go
    // from 0 to the first valid ones.
    QCOMPARE(s.order->value(), 1);
    QCOMPARE(s.order->maximum(), 3);
    QCOMPARE(s.start->value(), 1);
    QCOMPARE(s.finish->value(), 100);
    QCOMPARE(s.currentRow(), 0);
}

void TestEpcList::oversizedList_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<bool>("refused");

    // The cap itself is still allowed; the next row of the table is the first number refused.
    QTest::newRow("10 million") << qint64(10000000) << false;
    QTest::newRow("10 million and one") << qint64(10000001) << true;
    QTest::newRow("2 billion") << qint64(2000000000) << true;
}

void TestEpcList::oversizedList()
{
    QFETCH(qint64, number);
    QFETCH(bool, refused);
    {
        // The window reads this file from the working directory while it is being built. The block
        // closes the file first, so its text is on disk by then.
        QFile config(QStringLiteral("config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[InitData]\nfirst_epc=3012D89B7009DFC000000000\nscale=Hex\nnumber=" + QByteArray::number(number)
                     + "\n");
    }
    // Boxes shown during earlier tests would otherwise be counted in the checks below.
    MessageBox::clearShown();

    // Start-up: a number past the cap is told, and the default list of 10,000 is made;
    // the window still opens.
    auto s = std::make_unique<Station>();
    // Taken away as soon as the window has read it, before a check can fail and leave the
    // function, so the windows of later tests do not start from it.
    QFile::remove(QStringLiteral("config.ini"));
    if (refused) {
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
        QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
        QCOMPARE(MessageBox::shown().at(0).text,
                 QStringLiteral("config.ini 中 [InitData] number=%1 不在 0 到 10000000 之间，使用默认值 10000。")
                     .arg(number));
        QCOMPARE(s->model()->rowCount(), 10000);
    } else {
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(s->model()->rowCount(), int(number));
        // The list starts at zero in hex, so the last row is its own row number: 9999999 is
        // 98967F.
        QCOMPARE(s->epc(int(number) - 1), QStringLiteral("3012D89B7009DFC00098967F"));
        QCOMPARE(s->order->maximum(), EpcGroups::groupCount(int(number)));
    }
    QVERIFY(s->show());
    // A list made afterwards works as ever.
    s->list(250);
    QCOMPARE(s->model()->rowCount(), 250);
    QCOMPARE(s->order->maximum(), 3);
}

// The start is kept as a position when the group changes and is cut down if the new group is
// shorter. The current row follows from both: (group - 1) * 100 + start - 1.
void TestEpcList::groups_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("startFirst"); // start chosen in group 1 before the change of group
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("finish");
    QTest::addColumn<int>("row");

    QTest::newRow("100 rows") << 100 << 1 << 1 << 1 << 1 << 100 << 0;
    QTest::newRow("100 rows start 40") << 100 << 40 << 1 << 1 << 40 << 100 << 39;
    QTest::newRow("101 rows group 1") << 101 << 1 << 1 << 2 << 1 << 100 << 0;
    // The second group holds the single row 100, so start and finish are both 1.
    QTest::newRow("101 rows group 2") << 101 << 1 << 2 << 2 << 1 << 1 << 100;
    QTest::newRow("200 rows group 2") << 200 << 30 << 2 << 2 << 30 << 100 << 129;
    // Position 70 exists in the full group 2, so it is kept: 100 + 70 - 1 is row 169.
    QTest::newRow("250 rows group 2 start 70") << 250 << 70 << 2 << 3 << 70 << 100 << 169;
    // Group 3 has 50 rows, so a start of 70 is cut to 50 and meets the finish there: 200 + 50 - 1
    // is row 249.
    QTest::newRow("250 rows group 3 start 70") << 250 << 70 << 3 << 3 << 50 << 50 << 249;
    QTest::newRow("250 rows group 3 start 20") << 250 << 20 << 3 << 3 << 20 << 50 << 219;
}

void TestEpcList::groups()
{
    QFETCH(int, rows);
    QFETCH(int, startFirst);
    QFETCH(int, group);

    Station s;
    s.list(rows);
    // The start is set while group 1 is still chosen, so the change of group that follows has a
    // start to carry over.
    s.start->setValue(startFirst);
    s.order->setValue(group);

    QFETCH(int, groups);
    QFETCH(int, start);
    QFETCH(int, finish);
    QFETCH(int, row);
    QCOMPARE(s.order->minimum(), 1);
    QCOMPARE(s.order->maximum(), groups);
    QCOMPARE(s.order->value(), group);
    QCOMPARE(s.start->value(), start);
    QCOMPARE(s.finish->value(), finish);
    QCOMPARE(s.finish->maximum(), finish);
    QCOMPARE(s.currentRow(), row);
    QCOMPARE(s.view->selectionModel()->currentIndex().column(), 1);
    // The whole row is selected, one index for each column, while the current cell is the one in
    // the EPC column.
    QCOMPARE(s.selected().size(), s.model()->columnCount());
    for (const QModelIndex &index : s.selected())
        QCOMPARE(index.row(), row);
    QCOMPARE(s.next->text(), s.epc(row));
    // The rule that always holds: 1 <= start <= finish <= size of the group.
    QVERIFY(1 <= s.start->value() && s.start->value() <= s.finish->value());
}

void TestEpcList::newList_data()
{
    QTest::addColumn<int>("oldRows");
    QTest::addColumn<int>("oldGroup");
    QTest::addColumn<int>("oldStart");
    QTest::addColumn<int>("newRows");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("finish");
    QTest::addColumn<int>("row");

    // A new list starts at its first row not yet written (all of them, with an empty journal), wherever the old one
    // stood.
    QTest::newRow("same size") << 1000 << 3 << 17 << 1000 << 1 << 1 << 100 << 0;
    // Group 5 does not exist in a list of 250 rows, which has 3 groups.
    QTest::newRow("shorter, old group gone") << 1000 << 5 << 70 << 250 << 1 << 1 << 100 << 0;
    QTest::newRow("short last group") << 1000 << 1 << 1 << 30 << 1 << 1 << 30 << 0;
    // For an empty list the boxes fall to 0, and -1 stands for no current row.
    QTest::newRow("empty") << 1000 << 2 << 10 << 0 << 0 << 0 << 0 << -1;
}

void TestEpcList::newList()
{
    QFETCH(int, oldRows);
    QFETCH(int, oldGroup);
    QFETCH(int, oldStart);
    QFETCH(int, newRows);

    Station s;
    s.list(oldRows);
    s.order->setValue(oldGroup);
    s.start->setValue(oldStart);
    s.finish->setValue(oldStart); // the new list must put the finish back to the group's end
    // A first EPC with another beginning, so that the EPC shown as next can be told from one left
    // over from the old list.
    s.list(newRows, QStringLiteral("E20000000000000000000000"));

    QFETCH(int, group);
    QFETCH(int, start);
    QFETCH(int, finish);
    QFETCH(int, row);
    QCOMPARE(s.order->value(), group);
    QCOMPARE(s.start->value(), start);
    QCOMPARE(s.finish->value(), finish);
    QCOMPARE(s.currentRow(), row);
    // The empty list has neither a finish that starts at 1 nor a next EPC, so these checks need a
    // row.
    if (row >= 0) {
        QCOMPARE(s.finish->minimum(), 1);
        QCOMPARE(s.next->text(), s.epc(row));
        QVERIFY(s.next->text().startsWith(QLatin1String("E2")));
    }
}

// A click turns the row into a group and a start. Within the group the finish stays and limits the
// start; in another group the finish goes to that group's end.
void TestEpcList::clicks_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("finish");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("newGroup");
    QTest::addColumn<int>("newStart");
    QTest::addColumn<int>("newFinish");
    QTest::addColumn<int>("row");

    // Row 437 is in group 5, since 437 / 100 is 4, and at position 38, since 437 % 100 is 37.
    QTest::newRow("other group") << 1 << 1 << 100 << 437 << 5 << 38 << 100 << 437;
    // The finish of 30 belonged to group 1 and does not hold back position 51 of group 3.
    QTest::newRow("other group, narrowed") << 1 << 10 << 30 << 250 << 3 << 51 << 100 << 250;
    QTest::newRow("within finish") << 1 << 10 << 30 << 20 << 1 << 21 << 30 << 20;
    QTest::newRow("before start") << 1 << 10 << 30 << 2 << 1 << 3 << 30 << 2;
    // Row 50 is position 51, behind the finish of 30. The start is cut to 30, and the current row
    // moves with it to row 29, not to the row clicked.
    QTest::newRow("behind finish clamps") << 1 << 10 << 30 << 50 << 1 << 30 << 30 << 29;
    // Here the start already stands at 30, so cutting it down changes nothing, and the current row
    // stays on the row clicked.
    QTest::newRow("start at finish") << 1 << 30 << 30 << 50 << 1 << 30 << 30 << 50;
}

void TestEpcList::clicks()
{
    QFETCH(int, group);
    QFETCH(int, start);
    QFETCH(int, finish);
    QFETCH(int, clicked);

    Station s;
    s.list(1000);
    QVERIFY(s.show());
    s.order->setValue(group);
    s.start->setValue(start);
    s.finish->setValue(finish);
    // Makes sure that the finish was taken as given; the box could have held it back, and the
    // click would then be tested from another state.
    QCOMPARE(s.finish->value(), finish);
    s.click(clicked);

    QFETCH(int, newGroup);
    QFETCH(int, newStart);
    QFETCH(int, newFinish);
    QFETCH(int, row);
    QCOMPARE(s.order->value(), newGroup);
    QCOMPARE(s.start->value(), newStart);
    QCOMPARE(s.finish->value(), newFinish);
    QCOMPARE(s.currentRow(), row);
    QCOMPARE(s.next->text(), s.epc(row));
}

void TestEpcList::finishBelowStart_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("finish");
    QTest::addColumn<int>("newStart");
    QTest::addColumn<int>("row");

    // In group 2 a finish of 20 pulls the start from 35 down to 20, and the current row goes
    // along: 100 + 20 - 1 is 119.
    QTest::newRow("below start pulls it down") << 35 << 20 << 20 << 119;
    // A finish above the start leaves it alone, so the row is that of position 35: 100 + 35 - 1 is
    // 134.
    QTest::newRow("above start") << 35 << 60 << 35 << 134;
    QTest::newRow("to position 1") << 35 << 1 << 1 << 100;
}

void TestEpcList::finishBelowStart()
{
    QFETCH(int, start);
    QFETCH(int, finish);

    Station s;
    s.list(1000);
    s.start->setValue(start);
    s.order->setValue(2); // a change of group frees the finish's minimum
    QCOMPARE(s.finish->minimum(), 1);
    s.finish->setValue(finish);

    QFETCH(int, newStart);
    QFETCH(int, row);
    QCOMPARE(s.finish->value(), finish);
    QCOMPARE(s.start->value(), newStart);
    QCOMPARE(s.currentRow(), row);
    QCOMPARE(s.next->text(), s.epc(row));

    // Once the start has changed, the finish cannot go below it.
    s.start->setValue(newStart + 5 <= finish ? newStart + 5 : newStart);
    // The three rows of the table arrive here with 20, 40 and 1: the start moves on by 5 just
    // where the finish of 60 leaves room for it.
    const int held = s.start->value();
    s.finish->setValue(held - 1);
    // The start is now the lowest value the finish box takes, so the value one below it, set
    // above, is raised back to the start.
    QCOMPARE(s.finish->minimum(), held);
    QCOMPARE(s.finish->value(), held);
}

// The keys move the current row for looking around. Group, start, finish and the EPC to be written
// next must stay put, unlike after a click.
void TestEpcList::arrowKeys()
{
    Station s;
    s.list(1000);
    QVERIFY(s.show());
    s.start->setValue(5);
    QCOMPARE(s.currentRow(), 4);
    const QString shown = s.next->text();
    // Key events reach the table as they would from a user, with the focus on it.
    s.view->setFocus();

    const struct
    {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 5}, {Qt::Key_Down, 6}, {Qt::Key_Up, 5}, {Qt::Key_PageDown, -1}};
    // The rows are counted from the start at 5, which is row 4. How far Page Down goes depends on
    // the height of the view, so -1 asks just for a row beyond 5.
    for (const auto &step : steps) {
        QTest::keyClick(s.view, step.key);
        if (step.row >= 0)
            QCOMPARE(s.currentRow(), step.row);
        else
            QVERIFY(s.currentRow() > 5);
        QCOMPARE(s.order->value(), 1);
        QCOMPARE(s.start->value(), 5);
        QCOMPARE(s.finish->value(), 100);
        QCOMPARE(s.next->text(), shown);
    }
}

void TestEpcList::editInPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("epc") << "AAAABBBBCCCCDDDDEEEEFFFF";
    QTest::newRow("lower case") << "aaaabbbbccccddddeeeeffff";
    QTest::newRow("any text") << "not an epc ";
    QTest::newRow("empty") << "";
}

// The journal follows the window's list: an EPC edited in place would be written under the list's identity and its
// row read as written though that EPC never was. The cell opens no editor and keeps its EPC.
void TestEpcList::editInPlace()
{
    QFETCH(QString, text);
    Station s;
    s.list(300);
    QVERIFY(s.show());
    // Row 123 lies in the second group and away from the first rows, so the refusal is not tested
    // on the row that was current at the start.
    const int row = 123;
    const QModelIndex index = s.model()->index(row, 1);
    // The premise of the test: the journal is following this window's list, which is the reason
    // for refusing an edit.
    QVERIFY(s.window.writeJournal().hasList());
    const QString before = s.epc(row);
    // The double click below goes to the cell's place on screen, so the row has to be scrolled
    // into view first.
    s.view->scrollTo(index);
    s.click(row);
    QCOMPARE(s.currentRow(), row);
    QTest::mouseDClick(s.view->viewport(), Qt::LeftButton, {}, s.view->visualRect(index).center());
    // Gives an editor time to open, so that the check after it does not pass merely by coming too
    // early.
    QTest::qWait(100);
    // Qt's default delegate edits text in a QLineEdit placed as a child of the viewport, so
    // finding none means that no editor was opened.
    QCOMPARE(s.view->viewport()->findChild<QLineEdit *>(), nullptr);
    // The model itself refuses too, so the EPC is kept even when a change does not come through
    // the view.
    QVERIFY(!s.model()->setData(index, text));
    QCOMPARE(s.epc(row), before);
    QCOMPARE(s.next->text(), before);
}

// QTEST_MAIN sets up a QApplication, which the windows and the table need; a main without a GUI
// would not do here.
QTEST_MAIN(TestEpcList)
#include "tst_epclist.moc"
