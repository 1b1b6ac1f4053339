// Three stations share one list through the journal on a PostgreSQL server the test
// starts itself: three tagwriter processes, each with its own simulator (5 % faults,
// lost replies among them, a slow and uneven operator who leaves each written tag a
// while on the antenna), one of them killed (SIGKILL) mid-run and started again.
// Afterwards no EPC may be in two tags (over all three simulators), every row must be
// written exactly once or void, and no two leases may overlap. The figures, tags per
// minute of the stations together against one station's, are printed; together they
// must reach 2.8 times one station.
//
// TAGMILL_STATIONS_EPCS sets the length of the list (default 300; 3000 for the long
// run), TAGMILL_STATIONS_LEASE the rows per lease (default 5, so the stations finish
// within a few tags of one another), TAGMILL_STATIONS_SEED the simulators' seeds.
#include "journal/journal.h"
#include "pgserver.h"
#include "recordcheck.h"
#include "simprogram.h"
#include "testpaths.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

const QString kFirst = QStringLiteral("3012D89B7009DFC000002711");

QString listEpc(int row)
{
    return QStringLiteral("3012D89B7009DFC0%1").arg(0x2711 + row, 8, 16, QLatin1Char('0')).toUpper();
}

struct WrittenEvent
{
    QString tid;
    QString station;
};

// The journal's written events of the list, by EPC, read through its CSV export; `duplicates` counts an EPC seen
// written twice.
std::map<QString, WrittenEvent> writtenInJournal(Journal &journal, int &duplicates)
{
    duplicates = 0;
    QBuffer csv;
    csv.open(QIODevice::ReadWrite);
    if (!journal.exportCsv(&csv))
        return {};
    QList<QByteArray> lines = csv.data().split('\n');
    QByteArray header = lines.takeFirst().trimmed();
    header.remove(0, 3); // the byte-order mark
    const QList<QByteArray> columns = header.split(',');
    const int epcAt = columns.indexOf("epc"), tidAt = columns.indexOf("tid"), resultAt = columns.indexOf("result"),
              stationAt = columns.indexOf("station");
    std::map<QString, WrittenEvent> written;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() != columns.size() || f[resultAt] != "written")
            continue;
        const QString epc = QString::fromLatin1(f[epcAt]);
        if (written.count(epc))
            ++duplicates;
        written[epc] = {QString::fromLatin1(f[tidAt]), QString::fromLatin1(f[stationAt])};
    }
    return written;
}

struct Station
{
    QString name;
    std::unique_ptr<QTemporaryDir> dir;
    QProcess sim;
    std::unique_ptr<QProcess> writer;
    QElapsedTimer clock;
    qint64 activeMs = 0;
    QByteArray output;
};

// The station's simulator (its own TIDs from `n`) and its config.ini.
bool prepare(Station &s, int n, int seed, const QString &url, int count, int leaseRows)
{
    s.name = QStringLiteral("line%1").arg(n + 1);
    s.dir = std::make_unique<QTemporaryDir>();
    if (!s.dir->isValid())
        return false;
    const QString link = s.dir->filePath(QStringLiteral("reader"));
    if (!startSimProgram(s.sim, {QStringLiteral("--pty"), QStringLiteral("--link"), link, QStringLiteral("--operator-mode"),
                                 QStringLiteral("100"), QStringLiteral("--operator-jitter"), QStringLiteral("200"),
                                 QStringLiteral("--operator-dwell"), QStringLiteral("300"), QStringLiteral("--fault-rate"),
                                 QStringLiteral("0.05"), QStringLiteral("--fault-kinds"),
                                 QStringLiteral("no-reply,bad-status,garbage,split:30"), QStringLiteral("--seed"),
                                 QString::number(seed * 10 + n), QStringLiteral("--first-serial"),
                                 QString::number(n * 1000000 + 1), QStringLiteral("--stats"),
                                 s.dir->filePath(QStringLiteral("stats.txt"))}))
        return false;
    QSettings config(s.dir->filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    writeListConfig(config, link, kFirst, count);
    config.setValue(QStringLiteral("Journal/url"), url);
    config.setValue(QStringLiteral("Journal/station"), s.name);
    config.setValue(QStringLiteral("Journal/lease"), leaseRows);
    return true;
}

bool startWriter(Station &s)
{
    s.writer = std::make_unique<QProcess>();
    s.writer->setWorkingDirectory(s.dir->path());
    s.writer->setProcessChannelMode(QProcess::MergedChannels);
    s.writer->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    s.clock.start();
    s.writer->start(QStringLiteral(TAGWRITER_EXE),
                    {QStringLiteral("--blink-ms"), QStringLiteral("10"), QStringLiteral("--retry-ms"),
                     QStringLiteral("500")});
    return s.writer->waitForStarted();
}

int countWritten(Journal &journal, int count)
{
    std::vector<quint8> states;
    if (!journal.rowStates(count, states))
        return -1;
    return int(std::count(states.begin(), states.end(), quint8(Journal::RowWritten)));
}

} // namespace

