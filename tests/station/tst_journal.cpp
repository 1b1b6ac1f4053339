// The write journal: its schema rules (tried through raw SQL and through the API),
// resume state, export, crash safety with a real SQLite file, and refusals of files
// it must not touch.
#include "journal/journal.h"
#include "journal/journalsettings.h"
#include "journal/journalsql.h"
#include "journal/journalstatus.h"
#include "journalrows.h"
#include "qtsupport.h"
#include "workdir.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

const char childEnv[] = "TAGMILL_JOURNAL_CHILD";
const char childStageEnv[] = "TAGMILL_JOURNAL_CHILD_STAGE";

using namespace JournalRows;

QStringList journalConnections()
{
    return QSqlDatabase::connectionNames().filter(QStringLiteral("tagmill-journal-"));
}

// A second connection to a journal file, beside the Journal, for what the API does
// not offer: breaking the rules by hand and looking at the file as it is.
class RawDb
{
public:
    explicit RawDb(const QString &path)
        : m_name(QStringLiteral("raw-%1").arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        m_open = db.open() && QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    ~RawDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs one statement; on failure `error` gets the database's error.
    bool exec(const QString &sql, const QVariantList &values = {}, QSqlError *error = nullptr)
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant &value : values)
            q.addBindValue(value);
        const bool done = q.exec();
        if (error)
            *error = q.lastError();
        return done;
    }
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant &value : values)
            q.addBindValue(value);
        return q.exec() && q.next() ? q.value(0) : QVariant();
    }

private:
    static std::atomic<int> &counter()
    {
        static std::atomic<int> value{0};
        return value;
    }
    QString m_name;
    bool m_open = false;
};

bool isConstraintError(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 19; // SQLITE_CONSTRAINT and its extended codes
}

// RFC 4180 reader for the export: rows end in CRLF, a line break or a quote inside a
// field is legal only in a quoted field. std::nullopt for anything malformed.
std::optional<QList<QStringList>> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (next == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || wasQuoted)
                return std::nullopt;
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') && next == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            wasQuoted = false;
            ++i;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            return std::nullopt;
        } else {
            if (wasQuoted)
                return std::nullopt;
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        return std::nullopt; // the last row must end in CRLF too
    return rows;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child of the crash test: records an intent (and, at stage "outcome", its
// outcome), says so on stdout and waits to be killed.
int journalChild(const QString &path, const QByteArray &stage)
{
    Journal journal;
    if (!journal.open(path, QStringLiteral("crashing station")) || !journal.selectList(listA())) {
        std::fprintf(stderr, "child: %s\n", qPrintable(journal.errorText()));
        return 2;
    }
    const qint64 id = journal.recordIntent(3, epc(3), tid(3), QStringLiteral("E20000000000000000000000"));
    if (id < 0 || (stage == "outcome" && !journal.recordOutcome(id, TagResult::Written, 1, epc(3)))) {
        std::fprintf(stderr, "child: %s\n", qPrintable(journal.errorText()));
        return 2;
    }
    std::printf("recorded %lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    QThread::sleep(60); // the parent kills it long before
    return 3;
}

} // namespace

Q_DECLARE_METATYPE(ListIdentity)

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void createsAndReopens();
    void refusesToOpen_data();
    void refusesToOpen();
    void reopenClosesTheFormerConnection();
    void stationsOpenOneNewFileTogether();

    void listKeys_data();
    void listKeys();
    void listValidity_data();
    void listValidity();
    void selectListKeepsOneRowPerList();

    void schemaRules_data();
    void schemaRules();
    void intentWhileEarlierEventStands_data();
    void intentWhileEarlierEventStands();
    void tidHoldsOneListEpc();
    void outcomeRules();
    void unknownTidsAreNotCompared();

    void rowStates();
    void rowStatesWithoutAList();
    void pendingEventsCarryTheIntent();
    void stationName();

    void exportCsv_data();
    void exportCsv();
    void csvExportName_data();
    void csvExportName();
    void exportCsvInChunks();
    void exportCsvNamesTheList();
    void exportCsvToAClosedDevice();
    void csvCellsAreNoFormulas_data();
    void csvCellsAreNoFormulas();
    void urlForms_data();
    void urlForms();

    void survivesSigkill_data();
    void survivesSigkill();
    void worksInAWorkerThread();
    void twoJournalsShareAFile();

    void settings_data();
    void settings();

    void statusBeatKeepsTheProcessHeard();
    void identityIsMadeOnceAndKept();
    void onlyTheRequiredJournalOpens_data();
    void onlyTheRequiredJournalOpens();
    void fileSwappedWhileOpen_data();
    void fileSwappedWhileOpen();
    void epcIsStoredCanonical_data();
    void epcIsStoredCanonical();

private:
    QString path(const QString &name = QStringLiteral("tagmill.db")) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestJournal::initTestCase()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        QFAIL("Qt's SQLite driver is missing: install libqt6sql6-sqlite");
}

void TestJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Qt warns, and goes on, when a connection is used from a foreign thread or removed
    // while queries hold it: both are faults here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSql")));
    QVERIFY(journalConnections().isEmpty());
}

void TestJournal::createsAndReopens()
{
    {
        Journal journal;
        QVERIFY2(journal.open(path(), QStringLiteral("Line 1")), qPrintable(journal.errorText()));
        QVERIFY(journal.isOpen());
        QCOMPARE(journal.status(), Journal::Status::Ok);
        QVERIFY(journal.selectList(listA()));
        QVERIFY2(journal.recordIntent(0, epc(0), tid(0), QString()) >= 0, qPrintable(journal.errorText()));
    }
    QVERIFY(journalConnections().isEmpty());
    {
        RawDb raw(path());
        QVERIFY(raw.isOpen());
        QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(raw.scalar(QStringLiteral("SELECT MAX(version) FROM journal_schema")).toInt(), JournalSql::latestVersion());
    }
    // Opening again applies no migration twice and keeps what was recorded.
    Journal journal;
    QVERIFY2(journal.open(path(), QStringLiteral("Line 1")), qPrintable(journal.errorText()));
    QVERIFY(journal.selectList(listA()));
    QCOMPARE(journal.pendingEvents().size(), 1);
    RawDb raw(path());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM journal_schema")).toInt(), JournalSql::latestVersion());
}

void TestJournal::refusesToOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("random bytes") << "random" << "it is not a journal (file is not a database)";
    QTest::newRow("text file") << "text" << "it is not a journal (file is not a database)";
    QTest::newRow("another program's database") << "foreign" << "not a journal (it holds other tables)";
    QTest::newRow("schema version missing") << "noversion" << "not a journal (its schema version is missing)";
    QTest::newRow("newer schema") << "newer" << QStringLiteral("made by a newer station (schema version %1;").arg(JournalSql::latestVersion() + 1);
    QTest::newRow("a folder") << "folder" << "it is a folder";
    QTest::newRow("missing folder") << "missing" << "its folder does not exist";
    QTest::newRow("folder is a file") << "underfile" << "its folder does not exist";
    // A place nobody may create a file in, root included.
    QTest::newRow("read-only location") << "proc" << "the file cannot be created there";
    if (geteuid() != 0) // root writes through permission bits
        QTest::newRow("read-only file") << "readonly" << "attempt to write a readonly database";
}

