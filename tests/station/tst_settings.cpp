/*
 * Checks how config.ini becomes values in memory and how the list input goes back to it. Most
 * tests are a pair: a _data function fills a table with file text and expected results, and the
 * test of the same name runs once for each row. A run makes a WorkDir, writes the text, calls the
 * loader, then compares the values and often the messages gathered in a ConfigReader. The loaders
 * are given no path, so the WorkDir has to exist, with its file written, before they are called.
 * The message helpers rebuild the shown sentences word for word, so a change of wording in the
 * program has to be made here too.
 */
#include "config/configreader.h"
#include "station/connectionsettings.h"
#include "journal/journal.h"
#include "station/generatedlist.h"
#include "station/hex.h"
#include "station/initdata.h"
#include "station/settings.h"
#include "workdir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Copies `count` raw bytes into a QByteArray that QCOMPARE can print. The length is passed on, so
// zero bytes inside an EPC are kept and no terminator is needed; the caller must have that many
// bytes readable. EPC callers pass 12.
QByteArray bytes(const unsigned char *data, int count)
{
    return QByteArray(reinterpret_cast<const char *>(data), count);
}

// 24 hex digits, so 12 bytes. Expected as the first EPC both when the file gives none and when it
// gives one that is refused.
const QByteArray defaultEpc = QByteArray::fromHex("3012D89B7009DFC000002711");

// What the window shows (and tagwriter prints) for a value it replaces by the default.
QString usesDefault(const char *section, const char *key, const QString &value, const QString &what,
                    const QString &used)
{
    // All five texts go into one arg() call, which fills the markers in a single pass. With
    // chained calls a percent marker inside a value from the file would itself be replaced by the
    // next argument.
    return QStringLiteral("config.ini 中 [%1] %2=%3 %4，使用默认值 %5。")
        .arg(QLatin1String(section), QLatin1String(key), value, what, used);
}

// For a value that does not read as an integer at all. Example: ("Write", "timeout", "soon",
// "1000") gives a sentence with "[Write] timeout=soon" and 1000 as the value used instead.
QString notWhole(const char *section, const char *key, const QString &value, const QString &used)
{
    return usesDefault(section, key, value, QStringLiteral("不是整数"), used);
}

// For a value that is a whole number but lies outside min..max, both limits being allowed. The
// value is passed as text because the message repeats it as written, even when it is too large for
// an int, such as 99999999999.
QString outOfRange(const char *section, const char *key, const QString &value, qint64 min, qint64 max,
                   const QString &used)
{
    // Chaining is harmless for these two: the first arg() can only put digits or a minus sign in
    // place of %1, which leaves %2 for the second.
    return usesDefault(section, key, value, QStringLiteral("不在 %1 到 %2 之间").arg(min).arg(max), used);
}

// What is shown for a value without which no list is made and no tag written.
QString refused(const char *key, const QString &value, const QString &what)
{
    // The section is fixed and no default is named, unlike in usesDefault: these values stop the
    // work instead of being replaced and used.
    return QStringLiteral("config.ini 中 [InitData] %1=%2 %3，改正之前不生成序列表、不写标签。")
        .arg(QLatin1String(key), value, what);
}

QString notEpc(const QString &value)
{
    return refused("first_epc", value, QStringLiteral("不是24位十六进制数字的EPC"));
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data is not a test; it is called before the slot with the same name
// minus that ending, so both have to be renamed together.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void connection_data();
    void connection();
    void unknownBaudRateGivesDefault();
    void writeTimeout_data();
    void writeTimeout();
    void loadInitData_data();
    void loadInitData();
    void initDataName_data();
    void initDataName();
    void saveDefaultsWritesOnlyInitData();
    void saveKeepsOtherSections();
    void saveThenLoad_data();
    void saveThenLoad();
    void loadGs1Keys_data();
    void loadGs1Keys();
    void gs1SaveThenLoad_data();
    void gs1SaveThenLoad();
    void ports_data();
    void ports();
};

