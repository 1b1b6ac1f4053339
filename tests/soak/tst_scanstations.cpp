// Three stations scan the same products at once, sharing their serials through one journal (an SQLite file with
// leases, or a PostgreSQL server the test starts itself): three tagwriter --scan processes, each with a simulator of
// its own, each killed (SIGKILL) at random points and started again with its scans, then left to finish.
// Afterwards no serial of a GTIN may be in two tags (over all three simulators), every event is settled, and the
// journal says of every tag what it holds (scancheck.h).
//
// shopFloor is the soak: the same with the shop floor's faults (lost and broken replies, tags laid back, two tags at
// once, stray tags) and more scans. TAGMILL_SCAN_ROUNDS sets the scripts' length (each round 14 tags a station,
// default 1 for the stations, 4 for the soak), TAGMILL_SCAN_KILLS the kills per station (default 3),
// TAGMILL_SCAN_SEED the random points.
#include "journal/journal.h"
#include "pgserver.h"
#include "scancheck.h"
#include "stationconfig.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

const QStringList kGtins{QStringLiteral("80614141123458"), QStringLiteral("09506000134352"),
                         QStringLiteral("04012345123456")};

// One station's scans: each product in turn with a count, a serial scanned that is this station's alone, the forms
// scanners send; each station starts at another product, so that the kills fall on all of them.
QByteArray scriptOf(int station, int rounds)
{
    QList<QByteArray> lines;
    for (int r = 0; r < rounds; ++r) {
        lines << "]d201" + kGtins[0].toLatin1() + "*4\r\n";
        lines << kGtins[1].mid(1).toLatin1() + "*3\r\n"; // the EAN-13
        lines << "]C101" + kGtins[0].toLatin1() + "21" + QByteArray::number(900000 + station * 1000 + r) + "\x1d"
                 "10LOT" + QByteArray::number(r) + "\r\n";
        lines << "(01)" + kGtins[2].toLatin1() + "*4\r\n";
        lines << "]Q3" "01" + kGtins[1].toLatin1() + "*2\r\n";
    }
    QByteArray script;
    for (int i = 0; i < lines.size(); ++i)
        script += lines[(i + station * 2) % lines.size()];
    return script;
}

} // namespace

class TestScanStations : public QObject
{
    Q_OBJECT

    void run(bool shopFloor);

private slots:
    void initTestCase()
    {
        server = new PgServer;
        QVERIFY2(server->start(), qPrintable(server->errorText()));
    }
    void cleanupTestCase()
    {
        delete server;
        server = nullptr;
    }

    void stationsShareSerials_data();
    void stationsShareSerials() { run(false); }
    // Pool serials only: a fault that voids a write leaves a tag whose TID gives the void serial, set aside, which the
    // simulated operator does not take away.
    void shopFloor_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("kill");
        QTest::newRow("sqlite, leases") << "sqlite" << "pool" << true;
        QTest::newRow("postgresql") << "postgresql" << "pool" << true;
    }
    void shopFloor() { run(true); }

private:
    PgServer *server = nullptr;
    int m_databases = 0;
};

void TestScanStations::stationsShareSerials_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("serial"); // [Scan] serial
    QTest::addColumn<bool>("kill");
    QTest::newRow("sqlite, leases") << "sqlite" << "pool" << true;
    QTest::newRow("postgresql") << "postgresql" << "pool" << true;
    // Not killed (see above): the three at once, each serial claimed by the journal as the stations scan.
    QTest::newRow("postgresql, serials from the TID") << "postgresql" << "tid" << false;
}

