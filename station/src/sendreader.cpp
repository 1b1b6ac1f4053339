#include "station/sendreader.h"

#include "station/connectionsettings.h"
#include "station/hex.h"
#include "station/hexdigits.h"
#include "station/portprobe.h"
#include "station/readerexception.h"

#include <ReaderLink.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <termios.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const quint8 readerAddress = 255;
const quint8 epcBank = 1;
const quint8 tidBank = 2;
// The largest count an 8-bit word count allows, plus the leading byte of a read.
const int maxWords = 255;
const int bufferSize = 1 + 2 * maxWords;
// Words per Gen2Read. The frame would carry up to RL_READ_MAX_WORDS, but
// readers answer moderate reads more dependably, and a long read costs only a
// few more exchanges.
const int readPieceWords = 32;
// TID words 0-5: class, maker and model, and the 48-bit serial that tells tags apart.
const quint8 tidWords = 6;
// An inventory reports at most 255 tags.
const int maxInventory = 255;
static_assert(readPieceWords <= RL_READ_MAX_WORDS, "one read must fit one reply");
// How long a reader that answered is believed when a read or an inventory finds nothing.
const int trustAnswerMs = 1000;

// The reader's lock, taken in the order it was asked for: a thread that takes it again at once (a reading run, a
// busy cycle) queues behind whoever waits already, so the window's operation is next, never starved. Standard
// primitives, which the thread checker understands.
class FairLock
{
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m);
        const std::uint64_t ticket = next++;
        turn.wait(guard, [&] { return serving == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(m);
            ++serving;
        }
        turn.notify_all();
    }
    // Threads waiting for their turn, not counting the one that holds the lock.
    int waiting() const
    {
        std::lock_guard<std::mutex> guard(m);
        return next == serving ? 0 : int(next - serving - 1);
    }

private:
    mutable std::mutex m;
    std::condition_variable turn;
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
};

} // namespace

struct SendReaderPrivate
{
    int32_t handle = 0;
    // Connected over TCP (a tcp://HOST:PORT port) rather than a serial device.
    bool tcp = false;
    // The port of the last open() as configured (a device, a link to one, or tcp://HOST:PORT); empty once closed,
    // so that a worker's reopen() after the operator disconnected opens nothing.
    QString port;
    // Since the reader last answered; invalid once it was found not answering.
    QElapsedTimer answered;
    quint16 status = 0;
    // The line's speed as set at open (0 over TCP or while closed); read without the lock, for a display.
    std::atomic<int> lineSpeed{0};
    // With baudrate=auto: the speed other than 9600 the reader was last left at (0: 9600), kept across a lost
    // connection, so that a reader that stayed on while its line went is found again where it is.
    int leftAt = 0;
    ConnectionSettings settings;
    unsigned char buffer[bufferSize];
    // Held for the whole of every operation: the port carries one request and
    // one reply at a time, and status and buffer are shared.
    FairLock mutex;

    void check(const char *step);
    // As check(), with what is known of the cause on a line of its own.
    void check(const char *step, const QString &cause);
    ReaderException failure(const char *step) const;
    // After a failed operation: whether the reader answers at all. `usual`: the failure is the usual one while no
    // tag lies there, and a reader that answered within the last second is believed without asking it.
    bool answers(bool usual);
    // Runs an operation of the workers; the failure it throws tells whether the reader answered.
    template<typename Op>
    auto watched(bool usual, Op op) -> decltype(op());
    void closePort();
    // The reader answers a request that needs no tag.
    bool answersNow();
    // baudrate=auto on a port just opened at 9600: the fastest speed the reader takes and answers at, else 9600.
    void chooseSpeed(const QString &path);
    // Port and reader from `index` back to 9600, the port reopened if it cannot follow; whether the reader answers
    // there.
    bool backTo9600(const QString &path);
    // The reader looked for at leftAt, the port alone moved there, and brought back to 9600; false (the port at
    // 9600 again) when it does not answer there.
    bool foundWhereLeft(const QString &path);
    // Gen2Read of any count into `out` (1 + 2 * count bytes), in pieces the
    // library takes, each failure checked under `step`.
    void read(quint8 bank, quint8 address, quint8 count, unsigned char *out, const char *step);
    // Gen2FastWrite of any count from `data` (2 * count bytes), in pieces of
    // at most RL_FAST_WRITE_MAX_WORDS words; 0 words write nothing.
    void write(quint8 bank, quint8 address, quint8 count, const unsigned char *data, const char *step);
    // Refuses a split call whose later pieces would start past word 255: the
    // 8-bit word address would wrap round to the start of the bank.
    void checkPieces(quint8 address, quint8 count, int piece, const char *step);
    // Word `w` of the EPC written into the tag that holds `epc` now; on success `epc` holds the word too.
    void writeWordOf(unsigned char *epc, int w, const unsigned char *word, const char *step);
};

