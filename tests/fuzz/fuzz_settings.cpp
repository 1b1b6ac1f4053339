// The settings reads on an arbitrary config.ini: the SendReader section, the
// InitData section, the write pause and the [Ports] mapping. Each run writes the
// fuzz bytes as config.ini into a fresh working directory (QSettings caches files
// by path, so a fresh path means the file is really read).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>

#include "connectionsettings.h"
#include "fuzzcheck.h"
#include "settings.h"

namespace {

QTemporaryDir *gBase = nullptr;
unsigned long gRun = 0;

bool sameInitData(const InitDataValues &a, const InitDataValues &b)
{
    return std::memcmp(a.firstEpc, b.firstEpc, sizeof a.firstEpc) == 0 && a.decimal == b.decimal &&
           a.number == b.number;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    gBase = new QTemporaryDir();
    FUZZ_CHECK(gBase->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = gBase->filePath(QStringLiteral("run%1").arg(++gRun));
    FUZZ_CHECK(QDir().mkpath(dir), "mkpath");
    {
        QFile file(dir + QStringLiteral("/config.ini"));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), "config.ini");
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    FUZZ_CHECK(QDir::setCurrent(dir), "cd");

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

    FUZZ_CHECK(QDir::setCurrent(gBase->path()), "cd back");
    QDir(dir).removeRecursively();
    return 0;
}
