#include "station/readerexception.h"
#include "station/sendreader.h"
#include "qtsupport.h"
#include "stationfixture.h"

#include <ReaderLink.h>

#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

using readersim::Device;
using readersim::Fault;
using readersim::FaultKind;
using readersim::Gen2Tag;

namespace {

const uint8_t cmdSetBaudRate = 0x20;
const uint8_t cmdSetRf = 0x25;
const uint8_t cmdGetRf = 0x26;
const uint8_t cmdLock = 0x82;
const uint8_t cmdRead = 0x85;
const uint8_t cmdWrite = 0x86;
const uint8_t cmdWriteSelected = 0x8D;

// Runs `op` and returns the message of the ReaderException it threw, or a
// marker text when it threw nothing.
template<typename Op>
QString failureOf(Op op)
{
    // Catches ReaderException alone, so another exception type still ends the test as an
    // unexpected one. The marker text returned for a quiet success makes a comparison with an
    // expected failure text fail visibly.
    try {
        op();
    } catch (const ReaderException &e) {
        return e.message;
    }
    return QStringLiteral("<no exception>");
}

QString failed(const char *step)
{
    // The step name is followed by an ASCII colon and the failure word. Both literals hold UTF-8
    // bytes, so they go through fromUtf8; a Latin-1 conversion would garble them and no message
    // would match.
    return QString::fromUtf8(step) + QString::fromUtf8(":失败！");
}

QByteArray toBytes(const std::vector<uint8_t> &v)
{
    // Copies the bytes, so the result stays valid after a temporary vector is gone.
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

QByteArray wordsToBytes(const std::vector<uint16_t> &words, size_t from, size_t count)
{
    // Words go out high byte first, as the tag's memory is written in hex: 0xE200 becomes E2 00. A
    // range that runs past the end of `words` gives a shorter result instead of reading outside
    // the vector, and the comparison then fails on length.
    QByteArray out;
    for (size_t i = from; i < from + count && i < words.size(); ++i) {
        out.append(char(words[i] >> 8));
        out.append(char(words[i] & 0xFF));
    }
    return out;
}

// Requests of one command among those the simulator received.
std::vector<std::vector<uint8_t>> requestsOf(readersim::SimulatedReader &sim, uint8_t cmd)
{
    // Keeps the order in which the requests arrived, which coveredInPieces() relies on. Frames of
    // three bytes or fewer have no command byte and are skipped.
    std::vector<std::vector<uint8_t>> out;
    for (const auto &r : sim.requests())
        if (r.size() > 3 && r[3] == cmd)
            out.push_back(r);
    return out;
}

// The requests of `cmd` for `bank` must cover `count` words from `address` in
// consecutive pieces of at most `perCall` words (count byte at request index 6).
// Returns the number of pieces, or -1 when they do not.
int coveredInPieces(readersim::SimulatedReader &sim, uint8_t cmd, int bank, int address, int count, int perCall)
{
    // `next` is the word address the following piece must start at. With perCall 6, 20 words from
    // address 0 sent as 6, 6, 6 and 2 move it through 6, 12 and 18 to 20 and give 4. The whole log
    // is searched, so a second operation with the same command and bank earlier in the test would
    // break the sequence and give -1.
    int next = address;
    int pieces = 0;
    for (const auto &r : requestsOf(sim, cmd)) {
        if (r[4] != bank)
            continue;
        // A gap, an overlap, an oversized piece or an empty piece all fail. Without the zero check
        // an empty request would pass as a piece, since it does not move `next`.
        if (r[5] != next || r[6] == 0 || r[6] > perCall)
            return -1;
        next += r[6];
        ++pieces;
    }
    // For a count of 0 with no request sent, `next` still equals `address` and the result is 0
    // pieces, which is different from the -1 of a failure.
    return next == address + count ? pieces : -1;
}

// A pattern of `words` words, different for each `seed`, as hex text.
QString pattern(int words, int seed)
{
    // Seed 0 starts 01 08 0F 16. The step of 7 shares no factor with 256, so byte values repeat
    // only after 256 bytes, or 128 words; a piece shifted or swapped within that span shows up in
    // a comparison. Zero words give an empty string.
    QByteArray bytes;
    for (int i = 0; i < 2 * words; ++i)
        bytes.append(char((i * 7 + seed * 31 + 1) & 0xFF));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

class TestSendReader : public QObject
{
    Q_OBJECT

private slots:
    void openMissingPort();
    void openWithoutBaudRateReply();
    void openStepFailures_data();
    void openStepFailures();
    void openAppliesConfig_data();
    void openAppliesConfig();
    void autoSpeedFindsFastest_data();
    void autoSpeedFindsFastest();
    void autoSpeedFindsReaderWhereLeft();
    void autoSpeedFindsReaderLeftFastByAnotherStart();
    void readTidEpcDefaults();
    void readTidEpcSettings_data();
    void readTidEpcSettings();
    void readTidEpcTidFails();
    void writeEpc_data();
    void writeEpc();
    void writeEpcTo_data();
    void writeEpcTo();
    void writeEpcToLeavesOtherTagsAlone();
    void dataRoundTrip_data();
    void dataRoundTrip();
    void wordAddressPastBankEndRefused();
    void operationFailures_data();
    void operationFailures();
    void notConnected();
    void lockTag_data();
    void lockTag();
    void closeTwice();
    void twoThreadsNeverMixFrames();
    void waitingOperationGoesNext();
    void noAnswerTellsSilenceFromRefusal_data();
    void noAnswerTellsSilenceFromRefusal();
    void emptyFieldAskedAboutOnceASecond();
    void reopenFollowsTheLink();

private:
    // A fixture with one fresh tag in the field and an opened reader.
    bool openOn(StationFixture &f, SendReader &reader);
};

// Reports through its return value because QVERIFY expands to a plain `return;`, which a bool
// function cannot contain. Callers wrap the call in QVERIFY, and the reason for a failed open goes
// to the test log as a warning. Tests that touch the config before opening check isValid()
// themselves first.
bool TestSendReader::openOn(StationFixture &f, SendReader &reader)
{
    if (!f.isValid())
        return false;
    try {
        reader.open(QStringLiteral("COM1"));
    } catch (const ReaderException &e) {
        qWarning("open failed: %s", qPrintable(e.message));
        return false;
    }
    return true;
}

void TestSendReader::openMissingPort()
{
    // COM2 is mapped to a path inside the fixture's own directory where nothing exists, so the
    // result does not depend on the ports of the machine the test runs on.
    StationFixture f;
    QVERIFY(f.isValid());
    f.setConfig(QStringLiteral("Ports/COM2"), f.workDir() + QStringLiteral("/no-such-tty"));
    SendReader reader;
    // The step's failure text first, then the device and what is wrong with it.
    const QStringList lines = failureOf([&] { reader.open(QStringLiteral("COM2")); }).split(QLatin1Char('\n'));
    // value() gives an empty string for an index out of range, so a message with too few lines
    // fails the comparison instead of stopping the program on an assertion.
    QCOMPARE(lines.value(0), failed("连接读写器"));
    QVERIFY(lines.value(1).contains(f.workDir() + QStringLiteral("/no-such-tty")));
    // The simulator sits behind COM1. An empty log shows that the failed open of COM2 did not turn
    // to another port.
    QVERIFY(f.simulator().requests().empty());
    // close() must also cope with a reader whose open() failed half way, and leave it reported as
    // not open.
    reader.close();
    QVERIFY(!reader.isOpen());
}

void TestSendReader::openWithoutBaudRateReply()
{
    StationFixture f;
    QVERIFY(f.isValid());
    // The fault has to be planted before open(), because setting the baud rate is one of the
    // requests open() itself sends. NoReply means silence, where openStepFailures() has the reader
    // answer with an error status.
    f.simulator().failCommand(cmdSetBaudRate, Fault{FaultKind::NoReply});
    SendReader reader;
    const QStringList lines = failureOf([&] { reader.open(QStringLiteral("COM1")); }).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), failed("设置波特率"));
    QVERIFY(lines.value(1).contains(f.devicePath()));
    // The steps after the failed one do not run.
    QVERIFY(requestsOf(f.simulator(), cmdSetRf).empty());
    reader.close();
}

// The two rows are the two commands open() sends, each with the step text that names it.
void TestSendReader::openStepFailures_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("expected");
    QTest::newRow("baud rate refused") << int(cmdSetBaudRate) << failed("设置波特率");
    QTest::newRow("rf refused") << int(cmdSetRf) << failed("设置天线功率和频段");
}