void TestJournal::refusesToOpen()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QString file = path();
    if (kind == QLatin1String("random")) {
        QByteArray bytes(8192, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    } else if (kind == QLatin1String("text")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("first_epc,count\r\n3012D89B7009DFC000002711,100\r\n");
    } else if (kind == QLatin1String("foreign")) {
        RawDb raw(file);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO customers (name) VALUES ('Ada')")));
    } else if (kind == QLatin1String("noversion")) {
        RawDb raw(file);
        QVERIFY(raw.exec(
            QStringLiteral("CREATE TABLE journal_schema (version INTEGER PRIMARY KEY, applied_utc TEXT)")));
    } else if (kind == QLatin1String("newer")) {
        {
            Journal journal;
            QVERIFY(journal.open(file, QString()));
        }
        RawDb raw(file);
        // One past what this build knows, whatever that is.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO journal_schema (version, applied_utc) VALUES (%1, 'later')")
                             .arg(JournalSql::latestVersion() + 1)));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("tagmill.db")));
    } else if (kind == QLatin1String("missing")) {
        file = path(QStringLiteral("no-such-folder/tagmill.db"));
    } else if (kind == QLatin1String("underfile")) {
        QFile f(path(QStringLiteral("plain.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        file = path(QStringLiteral("plain.txt/tagmill.db"));
    } else if (kind == QLatin1String("proc")) {
        file = QStringLiteral("/proc/tagmill-journal-test.db");
    } else if (kind == QLatin1String("readonly")) {
        {
            Journal journal;
            QVERIFY(journal.open(file, QString()));
        }
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    const QByteArray before = fileBytes(file);
    const bool existed = QFileInfo(file).isFile();

    Journal journal;
    QVERIFY(!journal.open(file, QStringLiteral("Line 1")));
    QVERIFY(!journal.isOpen());
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QVERIFY2(journal.errorText().contains(message), qPrintable(journal.errorText()));
    QVERIFY2(journal.errorText().contains(QDir::toNativeSeparators(file)), qPrintable(journal.errorText()));
    QVERIFY(journalConnections().isEmpty());
    // The refused file is left as it was.
    QCOMPARE(QFileInfo(file).isFile(), existed);
    QCOMPARE(fileBytes(file), before);
    // Calls on the unopened journal fail cleanly.
    QVERIFY(!journal.selectList(listA()));
    QCOMPARE(journal.recordIntent(0, epc(0), tid(0), QString()), -1);
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QVERIFY(journal.errorText().contains(QStringLiteral("not open")));
}

// Stations started together on one new file: each opens it, none is told the file cannot be made. (The switch to
// WAL needs the file to itself and is refused at once, with no busy wait, while another station holds it.)
void TestJournal::stationsOpenOneNewFileTogether()
{
    constexpr int stations = 8;
    for (int round = 0; round < 10; ++round) {
        const QString location = m_dir->filePath(QStringLiteral("together-%1.db").arg(round));
        QString errors[stations];
        std::atomic<int> ready{0};
        auto station = [&](int n) {
            ++ready;
            while (ready.load() < stations)
                std::this_thread::yield();
            Journal journal;
            if (!journal.open(location, QStringLiteral("S%1").arg(n)))
                errors[n] = journal.errorText();
        };
        std::vector<std::thread> threads;
        for (int n = 0; n < stations; ++n)
            threads.emplace_back(station, n);
        for (auto &t : threads)
            t.join();
        for (const QString &error : errors)
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
    }
}

void TestJournal::reopenClosesTheFormerConnection()
{
    Journal journal;
    QVERIFY(journal.open(path(QStringLiteral("one.db")), QString()));
    QVERIFY(journal.selectList(listA()));
    QCOMPARE(journalConnections().size(), 1);
    QVERIFY(journal.open(path(QStringLiteral("two.db")), QString()));
    QCOMPARE(journalConnections().size(), 1);
    QVERIFY(!journal.hasList()); // a list of the former file is not carried over
    journal.close();
    QVERIFY(journalConnections().isEmpty());
    QVERIFY(!journal.isOpen());
}

void TestJournal::listKeys_data()
{
    QTest::addColumn<ListIdentity>("first");
    QTest::addColumn<ListIdentity>("second");
    QTest::addColumn<bool>("same");

    const QByteArray content("3012D89B7009DFC000002711\n3012D89B7009DFC000002712\n");
    const ListIdentity generated = ListIdentity::generated(kFirst, 100, QStringLiteral("Hex"));
    QTest::newRow("generated, same") << generated << ListIdentity::generated(kFirst, 100, QStringLiteral("Hex"))
                                     << true;
    QTest::newRow("generated, EPC in lower case and spaced")
        << generated << ListIdentity::generated(QStringLiteral(" ") + kFirst.toLower(), 100, QStringLiteral("Hex"))
        << true;
    // Made longer or shorter, a list keeps its rows.
    QTest::newRow("generated, other count") << generated << ListIdentity::generated(kFirst, 101, QStringLiteral("Hex"))
                                            << true;
    QTest::newRow("generated, other scale") << generated << ListIdentity::generated(kFirst, 100, QStringLiteral("Dec"))
                                            << false;
    QTest::newRow("generated, other first EPC")
        << generated << ListIdentity::generated(epc(7), 100, QStringLiteral("Hex")) << false;
    QTest::newRow("file, same content under another name")
        << ListIdentity::file(QStringLiteral("a.txt"), content)
        << ListIdentity::file(QStringLiteral("copy of a.txt"), content) << true;
    QTest::newRow("file, other content") << ListIdentity::file(QStringLiteral("a.txt"), content)
                                         << ListIdentity::file(QStringLiteral("a.txt"), content + "\n") << false;
    QTest::newRow("file against generated") << ListIdentity::file(QStringLiteral("a.txt"), content) << generated
                                            << false;
}

void TestJournal::listKeys()
{
    QFETCH(ListIdentity, first);
    QFETCH(ListIdentity, second);
    QFETCH(bool, same);
    QVERIFY(!first.key().isEmpty());
    QCOMPARE(first.key() == second.key(), same);

    // The journal keeps one lists row per key.
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(first));
    QVERIFY(journal.recordIntent(0, epc(0), QString(), QString()) >= 0);
    QVERIFY(journal.selectList(second));
    // Row 0 is taken only in the same list (another EPC, so the EPC rule stays out of it).
    QCOMPARE(journal.recordIntent(0, epc(1), QString(), QString()) < 0, same);
}

void TestJournal::listValidity_data()
{
    QTest::addColumn<ListIdentity>("list");
    QTest::addColumn<bool>("valid");

    QTest::newRow("nothing") << ListIdentity() << false;
    QTest::newRow("generated") << ListIdentity::generated(kFirst, 1, QStringLiteral("Dec")) << true;
    QTest::newRow("generated, no rows") << ListIdentity::generated(kFirst, 0, QStringLiteral("Hex")) << false;
    QTest::newRow("generated, no first EPC") << ListIdentity::generated(QStringLiteral("  "), 5, QStringLiteral("Hex"))
                                             << false;
    QTest::newRow("empty file") << ListIdentity::file(QStringLiteral("empty.txt"), QByteArray()) << true;
    ListIdentity badHash = ListIdentity::file(QStringLiteral("a.txt"), "x");
    badHash.contentHash.chop(1);
    QTest::newRow("file, short hash") << badHash << false;
    ListIdentity unknown = ListIdentity::generated(kFirst, 5, QStringLiteral("Hex"));
    unknown.kind = QStringLiteral("range");
    QTest::newRow("unknown kind") << unknown << false;
}

void TestJournal::listValidity()
{
    QFETCH(ListIdentity, list);
    QFETCH(bool, valid);
    QCOMPARE(list.isValid(), valid);

    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QCOMPARE(journal.selectList(list), valid);
    QCOMPARE(journal.hasList(), valid);
    if (!valid) {
        QCOMPARE(journal.status(), Journal::Status::Failed);
        QCOMPARE(journal.recordIntent(0, epc(0), QString(), QString()), -1);
    }
}

void TestJournal::selectListKeepsOneRowPerList()
{
    // The SHA-256 of "abc" (FIPS 180-2, appendix B.1).
    QCOMPARE(ListIdentity::file(QStringLiteral("abc.txt"), "abc").contentHash,
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.recordIntent(0, epc(0), tid(0), QString()) >= 0);
    QVERIFY(journal.selectList(listB()));
    QCOMPARE(journal.selectedList().key(), listB().key());
    std::vector<quint8> states;
    QVERIFY(journal.rowStates(3, states));
    QCOMPARE(states, std::vector<quint8>({0, 0, 0}));
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.rowStates(3, states));
    QCOMPARE(states, std::vector<quint8>({3, 0, 0}));

    RawDb raw(path());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM lists")).toInt(), 2);
    QCOMPARE(raw.scalar(QStringLiteral("SELECT file_name FROM lists WHERE kind = 'file'")).toString(),
             QStringLiteral("order-7.txt"));
    QCOMPARE(raw.scalar(QStringLiteral("SELECT epc_count FROM lists WHERE kind = 'generated'")).toInt(), 1000);
}

// Events as "list|row|epc|tid|result"; a tid of "-" is NULL. An attempt of the form
// "update N result" changes the result of the setup event N (from 1).
void TestJournal::schemaRules_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("accepted");

    const QStringList written{QStringLiteral("1|0|E1|T1|written")};
    QTest::newRow("EPC written twice in one list") << written << "1|1|E1|T2|written" << false;
    // An EPC is one identity across lists, so overlapping lists cannot hand it out twice.
    QTest::newRow("EPC written in another list") << written << "2|0|E1|T2|written" << false;
    QTest::newRow("TID written in another list") << written << "2|0|E9|T1|written" << false;
    QTest::newRow("TID pending after written") << written << "2|0|E9|T1|pending" << true;
    QTest::newRow("unknown TIDs are not compared") << QStringList{"1|0|E1|-|written"} << "1|1|E2|-|written" << true;
    QTest::newRow("empty TID text") << QStringList() << "1|0|E1||pending" << false;
    QTest::newRow("row pending, new intent") << QStringList{"1|0|E1|T1|pending"} << "1|0|E2|T2|pending" << false;
    QTest::newRow("row written, new intent") << written << "1|0|E2|T2|pending" << false;
    QTest::newRow("row void, new intent") << QStringList{"1|0|E1|T1|void"} << "1|0|E1|T2|pending" << false;
    QTest::newRow("row failed, new intent") << QStringList{"1|0|E1|T1|failed"} << "1|0|E1|T2|pending" << true;
    QTest::newRow("row failed twice, new intent") << QStringList{"1|0|E1|T1|failed", "1|0|E1|T2|failed"}
                                                  << "1|0|E1|T3|pending" << true;
    QTest::newRow("EPC void, on another row") << QStringList{"1|0|E1|T1|void"} << "1|5|E1|T2|pending" << false;
    QTest::newRow("EPC pending, on another row") << QStringList{"1|0|E1|T1|pending"} << "1|5|E1|T2|pending" << false;
    QTest::newRow("same row in another list") << QStringList{"1|0|E1|T1|pending"} << "2|0|E2|T2|pending" << true;
    QTest::newRow("EPC pending in another list") << QStringList{"1|0|E1|T1|pending"} << "2|3|E1|T2|pending" << false;
    QTest::newRow("settling a second written TID") << QStringList{"1|0|E1|T1|written", "2|0|E2|T1|pending"}
                                                  << "update 2 written" << false;
    QTest::newRow("failed row turned back to pending") << QStringList{"1|0|E1|T1|failed", "1|0|E1|T2|pending"}
                                                      << "update 1 pending" << false;
    QTest::newRow("unknown result") << QStringList() << "1|0|E1|T1|done" << false;
    QTest::newRow("negative row") << QStringList() << "1|-1|E1|T1|pending" << false;
    QTest::newRow("unknown list") << QStringList() << "9|0|E1|T1|pending" << false;
}

