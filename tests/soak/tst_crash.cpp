// The station killed (SIGKILL) at random points of a run and started again each
// time, against the simulator as a separate program with an operator who swaps
// the tags by himself, in both modes ([Write] verify 1 and 0). Afterwards no EPC
// may be in two tags, every row of the list must be written or void, and the
// journal must say of every tag what it holds (see recordcheck.h).
//
// TAGMILL_CRASH_EPCS sets the length of the list (default 100), TAGMILL_CRASH_KILLS
// the number of kills (default 10), TAGMILL_CRASH_SEED the random points.
#include "journal/journal.h"
#include "recordcheck.h"
#include "simprogram.h"
#include "stationconfig.h"
#include "testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>

namespace {

int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

class CrashTest : public QObject
{
    Q_OBJECT

private slots:
    void killedStationsWriteNoEpcTwice_data();
    void killedStationsWriteNoEpcTwice();
};

void CrashTest::killedStationsWriteNoEpcTwice_data()
{
    QTest::addColumn<int>("verify");
    QTest::addColumn<QString>("lock"); // [Write] lock
    QTest::addColumn<bool>("leases"); // the list shared by leases: the last block's kills leave its last rows pending
    QTest::newRow("verified") << 1 << "none" << false;
    QTest::newRow("plain loop") << 0 << "none" << false;
    // Killed between the lock steps too: each lock left asked is proven at the next start.
    QTest::newRow("verified, password lock") << 1 << "password" << false;
    QTest::newRow("verified, permanent lock") << 1 << "permanent" << false;
    QTest::newRow("verified, leases") << 1 << "none" << true;
}

void CrashTest::killedStationsWriteNoEpcTwice()
{
    QFETCH(int, verify);
    QFETCH(QString, lock);
    QFETCH(bool, leases);
    const bool locking = lock != QLatin1String("none");
    const int count = envInt("TAGMILL_CRASH_EPCS", 100);
    const int kills = envInt("TAGMILL_CRASH_KILLS", 10);
    QRandomGenerator random(quint32(envInt("TAGMILL_CRASH_SEED", 1)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("reader"));
    const QString statsPath = dir.filePath(QStringLiteral("stats.txt"));
    const QString journalPath = dir.filePath(QStringLiteral("tagmill.db"));

    // The operator leaves each written tag 300 ms on the antenna (time for the lock steps too when locking) and needs
    // 50 to 250 ms for the next.
    QProcess sim;
    QVERIFY(startSimulator(sim, link,
                           {QStringLiteral("--operator-mode"), QStringLiteral("50"), QStringLiteral("--operator-jitter"),
                            QStringLiteral("200"), QStringLiteral("--operator-dwell"),
                            locking ? QStringLiteral("1500") : QStringLiteral("300"),
                            QStringLiteral("--seed"), QString::number(envInt("TAGMILL_CRASH_SEED", 1)),
                            QStringLiteral("--stats"), statsPath}));

    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("Ports/COM1"), link);
        config.setValue(QStringLiteral("SendReader/baudrate"), 115200);
        // The plain loop writes whatever lies there: its pause covers the operator's dwell and swap.
        config.setValue(QStringLiteral("Write/timeout"), verify ? 0 : 600);
        config.setValue(QStringLiteral("Write/verify"), verify);
        config.setValue(QStringLiteral("InitData/first_epc"), QStringLiteral("3012D89B7009DFC000002711"));
        config.setValue(QStringLiteral("InitData/scale"), QStringLiteral("Hex"));
        config.setValue(QStringLiteral("InitData/number"), count);
        config.setValue(QStringLiteral("Journal/path"), journalPath);
        config.setValue(QStringLiteral("Journal/station"), QStringLiteral("crash"));
        config.setValue(QStringLiteral("Write/lock"), lock);
        config.setValue(QStringLiteral("Write/key_file"), dir.filePath(QStringLiteral("site.key")));
    }
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    {
        QFile file(dir.filePath(QStringLiteral("site.key")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(key.toHex() + "\n") == 65);
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    auto startStation = [&](QProcess &station) {
        station.setWorkingDirectory(dir.path());
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QStringList args{QStringLiteral("--blink-ms"), QStringLiteral("10")};
        if (leases)
            args << QStringLiteral("--leases") << QStringLiteral("--lease") << QString::number(std::max(1, count / 5));
        station.start(QStringLiteral(TAGWRITER_EXE), args);
        return station.waitForStarted();
    };

    int killed = 0;
    for (int k = 0; k < kills; ++k) {
        QProcess station;
        QVERIFY(startStation(station));
        // Anywhere from start-up (opening the journal, settling) to well into the run.
        const int ms = 100 + int(random.bounded(2500));
        if (station.waitForFinished(ms))
            break; // the list is done
        ::kill(pid_t(station.processId()), SIGKILL);
        QVERIFY(station.waitForFinished(10000));
        ++killed;
    }

    // Then kills in the last block: each time a write of the list's last rows is in hand (pending), until the
    // list is done. The start after each must settle it, or the row stays pending for good.
    const ListIdentity listId =
        ListIdentity::generated(QStringLiteral("3012D89B7009DFC000002711"), count, QStringLiteral("Hex"));
    int killedInLastBlock = 0;
    for (int k = 0; k < 3; ++k) {
        QProcess station;
        QVERIFY(startStation(station));
        bool inHand = false;
        const bool seen = QTest::qWaitFor(
            [&] {
                if (station.state() == QProcess::NotRunning)
                    return true;
                Journal watch;
                std::vector<quint8> now;
                if (!watch.open(journalPath, QStringLiteral("watch")) || !watch.selectList(listId)
                    || !watch.rowStates(count, now))
                    return false;
                for (int row = std::max(0, count - 3); row < count; ++row)
                    inHand = inHand || now[size_t(row)] == Journal::RowPending;
                return inHand;
            },
            count * 3000 + 30000);
        QVERIFY(seen);
        if (!inHand)
            break; // the list is done
        ::kill(pid_t(station.processId()), SIGKILL);
        QVERIFY(station.waitForFinished(10000));
        ++killedInLastBlock;
        ++killed;
    }

    QProcess last;
    QVERIFY(startStation(last));
    QVERIFY2(last.waitForFinished(count * 3000 + 30000), "the last run did not finish");
    const QByteArray output = last.readAll();
    QVERIFY2(last.exitStatus() == QProcess::NormalExit && last.exitCode() == 0, output.constData());

    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    TagsByTid tags;
    addStatsTags(statsPath, tags);
    QVERIFY(!tags.empty());

    Journal journal;
    QVERIFY2(journal.open(journalPath, QStringLiteral("check")), qPrintable(journal.errorText()));
    QVERIFY(journal.selectList(listId));
    std::vector<quint8> states;
    QVERIFY(journal.rowStates(count, states));
    QStringList list;
    for (int row = 0; row < count; ++row) {
        QVERIFY2(states[size_t(row)] == Journal::RowWritten || states[size_t(row)] == Journal::RowVoid,
                 qPrintable(QStringLiteral("row %1 is %2").arg(row + 1).arg(states[size_t(row)])));
        list << QStringLiteral("3012D89B7009DFC0%1").arg(0x2711 + row, 8, 16, QLatin1Char('0')).toUpper();
    }
    const QList<JournalEvent> events = journalEvents(journal);
    const RecordCheck record = checkRecord(tags, events, list);
    QVERIFY2(record.ok(), qPrintable(record.report()));
    TagLocksByTid tagLocks;
    addStatsLocks(statsPath, tagLocks);
    const LockCheck locks = checkLocks(tagLocks, events, lock, key);
    QVERIFY2(locks.ok(), qPrintable(locks.report()));
    QCOMPARE(record.written + record.voided, count);
    QCOMPARE(record.pending, 0);

    qInfo("crash test, %s, lock=%s%s: %d EPCs, %d kills (%d in the last block), %d written, %d void (%d of them in "
          "a tag), %d failed and issued again, 0 EPCs in two tags, the record matches the tags; %s",
          verify ? "verified" : "plain loop", qPrintable(lock), leases ? ", leases" : "", count, killed,
          killedInLastBlock, record.written, record.voided, record.voidInATag, record.failed,
          qPrintable(locks.report()));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 ms = std::max<qint64>(300000, qint64(envInt("TAGMILL_CRASH_EPCS", 100)) * 5000);
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(ms));
    }
    QCoreApplication app(argc, argv);
    CrashTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_crash.moc"