void TestSendReader::openStepFailures()
{
    QFETCH(int, command);
    StationFixture f;
    QVERIFY(f.isValid());
    f.simulator().failCommand(uint8_t(command), Fault{FaultKind::BadStatus, 3});
    SendReader reader;
    // Only the first line of the message is compared, since open() adds a second line about the
    // device.
    QTEST(failureOf([&] { reader.open(QStringLiteral("COM1")); }).section(QLatin1Char('\n'), 0, 0), "expected");
    reader.close();

    // The reader stays usable: the next open goes through.
    f.simulator().clearFaults();
    // The same SendReader object is opened again after the failed attempt, so an open that left a
    // half-configured port or a stale flag behind would show here.
    QVERIFY(openOn(f, reader));
    reader.close();
}

// The expected numbers are what the device must hold after open(). Band 0 goes with freq CN and 1
// with the default. Power 300 must end as the default 10; cut to one byte it would have become 44.
void TestSendReader::openAppliesConfig_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("band");
    QTest::newRow("defaults") << QString() << 9600 << 10 << 1;
    QTest::newRow("115200, CN") << "[SendReader]\nbaudrate=115200\npower=25\nfreq=CN\n" << 115200 << 25 << 0;
    // Out of range: the default, with a message (not the value's low byte); the band in either letter case.
    QTest::newRow("57600, power 300") << "[SendReader]\nbaudrate=57600\npower=300\nfreq=cn\n" << 57600 << 10 << 0;
    QTest::newRow("4800 keeps 9600") << "[SendReader]\nbaudrate=4800\n" << 9600 << 10 << 1;
}

void TestSendReader::openAppliesConfig()
{
    QFETCH(QString, config);
    QFETCH(int, speed);
    StationFixture f;
    QVERIFY(f.isValid());
    // A null config, as in the "defaults" row, leaves the fixture's config file as the fixture
    // made it.
    if (!config.isNull())
        f.writeConfigText(config);
    SendReader reader;
    QVERIFY(openOn(f, reader));
    QVERIFY(reader.isOpen());
    // The line speed and the device's own baud rate are two separate values, and both must have
    // moved. If one stayed at 9600 while the other went to 115200, no further exchange would work.
    QCOMPARE(f.simulator().lineSpeed(), speed);
    // The values are copied out of the lambda and compared afterwards, because a failing QCOMPARE
    // inside it would return from the lambda alone and let the test run on. They start at -1,
    // which no row expects.
    int power = -1, band = -1, baud = -1;
    f.simulator().withDevice([&](Device &d) {
        power = d.power;
        band = d.band;
        baud = d.baudRate();
    });
    QCOMPARE(baud, speed);
    QTEST(power, "power");
    QTEST(band, "band");

    // The tag answers at the new speed.
    QVERIFY(!reader.readTidEpc().isEmpty());
    reader.close();
    // Whatever speed was configured, closing brings the line back to 9600, the speed at which the
    // next open() can start again.
    QCOMPARE(f.simulator().lineSpeed(), 9600);
}

void TestSendReader::autoSpeedFindsFastest_data()
{
    QTest::addColumn<int>("fastest");     // index of the fastest speed the reader takes
    QTest::addColumn<int>("silentChecks"); // checks at a new speed whose reply is lost
    QTest::addColumn<int>("speed");
    QTest::newRow("takes 115200") << 4 << 0 << 115200;
    QTest::newRow("takes up to 38400") << 2 << 0 << 38400;
    QTest::newRow("takes 9600 only") << 0 << 0 << 9600;
    QTest::newRow("silent at 115200") << 4 << 1 << 57600;
}

