// The write journal on a shared PostgreSQL server the test starts itself, beside the
// SQLite file: the same rules on both, the URL forms, and the range leases that let
// several stations share one list.
#include "epcis/epcisexport.h"
#include "journal/journal.h"
#include "journal/journalepcis.h"
#include "journal/journalsql.h"
#include "journalcsv.h"
#include "journalrows.h"
#include "mainwindow/mainwindow.h"
#include "pgserver.h"
#include "qtsupport.h"
#include "station/epclistmodel.h"
#include "windowhelpers.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

using namespace JournalRows;

// Shared by both test classes: the initTestCase of each one assigns it, and its cleanupTestCase
// deletes the server and sets the pointer back to null. The classes run one after the other in
// main, so the second starts a server of its own. In the child process it stays null, as
// stationChild() gets its location from the environment.
PgServer *server = nullptr;

// Every migration, applied once: "1,2,...".
QString allVersions()
{
    // The text has to equal what string_agg returns in createsMigratesAndReopens(): ascending
    // numbers, commas, no spaces. With a latest version of 3 that is "1,2,3"; a skipped or
    // repeated migration changes the string.
    QStringList versions;
    for (int v = 1; v <= JournalSql::latestVersion(); ++v)
        versions << QString::number(v);
    return versions.join(QLatin1Char(','));
}

// Switch and argument in one: when the variable is not empty, main runs stationChild() with its
// value as the journal location instead of the tests. An empty value counts as not set.
const char kChildEnv[] = "TAGMILL_JOURNALPG_CHILD";

// Another process at work as station "twin": it holds a block and has a write in hand until it is killed.
int stationChild(const QString &location)
{
    // The calls build on each other and stop at the first that fails, so errorText() belongs to
    // that call. The parent then sees no "recorded " line and its test fails with what it got
    // instead.
    Journal journal;
    if (!journal.open(location, QStringLiteral("twin")) || !journal.selectList(listA()) || !journal.takeLease(1000, 10)) {
        std::fprintf(stderr, "child: %s\n", qPrintable(journal.errorText()));
        return 2;
    }
    // Row 0 lies in the block just taken, the first ten rows of a fresh journal. No outcome
    // follows, so the event is still pending when the process is killed, which is what the parent
    // looks for.
    const qint64 id = journal.recordIntent(0, epc(0), tid(0), QString());
    if (id < 0) {
        std::fprintf(stderr, "child: %s\n", qPrintable(journal.errorText()));
        return 2;
    }
    // oneLiveProcessPerStationName() checks this prefix and cuts its nine characters off to read
    // the id, so the two places have to change together.
    std::printf("recorded %lld\n", static_cast<long long>(id));
    // Output to a pipe is buffered. Without the flush the line would sit in this process through
    // the sleep, and the parent would wait for it in vain.
    std::fflush(stdout);
    QThread::sleep(60); // killed long before
    return 3;
}

} // namespace

// QtTest calls the private slots in the order they are declared, with init() before each data row.
// The tests ask freshLocation() for a journal of their own, so none depends on events another one
// left.
class TestJournalPg : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The number of the PostgreSQL database made last. rawDatabase() and
    // createsMigratesAndReopens() build the name from it as j1, j2 and so on, so it has to stay in
    // step with the names freshJournalLocation() hands out.
    int m_databases = 0;

    // A new, empty journal location of the row's back end.
    QString freshLocation()
    {
        // The back end comes from the global data row, not from the test's own. An empty result
        // means that no journal could be made, which the caller has to check.
        QFETCH_GLOBAL(QString, backend);
        return freshJournalLocation(backend, *m_dir, server, m_databases);
    }

    // A connection of its own, not opened yet, to the journal freshLocation() gave last.
    QSqlDatabase rawDatabase(const QString &connection, const QString &location)
    {
        // The caller opens the connection, and must close it and let every handle and query on it
        // go out of scope before removeDatabase() is called with the same connection name.
        QFETCH_GLOBAL(QString, backend);
        const bool pg = backend == QLatin1String("postgresql");
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connection);
        if (pg) {
            // libpq takes a host that begins with a slash as the folder of a Unix socket, so no
            // TCP port is needed.
            db.setHostName(server->socketDir());
            db.setUserName(QStringLiteral("tagmill"));
            // The location argument is not read on this branch. The database follows from the
            // counter, so this works for the newest location and would open the wrong database for
            // an earlier one.
            db.setDatabaseName(QStringLiteral("j%1").arg(m_databases));
        } else {
            db.setDatabaseName(location);
        }
        return db;
    }

