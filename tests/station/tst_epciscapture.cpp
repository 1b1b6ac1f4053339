// Capture of the EPCIS events by tagwriter, against a capture interface in the test:
// a small HTTP server that answers a capture with 202 and a job location, and a job
// that succeeds, fails or never answers. Whatever the service does, no event is lost
// (it stays waiting and is sent again) and none is recorded as captured twice.
#include "common/messagebox.h"
#include "epcis/epcisexport.h"
#include "epcisdoc.h"
#include "journal/journal.h"
#include "journal/journalepcis.h"
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>

namespace {

const QByteArray kToken = "s3cr3t-T0ken.abc~";

// The capture interface: POST /epcis/capture answers 202 with /epcis/capture/<n>; GET of
// the job answers as `job` says.
class CapturePeer : public QObject
{
public:
    enum class Post { Accept, Refuse };
    enum class Job { Succeed, Fail, Silent };
    Post post = Post::Accept;
    Job job = Job::Succeed;
    // Overrides `job` for the job of the post with this number (from 1).
    QHash<int, Job> jobOf;

    struct Capture
    {
        QByteArray authorization, contentType, body;
        QStringList eventIds;
        std::optional<bool> succeeded; // none: not settled
    };
    QList<Capture> captures;
    QStringList faults;
    int jobLooks = 0;

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    void close() { m_server.close(); }

    // Event IDs of the jobs that succeeded, each as often as it was captured.
    QStringList captured() const
    {
        QStringList ids;
        for (const Capture &c : captures)
            if (c.succeeded == true)
                ids << c.eventIds;
        return ids;
    }

    CapturePeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    void serve(QTcpSocket *s)
    {
        QByteArray &in = m_pending[s];
        in += s->readAll();
        for (;;) {
            const int end = in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = in.left(end).split('\n');
            QHash<QByteArray, QByteArray> headers;
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const int length = headers.value("content-length", "0").toInt();
            if (in.size() < end + 4 + length)
                return;
            const QList<QByteArray> request = lines[0].trimmed().split(' ');
            const QByteArray body = in.mid(end + 4, length);
            in.remove(0, end + 4 + length);
            if (request.size() != 3) {
                faults << QStringLiteral("bad request line");
                return;
            }
            respond(s, request[0], request[1], headers, body);
        }
    }

    static void reply(QTcpSocket *s, const QByteArray &status, const QByteArray &extra, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra
                 + "\r\n" + body);
    }

    void respond(QTcpSocket *s, const QByteArray &method, const QByteArray &path,
                 const QHash<QByteArray, QByteArray> &headers, const QByteArray &body)
    {
        if (headers.value("authorization") != "Bearer " + kToken)
            faults << QStringLiteral("%1 %2 without the token").arg(QString::fromLatin1(method), QString::fromLatin1(path));
        if (method == "POST" && path == "/epcis/capture") {
            Capture c{headers.value("authorization"), headers.value("content-type"), body, {}, std::nullopt};
            QStringList docFaults;
            for (const Epcis::Event &e : epcisdoc::readJson(body, docFaults).events)
                c.eventIds << e.eventId;
            faults << docFaults;
            if (c.contentType != "application/ld+json")
                faults << QStringLiteral("content type %1").arg(QString::fromLatin1(c.contentType));
            captures << c;
            if (post == Post::Refuse) {
                captures.last().succeeded = false;
                reply(s, "400 Bad Request", "Content-Type: application/problem+json\r\n",
                      R"({"type":"epcisException:ValidationException","title":"not today"})");
                return;
            }
            reply(s, "202 Accepted", "Location: /epcis/capture/" + QByteArray::number(captures.size()) + "\r\n", {});
            return;
        }
        const int n = path.startsWith("/epcis/capture/") ? path.mid(15).toInt() : 0;
        if (method != "GET" || n < 1 || n > captures.size()) {
            reply(s, "404 Not Found", {}, {});
            return;
        }
        ++jobLooks;
        const Job j = jobOf.value(n, job);
        if (j == Job::Silent)
            return; // never answers
        captures[n - 1].succeeded = j == Job::Succeed;
        reply(s, "200 OK", "Content-Type: application/json\r\n",
              j == Job::Succeed ? QByteArray(R"({"running":false,"success":true,"errors":[]})")
                                : QByteArray(R"({"running":false,"success":false,"errors":[{"title":"EPC unknown"}]})"));
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

const int kWritten = 30;

} // namespace

class TestEpcisCapture : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    CapturePeer peer;
    QStringList allIds; // the IDs of this station's written events, as the export gives them

