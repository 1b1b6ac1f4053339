// EPCIS 2.0 export of the journal's written tags: the EPC URIs, the settings, both
// bindings checked field by field against the structure of the standard's examples,
// the XML read back into the same events as the JSON-LD, and a round trip through a
// run of tagwriter against the simulator.
#include "epcis/epciscapture.h"
#include "epcis/epcisexport.h"
#include "epcis/epcissettings.h"
#include "epcisdoc.h"
#include "journal/journal.h"
#include "journalcsv.h"
#include "simprogram.h"
#include "simstats.h"

#include <gs1/epc.h>
#include <gs1/scan.h>

#include <QBuffer>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamWriter>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>

namespace {

const QString kSgln = QStringLiteral("urn:epc:id:sgln:0614141.00777.0");
const QString kSglnLocation = QStringLiteral("urn:epc:id:sgln:0614141.00888.0");

QString hexOf(const gs1::Identity &id)
{
    gs1::Epc epc{};
    if (!gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

// SGTIN-96 0614141.812345.<serial>, filter 3.
QString sgtinHex(uint64_t serial)
{
    return hexOf({gs1::Scheme::Sgtin96, 3, "0614141", "812345", serial});
}

struct Row
{
    int row;
    QString epc;
    QString tid;
    std::optional<TagResult> outcome; // none: left pending
    std::optional<TagLock> lock = std::nullopt; // asked with the intent, settled so with the outcome
    QString key = QString();
};

bool fill(Journal &journal, const ListIdentity &list, const QList<Row> &rows)
{
    if (!journal.selectList(list))
        return false;
    for (const Row &r : rows) {
        const qint64 id = journal.recordIntent(r.row, r.epc, r.tid, {}, r.lock ? TagLock::Asked : TagLock::None, r.key);
        if (id < 0 || (r.outcome && !journal.recordOutcome(id, *r.outcome, 1, r.epc, r.lock)))
            return false;
    }
    return true;
}

QByteArray exported(Journal &journal, Epcis::Format format, const Epcis::Place &place, Epcis::ExportResult &result,
                    const JournalEpcis::Scope &scope = {})
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    if (!Epcis::exportEvents(journal, scope, format, place, &out, result, error,
                             QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC)))
        qWarning("export failed: %s", qPrintable(error));
    return out.data();
}

epcisdoc::Document read(Epcis::Format format, const QByteArray &data)
{
    QStringList faults;
    epcisdoc::Document doc =
        format == Epcis::Format::Xml ? epcisdoc::readXml(data, faults) : epcisdoc::readJson(data, faults);
    if (!faults.isEmpty())
        qWarning("%s\n%s", qPrintable(faults.join(QLatin1Char('\n'))), data.left(4000).constData());
    return faults.isEmpty() ? doc : epcisdoc::Document{};
}

// The XML binding as QXmlStreamWriter writes it with auto-formatting: the layout the export keeps.
QByteArray streamWriterXml(const QList<Epcis::Event> &events, const QDateTime &created)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeNamespace(Epcis::xmlNamespace, QStringLiteral("epcis"));
    xml.writeNamespace(Epcis::ownNamespace, Epcis::ownPrefix);
    xml.writeStartElement(Epcis::xmlNamespace, QStringLiteral("EPCISDocument"));
    xml.writeAttribute(QStringLiteral("schemaVersion"), QStringLiteral("2.0"));
    xml.writeAttribute(QStringLiteral("creationDate"), Epcis::timeText(created));
    xml.writeStartElement(QStringLiteral("EPCISBody"));
    xml.writeStartElement(QStringLiteral("EventList"));
    auto id = [&](const QString &name, const QString &value) {
        xml.writeStartElement(name);
        xml.writeTextElement(QStringLiteral("id"), value);
        xml.writeEndElement();
    };
    for (const Epcis::Event &e : events) {
        xml.writeStartElement(QStringLiteral("ObjectEvent"));
        xml.writeTextElement(QStringLiteral("eventTime"), Epcis::timeText(e.eventTime));
        xml.writeTextElement(QStringLiteral("eventTimeZoneOffset"), Epcis::offsetText(e.offsetSeconds));
        xml.writeTextElement(QStringLiteral("eventID"), e.eventId);
        xml.writeStartElement(QStringLiteral("epcList"));
        xml.writeTextElement(QStringLiteral("epc"), e.epc);
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("action"), e.action);
        xml.writeTextElement(QStringLiteral("bizStep"), Epcis::bizStepUri(e.bizStep));
        xml.writeTextElement(QStringLiteral("disposition"), Epcis::dispositionUri(e.disposition));
        id(QStringLiteral("readPoint"), e.readPoint);
        if (!e.bizLocation.isEmpty())
            id(QStringLiteral("bizLocation"), e.bizLocation);
        if (!e.lotNumber.isEmpty() || !e.expiryDate.isEmpty()) {
            xml.writeStartElement(QStringLiteral("ilmd"));
            xml.writeNamespace(Epcis::mdaNamespace, Epcis::mdaPrefix);
            if (!e.lotNumber.isEmpty())
                xml.writeTextElement(Epcis::mdaNamespace, QStringLiteral("lotNumber"), e.lotNumber);
            if (!e.expiryDate.isEmpty())
                xml.writeTextElement(Epcis::mdaNamespace, QStringLiteral("itemExpirationDate"), e.expiryDate);
            xml.writeEndElement();
        }
        if (!e.tid.isEmpty())
            xml.writeTextElement(Epcis::ownNamespace, QStringLiteral("tid"), e.tid);
        if (!e.lock.isEmpty())
            xml.writeTextElement(Epcis::ownNamespace, QStringLiteral("lock"), e.lock);
        if (!e.writtenBy.isEmpty())
            xml.writeTextElement(Epcis::ownNamespace, QStringLiteral("writtenBy"), e.writtenBy);
        if (!e.listName.isEmpty())
            xml.writeTextElement(Epcis::ownNamespace, QStringLiteral("listName"), e.listName);
        const std::pair<const char *, const QString *> scanned[] = {{"gtin", &e.gtin}, {"serial", &e.serial},
                                                                    {"serialSource", &e.serialSource},
                                                                    {"scanText", &e.scanText}, {"otherAis", &e.otherAis}};
        for (const auto &[name, value] : scanned)
            if (!value->isEmpty())
                xml.writeTextElement(Epcis::ownNamespace, QLatin1String(name), *value);
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return out;
}

} // namespace