ReaderException SendReaderPrivate::failure(const char *step) const
{
    ReaderException e;
    e.message = QCoreApplication::translate("SendReader", "%1:失败！")
                    .arg(QCoreApplication::translate("SendReader", step));
    // 0x0001 to 0x00FF: the status byte of the reader's own reply.
    e.refused = status >= 0x0001 && status <= 0x00FF;
    return e;
}

void SendReaderPrivate::check(const char *step)
{
    if (status == 0) {
        answered.start();
        return;
    }
    throw failure(step);
}

void SendReaderPrivate::check(const char *step, const QString &cause)
{
    if (status == 0) {
        answered.start();
        return;
    }
    ReaderException e = failure(step);
    if (!cause.isEmpty())
        e.message += QLatin1Char('\n') + cause;
    throw e;
}

bool SendReaderPrivate::answers(bool usual)
{
    if (status == RL_ERR_NO_CONNECTION || status == RL_ERR_NOT_SENT) {
        answered.invalidate();
        return false;
    }
    // Anything else but "no valid reply" is a status the reader sent (over TCP), or a call refused before sending.
    if (status != RL_ERR_NO_REPLY)
        return true;
    if (usual && answered.isValid() && answered.elapsed() < trustAnswerMs)
        return true;
    // Any reader answers this, tag or no tag.
    quint8 power = 0;
    quint8 band = 0;
    if (GetRf(handle, &power, &band, readerAddress) != RL_OK) {
        answered.invalidate();
        return false;
    }
    answered.start();
    return true;
}

template<typename Op>
auto SendReaderPrivate::watched(bool usual, Op op) -> decltype(op())
{
    try {
        return op();
    } catch (ReaderException &e) {
        e.noAnswer = !answers(usual);
        throw;
    }
}

void SendReaderPrivate::closePort()
{
    if (handle == 0)
        return;
    status = tcp ? NetDisconnect(&handle) : CommClose(&handle);
    handle = 0;
    lineSpeed = 0;
    answered.invalidate();
}

bool SendReaderPrivate::answersNow()
{
    quint8 power = 0;
    quint8 band = 0;
    status = GetRf(handle, &power, &band, readerAddress);
    return status == RL_OK;
}

bool SendReaderPrivate::backTo9600(const QString &path)
{
    // It may hear what it cannot answer: asked first to come back, then found at 9600 either way.
    status = SetBaudRate(handle, 0, readerAddress);
    if (status == RL_OK) {
        lineSpeed = 9600;
        return true;
    }
    // The port stayed at the tried speed: open afresh, at 9600.
    closePort();
    status = CommOpen(&handle, port.toLocal8Bit().constData());
    if (status != RL_OK) {
        const auto openStatus = status;
        closePort();
        status = openStatus;
        check(QT_TRANSLATE_NOOP("SendReader", "连接读写器"),
              QCoreApplication::translate("SendReader", "%1：%2")
                  .arg(path, QCoreApplication::translate("SendReader", "不能作为串口打开")));
    }
    lineSpeed = 9600;
    return answersNow();
}

bool SendReaderPrivate::foundWhereLeft(const QString &path)
{
    if (leftAt <= 9600)
        return false;
    // On POSIX the library's serial handle is the port's descriptor: the port's speed is moved here without a
    // request to the reader, which SetBaudRate would send at the old speed.
    auto portAt = [this](speed_t code) {
        termios line{};
        return tcgetattr(handle, &line) == 0 && cfsetispeed(&line, code) == 0 && cfsetospeed(&line, code) == 0
               && tcsetattr(handle, TCSANOW, &line) == 0;
    };
    const speed_t code = leftAt == 115200 ? B115200 : leftAt == 57600 ? B57600 : leftAt == 38400 ? B38400 : B19200;
    if (!portAt(code))
        return false;
    lineSpeed = leftAt;
    if (answersNow() && backTo9600(path))
        return true;
    // Not there either: the port back at 9600, where it was.
    portAt(B9600);
    lineSpeed = 9600;
    return false;
}

