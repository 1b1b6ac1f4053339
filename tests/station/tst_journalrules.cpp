// The journal's rules held by the database itself, against whoever writes to it: final rows, leases inside
// their list, a role per station on a server, one clock, and an SQLite file opened with care. Every statement
// here is one a station, a hand at psql or a crafted file could send; what counts is what the journal holds
// afterwards and what a station does next.
#include "epcis/epcisexport.h"
#include "epcisdoc.h"
#include "journal/journal.h"
#include "journal/journalepcis.h"
#include "journal/journalprogress.h"
#include "journal/journalsql.h"
#include "journal/journalstatus.h"
#include "journalrows.h"
#include "pgserver.h"
#include "qtsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QBuffer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace JournalRows;

// Set by main to a running server before the first test class runs and put back to null at the
// end. The helpers below use it without a check, so on the postgresql backend they may only be
// called from inside a test.
PgServer *server = nullptr;
// Databases made on the server so far, by every test class: each new one a name of its own.
int databases = 0;

// One statement on a connection of its own: false with `error` when the database refused it; `rows` gets the
// rows it changed.
bool runSql(const QString &backend, const QString &location, const QString &user, const QString &sql,
            QString *error = nullptr, int *rows = nullptr, const QString &before = QString())
{
    // A random name keeps this connection apart from those the Journal objects of the same test
    // hold open, since Qt replaces an existing connection when a name is used twice.
    const QString name = QUuid::createUuid().toString();
    bool done = false;
    {
        // The inner block ends the life of `db` and `q` before removeDatabase runs. Qt warns and
        // leaves queries unusable when a connection is removed while objects still refer to it, so
        // the block must stay even though it looks idle.
        const bool pg = backend == QLatin1String("postgresql");
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (pg) {
            db.setHostName(server->socketDir());
            db.setUserName(user);
            db.setDatabaseName(location.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0));
        } else {
            db.setDatabaseName(location);
        }
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // `before` and `sql` share one connection, so a SET for the session in `before` still
            // holds when `sql` runs. If `before` fails, `sql` is not sent, and the error reported
            // is that of `before`.
            done = (before.isEmpty() || q.exec(before)) && q.exec(sql);
            if (!done && error)
                *error = q.lastError().text();
            // Qt gives -1 when the statement failed or its row count is unknown. When the
            // connection could not be opened `rows` is left as the caller set it, which is why the
            // callers start it at -1.
            if (rows)
                *rows = q.numRowsAffected();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// The first column of the first row of `sql`, as the database's own user (the test server's superuser).
QString value(const QString &backend, const QString &location, const QString &sql)
{
    // Works like runSql, with a connection of its own that is gone before the function returns, so
    // each call sees what has been committed by then and not a snapshot held from earlier.
    const QString name = QUuid::createUuid().toString();
    QString out = QStringLiteral("<none>");
    {
        const bool pg = backend == QLatin1String("postgresql");
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (pg) {
            db.setHostName(server->socketDir());
            db.setUserName(QStringLiteral("tagmill"));
            db.setDatabaseName(location.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0));
        } else {
            db.setDatabaseName(location);
        }
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                out = q.value(0).toString();
            else
                out = QStringLiteral("<error %1>").arg(q.lastError().text());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Everything the journal holds of events, leases, processes and writes by hand, as one text.
QString fingerprint(const QString &backend, const QString &location)
{
    QString all;
    // The first four statements catch rows added or removed and texts that change length. That is
    // not enough for results, as 'pending' and 'written' both have seven letters, so the last one
    // lists the results themselves in id order. COALESCE turns the NULL that SUM gives for an
    // empty table into 0, without which the whole concatenation would be NULL. Only the last
    // statement holds string_agg, so the swap to SQLite's group_concat leaves the others as they
    // are.
    for (const char *sql :
         {"SELECT COUNT(*) || ':' || COALESCE(SUM(LENGTH(epc || result || station || CAST(row_no AS TEXT))), 0)"
          " FROM tag_events",
          "SELECT COUNT(*) || ':' || COALESCE(SUM(LENGTH(station || state || CAST(first_row AS TEXT)"
          " || CAST(row_count AS TEXT))), 0) FROM leases",
          "SELECT COUNT(*) || ':' || COALESCE(SUM(LENGTH(station || process)), 0) FROM station_processes",
          "SELECT COUNT(*) || ':' || COALESCE(SUM(LENGTH(epc || result)), 0) FROM manual_writes",
          "SELECT string_agg(result, ',') FROM (SELECT result FROM tag_events ORDER BY id) r"})
        all += value(backend, location, QString::fromLatin1(sql).replace(
                                            QLatin1String("string_agg(result, ',')"),
                                            backend == QLatin1String("sqlite") ? QStringLiteral("group_concat(result, ',')")
                                                                               : QStringLiteral("string_agg(result, ',')")))
               + QLatin1Char('|');
    return all;
}

// Station A's journal with a written row 0, a void row 1, a pending row 2 in its block of ten, and one EPC
// written by hand.
bool fillJournal(Journal &a, const QString &location)
{
    // The list has to be selected before a lease can be taken on it. In a new journal the block of
    // ten is rows 0 to 9, and the tests that call this count on rows 0, 1 and 2 lying inside it.
    if (!a.open(location, QStringLiteral("A")) || !a.selectList(listA()) || !a.takeLease(1000, 10))
        return false;
    // Each record call returns an id, or a negative number when it was refused. The ids are
    // checked before they are passed on to settle the rows.
    const qint64 written = a.recordIntent(0, epc(0), tid(0), QString());
    const qint64 voided = a.recordIntent(1, epc(1), tid(1), QString());
    const qint64 manual = a.recordManualWrite(epc(500), QString(), 500);
    // The chain stops at the first failure, and the caller then finds the reason in a.errorText().
    // The intent for row 2 gets no outcome, and that is what keeps it pending. The write by hand
    // is confirmed, so it counts as settled too.
    return written >= 0 && voided >= 0 && a.recordOutcome(written, TagResult::Written, 1, epc(0))
           && a.recordOutcome(voided, TagResult::Void, 1, QString()) && a.recordIntent(2, epc(2), tid(2), QString()) >= 0
           && manual >= 0 && a.recordManualOutcome(manual, true);
}

// A lease the rules would refuse, put in as the crafted row of a hand that gets past them: on a server as the
// superuser with the triggers off for its session, in a file with the rule taken out and put back.
bool insertCraftedLease(const QString &backend, const QString &location, const QString &values)
{
    // `values` fills the first four places as one piece: first row, row count, station and state,
    // with the two texts already quoted. The SELECT adds one lease for each row of lists, so a
    // list must have been selected first; with none the statement succeeds and inserts nothing.
    const QString insert = QStringLiteral("INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
                                          " SELECT id, %1, '2024-01-01T00:00:00.000Z' FROM lists")
                               .arg(values);
    // In the replica role PostgreSQL does not fire ordinary triggers. The setting lasts as long as
    // the session, so it goes in as `before`, on the same connection as the insert, and is gone
    // once runSql returns.
    if (backend == QLatin1String("postgresql"))
        return runSql(backend, location, QStringLiteral("tagmill"), insert, nullptr, nullptr,
                      QStringLiteral("SET session_replication_role = replica"));
    // The rule's text is taken from the list the journal itself keeps, so that it goes back word
    // for word. A rule that is missing or reads differently makes the next open refuse the file,
    // as foreignSchemaObjectsAreRefused shows. The blank after the name keeps a longer name with
    // the same beginning from matching.
    QString rule;
    for (const QString &text : JournalSql::knownSchemaObjects())
        if (text.startsWith(QLatin1String("CREATE TRIGGER leases_within ")))
            rule = text;
    // The order matters: the rule is dropped, the row goes in, the rule returns. If no text was
    // found nothing is dropped, and a failed step ends the chain with false so that the test stops
    // there.
    return !rule.isEmpty() && runSql(backend, location, QString(), QStringLiteral("DROP TRIGGER leases_within"))
           && runSql(backend, location, QString(), insert) && runSql(backend, location, QString(), rule);
}

} // namespace

// What must hold on both kinds of database. Qt Test runs each test function once for every backend
// row, times its own data rows, and calls init before each of these runs, so no run sees another's
// journal.
class TestJournalRules : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Reads the backend of the current run, so it only works inside a running test. The tests call
    // it once and pass the result around, because every Journal and statement of one test has to
    // reach the same database.
    QString freshLocation()
    {
        QFETCH_GLOBAL(QString, backend);
        return freshJournalLocation(backend, *m_dir, server, databases);
    }

private slots:
    // Qt Test takes rows added here as global data, which freshLocation and the tests read back
    // with QFETCH_GLOBAL.
    void initTestCase_data() { addJournalBackends(); }
    void init()
    {
        // Replacing the pointer deletes the directory of the run before, along with the files in
        // it. The journals of a test are its local variables and are closed by then.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // What a hand at the database may try on settled rows, leases and writes by hand: each refused by the
    // journal, which is as it was afterwards, and the station still never issues a written EPC again.
    void settledRowsStaySettled_data()
    {
        // The row numbers are those of fillJournal: row 0 is written, row 1 is void and row 2 is
        // pending, all in station A's lease of rows 0 to 9. The same SQL has to be valid on both
        // backends.
        QTest::addColumn<QString>("sql");
        QTest::newRow("written made failed") << "UPDATE tag_events SET result = 'failed' WHERE row_no = 0";
        QTest::newRow("void made failed") << "UPDATE tag_events SET result = 'failed' WHERE row_no = 1";
        QTest::newRow("written made pending") << "UPDATE tag_events SET result = 'pending' WHERE row_no = 0";
        QTest::newRow("written given another EPC") << "UPDATE tag_events SET epc = '" + epc(900) + "' WHERE row_no = 0";
        QTest::newRow("pending given another row") << "UPDATE tag_events SET row_no = 600 WHERE row_no = 2";
        QTest::newRow("written deleted") << "DELETE FROM tag_events WHERE row_no = 0";
        QTest::newRow("pending deleted") << "DELETE FROM tag_events WHERE row_no = 2";
        QTest::newRow("every event deleted") << "DELETE FROM tag_events";
        QTest::newRow("write by hand made failed") << "UPDATE manual_writes SET result = 'failed'";
        QTest::newRow("write by hand deleted") << "DELETE FROM manual_writes";
        QTest::newRow("lease deleted") << "DELETE FROM leases";
        // Rows 0 to 499 would still fit the list of 1000, and so would rows 5 to 14 in the next
        // case. These two are refused because a lease's span may not change once taken, not
        // because it runs out of the list.
        QTest::newRow("lease widened") << "UPDATE leases SET row_count = 500";
        QTest::newRow("lease moved") << "UPDATE leases SET first_row = 5";
        QTest::newRow("held lease handed to another") << "UPDATE leases SET station = 'B'";
        // The start still fits a signed 32-bit number, whose largest value is 2147483647, but the
        // end does not: 2147483000 + 1000 = 2147484000. The check of a lease's end has to cope
        // with a sum of that size.
        QTest::newRow("lease past 32 bits")
            << "INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
               " SELECT id, 2147483000, 1000, 'B', 'held', '' FROM lists";
        // Rows 1024 to 1033 lie beyond the 1000 rows of the list. The state is 'done', so the
        // limit holds for finished leases as well as for held ones.
        QTest::newRow("lease past the list's end")
            << "INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
               " SELECT id, 1024, 10, 'B', 'done', '' FROM lists";
        // Rows 5 to 14 share rows 5 to 9 with the block that station A holds, though the span
        // itself is well inside the list.
        QTest::newRow("lease over another")
            << "INSERT INTO leases (list_id, first_row, row_count, station, state, taken_utc)"
               " SELECT id, 5, 10, 'B', 'held', '' FROM lists";
    }

    void settledRowsStaySettled()
    {
        QFETCH_GLOBAL(QString, backend);
        QFETCH(QString, sql);
        const QString location = freshLocation();
        Journal a;
        QVERIFY2(fillJournal(a, location), qPrintable(a.errorText()));
        // Taken after the journal is filled and before the statement runs, so that any difference
        // afterwards is the statement's doing. Station A stays open throughout, as it would at
        // work.
        const QString before = fingerprint(backend, location);
        QString error;
        // The helper runs as the server's superuser, for whom privileges and row security do not
        // apply. What refuses the statement here can therefore only be the rules inside the
        // database.
        QVERIFY2(!runSql(backend, location, QStringLiteral("tagmill"), sql, &error), qPrintable(sql));
        QCOMPARE(fingerprint(backend, location), before);
        // The journal's own words, not the driver's alone.
        QVERIFY2(error.contains(QLatin1String("lease")) || error.contains(QLatin1String("event"))
                     || error.contains(QLatin1String("by hand")),
                 qPrintable(error));
        Journal b;
        QVERIFY(b.open(location, QStringLiteral("B")));
        // Station B takes no lease. The tags it offers, tid(40) and tid(41), are not the ones
        // station A used, so the refusals below come from the EPCs: epc(0) was written and epc(1)
        // was voided, and neither may be used again.
        QVERIFY(b.selectList(listA()));
        // The same EPCs in rows of no lease: only what the journal holds of them keeps them out.
        QCOMPARE(b.recordIntent(600, epc(0), tid(40), QString()), -1);
        QCOMPARE(b.status(), Journal::Status::Refused);
        QCOMPARE(b.recordIntent(601, epc(1), tid(41), QString()), -1);
        QCOMPARE(b.status(), Journal::Status::Refused);
    }

    // A pending row still takes its outcome: the rules hold settled rows, not the settling.
    void pendingRowIsSettled()
    {
        QFETCH_GLOBAL(QString, backend);
        const QString location = freshLocation();
        Journal a;
        QVERIFY2(fillJournal(a, location), qPrintable(a.errorText()));
        QString error;
        // The count is checked as well as the success, because a trigger can drop a change
        // silently: the statement would then report no error and 0 rows. Exactly one row, number
        // 2, has to change.
        int rows = -1;
        QVERIFY2(runSql(backend, location, QStringLiteral("tagmill"),
                        QStringLiteral("UPDATE tag_events SET result = 'void', attempts = 2 WHERE row_no = 2"), &error,
                        &rows),
                 qPrintable(error));
        QCOMPARE(rows, 1);
    }

    // Leases that lie outside the list, left by a hand past the rules or by an older station: every station
    // still gets its blocks of the list's rows and the dashboard still reads, counting none of them.
    void craftedLeasesStopNobody_data()
    {
        // Each text is the `values` argument of insertCraftedLease. There is one for each state a
        // lease can be left in here, with ends at 2147484000, 1034 and 5010, all past the list's
        // 1000 rows.
        QTest::addColumn<QString>("lease");
        QTest::newRow("held near 32 bits") << "2147483000, 1000, 'ghost', 'held'";
        QTest::newRow("done past the end") << "1024, 10, 'ghost', 'done'";
        QTest::newRow("released past the end") << "5000, 10, 'ghost', 'released'";
    }

    void craftedLeasesStopNobody()
    {
        QFETCH_GLOBAL(QString, backend);
        QFETCH(QString, lease);
        const QString location = freshLocation();
        {
            // This journal makes the schema and the row in lists that the inserted lease refers
            // to. It is closed again before the insert, which on SQLite drops and creates a
            // trigger in the same file.
            Journal maker;
            QVERIFY(maker.open(location, QStringLiteral("maker")));
            QVERIFY(maker.selectList(listA()));
        }
        QVERIFY(insertCraftedLease(backend, location, lease));
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()));
        QVERIFY(b.selectList(listA()));
        // Station A has to start at row 0 and station B right after A's ten rows, at 10. An
        // allotment that went on from the highest lease end would start at 1034 or 5010 instead,
        // or overflow with the first case, and would find no rows left in the list.
        const std::optional<Lease> first = a.takeLease(1000, 10);
        QVERIFY2(first, qPrintable(a.errorText()));
        QCOMPARE(first->firstRow, 0);
        const std::optional<Lease> second = b.takeLease(1000, 10);
        QVERIFY2(second, qPrintable(b.errorText()));
        QCOMPARE(second->firstRow, 10);
        // Taking a block is not enough; the station must also be able to record a tag in it. Row 3
        // lies in A's rows 0 to 9.
        QVERIFY2(a.recordIntent(3, epc(3), tid(3), QString()) >= 0, qPrintable(a.errorText()));

        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot snapshot;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), snapshot), qPrintable(progress.errorText()));
        // The stray lease's station may be listed or not, but it may not show held rows, since
        // none of its rows belongs to the list.
        for (const ProgressSnapshot::Station &s : snapshot.stations)
            QVERIFY2(s.name != QLatin1String("ghost") || s.heldRows == 0, qPrintable(QString::number(s.heldRows)));
    }

    // A heartbeat beyond a small skew ahead of the journal's clock counts as none: a station name whose
    // process on another host stamped 9999, or a clock hours fast, is taken again at once; one heard of a few
    // seconds ago is not.
    void futureHeartbeatCountsAsNone_data()
    {
        // -1 does not mean one second ago. It is the mark for the fixed stamp in the year 9999,
        // while the other values are seconds added to the present time.
        QTest::addColumn<qint64>("aheadSeconds");
        QTest::addColumn<bool>("taken");
        QTest::newRow("9999") << qint64(-1) << true;
        QTest::newRow("five hours ahead") << qint64(5 * 3600) << true;
        // A minute is already beyond the skew the journal allows, so this case keeps that
        // allowance from growing to 60 seconds or more.
        QTest::newRow("a minute ahead") << qint64(60) << true;
        // The counterpart to the others: a stamp five seconds old is a live station, and the name
        // must stay taken. Without it, an open that ignored heartbeats altogether would pass.
        QTest::newRow("a few seconds ago") << qint64(-5) << false;
    }

    void futureHeartbeatCountsAsNone()
    {
        QFETCH_GLOBAL(QString, backend);
        QFETCH(qint64, aheadSeconds);
        QFETCH(bool, taken);
        const QString location = freshLocation();
        {
            Journal maker;
            QVERIFY(maker.open(location, QStringLiteral("maker")));
        }
        // The stamp has the same form as the journal's own, UTC with milliseconds and a closing Z,
        // so the test differs from a real heartbeat in its time alone.
        const QString beat = aheadSeconds == -1 ? QStringLiteral("9999-12-31T23:59:59.000Z")
                                                : QDateTime::currentDateTimeUtc().addSecs(aheadSeconds).toString(
                                                      Qt::ISODateWithMs);
        // On a server the triggers have to be off for this insert, because they would put the
        // server's time in place of the given one, as timesAreTheServers shows. In an SQLite file
        // the row goes in as it stands and needs no setting beforehand.
        QVERIFY(runSql(backend, location, QStringLiteral("tagmill"),
                       QStringLiteral("INSERT INTO station_processes (station, process, host, pid, started,"
                                      " heartbeat_utc) VALUES ('far', 'p-far', 'another-host', 1, '1', '%1')")
                           .arg(beat),
                       nullptr, nullptr,
                       backend == QLatin1String("postgresql") ? QStringLiteral("SET session_replication_role = replica")
                                                               : QString()));
        Journal far;
        // When the name is free, open succeeds in spite of the row already there for 'far'. When
        // it is held, open fails with Refused, which marks a decision of the journal and not a
        // broken connection.
        QCOMPARE(far.open(location, QStringLiteral("far")), taken);
        if (!taken)
            QCOMPARE(far.status(), Journal::Status::Refused);
    }
};