class TestEpcis : public QObject
{
    Q_OBJECT

private slots:
    void epcUris_data();
    void epcUris();
    void settings_data();
    void settings();
    void tokenFile();
    void stationReadPoint();
    void documentFields_data();
    void documentFields();
    void xmlReadsBackAsJson();
    void fieldsAsTheLibraryMakesThem();
    void xmlAsTheStreamWriterLaysItOut();
    void scopes();
    void listNames();
    void scannedTags();
    void scannedAis_data();
    void scannedAis();
    void roundTripThroughARun();
    void backoff();
};

// Event IDs, times and offsets, made by hand for speed, are what QUuid and QDateTime make of the same values.
void TestEpcis::fieldsAsTheLibraryMakesThem()
{
    const QUuid space(QStringLiteral("19f1016e-c06c-4c5a-a051-400470f85730"));
    // Names on both sides of one and two SHA-1 blocks, and not ASCII.
    const QStringList names{QString(), QStringLiteral("a"), QStringLiteral("0b7e6c1a-58b4-4a57-9c07-1f2a3b4c5d6e"),
                            QString(38, QLatin1Char('n')), QString(39, QLatin1Char('n')), QString(47, QLatin1Char('n')),
                            QString(110, QLatin1Char('x')), QString(300, QLatin1Char('y')), QStringLiteral("站点 一/二")};
    for (const QString &name : names) {
        for (const qint64 row : {qint64(0), qint64(1), qint64(999999), qint64(-5), std::numeric_limits<qint64>::max()}) {
            const QString expected = QStringLiteral("urn:uuid:")
                                     + QUuid::createUuidV5(space, name + QLatin1Char('/') + QString::number(row))
                                           .toString(QUuid::WithoutBraces);
            QCOMPARE(Epcis::eventId(name, row), expected);
        }
    }
    const QList<QDateTime> times{
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(12, 34, 56, 789), Qt::UTC),
        QDateTime(QDate(2100, 2, 28), QTime(23, 0, 0, 5), Qt::UTC),
        QDateTime(QDate(2100, 3, 1), QTime(0, 0, 0, 50), Qt::UTC),
        QDateTime(QDate(1600, 3, 1), QTime(1, 2, 3, 4), Qt::UTC),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5, 123), QTimeZone(8 * 3600)),
    };
    for (const QDateTime &t : times)
        QCOMPARE(Epcis::timeText(t), t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    for (const int seconds : {0, 59, 3600, -3600, 19800, -19800, 50400, -43200, 20700}) {
        const int minutes = qAbs(seconds) / 60;
        const QString expected = QStringLiteral("%1%2:%3")
                                     .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        QCOMPARE(Epcis::offsetText(seconds), expected);
    }
}

// The XML binding, written by hand, byte for byte as QXmlStreamWriter lays it out and escapes it.
void TestEpcis::xmlAsTheStreamWriterLaysItOut()
{
    const QDateTime created(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    Epcis::Event plain;
    plain.eventId = Epcis::eventId(QStringLiteral("journal"), 7);
    plain.eventTime = QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5, 123), Qt::UTC);
    plain.offsetSeconds = 8 * 3600;
    plain.epc = QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789");
    plain.readPoint = QStringLiteral("urn:epc:id:sgln:0614141.00777.0");
    Epcis::Event marked = plain;
    marked.readPoint = QStringLiteral("https://example.com/rp?a=1&b=<2>&c=\"3\"'");
    marked.bizLocation = QStringLiteral("urn:tagmill:station:%E7%AB%99 站");
    marked.tid = QStringLiteral("E2801160200012345678ABCD");
    marked.lock = QStringLiteral("locked");
    marked.bizStep = QStringLiteral("a&b");
    marked.writtenBy = QStringLiteral("hand");
    marked.listName = QStringLiteral("订单 <1> & \"A\" > 'B'");
    Epcis::Event scanned = plain;
    scanned.gtin = QStringLiteral("09506000134352");
    scanned.serial = QStringLiteral("77");
    scanned.serialSource = QStringLiteral("scan");
    scanned.scanText = QStringLiteral("]d2010950600013435210<&\"B1<GS>2177");
    scanned.otherAis = QStringLiteral("240=X<Y>&\"Z");
    scanned.lotNumber = QStringLiteral("<&\"B1>");
    scanned.expiryDate = QStringLiteral("2027-01-31");
    Epcis::Event lotOnly = scanned;
    lotOnly.expiryDate.clear();
    Epcis::Event expiryOnly = scanned;
    expiryOnly.lotNumber.clear();
    const QList<QList<Epcis::Event>> documents{
        {}, {plain}, {plain, marked, plain}, {scanned, lotOnly, plain, expiryOnly, scanned}};
    for (const QList<Epcis::Event> &events : documents)
        QCOMPARE(Epcis::document(events, Epcis::Format::Xml, created), streamWriterXml(events, created));
}

void TestEpcis::backoff()
{
    // A capture that keeps failing waits longer each time, up to the ceiling; a success starts over.
    Epcis::Backoff b(5000, 300000);
    QList<int> waits;
    for (int i = 0; i < 8; ++i)
        waits << b.failed();
    QCOMPARE(waits, (QList<int>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}));
    b.succeeded();
    QCOMPARE(b.failed(), 5000);
}