class StationsTest : public QObject
{
    Q_OBJECT

private slots:
    void threeStationsShareOneList();
    void stationWaitsForTheDatabase();
};

void StationsTest::threeStationsShareOneList()
{
    const int count = envInt("TAGMILL_STATIONS_EPCS", 300);
    const int leaseRows = envInt("TAGMILL_STATIONS_LEASE", 5);
    const int seed = envInt("TAGMILL_STATIONS_SEED", 1);

    PgServer server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY2(server.createDatabase(QStringLiteral("tagmill")), qPrintable(server.errorText()));
    const QString url = server.url(QStringLiteral("tagmill"));

    Station stations[3];
    for (int n = 0; n < 3; ++n)
        QVERIFY(prepare(stations[n], n, seed, url, count, leaseRows));

    QElapsedTimer wall;
    wall.start();
    for (Station &s : stations)
        QVERIFY(startWriter(s));

    // The second station is killed once about a third of the list is written, and started again at once.
    Journal watch;
    QVERIFY2(watch.open(url, QStringLiteral("watch")), qPrintable(watch.errorText()));
    QVERIFY(watch.selectList(ListIdentity::generated(kFirst, count, QStringLiteral("Hex"))));
    bool killed = false;
    const qint64 limitMs = qint64(count) * 3000 + 60000;
    while (wall.elapsed() < limitMs) {
        bool running = false;
        for (Station &s : stations) {
            if (s.writer->state() != QProcess::NotRunning) {
                running = true;
                s.writer->waitForFinished(100);
            }
        }
        if (!running)
            break;
        if (!killed) {
            if (countWritten(watch, count) >= count / 3) {
                Station &s = stations[1];
                ::kill(pid_t(s.writer->processId()), SIGKILL);
                QVERIFY(s.writer->waitForFinished(10000));
                s.activeMs += s.clock.elapsed();
                s.output += s.writer->readAll();
                QVERIFY(startWriter(s));
                killed = true;
            }
        }
        for (Station &s : stations) {
            if (s.writer->state() == QProcess::NotRunning && s.clock.isValid()) {
                s.activeMs += s.clock.elapsed();
                s.clock.invalidate();
            }
        }
    }
    const qint64 wallMs = wall.elapsed();
    QVERIFY(killed);
    for (Station &s : stations) {
        QVERIFY2(s.writer->state() == QProcess::NotRunning, "a station did not finish");
        if (s.clock.isValid())
            s.activeMs += s.clock.elapsed();
        s.output += s.writer->readAll();
        QVERIFY2(s.writer->exitStatus() == QProcess::NormalExit && s.writer->exitCode() == 0, s.output.constData());
        s.sim.terminate();
        QVERIFY(s.sim.waitForFinished(10000));
    }

    TagsByTid tags;
    for (Station &s : stations)
        addStatsTags(s.dir->filePath(QStringLiteral("stats.txt")), tags);
    QVERIFY(!tags.empty());

    // Every row written or void, and the journal says of every tag what it holds.
    std::vector<quint8> states;
    QVERIFY(watch.rowStates(count, states));
    int duplicates = 0;
    const std::map<QString, WrittenEvent> written = writtenInJournal(watch, duplicates);
    QCOMPARE(duplicates, 0);
    int writtenRows = 0, voided = 0;
    std::map<QString, int> byStation;
    QStringList list;
    for (int row = 0; row < count; ++row) {
        const quint8 state = states[size_t(row)];
        QVERIFY2(state == Journal::RowWritten || state == Journal::RowVoid,
                 qPrintable(QStringLiteral("row %1 is %2").arg(row + 1).arg(state)));
        list << listEpc(row);
        if (state == Journal::RowWritten) {
            ++writtenRows;
            ++byStation[written.at(listEpc(row)).station];
        } else {
            ++voided;
        }
    }
    const RecordCheck record = checkRecord(tags, watch, list);
    QVERIFY2(record.ok(), qPrintable(record.report()));
    QCOMPARE(int(written.size()), writtenRows);

    // Leases: disjoint, and together the whole list.
    const QList<Lease> leases = watch.leases();
    std::vector<int> owner(size_t(count), 0);
    for (const Lease &lease : leases)
        for (int row = lease.firstRow; row < lease.firstRow + lease.rowCount; ++row) {
            QVERIFY2(row < count && owner[size_t(row)] == 0, qPrintable(QStringLiteral("row %1 leased twice").arg(row + 1)));
            owner[size_t(row)] = 1;
        }
    QVERIFY(std::find(owner.begin(), owner.end(), 0) == owner.end());

    // Throughput: the stations together over the whole run (first start to last finish), against one station:
    // the mean of the three stations' own rates, each over its own time (the killed one's two lives added).
    const double together = writtenRows * 60000.0 / double(wallMs);
    double sum = 0, best = 0;
    QString perStation;
    for (Station &s : stations) {
        const double rate = byStation[s.name] * 60000.0 / double(qMax<qint64>(1, s.activeMs));
        sum += rate;
        best = qMax(best, rate);
        perStation += QStringLiteral(" %1 %2 tags in %3 s (%4/min);")
                          .arg(s.name)
                          .arg(byStation[s.name])
                          .arg(s.activeMs / 1000.0, 0, 'f', 1)
                          .arg(rate, 0, 'f', 1);
    }
    const double one = sum / 3;
    const double ratio = together / one;
    qInfo("stations: %d EPCs, lease %d, 3 stations, 1 killed and restarted; %d written, %d void, 0 EPCs in two tags, "
          "%d leases, none overlapping;%s together %.1f tags/min in %.1f s = %.2f x one station (%.2f x the "
          "fastest)",
          count, leaseRows, writtenRows, voided, int(leases.size()), qPrintable(perStation), together,
          wallMs / 1000.0, ratio, together / best);
    QVERIFY2(ratio >= 2.8, qPrintable(QStringLiteral("the stations together reach only %1 x one station").arg(ratio)));
}