void TestJournal::schemaRules()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, attempt);
    QFETCH(bool, accepted);

    {
        Journal journal;
        QVERIFY(journal.open(path(), QString()));
        QVERIFY(journal.selectList(listA())); // lists row 1
        QVERIFY(journal.selectList(listB())); // lists row 2
    }
    RawDb raw(path());
    const QString insert = QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                          " VALUES ('now', 'test', ?, ?, ?, ?, ?)");
    auto eventValues = [](const QString &event) {
        const QStringList f = event.split(QLatin1Char('|'));
        const QVariant tidValue =
            f[3] == QLatin1String("-") ? QVariant(QMetaType::fromType<QString>()) : QVariant(f[3]);
        return QVariantList{f[0].toInt(), f[1].toInt(), f[2], tidValue, f[4]};
    };
    for (const QString &event : setup) {
        QSqlError error;
        QVERIFY2(raw.exec(insert, eventValues(event), &error), qPrintable(event + QStringLiteral(": ") + error.text()));
    }
    QSqlError error;
    bool done = false;
    if (attempt.startsWith(QLatin1String("update "))) {
        const QStringList f = attempt.split(QLatin1Char(' '));
        done = raw.exec(QStringLiteral("UPDATE tag_events SET result = ? WHERE id = ?"), {f[2], f[1].toInt()}, &error);
    } else {
        done = raw.exec(insert, eventValues(attempt), &error);
    }
    QVERIFY2(done == accepted, qPrintable(error.text()));
    if (!accepted)
        QVERIFY2(isConstraintError(error), qPrintable(error.nativeErrorCode() + QLatin1Char(' ') + error.text()));
}

void TestJournal::intentWhileEarlierEventStands_data()
{
    QTest::addColumn<int>("outcome"); // -1: still pending
    QTest::addColumn<bool>("sameRow");  // false: the same EPC on another row
    QTest::addColumn<bool>("accepted");

    for (bool sameRow : {true, false}) {
        const char *where = sameRow ? "same row" : "same EPC, other row";
        QTest::addRow("%s, pending", where) << -1 << sameRow << false;
        QTest::addRow("%s, written", where) << int(TagResult::Written) << sameRow << false;
        QTest::addRow("%s, void", where) << int(TagResult::Void) << sameRow << false;
        QTest::addRow("%s, failed", where) << int(TagResult::Failed) << sameRow << true;
    }
}

void TestJournal::intentWhileEarlierEventStands()
{
    QFETCH(int, outcome);
    QFETCH(bool, sameRow);
    QFETCH(bool, accepted);

    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    const qint64 first = journal.recordIntent(4, epc(4), tid(1), QString());
    QVERIFY(first >= 0);
    if (outcome >= 0)
        QVERIFY2(journal.recordOutcome(first, TagResult(outcome), 2, epc(4)), qPrintable(journal.errorText()));

    // A second tag comes for the same EPC (a duplicate line of a custom file, too).
    const qint64 second = journal.recordIntent(sameRow ? 4 : 9, epc(4), tid(2), QString());
    QCOMPARE(second >= 0, accepted);
    QCOMPARE(journal.status(), accepted ? Journal::Status::Ok : Journal::Status::Refused);
    QCOMPARE(journal.errorText().isEmpty(), accepted);
}

