#include "connectionsettings.h"
#include "hex.h"
#include "settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A fresh working directory per case: QSettings caches files by path, so a new
// path also means a freshly read file.
class WorkDir
{
public:
    WorkDir()
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~WorkDir() { QDir::setCurrent(m_old); }
    bool isValid() const { return m_dir.isValid(); }
    // `text` == null: no config.ini at all.
    void writeConfig(const QString &text)
    {
        if (text.isNull())
            return;
        QFile file(m_dir.filePath(QStringLiteral("config.ini")));
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }
    QString configText() const
    {
        QFile file(m_dir.filePath(QStringLiteral("config.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString m_old;
    QTemporaryDir m_dir;
};

QByteArray bytes(const unsigned char *data, int count)
{
    return QByteArray(reinterpret_cast<const char *>(data), count);
}

const QByteArray defaultEpc = QByteArray::fromHex("3012D89B7009DFC000002711");

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void connection_data();
    void connection();
    void baudRateKeepsLatestValidCode();
    void writeTimeout_data();
    void writeTimeout();
    void loadInitData_data();
    void loadInitData();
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

void TestSettings::connection_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("previousBaud");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset2");
    QTest::addColumn<int>("length2");

    QTest::newRow("no file") << QString() << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("empty file") << "" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("other sections only") << "[Write]\ntimeout=5\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("all keys") << "[SendReader]\npower=30\nfreq=CN\nbaudrate=57600\noffset=1\nlength=8\n"
                                 "offset2=3\nlength2=6\n"
                              << 0 << 30 << 0 << 3 << 1 << 8 << 3 << 6;
    QTest::newRow("freq US") << "[SendReader]\nfreq=US\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("freq cn is not CN") << "[SendReader]\nfreq=cn\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("freq quoted CN") << "[SendReader]\nfreq=\"CN\"\n" << 0 << 10 << 0 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("freq with a comma") << "[SendReader]\nfreq=CN,US\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("freq empty") << "[SendReader]\nfreq=\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("power 300 low bits") << "[SendReader]\npower=300\n" << 0 << 44 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("power negative") << "[SendReader]\npower=-1\n" << 0 << 0 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("power not a number") << "[SendReader]\npower=high\n" << 0 << 0 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("power list") << "[SendReader]\npower=1,2\n" << 0 << 0 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("power empty") << "[SendReader]\npower=\n" << 0 << 0 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("length 20 capped") << "[SendReader]\nlength=20\n" << 0 << 10 << 1 << 0 << 2 << 12 << 0 << 4;
    QTest::newRow("length 12") << "[SendReader]\nlength=12\n" << 0 << 10 << 1 << 0 << 2 << 12 << 0 << 4;
    QTest::newRow("length 13") << "[SendReader]\nlength=13\n" << 0 << 10 << 1 << 0 << 2 << 12 << 0 << 4;
    QTest::newRow("length 260 low bits 4") << "[SendReader]\nlength=260\n" << 0 << 10 << 1 << 0 << 2 << 4 << 0 << 4;
    QTest::newRow("length 0") << "[SendReader]\nlength=0\n" << 0 << 10 << 1 << 0 << 2 << 0 << 0 << 4;
    QTest::newRow("length2 uncapped") << "[SendReader]\nlength2=200\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 200;
    QTest::newRow("length2 300 low bits") << "[SendReader]\nlength2=300\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 44;
    QTest::newRow("offset 258 low bits") << "[SendReader]\noffset=258\noffset2=513\n"
                                         << 0 << 10 << 1 << 0 << 2 << 6 << 1 << 4;
    QTest::newRow("baud 9600") << "[SendReader]\nbaudrate=9600\n" << 3 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("baud 19200") << "[SendReader]\nbaudrate=19200\n" << 0 << 10 << 1 << 1 << 2 << 6 << 0 << 4;
    QTest::newRow("baud 38400") << "[SendReader]\nbaudrate=38400\n" << 0 << 10 << 1 << 2 << 2 << 6 << 0 << 4;
    QTest::newRow("baud 115200") << "[SendReader]\nbaudrate=115200\n" << 0 << 10 << 1 << 4 << 2 << 6 << 0 << 4;
    QTest::newRow("baud 4800 first load") << "[SendReader]\nbaudrate=4800\n" << 0 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
    QTest::newRow("baud 4800 keeps 3") << "[SendReader]\nbaudrate=4800\n" << 3 << 10 << 1 << 3 << 2 << 6 << 0 << 4;
    QTest::newRow("baud text keeps 2") << "[SendReader]\nbaudrate=fast\n" << 2 << 10 << 1 << 2 << 2 << 6 << 0 << 4;
    QTest::newRow("baud missing gives 9600") << "[SendReader]\npower=10\n" << 4 << 10 << 1 << 0 << 2 << 6 << 0 << 4;
}

void TestSettings::connection()
{
    QFETCH(QString, config);
    QFETCH(int, previousBaud);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);

    ConnectionSettings s;
    s.baudIndex = quint16(previousBaud);
    loadConnectionSettings(s);
    QTEST(int(s.power), "power");
    QTEST(int(s.band), "band");
    QTEST(int(s.baudIndex), "baud");
    QTEST(int(s.offset), "offset");
    QTEST(int(s.length), "length");
    QTEST(int(s.offset2), "offset2");
    QTEST(int(s.length2), "length2");
}

// The code survives from one load to the next, through an edit of the file.
void TestSettings::baudRateKeepsLatestValidCode()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    ConnectionSettings s;
    QCOMPARE(int(s.baudIndex), 0);

    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("SendReader/baudrate"), 38400);
    settings.sync();
    loadConnectionSettings(s);
    QCOMPARE(int(s.baudIndex), 2);