private slots:
    void initTestCase_data()
    {
        // Rows added here are global data: QtTest repeats each test function for each of them, and
        // for tests with rows of their own, such as rules(), for each combination.
        addJournalBackends();
    }

    void initTestCase()
    {
        // Asked before the server is started, so that a missing package is named as such and does
        // not show up later as a journal that fails to open. A failure here keeps QtTest from
        // running the tests of this class.
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QFAIL("Qt's PostgreSQL driver is missing: install libqt6sql6-psql");
        server = new PgServer;
        QVERIFY2(server->start(), qPrintable(server->errorText()));
        // For the check that a test ended by a crash leaves no server behind (tests/ci/tst_processes.sh).
        if (qEnvironmentVariableIsSet("TAGMILL_TEST_CRASH_AFTER_START"))
            std::abort();
    }

    void cleanupTestCase()
    {
        // If initTestCase() gave up before the assignment, the pointer is still null and the
        // delete does nothing.
        delete server;
        server = nullptr;
    }

    void init()
    {
        // Assigning the new folder destroys the one of the previous test together with its
        // contents, so a location must not be kept from one test to the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // A write by hand of a list EPC, on both back ends: what the journal knows of an EPC before and after, the
    // row it blocks in the list that was selected (written or not, never issued again), and the EPC refused to
    // every list afterwards.
    void writesByHand()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        Journal a, b;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY2(b.open(location, QStringLiteral("B")), qPrintable(b.errorText()));
        // The stations work on different lists of one journal. What B learns below about A's EPCs
        // therefore reaches across lists.
        QVERIFY(a.selectList(listA()) && b.selectList(listB()));
        QVERIFY(a.recordOutcome(a.recordIntent(0, epc(0), tid(0), {}), TagResult::Written, 1, epc(0)));
        QVERIFY(a.recordOutcome(a.recordIntent(1, epc(1), tid(1), {}), TagResult::Failed, 1, QString()));
        // The answer has two layers: a word for an EPC the journal knows, and an empty string for
        // one it does not know or that is no EPC. Comparing with a filled optional keeps an empty
        // optional from passing as "not known". Lower-case input has to find the same EPC.
        QCOMPARE(b.epcKnownAs(epc(0)), std::optional<QString>(QStringLiteral("written")));
        QCOMPARE(b.epcKnownAs(epc(1).toLower()), std::optional<QString>(QStringLiteral("failed")));
        QCOMPARE(b.epcKnownAs(epc(2)), std::optional<QString>(QString()));
        QCOMPARE(b.epcKnownAs(QStringLiteral("not an EPC")), std::optional<QString>(QString()));

        // Row 2 of list A by hand (failed at the reader), row 3 by hand (written), an EPC of no list.
        const qint64 failed = a.recordManualWrite(epc(2).toLower(), epc(40), 2);
        QVERIFY2(failed >= 0, qPrintable(a.errorText()));
        QVERIFY(a.recordManualOutcome(failed, false));
        QVERIFY(!a.recordManualOutcome(failed, true)); // settled once
        QCOMPARE(a.status(), Journal::Status::Refused);
        const qint64 written = a.recordManualWrite(epc(3), epc(41), 3);
        QVERIFY(written >= 0 && a.recordManualOutcome(written, true));
        QVERIFY(a.recordManualWrite(epc(50), QString(), -1) >= 0); // still pending
        // Four hex digits are no EPC. The call gives a negative id with status Refused, the same
        // answer as for a broken rule, and not Failed.
        QVERIFY(a.recordManualWrite(QStringLiteral("3012"), QString(), -1) < 0);
        QCOMPARE(a.status(), Journal::Status::Refused);

        QCOMPARE(b.epcKnownAs(epc(2)), std::optional<QString>(QStringLiteral("manual")));
        std::vector<quint8> states;
        QVERIFY(a.rowStates(6, states));
        // Row 0 was written; row 1 failed and is free again; row 2 is void although the write by
        // hand failed; row 3 was written by hand; rows 4 and 5 were not touched. So a failure by
        // hand blocks its row, while a failure in the ordinary run does not.
        QCOMPARE(states, (std::vector<quint8>{Journal::RowWritten, Journal::RowFree, Journal::RowVoid,
                                              Journal::RowWritten, Journal::RowFree, Journal::RowFree}));
        // List B does not hold these rows, and its rows stay free.
        QVERIFY(b.rowStates(6, states));
        QCOMPARE(states, std::vector<quint8>(6, Journal::RowFree));
        // The EPCs written by hand are refused to every list, settled or not.
        for (const QString &e : {epc(2), epc(3), epc(50)}) {
            QCOMPARE(b.recordIntent(4, e, QString(), QString()), qint64(-1));
            QCOMPARE(b.status(), Journal::Status::Refused);
            QVERIFY2(b.errorText().contains(QStringLiteral("by hand")), qPrintable(b.errorText()));
        }
        // Row 4 is the row the three refused calls asked for. That it takes an unused EPC shows
        // that they were refused for their EPC and not for the row.
        QVERIFY(b.recordIntent(4, epc(4), QString(), QString()) >= 0);
    }

    // What EPCIS reads and records, on both back ends: one name for the journal whichever station asks, the
    // written events in order, the rest counted, and the captured events each station sends recorded once.
    void epcisQueries()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        Journal a, b;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY2(b.open(location, QStringLiteral("B")), qPrintable(b.errorText()));
        // The name the first station gave the list holds for the events of both.
        ListIdentity named = listA();
        // Chinese characters, angle brackets, an ampersand and double quotes have to come back
        // unchanged in the listName of the rows read below.
        named.name = QStringLiteral("订单 <A> & \"B\"");
        // The order matters: A selects first and so gives the list its name. B then selects the
        // same list under its plain identity, which must neither rename it nor make a second list.
        QVERIFY(a.selectList(named) && b.selectList(listA()));
        // Row 1 is the void one. With B's row 3 this makes four events: three written, for rows 0,
        // 2 and 3, and one left out.
        const TagResult results[] = {TagResult::Written, TagResult::Void, TagResult::Written};
        for (int row = 0; row < 3; ++row)
            QVERIFY(a.recordOutcome(a.recordIntent(row, epc(row), tid(row), {}), results[row], 1, epc(row)));
        QVERIFY(b.recordOutcome(b.recordIntent(3, epc(3), tid(3), {}), TagResult::Written, 1, epc(3)));

        JournalEpcis qa(a), qb(b);
        const std::optional<QString> name = qa.journalName();
        // QUuid::fromString() gives a null UUID for text that is not one, so this checks the form
        // of the name as well as its presence.
        QVERIFY2(name && !QUuid::fromString(*name).isNull(), qPrintable(qa.errorText()));
        QCOMPARE(qb.journalName(), name);

        QStringList epcs;
        // The callback reports a bad time or list name through its return value, because QVERIFY
        // leaves with a plain return and cannot stand in a lambda that returns bool.
        QVERIFY(qa.forEachWritten({}, [&](const JournalEpcis::Row &r) {
            epcs << r.epc;
            return r.utc.isValid() && r.listName == named.name;
        }));
        QCOMPARE(epcs, (QStringList{epc(0), epc(2), epc(3)}));
        JournalEpcis::LeftOut left;
        QVERIFY(qa.leftOut({}, left));
        QCOMPARE(left.voided, 1);
        // The total equals the void count, so no other kind of event was counted as left out.
        QCOMPARE(left.total(), 1);

        QList<JournalEpcis::Row> rows;
        QVERIFY(qa.uncaptured(0, 10, rows));
        // A wrote rows 0 and 2, so the second entry is row 2 and has to carry tid(2). B's row 3 is
        // for B to send.
        QCOMPARE(rows.size(), 2); // A's own
        QCOMPARE(rows[1].tid, tid(2));
        QCOMPARE(rows[1].listName, named.name);
        // The first argument is a lower bound that is itself excluded: starting from the first
        // event's id leaves the second one. The list is filled afresh by the call, as its size
        // goes from two to one.
        QVERIFY(qa.uncaptured(rows[0].id, 10, rows));
        QCOMPARE(rows.size(), 1);
        // Read again from the start, because the call before left one row in the list and both ids
        // are needed now.
        QVERIFY(qa.uncaptured(0, 10, rows));
        QList<qint64> ids{rows[0].id, rows[1].id};
        // Marking the same events under a second job succeeds without effect, so a repeated send
        // is no error. A's count falls to 0, while B's event is still waiting and keeps B's count
        // at 1.
        QVERIFY2(qa.markCaptured(ids, QStringLiteral("job 1")), qPrintable(qa.errorText()));
        QVERIFY2(qa.markCaptured(ids, QStringLiteral("job 2")), qPrintable(qa.errorText())); // kept once
        QCOMPARE(qa.uncapturedCount(), 0);
        QCOMPARE(qb.uncapturedCount(), 1);
    }

    void createsMigratesAndReopens()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        {
            // The scope ends this journal before the same station name is opened again, so the
            // second one has to find the pending event in storage.
            Journal journal;
            QVERIFY2(journal.open(location, QStringLiteral("Line 1")), qPrintable(journal.errorText()));
            QVERIFY(journal.selectList(listA()));
            QVERIFY2(journal.recordIntent(0, epc(0), tid(0), QString()) >= 0, qPrintable(journal.errorText()));
        }
        Journal journal;
        QVERIFY2(journal.open(location, QStringLiteral("Line 1")), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(listA()));
        QCOMPARE(journal.pendingEvents().size(), 1);
        QFETCH_GLOBAL(QString, backend);
        if (backend == QLatin1String("postgresql")) {
            const QString name = QStringLiteral("j%1").arg(m_databases);
            // Asked through psql, beside the journal's own code. The ORDER BY inside string_agg is
            // needed because an aggregate otherwise takes its rows in no fixed order.
            QCOMPARE(server->psql(name, QStringLiteral("SELECT string_agg(version::text, ',' ORDER BY version) "
                                                       "FROM journal_schema")),
                     allVersions());
        }
    }

    // Each row's lock and the key's fingerprint, on both back ends: asked with the intent and seen by a settling
    // station, settled with the outcome and exported; a row whose EPC went into no tag drops the lock it asked for.
    void lockStateAndKeyFingerprint()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        Journal journal;
        QVERIFY2(journal.open(location, QStringLiteral("Line 1")), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(listA()));
        // Sixteen lower-case hex digits. The refusals at the end of the test rely on that form:
        // the same text in upper case or cut to 15 digits is not accepted.
        const QString key = QStringLiteral("630dcd2966c43366");
        // The first two members go in with the intent, the next two with the outcome, and the last
        // two are what the export has to show for the row.
        struct Row {
            TagLock asked;
            QString fingerprint;
            TagResult result;
            std::optional<TagLock> outcome;
            const char *lock; // as exported
            QString exportedKey;
        };
        // The lock given with the outcome decides, not the result alone. A void row settled as
        // Unknown keeps its key, while void and failed rows settled without a lock are exported as
        // "none" with an empty key. The row marked permanent shows that a lock may be asked for
        // without a fingerprint.
        const Row rows[] = {
            {TagLock::None, QString(), TagResult::Written, std::nullopt, "none", QString()},
            {TagLock::Asked, key, TagResult::Written, TagLock::Locked, "locked", key},
            {TagLock::Asked, QString(), TagResult::Written, TagLock::Locked, "locked", QString()}, // permanent
            {TagLock::Asked, key, TagResult::Written, TagLock::NotLocked, "not_locked", key},
            {TagLock::Asked, key, TagResult::Written, TagLock::Half, "half", key},
            {TagLock::Asked, key, TagResult::Void, TagLock::Unknown, "unknown", key},
            {TagLock::Asked, key, TagResult::Void, std::nullopt, "none", QString()},
            {TagLock::Asked, key, TagResult::Failed, std::nullopt, "none", QString()},
        };
        // Filled by a loop of its own, so that all eight intents are pending together when
        // pendingEvents() is read. The comparisons by index rely on events coming back in the
        // order they were recorded.
        QList<qint64> ids;
        for (int i = 0; i < int(std::size(rows)); ++i) {
            ids << journal.recordIntent(i, epc(i), tid(i), QString(), rows[i].asked, rows[i].fingerprint);
            QVERIFY2(ids.last() >= 0, qPrintable(journal.errorText()));
        }
        const QList<TagEvent> pending = journal.pendingEvents();
        QCOMPARE(pending.size(), int(std::size(rows)));
        for (int i = 0; i < pending.size(); ++i) {
            QCOMPARE(pending[i].lock, rows[i].asked);
            QCOMPARE(pending[i].keyFingerprint, rows[i].fingerprint);
        }
        for (int i = 0; i < int(std::size(rows)); ++i)
            QVERIFY2(journal.recordOutcome(ids[i], rows[i].result, 1, epc(i), rows[i].outcome),
                     qPrintable(journal.errorText()));
        const QList<JournalEvent> events = journalEvents(journal);
        QCOMPARE(events.size(), int(std::size(rows)));
        for (int i = 0; i < events.size(); ++i) {
            QCOMPARE(events[i].lock, QString::fromLatin1(rows[i].lock));
            QCOMPARE(events[i].keyFingerprint, rows[i].exportedKey);
        }
        // What no row may hold: an intent already locked, a fingerprint without a lock or of another form, an
        // outcome whose lock is still asked.
        const int next = int(std::size(rows));
        // These four calls use row 8, which no event has touched, so the reason for the refusal
        // has to be the lock or the fingerprint.
        QCOMPARE(journal.recordIntent(next, epc(next), tid(next), QString(), TagLock::Locked, key), qint64(-1));
        QCOMPARE(journal.recordIntent(next, epc(next), tid(next), QString(), TagLock::None, key), qint64(-1));
        QCOMPARE(journal.recordIntent(next, epc(next), tid(next), QString(), TagLock::Asked, key.toUpper()),
                 qint64(-1));
        QCOMPARE(journal.recordIntent(next, epc(next), tid(next), QString(), TagLock::Asked, key.left(15)),
                 qint64(-1));
        // The same row, EPC and tag are accepted once lock and key fit together, so the refused
        // intents left nothing behind that blocks them.
        const qint64 id = journal.recordIntent(next, epc(next), tid(next), QString(), TagLock::Asked, key);
        QVERIFY(id >= 0);
        QVERIFY(!journal.recordOutcome(id, TagResult::Written, 1, epc(next), TagLock::Asked));
        // The refused outcome did not settle the event. It is still pending and could take a valid
        // outcome.
        QCOMPARE(journal.pendingEvents().size(), 1);
    }

    // A journal made by the station before leases (schema version 1) is migrated and keeps its rows.
    void olderJournalIsMigrated()
    {
        const QString location = freshLocation();
        QFETCH_GLOBAL(QString, backend);
        const bool pg = backend == QLatin1String("postgresql");
        {
            // Built over a plain connection, because opening the location through Journal would
            // bring the schema to the latest version at once.
            QSqlDatabase db = rawDatabase(QStringLiteral("v1"), location);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            const JournalSql::Dialect &dialect = pg ? JournalSql::postgresql() : JournalSql::sqlite();
            for (const QString &statement : JournalSql::migration(1, dialect))
                QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
            // Records step 1 as applied, in the table that holds one line per migration.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO journal_schema (version, applied_utc) VALUES (1, 'then')")));
            // The key has to be the one listA() stands for, or selectList() below would start a
            // new list and row 0 would come back free. The single arg() fills both places marked
            // %1.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO lists (list_key, kind, first_epc, epc_count, scale, created_utc)"
                                          " VALUES ('generated:%1:Hex', 'generated', '%1', 1000, 'Hex', 'then')")
                               .arg(kFirst)));
            // List id 1 relies on the list above being the first row inserted into a new database.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                          " VALUES ('then', 'old', 1, 0, '%1', '%2', 'written')")
                               .arg(epc(0), tid(0))));
            q.finish();
            db.close();
        }
        // Outside the block on purpose: db and q have to be destroyed first, or Qt warns that the
        // connection is still in use.
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        Journal journal;
        QVERIFY2(journal.open(location, QStringLiteral("A")), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(listA()));
        std::vector<quint8> states;
        QVERIFY(journal.rowStates(3, states));
        QCOMPARE(states, (std::vector<quint8>{Journal::RowWritten, Journal::RowFree, Journal::RowFree}));
        const std::optional<Lease> lease = journal.takeLease(1000, 10);
        QVERIFY2(lease, qPrintable(journal.errorText()));
        // The block starts at row 0 although that row is already written, as the other nine rows
        // of it are still to do. The row from before leases neither shifts the blocks nor counts
        // as a lease.
        QCOMPARE(lease->firstRow, 0);
        // The tag is a new one, so the refusal comes from the row and EPC written before the
        // migration and not from the TID.
        QCOMPARE(journal.recordIntent(0, epc(0), tid(5), QString()), -1);
        QVERIFY(journal.recordIntent(1, epc(1), tid(1), QString()) >= 0);
        // The migration gave it an identity.
        QVERIFY(!journal.identity().isEmpty());
    }

    // An outcome finds its event by its id, one step down an index led by the id, however many events were
    // written before it. An index of the pending events led by the list looked so small to the planner that the
    // outcome's look-up read the whole of it, an entry for every event written since the last vacuum.
    void outcomeFindsItsEventByItsId()
    {
        const QString location = freshLocation();
        QFETCH_GLOBAL(QString, backend);
        const bool pg = backend == QLatin1String("postgresql");
        Journal journal;
        QVERIFY2(journal.open(location, QStringLiteral("A")), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(listA()));
        // Leaves 200 settled events beside a single pending one, the shape in which an index of
        // pending events looks small to the planner.
        const int written = 200;
        for (int row = 0; row < written; ++row)
            QVERIFY2(journal.recordOutcome(journal.recordIntent(row, epc(row), tid(row), QString()), TagResult::Written,
                                           1, epc(row)),
                     qPrintable(journal.errorText()));
        const qint64 pending = journal.recordIntent(written, epc(written), tid(written), QString());
        QVERIFY(pending >= 0);

        QStringList plan; // the index each scan of the outcome's plan goes down, or the SQLite plan's steps
        {
            QSqlDatabase db = rawDatabase(QStringLiteral("plan"), location);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            // Takes the statement from JournalSql itself, so the test follows when it changes. It
            // must keep six placeholders with the id last: for PostgreSQL they become $1 to $6,
            // matching the types in the PREPARE below, and for SQLite six values are bound.
            QString statement = QString::fromLatin1(JournalSql::updateOutcome);
            if (pg) {
                // As a station's connection runs it: prepared once, then the plan made for any id.
                for (int n = 1, at = 0; (at = statement.indexOf(QLatin1Char('?'), at)) >= 0; ++n)
                    statement.replace(at, 1, QStringLiteral("$%1").arg(n));
                // Gives the planner current row counts; the table was filled a moment ago and may
                // have no statistics yet.
                QVERIFY(q.exec(QStringLiteral("ANALYZE tag_events")));
                // PostgreSQL otherwise plans the first executions for the literal values given,
                // and the plan shown would not be the one made for an unknown id.
                QVERIFY(q.exec(QStringLiteral("SET plan_cache_mode = force_generic_plan")));
                QVERIFY2(q.exec(QStringLiteral("PREPARE outcome (text, integer, text, text, text, bigint) AS ") + statement),
                         qPrintable(q.lastError().text()));
                // EXPLAIN without ANALYZE plans the update but does not run it. The event stays
                // pending, which the checks at the end of the test need.
                QVERIFY(q.exec(QStringLiteral("EXPLAIN (FORMAT JSON) EXECUTE outcome ('written', 1, '', NULL, NULL, %1)").arg(pending)));
                QVERIFY(q.next());
                // Matches names of lower-case letters and underscores. An index with a digit in
                // its name would not be found here, so such a name needs a wider pattern.
                static const QRegularExpression indexName(QStringLiteral("\"Index Name\": \"([a-z_]+)\""));
                for (auto m = indexName.globalMatch(q.value(0).toString()); m.hasNext();)
                    plan << m.next().captured(1);
                QVERIFY2(!plan.isEmpty(), "the outcome scans the table");
                for (const QString &index : plan) {
                    // indkey[0] is the table column number of the index's first key, which
                    // pg_attribute turns into a name. For an index led by an expression it is 0,
                    // which matches no column, so next() returns false and the test fails.
                    QVERIFY(q.prepare(QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
                                                     " JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]"
                                                     " WHERE c.relname = ?")));
                    q.addBindValue(index);
                    QVERIFY(q.exec() && q.next());
                    QVERIFY2(q.value(0).toString() == QLatin1String("id"),
                             qPrintable(QStringLiteral("the outcome goes down %1, led by %2").arg(index, q.value(0).toString())));
                }
            } else {
                // SQLite likewise describes the statement without running it. Column 3 of the
                // answer is the text of the step.
                QVERIFY(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + statement));
                for (const QVariant &value : QVariantList{QStringLiteral("written"), 1, QString(), QVariant(), QVariant(), pending})
                    q.addBindValue(value);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
                while (q.next())
                    plan << q.value(3).toString();
                // One step, found by the id, is the sole plan accepted. SQLite calls the column
                // rowid when the table's integer primary key is used, and id when an index on it
                // is.
                QVERIFY2(plan.size() == 1 && (plan[0].contains(QLatin1String("(rowid=?)")) || plan[0].contains(QLatin1String("(id=?)"))),
                         qPrintable(plan.join(QLatin1String("; "))));
            }
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plan"));

        const QList<TagEvent> open = journal.pendingEvents();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0].id, pending);
        QVERIFY(journal.recordOutcome(pending, TagResult::Written, 1, epc(written)));
        QVERIFY(journal.pendingEvents().isEmpty());
    }

    // A second live process under a station name at work is refused; another station neither settles nor
    // releases its write in hand; once the process is gone, the name and its write are taken back.
    void oneLiveProcessPerStationName()
    {
        const QString location = freshLocation();
        QVERIFY(!location.isEmpty());
        QProcess child;
        // Runs this same program again with the variable set, so that main takes the child's path,
        // and gives back the first line it prints. By then the child holds its block and its
        // pending write.
        const QByteArray line = startThisTestAsChild(child, {{QLatin1String(kChildEnv), location}});
        QVERIFY2(line.startsWith("recorded "), line.constData());
        const qint64 id = line.mid(9).toLongLong();

        Journal twin;
        QVERIFY(!twin.open(location, QStringLiteral("twin")));
        QCOMPARE(twin.status(), Journal::Status::Refused);
        // The message has to name both the station and the process id, so that the operator can
        // tell which process holds the name.
        QVERIFY2(twin.errorText().contains(QStringLiteral("twin"))
                     && twin.errorText().contains(QString::number(child.processId())),
                 qPrintable(twin.errorText()));

        Journal other;
        QVERIFY2(other.open(location, QStringLiteral("other")), qPrintable(other.errorText()));
        QVERIFY(other.selectList(listA()));
        QVERIFY(other.pendingEvents().isEmpty());
        QCOMPARE(other.releaseLeases(QStringLiteral("twin")), -1);
        QCOMPARE(other.status(), Journal::Status::Refused);

        // A killed process runs no destructors, so nothing is released in an orderly way and the
        // name has to come free by the death of the process. Waiting for the end makes sure it is
        // gone before the name is tried again.
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(twin.open(location, QStringLiteral("twin")), qPrintable(twin.errorText()));
        QVERIFY(twin.selectList(listA()));
        const std::optional<Lease> lease = twin.takeLease(1000, 10);
        // The block of the dead process comes back, starting at row 0. A new block would start at
        // row 10.
        QVERIFY(lease && lease->firstRow == 0);
        const QList<TagEvent> pending = twin.pendingEvents();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].id, id);
        // An event carries the token of the process that recorded it. A token that is set but
        // differs from this process's own tells a write left over from an earlier run from one in
        // hand now.
        QVERIFY(!pending[0].process.isEmpty() && pending[0].process != Journal::processToken());
        QVERIFY(twin.recordOutcome(id, TagResult::Void, 0, QString()));
    }

    // The journal's rules, through the API, on both back ends.
    void rules_data()
    {
        QTest::addColumn<int>("outcome"); // -1: still pending
        QTest::addColumn<bool>("sameRow");
        QTest::addColumn<bool>("accepted");
        // Two places times four states gives eight rows for each back end. Of the four states a
        // failed write alone lets another station try the EPC again; pending, written and void all
        // hold it, whichever row asks.
        for (bool sameRow : {true, false}) {
            const char *where = sameRow ? "same row" : "same EPC, other row";
            QTest::addRow("%s, pending", where) << -1 << sameRow << false;
            QTest::addRow("%s, written", where) << int(TagResult::Written) << sameRow << false;
            QTest::addRow("%s, void", where) << int(TagResult::Void) << sameRow << false;
            QTest::addRow("%s, failed", where) << int(TagResult::Failed) << sameRow << true;
        }
    }

    void rules()
    {
        QFETCH(int, outcome);
        QFETCH(bool, sameRow);
        QFETCH(bool, accepted);
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY2(a.open(location, QStringLiteral("A")), qPrintable(a.errorText()));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()));
        QVERIFY(b.selectList(listA()));
        // The two stations come with different tags, so a refusal cannot stem from the rule that a
        // tag holds one EPC of the list.
        const qint64 first = a.recordIntent(4, epc(4), tid(1), QString());
        QVERIFY(first >= 0);
        if (outcome >= 0)
            QVERIFY2(a.recordOutcome(first, TagResult(outcome), 1, epc(4)), qPrintable(a.errorText()));
        // Another station comes for the same EPC.
        const qint64 second = b.recordIntent(sameRow ? 4 : 9, epc(4), tid(2), QString());
        QCOMPARE(second >= 0, accepted);
        // Tells a broken rule, Refused, from a journal that could not be reached, Failed.
        QCOMPARE(b.status(), accepted ? Journal::Status::Ok : Journal::Status::Refused);
    }

    void tidHoldsOneListEpc()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()));
        QVERIFY(b.selectList(listA()));
        const qint64 id = a.recordIntent(0, epc(0), tid(7), QString());
        QVERIFY(a.recordOutcome(id, TagResult::Written, 1, epc(0)));
        // Row and EPC are both unused; the tag is all the two intents have in common.
        QCOMPARE(b.recordIntent(1, epc(1), tid(7), QString()), -1);
        QCOMPARE(b.status(), Journal::Status::Refused);
        QCOMPARE(b.epcWrittenTo(tid(7)), std::optional<QString>(epc(0)));
    }

    void leasesNeverOverlap()
    {
        const QString location = freshLocation();
        // 400 is not a multiple of 7: 57 full blocks cover rows 0 to 398, so the last block has to
        // be cut to the single row 399.
        const int rows = 400, size = 7;
        // Two stations in two threads race for blocks and write all of each.
        QList<Lease> got[2];
        // A thread touches the entry with its own number and no other, and the test reads both
        // after the threads have ended, so these arrays need no lock.
        QString errors[2];
        // Each holds its first block until the other has one too: on a busy machine one thread could otherwise
        // take every block before the other has started, and nothing would race.
        std::atomic<int> firstTaken{0};
        auto station = [&](int n) {
            // Made inside the thread, as a Qt SQL connection may be used only by the thread that
            // created it.
            Journal journal;
            if (!journal.open(location, QStringLiteral("S%1").arg(n)) || !journal.selectList(listA())) {
                errors[n] = journal.errorText();
                // A station that gives up still has to be counted, or the other one would wait out
                // its deadline for it.
                ++firstTaken;
                return;
            }
            for (;;) {
                const std::optional<Lease> lease = journal.takeLease(rows, size);
                if (!lease) {
                    // Empty when the list simply has no block left, so the normal end of the loop
                    // does not count as an error below.
                    errors[n] = journal.errorText();
                    // A station that got at least one block was counted when it took the first.
                    // Without this check one that got none would leave the other waiting.
                    if (got[n].isEmpty())
                        ++firstTaken;
                    return;
                }
                got[n].append(*lease);
                if (got[n].size() == 1) {
                    ++firstTaken;
                    // Shorter than the 120 seconds the test waits for the threads, so a station
                    // whose partner hangs can still go on.
                    QDeadlineTimer deadline(60000);
                    while (firstTaken.load() < 2 && !deadline.hasExpired())
                        QThread::msleep(1);
                }
                // Each row has to be settled before the next takeLease(), since a station with an
                // unfinished block gets that block again and the loop would not move on.
                for (int row = lease->firstRow; row < lease->firstRow + lease->rowCount; ++row) {
                    const qint64 id = journal.recordIntent(row, epc(row), tid(row), QString());
                    if (id < 0 || !journal.recordOutcome(id, TagResult::Written, 1, epc(row))) {
                        errors[n] = journal.errorText();
                        return;
                    }
                }
            }
        };
        std::unique_ptr<QThread> threads[2] = {std::unique_ptr<QThread>(QThread::create(station, 0)),
                                               std::unique_ptr<QThread>(QThread::create(station, 1))};
        for (auto &t : threads)
            t->start();
        for (auto &t : threads)
            QVERIFY(t->wait(120000));
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + errors[1]));
        QVERIFY(!got[0].isEmpty());
        QVERIFY(!got[1].isEmpty());
        // 0 means that nobody leased the row, 1 and 2 stand for the stations. The loop finds rows
        // leased twice, and the search after it finds rows leased to no one.
        std::vector<int> owner(rows, 0);
        for (int n = 0; n < 2; ++n)
            for (const Lease &lease : got[n])
                for (int row = lease.firstRow; row < lease.firstRow + lease.rowCount; ++row) {
                    QVERIFY2(owner[size_t(row)] == 0, qPrintable(QStringLiteral("row %1 leased twice").arg(row)));
                    owner[size_t(row)] = n + 1;
                }
        QVERIFY(std::find(owner.begin(), owner.end(), 0) == owner.end());

        Journal check;
        QVERIFY(check.open(location, QStringLiteral("check")));
        QVERIFY(check.selectList(listA()));
        const QList<Lease> all = check.leases();
        // Finished blocks stay on record, so a third station sees as many leases as the two
        // threads were given.
        QCOMPARE(all.size(), got[0].size() + got[1].size());
        for (const Lease &lease : all)
            QCOMPARE(lease.state, QStringLiteral("done"));
    }

    void restartTakesTheLeaseBack()
    {
        const QString location = freshLocation();
        Lease before;
        {
            Journal a;
            QVERIFY(a.open(location, QStringLiteral("A")));
            QVERIFY(a.selectList(listA()));
            const std::optional<Lease> lease = a.takeLease(100, 10);
            QVERIFY2(lease, qPrintable(a.errorText()));
            before = *lease;
            QVERIFY(a.recordIntent(before.firstRow, epc(0), tid(0), QString()) >= 0);
        } // the station dies with a pending row
        Journal b;
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(b.selectList(listA()));
        const std::optional<Lease> other = b.takeLease(100, 10);
        QVERIFY(other);
        // B gets rows 10 to 19: A's lease on rows 0 to 9 outlives A's journal object.
        QCOMPARE(other->firstRow, before.firstRow + before.rowCount);
        // Another station's pending row is not its to settle.
        QVERIFY(b.pendingEvents().isEmpty());

        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(a.selectList(listA()));
        const std::optional<Lease> again = a.takeLease(100, 10);
        QVERIFY(again);
        // Opening under the same station name brings back rows 0 to 9 and the pending event. A
        // station taken for a new one would get the block from row 20.
        QCOMPARE(again->firstRow, before.firstRow);
        QCOMPARE(again->rowCount, before.rowCount);
        QCOMPARE(a.pendingEvents().size(), 1);
    }

    void onlyRowsInsideOwnLease()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()));
        QVERIFY(b.selectList(listA()));
        // A gets rows 0 to 9 and B rows 10 to 19. Row 9 is thus the last A may write, row 10 the
        // first it may not, and row 25 lies beyond both blocks.
        QVERIFY(a.takeLease(100, 10));
        QVERIFY(b.takeLease(100, 10));
        QVERIFY(a.recordIntent(9, epc(9), tid(9), QString()) >= 0);
        QCOMPARE(a.recordIntent(10, epc(10), tid(10), QString()), -1);
        QCOMPARE(a.status(), Journal::Status::Refused);
        QVERIFY2(a.errorText().contains(QStringLiteral("lease")), qPrintable(a.errorText()));
        // The very row, EPC and tag refused to A are accepted from B, so the refusal recorded
        // nothing.
        QVERIFY(b.recordIntent(10, epc(10), tid(10), QString()) >= 0);
        // A station without a lease (the window) keeps out of the blocks others hold, and writes beyond them.
        Journal c;
        QVERIFY(c.open(location, QStringLiteral("C")));
        QVERIFY(c.selectList(listA()));
        QCOMPARE(c.recordIntent(5, epc(5), tid(5), QString()), -1);
        QCOMPARE(c.status(), Journal::Status::Refused);
        QVERIFY(c.recordIntent(25, epc(25), tid(25), QString()) >= 0);
    }

    void releaseVoidsPendingRows()
    {
        const QString location = freshLocation();
        Journal a, b;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(b.open(location, QStringLiteral("B")));
        QVERIFY(a.selectList(listA()));
        QVERIFY(b.selectList(listA()));
        // Twenty rows in blocks of ten: A has rows 0 to 9 and B will have rows 10 to 19. Nothing
        // else is left, so a later block for B has to be the one released by A.
        QVERIFY(a.takeLease(20, 10));
        QVERIFY(a.recordIntent(0, epc(0), tid(0), QString()) >= 0);
        const qint64 done = a.recordIntent(1, epc(1), tid(1), QString());
        QVERIFY(a.recordOutcome(done, TagResult::Written, 1, epc(1)));
        QVERIFY(b.takeLease(20, 10));

        QCOMPARE(b.releaseLeases(QStringLiteral("A")), 1);
        // What a station looks at per block: the blocks held now, not the released one.
        const QList<Lease> held = a.heldLeases();
        QCOMPARE(held.size(), 1);
        QCOMPARE(held[0].station, QStringLiteral("B"));
        QCOMPARE(held[0].firstRow, 10);
        std::vector<quint8> states;
        QVERIFY(b.rowStates(20, states));
        // No one knows whether the pending write reached a tag, so its row becomes void and its
        // EPC is not given out again. The written row keeps its state and the untried ones are
        // free.
        QCOMPARE(states[0], quint8(Journal::RowVoid));
        QCOMPARE(states[1], quint8(Journal::RowWritten));
        QCOMPARE(states[2], quint8(Journal::RowFree));
        // The released station writes nothing more there.
        QCOMPARE(a.recordIntent(2, epc(2), tid(2), QString()), -1);
        QCOMPARE(a.status(), Journal::Status::Refused);

        // B finishes its own block, then takes over the released one's untried rows; the void row stays void.
        for (int row = 10; row < 20; ++row) {
            const qint64 id = b.recordIntent(row, epc(row), tid(row), QString());
            QVERIFY(b.recordOutcome(id, TagResult::Written, 1, epc(row)));
        }
        const std::optional<Lease> taken = b.takeLease(20, 10);
        QVERIFY(taken);
        QCOMPARE(taken->firstRow, 0);
        // B now holds the block and comes with a fresh tag, yet the row is refused because it is
        // void.
        QCOMPARE(b.recordIntent(0, epc(0), tid(30), QString()), -1);
        QVERIFY(b.recordIntent(2, epc(2), tid(32), QString()) >= 0);
        const QList<Lease> all = b.leases();
        // Still two entries: the released block was taken over under B's name and did not add a
        // third. It comes first and is held, and B's finished block follows as done.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].station, QStringLiteral("B"));
        QCOMPARE(all[0].state, QStringLiteral("held"));
        QCOMPARE(all[1].state, QStringLiteral("done"));
        const QList<Lease> heldNow = b.heldLeases();
        QCOMPARE(heldNow.size(), 1);
        QCOMPARE(heldNow[0].firstRow, 0);
        QCOMPARE(heldNow[0].state, QStringLiteral("held"));
    }

    void noBlockLeft()
    {
        const QString location = freshLocation();
        Journal a;
        QVERIFY(a.open(location, QStringLiteral("A")));
        QVERIFY(a.selectList(listA()));
        // The list is shorter than the block, so the five rows are all of it and writing them
        // finishes the block.
        QVERIFY(a.takeLease(5, 10));
        for (int row = 0; row < 5; ++row) {
            const qint64 id = a.recordIntent(row, epc(row), tid(row), QString());
            QVERIFY(a.recordOutcome(id, TagResult::Written, 1, epc(row)));
        }
        QVERIFY(!a.takeLease(5, 10));
        // No lease together with status Ok means that nothing is left to take. A caller has to
        // look at the status to tell this from an error.
        QCOMPARE(a.status(), Journal::Status::Ok);
    }
};