void TestJournal::tidHoldsOneListEpc()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    const qint64 written = journal.recordIntent(0, epc(0), tid(1), QString());
    QVERIFY(journal.recordOutcome(written, TagResult::Written, 1, epc(0)));
    const qint64 failed = journal.recordIntent(1, epc(1), tid(2), QString());
    QVERIFY(journal.recordOutcome(failed, TagResult::Failed, 3, QString()));
    QVERIFY(journal.recordIntent(2, epc(2), tid(3), QString()) >= 0); // left pending

    QVERIFY(journal.selectList(listB()));
    // Any list: the tag of list A's row 0 is known here too.
    QCOMPARE(journal.epcWrittenTo(tid(1)), std::optional<QString>(epc(0)));
    QCOMPARE(journal.status(), Journal::Status::Ok);
    for (const QString &other : {tid(2), tid(3), tid(4), QString()}) {
        QCOMPARE(journal.epcWrittenTo(other), std::nullopt);
        QCOMPARE(journal.status(), Journal::Status::Ok);
    }
    // The tag holds a list EPC: no new intent for it, in any list.
    QCOMPARE(journal.recordIntent(0, QStringLiteral("E200000000000000000000AA"), tid(1), QString()), -1);
    QCOMPARE(journal.status(), Journal::Status::Refused);
    QVERIFY2(journal.errorText().contains(tid(1)), qPrintable(journal.errorText()));
    // A tag whose write failed is free for another EPC.
    QVERIFY(journal.recordIntent(0, QStringLiteral("E200000000000000000000AA"), tid(2), QString()) >= 0);
}

void TestJournal::outcomeRules()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    const qint64 first = journal.recordIntent(0, epc(0), tid(1), QString());
    QVERIFY(journal.recordOutcome(first, TagResult::Written, 1, epc(0)));

    // A settled event is final.
    QVERIFY(!journal.recordOutcome(first, TagResult::Failed, 2, QString()));
    QCOMPARE(journal.status(), Journal::Status::Refused);
    QVERIFY(!journal.recordOutcome(first + 1000, TagResult::Written, 1, epc(0)));
    QCOMPARE(journal.status(), Journal::Status::Refused);

    // The same tag, met again by another station whose intent got in before its check:
    // counting it written twice is refused by the schema, and the event stays pending.
    RawDb raw(path());
    QVERIFY(raw.exec(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                    " VALUES ('now', 'other', 1, 1, ?, ?, 'pending')"),
                     {epc(1), tid(1)}));
    const qint64 second = raw.scalar(QStringLiteral("SELECT MAX(id) FROM tag_events")).toLongLong();
    QVERIFY(!journal.recordOutcome(second, TagResult::Written, 1, epc(1)));
    QCOMPARE(journal.status(), Journal::Status::Refused);
    QVERIFY(journal.errorText().contains(QStringLiteral("UNIQUE")));
    QCOMPARE(journal.pendingEvents().size(), 1);
    QVERIFY(journal.recordOutcome(second, TagResult::Void, 1, epc(1)));
    QVERIFY(journal.pendingEvents().isEmpty());

    // Misuse is a failure, not a refusal.
    const qint64 third = journal.recordIntent(2, epc(2), tid(2), QString());
    QVERIFY(!journal.recordOutcome(third, TagResult::Pending, 1, QString()));
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QVERIFY(!journal.recordOutcome(third, TagResult::Written, -1, QString()));
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QCOMPARE(journal.recordIntent(-1, epc(3), tid(3), QString()), -1);
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QVERIFY(journal.recordOutcome(third, TagResult::Written, 4, epc(2)));
    QCOMPARE(raw.scalar(QStringLiteral("SELECT attempts FROM tag_events WHERE id = ?"), {third}).toInt(), 4);
}

void TestJournal::unknownTidsAreNotCompared()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    for (int row = 0; row < 2; ++row) {
        const qint64 id = journal.recordIntent(row, epc(row), QString(), QString());
        QVERIFY(id >= 0);
        QVERIFY2(journal.recordOutcome(id, TagResult::Written, 1, epc(row)), qPrintable(journal.errorText()));
    }
    RawDb raw(path());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM tag_events WHERE tid IS NULL")).toInt(), 2);
}

void TestJournal::rowStates()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listB()));
    QVERIFY(journal.recordIntent(5, epc(1005), tid(50), QString()) >= 0); // another list's row 5
    QVERIFY(journal.selectList(listA()));
    auto record = [&](int row, std::optional<TagResult> result, int tidNumber) {
        const qint64 id = journal.recordIntent(row, epc(row), tid(tidNumber), QString());
        return id >= 0 && (!result || journal.recordOutcome(id, *result, 1, QString()));
    };
    QVERIFY(record(0, TagResult::Written, 0));
    QVERIFY(record(1, TagResult::Void, 1));
    QVERIFY(record(2, std::nullopt, 2));
    QVERIFY(record(3, TagResult::Failed, 3));
    QVERIFY(record(4, TagResult::Failed, 4));
    QVERIFY(record(4, TagResult::Written, 5));
    QVERIFY(record(9, TagResult::Written, 9)); // beyond the rows asked for
    {
        // Rows no list of this station has, as a damaged or foreign file might hold.
        RawDb raw(path());
        for (qint64 row : {qint64(2147483647), qint64(1) << 62})
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                            " VALUES ('now', 'other', (SELECT id FROM lists WHERE kind = 'generated'),"
                                            " ?, ?, NULL, 'written')"),
                             {row, QString::number(row)}));
    }

    std::vector<quint8> states;
    QVERIFY2(journal.rowStates(8, states), qPrintable(journal.errorText()));
    QCOMPARE(states, std::vector<quint8>({Journal::RowWritten, Journal::RowVoid, Journal::RowPending, Journal::RowFree,
                                          Journal::RowWritten, Journal::RowFree, Journal::RowFree, Journal::RowFree}));
    QVERIFY(journal.rowStates(0, states));
    QVERIFY(states.empty());
    QVERIFY(!journal.rowStates(-1, states));
    QCOMPARE(journal.status(), Journal::Status::Failed);

    // A block's rows alone, counted from its first row.
    QVERIFY2(journal.blockStates(2, 4, states), qPrintable(journal.errorText()));
    QCOMPARE(states, std::vector<quint8>({Journal::RowPending, Journal::RowFree, Journal::RowWritten, Journal::RowFree}));
    QVERIFY(journal.blockStates(8, 3, states));
    QCOMPARE(states, std::vector<quint8>({Journal::RowFree, Journal::RowWritten, Journal::RowFree}));
    QVERIFY(!journal.blockStates(-1, 3, states));
    QCOMPARE(states, std::vector<quint8>(3, Journal::RowPending));
}

void TestJournal::rowStatesWithoutAList()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    std::vector<quint8> states;
    QVERIFY(!journal.rowStates(4, states));
    QVERIFY(journal.errorText().contains(QStringLiteral("No list")));
    // Nothing reads as free after a failure.
    QCOMPARE(states, std::vector<quint8>(4, Journal::RowPending));
}