// baudrate=auto: the fastest speed at which the reader answers, on a line where bytes at another speed than the
// reader's are noise; a speed at which it does not answer is left again for 9600 before the next one is tried.
void TestSendReader::autoSpeedFindsFastest()
{
    QFETCH(int, fastest);
    QFETCH(int, silentChecks);
    QFETCH(int, speed);
    readersim::Options o;
    o.strictLineSpeed = true;
    o.fastestBaudIndex = fastest;
    StationFixture f(o);
    QVERIFY(f.isValid());
    f.writeConfigText(QStringLiteral("[SendReader]\nbaudrate=auto\n"));
    if (silentChecks > 0)
        f.simulator().failCommand(cmdGetRf, Fault{FaultKind::NoReply}, silentChecks);
    SendReader reader;
    for (int connect = 0; connect < 2; ++connect) {
        QVERIFY(openOn(f, reader));
        QCOMPARE(reader.lineSpeed(), speed);
        QCOMPARE(f.simulator().lineSpeed(), speed);
        int baud = -1;
        f.simulator().withDevice([&](Device &d) { baud = d.baudRate(); });
        QCOMPARE(baud, speed);
        QVERIFY(!reader.readTidEpc().isEmpty());
        // Not a byte went out at a speed the reader was not at.
        QCOMPARE(f.simulator().badBytes(), 0);
        // Left at 9600, where the next connect finds it.
        reader.close();
        f.simulator().withDevice([&](Device &d) { baud = d.baudRate(); });
        QCOMPARE(baud, 9600);
        QCOMPARE(reader.lineSpeed(), 0);
        f.simulator().clearFaults();
        speed = readersim::baudRateOfIndex(fastest);
    }
}

// The line goes and comes back (a worker reopens the port) while the reader stays on at the speed it was given:
// it is found there, not looked for at 9600 alone, and the fastest speed is chosen again.
void TestSendReader::autoSpeedFindsReaderWhereLeft()
{
    readersim::Options o;
    o.strictLineSpeed = true;
    StationFixture f(o);
    QVERIFY(f.isValid());
    f.writeConfigText(QStringLiteral("[SendReader]\nbaudrate=auto\n"));
    SendReader reader;
    QVERIFY(openOn(f, reader));
    QCOMPARE(reader.lineSpeed(), 115200);
    for (int round = 0; round < 3; ++round) {
        try {
            reader.reopen();
        } catch (const ReaderException &e) {
            QFAIL(qPrintable(e.message));
        }
        QCOMPARE(reader.lineSpeed(), 115200);
        QCOMPARE(f.simulator().lineSpeed(), 115200);
        QVERIFY(!reader.readTidEpc().isEmpty());
    }
    reader.close();
    int baud = -1;
    f.simulator().withDevice([&](Device &d) { baud = d.baudRate(); });
    QCOMPARE(baud, 9600);
}

// A station killed while the reader was at 115200 (nothing brought it back to 9600): the next start, knowing
// nothing of it, finds the reader there, and chooses the fastest again.
void TestSendReader::autoSpeedFindsReaderLeftFastByAnotherStart()
{
    const int leftIndex = 4;
    readersim::Options o;
    o.strictLineSpeed = true;
    StationFixture f(o);
    QVERIFY(f.isValid());
    f.writeConfigText(QStringLiteral("[SendReader]\nbaudrate=auto\n"));
    f.simulator().withDevice([&](Device &d) { d.baudIndex = leftIndex; });
    SendReader reader;
    QVERIFY(openOn(f, reader));
    QCOMPARE(reader.lineSpeed(), 115200);
    QCOMPARE(f.simulator().lineSpeed(), 115200);
    QVERIFY(!reader.readTidEpc().isEmpty());
    reader.close();
    int baud = -1;
    f.simulator().withDevice([&](Device &d) { baud = d.baudRate(); });
    QCOMPARE(baud, 9600);
}

void TestSendReader::readTidEpcDefaults()
{
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    // The tag is copied before the read, so the expected text is built from the simulator's memory
    // and not from anything SendReader returned.
    const Gen2Tag tag = f.tagInField();
    const QString text = reader.readTidEpc();
    // The pattern checks the shape on its own: 6 EPC words make 24 digits and 4 TID words make 16,
    // with no line break at the end. The comparison after it checks the content.
    QVERIFY2(QRegularExpression(QStringLiteral("^EPC: [0-9A-F]{24}\nTID: [0-9A-F]{16}$")).match(text).hasMatch(),
             qPrintable(text));
    QCOMPARE(text,
             QStringLiteral("EPC: ") + QString::fromLatin1(toBytes(tag.epcBytes()).toHex().toUpper()) +
                 QStringLiteral("\nTID: ") + QString::fromLatin1(wordsToBytes(tag.tid, 0, 4).toHex().toUpper()));
    reader.close();
}

// The four numbers are the word ranges in force once defaults have filled the missing keys: EPC
// from word 2 for 6 words, TID from word 0 for 4. A row changes just what its config text names,
// or falls back to the default when the value is out of range.
void TestSendReader::readTidEpcSettings_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset2");
    QTest::addColumn<int>("length2");
    QTest::newRow("length 0") << "[SendReader]\nlength=0\n" << 2 << 0 << 0 << 4;
    // Out of range: the default length, with a message.
    QTest::newRow("length 20 out of range") << "[SendReader]\nlength=20\noffset=0\n" << 0 << 6 << 0 << 4;
    QTest::newRow("pc and epc, tid serial") << "[SendReader]\noffset=1\nlength=7\noffset2=2\nlength2=4\n"
                                            << 1 << 7 << 2 << 4;
    // More words than one library call carries: read in pieces.
    QTest::newRow("length2 200") << "[SendReader]\nlength2=200\n" << 2 << 6 << 0 << 200;
    QTest::newRow("length2 255") << "[SendReader]\nlength2=255\n" << 2 << 6 << 0 << 255;
}

