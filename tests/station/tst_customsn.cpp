// Custom sequence files: the folder listing, choosing a file and loading it.
#include "common/messagebox.h"
#include "mainwindow/mainwindow.h"
#include "station/customfile.h"
#include "station/epclistmodel.h"
#include "windowhelpers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Station = station::ListWindow;

namespace {

// Relative on purpose: it resolves against the current directory, which init() points at the
// temporary directory, so nothing outside that directory is touched.
const QString kFolder = QStringLiteral("自定义序列");

// Puts one file into the listed folder, creating the folder at need. QVERIFY and QCOMPARE return
// from the function they stand in, so a failure here is recorded but the calling test still runs
// on. The file closes at the end of the scope, which flushes it before a window reads it.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(kFolder);
    QFile file(kFolder + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Encodes text as UTF-16 with a byte order mark, independent of the machine's own byte order. 标 is
// U+6807: little endian gives 07 68, big endian gives 68 07. A character outside the basic plane
// goes out as its two surrogates in turn.
QByteArray utf16(const QString &text, bool bigEndian)
{
    // The mark is the sole hint in the data about the byte order, so it must agree with the order
    // used in the loop.
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each function, so rows
// share no files. A test that needs files writes them before it builds its window, because the
// folder is listed at construction.
class TestCustomSn : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listing();
    void noEntry_data();
    void noEntry();
    void lines_data();
    void lines();
    void loads_data();
    void loads();
    void refused_data();
    void refused();
    void groupsOfLoadedList();
    void cannotOpen_data();
    void cannotOpen();
    void chunkBoundaries();
    void customFileAcrossBlocks();

private:
    // Owns the directory on disk: resetting the pointer deletes it with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCustomSn::init()
{
    // A fresh working directory per test: the window lists the folder when built.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The current directory belongs to the whole process, so cleanup() has to move it away again.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    MessageBox::setAutoAnswer(true);
    // The record of shown boxes outlives a window. Tests expect exactly one box or none, so
    // leftovers of a preceding row would break their counts.
    MessageBox::clearShown();
}

// Steps out of the temporary directory before deleting it; otherwise the process would be left in
// a directory that no longer exists, and some systems refuse to remove a current directory.
void TestCustomSn::cleanup()
{
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

// Of five files three are offered: the suffix matches in either case, while the .csv and the
// hidden file are left out. The order ignores case as well: a, b, C, where plain byte order would
// put C first.
void TestCustomSn::listing()
{
    // Written out of alphabetical order, so that the expected order has to come from the listing
    // and not from creation.
    writeFile(QStringLiteral("b.TXT"), "BBBBBBBBBBBBBBBBBBBBBBBB\n");
    writeFile(QStringLiteral("a.txt"), "AAAAAAAAAAAAAAAAAAAAAAAA\n");
    writeFile(QStringLiteral("C.txt"), "CCCCCCCCCCCCCCCCCCCCCCCC\n");
    writeFile(QStringLiteral("d.csv"), "D\n");
    writeFile(QStringLiteral(".hidden.txt"), "H\n");

    Station s;
    QCOMPARE(s.fileNo->suffix(), QStringLiteral(" / 3"));
    QCOMPARE(s.fileNo->minimum(), 1);
    QCOMPARE(s.fileNo->maximum(), 3);
    QCOMPARE(s.fileNo->value(), 1);
    QCOMPARE(s.fileName->text(), QStringLiteral("a.txt"));

    // A file added after start-up is not offered.
    writeFile(QStringLiteral("e.txt"), "E\n");

    // Walks from entry 1 and shows that both ends hold instead of wrapping: left at 1 stays at 1,
    // and the third right stays at 3. Had e.txt been picked up, that third click would reach 4.
    const struct
    {
        QPushButton *button;
        int number;
        const char *name;
    } steps[] = {{s.left, 1, "a.txt"},  {s.right, 2, "b.TXT"}, {s.right, 3, "C.txt"},
                 {s.right, 3, "C.txt"}, {s.left, 2, "b.TXT"},  {s.left, 1, "a.txt"}};
    for (const auto &step : steps) {
        step.button->click();
        QCOMPARE(s.fileNo->value(), step.number);
        QCOMPARE(s.fileName->text(), QLatin1String(step.name));
    }

    // The file is chosen by number: load entry 3.
    s.fileNo->setValue(3);
    s.load->click();
    // Each listed file holds a different repeated digit, so this row proves which file was read.
    // The digits are valid hexadecimal, so the line passes the loader's check.
    QCOMPARE(s.texts(), QStringList{"CCCCCCCCCCCCCCCCCCCCCCCC"});
}

void TestCustomSn::noEntry_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("no folder") << false;
    QTest::newRow("folder without txt") << true;
}

// With nothing to offer, the number box drops to 0 of 0, whereas a filled listing starts at 1.
// Neither the arrows nor the load button may change anything or show a message.
void TestCustomSn::noEntry()
{
    QFETCH(bool, folder);
    if (folder)
        writeFile(QStringLiteral("list.csv"), "A\n");

    Station s;
    QCOMPARE(s.fileNo->suffix(), QStringLiteral(" / 0"));
    QCOMPARE(s.fileNo->value(), 0);
    QCOMPARE(s.fileNo->maximum(), 0);
    QVERIFY(s.fileName->text().isEmpty());

    // Kept as a pointer, so that a replaced model is noticed even if it had the same number of
    // rows.
    QAbstractItemModel *before = s.model();
    const int rows = before->rowCount();
    // A marker value: a successful load sets this box back, as groupsOfLoadedList() shows, so 7
    // surviving means no load took place.
    s.start->setValue(7);
    for (QPushButton *button : {s.left, s.right, s.load}) {
        button->click();
        QCOMPARE(s.fileNo->value(), 0);
        QVERIFY(s.fileName->text().isEmpty());
    }
    // Loading with no entry leaves the list on screen alone.
    QCOMPARE(s.model(), before);
    QCOMPARE(s.model()->rowCount(), rows);
    QCOMPARE(s.start->value(), 7);
    QVERIFY(MessageBox::shown().isEmpty());
}

// Rows for the bare line splitter. LF ends a line, a CR goes only when an LF follows directly, and
// a final LF opens no further row. Spaces, letter case and empty lines come through untouched.
void TestCustomSn::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    const QString e1 = QStringLiteral("3012D89B7009DFC000002711");
    const QString e2 = QStringLiteral("3012D89B7009DFC000002712");
    const QString cn = QStringLiteral("标签一号");

    QTest::newRow("LF") << QByteArray("3012D89B7009DFC000002711\n3012D89B7009DFC000002712\n") << QStringList{e1, e2};
    QTest::newRow("no final LF") << QByteArray("3012D89B7009DFC000002711\n3012D89B7009DFC000002712")
                                 << QStringList{e1, e2};
    QTest::newRow("CR LF") << QByteArray("3012D89B7009DFC000002711\r\n3012D89B7009DFC000002712\r\n")
                           << QStringList{e1, e2};
    QTest::newRow("trailing space") << QByteArray("3012D89B7009DFC000002711 \r\nnext\n")
                                    << QStringList{e1 + " ", "next"};
    QTest::newRow("empty line") << QByteArray("3012D89B7009DFC000002711\n\n3012D89B7009DFC000002712\n")
                                << QStringList{e1, "", e2};
    QTest::newRow("empty CR LF line") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    // Two places for a CR without an LF: inside a line, and as the last byte of the input. Both
    // belong to the text.
    QTest::newRow("lone CR stays") << QByteArray("a\rb\nc\r") << QStringList{"a\rb", "c\r"};
    QTest::newRow("two final LF") << QByteArray("a\n\n") << QStringList{"a", ""};
    // One LF ends one empty line, giving one row; the empty input below gives none.
    QTest::newRow("only LF") << QByteArray("\n") << QStringList{""};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("lower case kept") << QByteArray("3012d89b7009dfc000002711\n") << QStringList{e1.toLower()};
    QTest::newRow("leading space kept") << QByteArray(" 3012D89B7009DFC000002711\n") << QStringList{" " + e1};
    QTest::newRow("utf-8 no BOM") << cn.toUtf8() + "\n" << QStringList{cn};
    QTest::newRow("utf-8 BOM") << QByteArray("\xEF\xBB\xBF") + cn.toUtf8() + "\r\n" + e1.toUtf8()
                               << QStringList{cn, e1};
    QTest::newRow("utf-16 LE BOM") << utf16(cn + "\r\n" + e1 + "\n", false) << QStringList{cn, e1};
    QTest::newRow("utf-16 BE BOM") << utf16(e1 + "\n" + cn, true) << QStringList{e1, cn};
}

void TestCustomSn::lines()
{
    // The reader gives every line as it stands; the load button then checks them.
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The caller owns the returned model, hence the unique_ptr.
    std::unique_ptr<EpcListModel> model(EpcListModel::readLines(&buffer));
    // Compared before the texts: a mismatch ends the test here, so the loop can't ask for a row
    // that doesn't exist.
    QCOMPARE(model->rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r)
        QCOMPARE(model->epcText(r), rows.at(r));
}

// Rows the load button accepts. Unlike the splitter's rows, these hold valid EPCs in upper case,
// and empty lines after the last EPC are dropped.
void TestCustomSn::loads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    const QString e1 = QStringLiteral("3012D89B7009DFC000002711");
    const QString e2 = QStringLiteral("3012D89B7009DFC000002712");

    QTest::newRow("LF") << QByteArray("3012D89B7009DFC000002711\n3012D89B7009DFC000002712\n") << QStringList{e1, e2};
    QTest::newRow("no final LF") << QByteArray("3012D89B7009DFC000002711\n3012D89B7009DFC000002712")
                                 << QStringList{e1, e2};
    QTest::newRow("CR LF") << QByteArray("3012D89B7009DFC000002711\r\n3012D89B7009DFC000002712\r\n")
                           << QStringList{e1, e2};
    QTest::newRow("empty lines at the end") << QByteArray("3012D89B7009DFC000002711\n\n\r\n\n") << QStringList{e1};
    // The list holds the canonical form, whatever the case in the file.
    QTest::newRow("lower case") << QByteArray("3012d89b7009dfc000002711\n") << QStringList{e1};
    QTest::newRow("mixed case") << QByteArray("3012d89B7009DFC000002711\n") << QStringList{e1};
    QTest::newRow("utf-8 BOM") << QByteArray("\xEF\xBB\xBF") + e2.toUtf8() + "\r\n" + e1.toUtf8()
                               << QStringList{e2, e1};
    QTest::newRow("utf-16 LE BOM") << utf16(e2 + "\r\n" + e1 + "\n", false) << QStringList{e2, e1};
    QTest::newRow("utf-16 BE BOM") << utf16(e1 + "\n" + e2, true) << QStringList{e1, e2};
}

void TestCustomSn::loads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    writeFile(QStringLiteral("list.txt"), bytes);