void TestJournal::pendingEventsCarryTheIntent()
{
    Journal journal;
    QVERIFY(journal.open(path(), QStringLiteral("Line 2")));
    QVERIFY(journal.selectList(listA()));
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const qint64 id = journal.recordIntent(7, epc(7), tid(7), QStringLiteral("E20000000000000000001234"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    QVERIFY(id >= 0);
    const qint64 settled = journal.recordIntent(8, epc(8), tid(8), QString());
    QVERIFY(journal.recordOutcome(settled, TagResult::Written, 1, epc(8)));
    QVERIFY(journal.selectList(listB()));
    QVERIFY(journal.recordIntent(7, epc(1007), QString(), QString()) >= 0);
    QVERIFY(journal.selectList(listA()));

    const QList<TagEvent> events = journal.pendingEvents();
    QCOMPARE(events.size(), 1);
    const TagEvent &event = events.first();
    QCOMPARE(event.id, id);
    QVERIFY2(event.utc >= before && event.utc <= after, qPrintable(event.utc.toString(Qt::ISODateWithMs)));
    QCOMPARE(event.utc.timeSpec(), Qt::UTC);
    QCOMPARE(event.station, QStringLiteral("Line 2"));
    QCOMPARE(event.row, 7);
    QCOMPARE(event.epc, epc(7));
    QCOMPARE(event.tid, tid(7));
    QCOMPARE(event.epcBefore, QStringLiteral("E20000000000000000001234"));
    QCOMPARE(event.attempts, 0);
    QCOMPARE(event.result, TagResult::Pending);
    QCOMPARE(event.epcReadBack, QString());
}

void TestJournal::stationName()
{
    QVERIFY(!Journal::defaultStation().isEmpty());
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QCOMPARE(journal.station(), Journal::defaultStation());
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.recordIntent(0, epc(0), QString(), QString()) >= 0);
    QCOMPARE(journal.pendingEvents().value(0).station, Journal::defaultStation());
}

// A list under the name its operator gave it: each row of the export says it, as the first station to select the
// list gave it, also in the export of a station that gave another.
void TestJournal::exportCsvNamesTheList()
{
    ListIdentity named = listA();
    named.name = QStringLiteral("订单 2027-0104, A17");
    Journal first;
    QVERIFY(first.open(path(), QStringLiteral("S1")));
    QVERIFY(first.selectList(named));
    QVERIFY(first.recordIntent(0, epc(0), QString(), QString()) >= 0);
    QCOMPARE(first.selectedList().name, named.name);
    named.name = QStringLiteral("another name");
    Journal second;
    QVERIFY(second.open(path(), QStringLiteral("S2")));
    QVERIFY(second.selectList(named));
    QVERIFY(second.recordIntent(1, epc(1), QString(), QString()) >= 0);
    QCOMPARE(second.selectedList().name, QStringLiteral("订单 2027-0104, A17"));
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY2(second.exportCsv(&buffer), qPrintable(second.errorText()));
    const auto rows = parseCsv(QString::fromUtf8(buffer.data().mid(3)));
    QVERIFY(rows.has_value());
    QCOMPARE(rows->size(), 3);
    QCOMPARE(rows->at(0).at(16), QStringLiteral("list_name"));
    for (int row = 1; row < 3; ++row)
        QCOMPARE(rows->at(row).at(16), QStringLiteral("订单 2027-0104, A17"));
}

void TestJournal::exportCsv_data()
{
    QTest::addColumn<bool>("fileList");
    QTest::newRow("generated list") << false;
    QTest::newRow("file list") << true;
}

void TestJournal::exportCsv()
{
    QFETCH(bool, fileList);
    // The local time of the test's own zone, whatever the machine's: 8 hours ahead of UTC.
    const QByteArray zoneBefore = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    const auto restoreZone = qScopeGuard([&zoneBefore] {
        if (zoneBefore.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zoneBefore);
    });
    // Texts from outside: a station name and what tags held before, with commas, quotes,
    // line breaks and non-ASCII letters.
    const QString station = QStringLiteral("Line \"A\", 2号");
    const QStringList texts{QStringLiteral("plain"), QStringLiteral("with,comma"), QStringLiteral("say \"hi\""),
                            QStringLiteral("two\r\nlines"), QStringLiteral("lf\nonly"), QStringLiteral("标签")};
    QStringList epcs;
    for (int row = 0; row < texts.size(); ++row)
        epcs << epc(row);
    // A file list under a name with a comma: the name as the operator knows it, the hash beside it.
    const QByteArray content("3012D89B7009DFC000000001\n");
    const ListIdentity list = fileList ? ListIdentity::file(QStringLiteral("order 7, 批次.txt"), content) : listA();
    const ListIdentity other = fileList ? listA() : listB();
    Journal journal;
    QVERIFY(journal.open(path(), station));
    QVERIFY(journal.selectList(other));
    QVERIFY(journal.recordIntent(0, epc(99), QString(), QString()) >= 0);
    QVERIFY(journal.selectList(list));
    QList<qint64> ids;
    for (int row = 0; row < epcs.size(); ++row) {
        const QString tagTid = row % 2 ? tid(row) : QString();
        ids << journal.recordIntent(row, epcs[row], tagTid, QStringLiteral("before,") + texts[row]);
        QVERIFY(ids.last() >= 0);
    }
    QVERIFY(journal.recordOutcome(ids[1], TagResult::Written, 2, texts[1]));
    QVERIFY(journal.recordOutcome(ids[2], TagResult::Failed, 3, QStringLiteral("\"")));
    QVERIFY(journal.recordOutcome(ids[3], TagResult::Void, 1, QString()));

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    qint64 exported = -1;
    QVERIFY2(journal.exportCsv(&buffer, &exported), qPrintable(journal.errorText()));
    QCOMPARE(exported, qint64(epcs.size()));
    const QByteArray bytes = buffer.data();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.mid(3).startsWith(
        "id,time,utc,station,list,list_sha256,row,epc,tid,epc_before,attempts,result,epc_read_back,lock,"
        "key_fingerprint,written_by,list_name,gtin,serial,sscc,serial_source,scan_text,scan_ais\r\n"));
    const auto rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QVERIFY2(rows.has_value(), bytes.constData());
    QCOMPARE(rows->size(), epcs.size() + 1);
    const QStringList results{"pending", "written", "failed", "void", "pending", "pending"};
    const QStringList readBack{"", texts[1], "\"", "", "", ""};
    const QStringList attempts{"0", "2", "3", "1", "0", "0"};
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    for (int row = 0; row < epcs.size(); ++row) {
        const QStringList &fields = rows->at(row + 1);
        QCOMPARE(fields.size(), 23);
        QCOMPARE(fields[15], QStringLiteral("station"));
        // A list row has no serial of a product.
        QCOMPARE(fields.mid(17), QStringList(6, QString()));
        QCOMPARE(fields[16], fields[4]); // a list without a name of its own: its file's name
        QCOMPARE(fields[0], QString::number(ids[row]));
        const QDateTime utc = QDateTime::fromString(fields[2], Qt::ISODateWithMs);
        QVERIFY(utc.isValid());
        QVERIFY(fields[2].endsWith(QLatin1Char('Z')));
        QVERIFY2(fields[1].endsWith(QLatin1String("+08:00")), qPrintable(fields[1]));
        const QDateTime local = QDateTime::fromString(fields[1], Qt::ISODateWithMs);
        QCOMPARE(local.offsetFromUtc(), 8 * 3600);
        QCOMPARE(local.toUTC(), utc);
        QCOMPARE(fields[1].left(13), utc.addSecs(8 * 3600).toString(Qt::ISODateWithMs).left(13));
        QCOMPARE(fields[3], station);
        QCOMPARE(fields[4], fileList ? QStringLiteral("order 7, 批次.txt") : listA().key());
        QCOMPARE(fields[5], fileList ? hash : QString());
        QCOMPARE(fields[6], QString::number(row + 1)); // as the screen numbers it
        QCOMPARE(fields[7], epcs[row]);
        QCOMPARE(fields[8], row % 2 ? tid(row) : QString());
        QCOMPARE(fields[9], QStringLiteral("before,") + texts[row]);
        QCOMPARE(fields[10], attempts[row]);
        QCOMPARE(fields[11], results[row]);
        QCOMPARE(fields[12], readBack[row]);
    }
}