void TestSendReader::readTidEpcSettings()
{
    QFETCH(QString, config);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(int, offset2);
    QFETCH(int, length2);
    StationFixture f;
    QVERIFY(f.isValid());
    f.writeConfigText(config);
    Gen2Tag tag = Gen2Tag::blank(77);
    // The EPC bank is made long enough for the widest range in the rows, 1 + 7 = 8 words, and the
    // TID bank gets 256 words so that 255 can be read from address 0. On a shorter bank the reads
    // would fail on the tag.
    tag.epc.resize(32, 0x1111);
    tag.tid.resize(256);
    // Each TID word is different, from 0xE200 at word 0 to 0xE4FD at word 255, so a piece read
    // from a wrong address or joined in the wrong order changes the text.
    for (size_t i = 0; i < tag.tid.size(); ++i)
        tag.tid[i] = uint16_t(0xE200 + i * 3);
    f.putTag(tag);

    SendReader reader;
    QVERIFY(openOn(f, reader));
    const QString expected = QStringLiteral("EPC: ") +
                             QString::fromLatin1(wordsToBytes(tag.epc, size_t(offset), size_t(length)).toHex().toUpper()) +
                             QStringLiteral("\nTID: ") +
                             QString::fromLatin1(wordsToBytes(tag.tid, size_t(offset2), size_t(length2)).toHex().toUpper());
    QCOMPARE(reader.readTidEpc(), expected);
    const int epcPieces = coveredInPieces(f.simulator(), cmdRead, 1, offset, length, RL_READ_MAX_WORDS);
    const int tidPieces = coveredInPieces(f.simulator(), cmdRead, 2, offset2, length2, RL_READ_MAX_WORDS);
    // A length of 0 must send no EPC read at all, and the text then has nothing after "EPC: ". A
    // result of -1 from coveredInPieces() fails here as well.
    QVERIFY(epcPieces == (length == 0 ? 0 : 1));
    // Only a lower bound is set for the TID: pieces smaller than the library's limit are accepted
    // as long as they follow on from each other.
    QVERIFY(tidPieces >= (length2 > RL_READ_MAX_WORDS ? 2 : 1));
    reader.close();
}

void TestSendReader::readTidEpcTidFails()
{
    StationFixture f;
    QVERIFY(f.isValid());
    // The blank tag's TID bank is 6 words: a read from word 200 fails on the tag.
    f.setConfig(QStringLiteral("SendReader/offset2"), 200);
    SendReader reader;
    QVERIFY(openOn(f, reader));
    QCOMPARE(failureOf([&] { reader.readTidEpc(); }), failed("读标签TID"));
    // One read for the EPC, which succeeds, and one for the TID, which fails. A third would mean
    // the refused read was tried again.
    QCOMPARE(requestsOf(f.simulator(), cmdRead).size(), size_t(2));
    reader.close();
}

// `written` is the 12 bytes the tag must end up with. The 20-digit row gives 10 bytes and is
// filled with two zero bytes at the end; the pair ZZ, which is not hex, becomes the byte 00.
void TestSendReader::writeEpc_data()
{
    QTest::addColumn<QString>("epc");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("upper case") << "E2801160600002054E0A6F47" << QByteArray::fromHex("E2801160600002054E0A6F47");
    QTest::newRow("lower case") << "e2801160600002054e0a6f47" << QByteArray::fromHex("E2801160600002054E0A6F47");
    QTest::newRow("20 digits") << "3012D89B7009DFC00001" << QByteArray::fromHex("3012D89B7009DFC000010000");
    QTest::newRow("malformed pair") << "30ZZD89B7009DFC000000001" << QByteArray::fromHex("3000D89B7009DFC000000001");
}

void TestSendReader::writeEpc()
{
    QFETCH(QString, epc);
    QFETCH(QByteArray, written);
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    reader.writeEpc(epc);
    // The same 12 bytes are looked for in three places: the tag's memory, the one request frame,
    // and the simulator's list of EPCs written. Together they show that the write was sent once
    // and took effect.
    QCOMPARE(toBytes(f.tagInField().epcBytes()), written);
    const auto writes = requestsOf(f.simulator(), cmdWrite);
    QCOMPARE(writes.size(), size_t(1));
    // Bank 1, word address 2, 6 words, the 12 bytes.
    QCOMPARE(toBytes(writes[0]).mid(4, 3), QByteArray::fromHex("010206"));
    QCOMPARE(toBytes(writes[0]).mid(7, 12), written);
    QCOMPARE(f.simulator().writtenEpcs().size(), size_t(1));
    QCOMPARE(toBytes(f.simulator().writtenEpcs()[0]), written);
    reader.close();
}

void TestSendReader::writeEpcTo_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("lost");        // replies to selected writes lost in a row; -1: every one
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("sent");        // selected writes sent
    const QString blank = QStringLiteral("E2000000000000000000AB12");
    // Words 0 to 3 differ from the blank tag's; 4 and 5 are kept (skipped).
    QTest::newRow("four words differ") << blank << 0 << true << 4;
    // Carried out, reply lost: sent again selected by the EPC it holds now, which changes nothing.
    QTest::newRow("one reply lost") << blank << 1 << true << 5;
    // The second lost too, then selected by the EPC it held before: no tag answers to that one any more.
    QTest::newRow("two replies lost") << blank << 2 << true << 7;
    // Never known: an error that does not say "refused", after the first word and four tries more.
    QTest::newRow("every reply lost") << blank << -1 << false << 5;
    // Nothing holds that EPC: the write goes nowhere (over the serial line a refusal looks like a lost reply).
    QTest::newRow("no tag holds it") << QStringLiteral("E200FFFF000000000000AB12") << 0 << false << 5;
}

void TestSendReader::writeEpcTo()
{
    QFETCH(QString, current);
    QFETCH(int, lost);
    QFETCH(bool, ok);
    QFETCH(int, sent);
    const QByteArray blank = QByteArray::fromHex("E2000000000000000000AB12");
    const QString wanted = QStringLiteral("3034257BF7194E400000AB12");
    StationFixture f;
    Gen2Tag tag = Gen2Tag::blank(1);
    tag.setEpcBytes(std::vector<uint8_t>(blank.begin(), blank.end()));
    f.putTag(tag);
    SendReader reader;
    QVERIFY(openOn(f, reader));
    if (lost != 0)
        // Carried out, its reply spoiled: over the serial line as unknown as a reply never sent, and not waited for.
        f.simulator().failCommand(cmdWriteSelected, Fault{FaultKind::BadStatus}, lost);
    bool refused = false;
    const QString failure = failureOf([&] {
        try {
            reader.writeEpcTo(current, wanted);
        } catch (const ReaderException &e) {
            refused = e.refused;
            throw;
        }
    });
    QCOMPARE(failure == QStringLiteral("<no exception>"), ok);
    if (!ok)
        QCOMPARE(failure, failed("写标签EPC"));
    QVERIFY(!refused);
    const auto writes = requestsOf(f.simulator(), cmdWriteSelected);
    QCOMPARE(int(writes.size()), sent);
    // Each selected by the EPC the tag held then: bank 1, the word's pointer.
    for (const auto &w : writes) {
        QCOMPARE(int(w[4 + 13]), 1);
        QVERIFY(w[4 + 14] >= 2 && w[4 + 14] <= 7);
    }
    const QByteArray holds = toBytes(f.tagInField().epcBytes());
    if (current.toLatin1() == blank.toHex().toUpper())
        // The model carries out even a lost reply's write; every reply lost, the first word written (the last one
        // that differs) only.
        QCOMPARE(holds, QByteArray::fromHex(lost == -1 ? "E20000000000" "4E40" "0000AB12" : wanted.toLatin1()));
    else
        QCOMPARE(holds, blank);
}