// The SQLite file, opened defensively.
class TestJournalFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // Makes a complete journal with its list and closes it on return, so a test can change the
    // file from outside. The row that station A's open put in station_processes stays behind, and
    // foreignSchemaObjectsAreRefused counts it. An empty string means the journal could not be
    // made.
    QString madeJournal()
    {
        const QString path = m_dir->filePath(QStringLiteral("made.db"));
        Journal j;
        if (!j.open(path, QStringLiteral("A")) || !j.selectList(listA()))
            return QString();
        return path;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // A schema object the station did not make is refused before anything is written, and so is a rule of
    // the station's taken out or changed.
    void foreignSchemaObjectsAreRefused_data()
    {
        // `sql` is one statement or several parted by line breaks, and `named` is the object that
        // the refusal has to mention, so that whoever reads the message knows what to look for.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("named");
        // Fires just after a row becomes 'written' and turns it into 'failed', so the station
        // would take a used EPC for one it may use again. The later cases do no harm to rows and
        // are refused all the same.
        QTest::newRow("trigger that fails written rows")
            << "CREATE TRIGGER flip AFTER UPDATE ON tag_events WHEN NEW.result = 'written'"
               " BEGIN UPDATE tag_events SET result = 'failed' WHERE id = NEW.id; END"
            << "flip";
        QTest::newRow("trigger on a new intent")
            << "CREATE TRIGGER early AFTER INSERT ON tag_events BEGIN SELECT 1; END" << "early";
        QTest::newRow("view") << "CREATE VIEW rows_seen AS SELECT * FROM tag_events" << "rows_seen";
        // Here the named object is absent from the file. The open therefore has to look for each
        // rule it expects, and not only judge the objects it finds.
        QTest::newRow("rule taken out") << "DROP TRIGGER tag_events_final" << "tag_events_final";
        // The trigger keeps its name, table and event but does nothing. Comparing names would let
        // it through; only a comparison of the text finds it. The line break parts the two
        // statements.
        QTest::newRow("rule changed")
            << "DROP TRIGGER tag_events_kept\nCREATE TRIGGER tag_events_kept BEFORE DELETE ON tag_events"
               " BEGIN SELECT 1; END"
            << "tag_events_kept";
    }

    void foreignSchemaObjectsAreRefused()
    {
        QFETCH(QString, sql);
        QFETCH(QString, named);
        const QString path = madeJournal();
        QVERIFY(!path.isEmpty());
        // Qt's SQLite driver runs one statement per call, so the texts are split. The multi-line
        // literals above are joined by the compiler without line breaks and stay whole, including
        // the semicolons inside a trigger's body.
        for (const QString &statement : sql.split(QLatin1Char('\n')))
            QVERIFY2(runSql(QStringLiteral("sqlite"), path, QString(), statement), qPrintable(statement));
        Journal j;
        QVERIFY(!j.open(path, QStringLiteral("A")));
        QVERIFY2(j.errorText().contains(named), qPrintable(j.errorText()));
        // The only row is the one from making the journal, so the refused open has added no
        // process of its own.
        QCOMPARE(value(QStringLiteral("sqlite"), path, QStringLiteral("SELECT COUNT(*) FROM station_processes")),
                 QStringLiteral("1"));
    }

    // The path is a regular file or nothing: a device, a FIFO, a link to either or to nothing is refused and
    // nothing is made beside it; a link to a journal file is that file.
    void pathIsARegularFile_data()
    {
        // `kind` says what is placed at or behind the path, and the test picks its set-up by
        // comparing that text. A kind that is misspelt here would match no branch and open a plain
        // new path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("device") << "device" << false;
        QTest::newRow("link to a device") << "device link" << false;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to a FIFO") << "fifo link" << false;
        QTest::newRow("link to nothing") << "dangling" << false;
        QTest::newRow("link to a journal") << "journal link" << true;
    }

    void pathIsARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        // `path` is where a link is put. The FIFO and the device have names of their own in the
        // same temporary directory, so they and anything made beside them go when the directory
        // does.
        const QString path = m_dir->filePath(QStringLiteral("journal.db"));
        const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
        const QString device = m_dir->filePath(QStringLiteral("null"));
        QString target;
        if (kind.startsWith(QLatin1String("device"))) {
            // A device node of its own, so that whatever is made beside it is made here.
            if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("no device node can be made here (not root)");
        }
        if (kind == QLatin1String("device link"))
            target = device;
        // The prefix covers both the FIFO itself and the link to it, as "device" does above. The
        // `target` set afterwards is what tells a link case from a direct one.
        if (kind.startsWith(QLatin1String("fifo")))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("fifo link"))
            target = fifo;
        // The file gone.db is not created anywhere in the test. Opening such a link with the usual
        // create flag would make the file it points to, and the check after the open looks for
        // exactly that.
        if (kind == QLatin1String("dangling"))
            target = m_dir->filePath(QStringLiteral("gone.db"));
        if (kind == QLatin1String("journal link"))
            target = madeJournal();
        // The two direct kinds open the node itself; the link kinds open `path`, which the next
        // step makes a link to `target`. The link has to exist before the open, or a new journal
        // would be made at `path`.
        const QString opened = kind == QLatin1String("fifo") ? fifo : kind == QLatin1String("device") ? device : path;
        if (!target.isEmpty())
            QVERIFY(QFile::link(target, path));
        Journal j;
        QCOMPARE(j.open(opened, QStringLiteral("A")), opens);
        if (!opens) {
            QVERIFY(!j.errorText().isEmpty());
            QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("gone.db"))));
            // SQLite keeps its helper files under the database's name with these endings, and for
            // a link it uses the name of the file behind it. That is why the loop looks beside the
            // device and the FIFO, not beside `path`.
            for (const QString &beside : {device, fifo})
                for (const char *suffix : {"-journal", "-wal", "-shm"})
                    QVERIFY2(!QFile::exists(beside + QLatin1String(suffix)), suffix);
        } else {
            // A link to a real journal must give a working station and not merely an open that
            // reports success.
            QVERIFY(j.selectList(listA()));
        }
    }
};