void TestEpcis::epcUris_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("uri");
    const QString sgtin = QStringLiteral("3074257BF7194E4000001A85");
    QTest::newRow("SGTIN-96") << sgtin << "urn:epc:id:sgtin:0614141.812345.6789";
    QTest::newRow("SGTIN-96 lower case") << sgtin.toLower() << "urn:epc:id:sgtin:0614141.812345.6789";
    QTest::newRow("SSCC-96") << hexOf({gs1::Scheme::Sscc96, 0, "0614141", "1234567890", 0})
                             << "urn:epc:id:sscc:0614141.1234567890";
    QTest::newRow("GRAI-96") << hexOf({gs1::Scheme::Grai96, 1, "0614141", "12345", 5678})
                             << "urn:epc:id:grai:0614141.12345.5678";
    QTest::newRow("another header") << "E2801160600002054AAE5D2F" << "urn:epc:raw:96.xE2801160600002054AAE5D2F";
    QTest::newRow("SGTIN header, partition 7") << "303C257BF7194E4000001A85"
                                               << "urn:epc:raw:96.x303C257BF7194E4000001A85";
    QTest::newRow("128 bits") << "e2801160600002054aae5d2f01020304"
                              << "urn:epc:raw:128.xE2801160600002054AAE5D2F01020304";
    QTest::newRow("odd digits") << "3074257BF7194E4000001A8" << "";
    QTest::newRow("not hex") << "3074257BF7194E4000001A8G" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("too long") << QString(126, QLatin1Char('A')) << "";
}

void TestEpcis::epcUris()
{
    QFETCH(QString, hex);
    QFETCH(QString, uri);
    QCOMPARE(Epcis::epcUri(hex), uri);
}

void TestEpcis::settings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("taken"); // empty: refused, with a message naming key and value
    QTest::newRow("read point SGLN") << "read_point" << kSgln << kSgln;
    QTest::newRow("read point with a comma") << "read_point" << "urn:x:a,b" << "urn:x:a,b";
    QTest::newRow("read point without scheme") << "read_point" << "0614141.00777.0" << "";
    QTest::newRow("read point with a space") << "read_point" << "urn:epc:id:sgln:0614141 00777.0" << "";
    QTest::newRow("biz location SGLN") << "biz_location" << kSglnLocation << kSglnLocation;
    QTest::newRow("biz location text") << "biz_location" << "Halle 3" << "";
    QTest::newRow("capture https") << "capture_url" << "https://epcis.example.com/api/" << "https://epcis.example.com/api/";
    QTest::newRow("capture ftp") << "capture_url" << "ftp://epcis.example.com/" << "";
    QTest::newRow("capture no host") << "capture_url" << "http:///capture" << "";
    QTest::newRow("capture with password") << "capture_url" << "https://user:secret@epcis.example.com/" << "";
}

void TestEpcis::settings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, taken);
    QTemporaryDir dir;
    QSettings ini(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Epcis/") + key, value);
    const EpcisSettings s = EpcisSettings::read(ini);
    const QString got = key == QLatin1String("read_point")     ? s.readPoint
                        : key == QLatin1String("biz_location") ? s.bizLocation
                                                               : s.captureUrl.toString();
    QCOMPARE(got, taken);
    if (taken.isEmpty()) {
        QCOMPARE(s.errors.size(), 1);
        QVERIFY2(s.errors[0].contains(key + QLatin1Char('=') + value), qPrintable(s.errors[0]));
    } else {
        QVERIFY2(s.errors.isEmpty(), qPrintable(s.errors.join(QLatin1Char('\n'))));
    }
}