    Station s;
    s.load->click();
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(s.texts(), rows);
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(s.model()->index(r, 0).data().toString(), QString::number(r + 1));
        // 0x84 is Qt::AlignCenter: AlignVCenter (0x80) combined with AlignHCenter (0x04).
        QCOMPARE(s.model()->index(r, 1).data(Qt::TextAlignmentRole).toInt(), 0x84);
    }
    QCOMPARE(s.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("标签epc"));
    if (rows.isEmpty()) {
        QCOMPARE(s.order->value(), 0);
        QCOMPARE(s.start->value(), 0);
        QCOMPARE(s.finish->value(), 0);
    } else {
        // After a load, the box for the next tag shows the first EPC of the file.
        QCOMPARE(s.next->text(), rows.first());
    }
}

// Rows the load button refuses, each with its exact message. Line numbers count from 1. The file
// name in the texts has to match the one refused() writes.
void TestCustomSn::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    auto notEpc = [](int line) {
        return QStringLiteral("文件 坏的.txt 第 %1 行不是24位十六进制数字的EPC，文件未读取。").arg(line);
    };
    auto twice = [](int first, int second, const char *epc) {
        return QStringLiteral("文件 坏的.txt 第 %1 行与第 %2 行是同一个EPC %3，文件未读取。")
            .arg(first)
            .arg(second)
            .arg(QLatin1String(epc));
    };
    const QString empty = QStringLiteral("文件 坏的.txt 中没有EPC，文件未读取。");
    const QByteArray e = "3012D89B7009DFC000002711";
    const QByteArray a1 = "3012D89B7009DFC0000027A1";
    QTest::newRow("trailing space") << e + "\n" + e + " \r\n" << notEpc(2);
    QTest::newRow("leading space") << " " + e + "\n" << notEpc(1);
    // The empty line counts as an error because an EPC follows it; at the end of a file it would
    // be dropped.
    QTest::newRow("empty line between") << e + "\n\n" + e + "\n" << notEpc(2);
    // A line holding a space is not an empty line, so being last does not excuse it.
    QTest::newRow("blank line at the end") << e + "\n \n" << notEpc(2);
    QTest::newRow("23 digits") << e + "\n" + e + "\n" + e.left(23) + "\n" << notEpc(3);
    QTest::newRow("25 digits") << e + "0\n" << notEpc(1);
    QTest::newRow("G") << e.left(23) + "G\n" << notEpc(1);
    QTest::newRow("lone CR") << e + "\r" + e + "\n" << notEpc(1);
    QTest::newRow("chinese") << e + "\n" + QStringLiteral("标签一号").toUtf8() << notEpc(2);
    QTest::newRow("utf-16 with a word") << utf16(QString::fromLatin1(e + "\r\nnext\r\n"), false) << notEpc(2);
    // Refused at its first bytes past an EPC, not read whole.
    QTest::newRow("a 1 MB line") << e + "\n" + QByteArray(1 << 20, 'A') + "\n" << notEpc(2);
    QTest::newRow("the same EPC twice") << e + "\n" + a1 + "\n" + e + "\n" << twice(1, 3, e);
    // Duplicates are found on the canonical form, and the message names the EPC in upper case.
    QTest::newRow("the same EPC in the other case") << a1 + "\n" + a1.toLower() + "\n" << twice(1, 2, a1);
    // A file with ...A1, ...A1 (trailing space), ...A1FF and a blank line: nothing written.
    QTest::newRow("A1, A1 with a space, A1FF") << a1 + "\n" + a1 + " \n" + a1 + "FF\n\n" << notEpc(2);
    QTest::newRow("empty file") << QByteArray() << empty;
    QTest::newRow("only empty lines") << QByteArray("\n\r\n") << empty;
    QTest::newRow("utf-8 BOM alone") << QByteArray("\xEF\xBB\xBF") << empty;
}

