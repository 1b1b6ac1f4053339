/*
 * Turns the Write, SendReader and Ports sections of the configuration into typed values. The
 * loaders for Write and SendReader take a ConfigReader, so that one reader can serve several of
 * them and gather their problems in one list; the overloads without one make a reader for a single
 * call. Where a result must carry its own problem, the loader compares the length of that list
 * before and after its reads.
 */
#include "station/settings.h"

#include "config/configreader.h"
#include "station/connectionsettings.h"

#include <QRegularExpression>
#include <iterator>

WriteTimeout readWriteTimeout(ConfigReader &config)
{
    const QString section = QStringLiteral("Write");
    const QString key = QStringLiteral("timeout");
    const QString text = config.text(section, key).value_or(QString());
    // The reader may already hold problems from other keys, so only growth past this count marks
    // this value as bad.
    const qsizetype before = config.problems().size();
    const int ms = int(config.integer(section, key, DefaultWriteTimeout, 0, MaxWriteTimeout));
    if (config.problems().size() > before)
        return {ms, false, text, config.problems().constLast()};
    return {ms, true, text, QString()};
}

WriteTimeout readWriteTimeout()
{
    ConfigReader config;
    return readWriteTimeout(config);
}

int writeTimeout()
{
    return readWriteTimeout().ms;
}

bool writeVerify(ConfigReader &config)
{
    // Anything but an explicit 0 keeps the safe default.
    return config.choice(QStringLiteral("Write"), QStringLiteral("verify"),
                         {QStringLiteral("0"), QStringLiteral("1")}, 1)
           != 0;
}

LockSettings readLockSettings(ConfigReader &config)
{
    const QString section = QStringLiteral("Write");
    LockSettings s;
    const qsizetype before = config.problems().size();
    // choice() gives the index of the matching text, which is cast straight to LockMode: the three
    // texts must stay in the order of the enum's values.
    s.mode = LockMode(config.choice(section, QStringLiteral("lock"),
                                    {QStringLiteral("none"), QStringLiteral("password"), QStringLiteral("permanent")},
                                    0));
    s.keyFile = config.text(section, QStringLiteral("key_file"), QString());
    s.killPassword = config.choice(section, QStringLiteral("kill_password"),
                                   {QStringLiteral("none"), QStringLiteral("derived")}, 0)
                     == 1;
    // Several bad keys leave only the last problem here, which is enough for LockPlan::load() to
    // refuse the run.
    if (config.problems().size() > before)
        s.problem = config.problems().constLast();
    return s;
}

void loadConnectionSettings(ConnectionSettings &s, ConfigReader &config)
{
    const QString section = QStringLiteral("SendReader");
    // max must not exceed 255: the cast to quint8 would cut a larger value, turning 256 into 0.
    auto byte = [&](const char *key, int fallback, int max) {
        return quint8(config.integer(section, QLatin1String(key), fallback, 0, max));
    };
    s.power = byte("power", 10, 255);
    s.band = quint8(config.choice(section, QStringLiteral("freq"), {QStringLiteral("CN"), QStringLiteral("US")}, 1));
    static const int speeds[] = {9600, 19200, 38400, 57600, 115200};
    QStringList names;
    for (int speed : speeds)
        names << QString::number(speed);
    names << QStringLiteral("auto");
    // Indexes 0 to 4 are the fixed speeds and 5 is auto: 115200 gives baudIndex 4, while auto sets
    // autoBaud and leaves baudIndex at 0.
    const int baud = config.choice(section, QStringLiteral("baudrate"), names, 0);
    s.autoBaud = baud == int(std::size(speeds));
    s.baudIndex = s.autoBaud ? 0 : quint16(baud);
    s.offset = byte("offset", 2, 255);
    s.length = byte("length", 6, 12);
    s.offset2 = byte("offset2", 0, 255);
    s.length2 = byte("length2", 4, 255);
}

void loadConnectionSettings(ConnectionSettings &s)
{
    ConfigReader config;
    loadConnectionSettings(s, config);
}

QString mappedPortName(const QString &port)
{
    // Only plain names can be keys; a path given directly is used as it is.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!plainName.match(port).hasMatch())
        return port;
    const ConfigReader config;
    // ttyUSB0 is looked up here, while /dev/ttyUSB0 has slashes and went back above; a name
    // without an entry is returned unchanged.
    const QString device = config.text(QStringLiteral("Ports"), port, QString());
    return device.isEmpty() ? port : device;
}
