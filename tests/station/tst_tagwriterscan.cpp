// tagwriter --scan against the simulator as a program over a pty, scans on its standard input as a scanner sends
// them: each product's serials from the journal, a count after a scan, a serial scanned, an SSCC, a refusal that
// says why and writes nothing, a product's serials used up, a serial from the TID that the journal refuses the
// second time, a journal put back as an older copy given its last commit back from the station's own record.
// What the simulator's tags hold is held against the journal (scancheck.h). The tests share one
// journal; each simulator's tags have TIDs of their own.
#include "gs1/epc.h"
#include "journal/journal.h"
#include "recordcheck.h"
#include "scancheck.h"
#include "stationconfig.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>

namespace {

const QString kGtin = QStringLiteral("80614141123458");   // the Tag Data Standard's example, company prefix 0614141
const QString kGtin13 = QStringLiteral("9506000134352"); // an EAN-13, company prefix 9506000

QString sgtin(const QString &gtin14, quint64 serial, int prefix = 7)
{
    gs1::Identity id;
    gs1::Epc epc{};
    if (!gs1::sgtinFromGtin(gtin14.toStdString(), prefix, serial, 1, id).ok() || !gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

QString sscc96(const QString &sscc, int prefix = 7)
{
    gs1::Identity id;
    id.scheme = gs1::Scheme::Sscc96;
    id.filter = 0;
    id.companyPrefix = sscc.mid(1, prefix).toStdString();
    id.reference = (sscc.left(1) + sscc.mid(1 + prefix, 16 - prefix)).toStdString();
    gs1::Epc epc{};
    if (!gs1::encode(id, epc).ok())
        return QString();
    return QString::fromStdString(gs1::toHex(epc));
}

} // namespace

class TestTagwriterScan : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_link;
    QString m_journal;

    void writeConfig(const QString &serialSource)
    {
        writeStationConfig(m_dir.path(), m_link, 1, m_journal, QStringLiteral("scan1"));
        QSettings config(m_dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("Scan/prefix_digits"), 7);
        config.setValue(QStringLiteral("Scan/first_serial"), 1);
        config.setValue(QStringLiteral("Scan/serial"), serialSource);
    }

    // Runs tagwriter --scan with `scans` on its standard input, until it ends (or, with `stopWhen`, until its
    // standard error says that, then stopped as an operator would).
    bool runScans(const QByteArray &scans, QByteArray &out, QByteArray &err, int &exitCode,
                  const QList<QByteArray> &stopWhen = {})
    {
        QProcess station;
        station.setWorkingDirectory(m_dir.path());
        station.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        station.start(QStringLiteral(TAGWRITER_EXE), {QStringLiteral("--scan"), QStringLiteral("--blink-ms"), QStringLiteral("10")});
        if (!station.waitForStarted())
            return false;
        station.write(scans);
        // Standard input ends with the scans, unless the station is to be stopped (it would end on its own).
        if (stopWhen.isEmpty())
            station.closeWriteChannel();
        if (!stopWhen.isEmpty()) {
            const bool seen = QTest::qWaitFor(
                [&] {
                    err += station.readAllStandardError();
                    for (const QByteArray &words : stopWhen)
                        if (err.contains(words))
                            return true;
                    return station.state() == QProcess::NotRunning;
                },
                60000);
            if (!seen)
                return false;
            station.terminate();
        }
        const bool ended = station.waitForFinished(60000);
        out += station.readAllStandardOutput();
        err += station.readAllStandardError();
        if (!ended)
            qWarning("tagwriter did not end: %s\n%s", out.constData(), err.constData());
        exitCode = station.exitCode();
        return ended;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_link = m_dir.filePath(QStringLiteral("reader"));
        m_journal = m_dir.filePath(QStringLiteral("tagmill.db"));
    }

    // Scans of two products, in the forms scanners send: the pool's serials from the first one, a count, a serial
    // scanned; the scans refused say what was read and why, and take no tag.
    void scansBecomeTheirProductsSerials()
    {
        const QString stats = m_dir.filePath(QStringLiteral("stats.txt"));
        QProcess sim;
        QVERIFY(startSimulator(sim, m_link, {QStringLiteral("--operator-mode"), QStringLiteral("30"), QStringLiteral("--operator-dwell"), QStringLiteral("300"), QStringLiteral("--stats"), stats}));
        writeConfig(QStringLiteral("pool"));
        const QByteArray scans = "]d201" + kGtin.toLatin1() + "*2\r\n"   // two tags of the product
                                 "(01)80614141123459\r\n"                // a check digit wrong: refused
                                 "hello\r\n"                             // no scan at all: refused
                                 "]C101" + kGtin.toLatin1() + "21077\r\n" // a serial with a leading zero: refused
                                 "]C101" + kGtin.toLatin1() + "2177\x1d" "10LOT7\r\n" // serial 77, a lot kept
                                 + kGtin13.toLatin1() + "\n"                          // an EAN-13 alone
                                 "(00)106141412345678908\r\n";                        // an SSCC
        QByteArray out, err;
        int exitCode = -1;
        QVERIFY(runScans(scans, out, err, exitCode));
        QVERIFY2(exitCode == 0, err.constData());
        const QString errors = QString::fromUtf8(err);
        // Each refusal names what was read.
        QVERIFY2(errors.contains(QStringLiteral("80614141123459")), err.constData());
        QVERIFY2(errors.contains(QStringLiteral("hello")), err.constData());
        QVERIFY2(errors.contains(QStringLiteral("077")), err.constData());
        QCOMPARE(errors.count(QStringLiteral("扫描被拒")) + errors.count(QStringLiteral("Scan refused")), 3);
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));

