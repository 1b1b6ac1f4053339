// The settings reads on an arbitrary config.ini: the SendReader section, the
// InitData section, the write pause and the [Ports] mapping. Every run writes
// the fuzz bytes over the same config.ini. QSettings keeps a parsed file by path
// and reads it again only when its size or modification time changed, so each
// run gives the file a modification time of its own (one second later than the
// run before, far from the clock's time that saving leaves); the start checks
// that a change of content alone is really seen.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "connectionsettings.h"
#include "fuzzcheck.h"
#include "settings.h"

namespace {

QTemporaryDir *gBase = nullptr;
QByteArray gConfigPath;
// Seconds since the epoch of the next file written: 2001 onwards, never the
// current time, so never the time a save gave the file.
time_t gNextTime = 1000000000;

bool sameInitData(const InitDataValues &a, const InitDataValues &b)
{
    return std::memcmp(a.firstEpc, b.firstEpc, sizeof a.firstEpc) == 0 && a.decimal == b.decimal &&
           a.number == b.number && a.scheme == b.scheme && a.gtin == b.gtin && a.prefixDigits == b.prefixDigits &&
           a.filter == b.filter && a.companyPrefix == b.companyPrefix && a.assetType == b.assetType &&
           a.firstSerial == b.firstSerial;
}

void writeConfig(const char *data, qint64 size)
{
    {
        QFile file(QString::fromLocal8Bit(gConfigPath));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "config.ini");
        FUZZ_CHECK(file.write(data, size) == size, "config.ini not written");
    }
    const timespec times[2] = {{gNextTime, 0}, {gNextTime, 0}};
    ++gNextTime;
    FUZZ_CHECK(utimensat(AT_FDCWD, gConfigPath.constData(), times, 0) == 0, "utimensat");
}

// Files of the same size one after the other, read straight after each other
// and after a save (which leaves a parsed copy of its own behind): each must be
// read as it is.
void checkEveryFileIsRead()
{
    static const char first[] = "[InitData]\nnumber=11111\n";
    static const char second[] = "[InitData]\nnumber=22222\n";
    static_assert(sizeof first == sizeof second, "equal sizes");
    for (int round = 0; round < 4; ++round) {
        const bool save = round % 2 == 1;
        writeConfig(first, sizeof first - 1);
        FUZZ_CHECK(loadInitData().number == 11111, "round %d: first file not read", round);
        if (save)
            saveInitData(loadInitData());
        writeConfig(second, sizeof second - 1);
        FUZZ_CHECK(loadInitData().number == 22222, "round %d: second file of the same size not read", round);
        if (save)
            saveInitData(loadInitData());
    }
}

// Qt's INI reader hands a value that starts with @Variant( (or another @ form)
// to its binary deserialiser, which sizes containers by counts in the file.
// That is Qt's code, not ours, and harmless in the station's build: a count
// of hundreds of millions reserves memory that is never touched (measured:
// a 4 GB reservation, 10 MB resident) and the value reads as invalid, so the
// default applies. Under ASan the same reservation costs seconds of shadow
// poisoning per run, and past the machine's memory it stops the fuzzer. Inputs
// that could spell '@', directly or as a hexadecimal or octal escape, are
// therefore left out.
bool couldSpellAt(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '@')
            return true;
        if (data[i] == '\\' && i + 1 < size) {
            const uint8_t next = data[i + 1];
            if (next == 'x' || next == 'X' || (next >= '0' && next <= '7'))
                return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    gBase = new QTemporaryDir();
    FUZZ_CHECK(gBase->isValid(), "no temporary folder");
    FUZZ_CHECK(QDir::setCurrent(gBase->path()), "cd");
    gConfigPath = QFile::encodeName(gBase->filePath(QStringLiteral("config.ini")));
    checkEveryFileIsRead();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (couldSpellAt(data, size))
        return -1;  // kept out of the corpus
    writeConfig(reinterpret_cast<const char *>(data), static_cast<qint64>(size));

    // A reader that connected before at 57600: an unknown speed keeps that code.
    ConnectionSettings s;
    s.baudIndex = 3;
    loadConnectionSettings(s);
    FUZZ_CHECK(s.band <= 1, "band %u", s.band);
    FUZZ_CHECK(s.baudIndex <= 4, "baud code %u", s.baudIndex);
    FUZZ_CHECK(s.length <= 12, "length %u", s.length);
    ConnectionSettings again;
    again.baudIndex = 3;
    loadConnectionSettings(again);
    FUZZ_CHECK(std::memcmp(&s, &again, sizeof s) == 0, "two loads differ");

    (void)writeTimeout();

    // A plain name maps to a device or stays as it is; a path is never looked up.
    FUZZ_CHECK(!mappedPortName(QStringLiteral("COM1")).isEmpty(), "COM1 maps to nothing");
    FUZZ_CHECK(mappedPortName(QStringLiteral("/dev/ttyS0")) == QLatin1String("/dev/ttyS0"), "path mapped");

    const InitDataValues init = loadInitData();
    FUZZ_CHECK(sameInitData(init, loadInitData()), "two loads differ");
    // The one write of the program, over whatever the file held: what it
    // stores is what is read back.
    saveInitData(init);
    FUZZ_CHECK(sameInitData(init, loadInitData()), "InitData does not read back after saving");
    return 0;
}