    settings.setValue(QStringLiteral("SendReader/baudrate"), 4800);
    settings.sync();
    loadConnectionSettings(s);
    QCOMPARE(int(s.baudIndex), 2);
}

void TestSettings::writeTimeout_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("valid");
    QTest::newRow("no file") << QString() << 1000 << true;
    QTest::newRow("no key") << "[Write]\nother=1\n" << 1000 << true;
    QTest::newRow("250") << "[Write]\ntimeout=250\n" << 250 << true;
    QTest::newRow("0") << "[Write]\ntimeout=0\n" << 0 << true;
    QTest::newRow("spaces around") << "[Write]\ntimeout= 250 \n" << 250 << true;
    QTest::newRow("negative stays") << "[Write]\ntimeout=-5\n" << -5 << true;
    QTest::newRow("other section") << "[SendReader]\ntimeout=5\n" << 1000 << true;
    // Not a whole number: the default, not 0 (no pause at all).
    QTest::newRow("not a number") << "[Write]\ntimeout=soon\n" << 1000 << false;
    QTest::newRow("with unit") << "[Write]\ntimeout=1000ms\n" << 1000 << false;
    QTest::newRow("fraction") << "[Write]\ntimeout=2.5\n" << 1000 << false;
    QTest::newRow("empty") << "[Write]\ntimeout=\n" << 1000 << false;
    QTest::newRow("thousands comma") << "[Write]\ntimeout=1,500\n" << 1000 << false;
    QTest::newRow("beyond int") << "[Write]\ntimeout=99999999999\n" << 1000 << false;
}

void TestSettings::writeTimeout()
{
    QFETCH(QString, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    QTEST(::writeTimeout(), "expected");
    const WriteTimeout read = readWriteTimeout();
    QTEST(read.ms, "expected");
    QTEST(read.valid, "valid");
}

void TestSettings::loadInitData_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QByteArray>("firstEpc");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");

    QTest::newRow("no file") << QString() << defaultEpc << false << 10000;
    QTest::newRow("section without keys") << "[InitData]\n" << defaultEpc << false << 10000;
    QTest::newRow("all keys") << "[InitData]\nfirst_epc=E20000000000000000000001\nscale=Dec\nnumber=500\n"
                              << QByteArray::fromHex("E20000000000000000000001") << true << 500;
    QTest::newRow("lower case epc") << "[InitData]\nfirst_epc=e2000000000000000000abcd\n"
                                    << QByteArray::fromHex("E2000000000000000000ABCD") << false << 10000;
    QTest::newRow("20 digits") << "[InitData]\nfirst_epc=3012D89B7009DFC00000\n"
                               << QByteArray::fromHex("3012D89B7009DFC000000000") << false << 10000;
    QTest::newRow("malformed pair") << "[InitData]\nfirst_epc=30XXD89B7009DFC000002711\n"
                                    << QByteArray::fromHex("3000D89B7009DFC000002711") << false << 10000;
    QTest::newRow("scale hex lower case") << "[InitData]\nscale=hex\n" << defaultEpc << true << 10000;
    QTest::newRow("scale Hex") << "[InitData]\nscale=Hex\n" << defaultEpc << false << 10000;
    QTest::newRow("scale other") << "[InitData]\nscale=binary\n" << defaultEpc << true << 10000;
    QTest::newRow("number not a number") << "[InitData]\nnumber=many\n" << defaultEpc << false << 0;
    QTest::newRow("number negative") << "[InitData]\nnumber=-3\n" << defaultEpc << false << -3;
}