// One role per station on a server, and the server's clock.
class TestJournalRoles : public QObject
{
    Q_OBJECT

    QString m_location;

    // Everything from the first '&' on is cut and a new user added, so the location needs a query
    // that begins with '?', of which only the first parameter survives. "line A" has a blank and
    // becomes line%20A: "x?p=1&user=y" turns into "x?p=1&user=line%20A".
    QString urlAs(const QString &role) const
    {
        return m_location.section(QLatin1Char('&'), 0, 0) + QStringLiteral("&user=")
               + QString::fromLatin1(QUrl::toPercentEncoding(role));
    }

private slots:
    void initTestCase()
    {
        // Roles are the cluster's: made once, as the README's set-up makes them.
        const QString made = server->psql(
            QStringLiteral("postgres"),
            QStringLiteral("CREATE ROLE tagmill_station NOLOGIN; CREATE ROLE tagmill_reader NOLOGIN;"
                           " CREATE ROLE journal_owner LOGIN; CREATE ROLE \"line A\" LOGIN IN ROLE tagmill_station;"
                           " CREATE ROLE \"line B\" LOGIN IN ROLE tagmill_station;"
                           " CREATE ROLE dashboard LOGIN IN ROLE tagmill_reader; SELECT 'made'"));
        // CREATE ROLE returns no rows, so the closing SELECT supplies the text to compare. The
        // station roles carry the very names of their stations, and they get their rights through
        // membership in tagmill_station, as dashboard does through tagmill_reader.
        QCOMPARE(made, QStringLiteral("made"));
    }