void TestSendReader::writeEpcToLeavesOtherTagsAlone()
{
    // A written tag laid back beside the one meant: an unselected write may land in either, this one in one only,
    // though the EPC laid back is the one meant with its first four words written.
    StationFixture f;
    Gen2Tag meant = Gen2Tag::blank(1);
    Gen2Tag laidBack = Gen2Tag::blank(2);
    const QByteArray done = QByteArray::fromHex("3034257BF7194E4000000001");
    laidBack.setEpcBytes(std::vector<uint8_t>(done.begin(), done.end()));
    f.putTag(laidBack);
    f.simulator().withDevice([&](Device &d) { d.addGen2Tag(meant); });
    SendReader reader;
    QVERIFY(openOn(f, reader));
    const QString current = QString::fromLatin1(toBytes(meant.epcBytes()).toHex().toUpper());
    reader.writeEpcTo(current, QStringLiteral("3034257BF7194E4000000002"));
    QCOMPARE(toBytes(f.tagInField(0).epcBytes()), done);
    QCOMPARE(toBytes(f.tagInField(1).epcBytes()), QByteArray::fromHex("3034257BF7194E4000000002"));
    QCOMPARE(toBytes(f.tagInField(1).tidBytes()), toBytes(meant.tidBytes()));
}

// The rows cover an empty transfer, a single word, pieces that start off address 0, the largest
// count a quint8 holds, and a range that ends exactly at the bank's last word: 250 + 6 = 256.
void TestSendReader::dataRoundTrip_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::newRow("user 0, 0 words") << 3 << 0 << 0;
    QTest::newRow("user 0, 1 word") << 3 << 0 << 1;
    QTest::newRow("user 5, 6 words") << 3 << 5 << 6;
    QTest::newRow("user 1, 7 words") << 3 << 1 << 7;
    QTest::newRow("user 0, 40 words") << 3 << 0 << 40;
    QTest::newRow("user 10, 200 words") << 3 << 10 << 200;
    QTest::newRow("user 0, 255 words") << 3 << 0 << 255;
    QTest::newRow("user 250, 6 words") << 3 << 250 << 6;
    QTest::newRow("reserved 0, 4 words") << 0 << 0 << 4;
}

void TestSendReader::dataRoundTrip()
{
    QFETCH(int, bank);
    QFETCH(int, address);
    QFETCH(int, count);
    StationFixture f;
    QVERIFY(f.isValid());
    Gen2Tag tag = Gen2Tag::blank(5);
    // The fill value marks words the write must leave alone; the word after the written range is
    // compared with it further down.
    tag.user.assign(256, 0xA5A5);
    f.putTag(tag);
    // Many exchanges: at the top speed they take less wire time.
    f.setConfig(QStringLiteral("SendReader/baudrate"), 115200);
    SendReader reader;
    QVERIFY(openOn(f, reader));

    // The address serves as seed, so rows at different addresses write different data. It is
    // written in lower case and expected back in upper case, so writeData() has to take both.
    const QString data = pattern(count, address);
    reader.writeData(quint8(bank), quint8(address), quint8(count), data.toLower());
    // The expected number of pieces is the count divided by the limit, rounded up. With a limit of
    // 6, 7 words give (7 + 5) / 6 = 2 and 0 words give 5 / 6 = 0.
    QCOMPARE(coveredInPieces(f.simulator(), cmdWrite, bank, address, count, RL_FAST_WRITE_MAX_WORDS),
             (count + RL_FAST_WRITE_MAX_WORDS - 1) / RL_FAST_WRITE_MAX_WORDS);

    // The copy is kept in a variable because `memory` refers to a bank inside it.
    const Gen2Tag after = f.tagInField();
    const std::vector<uint16_t> &memory = *after.bank(uint8_t(bank));
    QCOMPARE(QString::fromLatin1(wordsToBytes(memory, size_t(address), size_t(count)).toHex().toUpper()), data);
    // The neighbouring word exists only when the range stops short of the bank's end; at 250 + 6
    // the index would be 256, one past the last. The other banks do not hold the fill value.
    if (bank == 3 && address + count < 256)
        QCOMPARE(memory[size_t(address + count)], uint16_t(0xA5A5));

    QCOMPARE(reader.readData(quint8(bank), quint8(address), quint8(count)), data);
    const int readPieces = coveredInPieces(f.simulator(), cmdRead, bank, address, count, RL_READ_MAX_WORDS);
    QVERIFY(readPieces >= 0);
    // Exactly the empty transfer needs no request. The two comparisons together reject both a read
    // sent for 0 words and a result built without reading.
    QCOMPARE(readPieces == 0, count == 0);
    // 40 words and more go through several reads.
    if (count >= 40)
        QVERIFY(readPieces > 1);
    QCOMPARE(f.simulator().badBytes(), 0);
    reader.close();
}

// Pieces beyond word 255 would wrap round to word 0 of the bank: refused before
// anything is sent.
void TestSendReader::wordAddressPastBankEndRefused()
{
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    // Counted after opening, because open() has sent its own requests by then. The write would
    // cover words 250 to 259 and the read 200 to 399, while the address field of a request is one
    // byte.
    const size_t before = f.simulator().requests().size();
    QCOMPARE(failureOf([&] { reader.writeData(3, 250, 10, pattern(10, 1)); }), failed("写标签"));
    QCOMPARE(failureOf([&] { reader.readData(3, 200, 200); }), failed("读标签"));
    QCOMPARE(f.simulator().requests().size(), before);
    reader.close();
}