void TestSettings::loadInitData()
{
    QFETCH(QString, config);
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    const InitDataValues values = ::loadInitData();
    QTEST(bytes(values.firstEpc, 12), "firstEpc");
    QTEST(values.decimal, "decimal");
    QTEST(int(values.number), "number");
}

void TestSettings::saveDefaultsWritesOnlyInitData()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    ::saveInitData(::loadInitData());

    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({"InitData/first_epc", "InitData/number", "InitData/scale"}));
    const QString text = dir.configText();
    QVERIFY2(text.contains(QLatin1String("first_epc=3012D89B7009DFC000002711")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("scale=Hex")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("number=10000")), qPrintable(text));
}

void TestSettings::saveKeepsOtherSections()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(QStringLiteral("[Write]\ntimeout=250\n[SendReader]\npower=30\nfreq=CN\n"
                                   "[Ports]\nCOM1=/dev/ttyUSB0\n[InitData]\nfirst_epc=00\nscale=Dec\nnumber=1\n"));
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
    QVERIFY(dir.configText().contains(QLatin1String("scale=Hex")));
}

void TestSettings::saveThenLoad_data()
{
    QTest::addColumn<QByteArray>("firstEpc");
    QTest::addColumn<bool>("decimal");
    QTest::addColumn<int>("number");
    QTest::newRow("decimal") << QByteArray::fromHex("000000000000000000000001") << true << 1;
    QTest::newRow("hex") << QByteArray::fromHex("FFFFFFFFFFFFFFFFFFFFFFFF") << false << 2147483647;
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
    QTest::newRow("no file") << QString() << counter << "" << 7 << 0u << "" << "" << 0ull;
    QTest::newRow("counter file of before") << "[InitData]\nfirst_epc=E20000000000000000000001\nscale=Dec\n" << counter
                                            << "" << 7 << 0u << "" << "" << 0ull;
    QTest::newRow("SGTIN-96")
        << "[InitData]\nscheme=SGTIN-96\ngtin=80614141123458\nprefix_digits=7\nfilter=3\nfirst_serial=6789\n" << sgtin
        << "80614141123458" << 7 << 3u << "" << "" << 6789ull;
    QTest::newRow("grai-96, leading zeros kept")
        << "[InitData]\nscheme=grai-96\ncompany_prefix=0614141\nasset_type=00123\nfirst_serial=274877906943\n" << grai
        << "" << 7 << 0u << "0614141" << "00123" << 274877906943ull;
    QTest::newRow("unknown scheme counts") << "[InitData]\nscheme=SSCC-96\n" << counter << "" << 7 << 0u << "" << ""
                                           << 0ull;
    // Left for the list's own check, which refuses it with a message.
    QTest::newRow("serial not a number") << "[InitData]\nscheme=GRAI-96\nfirst_serial=12a\n" << grai << "" << 7 << 0u
                                         << "" << "" << 0ull;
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
    QTEST(uint(values.filter), "filter");
    QTEST(values.companyPrefix, "companyPrefix");
    QTEST(values.assetType, "assetType");
    QTEST(qulonglong(values.firstSerial), "firstSerial");
}

void TestSettings::gs1SaveThenLoad_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QStringList>("keys"); // of the InitData section after the save, sorted
    QTest::newRow("SGTIN-96") << int(ListScheme::Sgtin96)
                              << QStringList({"filter", "first_epc", "first_serial", "gtin", "number", "prefix_digits",
                                              "scale", "scheme"});
    QTest::newRow("GRAI-96") << int(ListScheme::Grai96)
                             << QStringList({"asset_type", "company_prefix", "first_epc", "first_serial", "number",
                                             "scale", "scheme"});
}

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
    values.gtin = QStringLiteral("80614141123458");
    values.prefixDigits = 7;
    values.filter = 3;
    values.companyPrefix = QStringLiteral("0614141");
    values.assetType = QStringLiteral("00123");
    values.firstSerial = 274877906943ull;
    ::saveInitData(values);
    {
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
    counting.firstSerial = 1;
    ::saveInitData(counting);
    const InitDataValues later = ::loadInitData();
    QVERIFY(later.scheme == ListScheme::Counter);
    QCOMPARE(later.firstSerial, 274877906943ull);
    QCOMPARE(later.assetType, back.assetType);
    QCOMPARE(later.gtin, back.gtin);
}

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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