// Sets the boxes to recognisable values, tries the load, then checks that one warning appeared and
// that model, boxes and current row are unchanged.
void TestCustomSn::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    writeFile(QStringLiteral("坏的.txt"), bytes);

    Station s;
    s.order->setValue(4);
    s.start->setValue(12);
    s.finish->setValue(40);
    QAbstractItemModel *before = s.model();
    const QString next = s.next->text();
    s.load->click();

    // Nothing of the file is loaded: the list and its boxes stay as they were.
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
    QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
    QCOMPARE(MessageBox::shown().at(0).text, shown);
    QCOMPARE(s.model(), before);
    // The list the window starts with has 10000 rows, far more than a file here could supply.
    QCOMPARE(s.model()->rowCount(), 10000);
    QCOMPARE(s.order->value(), 4);
    QCOMPARE(s.start->value(), 12);
    QCOMPARE(s.finish->value(), 40);
    // Groups hold 100 rows and rows count from 0: group 4, start 12 gives (4 - 1) * 100 + 12 - 1 =
    // 311.
    QCOMPARE(s.currentRow(), 311);
    QCOMPARE(s.next->text(), next);
}

// 250 rows make three groups: 100, 100 and 50. The numbers rise by one, so no EPC repeats and the
// file is accepted.
void TestCustomSn::groupsOfLoadedList()
{
    QByteArray bytes;
    for (int i = 0; i < 250; ++i)
        bytes += QByteArray::number(0x300000000000LL + i, 16).rightJustified(24, '0').toUpper() + "\r\n";
    writeFile(QStringLiteral("list.txt"), bytes);

    Station s;
    // Group 5 is valid for the list on screen but lies beyond the three groups of the file, so the
    // load has to bring both boxes back into range.
    s.order->setValue(5);
    s.start->setValue(70);
    s.load->click();
    QCOMPARE(s.model()->rowCount(), 250);
    QCOMPARE(s.order->maximum(), 3);
    // The loaded list starts at its first row not yet written.
    QCOMPARE(s.order->value(), 1);
    QCOMPARE(s.start->maximum(), 100);
    QCOMPARE(s.start->value(), 1);
    QCOMPARE(s.finish->value(), 100);
    QCOMPARE(s.currentRow(), 0);
    QCOMPARE(s.next->text(), QString::fromLatin1(bytes.mid(0, 24)));
    s.order->setValue(2);
    QCOMPARE(s.finish->value(), 100);
}

