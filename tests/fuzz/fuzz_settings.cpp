// The station's one reader on arbitrary input: the bytes as config.ini (every section
// the station and tagwriter read, through the settings reader), and the same bytes as
// a custom sequence file (through the loader the window and tagwriter share). Every
// problem is a bounded sentence; values are in their ranges; the one write of the
// program (the list settings) reads back as saved, and a second save changes nothing.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

#include "config/configreader.h"
#include "fuzzcheck.h"
#include "station/customfile.h"
#include "station/epclistmodel.h"
#include "station/initdata.h"
#include "station/stationsettings.h"

namespace {

QTemporaryDir *gBase = nullptr;

bool sameInitData(const InitDataValues &a, const InitDataValues &b)
{
    return std::memcmp(a.firstEpc, b.firstEpc, sizeof a.firstEpc) == 0 && a.decimal == b.decimal &&
           a.number == b.number && a.scheme == b.scheme && a.gtin == b.gtin && a.prefixDigits == b.prefixDigits &&
           a.filter == b.filter && a.companyPrefix == b.companyPrefix && a.assetType == b.assetType &&
           a.firstSerial == b.firstSerial;
}

QByteArray configBytes()
{
    QFile file(ConfigReader::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeConfig(const char *data, qint64 size)
{
    QFile file(ConfigReader::defaultPath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "config.ini");
    FUZZ_CHECK(file.write(data, size) == size, "config.ini not written");
}

// Files of the same size one after the other, read straight after each other and
// after a save: each must be read as it is.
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

void checkSettings(const char *data, size_t size)
{
    writeConfig(data, qint64(size));
    const StationSettings s = StationSettings::load(true);
    for (const QString &problem : s.problems) {
        // A sentence naming a key and at most a shown part of its value.
        FUZZ_CHECK(!problem.isEmpty() && problem.size() < 400, "problem of %lld characters",
                   static_cast<long long>(problem.size()));
    }
    FUZZ_CHECK(s.connection.band <= 1, "band %u", s.connection.band);
    FUZZ_CHECK(s.connection.baudIndex <= 4, "baud code %u", s.connection.baudIndex);
    FUZZ_CHECK(s.connection.length <= 12, "length %u", s.connection.length);
    FUZZ_CHECK(s.pause.ms >= 0 && s.pause.ms <= MaxWriteTimeout, "pause %d", s.pause.ms);
    FUZZ_CHECK(s.journal.station.size() <= JournalSettings::MaxStationLength, "station name of %lld",
               static_cast<long long>(s.journal.station.size()));
    FUZZ_CHECK(s.journal.lease >= 1, "lease %d", s.journal.lease);
    FUZZ_CHECK(s.list.number >= 0 && s.list.number <= MaxListRows, "number %d", s.list.number);
    FUZZ_CHECK(s.list.refusal.isEmpty() || s.problems.contains(s.list.refusal), "refusal not among the problems");

    const StationSettings again = StationSettings::load(true);
    FUZZ_CHECK(again.problems == s.problems && sameInitData(again.list, s.list), "two loads differ");

    // The one write of the program, over whatever the file held: what it stores is
    // what is read back, nothing it stores is refused, and storing it again is no change.
    QString error;
    FUZZ_CHECK(saveInitData(s.list, &error), "not saved: %s", qPrintable(error));
    ConfigReader reader;
    const InitDataValues back = loadInitData(reader);
    FUZZ_CHECK(sameInitData(s.list, back), "InitData does not read back after saving");
    FUZZ_CHECK(back.refusal.isEmpty(), "saved values refused: %s", qPrintable(back.refusal));
    const QByteArray saved = configBytes();
    FUZZ_CHECK(saveInitData(back, &error), "not saved again: %s", qPrintable(error));
    FUZZ_CHECK(configBytes() == saved, "a second save changed the file");
}

void checkCustomFile(const char *data, size_t size)
{
    QByteArray bytes(data, qsizetype(size));
    QBuffer device(&bytes);
    FUZZ_CHECK(device.open(QIODevice::ReadOnly), "buffer");
    const CustomFile file = CustomFile::read(&device, QStringLiteral("fuzz.txt"));
    FUZZ_CHECK(!file.list == !file.error.isEmpty(), "a list and an error, or neither");
    if (!file.list)
        return;
    const int rows = file.list->rowCount();
    FUZZ_CHECK(rows >= 1 && rows <= MaxListRows, "%d rows", rows);
    FUZZ_CHECK(file.identity.isValid(), "no identity");
    QSet<QString> seen;
    for (int row = 0; row < rows; ++row) {
        const QString epc = file.list->epcText(row);
        FUZZ_CHECK(file.list->isEpc(row) && epc == epc.toUpper(), "row %d is not canonical", row);
        FUZZ_CHECK(!seen.contains(epc), "row %d repeats an EPC", row);
        seen.insert(epc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    gBase = new QTemporaryDir();
    FUZZ_CHECK(gBase->isValid(), "no temporary folder");
    FUZZ_CHECK(QDir::setCurrent(gBase->path()), "cd");
    checkEveryFileIsRead();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    checkSettings(bytes, size);
    checkCustomFile(bytes, size);
    return 0;
}