void TestEpcis::tokenFile()
{
    QTemporaryDir dir;
    auto token = [&](const QByteArray &content, QByteArray &out, QString &error) {
        const QString path = dir.filePath(QStringLiteral("token"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        f.close();
        // A token is a secret: only its owner may read the file.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        EpcisSettings s;
        s.tokenFile = path;
        return s.readToken(out, error);
    };
    QByteArray out;
    QString error;
    QVERIFY(token("eyJhbGciOi.J9-_~+/abc==\n", out, error));
    QCOMPARE(out, QByteArray("eyJhbGciOi.J9-_~+/abc=="));
    // A token that would break the header line is refused, and the message does not show it.
    QVERIFY(!token("secret\r\nX-Injected: 1", out, error));
    QVERIFY(out.isEmpty());
    QVERIFY(error.contains(QLatin1String("token_file=")) && !error.contains(QLatin1String("secret")));
    QVERIFY(!token("", out, error));
    EpcisSettings missing;
    missing.tokenFile = dir.filePath(QStringLiteral("none"));
    QVERIFY(!missing.readToken(out, error));
    QVERIFY(error.contains(missing.tokenFile));
    EpcisSettings none;
    QVERIFY(none.readToken(out, error) && out.isEmpty());
}

void TestEpcis::stationReadPoint()
{
    // Without read_point the station's name, escaped, makes the read point.
    const QString uri = EpcisSettings().readPointFor(QStringLiteral("工位 A/1?#\""));
    QCOMPARE(uri, QStringLiteral("urn:tagmill:station:%E5%B7%A5%E4%BD%8D%20A%2F1%3F%23%22"));
    QVERIFY(Epcis::isUri(uri));
    EpcisSettings configured;
    configured.readPoint = kSgln;
    QCOMPARE(configured.readPointFor(QStringLiteral("any")), kSgln);
}

void TestEpcis::documentFields_data()
{
    QTest::addColumn<Epcis::Format>("format");
    QTest::newRow("JSON-LD") << Epcis::Format::JsonLd;
    QTest::newRow("XML") << Epcis::Format::Xml;
}

void TestEpcis::documentFields()
{
    QFETCH(Epcis::Format, format);
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line 1")));
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QList<Row> rows{
        {0, sgtinHex(100), QStringLiteral("E2801160600002054AAE0001"), TagResult::Written},
        {1, sgtinHex(101), QString(), TagResult::Written}, // TID not known: no TID field
        {2, sgtinHex(102), QStringLiteral("E2801160600002054AAE0003"), TagResult::Void},
        {3, sgtinHex(103), QStringLiteral("E2801160600002054AAE0004"), TagResult::Failed},
        {4, sgtinHex(104), QStringLiteral("E2801160600002054AAE0005"), std::nullopt},
        {5, QStringLiteral("E2003412B802011234567890"), QStringLiteral("e2801160600002054aae0006"),
         TagResult::Written},
        {6, sgtinHex(106), QStringLiteral("E2801160600002054AAE0007"), TagResult::Written, TagLock::Locked,
         QStringLiteral("630dcd2966c43366")},
        {7, sgtinHex(107), QStringLiteral("E2801160600002054AAE0008"), TagResult::Written, TagLock::Half,
         QStringLiteral("630dcd2966c43366")},
        {8, sgtinHex(108), QStringLiteral("E2801160600002054AAE0009"), TagResult::Written, TagLock::Locked},
    };
    // The journal takes nothing but 96-bit EPCs, so it holds no malformed written row to leave out.
    QVERIFY2(fill(journal, ListIdentity::generated(sgtinHex(100), 9, QStringLiteral("Hex")), rows),
             qPrintable(journal.errorText()));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    Epcis::Place place;
    place.readPoint = kSgln;
    place.bizLocation = kSglnLocation;
    place.zone = QTimeZone("Asia/Shanghai");
    Epcis::ExportResult result;
    const QByteArray data = exported(journal, format, place, result);
    const epcisdoc::Document doc = read(format, data);
    QCOMPARE(doc.creationDate, QStringLiteral("2026-12-16T09:00:00.000Z"));
    QCOMPARE(doc.events.size(), 6);
    QCOMPARE(result.events, 6);
    QCOMPARE(result.malformed, 0);
    QCOMPARE(result.leftOut.voided, 1);
    QCOMPARE(result.leftOut.failed, 1);
    QCOMPARE(result.leftOut.pending, 1);
    const QString text = result.text();
    for (const char *part : {"6 ", "1 行作废", "1 行失败", "1 行待定"})
        QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(text));

    const QStringList epcs{QStringLiteral("urn:epc:id:sgtin:0614141.812345.100"),
                           QStringLiteral("urn:epc:id:sgtin:0614141.812345.101"),
                           QStringLiteral("urn:epc:raw:96.xE2003412B802011234567890"),
                           QStringLiteral("urn:epc:id:sgtin:0614141.812345.106"),
                           QStringLiteral("urn:epc:id:sgtin:0614141.812345.107"),
                           QStringLiteral("urn:epc:id:sgtin:0614141.812345.108")};
    const QStringList tids{QStringLiteral("E2801160600002054AAE0001"), QString(),
                           QStringLiteral("E2801160600002054AAE0006"), QStringLiteral("E2801160600002054AAE0007"),
                           QStringLiteral("E2801160600002054AAE0008"), QStringLiteral("E2801160600002054AAE0009")};
    // The lock as the journal holds it; none asked, no field. The key's fingerprint stays in the journal.
    const QStringList locks{QString(), QString(), QString(), QStringLiteral("locked"), QStringLiteral("half"),
                            QStringLiteral("locked")};
    QSet<QString> ids;
    static const QRegularExpression uuidV5(
        QStringLiteral("^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int i = 0; i < doc.events.size(); ++i) {
        const Epcis::Event &e = doc.events[i];
        QVERIFY2(uuidV5.match(e.eventId).hasMatch(), qPrintable(e.eventId));
        ids << e.eventId;
        QVERIFY(e.eventTime >= before && e.eventTime <= after);
        QCOMPARE(e.offsetSeconds, 8 * 3600);
        QCOMPARE(e.epc, epcs[i]);
        QCOMPARE(e.tid, tids[i]);
        QCOMPARE(e.lock, locks[i]);
        QCOMPARE(e.action, QStringLiteral("ADD"));
        QCOMPARE(e.bizStep, QStringLiteral("commissioning"));
        QCOMPARE(e.disposition, QStringLiteral("active"));
        QCOMPARE(e.readPoint, kSgln);
        QCOMPARE(e.bizLocation, kSglnLocation);
    }
    QCOMPARE(ids.size(), 6);
    QVERIFY(!data.contains("630dcd2966c43366"));

    // Exported again, from another connection: the same document, IDs included.
    Journal again;
    QVERIFY(again.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line 2")));
    QVERIFY(again.selectList(ListIdentity::generated(sgtinHex(100), 7, QStringLiteral("Hex"))));
    Epcis::ExportResult second;
    QCOMPARE(exported(again, format, place, second), data);
    // Without a business location the field is left out.
    place.bizLocation.clear();
    for (const Epcis::Event &e : read(format, exported(again, format, place, second)).events)
        QVERIFY(e.bizLocation.isEmpty());
}

void TestEpcis::xmlReadsBackAsJson()
{
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line")));
    QList<Row> rows;
    for (int i = 0; i < 40; ++i)
        rows << Row{i, sgtinHex(500 + uint64_t(i)), QStringLiteral("E28011606000020500%1").arg(i, 6, 10, QLatin1Char('0')),
                    i % 7 == 3 ? TagResult::Void : TagResult::Written};
    QVERIFY(fill(journal, ListIdentity::generated(sgtinHex(500), 40, QStringLiteral("Hex")), rows));
    Epcis::Place place;
    place.readPoint = Epcis::stationReadPoint(QStringLiteral("<line & \"1\">"));
    place.zone = QTimeZone("America/St_Johns"); // a half-hour offset, behind UTC
    Epcis::ExportResult jsonResult, xmlResult;
    const epcisdoc::Document json = read(Epcis::Format::JsonLd, exported(journal, Epcis::Format::JsonLd, place, jsonResult));
    const epcisdoc::Document xml = read(Epcis::Format::Xml, exported(journal, Epcis::Format::Xml, place, xmlResult));
    QCOMPARE(json.events.size(), 34);
    QVERIFY(json.events[0].offsetSeconds == -3 * 3600 - 1800 || json.events[0].offsetSeconds == -2 * 3600 - 1800);
    QCOMPARE(xml.creationDate, json.creationDate);
    QCOMPARE(xml.events.size(), json.events.size());
    for (int i = 0; i < json.events.size(); ++i)
        QVERIFY2(xml.events[i] == json.events[i], qPrintable(json.events[i].eventId));
}

void TestEpcis::scopes()
{
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line")));
    const ListIdentity first = ListIdentity::generated(sgtinHex(1), 2, QStringLiteral("Hex"));
    const ListIdentity second = ListIdentity::generated(sgtinHex(50), 2, QStringLiteral("Hex"));
    QVERIFY(fill(journal, first, {{0, sgtinHex(1), {}, TagResult::Written}, {1, sgtinHex(2), {}, TagResult::Void}}));
    QTest::qWait(5);
    const QDateTime between = QDateTime::currentDateTimeUtc();
    QTest::qWait(5);
    QVERIFY(fill(journal, second, {{0, sgtinHex(50), {}, TagResult::Written}, {1, sgtinHex(51), {}, TagResult::Written}}));

    auto epcs = [&](const JournalEpcis::Scope &scope, Epcis::ExportResult &result) {
        QStringList out;
        for (const Epcis::Event &e : read(Epcis::Format::JsonLd, exported(journal, Epcis::Format::JsonLd, {}, result, scope)).events)
            out << e.epc.section(QLatin1Char('.'), -1);
        return out;
    };
    Epcis::ExportResult result;
    JournalEpcis::Scope scope; // the selected list: the second
    QCOMPARE(epcs(scope, result), (QStringList{QStringLiteral("50"), QStringLiteral("51")}));
    QCOMPARE(result.leftOut.total(), 0);
    scope.selectedList = false;
    QCOMPARE(epcs(scope, result), (QStringList{QStringLiteral("1"), QStringLiteral("50"), QStringLiteral("51")}));
    QCOMPARE(result.leftOut.voided, 1);
    scope.to = between;
    QCOMPARE(epcs(scope, result), QStringList{QStringLiteral("1")});
    QCOMPARE(result.leftOut.voided, 1);
    scope.to = {};
    scope.from = between;
    QCOMPARE(epcs(scope, result), (QStringList{QStringLiteral("50"), QStringLiteral("51")}));
    QCOMPARE(result.leftOut.voided, 0);
    scope.from = QDateTime::currentDateTimeUtc().addSecs(60);
    QCOMPARE(epcs(scope, result), QStringList());
}

// Each event says the name its list was given, as text in both bindings: markup and quotes escaped, not ASCII
// kept; a list without a name gives none, and a name that no binding could carry is made plain text first.
void TestEpcis::listNames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    const QString hostile = QStringLiteral("订单 <b>&amp;\"A\"</b> \\ Größe");
    ListIdentity named = ListIdentity::generated(sgtinHex(1), 3, QStringLiteral("Hex"));
    named.name = hostile;
    ListIdentity unnamed = ListIdentity::generated(sgtinHex(50), 2, QStringLiteral("Hex"));
    ListIdentity controlled = ListIdentity::generated(sgtinHex(80), 2, QStringLiteral("Hex"));
    controlled.name = QStringLiteral("the station's own");
    {
        Journal made;
        QVERIFY(made.open(path, QStringLiteral("line")));
    }
    // A name another program put in the journal before any station selected the list: controls XML cannot hold.
    const QString raw = QStringLiteral("bad\x01name\u202E\x1F end\t");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO lists (list_key, kind, first_epc, epc_count, scale, created_utc, name)"
                                         " VALUES (?, 'generated', ?, 2, 'Hex', '2026-12-16T09:00:00.000Z', ?)")));
        q.addBindValue(controlled.key());
        q.addBindValue(controlled.firstEpc);
        q.addBindValue(raw);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    {
        Journal journal;
        QVERIFY(journal.open(path, QStringLiteral("line")));
        QVERIFY(fill(journal, named, {{0, sgtinHex(1), {}, TagResult::Written}, {1, sgtinHex(2), {}, TagResult::Written}}));
        const qint64 hand = journal.recordManualWrite(sgtinHex(3), QString(), 2);
        QVERIFY(hand >= 0 && journal.recordManualOutcome(hand, true));
        QVERIFY(fill(journal, unnamed, {{0, sgtinHex(50), {}, TagResult::Written}}));
        QVERIFY(fill(journal, controlled, {{0, sgtinHex(80), {}, TagResult::Written}}));
    }

    Journal journal;
    QVERIFY(journal.open(path, QStringLiteral("line")));
    QVERIFY(journal.selectList(named));
    const QStringList expected{hostile, hostile, QString(), QStringLiteral("bad name end"), hostile};
    Epcis::Place place;
    place.readPoint = kSgln;
    for (const Epcis::Format format : {Epcis::Format::JsonLd, Epcis::Format::Xml}) {
        JournalEpcis::Scope scope;
        scope.selectedList = false;
        Epcis::ExportResult result;
        const QByteArray data = exported(journal, format, place, result, scope);
        QCOMPARE(result.events, 5);
        const epcisdoc::Document doc = read(format, data);
        QStringList names;
        for (const Epcis::Event &e : doc.events)
            names << e.listName;
        QCOMPARE(names, expected); // the hand write last
        QCOMPARE(doc.events.last().writtenBy, QStringLiteral("hand"));
        // As text: no element made of it, quotes and backslashes escaped in a JSON string.
        QVERIFY(format == Epcis::Format::JsonLd || !data.contains("<b>"));
        QVERIFY(data.contains(format == Epcis::Format::Xml ? "&lt;b&gt;&amp;amp;&quot;A&quot;&lt;/b&gt; \\ Größe"
                                                           : "<b>&amp;\\\"A\\\"</b> \\\\ Größe"));
    }
    // The capture interface is sent the same.
    JournalEpcis query(journal);
    QList<JournalEpcis::Row> rows;
    QVERIFY(query.uncaptured(0, 10, rows));
    QCOMPARE(rows.size(), 4);
    const Epcis::EventMaker maker(QStringLiteral("journal"), place);
    QStringList captured;
    for (const JournalEpcis::Row &row : rows) {
        Epcis::Event e;
        QVERIFY(maker.make(row, e));
        captured << e.listName;
    }
    QCOMPARE(captured, expected.mid(0, 4));
    // Half a surrogate pair and a non-character are no characters either, and a name is cut where a station cuts it.
    JournalEpcis::Row row = rows.first();
    row.listName = QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b") + QChar(0xFFFE) + QStringLiteral("😀")
                   + QString(200, QLatin1Char('n'));
    Epcis::Event e;
    QVERIFY(maker.make(row, e));
    QCOMPARE(e.listName, (QStringLiteral("a b 😀") + QString(200, QLatin1Char('n'))).left(ListIdentity::maxListName));
    QVERIFY(read(Epcis::Format::Xml, Epcis::document({e}, Epcis::Format::Xml)).events.value(0) == e);
}