void TestCustomSn::cannotOpen_data()
{
    QTest::addColumn<bool>("folderNamedTxt");
    QTest::newRow("file removed after start-up") << false;
    QTest::newRow("folder named .txt") << true;
}

// Both rows have an entry that is listed but can't be opened as a file: one is a folder, the other
// is deleted after the window has listed it. The entry has to be shown before the load for the
// test to mean anything.
void TestCustomSn::cannotOpen()
{
    QFETCH(bool, folderNamedTxt);
    if (folderNamedTxt)
        QVERIFY(QDir().mkpath(kFolder + QStringLiteral("/a.txt")));
    else
        writeFile(QStringLiteral("a.txt"), "AAAA\n");

    Station s;
    QCOMPARE(s.fileName->text(), QStringLiteral("a.txt"));
    if (!folderNamedTxt)
        QVERIFY(QFile::remove(kFolder + QStringLiteral("/a.txt")));
    s.order->setValue(4);
    s.start->setValue(12);
    s.finish->setValue(40);
    QAbstractItemModel *before = s.model();
    const QString shown = s.next->text();

    s.load->click();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).icon, QMessageBox::Warning);
    QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("系统提示"));
    // The reason after the colon is not compared, since the two rows fail for different causes.
    QVERIFY2(MessageBox::shown().at(0).text.startsWith(QStringLiteral("打开文件 a.txt 失败：")),
             qPrintable(MessageBox::shown().at(0).text));
    QCOMPARE(MessageBox::shown().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(s.model(), before);
    QCOMPARE(s.model()->rowCount(), 10000);
    QCOMPARE(s.order->value(), 4);
    QCOMPARE(s.start->value(), 12);
    QCOMPARE(s.finish->value(), 40);
    QCOMPARE(s.currentRow(), 311);
    QCOMPARE(s.next->text(), shown);
}

