// [Scan]: every value checked, the company prefix rules, the products file; problems in the window's language.
#include "config/configreader.h"
#include "station/scansettings.h"
#include "station/translation.h"
#include "workdir.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// What is shown for a [Scan] value without which no tag is written.
QString refused(const QString &key, const QString &value, const QString &what)
{
    // The three-argument arg fills all places in one pass, so a percent sign inside a value is
    // never taken for another place. An empty value leaves "prefix_digits=" followed by a space.
    return QStringLiteral("config.ini 中 [Scan] %1=%2 %3，改正之前不生成序列表、不写标签。").arg(key, value, what);
}

// 64 bits wide because the upper limit of first_serial, 274877906943, does not fit an int.
QString range(qint64 min, qint64 max)
{
    return QStringLiteral("不在 %1 到 %2 之间").arg(min).arg(max);
}

// A failed QVERIFY here marks the test as failed but returns only from this helper; the caller
// runs on. The file is flushed and closed when f goes out of scope, so it is complete before a
// reader opens it.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name. Every test makes its own
// WorkDir and then writes its files under relative names, so the WorkDir has to come first.
class TestScanSettings : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void prefixRules();
    void products_data();
    void products();
    void productsNotARegularFile();
    void english();
};

// A row with a wrong value expects the field at its default (0, 1, 1, not tid) and usable false: a
// bad value is neither clamped nor kept. The literals carry exact types, such as 1u and
// quint64(1), because QTest checks each one against its column's type at run time.
void TestScanSettings::values_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("prefixDigits");
    QTest::addColumn<uint>("filter");
    QTest::addColumn<quint64>("firstSerial");
    QTest::addColumn<bool>("tid");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("problem");

    QTest::newRow("no section") << "[Write]\nlock=none\n" << 0 << 1u << quint64(1) << false << true << QString();
    QTest::newRow("all given") << "[Scan]\nprefix_digits=7\nfilter=3\nfirst_serial=1000\nserial=tid\n" << 7 << 3u
                               << quint64(1000) << true << true << QString();
    // Not tid is also the default, so what this row proves is that the capitals raise no problem.
    QTest::newRow("serial in capitals") << "[Scan]\nserial=POOL\n" << 0 << 1u << quint64(1) << false << true
                                        << QString();
    // 274877906943 is 2^38 - 1, the highest serial accepted; filter=0 tests the lower end of its
    // range in the same row.
    QTest::newRow("largest serial") << "[Scan]\nfirst_serial=274877906943\nfilter=0\n" << 0 << 0u
                                    << quint64(274877906943ULL) << false << true << QString();
    // 0 is a valid first serial and must not be mistaken for a missing key, which would give 1.
    QTest::newRow("serial 0") << "[Scan]\nfirst_serial=0\n" << 0 << 1u << quint64(0) << false << true << QString();
    QTest::newRow("prefix 6 and 12") << "[Scan]\nprefix_digits=12\n" << 12 << 1u << quint64(1) << false << true
                                     << QString();
    // A wrong value stops writing: an EPC with the wrong prefix length or filter cannot be taken back.
    QTest::newRow("prefix 5") << "[Scan]\nprefix_digits=5\n" << 0 << 1u << quint64(1) << false << false
                              << refused("prefix_digits", "5", range(6, 12));
    QTest::newRow("prefix 13") << "[Scan]\nprefix_digits=13\n" << 0 << 1u << quint64(1) << false << false
                               << refused("prefix_digits", "13", range(6, 12));
    // A key with nothing after the equals sign differs from an absent key: absent means the
    // default without a problem, empty is reported as not an integer.
    QTest::newRow("prefix empty") << "[Scan]\nprefix_digits=\n" << 0 << 1u << quint64(1) << false << false
                                  << refused("prefix_digits", "", QStringLiteral("不是整数"));
    QTest::newRow("filter 8") << "[Scan]\nfilter=8\n" << 0 << 1u << quint64(1) << false << false
                              << refused("filter", "8", range(0, 7));
    QTest::newRow("filter word") << "[Scan]\nfilter=pos\n" << 0 << 1u << quint64(1) << false << false
                                 << refused("filter", "pos", QStringLiteral("不是整数"));
    // 2^38, one past the limit; the serial falls back to 1 instead of being cut to 38 bits.
    QTest::newRow("serial past 38 bits") << "[Scan]\nfirst_serial=274877906944\n" << 0 << 1u << quint64(1) << false
                                         << false << refused("first_serial", "274877906944", range(0, 274877906943));
    // -1 does parse as an integer, so the text is the one about the range, not the one about
    // integers.
    QTest::newRow("serial negative") << "[Scan]\nfirst_serial=-1\n" << 0 << 1u << quint64(1) << false << false
                                     << refused("first_serial", "-1", range(0, 274877906943));
    QTest::newRow("serial source") << "[Scan]\nserial=chip\n" << 0 << 1u << quint64(1) << false << false
                                   << refused("serial", "chip", QStringLiteral("不是 pool, tid 之一"));
    // Here the key is at fault, not the value: 7 would be a good length, but what follows
    // prefix_digits_ must be digits only.
    QTest::newRow("rule bad name") << "[Scan]\nprefix_digits_95x=7\n" << 0 << 1u << quint64(1) << false << false
                                   << refused("prefix_digits_95x", "7",
                                              QStringLiteral("的键名在 prefix_digits_ 后面不是 GTIN "
                                                             "去掉指示位后的 1 到 13 位开头数字"));
    // A GTIN-14 without its indicator digit leaves 13 digits, so a rule of 14 could never match.
    QTest::newRow("rule 14 digits") << "[Scan]\nprefix_digits_95060001343521=7\n" << 0 << 1u << quint64(1) << false
                                    << false
                                    << refused("prefix_digits_95060001343521", "7",
                                               QStringLiteral("的键名在 prefix_digits_ 后面不是 GTIN "
                                                              "去掉指示位后的 1 到 13 位开头数字"));
    // A rule's value has the same 6 to 12 range as the default, and a bad rule makes the whole
    // section unusable.
    QTest::newRow("rule bad value") << "[Scan]\nprefix_digits_950=4\n" << 0 << 1u << quint64(1) << false << false
                                    << refused("prefix_digits_950", "4", range(6, 12));
}