void SendReaderPrivate::chooseSpeed(const QString &path)
{
    static const int speeds[] = {9600, 19200, 38400, 57600, 115200};
    lineSpeed = 9600;
    // Left at another speed (the line went while the reader stayed on): looked for there first, and once found
    // brought back to 9600, where the speeds are tried from.
    const bool leftKnown = leftAt > 9600;
    if (leftKnown)
        foundWhereLeft(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (int index = 4; index >= 1; --index) {
            status = SetBaudRate(handle, quint16(index), readerAddress);
            if (status == RL_OK) {
                // Reader and port are at the new speed: kept only if the reader answers there.
                lineSpeed = speeds[index];
                if (answersNow()) {
                    leftAt = lineSpeed;
                    answered.start();
                    return;
                }
                if (!backTo9600(path))
                    break;
                continue;
            }
            // Refused (a speed it does not take), or not answered: either way it must still answer at 9600, where
            // the port is, before the next speed is tried.
            if (status == RL_ERR_NOT_SENT ? !backTo9600(path) : !answersNow())
                break;
        }
        if (status == RL_OK) {
            leftAt = 0;
            answered.start();
            return;
        }
        // No answer at 9600, and nothing known of where the reader was left: a station that stopped without
        // bringing it back (killed, the PC's power cut) has most likely left it at the fastest speed, which most
        // readers take. It is looked for there (each speed looked at costs the library's whole time-out when
        // nothing answers), and once found and back at 9600 the speeds are tried again.
        if (attempt > 0 || leftKnown)
            break;
        leftAt = 115200;
        const bool found = foundWhereLeft(path);
        leftAt = 0;
        if (!found)
            break;
    }
    status = quint16(RL_ERR_NO_REPLY);
    check(QT_TRANSLATE_NOOP("SendReader", "设置波特率"),
          QCoreApplication::translate("SendReader",
                                      "%1：读写器在 %2 波特下没有应答（查看读写器的电源、接线和波特率）")
              .arg(path)
              .arg(lineSpeed.load()));
}

void SendReaderPrivate::checkPieces(quint8 address, quint8 count, int piece, const char *step)
{
    if (count <= piece)
        return;
    const int lastStart = address + ((count - 1) / piece) * piece;
    if (lastStart > 255) {
        status = quint16(RL_ERR_ARGUMENT);
        check(step);
    }
}

void SendReaderPrivate::read(quint8 bank, quint8 address, quint8 count, unsigned char *out, const char *step)
{
    // Nothing to read: readers refuse an empty read, and the result is empty anyway.
    if (count == 0)
        return;
    checkPieces(address, count, readPieceWords, step);
    if (count <= readPieceWords) {
        status = Gen2Read(handle, bank, address, count, out, readerAddress);
        check(step);
        return;
    }
    unsigned char part[1 + 2 * readPieceWords];
    int done = 0;
    while (done < count) {
        const int words = std::min(int(count) - done, readPieceWords);
        status = Gen2Read(handle, bank, quint8(address + done), quint8(words), part, readerAddress);
        check(step);
        if (done == 0)
            out[0] = part[0];
        std::memcpy(out + 1 + 2 * done, part + 1, size_t(2 * words));
        done += words;
    }
}

void SendReaderPrivate::writeWordOf(unsigned char *epc, int w, const unsigned char *word, const char *step)
{
    const quint16 value = quint16(word[0] << 8 | word[1]);
    const quint8 pointer = quint8(2 + w);   // the EPC starts after the CRC and PC words
    status = Gen2WriteSelectEPC(handle, epc, 0, epcBank, pointer, value, readerAddress);
    unsigned char landed[12];
    std::memcpy(landed, epc, 12);
    std::memcpy(landed + 2 * w, word, 2);
    if (status == 0) {
        std::memcpy(epc, landed, 12);
        answered.start();
        return;
    }
    // A refusal changed nothing: the caller's look at the tag decides.
    if (status <= 0x00FF)
        check(step);
    // Lost on the way or carried out with its reply lost: the same word again, selected once by the EPC the tag holds
    // if it landed and once by the one it holds if not. A selected write of a word the tag has already changes
    // nothing, and no other tag answers to either EPC.
    const quint16 unknown = status;
    const unsigned char *const selections[] = {landed, epc};
    for (int round = 0; round < 2; ++round) {
        for (const unsigned char *selected : selections) {
            status = Gen2WriteSelectEPC(handle, selected, 0, epcBank, pointer, value, readerAddress);
            if (status == 0) {
                std::memcpy(epc, landed, 12);
                answered.start();
                return;
            }
        }
    }
    // Still not known whether the first one was carried out: never reported as refused.
    status = unknown;
    check(step);
}