void TestCustomSn::chunkBoundaries()
{
    // The loader reads in blocks of 1 MiB: a multi-byte character, a CR LF and an EPC
    // cut by a block border must come out whole.
    const qsizetype block = 1 << 20;
    const QString tail = QStringLiteral("标签3012D89B7009DFC000002711");
    const QByteArray tailBytes = tail.toUtf8();
    const QString last = QStringLiteral("3012D89B7009DFC000002712");
    // Distance from the border back to where `tail` starts.
    const qsizetype cuts[] = {0, 1, 2, tailBytes.size() + 1, tailBytes.size() + 2 + 12};
    for (qsizetype cut : cuts) {
        QByteArray bytes;
        QStringList expected;
        // Lines of 26 bytes, stopping within 100 bytes of the border. 40326 lines make 1048476
        // bytes, which leaves exactly 100 for the filler and the cut.
        for (int i = 0; bytes.size() < block - 100; ++i) {
            const QByteArray line = QByteArray::number(i).rightJustified(24, '0');
            bytes += line + "\r\n";
            expected << QString::fromLatin1(line);
        }
        // Places `tail` exactly `cut` bytes before the border. With a cut of 44 there are 100 - 44
        // = 56 filler bytes, so the count stays positive; a larger cut must stay below the space
        // the loop leaves.
        const qsizetype filler = block - cut - bytes.size();
        bytes += QByteArray(filler, 'x') + tailBytes + "\r\n" + last.toLatin1();
        // The filler has no line end, so it forms one row together with `tail`. `last` has none
        // either, which also covers a final line without LF.
        expected << QString(filler, QLatin1Char('x')) + tail << last;

        // The same lines as UTF-16 take the decoding path.
        for (const QByteArray &data : {bytes, utf16(QString::fromUtf8(bytes), false)}) {
            // QBuffer takes a pointer to a modifiable array, and `data` is const.
            QByteArray copy = data;
            QBuffer buffer(&copy);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            std::unique_ptr<EpcListModel> model(EpcListModel::readLines(&buffer));
            QCOMPARE(model->rowCount(), expected.size());
            for (int r = 0; r < expected.size(); ++r)
                QCOMPARE(model->epcText(r), expected.at(r));
        }
    }
}