void TestScanStations::run(bool shopFloor)
{
    QFETCH(QString, backend);
    QFETCH(QString, serial);
    QFETCH(bool, kill);
    constexpr int stations = 3;
    const int rounds = envInt("TAGMILL_SCAN_ROUNDS", shopFloor ? 4 : 1);
    const int kills = kill ? envInt("TAGMILL_SCAN_KILLS", shopFloor ? 3 : 2) : 0;
    QRandomGenerator random(quint32(envInt("TAGMILL_SCAN_SEED", 1)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString location = freshJournalLocation(backend, dir, server, m_databases);
    QVERIFY(!location.isEmpty());
    const bool pg = backend == QLatin1String("postgresql");

    std::unique_ptr<QProcess> sims[stations];
    QString stats[stations];
    QString workDir[stations];
    for (int n = 0; n < stations; ++n) {
        workDir[n] = dir.filePath(QStringLiteral("s%1").arg(n));
        QVERIFY(QDir().mkpath(workDir[n]));
        const QString link = QDir(workDir[n]).filePath(QStringLiteral("reader"));
        stats[n] = QDir(workDir[n]).filePath(QStringLiteral("stats.txt"));
        QStringList args{QStringLiteral("--operator-mode"), QStringLiteral("30"), QStringLiteral("--operator-dwell"), QStringLiteral("150"), QStringLiteral("--operator-jitter"),
                         QStringLiteral("60"), QStringLiteral("--first-serial"), QString::number(1 + n * 100000),
                         QStringLiteral("--seed"), QString::number(envInt("TAGMILL_SCAN_SEED", 1) + n),
                         QStringLiteral("--stats"), stats[n]};
        if (shopFloor)
            args << QStringLiteral("--fault-rate") << QStringLiteral("0.03") << QStringLiteral("--put-back-rate")
                 << QStringLiteral("0.05") << QStringLiteral("--double-tag-rate") << QStringLiteral("0.03")
                 << QStringLiteral("--stray-tag-rate") << QStringLiteral("0.02");
        sims[n] = std::make_unique<QProcess>();
        QVERIFY(startSimulator(*sims[n], link, args));
        writeStationConfig(workDir[n], link, 1, pg ? QString() : location, QStringLiteral("scan%1").arg(n));
        QSettings config(QDir(workDir[n]).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        if (pg) {
            config.remove(QStringLiteral("Journal/path"));
            config.setValue(QStringLiteral("Journal/url"), location);
        }
        config.setValue(QStringLiteral("Scan/prefix_digits"), 7);
        config.setValue(QStringLiteral("Scan/first_serial"), 1);
        config.setValue(QStringLiteral("Scan/serial"), serial);
    }

    auto start = [&](QProcess &station, int n) {
        station.setWorkingDirectory(workDir[n]);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Small blocks, so that the stations' blocks of one product lie between one another.
        station.start(QStringLiteral(TAGWRITER_EXE), {QStringLiteral("--scan"), QStringLiteral("--leases"),
                                                      QStringLiteral("--lease"), QStringLiteral("3"),
                                                      QStringLiteral("--blink-ms"), QStringLiteral("5")});
        if (!station.waitForStarted())
            return false;
        station.write(scriptOf(n, rounds));
        station.closeWriteChannel();
        return true;
    };

    // Kills at random points of each station's run, all three at work at once.
    int killed = 0;
    for (int k = 0; k < kills; ++k) {
        QProcess running[stations];
        for (int n = 0; n < stations; ++n)
            QVERIFY(start(running[n], n));
        for (int n = 0; n < stations; ++n) {
            const int ms = 300 + int(random.bounded(2000));
            if (running[n].waitForFinished(ms))
                continue;
            ::kill(pid_t(running[n].processId()), SIGKILL);
            QVERIFY(running[n].waitForFinished(10000));
            ++killed;
        }
    }
    // Then each finishes its scans. On the shop floor a reply lost at connect may stop a start (as an operator
    // would see it): that station is started again, a few times at most.
    QProcess last[stations];
    for (int n = 0; n < stations; ++n)
        QVERIFY(start(last[n], n));
    int restarts = 0;
    for (int n = 0; n < stations; ++n) {
        for (int attempt = 0;; ++attempt) {
            QVERIFY2(last[n].waitForFinished(rounds * 15 * 4000 + 60000), "a station did not finish its scans");
            const QByteArray output = last[n].readAll();
            if (last[n].exitStatus() == QProcess::NormalExit && last[n].exitCode() == 0)
                break;
            QVERIFY2(shopFloor && attempt < 3 && output.contains("not answering"), output.constData());
            ++restarts;
            QVERIFY(start(last[n], n));
        }
    }
    TagsByTid tags;
    for (int n = 0; n < stations; ++n) {
        sims[n]->terminate();
        QVERIFY(sims[n]->waitForFinished(10000));
        addStatsTags(stats[n], tags);
    }

    Journal journal;
    QVERIFY2(journal.open(location, QStringLiteral("check")), qPrintable(journal.errorText()));
    const ScanRecord record = checkScanRecord(tags, journal, kGtins);
    QVERIFY2(record.ok(), qPrintable(record.report()));
    QCOMPARE(record.pending, 0);
    // At least the last runs' scans went into tags (a serial scanned that an earlier run wrote or made void is
    // refused the second time).
    QVERIFY2(record.written >= stations * rounds * 13, qPrintable(record.report()));
    const int scanned = record.sources.value(QStringLiteral("scan"));
    QVERIFY2(scanned > 0 && scanned <= stations * rounds, qPrintable(record.report()));
    if (!kill)
        QCOMPARE(record.sources.value(serial), stations * rounds * 13);
    // Each serial scanned went in with the lot scanned beside it.
    QCOMPARE(record.otherAis.size(), scanned);
    qInfo("scan stations, %s, serials from %s%s: %d kills, %d restarts after a failed connect, %d tags; %d written (%d %s, %d scanned), %d void, "
          "%d failed; per product %d/%d/%d; no serial of a GTIN in two tags, the record matches the tags",
          qPrintable(backend), qPrintable(serial), shopFloor ? ", shop floor" : "", killed, restarts, record.tags,
          record.written, record.sources.value(serial), qPrintable(serial), record.sources.value(QStringLiteral("scan")),
          record.voided, record.failed, record.perProduct.value(kGtins[0]), record.perProduct.value(kGtins[1]),
          record.perProduct.value(kGtins[2]));
}

int main(int argc, char **argv)
{
    // One watchdog for a whole row: the shop floor's faults make a run of scans slow.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(600000) * std::max(1, envInt("TAGMILL_SCAN_ROUNDS", 4))));
    QCoreApplication app(argc, argv);
    TestScanStations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scanstations.moc"