namespace {

const QString kGtinA = QStringLiteral("09506000134352");
const QString kGtinB = QStringLiteral("80614141123458");

// The SGTIN-96 of serial `serial` of a GTIN-14, company prefix of 7 digits, filter 1.
QString productHex(const QString &gtin, uint64_t serial)
{
    gs1::Identity id;
    if (!gs1::sgtinFromGtin(gtin.toStdString(), 7, serial, 1, id).ok())
        return QString();
    return hexOf(id);
}

// What a station keeps of a scan: the other AIs one "ai=value" a line, as parsed.
TagSerial serialOf(const std::string &text, TagSerial::Source source)
{
    TagSerial serial;
    const gs1::ScanResult parsed = gs1::parseScan(text);
    if (!parsed.ok())
        return serial;
    serial.source = source;
    serial.gtin = QString::fromStdString(parsed.scan->gtin);
    serial.serial = parsed.scan->serial ? qint64(*parsed.scan->serial) : -1;
    serial.scanText = QString::fromStdString(text);
    QStringList lines;
    for (const gs1::ElementField &f : parsed.scan->others)
        lines << QString::fromStdString(f.ai + '=' + f.value);
    serial.otherAis = lines.join(QLatin1Char('\n'));
    return serial;
}

} // namespace

// Tags written by scan, in a real journal: each event names its product by the SGTIN's pure identity, carries
// where its serial came from, the text scanned and its other AIs, the lot and expiry in the instance master data;
// markup, quotes, the group separator and control characters stay text in both bindings, and each product's
// tags are exported as its list.
void TestEpcis::scannedTags()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    const std::string gs(1, gs1::GroupSeparator);
    // Lot and the rest in the GS1 set 82, which holds < & " >.
    const std::string hostile = "]d201" + kGtinA.toStdString() + "17270100" + "10<&\"B1>" + gs + "2177" + gs
                                + "240X<Y>&\"Z";
    const TagSerial scanned = serialOf(hostile, TagSerial::Source::Scan);
    QCOMPARE(scanned.serial, qint64(77));
    TagSerial pool = serialOf(kGtinA.toStdString(), TagSerial::Source::Pool);
    // Another program's text, which no scanner sends: control characters, a byte beyond ASCII, a space, a date
    // that is none, a lot too long for AI (10).
    TagSerial odd;
    odd.source = TagSerial::Source::Tid;
    odd.gtin = kGtinA;
    odd.serial = 900;
    odd.scanText = QStringLiteral("bad\x01\x1d<x>\x7f") + QChar(0xE9);
    odd.otherAis = QStringLiteral("17=991399\n91=a b\x02\n10=") + QString(21, QLatin1Char('L'));
    TagSerial other = serialOf("(01)" + kGtinB.toStdString() + "(10)LOT-9(17)280229", TagSerial::Source::Pool);
    {
        Journal journal;
        QVERIFY(journal.open(path, QStringLiteral("line 1")));
        const auto write = [&](int row, const QString &epc, int tidNo, const TagSerial &serial) {
            const qint64 id = journal.recordIntent(row, epc, QStringLiteral("E28011606000020500%1").arg(tidNo, 6, 10, QLatin1Char('0')),
                                                   QString(), TagLock::None, QString(), &serial);
            return id >= 0 && journal.recordOutcome(id, TagResult::Written, 1, epc);
        };
        QVERIFY(journal.selectList(ListIdentity::gtinSerials(kGtinB, 1)));
        QVERIFY2(write(0, productHex(kGtinB, 1), 9, other), qPrintable(journal.errorText()));
        QVERIFY(journal.selectList(ListIdentity::gtinSerials(kGtinA, 1)));
        QVERIFY2(write(0, productHex(kGtinA, 1), 1, pool), qPrintable(journal.errorText()));
        QVERIFY2(write(-1, productHex(kGtinA, 77), 2, scanned), qPrintable(journal.errorText()));
        QVERIFY2(write(-1, productHex(kGtinA, 900), 3, odd), qPrintable(journal.errorText()));
    }

    Journal journal;
    QVERIFY(journal.open(path, QStringLiteral("line 1")));
    QVERIFY(journal.selectList(ListIdentity::gtinSerials(kGtinA, 1)));
    Epcis::Place place;
    place.readPoint = kSgln;
    const QString a = QStringLiteral("urn:epc:id:sgtin:9506000.013435.");
    QList<Epcis::Event> byFormat[2];
    for (const Epcis::Format format : {Epcis::Format::JsonLd, Epcis::Format::Xml}) {
        Epcis::ExportResult result;
        const QByteArray data = exported(journal, format, place, result);
        QCOMPARE(result.events, 3); // the selected product's tags only
        QCOMPARE(result.leftOut.outsideList, 0);
        const epcisdoc::Document doc = read(format, data);
        QCOMPARE(doc.events.size(), 3);
        const Epcis::Event &p = doc.events[0], &s = doc.events[1], &o = doc.events[2];
        QCOMPARE(p.epc, a + QStringLiteral("1"));
        QCOMPARE(p.gtin, kGtinA);
        QCOMPARE(p.serial, QStringLiteral("1"));
        QCOMPARE(p.serialSource, QStringLiteral("pool"));
        QCOMPARE(p.scanText, kGtinA);
        QVERIFY(p.otherAis.isEmpty() && p.lotNumber.isEmpty() && p.expiryDate.isEmpty());

        QCOMPARE(s.epc, a + QStringLiteral("77"));
        QCOMPARE(s.serial, QStringLiteral("77"));
        QCOMPARE(s.serialSource, QStringLiteral("scan"));
        QCOMPARE(s.scanText, QStringLiteral("]d20109506000134352172701001" "0<&\"B1><GS>2177<GS>240X<Y>&\"Z"));
        QCOMPARE(s.lotNumber, QStringLiteral("<&\"B1>"));
        QCOMPARE(s.expiryDate, QStringLiteral("2027-01-31")); // day 00: the month's last
        QCOMPARE(s.otherAis, QStringLiteral("240=X<Y>&\"Z"));

        QCOMPARE(o.epc, a + QStringLiteral("900"));
        QCOMPARE(o.serialSource, QStringLiteral("tid"));
        QCOMPARE(o.scanText, QStringLiteral("bad\\x01<GS><x>\\x7F\\xC3\\xA9"));
        QVERIFY(o.lotNumber.isEmpty() && o.expiryDate.isEmpty());
        QCOMPARE(o.otherAis, QStringLiteral("17=991399 91=a\\x20b\\x02 10=") + QString(21, QLatin1Char('L')));

        // Text, never markup; no control character in either document.
        for (const char c : data)
            QVERIFY2(uchar(c) >= 0x20 || c == '\n', qPrintable(QStringLiteral("byte %1").arg(uchar(c))));
        if (format == Epcis::Format::Xml) {
            QVERIFY(!data.contains("<x>") && !data.contains("<Y>"));
            QVERIFY2(data.contains("<cbvmda:lotNumber>&lt;&amp;&quot;B1&gt;</cbvmda:lotNumber>"), data.constData());
            QVERIFY(data.contains("xmlns:cbvmda=\"urn:epcglobal:cbv:mda\""));
        } else {
            QVERIFY2(data.contains("\"ilmd\": {\"cbvmda:lotNumber\": \"<&\\\"B1>\", \"cbvmda:itemExpirationDate\": \"2027-01-31\"}"),
                     data.constData());
        }
        byFormat[format == Epcis::Format::Xml ? 1 : 0] = doc.events;
    }
    QCOMPARE(byFormat[1], byFormat[0]);

    // The whole journal: the other product too, by its own GTIN, its lot and a leap day's expiry.
    JournalEpcis::Scope all;
    all.selectedList = false;
    Epcis::ExportResult result;
    const QList<Epcis::Event> events = read(Epcis::Format::Xml, exported(journal, Epcis::Format::Xml, place, result, all)).events;
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0].epc, QStringLiteral("urn:epc:id:sgtin:0614141.812345.1"));
    QCOMPARE(events[0].gtin, kGtinB);
    QCOMPARE(events[0].lotNumber, QStringLiteral("LOT-9"));
    QCOMPARE(events[0].expiryDate, QStringLiteral("2028-02-29"));
    QVERIFY(events[0].otherAis.isEmpty());
}