    // Each test a database of its own, owned by the owner role, whose first open makes the schema.
    void init()
    {
        // The counter is shared with the other classes, so the name is free on the server. It is
        // in lower case because PostgreSQL folds unquoted names, and the query on datname below
        // compares the exact text.
        const QString name = QStringLiteral("roles%1").arg(++databases);
        server->psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER journal_owner").arg(name));
        // This one check covers two failures: a database that was not made gives no row, and one
        // with another owner gives another name.
        QCOMPARE(server->psql(QStringLiteral("postgres"),
                              QStringLiteral("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '%1'").arg(name)),
                 QStringLiteral("journal_owner"));
        m_location = server->url(name);
        // The owner has to open the database first, since a station's role may not create tables.
        // The object goes out of scope here, so the owner is no longer connected as a station when
        // the test begins.
        Journal owner;
        QVERIFY2(owner.open(urlAs(QStringLiteral("journal_owner")), QStringLiteral("journal_owner")),
                 qPrintable(owner.errorText()));
    }

    // What one station's role may not do to another's rows or to the journal: each refused or changing
    // nothing, the journal as it was.
    void stationRoleKeepsToItsOwn_data()
    {
        // Every statement runs as the role "line A" against the state that the test sets up: line
        // A has a written row 0, line B has a pending row 10, and each has a lease, a process and
        // a status row.
        QTest::addColumn<QString>("sql");
        QTest::newRow("settle another's pending row") << "UPDATE tag_events SET result = 'void' WHERE station = 'line B'";
        QTest::newRow("fail its own written row")
            << "UPDATE tag_events SET result = 'failed' WHERE station = 'line A' AND result = 'written'";
        QTest::newRow("record as another")
            << "INSERT INTO tag_events (utc, station, list_id, row_no, epc, result) SELECT 'x', 'line B', id, 700, '"
                   + epc(700) + "', 'pending' FROM lists";
        QTest::newRow("release another's lease") << "UPDATE leases SET state = 'released' WHERE station = 'line B'";
        QTest::newRow("take another's lease") << "UPDATE leases SET station = 'line A' WHERE station = 'line B'";
        QTest::newRow("take another's name") << "UPDATE station_processes SET process = 'x' WHERE station = 'line B'";
        QTest::newRow("beat for another") << "UPDATE station_status SET alarm = 'x' WHERE station = 'line B'";
        QTest::newRow("delete events") << "DELETE FROM tag_events";
        QTest::newRow("delete leases") << "DELETE FROM leases";
        QTest::newRow("delete a process") << "DELETE FROM station_processes";
        QTest::newRow("truncate") << "TRUNCATE tag_events";
        QTest::newRow("drop a table") << "DROP TABLE leases";
        QTest::newRow("turn the rules off") << "ALTER TABLE tag_events DISABLE TRIGGER ALL";
        QTest::newRow("row security off") << "ALTER TABLE tag_events DISABLE ROW LEVEL SECURITY";
        QTest::newRow("a table of its own") << "CREATE TABLE mine (x INTEGER)";
        QTest::newRow("rename a list") << "UPDATE lists SET list_key = 'other'";
        QTest::newRow("grant itself") << "SELECT tagmill_grant_roles()";
    }