        TagsByTid tags;
        addStatsTags(stats, tags);
        QStringList held;
        for (const auto &[tid, epc] : tags)
            held << epc;
        held.sort();
        QStringList expected{sgtin(kGtin, 1), sgtin(kGtin, 2), sgtin(kGtin, 77), sgtin(QStringLiteral("0") + kGtin13, 1)};
        expected.sort();
        // The SSCC's tag, once.
        QCOMPARE(held.count(sscc96(QStringLiteral("106141412345678908"))), 1);
        // The four written, nothing else of the products.
        QStringList ofProducts;
        for (const QString &epc : held) {
            QString gtin;
            quint64 serial = 0;
            if (sgtinOf(epc, gtin, serial) && (gtin == kGtin || gtin == QStringLiteral("0") + kGtin13))
                ofProducts << epc;
        }
        QCOMPARE(ofProducts, expected);

        Journal journal;
        QVERIFY(journal.open(m_journal, QStringLiteral("check")));
        const ScanRecord record = checkScanRecord(tags, journal, {kGtin, QStringLiteral("0") + kGtin13});
        QVERIFY2(record.ok(), qPrintable(record.report()));
        QCOMPARE(record.written, 5);
        // The journal keeps the lot scanned with serial 77, and where each serial came from.
        QCOMPARE(record.sources.value(QStringLiteral("pool")), 3);
        QCOMPARE(record.sources.value(QStringLiteral("scan")), 1);
        QCOMPARE(record.sources.value(QStringLiteral("sscc")), 1);
        QVERIFY2(record.otherAis.contains(QStringLiteral("10=LOT7")), qPrintable(record.otherAis.join(' ')));
    }

    // A product whose serials are used up, and one whose company prefix length no setting gives, are refused with
    // a message; the scans before them go into their tags.
    void productsRefused()
    {
        const QString stats = m_dir.filePath(QStringLiteral("stats3.txt"));
        QProcess sim;
        QVERIFY(startSimulator(sim, m_link, {QStringLiteral("--operator-mode"), QStringLiteral("30"), QStringLiteral("--operator-dwell"),
                                             QStringLiteral("300"), QStringLiteral("--first-serial"), QStringLiteral("5000"),
                                             QStringLiteral("--stats"), stats}));
        writeConfig(QStringLiteral("pool"));
        {
            QSettings config(m_dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
            config.remove(QStringLiteral("Scan/prefix_digits"));
            config.setValue(QStringLiteral("Scan/prefix_digits_0614141"), 7);
            // Two serials left in the 38 bits.
            config.setValue(QStringLiteral("Scan/first_serial"), QString::number(gs1::MaxSerial - 1));
        }
        // A product of the same company met for the first time here (the journal keeps a product's first serial).
        const QString fresh = QStringLiteral("0061414100001") + QLatin1Char(gs1::gtinCheckDigit("0061414100001"));
        QByteArray out, err;
        int exitCode = -1;
        QVERIFY(runScans(fresh.toLatin1() + "*3\n" + kGtin13.toLatin1() + "\n", out, err, exitCode));
        QVERIFY2(exitCode == 0, err.constData());
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        QVERIFY2(err.contains("序列号已用完") || err.contains("used up"), err.constData());
        QVERIFY2(err.contains("厂商识别代码长度未知") || err.contains("prefix length of product 09506000134352 is not known"),
                 err.constData());
        TagsByTid tags;
        addStatsTags(stats, tags);
        QStringList ofProducts;
        for (const auto &[tid, epc] : tags) {
            QString gtin;
            quint64 serial = 0;
            if (sgtinOf(epc, gtin, serial) && gtin == fresh)
                ofProducts << epc;
        }
        ofProducts.sort();
        QCOMPARE(ofProducts, (QStringList{sgtin(fresh, gs1::MaxSerial - 1), sgtin(fresh, gs1::MaxSerial)}));
    }

    // Serials from the TID: a tag whose TID gives a serial the journal has given already (another chip with the
    // same low 38 bits) is refused and set aside, nothing written.
    void tidSerialGivenOnce()
    {
        writeConfig(QStringLiteral("tid"));
        // Two TIDs that differ only above their low 38 bits.
        const QString first = QStringLiteral("E280116020001000000001F4"), second = QStringLiteral("E280116020002000000001F4");
        QByteArray out, err;
        int exitCode = -1;
        {
            QProcess sim;
            QVERIFY(startSimulator(sim, m_link, {QStringLiteral("--tags"), QStringLiteral("1"), QStringLiteral("--tid"), first}));
            QVERIFY(runScans(kGtin.toLatin1() + "\n", out, err, exitCode));
            QVERIFY2(exitCode == 0, err.constData());
            sim.terminate();
            QVERIFY(sim.waitForFinished(10000));
        }
        QVERIFY2(out.contains(" 500 tid "), out.constData());
        const QString stats = m_dir.filePath(QStringLiteral("stats2.txt"));
        QProcess sim;
        QVERIFY(startSimulator(sim, m_link, {QStringLiteral("--tags"), QStringLiteral("1"), QStringLiteral("--tid"), second,
                                             QStringLiteral("--stats"), stats}));
        out.clear();
        err.clear();
        // The tag lies there set aside: the operator stops the station.
        QVERIFY(runScans(kGtin.toLatin1() + "\n", out, err, exitCode, {"已经用过", "given already"}));
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        TagsByTid tags;
        addStatsTags(stats, tags);
        QCOMPARE(int(tags.size()), 1);
        // Nothing was written into it: it holds no EPC of the product.
        QString gtin;
        quint64 serial = 0;
        QVERIFY(!sgtinOf(tags.begin()->second, gtin, serial) || gtin != kGtin);
        QVERIFY2(out.contains("已写 0 个") || out.contains("0 written"), out.constData());
    }

    // The station's own record is kept beside config.ini: the journal file put back as a copy taken before the
    // last tag gets that tag's event back, and its serial is not given again.
    void journalPutBackGetsItsLastCommitBack()
    {
        const QString stats = m_dir.filePath(QStringLiteral("stats4.txt"));
        QProcess sim;
        QVERIFY(startSimulator(sim, m_link, {QStringLiteral("--operator-mode"), QStringLiteral("30"), QStringLiteral("--operator-dwell"),
                                             QStringLiteral("300"), QStringLiteral("--first-serial"), QStringLiteral("7000"),
                                             QStringLiteral("--stats"), stats}));
        writeConfig(QStringLiteral("pool"));
        const QString product = QStringLiteral("0061414100002") + QLatin1Char(gs1::gtinCheckDigit("0061414100002"));
        const QStringList files{m_journal, m_journal + QStringLiteral("-wal")};
        QByteArray out, err;
        int exitCode = -1;
        QVERIFY(runScans(product.toLatin1() + "\n", out, err, exitCode));
        QVERIFY2(exitCode == 0, err.constData());
        for (const QString &file : files)
            QVERIFY(!QFile::exists(file) || QFile::copy(file, file + QStringLiteral(".copy")));
        QVERIFY(runScans(product.toLatin1() + "\n", out, err, exitCode));
        QVERIFY2(exitCode == 0, err.constData());
        for (const QString &file : files + QStringList{m_journal + QStringLiteral("-shm")})
            QFile::remove(file);
        for (const QString &file : files)
            QVERIFY(!QFile::exists(file + QStringLiteral(".copy")) || QFile::rename(file + QStringLiteral(".copy"), file));
        QVERIFY(runScans(product.toLatin1() + "\n", out, err, exitCode));
        QVERIFY2(exitCode == 0, err.constData());
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        TagsByTid tags;
        addStatsTags(stats, tags);
        QStringList ofProduct;
        for (const auto &[tid, epc] : tags) {
            QString gtin;
            quint64 serial = 0;
            if (sgtinOf(epc, gtin, serial) && gtin == product)
                ofProduct << epc;
        }
        ofProduct.sort();
        QStringList expected{sgtin(product, 1), sgtin(product, 2), sgtin(product, 3)};
        expected.sort();
        QCOMPARE(ofProduct, expected);
        Journal journal;
        QVERIFY(journal.open(m_journal, QStringLiteral("check")));
        // The product's events alone: the journal holds those of the tests before, whose tags are not these.
        QVERIFY(journal.selectList(ListIdentity::gtinSerials(product, 0)));
        const ScanRecord record = checkScanRecord(tags, journalEvents(journal), {product});
        QVERIFY2(record.ok(), qPrintable(record.report()));
        QCOMPARE(record.perProduct.value(product), 3);
    }
};

QTEST_GUILESS_MAIN(TestTagwriterScan)
#include "tst_tagwriterscan.moc"