void TestJournal::csvExportName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name"); // the file name, or the first EPC of a generated list
    QTest::addColumn<QString>("proposed");

    QTest::newRow("file") << "file" << "/data/order-7.txt" << "order-7_2026-03-09.csv";
    QTest::newRow("file, Chinese name with spaces") << "file" << "批次 3.seq.txt" << "批次 3.seq_2026-03-09.csv";
    QTest::newRow("file, characters a file system refuses") << "file" << "a:b*c?\"<>|.txt"
                                                            << "a_b_c______2026-03-09.csv";
    QTest::newRow("file, dot file") << "file" << "..txt" << "tagmill_2026-03-09.csv";
    QTest::newRow("file, long name") << "file" << QString(300, QLatin1Char('x')) + ".txt"
                                     << QString(80, QLatin1Char('x')) + "_2026-03-09.csv";
    QTest::newRow("generated") << "generated" << "3012d89b7009dfc000000001"
                               << "3012D89B7009DFC000000001-Hex_2026-03-09.csv";
    QTest::newRow("no list") << "" << "" << "tagmill_2026-03-09.csv";
}

void TestJournal::csvExportName()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    ListIdentity list;
    if (kind == QLatin1String("file"))
        list = ListIdentity::file(name, QByteArray("x"));
    else if (kind == QLatin1String("generated"))
        list = ListIdentity::generated(name, 10, QStringLiteral("Hex"));
    QTEST(Journal::csvExportName(list, QDate(2026, 3, 9)), "proposed");
}

// A cell a spreadsheet would compute (a station name from any station's config.ini on a
// shared journal) reaches the supervisor's spreadsheet as text.
void TestJournal::csvCellsAreNoFormulas_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("cell"); // as the CSV reader takes it

    QTest::newRow("=") << "=1+1" << "'=1+1";
    QTest::newRow("+ with a command") << "+1+cmd|' /C calc'!A0" << "'+1+cmd|' /C calc'!A0";
    QTest::newRow("-") << "-2+3" << "'-2+3";
    QTest::newRow("@") << "@SUM(1+1)" << "'@SUM(1+1)";
    QTest::newRow("tab") << "\t=1" << "'\t=1";
    QTest::newRow("carriage return") << "\r=1" << "'\r=1";
    QTest::newRow("= further in") << "line=2" << "line=2";
    QTest::newRow("quoted, comma") << "=A1,\"B\"" << "'=A1,\"B\"";
}

void TestJournal::csvCellsAreNoFormulas()
{
    QFETCH(QString, station);
    Journal journal;
    QVERIFY(journal.open(path(), station));
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.recordIntent(0, epc(0), QString(), QString()) >= 0);
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY2(journal.exportCsv(&buffer), qPrintable(journal.errorText()));
    const auto rows = parseCsv(QString::fromUtf8(buffer.data().mid(3)));
    QVERIFY(rows.has_value());
    QCOMPARE(rows->size(), 2);
    QTEST(rows->at(1).value(3), "cell");
}

// A journal address as the user sees it in any message: never its password. `refusal`:
// what opening it says (empty: not opened here, it would reach for the network).
void TestJournal::urlForms_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refusal");

    const QString unknown = QStringLiteral(
        "Cannot open the journal %1: the address is not of a known kind; a shared journal is given as "
        "postgresql://user@host:port/dbname.");
    const QString encode = QStringLiteral(
        "Cannot open the journal %1: the user name or the password holds a '/', '?' or '#': write them "
        "percent-encoded (%2F, %3F, %23)");
    QTest::newRow("well made") << "postgresql://tagmill:Secret1@db.example:5432/tags"
                               << "postgresql://tagmill@db.example:5432/tags" << QString();
    QTest::newRow("password with a slash") << "postgresql://tagmill:12345/Secret3@db/tags"
                                           << "postgresql://tagmill@db/tags"
                                           << encode.arg(QStringLiteral("postgresql://tagmill@db/tags"));
    QTest::newRow("password with a question mark") << "postgresql://tagmill:999?Secret4@db/tags"
                                                   << "postgresql://tagmill@db/tags"
                                                   << encode.arg(QStringLiteral("postgresql://tagmill@db/tags"));
    QTest::newRow("password in the query") << "postgresql://db/tags?user=tagmill&password=Secret5&sslmode=require"
                                           << "postgresql://db/tags?user=tagmill&sslmode=require" << QString();
    QTest::newRow("password last in the query") << "postgres://db/tags?PASSWORD=Secret6"
                                                << "postgres://db/tags" << QString();
    QTest::newRow("one slash") << "postgresql:/tagmill:Secret7@db/tags" << "postgresql:/tagmill@db/tags"
                               << unknown.arg(QStringLiteral("postgresql:/tagmill@db/tags"));
    QTest::newRow("http") << "http://tagmill:Secret8@db/tags" << "http://tagmill@db/tags"
                          << unknown.arg(QStringLiteral("http://tagmill@db/tags"));
    QTest::newRow("file path") << "journals/tagmill.db" << "journals/tagmill.db" << QString();
    QTest::newRow("drive letter") << "C:/data/tagmill.db" << QDir::toNativeSeparators("C:/data/tagmill.db")
                                  << QString();
}

void TestJournal::urlForms()
{
    QFETCH(QString, location);
    QFETCH(QString, refusal);
    const QString shown = Journal::shownLocation(location);
    QTEST(shown, "shown");
    QVERIFY(!shown.contains(QLatin1String("Secret")));
    if (refusal.isEmpty())
        return;
    Journal journal;
    QVERIFY(!journal.open(location, QStringLiteral("s")));
    QCOMPARE(journal.errorText(), refusal);
}