void SendReaderPrivate::write(quint8 bank, quint8 address, quint8 count, const unsigned char *data, const char *step)
{
    checkPieces(address, count, RL_FAST_WRITE_MAX_WORDS, step);
    for (int done = 0; done < count;) {
        const int words = std::min(int(count) - done, int(RL_FAST_WRITE_MAX_WORDS));
        status = Gen2FastWrite(handle, bank, quint8(address + done), quint8(words), data + 2 * done, readerAddress);
        check(step);
        done += words;
    }
}

SendReader::SendReader()
    : d(new SendReaderPrivate)
{
    std::memset(d->buffer, 0, sizeof d->buffer);
}

// Leaves the port as it is: closing is the connection control's business.
SendReader::~SendReader()
{
    delete d;
}

void SendReader::open(const QString &port)
{
    std::lock_guard<FairLock> lock(d->mutex);
    loadConnectionSettings(d->settings);
    d->port = mappedPortName(port);
    openPort();
}

void SendReader::reopen()
{
    std::lock_guard<FairLock> lock(d->mutex);
    if (d->port.isEmpty()) {
        d->status = quint16(RL_ERR_NO_CONNECTION);
        d->check(QT_TRANSLATE_NOOP("SendReader", "连接读写器"));
    }
    // The old handle may stand for a device that is gone, or one that came back at another speed.
    d->closePort();
    try {
        openPort();
    } catch (const ReaderException &) {
        d->closePort();
        throw;
    }
}

void SendReader::openPort()
{
    // Called with the lock held. The configured path itself, never what a link resolved to last time.
    const QByteArray device = d->port.toLocal8Bit();
    QString path = d->port;
    if (path.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        openTcp(path);
        return;
    }
    d->tcp = false;
    // The device as the library opens it: COMn is /dev/ttyS(n-1).
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch com = comName.match(path);
    if (com.hasMatch())
        path = QStringLiteral("/dev/ttyS%1").arg(com.captured(1).toInt() - 1);

    d->status = CommOpen(&d->handle, device.constData());
    if (d->status != 0) {
        // A path opened but not set up stays open, with the library's lock on it: let go first, or the probe
        // finds our own lock and blames another program. The open's result is the one reported.
        const auto openStatus = d->status;
        d->closePort();
        d->status = openStatus;
        QString cause = devicePathProblem(path);
        if (cause.isEmpty())
            cause = QCoreApplication::translate("SendReader", "不能作为串口打开");
        d->check(QT_TRANSLATE_NOOP("SendReader", "连接读写器"),
                 QCoreApplication::translate("SendReader", "%1：%2").arg(path, cause));
    }
    if (d->settings.autoBaud) {
        d->chooseSpeed(path);
    } else {
        d->status = SetBaudRate(d->handle, d->settings.baudIndex, readerAddress);
        if (d->status == RL_ERR_NO_REPLY) {
            // The request goes out at the speed the port was opened with.
            d->check(QT_TRANSLATE_NOOP("SendReader", "设置波特率"),
                     QCoreApplication::translate("SendReader",
                                                 "%1：读写器在 9600 波特下没有应答（查看读写器的电源、接线和波特率）")
                         .arg(path));
        }
        d->check(QT_TRANSLATE_NOOP("SendReader", "设置波特率"));
        static const int speeds[] = {9600, 19200, 38400, 57600, 115200};
        d->lineSpeed = speeds[std::min<int>(d->settings.baudIndex, 4)];
    }
    d->status = SetRf(d->handle, d->settings.power, d->settings.band, readerAddress);
    d->check(QT_TRANSLATE_NOOP("SendReader", "设置天线功率和频段"));
}