// The other AIs of a journal's event, as the instance master data and the rest: the century of an expiry from
// the event's year, day 00, dates that are none, a lot out of AI (10)'s form, a second lot.
void TestEpcis::scannedAis_data()
{
    QTest::addColumn<QString>("ais");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<QString>("rest");
    QTest::newRow("none") << QString() << 2027 << QString() << QString() << QString();
    QTest::newRow("lot, expiry, rest") << "21=x\n10=A1\n17=270615\n240=P" << 2027 << "A1" << "2027-06-15" << "21=x 240=P";
    QTest::newRow("day 00, February of a leap year") << "17=280200" << 2027 << QString() << "2028-02-29" << QString();
    QTest::newRow("day 00, February") << "17=270200" << 2027 << QString() << "2027-02-28" << QString();
    QTest::newRow("50 years ahead: this century") << "17=770101" << 2027 << QString() << "2077-01-01" << QString();
    QTest::newRow("51 years ahead: the century before") << "17=780101" << 2027 << QString() << "1978-01-01" << QString();
    QTest::newRow("50 years behind: the next century") << "17=000101" << 2050 << QString() << "2100-01-01" << QString();
    QTest::newRow("49 years behind: this century") << "17=010101" << 2050 << QString() << "2001-01-01" << QString();
    QTest::newRow("no such day") << "17=270230" << 2027 << QString() << QString() << "17=270230";
    QTest::newRow("month 13") << "17=271301" << 2027 << QString() << QString() << "17=271301";
    QTest::newRow("not six digits") << "17=2706150" << 2027 << QString() << QString() << "17=2706150";
    QTest::newRow("lot with a space") << "10=A B" << 2027 << QString() << QString() << "10=A\\x20B";
    QTest::newRow("lot empty") << "10=" << 2027 << QString() << QString() << "10=";
    QTest::newRow("two lots: the second stays") << "10=A\n10=B" << 2027 << "A" << QString() << "10=B";
    QTest::newRow("no equals sign") << "garbage\n10=Z" << 2027 << "Z" << QString() << "garbage";
}