// Each row is a file, the baud index held before the load, the seven values expected after it, and
// the messages. Rows for one key expect the defaults for the other six, which shows that a bad key
// does not disturb its neighbours.
void TestSettings::connection_data()
{
    QTest::addColumn<QString>("config");
    // Put into the settings before loading. Rows that start at 2, 3 or 4 and expect 0 fail if the
    // loader leaves the old index standing.
    QTest::addColumn<int>("previousBaud");
    QTest::addColumn<int>("power");
    // By the rows below, 0 stands for CN and 1 for US, the default.
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("baud"); // 0..4, or 5 for auto
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset2");
    QTest::addColumn<int>("length2");

    // The reader's messages joined by line ends; an empty string means that nothing was reported.
    QTest::addColumn<QString>("shown");

    // `values` must hold seven numbers in the order of the columns: power, band, baud, offset,
    // length, offset2, length2. They are taken by index, so a shorter list would be read past its
    // end.
    auto row = [](const char *name, const QString &config, int previousBaud, QList<int> values,
                  const QString &shown = QString()) {
        QTest::newRow(name) << config << previousBaud << values[0] << values[1] << values[2] << values[3]
                            << values[4] << values[5] << values[6] << shown;
    };
    // Power 10, band US, 9600 baud, offset 2, length 6, offset2 0, length2 4.
    const QList<int> defaults{10, 1, 0, 2, 6, 0, 4};
    row("no file", QString(), 0, defaults);
    row("empty file", "", 0, defaults);
    row("other sections only", "[Write]\ntimeout=5\n", 0, defaults);
    row("all keys", "[SendReader]\npower=30\nfreq=CN\nbaudrate=57600\noffset=1\nlength=8\noffset2=3\nlength2=6\n", 0,
        {30, 0, 3, 1, 8, 3, 6});
    row("freq US", "[SendReader]\nfreq=US\n", 0, defaults);
    row("freq cn is CN", "[SendReader]\nfreq=cn\n", 0, {10, 0, 0, 2, 6, 0, 4});
    // The quotes belong to the file's syntax, not to the value, so this reads the same as plain
    // CN.
    row("freq quoted CN", "[SendReader]\nfreq=\"CN\"\n", 0, {10, 0, 0, 2, 6, 0, 4});
    const QString bands = QStringLiteral("不是 CN, US 之一");
    // A comma does not split the value: the message repeats "CN,US" whole, and the first part is
    // not taken as CN.
    row("freq with a comma", "[SendReader]\nfreq=CN,US\n", 0, defaults,
        usesDefault("SendReader", "freq", "CN,US", bands, "US"));
    // A key that is present but empty differs from a missing key: both give the default, but only
    // the empty one is reported.
    row("freq empty", "[SendReader]\nfreq=\n", 0, defaults, usesDefault("SendReader", "freq", "", bands, "US"));
    row("power 300", "[SendReader]\npower=300\n", 0, defaults, outOfRange("SendReader", "power", "300", 0, 255, "10"));
    row("power negative", "[SendReader]\npower=-1\n", 0, defaults,
        outOfRange("SendReader", "power", "-1", 0, 255, "10"));
    row("power not a number", "[SendReader]\npower=high\n", 0, defaults, notWhole("SendReader", "power", "high", "10"));
    row("power list", "[SendReader]\npower=1,2\n", 0, defaults, notWhole("SendReader", "power", "1,2", "10"));
    row("power empty", "[SendReader]\npower=\n", 0, defaults, notWhole("SendReader", "power", "", "10"));
    // The two lengths have different limits. `length` ends at 12, so 20 is refused, while
    // `length2` goes up to 255 and takes 200 in a row below.
    row("length 20", "[SendReader]\nlength=20\n", 0, defaults, outOfRange("SendReader", "length", "20", 0, 12, "6"));
    row("length 12", "[SendReader]\nlength=12\n", 0, {10, 1, 0, 2, 12, 0, 4});
    row("length 0", "[SendReader]\nlength=0\n", 0, {10, 1, 0, 2, 0, 0, 4});
    row("length2 200", "[SendReader]\nlength2=200\n", 0, {10, 1, 0, 2, 6, 0, 200});
    row("length2 300", "[SendReader]\nlength2=300\n", 0, defaults,
        outOfRange("SendReader", "length2", "300", 0, 255, "4"));
    // Two bad values give two messages, offset first. Cut to one byte, 258 would be 2, the same as
    // the default of offset, so for that key only the message tells a refusal from a silent cut;
    // 513 would become 1 and differ from its default 0.
    row("offsets past a byte", "[SendReader]\noffset=258\noffset2=513\n", 0, defaults,
        outOfRange("SendReader", "offset", "258", 0, 255, "2") + QLatin1Char('\n')
            + outOfRange("SendReader", "offset2", "513", 0, 255, "0"));
    // The written speed has index 0, so the earlier index 3 must be overwritten even though the
    // result equals the default.
    row("baud 9600", "[SendReader]\nbaudrate=9600\n", 3, defaults);
    row("baud 19200", "[SendReader]\nbaudrate=19200\n", 0, {10, 1, 1, 2, 6, 0, 4});
    row("baud 115200", "[SendReader]\nbaudrate=115200\n", 0, {10, 1, 4, 2, 6, 0, 4});
    row("baud auto", "[SendReader]\nbaudrate=auto\n", 2, {10, 1, 5, 2, 6, 0, 4});
    row("baud AUTO", "[SendReader]\nbaudrate=AUTO\n", 0, {10, 1, 5, 2, 6, 0, 4});
    // The speeds stand in index order: 9600 is 0, 19200 is 1, 38400 is 2, 57600 is 3 and 115200 is
    // 4. Auto has no index and is shown as 5 in the baud column.
    const QString speeds = QStringLiteral("不是 9600, 19200, 38400, 57600, 115200, auto 之一");
    row("baud 4800", "[SendReader]\nbaudrate=4800\n", 3, defaults,
        usesDefault("SendReader", "baudrate", "4800", speeds, "9600"));
    row("baud text", "[SendReader]\nbaudrate=fast\n", 2, defaults,
        usesDefault("SendReader", "baudrate", "fast", speeds, "9600"));
    // With the section there but the key missing, the old index 4 goes back to 0, and nothing is
    // reported.
    row("baud missing gives 9600", "[SendReader]\npower=10\n", 4, defaults);
}