    void stationRoleKeepsToItsOwn()
    {
        QFETCH(QString, sql);
        const QString pg = QStringLiteral("postgresql");
        Journal a, b;
        QVERIFY2(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")), qPrintable(a.errorText()));
        QVERIFY2(b.open(urlAs(QStringLiteral("line B")), QStringLiteral("line B")), qPrintable(b.errorText()));
        // The order gives line A rows 0 to 9 and line B rows 10 to 19, which is why the intent for
        // row 10 below falls in line B's own lease.
        QVERIFY(a.selectList(listA()) && b.selectList(listA()));
        QVERIFY(a.takeLease(1000, 10) && b.takeLease(1000, 10));
        // These calls create the station_status rows. Without line B's row, the statement that
        // beats for another would change nothing for want of a target, and the test would show
        // nothing.
        a.recordStationStatus(StationState::Writing, QString());
        b.recordStationStatus(StationState::Writing, QString());
        const qint64 mine = a.recordIntent(0, epc(0), tid(0), QString());
        QVERIFY2(mine >= 0, qPrintable(a.errorText()));
        QVERIFY(a.recordOutcome(mine, TagResult::Written, 1, epc(0)));
        QVERIFY2(b.recordIntent(10, epc(10), tid(10), QString()) >= 0, qPrintable(b.errorText()));
        // The fingerprint does not cover station_status, so line B's alarm is read in addition.
        // Both reads are made as the superuser, who sees the rows of every station whatever row
        // security hides from line A.
        const QString before = fingerprint(pg, m_location) + value(pg, m_location, QStringLiteral("SELECT alarm FROM station_status WHERE station = 'line B'"));
        int rows = -1;
        QString error;
        const bool ran = runSql(pg, m_location, QStringLiteral("line A"), sql, &error, &rows);
        // A refusal can take two forms. Missing rights or a trigger make the statement fail,
        // whereas row security hides the other station's rows, so that an UPDATE succeeds and
        // changes 0 of them. Both are accepted; one changed row is not.
        QVERIFY2(!ran || rows <= 0, qPrintable(QStringLiteral("%1 rows changed").arg(rows)));
        QCOMPARE(fingerprint(pg, m_location) + value(pg, m_location, QStringLiteral("SELECT alarm FROM station_status WHERE station = 'line B'")), before);
        // The three checks from here on cover changes to the schema, which leave every row as it
        // was and so do not show in the fingerprint.
        QCOMPARE(value(pg, m_location, QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'mine'")),
                 QStringLiteral("0"));
        // In pg_trigger, tgenabled is 'D' for a trigger that has been disabled. The count must be
        // 0 after each statement, not only after the one that tries to disable them.
        QCOMPARE(value(pg, m_location,
                       QStringLiteral("SELECT COUNT(*) FROM pg_trigger WHERE tgrelid = 'tag_events'::regclass AND tgenabled = 'D'")),
                 QStringLiteral("0"));
        QCOMPARE(value(pg, m_location, QStringLiteral("SELECT relrowsecurity FROM pg_class WHERE relname = 'tag_events'")),
                 QStringLiteral("true"));
    }

    // A station's role works as the station of its name only; releasing another station is the owner's.
    void stationRoleIsItsStation()
    {
        // The connection's role is line A while the station asks to be line B. The refusal has to
        // name the role, so that an operator can see which half of the settings does not match.
        Journal wrong;
        QVERIFY(!wrong.open(urlAs(QStringLiteral("line A")), QStringLiteral("line B")));
        QVERIFY2(wrong.errorText().contains(QLatin1String("line A")), qPrintable(wrong.errorText()));
        Journal a, b;
        QVERIFY(b.open(urlAs(QStringLiteral("line B")), QStringLiteral("line B")));
        QVERIFY(b.selectList(listA()) && b.takeLease(1000, 10));
        QVERIFY(b.recordIntent(0, epc(0), tid(0), QString()) >= 0);
        // Line B closes with rows 0 to 9 still held and row 0 pending. Closing gives nothing back,
        // so the block stays with it until somebody releases it.
        b.close();
        QVERIFY(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")));
        QVERIFY(a.selectList(listA()));
        // -1 is the refusal, as opposed to 0, which would read as nothing to release. The Refused
        // status tells it from a failed connection.
        QCOMPARE(a.releaseLeases(QStringLiteral("line B")), -1);
        QCOMPARE(a.status(), Journal::Status::Refused);
        Journal owner;
        QVERIFY(owner.open(urlAs(QStringLiteral("journal_owner")), QStringLiteral("journal_owner")));
        QVERIFY(owner.selectList(listA()));
        // The result counts leases, not rows: line B held one block of ten, so it is 1.
        QCOMPARE(owner.releaseLeases(QStringLiteral("line B")), 1);
        // Its untried rows go to the next station that asks.
        const std::optional<Lease> taken = a.takeLease(1000, 10);
        QVERIFY2(taken, qPrintable(a.errorText()));
        // Line A is given the released block from its first row. Had the release done nothing,
        // line A's block would have begun at 10, behind the rows 0 to 9 still held by line B.
        QCOMPARE(taken->firstRow, 0);
    }

    // The dashboard's and the exports' role reads everything and writes nothing.
    void readerRoleOnlyReads_data()
    {
        // The insert uses the station name 'dashboard', the role's own name, so it cannot be
        // refused for posing as another station. It has to fail because this role may not write.
        QTest::addColumn<QString>("sql");
        QTest::newRow("insert") << "INSERT INTO station_status (station, state, updated_utc) VALUES ('dashboard', 'idle', 'x')";
        QTest::newRow("update") << "UPDATE tag_events SET result = 'failed'";
        QTest::newRow("delete") << "DELETE FROM leases";
        QTest::newRow("schema") << "CREATE TABLE mine (x INTEGER)";
    }

    void readerRoleOnlyReads()
    {
        QFETCH(QString, sql);
        const QString pg = QStringLiteral("postgresql");
        Journal a;
        QVERIFY(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")));
        QVERIFY(a.selectList(listA()) && a.takeLease(1000, 10));
        QVERIFY(a.recordIntent(0, epc(0), tid(0), QString()) >= 0);
        const QString before = fingerprint(pg, m_location);
        // Stricter than for a station's role: the statement itself must fail, and succeeding with
        // 0 rows changed does not pass.
        QVERIFY(!runSql(pg, m_location, QStringLiteral("dashboard"), sql));
        QCOMPARE(fingerprint(pg, m_location), before);
        JournalProgress progress;
        // The same role that was refused now reads the progress, which shows that it has the
        // rights the dashboard needs. The one cell with one pending row is line A's intent for row
        // 0.
        QVERIFY2(progress.open(urlAs(QStringLiteral("dashboard"))), qPrintable(progress.errorText()));
        ProgressSnapshot snapshot;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), snapshot), qPrintable(progress.errorText()));
        QCOMPARE(snapshot.cells.size(), 1);
        QCOMPARE(snapshot.cells.first().counts.pending, qint64(1));
    }

    // Times on a server are the server's, whatever a station sends: an event, a heartbeat, a lease, a beat.
    void timesAreTheServers_data()
    {
        // `sql` sends a false time as line A, and `read` fetches what was stored for that row.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("read");
        QTest::newRow("event")
            << "INSERT INTO tag_events (utc, station, list_id, row_no, epc, result) SELECT '9999-12-31T00:00:00.000Z',"
               " 'line A', id, 5, '" + epc(5) + "', 'pending' FROM lists"
            << "SELECT utc FROM tag_events WHERE row_no = 5";
        QTest::newRow("heartbeat") << "UPDATE station_processes SET heartbeat_utc = '9999-12-31T00:00:00.000Z'"
                                      " WHERE station = 'line A'"
                                   << "SELECT heartbeat_utc FROM station_processes WHERE station = 'line A'";
        // A stamp in the past is tried as well as one in the future. A rule that only capped times
        // at the server's present would pass the case above and fail here.
        QTest::newRow("heartbeat hours slow") << "UPDATE station_processes SET heartbeat_utc = '2020-01-01T00:00:00.000Z'"
                                                 " WHERE station = 'line A'"
                                              << "SELECT heartbeat_utc FROM station_processes WHERE station = 'line A'";
        QTest::newRow("lease") << "UPDATE leases SET taken_utc = '9999-12-31T00:00:00.000Z' WHERE station = 'line A'"
                               << "SELECT taken_utc FROM leases WHERE station = 'line A'";
        QTest::newRow("status") << "UPDATE station_status SET updated_utc = '9999-12-31T00:00:00.000Z'"
                                   " WHERE station = 'line A'"
                                << "SELECT updated_utc FROM station_status WHERE station = 'line A'";
    }

    void timesAreTheServers()
    {
        QFETCH(QString, sql);
        QFETCH(QString, read);
        const QString pg = QStringLiteral("postgresql");
        Journal a;
        // These calls make the rows that the statements update: the open gives the process,
        // takeLease the lease and recordStationStatus the status. The event case inserts its own
        // row 5, inside the lease of rows 0 to 9.
        QVERIFY(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")));
        QVERIFY(a.selectList(listA()) && a.takeLease(1000, 10));
        a.recordStationStatus(StationState::Writing, QString());
        QString error;
        // The statement must succeed. The server replaces the false time and does not reject the
        // station that sent it, so a station with a wrong clock can go on working.
        QVERIFY2(runSql(pg, m_location, QStringLiteral("line A"), sql, &error), qPrintable(error));
        const QDateTime stored = QDateTime::fromString(value(pg, m_location, read), Qt::ISODateWithMs);
        // The server's clock is asked, not the test's, and in the form the journal stores. It is
        // read after the stored time, so the two differ by the moments between; 60 seconds leave
        // room for a slow machine, while the false stamps are years away.
        const QDateTime serverNow = QDateTime::fromString(
            value(pg, m_location, QStringLiteral("SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC',"
                                                 " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")),
            Qt::ISODateWithMs);
        QVERIFY(stored.isValid() && serverNow.isValid());
        QVERIFY2(qAbs(stored.secsTo(serverNow)) < 60, qPrintable(stored.toString(Qt::ISODateWithMs)));
    }

    // tagwriter says so too, every time it connects.
    void tagwriterTellsOfTheServer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The URL holds "line%20A", in which QString would take %20 for a place marker if another
        // arg() followed. With this single arg() the inserted text is not looked at again.
        config.write(QStringLiteral("[Journal]\nurl=%1\nstation=line A\n").arg(urlAs(QStringLiteral("line A"))).toUtf8());
        config.close();
        // The program is started twice as a new process against the same journal, so a warning
        // given only when the journal is first used would fail the second round. It finds
        // config.ini through its working directory.
        for (int start = 0; start < 2; ++start) {
            QProcess tagwriter;
            tagwriter.setWorkingDirectory(dir.path());
            tagwriter.start(QStringLiteral(TAGWRITER_EXE), {QStringLiteral("--release"), QStringLiteral("line A")});
            QVERIFY(tagwriter.waitForFinished(60000));
            const QString err = QString::fromUtf8(tagwriter.readAllStandardError());
            // The warning may not turn into a failure: the release has to end with code 0 both
            // times, also in the second round, when the first has already done the work.
            QCOMPARE(tagwriter.exitCode(), 0);
            QVERIFY2(err.contains(QLatin1String("warning")) && err.contains(QLatin1String("fsync is off")), qPrintable(err));
        }
    }

    // A server that would lose its last commits in a power cut is said so at every open; one that keeps them
    // is not.
    void serverWithoutFsyncIsTold()
    {
        Journal a;
        QVERIFY(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")));
        // The server shared by the tests runs with fsync off, which is what makes the warning due.
        // It is read again after a close and a new open of the same object, as the text must not
        // be used up by the first.
        QVERIFY2(a.serverWarning().contains(QLatin1String("fsync")), qPrintable(a.serverWarning()));
        a.close();
        QVERIFY(a.open(urlAs(QStringLiteral("line A")), QStringLiteral("line A")));
        QVERIFY(a.serverWarning().contains(QLatin1String("fsync")));

        // A second server of the test's own, as the shared one cannot give the other answer. The
        // extra setting has to be in place before start. The empty warning shows that the text
        // depends on the server's setting and is not fixed.
        PgServer careful;
        careful.setExtraConfig(QStringLiteral("fsync = on\n"));
        QVERIFY2(careful.start(), qPrintable(careful.errorText()));
        QVERIFY(careful.createDatabase(QStringLiteral("kept")));
        Journal b;
        QVERIFY2(b.open(careful.url(QStringLiteral("kept")), QStringLiteral("B")), qPrintable(b.errorText()));
        QCOMPARE(b.serverWarning(), QString());
    }
};


// The documents made from the journal: who wrote what, writes by hand as what they are, what is no tag of the
// list left out and counted, spans in the journal's own order.
class TestJournalExports : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // As in TestJournalRules, this depends on the backend of the current run and is called once in
    // each test.
    QString freshLocation()
    {
        QFETCH_GLOBAL(QString, backend);
        return freshJournalLocation(backend, *m_dir, server, databases);
    }

    // A written event put in as a hand past the rules would: its time and row as given.
    bool insertWritten(const QString &location, int row, const QString &utc, const QString &station = QStringLiteral("C"))
    {
        QFETCH_GLOBAL(QString, backend);
        const bool pg = backend == QLatin1String("postgresql");
        QString error;
        // The row is 'written' from the start, with no intent or outcome before it. On a server
        // the triggers are off so that the given time and station stay as they are. One event goes
        // in for each row of lists, so a list must have been selected before. The first arg()
        // fills both texts at once; the row and its EPC follow.
        const bool done = runSql(backend, location, QStringLiteral("tagmill"),
                                 QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, result)"
                                                " SELECT '%1', '%2', id, %3, '%4', 'written' FROM lists")
                                     .arg(utc, station)
                                     .arg(row)
                                     .arg(epc(row)),
                                 &error, nullptr, pg ? QStringLiteral("SET session_replication_role = replica") : QString());
        if (!done)
            qWarning("%s", qPrintable(error));
        return done;
    }

    // Writes the export to memory and reads the finished document back, so the tests judge what a
    // receiver would get. A failed export gives an empty list, which the size checks in the tests
    // catch, with the reason printed as a warning. The counts of what was left out come back
    // through `result`.
    static QList<Epcis::Event> exported(Journal &journal, const JournalEpcis::Scope &scope, const Epcis::Place &place,
                                        Epcis::ExportResult &result)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        if (!Epcis::exportEvents(journal, scope, Epcis::Format::JsonLd, place, &buffer, result, error)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        QStringList faults;
        const epcisdoc::Document doc = epcisdoc::readJson(buffer.data(), faults);
        if (!faults.isEmpty())
            qWarning("%s", qPrintable(faults.join(QLatin1Char('\n'))));
        return doc.events;
    }

    // A null string means that the export failed; the two counters are then not to be relied on.
    static QString csvOf(Journal &journal, qint64 &rows, qint64 &leftOut)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!journal.exportCsv(&buffer, &rows, &leftOut))
            return QString();
        return QString::fromUtf8(buffer.data());
    }