// `operation` selects the case in operationFailures()' switch, and `command` is the request of
// that operation that gets the fault. The numbers here and the cases there must be changed
// together.
void TestSendReader::operationFailures_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("epc read") << int(cmdRead) << 0 << failed("读标签EPC");
    QTest::newRow("epc write") << int(cmdWrite) << 1 << failed("写标签EPC");
    QTest::newRow("data read") << int(cmdRead) << 2 << failed("读标签");
    QTest::newRow("data write") << int(cmdWrite) << 3 << failed("写标签");
    QTest::newRow("lock") << int(cmdLock) << 4 << failed("锁标签");
}

void TestSendReader::operationFailures()
{
    QFETCH(int, command);
    QFETCH(int, operation);
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    auto run = [&] {
        switch (operation) {
        case 0: reader.readTidEpc(); break;
        case 1: reader.writeEpc(QStringLiteral("E2801160600002054E0A6F47")); break;
        case 2: reader.readData(3, 0, 4); break;
        case 3: reader.writeData(3, 0, 4, QStringLiteral("0102030405060708")); break;
        default: reader.lockTag(3, 2); break;
        }
    };
    // The fault is spent on the first run: the second run succeeds without clearFaults(). So a
    // single refused request must not leave the reader in a state where it needs reopening.
    f.simulator().failCommand(uint8_t(command), Fault{FaultKind::BadStatus, 1});
    QTEST(failureOf(run), "expected");
    // Usable again at once.
    QCOMPARE(failureOf(run), QStringLiteral("<no exception>"));

    // A later piece that fails on the tag fails the whole operation with the
    // same step, after the earlier pieces went through.
    if (operation == 2 || operation == 3) {
        Gen2Tag small = Gen2Tag::blank(9);
        // The bank is cut so that the first piece fits and a later one does not: 150 words for a
        // read of 200, 10 words for a write of 20. With write pieces of 6, words 0 to 5 go through
        // and the piece for 6 to 11 runs past the end.
        small.user.assign(operation == 2 ? 150 : 10, 0);
        f.putTag(small);
        const size_t before = requestsOf(f.simulator(), uint8_t(command)).size();
        const QString message = failureOf([&] {
            if (operation == 2)
                reader.readData(3, 0, 200);
            else
                reader.writeData(3, 0, 20, pattern(20, 3));
        });
        QTEST(message, "expected");
        // The runs above already sent this command, so only the growth counts: at least one piece
        // that worked and one that failed.
        QVERIFY(requestsOf(f.simulator(), uint8_t(command)).size() >= before + 2);
        // The earlier pieces are not rolled back. The first 6 words, 24 hex digits, stay on the
        // tag although the operation as a whole reports failure.
        if (operation == 3)
            QCOMPARE(QString::fromLatin1(wordsToBytes(f.tagInField().user, 0, 6).toHex().toUpper()),
                     pattern(20, 3).left(24));
    }
    reader.close();
}

// The arguments are ones that work on an open reader, so the missing connection is the sole reason
// to fail. Each operation fails with its own step text, not with one about connecting, and nothing
// is sent from start to end.
void TestSendReader::notConnected()
{
    StationFixture f;
    QVERIFY(f.isValid());
    SendReader reader;
    QVERIFY(!reader.isOpen());
    QCOMPARE(failureOf([&] { reader.readTidEpc(); }), failed("读标签EPC"));
    QCOMPARE(failureOf([&] { reader.writeEpc(QStringLiteral("E2801160600002054E0A6F47")); }), failed("写标签EPC"));
    QCOMPARE(failureOf([&] { reader.readData(3, 0, 2); }), failed("读标签"));
    QCOMPARE(failureOf([&] { reader.writeData(3, 0, 2, QStringLiteral("01020304")); }), failed("写标签"));
    QCOMPARE(failureOf([&] { reader.lockTag(1, 2); }), failed("锁标签"));
    reader.close();
    QVERIFY(f.simulator().requests().empty());
}

// Levels 0 to 3 are unlock, permanent unlock, lock and permanent lock. The area numbers 0, 1 and 3
// are the reserved, EPC and user banks, and also the index into the tag's lock states.
void TestSendReader::lockTag_data()
{
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("state");
    QTest::newRow("user lock") << 3 << 2 << int(readersim::LockState::Locked);
    QTest::newRow("epc permanent lock") << 1 << 3 << int(readersim::LockState::PermaLocked);
    QTest::newRow("reserved unlock") << 0 << 0 << int(readersim::LockState::Unlocked);
    QTest::newRow("user permanent unlock") << 3 << 1 << int(readersim::LockState::PermaUnlocked);
}

void TestSendReader::lockTag()
{
    QFETCH(int, area);
    QFETCH(int, level);
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    reader.lockTag(quint8(area), quint8(level));
    const auto locks = requestsOf(f.simulator(), cmdLock);
    QCOMPARE(locks.size(), size_t(1));
    // The first six bytes are compared: four that are the same for every row, then area and level.
    // "user lock" gives 0A FF 04 82 03 02. The bytes after them are left out of the comparison.
    QCOMPARE(toBytes(locks[0]).left(6), QByteArray::fromHex("0AFF0482") + char(area) + char(level));
    QTEST(int(f.tagInField().lock[size_t(area)]), "state");
    reader.close();
}

// close() has to work in any state: before the first open, once after it, and again when already
// closed. The middle one also returns the line to 9600.
void TestSendReader::closeTwice()
{
    StationFixture f;
    SendReader reader;
    reader.close(); // never opened: nothing
    QVERIFY(openOn(f, reader));
    QVERIFY(reader.isOpen());
    reader.close();
    QVERIFY(!reader.isOpen());
    QCOMPARE(f.simulator().lineSpeed(), 9600);
    reader.close();
    QVERIFY(!reader.isOpen());
    // Closed for good: operations refuse without touching the port.
    const size_t before = f.simulator().requests().size();
    QCOMPARE(failureOf([&] { reader.readData(3, 0, 1); }), failed("读标签"));
    QCOMPARE(f.simulator().requests().size(), before);
}