void TestEpcis::scannedAis()
{
    QFETCH(QString, ais);
    QFETCH(int, year);
    QFETCH(QString, lot);
    QFETCH(QString, expiry);
    QFETCH(QString, rest);
    JournalEpcis::Row row;
    row.id = 1;
    row.epc = productHex(kGtinA, 5);
    row.utc = QDateTime(QDate(year, 6, 1), QTime(12, 0), Qt::UTC);
    row.gtin = kGtinA;
    row.serial = QStringLiteral("5");
    row.serialSource = QStringLiteral("scan");
    row.otherAis = ais;
    Epcis::Place place;
    place.readPoint = kSgln;
    const Epcis::EventMaker maker(QStringLiteral("journal"), place);
    Epcis::Event e;
    QVERIFY(maker.make(row, e));
    QCOMPARE(e.lotNumber, lot);
    QCOMPARE(e.expiryDate, expiry);
    QCOMPARE(e.otherAis, rest);
    // And read back from both bindings the same.
    for (const Epcis::Format format : {Epcis::Format::JsonLd, Epcis::Format::Xml})
        QVERIFY(read(format, Epcis::document({e}, format)).events.value(0) == e);
}

void TestEpcis::roundTripThroughARun()
{
    // tagwriter writes 20 rows of a 24-row list into the simulator's tags; then the
    // journal gets one void and one failed row, and tagwriter exports both bindings.
    const int count = 24, writes = 20;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("reader"));
    const QString statsPath = dir.filePath(QStringLiteral("stats.txt"));
    QProcess sim;
    QVERIFY(startSimProgram(sim, {QStringLiteral("--pty"), QStringLiteral("--link"), link,
                                  QStringLiteral("--operator-mode"), QStringLiteral("20"),
                                  QStringLiteral("--operator-dwell"), QStringLiteral("100"),
                                  QStringLiteral("--stats"), statsPath}));
    const QString firstEpc = sgtinHex(7000);
    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        writeListConfig(config, link, firstEpc, count);
        config.setValue(QStringLiteral("Journal/station"), QStringLiteral("line 7"));
        config.setValue(QStringLiteral("Epcis/read_point"), kSgln);
    }
    auto tagwriter = [&](const QStringList &args, QByteArray &output) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p.start(QStringLiteral(TAGWRITER_EXE), args);
        const bool done = p.waitForFinished(120000);
        output = p.readAll();
        return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QByteArray output;
    QVERIFY2(tagwriter({QStringLiteral("--blink-ms"), QStringLiteral("0"), QStringLiteral("--limit"),
                        QString::number(writes)},
                       output),
             output.constData());
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));

    const ListIdentity list = ListIdentity::generated(firstEpc, count, QStringLiteral("Hex"));
    std::map<QString, QString> written;
    {
        Journal journal;
        QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("check")));
        QVERIFY(journal.selectList(list));
        written = writtenTidsByEpc(journal);
        QVERIFY(fill(journal, list,
                     {{22, sgtinHex(7022), QStringLiteral("E2801160600002054AAEFF01"), TagResult::Void},
                      {23, sgtinHex(7023), QStringLiteral("E2801160600002054AAEFF02"), TagResult::Failed}}));
    }
    QCOMPARE(int(written.size()), writes);
    // The journal's TIDs are the tags' own.
    std::multimap<QString, QString> tags;
    readStatsTags(statsPath, tags);
    for (const auto &[epc, tid] : written) {
        const auto found = tags.find(epc);
        QVERIFY2(found != tags.end() && found->second == tid, qPrintable(epc));
    }

    QList<Epcis::Event> byFormat[2];
    for (const Epcis::Format format : {Epcis::Format::JsonLd, Epcis::Format::Xml}) {
        const QString name = format == Epcis::Format::Xml ? QStringLiteral("events.xml") : QStringLiteral("events.jsonld");
        QVERIFY2(tagwriter({QStringLiteral("--export-epcis"), name}, output), output.constData());
        // tagwriter speaks English where the locale names no language (the tests run under C.UTF-8).
        QVERIFY2(output.contains("20") && output.contains("1 void") && output.contains("1 failed"), output.constData());
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<Epcis::Event> events = read(format, file.readAll()).events;
        // Every written row exactly once, with its EPC's URI and its tag's TID.
        QCOMPARE(events.size(), writes);
        std::map<QString, QString> seen;
        for (const Epcis::Event &e : events) {
            QCOMPARE(e.readPoint, kSgln);
            QVERIFY(seen.emplace(e.epc, e.tid).second);
        }
        for (const auto &[epc, tid] : written) {
            const QString uri = Epcis::epcUri(epc);
            QVERIFY(uri.startsWith(QLatin1String("urn:epc:id:sgtin:0614141.812345.")));
            QVERIFY2(seen.count(uri) == 1 && seen.at(uri) == tid, qPrintable(uri));
        }
        byFormat[format == Epcis::Format::Xml ? 1 : 0] = events;
    }
    QCOMPARE(byFormat[1], byFormat[0]);
}

QTEST_GUILESS_MAIN(TestEpcis)
#include "tst_epcis.moc"