void TestJournal::exportCsvInChunks()
{
    // More rows than one write's worth, so the export goes out in several pieces.
    const int count = 3000;
    const ListIdentity list = ListIdentity::generated(kFirst, count, QStringLiteral("Hex"));
    {
        Journal journal;
        QVERIFY(journal.open(path(), QStringLiteral("Line 1")));
        QVERIFY(journal.selectList(list));
    }
    {
        RawDb raw(path());
        QVERIFY(raw.db().transaction());
        for (int row = 0; row < count; ++row) {
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO tag_events (utc, station, list_id, row_no, epc, tid, result)"
                                            " VALUES ('2024-05-01T08:00:00.000Z', 'Line 1', 1, ?, ?, ?, 'written')"),
                             {row, epc(row), tid(row)}));
        }
        QVERIFY(raw.db().commit());
    }
    Journal journal;
    QVERIFY(journal.open(path(), QStringLiteral("Line 1")));
    QVERIFY(journal.selectList(list));
    QTemporaryFile file;
    QVERIFY(file.open());
    QVERIFY2(journal.exportCsv(&file), qPrintable(journal.errorText()));
    file.close();
    const QByteArray bytes = fileBytes(file.fileName());
    QVERIFY(bytes.size() > 3 * 64 * 1024);
    const auto rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QVERIFY(rows.has_value());
    QCOMPARE(rows->size(), count + 1);
    for (int row : {0, 1234, count - 1}) {
        QCOMPARE(rows->at(row + 1).value(6), QString::number(row + 1));
        QCOMPARE(rows->at(row + 1).value(7), epc(row));
        QCOMPARE(rows->at(row + 1).value(8), tid(row));
    }
}

void TestJournal::exportCsvToAClosedDevice()
{
    Journal journal;
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    QBuffer closed;
    QVERIFY(!journal.exportCsv(&closed));
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QVERIFY(!journal.exportCsv(&readOnly));
    QVERIFY(!journal.exportCsv(nullptr));
}

void TestJournal::survivesSigkill_data()
{
    QTest::addColumn<QByteArray>("stage");
    QTest::addColumn<int>("state");

    QTest::newRow("killed between intent and outcome") << QByteArray("intent") << int(Journal::RowPending);
    QTest::newRow("killed after the outcome") << QByteArray("outcome") << int(Journal::RowWritten);
}

void TestJournal::survivesSigkill()
{
    QFETCH(QByteArray, stage);
    QFETCH(int, state);

    QProcess child;
    const QByteArray line = startThisTestAsChild(
        child, {{QLatin1String(childEnv), path()}, {QLatin1String(childStageEnv), QString::fromLatin1(stage)}});
    QVERIFY2(line.startsWith("recorded "), line.constData());
    const qint64 id = line.mid(9).toLongLong();
    child.kill(); // SIGKILL: no destructor, no close, no checkpoint
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The event is only in the write-ahead log, which the next opener must replay.
    QVERIFY(QFileInfo(path() + QStringLiteral("-wal")).size() > 0);

    Journal journal;
    QVERIFY2(journal.open(path(), QStringLiteral("restarted")), qPrintable(journal.errorText()));
    QVERIFY(journal.selectList(listA()));
    std::vector<quint8> states;
    QVERIFY(journal.rowStates(5, states));
    QCOMPARE(states, std::vector<quint8>({0, 0, 0, quint8(state), 0}));
    const QList<TagEvent> pending = journal.pendingEvents();
    if (state == Journal::RowPending) {
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].id, id);
        QCOMPARE(pending[0].station, QStringLiteral("crashing station"));
        QCOMPARE(pending[0].epc, epc(3));
        QCOMPARE(pending[0].tid, tid(3));
        QCOMPARE(pending[0].epcBefore, QStringLiteral("E20000000000000000000000"));
        // Until it is settled, the EPC goes to no other tag.
        QCOMPARE(journal.recordIntent(3, epc(3), tid(4), QString()), -1);
        QVERIFY(journal.recordOutcome(id, TagResult::Void, 0, QString()));
        QCOMPARE(journal.recordIntent(3, epc(3), tid(4), QString()), -1);
    } else {
        QVERIFY(pending.isEmpty());
        QCOMPARE(journal.epcWrittenTo(tid(3)), std::optional<QString>(epc(3)));
    }
    journal.close();
    RawDb raw(path());
    QCOMPARE(raw.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestJournal::worksInAWorkerThread()
{
    Journal journal;
    bool opened = false;
    qint64 id = -1;
    bool settled = false;
    std::vector<quint8> states;
    QThread *worker = QThread::create([&] {
        opened = journal.open(path(), QStringLiteral("worker")) && journal.selectList(listA());
        id = journal.recordIntent(0, epc(0), tid(0), QString());
        settled = journal.recordOutcome(id, TagResult::Written, 1, epc(0));
        journal.rowStates(2, states);
    });
    worker->start();
    QVERIFY(worker->wait(30000));
    delete worker;
    QVERIFY(opened);
    QVERIFY(id >= 0);
    QVERIFY(settled);
    QCOMPARE(states, std::vector<quint8>({Journal::RowWritten, Journal::RowFree}));

    // The connection belongs to the worker's thread: this thread is refused, without
    // touching it.
    QCOMPARE(journal.recordIntent(1, epc(1), tid(1), QString()), -1);
    QCOMPARE(journal.status(), Journal::Status::Failed);
    QVERIFY(journal.errorText().contains(QStringLiteral("thread")));

    worker = QThread::create([&] { journal.close(); });
    worker->start();
    QVERIFY(worker->wait(30000));
    delete worker;
    QVERIFY(journalConnections().isEmpty());
    // Closed, it may be opened again here.
    QVERIFY(journal.open(path(), QString()));
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.recordIntent(1, epc(1), tid(1), QString()) >= 0);
}

void TestJournal::twoJournalsShareAFile()
{
    Journal first;
    Journal second;
    QVERIFY(first.open(path(), QStringLiteral("left")));
    QVERIFY(second.open(path(), QStringLiteral("right")));
    QCOMPARE(journalConnections().size(), 2);
    QVERIFY(first.selectList(listA()));
    QVERIFY(second.selectList(listA()));
    const qint64 id = first.recordIntent(0, epc(0), tid(0), QString());
    QVERIFY(id >= 0);
    std::vector<quint8> states;
    QVERIFY(second.rowStates(1, states));
    QCOMPARE(states, std::vector<quint8>({Journal::RowPending}));
    QCOMPARE(second.recordIntent(0, epc(0), tid(1), QString()), -1);
    QCOMPARE(second.status(), Journal::Status::Refused);
    first.close();
    QCOMPARE(journalConnections().size(), 1);
    QCOMPARE(second.pendingEvents().value(0).station, QStringLiteral("left"));
}

void TestJournal::settings_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("station"); // null: the host name

    QTest::newRow("no file") << QString() << "tagmill.db" << QString();
    QTest::newRow("other sections only") << "[Write]\ntimeout=0\n" << "tagmill.db" << QString();
    QTest::newRow("both keys") << "[Journal]\npath=/var/lib/tagmill/line1.db\nstation=Line 1\n"
                               << "/var/lib/tagmill/line1.db" << "Line 1";
    QTest::newRow("empty values") << "[Journal]\npath=\nstation=\n" << "tagmill.db" << QString();
    QTest::newRow("quoted station with a comma") << "[Journal]\nstation=\"Line 1, left\"\n" << "tagmill.db"
                                                 << "Line 1, left";
    QTest::newRow("relative path") << "[Journal]\npath=journals/a.db\n" << "journals/a.db" << QString();
}

void TestJournal::settings()
{
    QFETCH(QString, config);
    QFETCH(QString, path);
    QFETCH(QString, station);

    WorkDir dir;
    QVERIFY(dir.isValid());
    dir.writeConfig(config);
    const JournalSettings values = JournalSettings::load();
    QCOMPARE(values.path, path);
    QCOMPARE(values.station, station.isNull() ? Journal::defaultStation() : station);
}