void TestSendReader::noAnswerTellsSilenceFromRefusal_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<QString>("expected"); // "ok", "refused" (the reader answered) or "silent"
    // The position in this list is the operation number used by the switch in
    // noAnswerTellsSilenceFromRefusal(); the names only label the rows.
    const char *names[] = {"readTidEpc", "writeEpc", "readTid", "readTidOf", "inventory"};
    for (int op = 0; op < 5; ++op) {
        // An empty field: the reader refuses every tag operation, and an inventory finds nothing.
        QTest::addRow("%s, no tag", names[op]) << op << false << (op == 4 ? "ok" : "refused");
        QTest::addRow("%s, unplugged", names[op]) << op << true << "silent";
    }
}

// The library reports both alike; the workers need to know which it was.
void TestSendReader::noAnswerTellsSilenceFromRefusal()
{
    QFETCH(int, operation);
    QFETCH(bool, unplugged);
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    // The field is emptied after opening, for the unplugged rows too, so the two kinds of row
    // differ in nothing but whether the device still answers.
    f.simulator().withDevice([](readersim::Device &d) { d.clearField(); });
    if (unplugged) {
        f.unplug();
        // A failure within a second of an answer may be believed without asking: past it, it is not.
        QTest::qWait(1100);
    }
    QString outcome = QStringLiteral("ok");
    try {
        switch (operation) {
        case 0: reader.readTidEpc(); break;
        case 1: reader.writeEpc(QStringLiteral("E2801160600002054E0A6F47")); break;
        case 2: reader.readTid(); break;
        case 3: reader.readTidOf(QStringLiteral("E2801160600002054E0A6F47")); break;
        default: QCOMPARE(reader.inventory(), QStringList()); break;
        }
    } catch (const ReaderException &e) {
        // The message has the same ending in both cases, so the noAnswer flag is what tells a
        // refusing reader from a silent one.
        outcome = e.noAnswer ? QStringLiteral("silent") : QStringLiteral("refused");
        QVERIFY(e.message.endsWith(QStringLiteral(":失败！")));
    }
    QTEST(outcome, "expected");
    reader.close();
}

// Waiting for a tag is an inventory every 100 ms or so: the reader is asked whether it is there once a second.
void TestSendReader::emptyFieldAskedAboutOnceASecond()
{
    StationFixture f;
    SendReader reader;
    QVERIFY(openOn(f, reader));
    QCOMPARE(reader.inventory().size(), 1);
    // An inventory that found a tag proves the reader is there, so no extra question, a get-RF
    // request, may follow it.
    QCOMPARE(requestsOf(f.simulator(), cmdGetRf).size(), size_t(0));
    f.simulator().withDevice([](readersim::Device &d) { d.clearField(); });
    QElapsedTimer clock;
    clock.start();
    int inventories = 0;
    while (clock.elapsed() < 2500) {
        QCOMPARE(reader.inventory(), QStringList());
        ++inventories;
        // The short wait keeps the inventories far more frequent than one a second. Otherwise one
        // question per inventory could pass for one question per second.
        QTest::qWait(20);
    }
    const size_t asked = requestsOf(f.simulator(), cmdGetRf).size();
    qInfo("%d inventories of an empty field in %lld ms, the reader asked %zu times", inventories, clock.elapsed(),
          asked);
    // At least 10 inventories against at most 4 questions shows that most empty inventories went
    // without one. In 2.5 seconds two or three questions are expected; the bounds leave room for a
    // slow machine.
    QVERIFY(inventories >= 10);
    QVERIFY2(asked >= 1 && asked <= 4, qPrintable(QString::number(asked)));
    reader.close();
}

// A by-id link names whichever device is behind it now: reopen() goes by the link, not by where it led before.
void TestSendReader::reopenFollowsTheLink()
{
    StationFixture f;
    QVERIFY(f.isValid());
    QVERIFY(f.mapThroughLink());
    SendReader reader;
    QVERIFY(openOn(f, reader));
    // With the device gone, reopen() must fail at the connecting step, and its second line must
    // begin with the link's path instead of the device the link led to before.
    f.unplug();
    const QStringList lines = failureOf([&] { reader.reopen(); }).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), failed("连接读写器"));
    QVERIFY2(lines.value(1).startsWith(f.linkPath()), qPrintable(lines.value(1)));
    QVERIFY(!reader.isOpen());

    readersim::Options options;
    options.firstSerial = 500;
    QVERIFY(f.plugIn(options));
    // The newly plugged device gets its own tag here, so that readTid() has something to read and
    // tagInField() something to compare with.
    f.simulator().withDevice([](readersim::Device &d) { d.addBlankGen2Tag(); });
    // reopen() takes no port name: it goes by the earlier open(). A failed reopen() does not end
    // that, so this second attempt works, whereas after close() it is refused.
    reader.reopen();
    QVERIFY(reader.isOpen());
    const std::vector<uint8_t> tid = f.tagInField().tidBytes();
    QCOMPARE(reader.readTid(), QString::fromLatin1(toBytes(tid).toHex().toUpper()));

    // Closed by the operator: a worker's reopen opens nothing.
    reader.close();
    const size_t before = f.simulator().requests().size();
    QCOMPARE(failureOf([&] { reader.reopen(); }), failed("连接读写器"));
    QVERIFY(!reader.isOpen());
    QCOMPARE(f.simulator().requests().size(), before);
}