void SendReader::openTcp(const QString &address)
{
    // Called with the lock held, from open().
    static const QRegularExpression form(QStringLiteral("^tcp://([A-Za-z0-9.-]+):([0-9]{1,5})/?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(address);
    const int port = m.hasMatch() ? m.captured(2).toInt() : 0;
    QString cause;
    QByteArray dotted;
    if (port < 1 || port > 65535) {
        cause = QCoreApplication::translate("SendReader", "地址应为 tcp://主机:端口");
    } else {
        // The library takes dotted IPv4 text only.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(m.captured(1).toLocal8Bit().constData(), nullptr, &hints, &found) == 0 && found) {
            char text[INET_ADDRSTRLEN] = {};
            const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                dotted = text;
            freeaddrinfo(found);
        }
        if (dotted.isEmpty())
            cause = QCoreApplication::translate("SendReader", "找不到主机 %1").arg(m.captured(1));
    }
    if (!cause.isEmpty()) {
        d->status = quint16(RL_ERR_ARGUMENT);
        d->check(QT_TRANSLATE_NOOP("SendReader", "连接读写器"),
                 QCoreApplication::translate("SendReader", "%1：%2").arg(address, cause));
    }
    d->tcp = true;
    d->status = NetConnect(&d->handle, dotted.constData(), uint32_t(port));
    d->check(QT_TRANSLATE_NOOP("SendReader", "连接读写器"),
             QCoreApplication::translate("SendReader", "%1：没有连上（读写器开着吗？地址和端口对吗？）").arg(address));
    // A network reader has no line speed to set.
    d->status = SetRf(d->handle, d->settings.power, d->settings.band, readerAddress);
    d->check(QT_TRANSLATE_NOOP("SendReader", "设置天线功率和频段"));
}

void SendReader::close()
{
    std::lock_guard<FairLock> lock(d->mutex);
    // A speed found at connect is left for 9600, where the next connect starts: a reader that answered lately is
    // asked to go back, so that it is found again.
    if (d->settings.autoBaud && !d->tcp && d->handle != 0 && d->lineSpeed != 9600 && d->answered.isValid()) {
        d->status = SetBaudRate(d->handle, 0, readerAddress);
        if (d->status == RL_OK)
            d->leftAt = 0;
    }
    d->port.clear();
    d->closePort();
}

int SendReader::lineSpeed() const
{
    return d->lineSpeed;
}

QString SendReader::readTidEpc()
{
    std::lock_guard<FairLock> lock(d->mutex);
    return d->watched(true, [this] {
        const ConnectionSettings &s = d->settings;
        unsigned char data[bufferSize] = {};
        d->read(epcBank, s.offset, s.length, data, QT_TRANSLATE_NOOP("SendReader", "读标签EPC"));
        const QString epc = bytesToHex(data, 1, 2 * s.length);
        d->read(tidBank, s.offset2, s.length2, data, QT_TRANSLATE_NOOP("SendReader", "读标签TID"));
        const QString tid = bytesToHex(data, 1, 2 * s.length2);
        return QStringLiteral("EPC: ") + epc + QLatin1Char('\n') + QStringLiteral("TID: ") + tid;
    });
}

void SendReader::writeEpc(const QString &epc)
{
    std::lock_guard<FairLock> lock(d->mutex);
    unsigned char bytes[12];
    hexToBytes(epc, bytes, 12);
    d->status = Gen2FastWrite(d->handle, epcBank, 2, 6, bytes, readerAddress);
    // Without a tag on the antenna every write fails: the usual failure of the plain loop.
    d->watched(true, [this] { d->check(QT_TRANSLATE_NOOP("SendReader", "写标签EPC")); });
}

void SendReader::writeEpcTo(const QString &current, const QString &epc)
{
    // A tag whose EPC is not 96 bits cannot be selected by it: such a tag takes the plain write.
    if (current.size() != 24 || !isHexDigits(current))
        return writeEpc(epc);
    std::lock_guard<FairLock> lock(d->mutex);
    unsigned char now[12], wanted[12];
    hexToBytes(current, now, 12);
    hexToBytes(epc, wanted, 12);
    d->watched(true, [&] {
        // Word by word, each selected by what the tag holds at that moment; words it holds already are skipped. From
        // the last word on: EPCs of one list differ there, so no tag of the list answers to a half-written EPC. The
        // first word is written always, and last: every EPC write ends with the same word.
        for (int w = 5; w >= 0; --w)
            if (w == 0 || std::memcmp(now + 2 * w, wanted + 2 * w, 2) != 0)
                d->writeWordOf(now, w, wanted + 2 * w, QT_TRANSLATE_NOOP("SendReader", "写标签EPC"));
    });
}

QString SendReader::readData(quint8 bank, quint8 address, quint8 count)
{
    std::lock_guard<FairLock> lock(d->mutex);
    std::memset(d->buffer, 0, sizeof d->buffer);
    d->read(bank, address, count, d->buffer, QT_TRANSLATE_NOOP("SendReader", "读标签"));
    return bytesToHex(d->buffer, 1, 2 * count);
}

void SendReader::writeData(quint8 bank, quint8 address, quint8 count, const QString &data)
{
    std::lock_guard<FairLock> lock(d->mutex);
    std::memset(d->buffer, 0, sizeof d->buffer);
    hexToBytes(data, d->buffer, 2 * count);
    d->write(bank, address, count, d->buffer, QT_TRANSLATE_NOOP("SendReader", "写标签"));
}

void SendReader::lockTag(quint8 area, quint8 level)
{
    std::lock_guard<FairLock> lock(d->mutex);
    d->status = Gen2LockTag(d->handle, area, level, readerAddress);
    d->check(QT_TRANSLATE_NOOP("SendReader", "锁标签"));
}

QStringList SendReader::inventory()
{
    std::lock_guard<FairLock> lock(d->mutex);
    std::vector<TagRecord> records(maxInventory);
    int32_t count = 0;
    d->status = Gen2MultiTagIdentify(d->handle, &count, records.data(), 0, readerAddress);
    // The library reports an empty field as no valid reply: it is one when the reader answers.
    if (d->status == RL_ERR_NO_REPLY) {
        if (d->answers(true))
            return {};
        ReaderException e = d->failure(QT_TRANSLATE_NOOP("SendReader", "盘点标签"));
        e.noAnswer = true;
        throw e;
    }
    d->watched(false, [this] { d->check(QT_TRANSLATE_NOOP("SendReader", "盘点标签")); });
    QStringList epcs;
    const int n = std::clamp(int(count), 0, maxInventory);
    for (int i = 0; i < n; ++i) {
        const TagRecord &r = records[size_t(i)];
        if (r.type != 4)
            continue;
        epcs << bytesToHex(r.data, 0, std::min(int(r.second), int(sizeof r.data)));
    }
    return epcs;
}

QString SendReader::readTid()
{
    std::lock_guard<FairLock> lock(d->mutex);
    unsigned char data[1 + 2 * tidWords] = {};
    d->watched(false, [&] { d->read(tidBank, 0, tidWords, data, QT_TRANSLATE_NOOP("SendReader", "读标签TID")); });
    return bytesToHex(data, 1, 2 * tidWords);
}

QString SendReader::readTidOf(const QString &epc)
{
    std::lock_guard<FairLock> lock(d->mutex);
    unsigned char selected[12];
    hexToBytes(epc, selected, 12);
    unsigned char data[1 + 2 * tidWords] = {};
    d->status = Gen2ReadSelectEPC(d->handle, selected, 0, tidBank, 0, tidWords, data, readerAddress);
    d->watched(false, [this] { d->check(QT_TRANSLATE_NOOP("SendReader", "读标签TID")); });
    return bytesToHex(data, 1, 2 * tidWords);
}

QString SendReader::readDataOf(const QString &epc, quint8 bank, quint8 address, quint8 count)
{
    std::lock_guard<FairLock> lock(d->mutex);
    if (count == 0 || count > readPieceWords) {
        d->status = quint16(RL_ERR_ARGUMENT);
        d->check(QT_TRANSLATE_NOOP("SendReader", "读标签"));
    }
    unsigned char selected[12];
    hexToBytes(epc, selected, 12);
    std::memset(d->buffer, 0, sizeof d->buffer);
    d->status = Gen2ReadSelectEPC(d->handle, selected, 0, bank, address, count, d->buffer, readerAddress);
    d->watched(true, [this] { d->check(QT_TRANSLATE_NOOP("SendReader", "读标签")); });
    return bytesToHex(d->buffer, 1, 2 * count);
}

void SendReader::writeWordOf(const QString &epc, quint8 bank, quint8 address, const QString &word)
{
    std::lock_guard<FairLock> lock(d->mutex);
    unsigned char selected[12], value[2];
    hexToBytes(epc, selected, 12);
    hexToBytes(word, value, 2);
    d->status = Gen2WriteSelectEPC(d->handle, selected, 0, bank, address, quint16(value[0] << 8 | value[1]),
                                   readerAddress);
    d->watched(true, [this] { d->check(QT_TRANSLATE_NOOP("SendReader", "写标签")); });
}

int SendReader::waiting() const
{
    return d->mutex.waiting();
}

bool SendReader::isOpen() const
{
    std::lock_guard<FairLock> lock(d->mutex);
    return d->handle != 0;
}