// The server goes down in mid-run: the station stops writing, says so, waits, and goes on once it is back; no EPC
// went into a tag unrecorded.
void StationsTest::stationWaitsForTheDatabase()
{
    const int count = 40;
    PgServer server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY2(server.createDatabase(QStringLiteral("tagmill")), qPrintable(server.errorText()));
    const QString url = server.url(QStringLiteral("tagmill"));
    Station s;
    QVERIFY(prepare(s, 0, 7, url, count, 10));
    QVERIFY(startWriter(s));
    {
        Journal watch;
        QVERIFY(watch.open(url, QStringLiteral("watch")));
        QVERIFY(watch.selectList(ListIdentity::generated(kFirst, count, QStringLiteral("Hex"))));
        QElapsedTimer t;
        t.start();
        while (countWritten(watch, count) < 10 && t.elapsed() < 120000)
            QTest::qWait(100);
        QVERIFY(t.elapsed() < 120000);
    }
    QVERIFY(server.kill());
    // While it is down nothing is written: the simulator's count of written EPCs stands still.
    QTest::qWait(1500);
    s.output += s.writer->readAll();
    const int before = int(s.output.count("\nwritten "));
    QTest::qWait(3000);
    s.output += s.writer->readAll();
    QCOMPARE(int(s.output.count("\nwritten ")), before);
    QVERIFY2(s.output.contains("writing stopped"), s.output.constData());
    QVERIFY2(server.restart(), qPrintable(server.errorText()));
    QVERIFY2(s.writer->waitForFinished(count * 5000), "the station did not finish");
    s.output += s.writer->readAll();
    QVERIFY2(s.writer->exitStatus() == QProcess::NormalExit && s.writer->exitCode() == 0, s.output.constData());
    QVERIFY2(s.output.contains("is back, writing goes on"), s.output.constData());
    s.sim.terminate();
    QVERIFY(s.sim.waitForFinished(10000));

    TagsByTid tags;
    addStatsTags(s.dir->filePath(QStringLiteral("stats.txt")), tags);
    Journal check;
    QVERIFY(check.open(url, QStringLiteral("check")));
    QVERIFY(check.selectList(ListIdentity::generated(kFirst, count, QStringLiteral("Hex"))));
    std::vector<quint8> states;
    QVERIFY(check.rowStates(count, states));
    QStringList list;
    for (int row = 0; row < count; ++row) {
        const quint8 state = states[size_t(row)];
        QVERIFY2(state == Journal::RowWritten || state == Journal::RowVoid,
                 qPrintable(QStringLiteral("row %1 is %2").arg(row + 1).arg(state)));
        list << listEpc(row);
    }
    const RecordCheck record = checkRecord(tags, check, list);
    QVERIFY2(record.ok(), qPrintable(record.report()));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 ms = std::max<qint64>(600000, qint64(envInt("TAGMILL_STATIONS_EPCS", 300)) * 3000);
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(ms));
    }
    QCoreApplication app(argc, argv);
    StationsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_stations.moc"