    bool configure(quint16 port)
    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("Journal/station"), QStringLiteral("line 1"));
        config.setValue(QStringLiteral("Epcis/capture_url"), QStringLiteral("http://127.0.0.1:%1/epcis").arg(port));
        config.setValue(QStringLiteral("Epcis/token_file"), dir.filePath(QStringLiteral("token.txt")));
        config.setValue(QStringLiteral("Epcis/read_point"), QStringLiteral("urn:epc:id:sgln:0614141.00777.0"));
        QFile token(dir.filePath(QStringLiteral("token.txt")));
        return token.open(QIODevice::WriteOnly) && token.write(kToken + "\n") > 0
               && token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    QProcess *start(int jobWaitMs = 1500)
    {
        auto *p = new QProcess(this);
        p->setWorkingDirectory(dir.path());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p->start(QStringLiteral(TAGWRITER_EXE),
                 QStringList{QStringLiteral("--capture-epcis"), QStringLiteral("--capture-batch"), QStringLiteral("10"),
                             QStringLiteral("--capture-wait-ms"), QString::number(jobWaitMs)});
        return p;
    }

    // Runs tagwriter --capture-epcis to its end while the peer serves; its exit code, or -1.
    int capture(QByteArray &output)
    {
        QProcess *p = start();
        const bool ended = QTest::qWaitFor([p] { return p->state() == QProcess::NotRunning; }, 60000);
        output = p->readAll();
        const int code = ended && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        p->deleteLater();
        return code;
    }

    qint64 waiting()
    {
        qint64 count = -1;
        {
            Journal journal;
            if (!journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line 1")))
                return -1;
            count = JournalEpcis(journal).uncapturedCount();
        }
        freeStationNames();
        return count;
    }

    // The test opens the journal under the stations' names in its own process, which lives on; tagwriter then
    // works as "line 1" as the station would after the test's "station" ended.
    void freeStationNames()
    {
        const QString name = QStringLiteral("free-station-names");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(dir.filePath(QStringLiteral("tagmill.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("DELETE FROM station_processes")));
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Every event captured by exactly one successful job, and nothing else.
    void allCapturedOnce()
    {
        QStringList ids = peer.captured();
        ids.sort();
        QCOMPARE(ids, allIds);
        QCOMPARE(waiting(), 0);
        QVERIFY2(peer.faults.isEmpty(), qPrintable(peer.faults.join(QLatin1Char('\n'))));
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // A new journal for each case, and a station that has used none yet.
        QFile::remove(dir.filePath(QStringLiteral("tagmill.db")));
        QFile::remove(dir.filePath(QStringLiteral("journal-identity.ini")));
        peer.close();
        peer.captures.clear();
        peer.faults.clear();
        peer.jobOf.clear();
        peer.jobLooks = 0;
        peer.post = CapturePeer::Post::Accept;
        peer.job = CapturePeer::Job::Succeed;
        QVERIFY(peer.listen());
        QVERIFY(configure(peer.port()));
        // This station's 30 written tags, one void; and another station's written tag, which is not this one's to send.
        Journal journal;
        QVERIFY(journal.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line 1")));
        QVERIFY(journal.selectList(ListIdentity::generated(QStringLiteral("3074257BF7194E4000000001"), 40, QStringLiteral("Hex"))));
        for (int row = 0; row <= kWritten; ++row) {
            const QString epc = QStringLiteral("3074257BF7194E40%1").arg(row + 1, 8, 16, QLatin1Char('0')).toUpper();
            const qint64 id = journal.recordIntent(row, epc, QStringLiteral("E28011606000020500%1").arg(row, 6, 10, QLatin1Char('0')), {});
            QVERIFY(journal.recordOutcome(id, row == kWritten ? TagResult::Void : TagResult::Written, 1, epc));
        }
        Journal other;
        QVERIFY(other.open(dir.filePath(QStringLiteral("tagmill.db")), QStringLiteral("line 2")));
        QVERIFY(other.selectList(ListIdentity::generated(QStringLiteral("3074257BF7194E4000000001"), 40, QStringLiteral("Hex"))));
        QVERIFY(other.recordOutcome(other.recordIntent(35, QStringLiteral("3074257BF7194E4000000024"), {}, {}),
                                    TagResult::Written, 1, {}));
        // The IDs the capture must send are those of the export.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        Epcis::ExportResult result;
        QString error;
        QVERIFY(Epcis::exportEvents(journal, {}, Epcis::Format::JsonLd, {}, &out, result, error));
        QStringList faults;
        allIds.clear();
        for (const Epcis::Event &e : epcisdoc::readJson(out.data(), faults).events)
            allIds << e.eventId;
        QCOMPARE(allIds.size(), kWritten + 1);
        allIds.removeLast(); // line 2's
        allIds.sort();
        freeStationNames();
    }

    void capturesEverythingOnce()
    {
        QByteArray output;
        QCOMPARE(capture(output), 0);
        QVERIFY2(output.contains("captured 30, waiting 0"), output.constData());
        QCOMPARE(peer.captures.size(), 3);
        allCapturedOnce();
        // Sent again: nothing waits, nothing goes out.
        QCOMPARE(capture(output), 0);
        QVERIFY2(output.contains("captured 0, waiting 0"), output.constData());
        QCOMPARE(peer.captures.size(), 3);
        QVERIFY(!output.contains(kToken));
    }

    void failuresLoseNothing_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("said");
        QTest::newRow("refused") << 0 << "HTTP 400";
        QTest::newRow("job fails") << 1 << "EPC unknown";
        QTest::newRow("job never answers") << 2 << "/epcis/capture/1";
        QTest::newRow("dead service") << 3 << "127.0.0.1";
    }

    void failuresLoseNothing()
    {
        QFETCH(int, failure);
        QFETCH(QString, said);
        if (failure == 0)
            peer.post = CapturePeer::Post::Refuse;
        else if (failure == 1)
            peer.job = CapturePeer::Job::Fail;
        else if (failure == 2)
            peer.job = CapturePeer::Job::Silent;
        else
            peer.close();
        QByteArray output;
        QCOMPARE(capture(output), 1);
        QVERIFY2(output.contains(said.toUtf8()) && output.contains("captured 0, waiting 30"), output.constData());
        QVERIFY(!output.contains(kToken));
        // The first batch failed: the rest was not sent after it.
        QCOMPARE(peer.captures.size(), failure == 3 ? 0 : 1);
        QCOMPARE(waiting(), kWritten);

        // The service is back: everything is sent again and captured once.
        if (failure == 3)
            QVERIFY(peer.listen() && configure(peer.port()));
        peer.post = CapturePeer::Post::Accept;
        peer.job = CapturePeer::Job::Succeed;
        QCOMPARE(capture(output), 0);
        allCapturedOnce();
    }

    void restartInTheMiddle()
    {
        // The first job succeeds, the second never answers, and the station is killed while it waits.
        peer.jobOf.insert(2, CapturePeer::Job::Silent);
        QProcess *p = start(600000);
        QVERIFY(QTest::qWaitFor([this] { return peer.captures.size() == 2 && peer.jobLooks >= 2; }, 30000));
        ::kill(pid_t(p->processId()), SIGKILL);
        QVERIFY(QTest::qWaitFor([p] { return p->state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(waiting(), kWritten - 10);

        peer.jobOf.clear();
        QByteArray output;
        QCOMPARE(capture(output), 0);
        QVERIFY2(output.contains("captured 20, waiting 0"), output.constData());
        // The second batch went out twice, but only one of its jobs captured it.
        QCOMPARE(peer.captures.size(), 4);
        allCapturedOnce();
    }

    // The station sends what waits when it starts and when asked from the menu, and its status bar says how
    // many wait; a refusal is kept for the tool tip, the token never shown.
    void stationShowsWhatWaits()
    {
        peer.post = CapturePeer::Post::Refuse;
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        MessageBox::setAutoAnswer(true);
        auto window = std::make_unique<MainWindow>();
        QDir::setCurrent(before);
        auto *label = window->findChild<QLabel *>(QStringLiteral("labelEpcisWaiting"));
        QVERIFY(label);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("EPCIS 待上传 30"), 20000);
        QTRY_VERIFY(label->toolTip().contains(QLatin1String("HTTP 400")));
        QVERIFY(!label->toolTip().contains(QString::fromLatin1(kToken)));
        QCOMPARE(peer.captures.size(), 1);

        peer.post = CapturePeer::Post::Accept;
        window->findChild<QAction *>(QStringLiteral("actionCaptureEpcis"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("EPCIS 待上传 0"), 20000);
        window.reset();
        MainWindow::collectLeftWork(5000);
        MessageBox::setAutoAnswer(false);
        allCapturedOnce();
    }
};

QTEST_MAIN(TestEpcisCapture)
#include "tst_epciscapture.moc"