// Runs one row: the old baud index goes in first, then the file is loaded over it, then messages
// and values are compared with the columns named in each QTEST.
void TestSettings::connection()
{
    QFETCH(QString, config);
    QFETCH(int, previousBaud);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);

    ConnectionSettings s;
    s.baudIndex = quint16(previousBaud);
    // A reader made here and handed in keeps the messages of this one load, so they can be
    // compared afterwards.
    ConfigReader reader;
    loadConnectionSettings(s, reader);
    QTEST(reader.problems().join(QLatin1Char('\n')), "shown");
    QTEST(int(s.power), "power");
    QTEST(int(s.band), "band");
    // Folds two fields into one column: with autoBaud set the index is not looked at, otherwise
    // the index 0..4 is compared.
    QTEST(s.autoBaud ? 5 : int(s.baudIndex), "baud");
    QTEST(int(s.offset), "offset");
    QTEST(int(s.length), "length");
    QTEST(int(s.offset2), "offset2");
    QTEST(int(s.length2), "length2");
}

// A speed read once does not stay: a later unknown one gives 9600 again, and says so.
void TestSettings::unknownBaudRateGivesDefault()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    ConnectionSettings s;
    dir.writeConfig(QStringLiteral("[SendReader]\nbaudrate=38400\n"));
    loadConnectionSettings(s);
    // Shows that 38400 really arrived as index 2. Without this the 0 checked below could simply be
    // the value the settings started with.
    QCOMPARE(int(s.baudIndex), 2);

    dir.writeConfig(QStringLiteral("[SendReader]\nbaudrate=4800\n"));
    // A fresh reader for the second load, while `s` is kept on purpose: the count of one message
    // then belongs to this load alone, and the old index has to be replaced.
    ConfigReader config;
    loadConnectionSettings(s, config);
    QCOMPARE(int(s.baudIndex), 0);
    QCOMPARE(config.problems().size(), 1);
}