void TestScanSettings::values()
{
    QFETCH(QString, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    // The reader is given no path, so config.ini has to be in place before it is made.
    dir.writeConfig(config);
    ConfigReader reader;
    const ScanSettings s = readScanSettings(reader);
    QTEST(s.prefixDigits, "prefixDigits");
    QTEST(s.filter, "filter");
    QTEST(s.firstSerial, "firstSerial");
    // The enum is compared as a bool, since the column holds only whether the source is tid.
    QTEST(s.serial == ScanSettings::SerialSource::Tid, "tid");
    QTEST(s.usable, "usable");
    QFETCH(QString, problem);
    // No problem means an empty list, not a list holding one empty string, so the two cases are
    // compared apart.
    if (problem.isEmpty())
        QCOMPARE(reader.problems(), QStringList());
    else
        QCOMPARE(reader.problems(), QStringList{problem});
}

void TestScanSettings::prefixRules()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    // Rules are compared with the GTIN after its first digit is dropped. 09506000134352 becomes
    // 9506000134352, which begins with both 95 and 950600; the longer rule wins and gives 7, not
    // 8. 09512345678901 becomes 9512345678901, matches 95 alone and gives 8. 4012345123456 matches
    // neither, so prefix_digits=9 applies.
    dir.writeConfig(QStringLiteral("[Scan]\nprefix_digits=9\nprefix_digits_95=8\nprefix_digits_950600=7\n"
                                   "prefix_digits_0614141=7\n"));
    ConfigReader reader;
    const ScanSettings s = readScanSettings(reader);
    QCOMPARE(reader.problems(), QStringList());
    QVERIFY(s.usable);
    struct
    {
        const char *gtin;
        int digits;
    } cases[] = {
        {"09506000134352", 7},  // the longest rule that matches
        {"19506000134359", 7},  // the indicator digit is not part of the prefix
        {"09512345678901", 8},  // only the shorter rule
        {"00614141123452", 7},  // a GTIN-12, its leading 0 in the GTIN-13 form
        {"04012345123456", 9},  // no rule: the default
    };
    for (const auto &c : cases)
        QVERIFY2(s.prefixDigitsFor(QLatin1String(c.gtin)) == c.digits, c.gtin);

    // Without a default, a GTIN no rule names has no known prefix length.
    dir.writeConfig(QStringLiteral("[Scan]\nprefix_digits_950600=7\n"));
    // A new reader for the rewritten file, so nothing from the first configuration can carry over.
    ConfigReader second;
    const ScanSettings t = readScanSettings(second);
    QCOMPARE(t.prefixDigitsFor(QStringLiteral("04012345123456")), 0);
    QCOMPARE(t.prefixDigitsFor(QStringLiteral("09506000134352")), 7);
}