// The GUI thread and a worker on one reader: every operation holds the reader
// for its whole length, so the simulator only ever sees whole, valid frames and
// each reply goes to the call that asked for it.
void TestSendReader::twoThreadsNeverMixFrames()
{
    StationFixture f;
    QVERIFY(f.isValid());
    Gen2Tag tag = Gen2Tag::blank(3);
    tag.user.assign(64, 0);
    f.putTag(tag);
    // Many exchanges: at the top speed they take less wire time.
    f.setConfig(QStringLiteral("SendReader/baudrate"), 115200);
    const QByteArray tid = wordsToBytes(tag.tid, 0, 4).toHex().toUpper();
    const QString userData = pattern(20, 9);
    SendReader reader;
    QVERIFY(openOn(f, reader));
    // Written before the threads start, so the writer thread reads `userData` even if it runs
    // first. The other thread rewrites the same content, which makes the expected result
    // independent of how the two interleave.
    reader.writeData(3, 0, 20, userData);

    const int rounds = 15;
    QStringList epcs;
    // Twenty fixed digits and the round as four hex digits make 24, all different: round 10 gives
    // E2000000000000000000000A.
    for (int i = 0; i < rounds; ++i)
        epcs << QStringLiteral("E2000000000000000000%1").arg(i, 4, 16, QLatin1Char('0')).toUpper();
    // A read can fall before the first EPC write or between two later ones, so the tag's original
    // EPC and all 15 written ones are acceptable. Anything else would be a mixture of two replies.
    std::set<QString> allowedEpcs(epcs.begin(), epcs.end());
    allowedEpcs.insert(QString::fromLatin1(toBytes(tag.epcBytes()).toHex().toUpper()));

    // Both threads count here, hence the atomic. Results are collected and checked after the
    // joins, because a failing QVERIFY in a thread would return from its lambda only and let the
    // test go on.
    std::atomic<int> failures{0};
    QStringList readerResults;   // touched by the second thread only until join
    QStringList dataResults;
    std::thread writer([&] {
        for (const QString &epc : epcs) {
            // The exception has to be caught inside the thread; one that escaped the lambda would
            // terminate the whole program.
            try {
                reader.writeEpc(epc);
                dataResults << reader.readData(3, 0, 20);
            } catch (const ReaderException &) {
                ++failures;
            }
        }
    });
    std::thread readerThread([&] {
        for (int i = 0; i < rounds; ++i) {
            try {
                readerResults << reader.readTidEpc();
                reader.writeData(3, 0, 20, userData);
            } catch (const ReaderException &) {
                ++failures;
            }
        }
    });
    // After the joins the main thread may read both lists without a lock, since each was filled by
    // one thread that has now ended.
    writer.join();
    readerThread.join();

    QCOMPARE(failures.load(), 0);
    QCOMPARE(f.simulator().badBytes(), 0);
    QCOMPARE(dataResults.size(), rounds);
    for (const QString &r : dataResults)
        QCOMPARE(r, userData);
    QCOMPARE(readerResults.size(), rounds);
    for (const QString &r : readerResults) {
        const QStringList lines = r.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(allowedEpcs.count(lines[0].mid(5)) == 1, qPrintable(r));
        QCOMPARE(lines[1], QStringLiteral("TID: ") + QString::fromLatin1(tid));
    }
    // Only the writer thread writes EPCs, so the simulator must have them in exactly the order of
    // `epcs`. Data writes do not appear in this list.
    std::vector<std::vector<uint8_t>> written = f.simulator().writtenEpcs();
    QCOMPARE(int(written.size()), rounds);
    for (int i = 0; i < rounds; ++i)
        QCOMPARE(QString::fromLatin1(toBytes(written[size_t(i)]).toHex().toUpper()), epcs[i]);
    // 2 x rounds + 1 data writes (4 pieces each), rounds EPC writes, 3 x rounds reads, after open's 2.
    for (const auto &request : f.simulator().requests())
        QVERIFY(readersim::isValidRequest(request));
    // For 15 rounds: 2 + 16 * 4 + 15 + 45 = 126. `userData` goes out once before the threads and
    // once per round; the three reads of a round are one for readData() and two for readTidEpc().
    // A retry or an extra question to the reader would change the total.
    QCOMPARE(int(f.simulator().requests().size()), 2 + (rounds + 1) * 4 + rounds + 3 * rounds);
    reader.close();
}

// A thread that takes the reader again the moment it lets go (a reading run) keeps no one waiting: the operation
// that waits for the reader goes out right after the exchange under way, round after round.
void TestSendReader::waitingOperationGoesNext()
{
    StationFixture f;
    QVERIFY(f.isValid());
    Gen2Tag tag = Gen2Tag::blank(3);
    tag.user.assign(16, 0);
    for (size_t i = 0; i < tag.user.size(); ++i)
        tag.user[i] = uint16_t(0xB000 + i);
    f.putTag(tag);
    f.setConfig(QStringLiteral("SendReader/baudrate"), 115200);
    SendReader reader;
    QVERIFY(openOn(f, reader));
    readersim::SimulatedReader &sim = f.simulator();

    std::atomic<bool> stop{false};
    std::atomic<int> runReads{0}, failures{0};
    std::thread run([&] {
        while (!stop) {
            try {
                reader.readTid();
                ++runReads;
            } catch (const ReaderException &) {
                ++failures;
            }
        }
    });
    std::optional<std::thread> window;
    std::atomic<bool> done{false};
    QString got;
    auto joinAll = qScopeGuard([&] {
        sim.releaseReplies();
        stop = true;
        run.join();
        if (window)
            window->join();
    });
    QVERIFY(waitUntil([&] { return runReads >= 2; }));

    const int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        sim.holdNextReply();
        // The run is inside that exchange, holding the reader.
        const std::optional<size_t> heldAt = sim.waitForHeldReply();
        QVERIFY(heldAt);
        const size_t held = *heldAt;
        done = false;
        window.emplace([&] {
            try {
                got = reader.readData(3, quint8(round), 1);
            } catch (const ReaderException &e) {
                got = e.message;
            }
            done = true;
        });
        QVERIFY(waitUntil([&] { return reader.waiting() == 1; }));
        sim.releaseReplies();
        QVERIFY(waitUntil([&] { return done.load(); }));
        window->join();
        window.reset();
        QCOMPARE(got, QStringLiteral("%1").arg(0xB000 + round, 4, 16).toUpper());
        const auto all = sim.requests();
        QVERIFY(all.size() > held + 1);
        QCOMPARE(int(all[held][3]), int(cmdRead));
        QCOMPARE(int(all[held][4]), 2);   // the run's TID read
        // Next: the waiting operation, not the run taking the reader again.
        QCOMPARE(int(all[held + 1][3]), int(cmdRead));
        QCOMPARE(int(all[held + 1][4]), 3);
        QCOMPARE(int(all[held + 1][5]), round);
    }
    QCOMPARE(failures.load(), 0);
    QCOMPARE(sim.badBytes(), 0);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSendReader)
#include "tst_sendreader.moc"