// The default is 1000 and 0 to 600000 is accepted. Missing keys give the default silently;
// unusable values give the same default together with a message.
void TestSettings::writeTimeout_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("expected");
    // False when a value was written but replaced by the default. A missing file, section or key
    // is still valid, so 1000 on its own does not tell the two cases apart.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shown");
    auto bad = [](const QString &value) { return notWhole("Write", "timeout", value, "1000"); };
    auto range = [](const QString &value) { return outOfRange("Write", "timeout", value, 0, 600000, "1000"); };
    QTest::newRow("no file") << QString() << 1000 << true << QString();
    QTest::newRow("no key") << "[Write]\nother=1\n" << 1000 << true << QString();
    QTest::newRow("250") << "[Write]\ntimeout=250\n" << 250 << true << QString();
    // 0 is a legal setting and must not be mistaken for "nothing given", which would turn it into
    // 1000.
    QTest::newRow("0") << "[Write]\ntimeout=0\n" << 0 << true << QString();
    QTest::newRow("spaces around") << "[Write]\ntimeout= 250 \n" << 250 << true << QString();
    // The key counts only inside its own section; the same name under [SendReader] is not picked
    // up.
    QTest::newRow("other section") << "[SendReader]\ntimeout=5\n" << 1000 << true << QString();
    // Not a pause: the default, not 0 (no pause at all), and a word why.
    QTest::newRow("negative") << "[Write]\ntimeout=-5\n" << 1000 << false << range("-5");
    QTest::newRow("not a number") << "[Write]\ntimeout=soon\n" << 1000 << false << bad("soon");
    QTest::newRow("with unit") << "[Write]\ntimeout=1000ms\n" << 1000 << false << bad("1000ms");
    QTest::newRow("fraction") << "[Write]\ntimeout=2.5\n" << 1000 << false << bad("2.5");
    QTest::newRow("empty") << "[Write]\ntimeout=\n" << 1000 << false << bad("");
    // Not read as 1500, nor as the 1 before the comma.
    QTest::newRow("thousands comma") << "[Write]\ntimeout=1,500\n" << 1000 << false << bad("1,500");
    // Reported as out of range, not as "not a whole number": the digits are understood as a number
    // even though an int cannot hold them.
    QTest::newRow("beyond int") << "[Write]\ntimeout=99999999999\n" << 1000 << false << range("99999999999");
}

// Asks twice, through the plain function and through readWriteTimeout(), so that the two cannot
// drift apart on the number they give.
void TestSettings::writeTimeout()
{
    QFETCH(QString, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    // The leading :: is needed: inside this class the bare name means the test slot, which hides
    // the free function. The same holds for loadInitData and, by habit, saveInitData.
    QTEST(::writeTimeout(), "expected");
    const WriteTimeout read = readWriteTimeout();
    QTEST(read.ms, "expected");
    QTEST(read.valid, "valid");
    QTEST(read.problem, "shown");
}

// Two kinds of bad input are kept apart here. A bad number is replaced by 10000 and work goes on;
// a bad EPC, scale, scheme or serial is refused, though the values still come back filled with
// defaults.
void TestSettings::loadInitData_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("firstEpc");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("refused"); // no list, no tag until corrected

    auto row = [](const char *name, const QByteArray &config, const QByteArray &first, bool decimal, int number,
                  const QString &shown = QString(), bool refused = false) {
        QTest::newRow(name) << config << first << decimal << number << shown << refused;
    };
    // Builds a file with only first_epc in it. The default EPC is expected in the values, so
    // `shown` and `refused` are what mark the row as a failure.
    auto epcRow = [&row](const char *name, const QString &value) {
        row(name, QStringLiteral("[InitData]\nfirst_epc=%1\n").arg(value).toUtf8(), defaultEpc, false, 10000, notEpc(value),
            true);
    };
    // Leaves `refused` at false: a bad number costs a message and the default 10000, but does not
    // block the list.
    auto numberRow = [&row](const char *name, const QString &value, const QString &shown) {
        row(name, QStringLiteral("[InitData]\nnumber=%1\n").arg(value).toUtf8(), defaultEpc, false, 10000, shown);
    };
    row("no file", QByteArray(), defaultEpc, false, 10000);
    row("section without keys", "[InitData]\n", defaultEpc, false, 10000);
    row("all keys", "[InitData]\nfirst_epc=E20000000000000000000001\nscale=Dec\nnumber=500\n",
        QByteArray::fromHex("E20000000000000000000001"), true, 500);
    // The bytes are compared, not the text, so lower and upper case digits have to give the same
    // EPC.
    row("lower case epc", "[InitData]\nfirst_epc=e2000000000000000000abcd\n",
        QByteArray::fromHex("E2000000000000000000ABCD"), false, 10000);
    // The length is right, 24 characters; only the letters Z are wrong, so a check of the length
    // alone would let it through.
    epcRow("letters not hex", "ZZZZD89B7009DFC000002711");
    epcRow("4 digits", "3012");
    epcRow("20 digits", "3012D89B7009DFC00000");
    epcRow("28 digits", "3012D89B7009DFC0000027111234");
    epcRow("0x prefix", "0x3012D89B7009DFC000002711");
    // Without its spaces this is exactly the default EPC, so the bytes would match either way. The
    // message and the refusal are what show that spaces are not skipped.
    epcRow("spaces inside", "3012 D89B 7009 DFC0 0000 2711");
    // 24 characters again. QByteArray::fromHex skips characters that are not hex, so on its own it
    // would turn this into 11 bytes instead of reporting an error.
    epcRow("malformed pair", "30XXD89B7009DFC000002711");
    row("scale hex lower case", "[InitData]\nscale=hex\n", defaultEpc, false, 10000);
    row("scale Hex", "[InitData]\nscale=Hex\n", defaultEpc, false, 10000);
    // Refused and not just replaced: `decimal` stays false, but a non-empty refusal goes with it.
    row("scale other", "[InitData]\nscale=binary\n", defaultEpc, false, 10000,
        refused("scale", "binary", QStringLiteral("不是 Hex 或 Dec")), true);
    row("scheme unknown", "[InitData]\nscheme=SSCC-96\n", defaultEpc, false, 10000,
        refused("scheme", "SSCC-96", QStringLiteral("不是 Counter、SGTIN-96 或 GRAI-96")), true);
    row("GS1 serial not a number", "[InitData]\nscheme=GRAI-96\nfirst_serial=12a\n", defaultEpc, false, 10000,
        refused("first_serial", "12a", QStringLiteral("不是整数")), true);
    numberRow("number not a number", "abc", notWhole("InitData", "number", "abc", "10000"));
    // Exponent form is not accepted for a whole number, so this does not become 1000.
    numberRow("number in exponent form", "1e3", notWhole("InitData", "number", "1e3", "10000"));
    numberRow("number with a comma", "5,6", notWhole("InitData", "number", "5,6", "10000"));
    numberRow("number negative", "-5", outOfRange("InitData", "number", "-5", 0, 10000000, "10000"));
    // 2147483648 is 2^31, one more than a signed 32-bit int holds. The next row, 2000000000, does
    // fit in one, so there it is the cap of 10000000 that stops it.
    numberRow("number above 2^31", "2147483648", outOfRange("InitData", "number", "2147483648", 0, 10000000, "10000"));
    numberRow("number above the cap", "2000000000", outOfRange("InitData", "number", "2000000000", 0, 10000000, "10000"));
    // Zero is a valid count and is kept; neither a message nor the default 10000 takes its place.
    row("number 0, an empty list", "[InitData]\nnumber=0\n", defaultEpc, false, 0);
    // The upper limit itself is allowed.
    row("number at the cap", "[InitData]\nnumber=10000000\n", defaultEpc, false, 10000000);
    // Random bytes: no line is a setting; said once, and every value its default.
    row("random bytes", QByteArray("\x8f\x01\xfe=\x02\n\xc3(zz\x7f\n"), defaultEpc, false, 10000,
        QStringLiteral("config.ini 第 1 行不是设置（[节]、键=值 或 ; 注释），已忽略。"));
}