private slots:
    void initTestCase_data() { addJournalBackends(); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Every event names the place of the station that wrote it, whichever station exports; an event of a
    // station that recorded no place names that station, never the exporter.
    void eventsNameTheirWritersPlace()
    {
        const QString location = freshLocation();
        const QString pointA = QStringLiteral("urn:epc:id:sgln:0614141.00777.0");
        const QString pointB = QStringLiteral("urn:epc:id:sgln:0614141.00888.0");
        const QString whereB = QStringLiteral("urn:epc:id:sgln:0614141.00888.1");
        Journal a, b;
        // Station A gives a read point only and station B a business location as well, so the test
        // can tell an absent location from one taken from another station.
        a.recordPlace(pointA, QString());
        b.recordPlace(pointB, whereB);
        QVERIFY(a.open(location, QStringLiteral("A")) && b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()) && b.selectList(listA()));
        QVERIFY(a.takeLease(1000, 10) && b.takeLease(1000, 10));
        const qint64 ofA = a.recordIntent(0, epc(0), tid(0), QString());
        const qint64 ofB = b.recordIntent(10, epc(10), tid(10), QString());
        QVERIFY(a.recordOutcome(ofA, TagResult::Written, 1, epc(0)) && b.recordOutcome(ofB, TagResult::Written, 1, epc(10)));
        // Station C has an event in the journal but never opened it, so no place is recorded for
        // it.
        QVERIFY(insertWritten(location, 20, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)));

        // This is the place of the exporting station. It must not turn up on the events of B or C,
        // even though it is the only place handed to the export.
        Epcis::Place place;
        place.readPoint = pointA;
        place.station = QStringLiteral("A");
        Epcis::ExportResult result;
        const QList<Epcis::Event> events = exported(a, JournalEpcis::Scope(), place, result);
        // The events come in the order they were recorded: A's, B's, then C's. For C the read
        // point is made from the station's name, and no business location is given.
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].readPoint, pointA);
        QVERIFY(events[0].bizLocation.isEmpty());
        QCOMPARE(events[1].readPoint, pointB);
        QCOMPARE(events[1].bizLocation, whereB);
        QCOMPARE(events[2].readPoint, Epcis::stationReadPoint(QStringLiteral("C")));
        QVERIFY(events[2].bizLocation.isEmpty());
    }

    // An EPC written by hand into a tag is in the CSV and the EPCIS export, as written by hand; one the reader
    // did not confirm is in the CSV as what it is, and no commissioning.
    void writesByHandAreExported()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")) && a.selectList(listA()));
        const qint64 cycle = a.recordIntent(0, epc(0), tid(0), QString());
        QVERIFY(a.recordOutcome(cycle, TagResult::Written, 1, epc(0)));
        // The two writes by hand take serials 700 and 701, well away from the cycle's row 0, so
        // that each can be found in the output by its EPC. The second is reported as not
        // confirmed.
        const qint64 hand = a.recordManualWrite(epc(700), QString(), 700);
        QVERIFY(hand >= 0 && a.recordManualOutcome(hand, true));
        const qint64 missed = a.recordManualWrite(epc(701), QString(), 701);
        QVERIFY(missed >= 0 && a.recordManualOutcome(missed, false));

        // Starts at -1 so that the 0 expected below can only have been set by the export.
        qint64 rows = 0, leftOut = -1;
        const QString csv = csvOf(a, rows, leftOut);
        QCOMPARE(rows, qint64(3));
        QCOMPARE(leftOut, qint64(0));
        const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // One header line and three rows, in the order they were recorded. The commas around the
        // searched words make them match a whole field and not part of a name.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[2].contains(epc(700)) && lines[2].contains(QLatin1String(",written,")) && lines[2].contains(QLatin1String(",hand,")), qPrintable(lines[2]));
        QVERIFY2(lines[3].contains(epc(701)) && lines[3].contains(QLatin1String(",failed,")) && lines[3].contains(QLatin1String(",hand,")), qPrintable(lines[3]));
        // written_by, before the list's name.
        QVERIFY2(lines[1].contains(QLatin1String(",station,")), qPrintable(lines[1]));

        Epcis::ExportResult result;
        const QList<Epcis::Event> events = exported(a, JournalEpcis::Scope(), Epcis::Place(), result);
        // The CSV has three rows but EPCIS has two events: the unconfirmed write put no EPC into
        // circulation, so it is not reported as a commissioning.
        QCOMPARE(events.size(), 2);
        QVERIFY(events[0].writtenBy.isEmpty());
        QVERIFY(events[1].epc.endsWith(QString::number(700)) || events[1].epc.contains(epc(700)));
        QCOMPARE(events[1].writtenBy, QStringLiteral("hand"));
        // The two events come from different tables, tag_events and manual_writes, whose row ids
        // may be equal. The event id has to tell them apart nonetheless, or a receiver would take
        // the second for a repeat of the first.
        QVERIFY(events[1].eventId != events[0].eventId);
    }

    // A row outside the list and a time that is none are no tag of the list: left out of both exports, and
    // counted.
    void noTagOfTheListIsLeftOut_data()
    {
        // `utc` is a small notation: empty means now, a leading plus means that many seconds from
        // now, and other text is stored as it stands. `outside` says which of the two counters has
        // to rise.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<bool>("outside");
        // The time is a good one here, and in the other cases the row is inside the list, so each
        // case has a single reason for being left out.
        QTest::newRow("row past the list") << 5000 << QString() << true;
        QTest::newRow("time in 9999") << 5 << "9999-12-31T23:59:59.000Z" << false;
        QTest::newRow("time an hour ahead") << 6 << "+3600" << false;
        QTest::newRow("no time") << 7 << "yesterday" << false;
    }

    void noTagOfTheListIsLeftOut()
    {
        QFETCH(int, row);
        QFETCH(QString, utc);
        QFETCH(bool, outside);
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")) && a.selectList(listA()));
        const qint64 real = a.recordIntent(0, epc(0), tid(0), QString());
        QVERIFY(a.recordOutcome(real, TagResult::Written, 1, epc(0)));
        const QString time = utc.isEmpty()             ? QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)
                             : utc.startsWith(QLatin1Char('+')) ? QDateTime::currentDateTimeUtc().addSecs(utc.toInt()).toString(Qt::ISODateWithMs)
                                                         : utc;
        // The row goes in under station A, the exporter's own name, so it is not left out for
        // being another station's.
        QVERIFY(insertWritten(location, row, time, QStringLiteral("A")));

        qint64 rows = 0, leftOut = -1;
        const QString csv = csvOf(a, rows, leftOut);
        // Of the two written events one is exported and one counted as left out. Together they
        // account for both, so nothing drops out unnoticed.
        QCOMPARE(rows, qint64(1));
        QCOMPARE(leftOut, qint64(1));
        QVERIFY(!csv.contains(epc(row)));
        Epcis::ExportResult result;
        // The export is made once for the selected list and once without that limit. The journal
        // has one list, so both have to give the same event and the same counts.
        for (bool selected : {true, false}) {
            JournalEpcis::Scope scope;
            scope.selectedList = selected;
            const QList<Epcis::Event> events = exported(a, scope, Epcis::Place(), result);
            QCOMPARE(events.size(), 1);
            QCOMPARE(result.events, qint64(1));
            // Exactly one counter is 1 and the other 0, so an event is counted under one reason
            // and not twice.
            QCOMPARE(result.leftOut.outsideList, qint64(outside ? 1 : 0));
            QCOMPARE(result.leftOut.badTime, qint64(outside ? 0 : 1));
            QVERIFY(result.text().contains(QString::number(1)));
        }
    }

    // The dashboard counts the tags of a list's rows alone: written events outside the list are in no count,
    // rate or chart.
    void dashboardCountsOnlyTheList()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")) && a.selectList(listA()));
        for (int row : {0, 1}) {
            const qint64 id = a.recordIntent(row, epc(row), tid(row), QString());
            QVERIFY(a.recordOutcome(id, TagResult::Written, 1, epc(row)));
        }
        // Five events in rows 2000 to 2004, past the list's 1000 rows but with present times, so
        // only their rows can keep them out of the counts.
        for (int row = 2000; row < 2005; ++row)
            QVERIFY(insertWritten(location, row, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  QStringLiteral("A")));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        for (int read = 0; read < 2; ++read) { // the first read, then the counts kept
            ProgressSnapshot s;
            QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
            QCOMPARE(s.lists.size(), 1);
            QCOMPARE(s.lists.first().counts.written, qint64(2));
            // 1000 rows less the 2 written ones. If the five strays were counted this would be
            // 993, and the written count would be 7.
            QCOMPARE(s.lists.first().remaining, qint64(998));
            QCOMPARE(s.lists.first().writtenLastRate, qint64(2));
            QCOMPARE(s.stations.size(), 1);
            QCOMPARE(s.stations.first().counts.written, qint64(2));
            qint64 charted = 0;
            // The chart is kept by the minute, and the two events may fall into neighbouring
            // minutes. Adding up the bars makes the check independent of where the minute turns.
            for (qint64 n : s.stations.first().perMinute)
                charted += n;
            QCOMPARE(charted, qint64(2));
        }
    }

    // An event stamped far ahead keeps no station writing, and is no last event.
    void futureEventKeepsNoStationWriting()
    {
        const QString location = freshLocation();
        {
            Journal maker;
            QVERIFY(maker.open(location, QStringLiteral("maker")) && maker.selectList(listA()));
        }
        // Station F exists only through this event: it has not opened the journal and has no
        // process or status. Whatever state the dashboard shows for it has to be worked out from
        // the event.
        QVERIFY(insertWritten(location, 3, QStringLiteral("9999-12-31T23:59:59.000Z"), QStringLiteral("F")));
        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc(), s), qPrintable(progress.errorText()));
        // The flag keeps the loop from passing when F is not listed at all, since the checks
        // inside would then not run.
        bool found = false;
        for (const ProgressSnapshot::Station &station : s.stations) {
            if (station.name != QLatin1String("F"))
                continue;
            found = true;
            QVERIFY2(station.state != QLatin1String("writing"), qPrintable(station.state));
            QVERIFY(!station.lastEventUtc.isValid());
        }
        QVERIFY(found);
        // A rate that only looked for events later than some moment would count this one for ever;
        // the window needs an end as well as a beginning.
        QCOMPARE(s.lists.first().writtenLastRate, qint64(0));
    }

    // A station not heard of while it was at work shows no contact, with the rows it holds and the tag it has
    // in hand; one that stopped with nothing held is idle.
    void unheardStationHasNoContact()
    {
        const QString location = freshLocation();
        Journal a, b;
        // Station A takes rows 0 to 9, writes row 0 and leaves row 1 pending, so it is at work
        // when last heard of. Station B writes one row outside any lease and reports itself idle.
        QVERIFY2(a.open(location, QStringLiteral("A")) && a.selectList(listA()) && a.takeLease(1000, 10), qPrintable(a.errorText()));
        const qint64 done = a.recordIntent(0, epc(0), tid(0), QString());
        QVERIFY(a.recordOutcome(done, TagResult::Written, 1, epc(0)));
        QVERIFY(a.recordIntent(1, epc(1), tid(1), QString()) >= 0);
        QVERIFY(a.recordStationStatus(StationState::Writing, QString()));
        QVERIFY(b.open(location, QStringLiteral("B")) && b.selectList(listA()));
        const qint64 other = b.recordIntent(500, epc(500), tid(500), QString());
        QVERIFY(b.recordOutcome(other, TagResult::Written, 1, epc(500)));
        QVERIFY(b.recordStationStatus(StationState::Idle, QString()));

        JournalProgress progress;
        QVERIFY(progress.open(location));
        ProgressSnapshot s;
        QVERIFY(progress.read(QDateTime::currentDateTimeUtc(), s));
        QCOMPARE(s.stations.size(), 2);
        QCOMPARE(s.stations[0].state, QStringLiteral("writing"));
        // The present time is an argument of read, so the test moves 61 seconds ahead without
        // waiting. Nothing in the journal changes between the two reads; only the age of the
        // heartbeats does.
        QVERIFY2(progress.read(QDateTime::currentDateTimeUtc().addSecs(61), s), qPrintable(progress.errorText()));
        QCOMPARE(s.stations[0].name, QStringLiteral("A"));
        QCOMPARE(s.stations[0].state, QStringLiteral("nocontact"));
        // Ten rows in the block, less the written row 0 and the pending row 1, leave 8. The
        // pending tag is shown separately as the one in hand.
        QCOMPARE(s.stations[0].heldRows, qint64(8));
        QCOMPARE(s.stations[0].pendingEpc, epc(1));
        QCOMPARE(s.stations[1].name, QStringLiteral("B"));
        // Station B has been silent just as long, but it holds no rows and has no tag in hand, so
        // its silence is no cause for alarm.
        QCOMPARE(s.stations[1].state, QStringLiteral("idle"));
        QVERIFY(s.stations[1].pendingEpc.isEmpty());
    }

    // A clock stepped back between two events: a span from the first event's time holds every event recorded
    // after it, and a span up to a later time ends where the journal reached that time.
    void spansFollowTheJournalsOrder()
    {
        const QString location = freshLocation();
        {
            Journal maker;
            QVERIFY(maker.open(location, QStringLiteral("A")) && maker.selectList(listA()));
        }
        // An hour back, so that the latest stamp, t + 120 seconds, is still in the past. Stamps
        // ahead of the clock would be left out as bad times and not show how spans work.
        const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QVERIFY(insertWritten(location, 1, t.toString(Qt::ISODateWithMs), QStringLiteral("A")));
        // Stepped back an hour, then on.
        QVERIFY(insertWritten(location, 2, t.addSecs(-3600).toString(Qt::ISODateWithMs), QStringLiteral("A")));
        // The journal's order is now row 1 at t, row 2 at t - 3600, row 3 at t + 60 and row 4 at t
        // + 120 seconds.
        QVERIFY(insertWritten(location, 3, t.addSecs(60).toString(Qt::ISODateWithMs), QStringLiteral("A")));
        QVERIFY(insertWritten(location, 4, t.addSecs(120).toString(Qt::ISODateWithMs), QStringLiteral("A")));
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")) && a.selectList(listA()));
        // Turns the exported events back into row numbers by their EPC, in the document's order,
        // so the comparisons below check the order as well as the choice.
        auto rowsOf = [&](const JournalEpcis::Scope &scope) {
            Epcis::ExportResult result;
            QStringList out;
            for (const Epcis::Event &e : exported(a, scope, Epcis::Place(), result))
                for (int row = 1; row <= 4; ++row)
                    if (e.epc == Epcis::epcUri(epc(row)))
                        out << QString::number(row);
            return out;
        };
        JournalEpcis::Scope scope;
        // The span begins at the first event that has reached t, which is row 1, and takes what
        // was recorded after it. Row 2 is in, although its own stamp is an hour before t.
        scope.from = t;
        QCOMPARE(rowsOf(scope), (QStringList{"1", "2", "3", "4"}));
        // The end is t + 90: row 3 at t + 60 is still in, and row 4 at t + 120 is the first to
        // pass it, so the span stops before row 4.
        scope.to = t.addSecs(90);
        QCOMPARE(rowsOf(scope), (QStringList{"1", "2", "3"}));
        // The first event at or after t + 30 is row 3. Row 2 was recorded before that one and
        // stays out, as does row 4 because the end still holds.
        scope.from = t.addSecs(30);
        QCOMPARE(rowsOf(scope), (QStringList{"3"}));
    }
};

int main(int argc, char **argv)
{
    // Qt needs the application object to find its plugins, the database drivers among them, so it
    // comes before the driver check.
    QCoreApplication app(argc, argv);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        std::fprintf(stderr, "Qt's PostgreSQL driver is missing: install libqt6sql6-psql\n");
        return 1;
    }
    // Declared in main so that the server outlives every test class; it is stopped when main
    // returns. Without a server nothing is run and the exit code is 1.
    PgServer pg;
    if (!pg.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(pg.errorText()));
        return 1;
    }
    server = &pg;
    int status = 0;
    {
        // Each class has a block of its own, so its last temporary directory is removed before the
        // next class starts.
        TestJournalRules test;
        // qExec returns the number of failed tests. Joining the results with OR keeps the status
        // nonzero once one class has failed, while the later classes still run.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestJournalFile test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestJournalRoles test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestJournalExports test;
        status |= QTest::qExec(&test, argc, argv);
    }
    // Cleared while `pg` still exists, so the global pointer does not outlive the object it points
    // to.
    server = nullptr;
    return status;
}

#include "tst_journalrules.moc"