void TestCustomSn::customFileAcrossBlocks()
{
    // The custom-file loader reads blocks of 64 KiB: over 18 borders, with LF and CR LF
    // lines by turns, every cut (inside an EPC, between CR and LF) comes out whole,
    // in UTF-8 and in UTF-16.
    QByteArray bytes;
    QStringList expected;
    for (int i = 0; i < 50000; ++i) {
        // Rising numbers padded to 24 digits: distinct, so not refused as repeats, and in upper
        // case, so the list gives them back unchanged.
        const QByteArray line = QByteArray::number(0x30000000000LL + i, 16).rightJustified(24, '0').toUpper();
        // Every third line ends in CR LF, so three lines take 26 + 25 + 25 = 76 bytes. 65536 is
        // not a multiple of 76 and leaves 24, so successive borders meet the lines at shifting
        // places.
        bytes += line + (i % 3 ? "\n" : "\r\n");
        expected << QString::fromLatin1(line);
    }
    for (const QByteArray &data : {bytes, utf16(QString::fromLatin1(bytes), true)}) {
        QByteArray copy = data;
        QBuffer buffer(&copy);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const CustomFile file = CustomFile::read(&buffer, QStringLiteral("big.txt"));
        // Stops with the loader's own error text before the list is dereferenced.
        QVERIFY2(file.list, qPrintable(file.error));
        QCOMPARE(file.list->rowCount(), expected.size());
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(file.list->epcText(r), expected.at(r));
        // The identity must equal one computed in a single step from the file name and the
        // complete raw bytes, byte order mark included, so reading in blocks may neither skip nor
        // repeat a byte.
        QCOMPARE(file.identity.key(), ListIdentity::file(QStringLiteral("big.txt"), data).key());
    }
}

// Supplies main() with the application object that the widgets need. The moc include below is
// required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestCustomSn)
#include "tst_customsn.moc"