// Loads one row and compares values, messages and refusal separately, because a message alone does
// not mean a refusal: a bad number is shown and `refusal` stays empty.
void TestSettings::loadInitData()
{
    QFETCH(QByteArray, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    ConfigReader reader;
    const InitDataValues values = ::loadInitData(reader);
    QTEST(bytes(values.firstEpc, 12), "firstEpc");
    QTEST(values.decimal, "decimal");
    QTEST(int(values.number), "number");
    QTEST(reader.problems().join(QLatin1Char('\n')), "shown");
    QTEST(!values.refusal.isEmpty(), "refused");
}

// Each row gives the text as written and the name expected from it. Control characters become
// blanks and runs of blanks shrink to one.
void TestSettings::initDataName_data()
{
    QTest::addColumn<QString>("written"); // the value after "name=" in config.ini; null: no key
    QTest::addColumn<QString>("name");
    // A null string, not just an empty one: initDataName() uses isNull() to leave the key out of
    // the file.
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("plain") << QStringLiteral("订单 2027-0104 A17") << QStringLiteral("订单 2027-0104 A17");
    QTest::newRow("spaces run together") << QStringLiteral("A   B") << QStringLiteral("A B");
    // U+202E switches the text after it to right-to-left, so a name could read differently from
    // what it holds. It is replaced by a blank, which keeps the words apart.
    QTest::newRow("bidirectional control") << QStringLiteral("evil\u202Eenil") << QStringLiteral("evil enil");
    QTest::newRow("tab") << QStringLiteral("A\tB") << QStringLiteral("A B");
    // Tests the cut only while maxListName is below 200; if that limit is raised, the 200 here has
    // to grow with it.
    QTest::newRow("too long") << QString(200, QLatin1Char('n')) << QString(ListIdentity::maxListName, QLatin1Char('n'));
}

// The order's name an operator gives in config.ini: one line of text, no control of any kind, cut to its length.
void TestSettings::initDataName()
{
    QFETCH(QString, written);
    QFETCH(QString, name);
    WorkDir dir;
    QVERIFY(dir.isValid());
    // Written as UTF-8, which the row with Chinese text depends on.
    dir.writeConfig(written.isNull() ? QByteArray("[InitData]\n") : "[InitData]\nname=" + written.toUtf8() + '\n');
    ConfigReader reader;
    QCOMPARE(::loadInitData(reader).name, name);
    // The name must also reach the identity of the generated list unchanged, so the cleaning done
    // at load time is enough and the list does not alter it again.
    QCOMPARE(generateList(::loadInitData(reader)).identity.name, name);
}

// Starts without a file, so the load gives pure defaults. Saving them must create the file with
// just the three keys of a counting list: no scheme, no GS1 keys and no other section.
void TestSettings::saveDefaultsWritesOnlyInitData()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    ::saveInitData(::loadInitData());

    // Opens the file apart from the station's own code, so a key the loader would ignore still
    // shows up. The name is relative and depends on the current directory.
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    // Sorted so that the comparison does not depend on the order in which QSettings returns the
    // keys.
    keys.sort();
    QCOMPARE(keys, QStringList({"InitData/first_epc", "InitData/number", "InitData/scale"}));
    // The raw text is checked as well, because loading would give these same defaults back even if
    // nothing had been written.
    const QString text = dir.configText();
    QVERIFY2(text.contains(QLatin1String("first_epc=3012D89B7009DFC000002711")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("scale=Hex")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("number=10000")), qPrintable(text));
}

