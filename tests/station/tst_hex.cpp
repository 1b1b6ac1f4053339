/*
 * Checks the two conversions between bytes and hex text, each from a data table, and then against
 * each other over every byte value. The tables fix the edge cases: a count of zero or less gives
 * an empty text, and a pair that is not two hex digits gives a 00 byte instead of an error.
 * Callers that must refuse bad text therefore have to check it before converting. No state is
 * shared between the tests, and no window is needed.
 */
#include "station/hex.h"

#include <QByteArray>
#include <QtTest>

class TestHex : public QObject
{
    Q_OBJECT

private slots:
    void bytesToHex_data();
    void bytesToHex();
    void hexToBytes_data();
    void hexToBytes();
    void roundTrip();
};

void TestHex::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    const QByteArray epc = QByteArray::fromHex("3012D89B7009DFC000002711");
    QTest::newRow("whole epc") << epc << 0 << 12 << "3012D89B7009DFC000002711";
    QTest::newRow("from index 1") << QByteArray::fromHex("00A0FF0F") << 1 << 3 << "A0FF0F";
    QTest::newRow("middle") << QByteArray::fromHex("0102030405") << 2 << 2 << "0304";
    QTest::newRow("upper case, no separators") << QByteArray::fromHex("abcdef") << 0 << 3 << "ABCDEF";
    QTest::newRow("count 0") << epc << 0 << 0 << "";
    QTest::newRow("count negative") << epc << 3 << -1 << "";
    QTest::newRow("all nibbles") << QByteArray::fromHex("0123456789abcdef") << 0 << 8 << "0123456789ABCDEF";
}

void TestHex::bytesToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QString, expected);
    const QString text = ::bytesToHex(reinterpret_cast<const unsigned char *>(bytes.constData()), start, count);
    QCOMPARE(text, expected);
    // Two digits per byte, leading zeros kept. A negative count gives an empty text, as a count of
    // 0 does.
    QCOMPARE(text.size(), count > 0 ? 2 * count : 0);
}

void TestHex::hexToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("a0") << "a0" << 1 << QByteArray::fromHex("a0");
    QTest::newRow("upper and lower alike") << "aBcD" << 2 << QByteArray::fromHex("abcd");
    // A digit without a partner becomes the low half of its byte: "12A" gives 12 0A, not 12 A0.
    QTest::newRow("lone last digit") << "12A" << 2 << QByteArray::fromHex("120a");
    QTest::newRow("G1 gives 0") << "G1FF" << 2 << QByteArray::fromHex("00ff");
    QTest::newRow("1G gives 0") << "1G" << 1 << QByteArray::fromHex("00");
    QTest::newRow("blank in a pair gives 0") << " 1" << 1 << QByteArray::fromHex("00");
    QTest::newRow("sign gives 0") << "-1" << 1 << QByteArray::fromHex("00");
    QTest::newRow("past the end gives 0") << "1234" << 4 << QByteArray::fromHex("12340000");
    QTest::newRow("empty text") << "" << 3 << QByteArray::fromHex("000000");
    QTest::newRow("rest ignored") << "0102030405" << 2 << QByteArray::fromHex("0102");
    // 20 digits fill ten of the twelve bytes. The last two are written as 00, not left as they
    // were.
    QTest::newRow("20 digits of an epc") << "3012D89B7009DFC00000" << 12
                                         << QByteArray::fromHex("3012D89B7009DFC000000000");
    QTest::newRow("count 0 writes nothing") << "FFFF" << 0 << QByteArray();
    QTest::newRow("non-latin character") << QString::fromUtf8("失败") << 1 << QByteArray::fromHex("00");
}

void TestHex::hexToBytes()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);
    // Guard bytes around the output show that exactly `count` bytes are written.
    unsigned char out[40];
    std::fill(std::begin(out), std::end(out), 0xEE);
    ::hexToBytes(text, out + 4, count);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out + 4), count), expected);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(out[i], 0xEE);
    // The guard begins right behind the output: with count 12 the bytes 4 to 15 are written and 16
    // to 39 must still be EE. A new row may ask for at most 36 bytes.
    for (int i = 4 + count; i < 40; ++i)
        QCOMPARE(out[i], 0xEE);
}

void TestHex::roundTrip()
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    const QString text = ::bytesToHex(bytes, 0, 256);
    unsigned char back[256] = {};
    ::hexToBytes(text, back, 256);
    QVERIFY(std::equal(std::begin(bytes), std::end(bytes), std::begin(back)));
    ::hexToBytes(text.toLower(), back, 256);
    // Lower-case digits must read back to the same 256 bytes as the upper-case ones that
    // bytesToHex gives.
    QVERIFY(std::equal(std::begin(bytes), std::end(bytes), std::begin(back)));
}

QTEST_GUILESS_MAIN(TestHex)
#include "tst_hex.moc"