// The expected names must be listed in sorted order, because products() sorts what it read; the
// problems stay in file order. GTINs are expected padded with zeros to 14 digits, so 95010007
// becomes 00000095010007.
void TestScanSettings::products_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("gtins");   // the names read, as GTIN=name
    QTest::addColumn<QStringList>("problems"); // what follows "products=products.csv "

    // The header row and the blank last line are passed over without a problem. Inside quotes a
    // comma belongs to the name and a doubled quote stands for one.
    QTest::newRow("header, GTIN-8/12/13/14, quotes")
        << QByteArray("gtin,name\r\n95010007,Mug\r\n614141123452,\"Shirt, blue\"\r\n9506000134352,Box\n"
                      "19506000134359,\"Case \"\"12\"\"\"\n\n")
        << QStringList{"00000095010007=Mug", "00614141123452=Shirt, blue", "09506000134352=Box",
                       "19506000134359=Case \"12\""}
        << QStringList();
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the GTIN's digits would become part of it. The mark must not end up in the first GTIN.
    QTest::newRow("UTF-8 name and byte order mark")
        << QByteArray("\xEF\xBB\xBF" "09506000134352,\xE8\xA1\xAC\xE8\xA1\xAB\n")
        << QStringList{QStringLiteral("09506000134352=衬衫")} << QStringList();
    // The good row is still read, although the bad one makes the settings unusable.
    QTest::newRow("bad check digit")
        << QByteArray("09506000134352,Box\n09506000134353,Other\n") << QStringList{"09506000134352=Box"}
        << QStringList{QStringLiteral("第 2 行的 GTIN“09506000134353”不是校验位正确的 8、12、13 或 14 位 GTIN")};
    QTest::newRow("no comma, bad length, empty name")
        << QByteArray("09506000134352\n0950600013435,Box\n09506000134352,\n")
        << QStringList()
        << QStringList{QStringLiteral("第 1 行不是“GTIN,名称”"),
                       QStringLiteral("第 2 行的 GTIN“0950600013435”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("第 3 行的名称不是 1 到 200 个可显示的字符（可用双引号括起）")};
    // An open quote ends with its line: the second row is still judged by itself and reported as
    // row 2.
    QTest::newRow("unclosed quote, control character")
        << QByteArray("09506000134352,\"Box\n95010007,Mu\tg\n")
        << QStringList()
        << QStringList{QStringLiteral("第 1 行的名称不是 1 到 200 个可显示的字符（可用双引号括起）"),
                       QStringLiteral("第 2 行的名称不是 1 到 200 个可显示的字符（可用双引号括起）")};
    // The second row has 13 digits but pads to the same GTIN as the first, so Crate is refused and
    // Box stays. The third row repeats GTIN and name and is no problem.
    QTest::newRow("one GTIN, two names")
        << QByteArray("09506000134352,Box\n9506000134352,Crate\n09506000134352,Box\n")
        << QStringList{"09506000134352=Box"}
        << QStringList{QStringLiteral("第 2 行的 GTIN 09506000134352 前面已有另一个名称")};
    // Seven bad rows give six messages: the first five are named and the other 7 - 5 = 2 are only
    // counted, which keeps the list short for a file that is wrong throughout.
    QByteArray many;
    for (int i = 0; i < 7; ++i)
        many += "12345,x\n";
    QTest::newRow("many bad rows")
        << many << QStringList()
        << QStringList{QStringLiteral("第 1 行的 GTIN“12345”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("第 2 行的 GTIN“12345”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("第 3 行的 GTIN“12345”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("第 4 行的 GTIN“12345”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("第 5 行的 GTIN“12345”不是校验位正确的 8、12、13 或 14 位 GTIN"),
                       QStringLiteral("还有 2 行有错")};
    // One byte over 1 << 20 = 1048576. Blank lines are no problem in themselves, so only the size
    // can cause this message.
    QTest::newRow("too large") << QByteArray((1 << 20) + 1, '\n') << QStringList()
                               << QStringList{QStringLiteral("大于 1048576 字节")};
}

void TestScanSettings::products()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, gtins);
    QFETCH(QStringList, problems);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(QStringLiteral("[Scan]\nprefix_digits=7\nproducts=products.csv\n"));
    writeFile(QStringLiteral("products.csv"), csv);
    ConfigReader reader;
    const ScanSettings s = readScanSettings(reader);
    QStringList read;
    for (auto it = s.products.constBegin(); it != s.products.constEnd(); ++it)
        read << it.key() + QLatin1Char('=') + it.value();
    // Sorted so that the comparison does not depend on the container's order.
    read.sort();
    QCOMPARE(read, gtins);
    QStringList expected;
    for (const QString &p : problems)
        expected << refused(QStringLiteral("products"), QStringLiteral("products.csv"), p);
    QCOMPARE(reader.problems(), expected);
    // prefix_digits=7 is valid, so only the products file can make the settings unusable here.
    QCOMPARE(s.usable, problems.isEmpty());
    // In "09506000134352=Box" the first 14 characters are the GTIN, index 14 is the equals sign
    // and the name starts at 15.
    for (const QString &g : gtins)
        QCOMPARE(s.productName(g.left(14)), g.mid(15));
}

void TestScanSettings::productsNotARegularFile()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));
    // /dev/zero can be opened but never ends, so a reader that read until end of file would hang
    // on it.
    for (const char *path : {"missing.csv", "folder", "/dev/zero"}) {
        dir.writeConfig(QStringLiteral("[Scan]\nproducts=%1\n").arg(QLatin1String(path)));
        // Made anew for each path, so the count of one problem below belongs to this path alone.
        ConfigReader reader;
        const ScanSettings s = readScanSettings(reader);
        QVERIFY2(!s.usable, path);
        QCOMPARE(reader.problems().size(), 1);
        // Only the start is compared; the reason that follows may differ between the paths.
        QVERIFY2(reader.problems().constFirst().startsWith(
                     QStringLiteral("config.ini 中 [Scan] products=%1 ").arg(QLatin1String(path))),
                 qPrintable(reader.problems().constFirst()));
        QVERIFY(s.products.isEmpty());
    }
}

void TestScanSettings::english()
{
    QVERIFY(installStationTranslation(QLocale(QLocale::English)));
    WorkDir dir;
    QVERIFY(dir.isValid());
    // Two wrong values, so two problems: the filter first, then the products file, which is why
    // at(1) is searched for the GTIN below.
    dir.writeConfig(QStringLiteral("[Scan]\nfilter=9\nproducts=p.csv\n"));
    writeFile(QStringLiteral("p.csv"), "09506000134353,Box\n");
    ConfigReader reader;
    readScanSettings(reader);
    // Chinese is put back before the results are checked, because a failing check leaves the
    // function at once. The problems keep the language in which they were read.
    installStationTranslation(QLocale(QLocale::Chinese));
    QCOMPARE(reader.problems().size(), 2);
    for (const QString &p : reader.problems()) {
        bool chinese = false;
        for (const QChar c : p)
            chinese = chinese || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF);
        QVERIFY2(!chinese, qPrintable(p));
    }
    QVERIFY2(reader.problems().at(1).contains(QLatin1String("09506000134353")), qPrintable(reader.problems().at(1)));
}

QTEST_GUILESS_MAIN(TestScanSettings)
#include "tst_scansettings.moc"