// Saving the list input must replace the old [InitData] values and leave the timeout, the reader
// settings and the port mapping as they were.
void TestSettings::saveKeepsOtherSections()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    // The values in the other sections differ from their defaults: timeout 250 against 1000, power
    // 30 against 10, CN against US. A section lost in the save would therefore be noticed, not
    // hidden by a default.
    dir.writeConfig(QStringLiteral("[Write]\ntimeout=250\n[SendReader]\npower=30\nfreq=CN\n"
                                   "[Ports]\nCOM1=/dev/ttyUSB0\n[InitData]\nfirst_epc=00\nscale=Dec\nnumber=1\n"));
    // The braces value-initialise the struct, so fields not set below have defined contents when
    // they are saved.
    InitDataValues values{};
    hexToBytes(QStringLiteral("E2801160600002054E0A6F47"), values.firstEpc, 12);
    values.decimal = false;
    values.number = 42;
    ::saveInitData(values);

    QCOMPARE(::writeTimeout(), 250);
    ConnectionSettings s;
    loadConnectionSettings(s);
    QCOMPARE(int(s.power), 30);
    QCOMPARE(int(s.band), 0);
    QCOMPARE(mappedPortName(QStringLiteral("COM1")), QStringLiteral("/dev/ttyUSB0"));
    const InitDataValues back = ::loadInitData();
    QCOMPARE(bytes(back.firstEpc, 12), QByteArray::fromHex("E2801160600002054E0A6F47"));
    QCOMPARE(back.decimal, false);
    QCOMPARE(int(back.number), 42);
    // Looks at the text because a missing scale also loads as not decimal; only this shows that
    // the old scale=Dec was really rewritten.
    QVERIFY(dir.configText().contains(QLatin1String("scale=Hex")));
}

// The rows take the ends of the ranges: a nearly zero and an all-ones EPC, and the smallest and
// largest number of tags.
void TestSettings::saveThenLoad_data()
{
    QTest::addColumn<QByteArray>("firstEpc");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");
    QTest::newRow("decimal") << QByteArray::fromHex("000000000000000000000001") << true << 1;
    // Ten million tags counted up from the highest EPC would run past 12 bytes. Saving and loading
    // do not weigh the two against each other; both come back as given.
    QTest::newRow("hex, the most rows") << QByteArray::fromHex("FFFFFFFFFFFFFFFFFFFFFFFF") << false << 10000000;
    QTest::newRow("zero tags") << defaultEpc << true << 0;
}