// A station that waits a long while for its next tag still beats every few seconds: its process stays the live one
// behind its name, and no process on another host may take the name as from one gone.
void TestJournal::statusBeatKeepsTheProcessHeard()
{
    Journal journal;
    QVERIFY2(journal.open(path(), QStringLiteral("waiting")), qPrintable(journal.errorText()));
    QVERIFY(journal.selectList(listA()));
    const QString longAgo = QStringLiteral("2020-01-01T00:00:00.000Z");
    {
        RawDb raw(path());
        QVERIFY(raw.exec(QStringLiteral("UPDATE station_processes SET heartbeat_utc = ? WHERE station = ?"),
                         {longAgo, QStringLiteral("waiting")}));
    }
    QVERIFY(journal.recordStationStatus(StationState::Paused, QString()));
    RawDb raw(path());
    const QString heard =
        raw.scalar(QStringLiteral("SELECT heartbeat_utc FROM station_processes WHERE station = ?"), {QStringLiteral("waiting")})
            .toString();
    QVERIFY2(heard > longAgo, qPrintable(heard));
    QVERIFY(qAbs(QDateTime::fromString(heard, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestJournal::identityIsMadeOnceAndKept()
{
    QString first;
    {
        Journal journal;
        QVERIFY2(journal.open(path(), QStringLiteral("A")), qPrintable(journal.errorText()));
        first = journal.identity();
        QVERIFY(!QUuid::fromString(first).isNull());
    }
    Journal again;
    QVERIFY(again.open(path(), QStringLiteral("A")));
    QCOMPARE(again.identity(), first);
    Journal other;
    QVERIFY(other.open(path(QStringLiteral("other.db")), QStringLiteral("A")));
    QVERIFY(other.identity() != first);
    RawDb raw(path());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM journal_identity")).toInt(), 1);
}

void TestJournal::onlyTheRequiredJournalOpens_data()
{
    QTest::addColumn<QString>("swap"); // what happens to the file before the station starts again
    QTest::addColumn<bool>("opens");
    QTest::newRow("left as it was") << "none" << true;
    QTest::newRow("copied back after a move") << "copy" << true;
    QTest::newRow("deleted") << "delete" << false;
    QTest::newRow("another journal in its place") << "other" << false;
    QTest::newRow("an empty file in its place") << "empty" << false;
}

void TestJournal::onlyTheRequiredJournalOpens()
{
    QFETCH(QString, swap);
    QFETCH(bool, opens);
    QString identity;
    {
        Journal journal;
        QVERIFY(journal.open(path(), QStringLiteral("A")));
        identity = journal.identity();
        QVERIFY(journal.selectList(listA()));
        QVERIFY(journal.recordOutcome(journal.recordIntent(0, epc(0), tid(0), QString()), TagResult::Written, 1,
                                      epc(0)));
    }
    if (swap == QLatin1String("copy")) {
        QVERIFY(QFile::rename(path(), path(QStringLiteral("moved.db"))));
        QVERIFY(QFile::copy(path(QStringLiteral("moved.db")), path()));
    } else if (swap == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path()));
    } else if (swap == QLatin1String("other")) {
        QVERIFY(QFile::remove(path()));
        Journal other;
        QVERIFY(other.open(path(), QStringLiteral("A")));
    } else if (swap == QLatin1String("empty")) {
        QVERIFY(QFile::remove(path()));
        QFile empty(path());
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    const QByteArray before = QFile::exists(path()) ? fileBytes(path()) : QByteArray();
    Journal journal;
    journal.requireIdentity(identity);
    QCOMPARE(journal.open(path(), QStringLiteral("A")), opens);
    if (opens) {
        QCOMPARE(journal.identity(), identity);
        QCOMPARE(journal.writtenCount(), qint64(1));
        return;
    }
    QCOMPARE(journal.status(), Journal::Status::Lost);
    QVERIFY2(journal.errorText().contains(path()), qPrintable(journal.errorText()));
    // Nothing is made or changed in its place.
    QCOMPARE(QFile::exists(path()), swap != QLatin1String("delete"));
    if (swap != QLatin1String("delete"))
        QCOMPARE(fileBytes(path()), before);
}

void TestJournal::fileSwappedWhileOpen_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("moved away") << "move";
    QTest::newRow("replaced by another journal") << "other";
}

// SQLite goes on committing into a file deleted or moved under it: every intent looks first.
void TestJournal::fileSwappedWhileOpen()
{
    QFETCH(QString, swap);
    Journal journal;
    QVERIFY(journal.open(path(), QStringLiteral("A")));
    QVERIFY(journal.selectList(listA()));
    QVERIFY(journal.recordIntent(0, epc(0), tid(0), QString()) >= 0);
    if (swap == QLatin1String("move")) {
        QVERIFY(QFile::rename(path(), path(QStringLiteral("moved.db"))));
    } else {
        QVERIFY(QFile::remove(path()));
        if (swap == QLatin1String("other")) {
            Journal other;
            QVERIFY(other.open(path(), QStringLiteral("B")));
        }
    }
    QCOMPARE(journal.recordIntent(1, epc(1), tid(1), QString()), -1);
    QCOMPARE(journal.status(), Journal::Status::Lost);
    QVERIFY2(journal.errorText().contains(path()), qPrintable(journal.errorText()));
    QVERIFY(!journal.takeLease(1000, 10));
    QCOMPARE(journal.status(), Journal::Status::Lost);
    // Nothing reached a journal at the path.
    if (swap == QLatin1String("other")) {
        RawDb raw(path());
        QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM tag_events")).toInt(), 0);
    } else {
        QVERIFY(!QFile::exists(path()));
    }
}

void TestJournal::epcIsStoredCanonical_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("upper case") << epc(7) << epc(7);
    QTest::newRow("lower case") << epc(7).toLower() << epc(7);
    QTest::newRow("trailing space") << epc(7) + QLatin1Char(' ') << QString();
    QTest::newRow("leading space") << QLatin1Char(' ') + epc(7) << QString();
    QTest::newRow("longer") << epc(7) + QStringLiteral("FF") << QString();
    QTest::newRow("shorter") << epc(7).left(22) << QString();
    QTest::newRow("blank") << QString() << QString();
    QTest::newRow("not hex") << epc(7).left(23) + QLatin1Char('G') << QString();
    QTest::newRow("full-width digit") << epc(7).left(23) + QChar(0xFF11) << QString();
}

void TestJournal::epcIsStoredCanonical()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    Journal journal;
    QVERIFY(journal.open(path(), QStringLiteral("A")));
    QVERIFY(journal.selectList(listA()));
    const qint64 id = journal.recordIntent(7, given, tid(7), QString());
    if (stored.isEmpty()) {
        QCOMPARE(id, qint64(-1));
        QCOMPARE(journal.status(), Journal::Status::Refused);
        QVERIFY(journal.pendingEvents().isEmpty());
        return;
    }
    QVERIFY(id >= 0);
    QCOMPARE(journal.pendingEvents().value(0).epc, stored);
    // The canonical form is what the unique rule compares: the same EPC in other letters is refused.
    QCOMPARE(journal.recordIntent(8, stored.toLower(), tid(8), QString()), qint64(-1));
    QCOMPARE(journal.status(), Journal::Status::Refused);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv(childEnv);
    if (!child.isEmpty())
        return journalChild(QString::fromLocal8Bit(child), qgetenv(childStageEnv));
    TestJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