// URLs, the password and an unreachable server: PostgreSQL only.
class TestJournalPgServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<StationFixture> station;
    // Declared after the station, so that if both are still set when the object goes, the window
    // is destroyed before the simulated reader it is connected to.
    std::unique_ptr<MainWindow> window;

    // A window connected to a simulated reader, its list of `rows` shared through the server's `url`, with
    // leases of `lease` rows; verified writes, the operator taking each tag away after a short dwell.
    bool openSharedWindow(const QString &url, int rows, int lease)
    {
        readersim::Options options;
        options.operatorSwapMs = 20;
        options.operatorDwellMs = 300; // long enough for the read-back of a verified write
        return station::openConnectedStation(station, window, options, [&](StationFixture &s) {
            s.setConfig(QStringLiteral("Write/verify"), 1);
            s.setConfig(QStringLiteral("Write/timeout"), 0);
            // Has to match the length the tests give to ListIdentity::generated(), 130 or 12 rows.
            s.setConfig(QStringLiteral("InitData/number"), rows);
            s.setConfig(QStringLiteral("Journal/url"), url);
            s.setConfig(QStringLiteral("Journal/station"), QStringLiteral("gui"));
            s.setConfig(QStringLiteral("Journal/lease"), lease);
        });
    }

private slots:
    // Runs after each data row, also after tests that opened no window, so closeConnectedStation()
    // has to cope with two null pointers.
    void cleanup() { station::closeConnectedStation(station, window); }

    void initTestCase()
    {
        server = new PgServer;
        QVERIFY2(server->start(), qPrintable(server->errorText()));
        // Used by the urlForms rows. The other tests that open a journal successfully create a
        // database of their own, so their lists and leases do not mix.
        QVERIFY2(server->createDatabase(QStringLiteral("urls")), qPrintable(server->errorText()));
    }

    void cleanupTestCase()
    {
        delete server;
        server = nullptr;
    }

    void urlForms_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        // Encoding turns each slash into %2F, so that the folder can stand in the host part of a
        // URL. The rows below fill it in with a single arg(); a second one would take the %2 in it
        // for a place marker.
        const QString dir = QString::fromLatin1(QUrl::toPercentEncoding(server->socketDir()));
        QTest::newRow("socket folder as host parameter") << server->url(QStringLiteral("urls")) << true;
        QTest::newRow("socket folder as encoded host") << QStringLiteral("postgresql://tagmill@%1/urls").arg(dir) << true;
        QTest::newRow("short scheme") << QStringLiteral("postgres:///urls?host=%1&user=tagmill").arg(dir) << true;
        QTest::newRow("extra libpq setting") << server->url(QStringLiteral("urls")) + QStringLiteral("&application_name=tagmill")
                                             << true;
        QTest::newRow("setting with a space") << server->url(QStringLiteral("urls")) + QStringLiteral("&options=a%20b")
                                              << false;
        QTest::newRow("no such database") << server->url(QStringLiteral("nosuch")) << false;
        QTest::newRow("no server there") << QStringLiteral("postgresql:///urls?host=/nonexistent&user=tagmill") << false;
        // 65535 is the highest TCP port, so this number cannot be valid.
        QTest::newRow("bad port") << QStringLiteral("postgresql:///urls?host=%1&port=99999").arg(dir) << false;
    }

    void urlForms()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        Journal journal;
        QCOMPARE(journal.open(url, QStringLiteral("A")), opens);
        if (!opens) {
            QVERIFY(!journal.errorText().isEmpty());
            // A location that does not open gives Failed. Refused is kept for requests that break
            // a rule of the journal.
            QCOMPARE(journal.status(), Journal::Status::Failed);
        }
    }

    void passwordIsNeverShown_data()
    {
        QTest::addColumn<QString>("url");
        // The host does not exist, so open() fails and has to produce an error about this
        // location, the place where the password could slip out.
        QTest::newRow("in the user part") << QStringLiteral("postgresql://tagmill:S3cret-pw@/urls?host=/nonexistent");
        QTest::newRow("as a parameter") << QStringLiteral("postgresql:///urls?host=/nonexistent&password=S3cret-pw");
    }

    void passwordIsNeverShown()
    {
        QFETCH(QString, url);
        Journal journal;
        QVERIFY(!journal.open(url, QStringLiteral("A")));
        // Looks for the first part of the password, so a message that hides just the end of it
        // fails as well.
        QVERIFY2(!journal.errorText().contains(QStringLiteral("S3cret")), qPrintable(journal.errorText()));
        // The database still has to be named. An empty message would pass the check above but tell
        // the operator nothing.
        QVERIFY(journal.errorText().contains(QStringLiteral("/urls")));
        QVERIFY(!Journal::shownLocation(url).contains(QStringLiteral("S3cret")));
    }

    // The window on a shared journal: the release entry, and a dead station's pending row voided through it.
    void windowReleasesADeadStation()
    {
        QVERIFY(server->createDatabase(QStringLiteral("gui")));
        QTemporaryDir dir;
        const QString oldDir = QDir::currentPath();
        // The window takes its settings from config.ini in the current folder, so the folder has
        // to change before the window is made.
        QVERIFY(QDir::setCurrent(dir.path()));
        // Puts the old folder back however the test ends, including the early return of a failed
        // check. Being declared after the temporary folder, it acts before that folder is removed.
        struct Back {
            QString dir;
            ~Back() { QDir::setCurrent(dir); }
        } back{oldDir};
        QFile config(QStringLiteral("config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // Describes the same list as listA(): first EPC, 1000 rows, Hex. The arg() with two values
        // fills both in one pass, so a percent sign in the URL is not taken for a place marker.
        config.write(QStringLiteral("[InitData]\nfirst_epc=%1\nscale=Hex\nnumber=1000\n[Journal]\nurl=%2\nstation=gui\n")
                         .arg(kFirst, server->url(QStringLiteral("gui")))
                         .toUtf8());
        // Closing flushes the file, which has to be complete before the window reads it.
        config.close();

        // Plays the dead station, but stays open: at the end it shows the row states and that it
        // may no longer write.
        Journal dead;
        QVERIFY(dead.open(server->url(QStringLiteral("gui")), QStringLiteral("dead")));
        QVERIFY(dead.selectList(listA()));
        QVERIFY(dead.takeLease(1000, 10));
        QVERIFY(dead.recordIntent(3, epc(3), tid(3), QString()) >= 0);

        MainWindow window;
        QVERIFY(window.findChild<QAction *>(QStringLiteral("actionReleaseLease")));
        // The server is reached beside the window.
        QVERIFY(QTest::qWaitFor([&] { return !window.isJournalConnecting(); }, 30000));
        QVERIFY(window.writeJournal().isOpen());
        QCOMPARE(window.releaseStationLeases(QStringLiteral("dead")), 1);
        std::vector<quint8> states;
        QVERIFY(dead.rowStates(5, states));
        QCOMPARE(states[3], quint8(Journal::RowVoid));
        // Row 4 is free and lay in the station's own block, so the refusal comes from the lease
        // being gone.
        QCOMPARE(dead.recordIntent(4, epc(4), tid(4), QString()), -1);
    }

    // The window on a shared list: another station's block shows as taken and is never written; the window
    // writes the block leased to it, with the group box on that block, and ends when no block is left.
    void windowWritesOnlyItsOwnBlocks()
    {
        QVERIFY(server->createDatabase(QStringLiteral("blocks")));
        const QString url = server->url(QStringLiteral("blocks"));
        // Row 0 ends in 00002711 and row 100 in 00002775, as 0x2711 plus 0x64 is 0x2775.
        const auto rowEpc = [](int row) {
            return QStringLiteral("3012D89B7009DFC0%1").arg(0x2711 + row, 8, 16, QLatin1Char('0')).toUpper();
        };
        const ListIdentity list = ListIdentity::generated(kFirst, 130, QStringLiteral("Hex"));
        Journal other;
        QVERIFY(other.open(url, QStringLiteral("other")));
        QVERIFY(other.selectList(list));
        // The other station holds rows 0 to 99. What is left for the window is the short block of
        // rows 100 to 129.
        const std::optional<Lease> held = other.takeLease(130, 100);
        QVERIFY(held && held->firstRow == 0);
        // One row written in the foreign block lets the checks below tell a written row from one
        // merely taken elsewhere.
        QVERIFY(other.recordOutcome(other.recordIntent(0, rowEpc(0), tid(0), QString()), TagResult::Written, 1,
                                    rowEpc(0)));

        QVERIFY(openSharedWindow(url, 130, 100));

        auto *model = qobject_cast<EpcListModel *>(
            station::child<QTableView>(window.get(), "tableViewEpcList")->model());
        QVERIFY(model);
        QCOMPARE(int(model->rowState(0)), int(Journal::RowWritten));
        for (int row : {1, 50, 99})
            QCOMPARE(int(model->rowState(row)), int(Journal::RowElsewhere));
        QCOMPARE(int(model->rowState(100)), int(Journal::RowFree));
        auto *group = station::child<QSpinBox>(window.get(), "spinBoxOrder");
        QCOMPARE(group->value(), 2);

        // Taken elsewhere meanwhile: the group box goes back to the first group, yet the lease is in the second.
        group->setValue(1);
        QPushButton *write = station::child<QPushButton>(window.get(), "pushButtonWrite");
        write->click();
        // The button shows the start label again when the run has ended by itself, after the
        // window's 30 rows. With 20 ms to swap and 300 ms to dwell a tag this takes about 10
        // seconds.
        QVERIFY(waitUntil([&] { return write->text() == station::kStartWrite; }, 60000));
        QCOMPARE(group->value(), 2);

        // Compared as a whole list, so an extra tag, a repeated one or another order fails. The
        // bytes become upper-case hex because rowEpc() gives upper case.
        QStringList written;
        for (const auto &e : station->simulator().writtenEpcs())
            written << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(e.data()), int(e.size())).toHex())
                           .toUpper();
        QStringList expected;
        for (int row = 100; row < 130; ++row)
            expected << rowEpc(row);
        QCOMPARE(written, expected);
        for (int row = 100; row < 130; ++row)
            QCOMPARE(int(model->rowState(row)), int(Journal::RowWritten));
        QCOMPARE(int(model->rowState(1)), int(Journal::RowElsewhere));
        std::vector<quint8> states;
        QVERIFY(other.rowStates(130, states));
        // One row by the other station and 30 by the window, counted through the other station's
        // journal and so from the server.
        QCOMPARE(int(std::count(states.begin(), states.end(), quint8(Journal::RowWritten))), 31);
    }

    // The server is down when the window starts a shared run: it says so, writes nothing, and goes on by itself
    // once the server is back.
    void windowWaitsForTheServer()
    {
        QVERIFY(server->createDatabase(QStringLiteral("waits")));
        const QString url = server->url(QStringLiteral("waits"));
        // Twelve rows in blocks of five make three leases, of 5, 5 and 2 rows. The run therefore
        // has to take further leases after the server has come back.
        QVERIFY(openSharedWindow(url, 12, 5));
        // The server is started again whatever the test's outcome: the tests after this one use it.
        bool down = false;
        struct Restart {
            // A reference, so that the destructor sees the value the flag has when the test ends.
            // It is set once the kill has succeeded and cleared once the restart has, so the
            // server is not started a second time.
            bool &down;
            ~Restart()
            {
                if (down)
                    server->restart();
            }
        } restart{down};

        QVERIFY(server->kill());
        down = true;
        QPushButton *write = station::child<QPushButton>(window.get(), "pushButtonWrite");
        QLabel *display = station::child<QLabel>(window.get(), "labelShow");
        write->click();
        QVERIFY(waitUntil([&] { return display->text().startsWith(QStringLiteral("写标签记录无法访问")); }, 20000));
        // Longer than the 320 ms of swap and dwell for one tag, so a write made in spite of the
        // missing journal would have shown up by now.
        QTest::qWait(500);
        QVERIFY(station->simulator().writtenEpcs().empty());
        // Still the stop label: the run is waiting and has not ended, so no second click is needed
        // later.
        QCOMPARE(write->text(), station::kStopWrite);

        QVERIFY2(server->restart(), qPrintable(server->errorText()));
        down = false;
        QVERIFY(waitUntil([&] { return write->text() == station::kStartWrite; }, 60000));
        // Twelve tags here and twelve written rows in the journal below: the outage cost no row
        // and wrote none twice.
        QCOMPARE(int(station->simulator().writtenEpcs().size()), 12);
        Journal check;
        QVERIFY(check.open(url, QStringLiteral("check")));
        QVERIFY(check.selectList(ListIdentity::generated(kFirst, 12, QStringLiteral("Hex"))));
        std::vector<quint8> states;
        QVERIFY(check.rowStates(12, states));
        QCOMPARE(int(std::count(states.begin(), states.end(), quint8(Journal::RowWritten))), 12);
    }

    void lostServerFailsThenComesBack()
    {
        QVERIFY(server->createDatabase(QStringLiteral("lost")));
        Journal journal;
        QVERIFY(journal.open(server->url(QStringLiteral("lost")), QStringLiteral("A")));
        QVERIFY(journal.selectList(listA()));
        QVERIFY(journal.takeLease(100, 10));
        QVERIFY(server->kill());
        // Without the server the intent is not recorded and the status is Failed, so a caller must
        // not go on to write the tag.
        QCOMPARE(journal.recordIntent(0, epc(0), tid(0), QString()), -1);
        QCOMPARE(journal.status(), Journal::Status::Failed);
        QVERIFY(!journal.open(server->url(QStringLiteral("lost")), QStringLiteral("A")));
        QVERIFY2(server->restart(), qPrintable(server->errorText()));
        // The same object can be opened again after a loss and after a failed attempt. The list
        // has to be selected and the lease taken again before it can record.
        QVERIFY2(journal.open(server->url(QStringLiteral("lost")), QStringLiteral("A")), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(listA()));
        const std::optional<Lease> lease = journal.takeLease(100, 10);
        QVERIFY(lease);
        // The lease was in the database before the server was killed, and the station gets the
        // same block back. That row 0 is accepted next shows that the failed intent left no event.
        QCOMPARE(lease->firstRow, 0);
        QVERIFY(journal.recordIntent(0, epc(0), tid(0), QString()) >= 0);
    }
};

int main(int argc, char **argv)
{
    // The tests open windows, so a plain core application would not do. It is made before the
    // child's branch because the child uses Qt's SQL drivers too.
    QApplication app(argc, argv);
    const QByteArray child = qgetenv(kChildEnv);
    // Has to come before the tests, or the child would run them all over again and start a server
    // of its own.
    if (!child.isEmpty())
        return stationChild(QString::fromLocal8Bit(child));
    // qExec() returns the number of failed tests. Combining the results bit by bit keeps the exit
    // code non-zero when either class fails, but it is not their sum: 1 and 3 give 3.
    int status = 0;
    {
        TestJournalPg test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestJournalPgServer test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}
#include "tst_journalpg.moc"