void TestSettings::saveThenLoad()
{
    QFETCH(QByteArray, firstEpc);
    QFETCH(bool, decimal);
    QFETCH(int, number);
    WorkDir dir;
    QVERIFY(dir.isValid());
    InitDataValues values{};
    // Copies as many bytes as the row has, without a bound, so each row must give exactly 12:
    // fewer would leave zeros at the end, more would write past the EPC.
    std::copy(firstEpc.begin(), firstEpc.end(), values.firstEpc);
    values.decimal = decimal;
    values.number = number;
    ::saveInitData(values);
    QVERIFY(dir.configText().contains(decimal ? QLatin1String("scale=Dec") : QLatin1String("scale=Hex")));

    const InitDataValues back = ::loadInitData();
    QCOMPARE(bytes(back.firstEpc, 12), firstEpc);
    QCOMPARE(back.decimal, decimal);
    QCOMPARE(int(back.number), number);
}

// Covers the keys of the two GS1 schemes, and that files without them load as a counting list.
// Only values are compared here; the refusals are checked in the loadInitData rows.
void TestSettings::loadGs1Keys_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("scheme"); // ListScheme
    QTest::addColumn<QString>("gtin");
    QTest::addColumn<int>("prefixDigits");
    QTest::addColumn<uint>("filter");
    QTest::addColumn<QString>("companyPrefix");
    QTest::addColumn<QString>("assetType");
    QTest::addColumn<qulonglong>("firstSerial");

    const int counter = int(ListScheme::Counter);
    const int sgtin = int(ListScheme::Sgtin96);
    const int grai = int(ListScheme::Grai96);
    // What a missing key gives: the counting scheme, empty texts, 7 prefix digits, filter 0 and
    // serial 0.
    QTest::newRow("no file") << QString() << counter << "" << 7 << 0u << "" << "" << 0ull;
    QTest::newRow("counter file of before") << "[InitData]\nfirst_epc=E20000000000000000000001\nscale=Dec\n" << counter
                                            << "" << 7 << 0u << "" << "" << 0ull;
    QTest::newRow("SGTIN-96")
        << "[InitData]\nscheme=SGTIN-96\ngtin=80614141123458\nprefix_digits=7\nfilter=3\nfirst_serial=6789\n" << sgtin
        << "80614141123458" << 7 << 3u << "" << "" << 6789ull;
    // The prefix and asset type are kept as text because their leading zeros count: as a number
    // 00123 would come back as 123. The serial is 2^38 - 1, too large for 32 bits. The scheme name
    // is accepted in lower case.
    QTest::newRow("grai-96, leading zeros kept")
        << "[InitData]\nscheme=grai-96\ncompany_prefix=0614141\nasset_type=00123\nfirst_serial=274877906943\n" << grai
        << "" << 7 << 0u << "0614141" << "00123" << 274877906943ull;
    // The scheme falls back to counting so that the field holds a defined value; the same file is
    // also marked as refused.
    QTest::newRow("unknown scheme counts") << "[InitData]\nscheme=SSCC-96\n" << counter << "" << 7 << 0u << "" << ""
                                           << 0ull;
    // Left for the list's own check, which refuses it with a message.
    QTest::newRow("serial not a number") << "[InitData]\nscheme=GRAI-96\nfirst_serial=12a\n" << grai << "" << 7 << 0u
                                         << "" << "" << 0ull;
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds. The serial
    // loads as 0.
    QTest::newRow("serial past 64 bits") << "[InitData]\nscheme=GRAI-96\nfirst_serial=18446744073709551616\n" << grai
                                         << "" << 7 << 0u << "" << "" << 0ull;
}

void TestSettings::loadGs1Keys()
{
    QFETCH(QString, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    const InitDataValues values = ::loadInitData();
    QTEST(int(values.scheme), "scheme");
    QTEST(values.gtin, "gtin");
    QTEST(values.prefixDigits, "prefixDigits");
    // QTEST needs the same type as the column was declared with, hence the casts here and for the
    // scheme and the serial.
    QTEST(uint(values.filter), "filter");
    QTEST(values.companyPrefix, "companyPrefix");
    QTEST(values.assetType, "assetType");
    QTEST(qulonglong(values.firstSerial), "firstSerial");
}

void TestSettings::gs1SaveThenLoad_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QStringList>("keys"); // of the InitData section after the save, sorted
    // Neither company_prefix nor asset_type: a save writes the GS1 keys of its own scheme and
    // leaves out those of the other. Keep the names sorted, as the list read from the file is
    // sorted before comparing.
    QTest::newRow("SGTIN-96") << int(ListScheme::Sgtin96)
                              << QStringList({"filter", "first_epc", "first_serial", "gtin", "number", "prefix_digits",
                                              "scale", "scheme"});
    QTest::newRow("GRAI-96") << int(ListScheme::Grai96)
                             << QStringList({"asset_type", "company_prefix", "first_epc", "first_serial", "number",
                                             "scale", "scheme"});
}

// Saves one GS1 scheme, checks the keys in the file and loads it back, then saves a counting list
// over it and checks that the GS1 input is still there.
void TestSettings::gs1SaveThenLoad()
{
    QFETCH(int, scheme);
    QFETCH(QStringList, keys);
    WorkDir dir;
    QVERIFY(dir.isValid());
    InitDataValues values{};
    hexToBytes(QStringLiteral("3074257BF7194E4000001A85"), values.firstEpc, 12);
    values.number = 300;
    values.scheme = ListScheme(scheme);
    // The fields of both schemes are filled in for every row, so a key written for the wrong
    // scheme would appear in the stored list.
    values.gtin = QStringLiteral("80614141123458");
    values.prefixDigits = 7;
    values.filter = 3;
    values.companyPrefix = QStringLiteral("0614141");
    values.assetType = QStringLiteral("00123");
    values.firstSerial = 274877906943ull;
    ::saveInitData(values);
    {
        // Lives in its own block so that this QSettings is gone before the file is loaded and
        // saved again. childKeys() gives names without the "InitData/" in front.
        QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("InitData"));
        QStringList stored = settings.childKeys();
        stored.sort();
        QCOMPARE(stored, keys);
    }

    const InitDataValues back = ::loadInitData();
    QCOMPARE(int(back.scheme), scheme);
    QCOMPARE(bytes(back.firstEpc, 12), QByteArray::fromHex("3074257BF7194E4000001A85"));
    QCOMPARE(int(back.number), 300);
    QCOMPARE(back.firstSerial, 274877906943ull);
    // Only the fields of the saved scheme can come back; those of the other were never written and
    // load as defaults.
    if (back.scheme == ListScheme::Sgtin96) {
        QCOMPARE(back.gtin, values.gtin);
        QCOMPARE(back.prefixDigits, 7);
        QCOMPARE(back.filter, 3u);
    } else {
        QCOMPARE(back.companyPrefix, values.companyPrefix);
        QCOMPARE(back.assetType, values.assetType);
    }

    // A counting list after it: the scheme goes back, the GS1 input stays for next time.
    InitDataValues counting = back;
    counting.scheme = ListScheme::Counter;
    // Set to 1 so that a serial written by the counting save would show: the check below expects
    // the old 274877906943 to be in the file still.
    counting.firstSerial = 1;
    ::saveInitData(counting);
    const InitDataValues later = ::loadInitData();
    QVERIFY(later.scheme == ListScheme::Counter);
    QCOMPARE(later.firstSerial, 274877906943ull);
    // Compared with `back`, not `values`: after an SGTIN-96 save the asset type was never stored,
    // so both loads give the empty default. The same goes for the gtin after GRAI-96.
    QCOMPARE(later.assetType, back.assetType);
    QCOMPARE(later.gtin, back.gtin);
}

// The names in [Ports] stand for device paths. A name without a usable entry is passed through
// unchanged, so callers may give either a mapped name or a real path.
void TestSettings::ports_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");
    const QString ports = QStringLiteral("[Ports]\nCOM1=/dev/ttyUSB0\nCOM8=/dev/pts/7\nCOM3=\n");
    QTest::newRow("no file") << QString() << "COM1" << "COM1";
    QTest::newRow("mapped COM1") << ports << "COM1" << "/dev/ttyUSB0";
    QTest::newRow("mapped COM8") << ports << "COM8" << "/dev/pts/7";
    QTest::newRow("unmapped COM2") << ports << "COM2" << "COM2";
    // An empty entry counts as no entry. Returning the empty text would leave nothing to open.
    QTest::newRow("empty mapping") << ports << "COM3" << "COM3";
    QTest::newRow("path unchanged") << ports << "/dev/ttyS0" << "/dev/ttyS0";
    QTest::newRow("other section") << "[SendReader]\nCOM1=/dev/null\n" << "COM1" << "COM1";
}

void TestSettings::ports()
{
    QFETCH(QString, config);
    QFETCH(QString, port);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    QTEST(mappedPortName(port), "expected");
}

// Provides main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
