// The dashboard in a real browser: tagmill-dashboard as a program over a journal that tagwriter fills from a
// simulated reader, and headless Chromium loading its page (--dump-dom: the DOM after the page's scripts ran).
// Without Chromium the program exits with 77, which CTest counts as skipped.
#include "gs1/epc.h"
#include "journal/journal.h"
#include "journal/journalstatus.h"
#include "station/initdata.h"
#include "stationconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

// These texts are recorded in the test journals as station names, a product name and an alarm,
// then looked for in the page, the JSON and the metrics. Each output has its own rule for them:
// the page must show `<` as `&lt;`, while the JSON must give back the very same string once
// parsed.
const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");
const QString kAlarm = QStringLiteral("<script>alert(2)</script> 读写器无响应");
// A double quote and a backslash are the characters a Prometheus label value has to escape, so
// this name checks `/metrics`. In the page's DOM text neither is escaped, which is why
// stationRow() can be given this name as it stands.
const QString kQuoted = QStringLiteral("quote\"back\\slash");
const QByteArray kToken = "k3Vq-9xL2_pT7wZ0aB4c";

// The value must be a path to an existing file, because main() tests it with QFile::exists()
// before any browser starts. A bare program name that a shell would find through PATH does not
// pass that test, unless such a file lies in the working directory.
QString chromium()
{
    // An unset variable and an empty one both read as an empty array here, so either falls back to
    // the default path.
    const QByteArray given = qgetenv("TAGMILL_CHROMIUM");
    return given.isEmpty() ? QStringLiteral("/usr/bin/chromium") : QString::fromLocal8Bit(given);
}

// One HTTP/1.1 exchange over a plain socket, so that a test sets any header (Host included).
struct Answer
{
    // Stays 0 when no connection was made or nothing came back, a value no HTTP answer has, so a
    // comparison with an expected status fails instead of passing by chance.
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Sends one GET and collects the reply until it is complete, the peer closes, or 10 s pass without
// new bytes. `headers` are whole lines without their line ends, as "Cookie: a=b". Redirects are
// not followed, so a test sees a 303 and its Set-Cookie itself.
Answer httpGet(quint16 port, const QByteArray &path, const QList<QByteArray> &headers = {},
               const QByteArray &host = "127.0.0.1")
{
    Answer answer;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return answer;
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const QByteArray &h : headers)
        request += h + "\r\n";
    socket.write(request + "\r\n");
    // Done when the body has its Content-Length (the server may keep the connection open), or at the close.
    QByteArray all;
    // Asked before each wait, since the server may have sent everything and kept the connection
    // open; waiting again would then cost the full 10 s. A reply without Content-Length is never
    // whole by this test and ends at the close or the timeout.
    auto whole = [&all] {
        const int end = all.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // With the m flag `^` and `$` match at each header line, and `\s*` before `$` takes in the
        // carriage return. The i flag is needed because header names may come in any case.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?im)^content-length:\\s*(\\d+)\\s*$"))
                                              .match(QString::fromLatin1(all.left(end)));
        // The 4 is the length of the blank line's "\r\n\r\n". With the headers ending at 100 and a
        // Content-Length of 17, the body starts at 104 and the answer is whole from 121 bytes on.
        return m.hasMatch() && all.size() - (end + 4) >= m.captured(1).toLongLong();
    };
    while (!whole() && socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        all += socket.readAll();
    // Picks up bytes that arrived together with the close, when the loop stops on the socket's
    // state before reading them.
    all += socket.readAll();
    const int split = all.indexOf("\r\n\r\n");
    answer.headers = all.left(split);
    answer.body = all.mid(split + 4);
    // A status line begins "HTTP/1.1 200 OK": its first 9 characters are the version and a space,
    // so the code is the 3 characters from index 9. Text that is no number gives 0.
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

// tagmill-dashboard as a program, on a port the system picks.
class Dashboard
{
public:
    // Starts the program and learns its port from the first line it prints. The callers pass port
    // 0 in `--listen`, so the number is known only after the program has bound it; that line also
    // tells that requests can be sent. False means no start, no line in time or no port in it.
    bool start(const QStringList &args)
    {
        // Standard error is kept apart so that a warning cannot get into the line the port is read
        // from.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Runs in the child between fork and exec, and the setting outlives the exec. If the test
        // program crashes or is killed, its destructors do not run; the kernel then kills the
        // child, which would otherwise go on holding its port.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(DASHBOARD_EXE), args);
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray line;
        // A line may arrive in pieces, so reading goes on to the newline. The 10 s hold for each
        // wait and not for the whole line; a program that exits or stays silent ends the loop and
        // leaves the port at 0.
        while (!line.contains('\n') && m_process.waitForReadyRead(10000))
            line += m_process.readAllStandardOutput();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+)\\n")).match(QString::fromLatin1(line));
        port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
        return port != 0;
    }
    ~Dashboard()
    {
        // Asks the program to end and gives it 5 s. A process still running after that is killed
        // by QProcess's own destructor. Does nothing harmful when start() failed, as there is then
        // no process to signal.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QProcess &process() { return m_process; }
    quint16 port = 0;

private:
    QProcess m_process;
};

// The page as Chromium leaves it after its scripts ran for `budgetMs` of virtual time.
QString dumpDom(const QString &url, const QString &language)
{
    // Each call has a new profile, so no cookie or cached page passes from one load to the next;
    // the token test relies on this. It is declared before the process, so the directory is
    // removed after the process object is gone.
    QTemporaryDir profile;
    QProcess browser;
    // The DOM comes on standard output while Chromium logs to standard error; merged, log lines
    // would end up inside the markup the tests search.
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    browser.start(chromium(), {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                               QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                               QStringLiteral("--disable-background-networking"),
                               QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                               QStringLiteral("--user-data-dir=") + profile.path(),
                               QStringLiteral("--accept-lang=") + language,
                               QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"), url});
    // Virtual time runs ahead when the page has nothing to wait for, so the 3000 ms budget is no
    // measure of real time; the 90 s are the real limit. On a timeout the result is empty, so a
    // caller should look for something expected before it checks that something is absent.
    if (!browser.waitForFinished(90000)) {
        browser.kill();
        browser.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// Chromium driven over its DevTools pipe (fds 3 and 4, messages ended by NUL): the page laid out at a given size,
// measured by a script in it.
class Browser
{
public:
    // Closes this side's pipe ends, skipping those still at -1 because start() never opened them,
    // then kills the browser outright. The wait lets the process end before m_profile, destroyed
    // after this body, removes the directory it was writing to.
    ~Browser()
    {
        for (int fd : {m_toBrowser, m_fromBrowser})
            if (fd >= 0)
                ::close(fd);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Starts Chromium with the pipe, finds its page and attaches to it. True means that m_session
    // is set, which resize(), waitForLoad() and evaluate() need. It does not mean that the page is
    // loaded: waitForLoad() has to follow before anything is measured.
    bool start(const QString &url, const QString &language)
    {
        int in[2], out[2];
        // Close-on-exec keeps this side's ends out of the browser and out of the other programs
        // the test starts. A stray copy of a write end would keep the pipe open, and its reader
        // would never see the end of the stream.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        // The names are from the browser's side: it reads commands from `in[0]`, which becomes its
        // fd 3, and writes answers to `out[1]`, its fd 4. This side keeps the opposite ends and
        // closes these two once the child has started, so that a browser's exit shows as end of
        // file in call().
        const int childIn = in[0], childOut = out[1];
        m_toBrowser = in[1];
        m_fromBrowser = out[0];
        m_process.setChildProcessModifier([childIn, childOut] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // dup2 leaves the copies open across exec.
            ::dup2(childIn, 3);
            ::dup2(childOut, 4);
        });
        // Standard output is not used over the pipe; what Chromium logs to standard error goes on
        // to the test's own, where it can explain a failed start.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(chromium(), {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                     QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                                     QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                     QStringLiteral("--hide-scrollbars"), QStringLiteral("--remote-debugging-pipe"),
                                     QStringLiteral("--user-data-dir=") + m_profile.path(),
                                     QStringLiteral("--accept-lang=") + language, url});
        ::close(childIn);
        ::close(childOut);
        if (!m_process.waitForStarted(10000))
            return false;
        // Sent without a session, because targets belong to the browser as a whole. An error
        // answer has no `targetInfos`, so the loop finds nothing and start() returns false.
        const QJsonObject targets = call(QStringLiteral("Target.getTargets"), {});
        // Attaching gives the session id that later commands for the page must carry. With
        // `flatten` those commands and their answers go over the same pipe as plain messages with
        // a sessionId, which is the form call() sends. Targets of other types are passed over.
        for (const QJsonValue &t : targets.value(QStringLiteral("targetInfos")).toArray())
            if (t.toObject().value(QStringLiteral("type")).toString() == QLatin1String("page"))
                m_session = call(QStringLiteral("Target.attachToTarget"),
                                 {{QStringLiteral("targetId"), t.toObject().value(QStringLiteral("targetId"))},
                                  {QStringLiteral("flatten"), true}})
                                .value(QStringLiteral("sessionId"))
                                .toString();
        return !m_session.isEmpty();
    }

    // The viewport at `width` x `height` CSS pixels, one device pixel each.
    bool resize(int width, int height)
    {
        // Changes the layout size of the loaded page, so the page fits itself again afterwards.
        // The measuring script waits until the page has recorded the new size; measured at once,
        // the figures could still be those of the old one. A device factor of 1 makes CSS pixels
        // equal screen pixels.
        return !call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                     {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
                      {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}},
                     true)
                    .contains(QStringLiteral("error"));
    }

    // Until the page given at the start is loaded (an evaluation begun before its navigation ends with it), within
    // 30 s.
    bool waitForLoad(const QString &url)
    {
        // Looked at between the commands, so a command already sent may still run to its own limit
        // in call().
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                                       {{QStringLiteral("expression"),
                                         QStringLiteral("location.href + ' ' + document.readyState")},
                                        {QStringLiteral("returnByValue"), true}},
                                       true);
            // Runtime.evaluate wraps its value in a second `result`, hence the two steps. The
            // address is compared too, as the blank page before the navigation can also be
            // "complete". An evaluation that failed gives an empty string here and is tried again.
            // `url` must be written as the browser reports it, with the slash after the port.
            if (r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toString()
                == url + QStringLiteral(" complete"))
                return true;
            QThread::msleep(20); // polled: the browser tells nothing of its own here
        }
        return false;
    }

    // The value of `expression` (a promise is awaited), as JSON text made by the page.
    QJsonValue evaluate(const QString &expression)
    {
        // The expression must give a string holding a JSON object, as the measuring scripts do
        // with JSON.stringify. Anything else, a thrown exception or a failed command becomes an
        // empty object. Callers therefore check for an empty object first and then for the `error`
        // key the scripts set when they give up waiting.
        const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                                   {{QStringLiteral("expression"), expression}, {QStringLiteral("awaitPromise"), true},
                                    {QStringLiteral("returnByValue"), true}},
                                   true);
        const QJsonObject result = r.value(QStringLiteral("result")).toObject();
        // The exception's details are printed here because the returned empty object no longer
        // tells why.
        if (r.contains(QStringLiteral("exceptionDetails")))
            qWarning("%s", QJsonDocument(r.value(QStringLiteral("exceptionDetails")).toObject()).toJson().constData());
        return QJsonDocument::fromJson(result.value(QStringLiteral("value")).toString().toUtf8()).object();
    }

private:
    // One command and its answer (events in between are passed over), within 60 s.
    QJsonObject call(const QString &method, const QJsonObject &params, bool inSession = false)
    {
        // Ids start at 1 and rise with each command. An event has no id and reads as 0, so it can
        // never be taken for an answer.
        QJsonObject message{{QStringLiteral("id"), ++m_id}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        // A command that concerns the page needs its session; the ones start() sends to the
        // browser itself go without.
        if (inSession)
            message.insert(QStringLiteral("sessionId"), m_session);
        // Compact JSON writes control characters as escapes, so a NUL cannot occur within the
        // message and marks its end without doubt.
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        // A pipe may take just a part of a long message, and the measuring scripts are several
        // kilobytes, so writing goes on from where the last write stopped.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n <= 0)
                return {{QStringLiteral("error"), QStringLiteral("write")}};
            sent += n;
        }
        QDeadlineTimer deadline(60000);
        for (;;) {
            // The buffer is searched before anything is read: one read may bring several messages,
            // and those behind the awaited answer stay in m_buffer for the next call.
            const qsizetype end = m_buffer.indexOf('\0');
            if (end >= 0) {
                const QJsonObject answer = QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
                // An answer with an error is returned whole, a good one as the content of its
                // `result`. The `error` key is thus the one sign of failure for callers, and the
                // local failures to write, wait or read are given in the same shape.
                if (answer.value(QStringLiteral("id")).toInt() == m_id)
                    return answer.contains(QStringLiteral("error")) ? answer : answer.value(QStringLiteral("result")).toObject();
                continue;
            }
            pollfd p{m_fromBrowser, POLLIN, 0};
            // At least 1 ms is passed, since a remaining time of 0 would only look and a negative
            // one would wait without end. The deadline is for the whole command, so a stream of
            // events cannot put it off.
            if (deadline.hasExpired() || ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                return {{QStringLiteral("error"), QStringLiteral("no answer")}};
            char chunk[65536];
            const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
            // A read of 0 bytes after poll() reported the pipe means that the browser has closed
            // its end, usually by exiting.
            if (n <= 0)
                return {{QStringLiteral("error"), QStringLiteral("closed")}};
            // Just the `n` bytes read are appended; a message longer than one chunk is completed
            // over several rounds of the loop.
            m_buffer.append(chunk, n);
        }
    }

    QTemporaryDir m_profile;
    QProcess m_process;
    // -1 marks an end that was not opened, for the destructor to skip.
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    int m_id = 0;
    QString m_session;
    // Bytes received and not yet used: whole messages behind the last answer, or the beginning of
    // one whose NUL is still to come.
    QByteArray m_buffer;
};

struct StationRow
{
    // Tells a row that is missing from one that counts no tags. `written` starts at -1 for the
    // same reason, so a missing row cannot compare equal to a true count of 0.
    bool found = false;
    QString state;
    qint64 written = -1;
};

// The station's row as the page drew it: its state's class and its written count.
StationRow stationRow(const QString &dom, const QString &name)
{
    StationRow row;
    // Matches the markup as Chromium writes it out, with its attributes in this order. The name
    // must be given as it stands in the DOM text, so one with angle brackets is passed with `&lt;`
    // and `&gt;`; it is escaped for the pattern because it may hold characters with a meaning
    // there.
    const QRegularExpression re(QStringLiteral("<tr class=\"station\"><td class=\"name\">%1</td>"
                                               "<td class=\"state state-(\\w+)\">[^<]*</td>"
                                               "<td class=\"n written\">([\\d,.\\s]+)</td>")
                                    .arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch m = re.match(dom);
    if (m.hasMatch()) {
        row.found = true;
        row.state = m.captured(1);
        // The page groups digits as its language does, so commas, dots and spaces are taken out
        // before the conversion: "1,234" becomes 1234.
        row.written = m.captured(2).remove(QRegularExpression(QStringLiteral("[,.\\s]"))).toLongLong();
    }
    return row;
}

// Written events of a station, straight from the journal file.
qint64 writtenInJournal(const QString &path, const QString &station)
{
    // Stays -1 when the file cannot be opened or the query fails, for example before the station
    // has created its journal. The waits for "at least 3" then go on polling instead of ending
    // with an error.
    qint64 n = -1;
    {
        // The inner block ends the life of `db` and of the query before removeDatabase() below. Qt
        // warns that a connection is still in use if either is alive then, and the same connection
        // name is added again at the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        // Read-only, so that polling neither creates the file nor changes it. The station may be
        // writing at this moment; a locked database is tried again for up to 5 s instead of
        // failing the count.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM tag_events WHERE station = ? AND result = 'written'"));
            q.addBindValue(station);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return n;
}

// A journal whose station, list file and alarm are markup.
bool hostileJournal(const QString &path)
{
    // Each station has a Journal object of its own, closed at the end of its turn. Both select the
    // same list contents, so the page shows one order with two stations.
    for (const QString &station : {kHostile, kQuoted}) {
        Journal journal;
        if (!journal.open(path, station)
            || !journal.selectList(ListIdentity::file(QStringLiteral("<b>bold</b>.txt"), "3000AA\n3000AB\n")))
            return false;
        // The stations share the list and so take different rows of it: the hostile one row 0, the
        // quoted one row 1. The row also goes into the EPC and the tag's id, which keeps both
        // distinct.
        const int row = station == kHostile ? 0 : 1;
        const qint64 id = journal.recordIntent(row, QStringLiteral("3000AA00000000000000000%1").arg(row), QStringLiteral("E2%1").arg(row),
                                               QString());
        // Both stations are recorded as writing, and just the hostile one has an alarm. The markup
        // test expects the state `alarm` for it, so the page must put an alarm before the recorded
        // state. No alarm kind is given here, and the test expects the raw text on the page.
        if (id < 0 || !journal.recordOutcome(id, TagResult::Written, 1, QString())
            || !journal.recordStationStatus(StationState::Writing, station == kHostile ? kAlarm : QString()))
            return false;
    }
    return true;
}

// Tags written by scan of two products, from two stations (a hostile name among them), beside a list of EPCs:
// 09506000134352 written 2, void 1; 80614141123458 written 1, failed 1.
bool productJournal(const QString &path)
{
    const auto epcOf = [](const QString &gtin, quint64 serial) {
        gs1::Identity id;
        gs1::Epc epc{};
        // A GTIN that cannot be turned into an identity, or an identity that cannot be encoded,
        // gives an empty string in place of an EPC.
        if (!gs1::sgtinFromGtin(gtin.toStdString(), 7, serial, 1, id).ok() || !gs1::encode(id, epc).ok())
            return QString();
        return QString::fromStdString(gs1::toHex(epc));
    };
    struct Tag
    {
        QString station, gtin;
        int row;
        TagResult result;
    };
    // Rows are counted within each product, whichever station writes them, so both products begin
    // at row 0. Summed by product this gives written, void and failed as 2/1/0 for the first and
    // 1/0/1 for the second, the figures scannedProducts() expects.
    const QList<Tag> tags{{kHostile, QStringLiteral("09506000134352"), 0, TagResult::Written},
                          {kQuoted, QStringLiteral("09506000134352"), 1, TagResult::Void},
                          {kQuoted, QStringLiteral("09506000134352"), 2, TagResult::Written},
                          {kHostile, QStringLiteral("80614141123458"), 0, TagResult::Failed},
                          {kHostile, QStringLiteral("80614141123458"), 1, TagResult::Written}};
    int tid = 0;
    for (const Tag &t : tags) {
        Journal journal;
        TagSerial serial;
        serial.gtin = t.gtin;
        serial.scanText = t.gtin;
        // The first product named from a station's products file, with markup in its name.
        ListIdentity list = ListIdentity::gtinSerials(t.gtin, 1);
        // The first GTIN begins with 0 and gets a name with markup; the second is left without
        // one, so that an empty name cell is tested as well.
        list.name = t.gtin.startsWith(QLatin1Char('0')) ? kHostile + QStringLiteral(" 衬衫") : QString();
        if (!journal.open(path, t.station) || !journal.selectList(list))
            return false;
        // The serial is the row plus one, so row 0 carries serial 1 and each EPC differs within
        // its product. `tid` runs on over both products, so no two tags have the same id although
        // their rows repeat.
        const qint64 id = journal.recordIntent(t.row, epcOf(t.gtin, quint64(t.row + 1)),
                                               QStringLiteral("E2801160%1").arg(++tid, 16, 10, QLatin1Char('0')),
                                               QString(), TagLock::None, QString(), &serial);
        if (id < 0 || !journal.recordOutcome(id, t.result, 1, QString()))
            return false;
    }
    Journal journal;
    // The last list selected is a plain file of EPCs with no tags written. It gives the page one
    // real order, so the test can tell an order's card from the products' table.
    return journal.open(path, kQuoted) && journal.selectList(ListIdentity::file(QStringLiteral("order.txt"), "3000AA\n"));
}

// 8 characters and 192 times W make the 200. W is among the widest letters, so the name overflows
// its column in any usual font and must be cut.
const QString kLongName = QStringLiteral("Station-") + QString(192, QLatin1Char('W'));
const QString kBidiName = QStringLiteral("evil\u202Eenil");

// Six stations in each state the page tells apart, on two orders: a generated list of 5000 and a file with a long
// name; one station name of 200 characters, one with a bidirectional control.
bool hallJournal(const QString &path)
{
    struct Station
    {
        QString name;
        int list;
        int tags;
        StationState state;
        QString alarm, alarmKind;
        StationVoid lastVoid;
    };
    // The code "taken_early" goes with a Chinese text, yet the English rows of the test expect
    // "Taken before the lamp". The page therefore has to choose its words by the code and not
    // repeat the recorded text. The valid time also makes this station's first tag a void one
    // below.
    const StationVoid taken{QStringLiteral("taken_early"), QStringLiteral("标签在指示灯亮之前被取走"),
                            QDateTime::currentDateTimeUtc()};
    // `list` is the index into `lists` below. Line-3 is recorded as writing with an alarm and must
    // show as `alarm`; its kind "no_answer" lets the page say the alarm in its own language. The
    // two stations with odd names use the second order, so that the long file name, the long
    // station name and the control are on one screen.
    const Station stations[] = {
        {QStringLiteral("line-1"), 0, 40, StationState::Writing, {}, {}, taken},
        {QStringLiteral("line-2"), 0, 25, StationState::Paused, {}, {}, {}},
        {QStringLiteral("line-3"), 0, 10, StationState::Writing, QStringLiteral("写标签EPC:失败！ 读写器无响应"),
         QStringLiteral("no_answer"), {}},
        {QStringLiteral("line-4"), 1, 5, StationState::Idle, {}, {}, {}},
        {kLongName, 1, 8, StationState::Writing, {}, {}, {}},
        {kBidiName, 1, 3, StationState::Writing, {}, {}, {}},
    };
    const ListIdentity lists[] = {
        ListIdentity::generated(QStringLiteral("3012D89B7009DFC000000000"), 5000, QStringLiteral("Hex")),
        ListIdentity::file(QStringLiteral("Order 2027-0104 ") + QString(150, QLatin1Char('x')) + QStringLiteral(".txt"),
                           "3000AA\n"),
    };
    // The next free row of each list, shared by the stations on it. On the first list line-1 takes
    // rows 0 to 39, line-2 40 to 64 and line-3 65 to 74; a count per station would have them write
    // the same rows.
    int row[2] = {0, 0};
    for (const Station &station : stations) {
        Journal journal;
        if (!journal.open(path, station.name) || !journal.selectList(lists[station.list]))
            return false;
        for (int n = 0; n < station.tags; ++n) {
            const int r = row[station.list]++;
            // The offset of 100000 keeps the lists' EPCs apart: row 0 of the second list ends in
            // 000186A0, row 0 of the first in 00000000. The first list has fewer rows than that,
            // so the ranges do not meet.
            const QString epc = QStringLiteral("3012D89B7009DFC0%1").arg(station.list * 100000 + r, 8, 16, QLatin1Char('0'));
            const qint64 id = journal.recordIntent(r, epc.toUpper(), QStringLiteral("E280%1").arg(station.list * 100000 + r, 20, 10, QLatin1Char('0')), QString());
            // Just line-1 has a valid last void, so its first tag is void and the other 39 are
            // written. hallView() counts on those 39 when it checks the rate.
            if (id < 0 || !journal.recordOutcome(id, n == 0 && station.lastVoid.utc.isValid() ? TagResult::Void : TagResult::Written, 1, QString()))
                return false;
        }
        if (!journal.recordStationStatus(station.state, station.alarm, station.alarmKind, station.lastVoid))
            return false;
    }
    return true;
}

// `count` orders at once (up to six), named, of lengths from a few hundred to the longest a station takes (figures
// of up to nine characters), each with a station writing it.
bool ordersJournal(const QString &path, int count)
{
    // Six entries, so `count` must not be above 6. The longest comes first, which puts the widest
    // figure on the screen whatever the count is.
    const qint64 lengths[] = {MaxListRows, 250, 5000, 12000, 100000, 480000};
    for (int i = 0; i < count; ++i) {
        Journal journal;
        // The orders begin 0x1000000, or 16777216, EPCs apart, so the second starts at
        // ...01000000. The tags written below are numbered from the same start, so each lies
        // within its own order.
        ListIdentity list = ListIdentity::generated(QStringLiteral("3012D89B7009DFC0%1").arg(i * 0x1000000, 8, 16, QLatin1Char('0')).toUpper(),
                                                    lengths[i], QStringLiteral("Hex"));
        list.name = QStringLiteral("订单 2027-01%1 · 线体 %2").arg(i + 4, 2, 10, QLatin1Char('0')).arg(QChar(u'A' + i));
        const QString station = QStringLiteral("line-%1").arg(i + 1);
        if (!journal.open(path, station) || !journal.selectList(list))
            return false;
        // Order i gets 5 + i tags, the second of them void: the first order has 4 written and 1
        // void. The counts differ between the orders, while the remaining figure stays close to
        // the full length.
        for (int r = 0; r < 5 + i; ++r) {
            const QString epc = QStringLiteral("%1%2").arg(list.firstEpc.left(16)).arg(i * 0x1000000 + r, 8, 16, QLatin1Char('0')).toUpper();
            const qint64 id = journal.recordIntent(r, epc, QStringLiteral("E280%1").arg(i * 1000 + r, 20, 10, QLatin1Char('0')), QString());
            if (id < 0 || !journal.recordOutcome(id, r == 1 ? TagResult::Void : TagResult::Written, 1, QString()))
                return false;
        }
        if (!journal.recordStationStatus(i == 1 ? StationState::Paused : StationState::Writing, QString()))
            return false;
    }
    return true;
}

// What the hall sees, measured in the page once it shows `rows` stations: the figures' digits as drawn, the space
// taken, each station's row.
const char measureHall[] = R"js((async (rows) => {
  const until = Date.now() + 30000;
  // Drawn, and fitted to the screen as it is now.
  while (!(document.body.dataset.shown && document.querySelectorAll('tr.station').length >= rows
           && document.body.dataset.fitted === innerWidth + 'x' + innerHeight)) {
    if (Date.now() > until) return JSON.stringify({ error: 'the page drew no figures' });
    await new Promise((r) => setTimeout(r, 50));
  }
  await document.fonts.ready;
  const pen = document.createElement('canvas').getContext('2d');
  function digitHeight(e) {
    const cs = getComputedStyle(e);
    pen.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
    const m = pen.measureText(e.textContent.replace(/[^0-9]/g, '') || '0');
    return m.actualBoundingBoxAscent + m.actualBoundingBoxDescent;
  }
  let right = 0, bottom = 0;
  document.querySelectorAll('body *').forEach((e) => {
    const r = e.getBoundingClientRect();
    if (r.width && r.height) { right = Math.max(right, r.right); bottom = Math.max(bottom, r.bottom); }
  });
  const cut = (e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow === 'ellipsis';
  return JSON.stringify({
    width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth, right, bottom,
    figures: [...document.querySelectorAll('.order .figure .big')].map((e) => ({
      text: e.textContent, digits: digitHeight(e), fontSize: parseFloat(getComputedStyle(e).fontSize),
      clipped: e.scrollWidth > e.clientWidth || e.getBoundingClientRect().right > e.parentElement.getBoundingClientRect().right + 1 })),
    orders: [...document.querySelectorAll('.order')].map((e) => ({
      width: e.getBoundingClientRect().width, name: e.querySelector('.name').textContent,
      nameWidth: e.querySelector('.name').getBoundingClientRect().width, cut: cut(e.querySelector('.name')),
      left: e.querySelector('.left').textContent })),
    stations: [...document.querySelectorAll('tr.station')].map((tr) => ({
      name: tr.querySelector('td.name').textContent, nameWidth: tr.querySelector('td.name').getBoundingClientRect().width,
      cut: cut(tr.querySelector('td.name')), state: tr.querySelector('td.state').className.replace('state state-', ''),
      word: tr.querySelector('td.state').textContent, colour: getComputedStyle(tr.querySelector('td.state')).backgroundColor,
      rate: tr.querySelector('td.rate').textContent, lastVoid: tr.querySelector('td.void-reason').textContent })),
  });
}))js";

// A station's state cell as drawn, once the page shows it in `state`: its word and colours, and the colours the
// page gives every other state (from cells of theirs made in the page).
const char measureState[] = R"js((async (name, state) => {
  const until = Date.now() + 30000;
  const row = () => [...document.querySelectorAll('tr.station')].find((tr) => tr.querySelector('td.name').textContent === name);
  while (!(row() && row().querySelector('td.state').classList.contains('state-' + state))) {
    if (Date.now() > until) return JSON.stringify({ error: 'no row of ' + name + ' in ' + state });
    await new Promise((r) => setTimeout(r, 50));
  }
  const colours = (e) => ({ colour: getComputedStyle(e).color, background: getComputedStyle(e).backgroundColor });
  const others = {};
  for (const other of ['writing', 'paused', 'idle', 'alarm']) {
    const td = document.createElement('td');
    td.className = 'state state-' + other;
    row().appendChild(td);
    others[other] = colours(td);
    td.remove();
  }
  const cell = row().querySelector('td.state');
  return JSON.stringify(Object.assign({ word: cell.textContent, others }, colours(cell)));
}))js";

// "rgb(r, g, b)" as its three channels (empty when it is no such text).
QList<double> channels(const QString &css)
{
    // Accepts `rgb(...)`, and `rgba(...)` with an alpha of exactly 1. A see-through colour gives
    // an empty list, as its channels do not tell what is seen; the caller checks for three
    // channels before it uses them.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^rgba?\\((\\d+), (\\d+), (\\d+)(, 1)?\\)$")).match(css);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()};
}

// WCAG's relative luminance of a colour.
double luminance(const QList<double> &rgb)
{
    // Each channel is brought from 0..255 to 0..1, made linear and weighted, green the most. White
    // gives 1 in each channel and 0.2126 + 0.7152 + 0.0722 = 1 in sum; black gives 0.
    double l[3];
    for (int i = 0; i < 3; ++i) {
        const double c = rgb.value(i) / 255.0;
        l[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named with `_data`
// supplies the rows for the test of that name. Each test has its own directory, journal and
// dashboard, so none depends on what another left behind.
class TestDashboard : public QObject
{
    Q_OBJECT

private slots:
    void liveRun();
    void markupStaysText();
    void tokenGuardsEveryRequest();
    void language_data();
    void language();
    void hallView_data();
    void hallView();
    void manyOrders_data();
    void manyOrders();
    void scannedProducts();
};

// A station writes while the page is open: the page shows what the journal holds, the counts rise, and the
// station killed mid-run shows no contact.
void TestDashboard::liveRun()
{
    // Declared first and so destroyed last: the browser, the dashboard, the station and the
    // simulator are stopped before the directory with the journal is removed. This holds also when
    // a QVERIFY returns from the middle of the test.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("reader"));
    const QString journalPath = dir.filePath(QStringLiteral("tagmill.db"));
    QProcess sim;
    QVERIFY(startSimulator(sim, link,
                           {QStringLiteral("--operator-mode"), QStringLiteral("50"), QStringLiteral("--operator-jitter"),
                            QStringLiteral("100"), QStringLiteral("--operator-dwell"), QStringLiteral("100"),
                            QStringLiteral("--seed"), QStringLiteral("3")}));
    writeStationConfig(dir.path(), link, 100000, journalPath, QStringLiteral("line-1"));
    QProcess station;
    // The station is started in the directory its config was just written to. The config names the
    // simulator's link as the reader and the journal that the dashboard opens below.
    station.setWorkingDirectory(dir.path());
    station.setProcessChannelMode(QProcess::MergedChannels);
    station.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    station.start(QStringLiteral(TAGWRITER_EXE), {QStringLiteral("--blink-ms"), QStringLiteral("10")});
    QVERIFY(station.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(writtenInJournal(journalPath, QStringLiteral("line-1")) >= 3, 30000);

    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), journalPath, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--idle-seconds"), QStringLiteral("10")}));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port);

    // The page is served from the last snapshot, read beside the server: the time of the one served now.
    auto snapshotAt = [&dashboard] {
        // The time the served snapshot was taken, not the time of the request. The tests below
        // wait on it, because a page loaded at once could still show the journal from before the
        // event they look for.
        return QDateTime::fromString(
            QJsonDocument::fromJson(httpGet(dashboard.port, "/api/progress").body).object().value(QStringLiteral("at")).toString(),
            Qt::ISODateWithMs);
    };
    // Tags are written while the page loads, so no single number can be expected. The journal is
    // counted before and after the load, and the page must lie between: with 7 before and 12
    // after, anything from 7 to 12 is right. Waiting for a snapshot newer than the first count
    // makes the lower bound hold.
    const qint64 before = writtenInJournal(journalPath, QStringLiteral("line-1"));
    // One read after `before` was counted.
    const QDateTime counted = QDateTime::currentDateTimeUtc();
    QTRY_VERIFY_WITH_TIMEOUT(snapshotAt() > counted, 10000);
    const QString first = dumpDom(url, QStringLiteral("en"));
    const qint64 after = writtenInJournal(journalPath, QStringLiteral("line-1"));
    const StationRow shown = stationRow(first, QStringLiteral("line-1"));
    QVERIFY2(shown.found, qPrintable(first));
    QCOMPARE(shown.state, QStringLiteral("writing"));
    QVERIFY2(shown.written >= before && shown.written <= after,
             qPrintable(QStringLiteral("page %1, journal %2..%3").arg(shown.written).arg(before).arg(after)));
    QVERIFY(first.contains(QStringLiteral("Writing")));

    // More tags, a higher count.
    QTRY_VERIFY_WITH_TIMEOUT(writtenInJournal(journalPath, QStringLiteral("line-1")) >= after + 3, 30000);
    // The journal has by now at least 3 tags more than `after`, which `shown` did not exceed. Even
    // a snapshot two tags behind the journal still gives a higher count than before.
    const StationRow later = stationRow(dumpDom(url, QStringLiteral("en")), QStringLiteral("line-1"));
    QVERIFY(later.found);
    QVERIFY2(later.written > shown.written, qPrintable(QStringLiteral("%1 then %2").arg(shown.written).arg(later.written)));

    // Killed: no beat, no event; no contact once the idle time has passed, which is no idle.
    ::kill(pid_t(station.processId()), SIGKILL);
    // Reaps the process, so that it is certain to write nothing more. The time taken next is then
    // later than its last event, and the journal's count stays fixed for the exact comparison
    // below.
    QVERIFY(station.waitForFinished(10000));
    // Past the idle time, which allows two beats (5 s each) on a busy machine, in the snapshot the page is served.
    const QDateTime killed = QDateTime::currentDateTimeUtc();
    // The dashboard was started with an idle time of 10 s. In a snapshot taken more than 11 s
    // after the kill, the station's last sign of life is older than that, so the state cannot be a
    // leftover of the running station.
    QTRY_VERIFY_WITH_TIMEOUT(snapshotAt() > killed.addSecs(11), 30000);
    const QString dead = dumpDom(url, QStringLiteral("en"));
    const StationRow idle = stationRow(dead, QStringLiteral("line-1"));
    QVERIFY2(idle.found, qPrintable(dead));
    QCOMPARE(idle.state, QStringLiteral("nocontact"));
    QVERIFY(dead.contains(QStringLiteral("No contact")));
    QCOMPARE(idle.written, writtenInJournal(journalPath, QStringLiteral("line-1")));

    // As drawn: white on purple, a colour no other state has, and readable.
    Browser browser;
    QVERIFY(browser.start(url, QStringLiteral("en-US")));
    QVERIFY(browser.waitForLoad(url));
    // The script's text is a function in parentheses, and the arguments appended here call it. It
    // waits for the station's cell to reach the state by itself and reports an `error` after 30 s.
    const QJsonObject drawn =
        browser.evaluate(QString::fromLatin1(measureState) + QStringLiteral("('line-1', 'nocontact')")).toObject();
    const QByteArray drawnText = QJsonDocument(drawn).toJson();
    QVERIFY2(!drawn.isEmpty() && !drawn.contains(QStringLiteral("error")), drawnText.constData());
    QCOMPARE(drawn.value(QStringLiteral("word")).toString(), QStringLiteral("No contact"));
    QCOMPARE(channels(drawn.value(QStringLiteral("colour")).toString()), (QList<double>{255, 255, 255}));
    const QList<double> ground = channels(drawn.value(QStringLiteral("background")).toString());
    QVERIFY2(ground.size() == 3, drawnText.constData());
    // Purple: blue and red over green, blue the most.
    const double r = ground[0], g = ground[1], b = ground[2];
    // A ground of (120, 40, 160), for example, passes: 160 > 120 > 40, and blue is 120 above
    // green. A grey fails, because its channels are equal.
    QVERIFY2(b > r && r > g && b - g >= 80, drawnText.constData());
    // WCAG's contrast ratio, (lighter + 0.05) / (darker + 0.05), with white as the lighter colour:
    // 1 + 0.05 = 1.05. The required 4.5 allows the ground a luminance of about 0.183 at most.
    QVERIFY2((1.05) / (luminance(ground) + 0.05) >= 4.5, drawnText.constData());
    const QJsonObject others = drawn.value(QStringLiteral("others")).toObject();
    // Writing, paused, idle and alarm. The count makes sure the loop below compares four colours;
    // with an empty object it would pass without looking at one.
    QCOMPARE(others.size(), 4);
    for (auto o = others.begin(); o != others.end(); ++o)
        QVERIFY2(o.value().toObject().value(QStringLiteral("background")).toString()
                     != drawn.value(QStringLiteral("background")).toString(),
                 qPrintable(o.key()));
    sim.terminate();
    sim.waitForFinished(10000);
}

// Station names, alarm texts and file names are shown as text; no element of the page is made from them, in the
// page, the JSON or the metrics.
void TestDashboard::markupStaysText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(hostileJournal(path));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));

    const QString dom = dumpDom(QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port), QStringLiteral("zh-CN"));
    // The escaped text is looked for first, which proves that the page was drawn. The checks for
    // missing elements after it would also hold for an empty page.
    QVERIFY2(dom.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")), qPrintable(dom));
    QVERIFY(dom.contains(QStringLiteral("&lt;script&gt;alert(2)&lt;/script&gt; 读写器无响应")));
    QVERIFY(dom.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;.txt")));
    QVERIFY(!dom.contains(QStringLiteral("<img")));
    QVERIFY(!dom.contains(QStringLiteral("<b>")));
    // An escaped alarm text reads `&lt;script` and is not counted, so a second match would mean
    // that recorded text had become an element.
    QCOMPARE(dom.count(QStringLiteral("<script")), 1); // the page's own
    const StationRow row = stationRow(dom, QStringLiteral("&lt;img src=x onerror=alert(1)&gt;"));
    QVERIFY(row.found);
    QCOMPARE(row.state, QStringLiteral("alarm"));
    QVERIFY(dom.contains(QStringLiteral("报警")));

    // The JSON gives the texts back as they are.
    const Answer progress = httpGet(dashboard.port, "/api/progress");
    QCOMPARE(progress.status, 200);
    QVERIFY(progress.headers.contains("Content-Type: application/json"));
    const QJsonObject root = QJsonDocument::fromJson(progress.body).object();
    QStringList names;
    QString alarm;
    for (const QJsonValue &s : root.value(QStringLiteral("stations")).toArray()) {
        names << s.toObject().value(QStringLiteral("name")).toString();
        if (s.toObject().value(QStringLiteral("name")).toString() == kHostile)
            alarm = s.toObject().value(QStringLiteral("alarm")).toString();
    }
    // Sorted, since the test does not depend on the order of the stations; `<` sorts before `q`.
    names.sort();
    QCOMPARE(names, QStringList({kHostile, kQuoted}));
    QCOMPARE(alarm, kAlarm);

    // Label values escaped as Prometheus reads them.
    const Answer metrics = httpGet(dashboard.port, "/metrics");
    QCOMPARE(metrics.status, 200);
    // A label value escapes the quote and the backslash, each with a backslash, and leaves angle
    // brackets as they are. So `quote"back\slash` is written `quote\"back\\slash`. The count is 1,
    // the one tag this station wrote.
    QVERIFY2(metrics.body.contains("tagmill_tags{list=\"1\",list_name=\"<b>bold</b>.txt\",station=\"quote\\\"back\\\\slash\","
                                   "result=\"written\"} 1\n"),
             metrics.body.constData());
    QVERIFY(metrics.body.contains("tagmill_journal_up 1\n"));
    // Ends after the space because the value depends on when the event happened; the label is what
    // is checked.
    QVERIFY(metrics.body.contains("tagmill_station_last_event_seconds{station=\"<img src=x onerror=alert(1)>\"} "));
}

// Beyond loopback, every request needs the token: without it 401 and nothing of the journal.
void TestDashboard::tokenGuardsEveryRequest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(hostileJournal(path));
    {
        // On an address beyond loopback the program must not start serving without a token file.
        // It has to exit by itself with code 2 and name the missing option; one that went on
        // listening would fail the wait of 10 s.
        QProcess refused;
        refused.start(QStringLiteral(DASHBOARD_EXE),
                      {QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
        QVERIFY(refused.waitForFinished(10000));
        QCOMPARE(refused.exitCode(), 2);
        QVERIFY(refused.readAllStandardError().contains("--token-file"));
    }
    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    {
        QFile f(tokenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kToken + '\n');
        // Its owner's only: a token others may read is refused.
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"),
                             QStringLiteral("--token-file"), tokenFile}));

    // Differs from the right token in the case of one letter, so a comparison that ignores case
    // would let it through. The copy is needed because replace() changes the array it is called
    // on.
    const QByteArray wrong = QByteArray(kToken).replace('k', 'K');
    const struct
    {
        QByteArray path;
        QList<QByteArray> headers;
        int status;
    } cases[] = {
        {"/api/progress", {}, 401},
        {"/metrics", {}, 401},
        {"/", {}, 401},
        {"/dashboard.js", {}, 401},
        {"/nothing-here", {}, 401},
        {"/api/progress", {"Authorization: Bearer " + wrong}, 401},
        {"/api/progress", {"Authorization: Bearer " + kToken.left(kToken.size() - 1)}, 401},
        {"/api/progress", {"Cookie: tagmill_token=" + wrong}, 401},
        {"/api/progress?token=" + kToken, {}, 401}, // the query logs a browser in at / only
        {"/api/progress", {"Authorization: Bearer " + kToken}, 200},
        {"/metrics", {"Authorization: Bearer " + kToken}, 200},
        {"/api/progress", {"Cookie: other=1; tagmill_token=" + kToken}, 200},
        {"/?token=" + kToken, {}, 303},
    };
    for (const auto &c : cases) {
        const Answer a = httpGet(dashboard.port, c.path, c.headers);
        const QByteArray what = c.path + ' ' + c.headers.value(0);
        QVERIFY2(a.status == c.status, (what + " answered " + QByteArray::number(a.status)).constData());
        // A refusal must have exactly this body. "quote" and "img" are parts of the station names,
        // so neither may appear in it.
        if (c.status == 401)
            QVERIFY2(!a.body.contains("quote") && !a.body.contains("img") && a.body == "401 Unauthorized\n",
                     what.constData());
    }
    // Opening `/` with the right token answers with a redirect and this cookie, so the token
    // leaves the address and later requests send it by themselves. HttpOnly keeps it from the
    // page's scripts, and SameSite=Strict from requests that other sites cause.
    const Answer login = httpGet(dashboard.port, "/?token=" + kToken);
    QVERIFY(login.headers.contains("Set-Cookie: tagmill_token=" + kToken + "; Path=/; HttpOnly; SameSite=Strict"));

    // A browser without the token sees the refusal only; with /?token= once, it sees the journal.
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port);
    // No cookie exists yet, as each dumpDom() has a new profile. In the second load the browser
    // follows the redirect, and the page's own requests carry the cookie; the station's row can be
    // drawn only if they are accepted.
    const QString refusedPage = dumpDom(url, QStringLiteral("en"));
    QVERIFY2(refusedPage.contains(QStringLiteral("401 Unauthorized")), qPrintable(refusedPage));
    QVERIFY(!refusedPage.contains(QStringLiteral("quote")));
    const QString page = dumpDom(url + QStringLiteral("?token=") + QString::fromLatin1(kToken), QStringLiteral("en"));
    QVERIFY2(stationRow(page, QStringLiteral("quote\"back\\slash")).found, qPrintable(page));
}

void TestDashboard::language_data()
{
    // The header to send, the language code expected back, and the word for the text `idle` in it.
    // The last two rows fix the default: with neither language asked for, or no header at all, the
    // page is Chinese.
    QTest::addColumn<QByteArray>("acceptLanguage");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("idle");
    QTest::newRow("English first") << QByteArray("en-US,en;q=0.9,zh-CN;q=0.8") << "en" << "Idle";
    QTest::newRow("Chinese first") << QByteArray("zh-CN,zh;q=0.9,en;q=0.8") << "zh" << "空闲";
    // The first language named has the lower weight, 0.3 against 0.7, so a server that took the
    // first one would answer "zh" and fail.
    QTest::newRow("weights decide") << QByteArray("zh;q=0.3, en;q=0.7") << "en" << "Idle";
    QTest::newRow("neither") << QByteArray("de-DE,fr;q=0.5") << "zh" << "空闲";
    QTest::newRow("none") << QByteArray() << "zh" << "空闲";
}

// The page's language follows Accept-Language.
void TestDashboard::language()
{
    QFETCH(QByteArray, acceptLanguage);
    QFETCH(QString, language);
    QFETCH(QString, idle);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(hostileJournal(path));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    // An empty value means that no Accept-Language line is sent, which is not the same as sending
    // an empty one.
    const Answer a = httpGet(dashboard.port, "/api/texts",
                             acceptLanguage.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{"Accept-Language: " + acceptLanguage});
    QCOMPARE(a.status, 200);
    const QJsonObject root = QJsonDocument::fromJson(a.body).object();
    QCOMPARE(root.value(QStringLiteral("lang")).toString(), language);
    QCOMPARE(root.value(QStringLiteral("texts")).toObject().value(QStringLiteral("idle")).toString(), idle);
    // On loopback without a token, only loopback names: a page elsewhere cannot point its own name here.
    QCOMPARE(httpGet(dashboard.port, "/api/progress", {}, "evil.example:8470").status, 403);
    // The name is accepted without a port, although the server listens on another one than HTTP's
    // default.
    QCOMPARE(httpGet(dashboard.port, "/api/progress", {}, "localhost").status, 200);
}

void TestDashboard::hallView_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("words"); // writing, waiting, alarm, idle
    QTest::addColumn<QString>("lastVoid");
    // The words stand in the order of `states` in hallView(): writing, paused, alarm, idle. A
    // paused station is shown as waiting for a tag.
    const QStringList en{QStringLiteral("Writing"), QStringLiteral("Waiting for a tag"),
                         QStringLiteral("Alarm: Reader not answering"), QStringLiteral("Idle")};
    const QStringList zh{QStringLiteral("正在写标签"), QStringLiteral("等待标签"), QStringLiteral("报警: 读写器无响应"),
                         QStringLiteral("空闲")};
    QTest::newRow("1920x1080 en") << 1920 << 1080 << "en-US" << en << "Taken before the lamp";
    QTest::newRow("1920x1080 zh") << 1920 << 1080 << "zh-CN" << zh << "标签在指示灯亮之前被取走";
    QTest::newRow("1280x720 en") << 1280 << 720 << "en-US" << en << "Taken before the lamp";
    QTest::newRow("1280x720 zh") << 1280 << 720 << "zh-CN" << zh << "标签在指示灯亮之前被取走";
}

// The board at the end of a hall: it fills the screen and no more; each order's figures stand over a twelfth of
// its height, measured as drawn; long names are cut and a bidirectional control shows as its escape; each state has
// a word in the page's language and a colour of its own, the alarm and the last void said as the page says them.
void TestDashboard::hallView()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, language);
    QFETCH(QStringList, words);
    QFETCH(QString, lastVoid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(hallJournal(path));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    Browser browser;
    QVERIFY(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port), language));
    QVERIFY(browser.waitForLoad(QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port)));
    // After the load, so the page has to fit itself to a change of size. The measuring script
    // waits until the size the page notes as fitted equals the window's.
    QVERIFY(browser.resize(width, height));
    // The script first waits for 6 station rows, the number hallJournal() makes, and for the
    // fonts; digits measured in a fallback font would have another height.
    const QJsonObject m = browser.evaluate(QString::fromLatin1(measureHall) + QStringLiteral("(6)")).toObject();
    const QByteArray shown = QJsonDocument(m).toJson();
    QVERIFY2(!m.isEmpty() && !m.contains(QStringLiteral("error")), shown.constData());
    QCOMPARE(m.value(QStringLiteral("width")).toInt(), width);
    QCOMPARE(m.value(QStringLiteral("height")).toInt(), height);

    // Everything on the screen, nothing past its edges, and the screen used.
    QVERIFY2(m.value(QStringLiteral("scrollWidth")).toInt() <= width, shown.constData());
    QVERIFY2(m.value(QStringLiteral("right")).toDouble() <= width, shown.constData());
    QVERIFY2(m.value(QStringLiteral("bottom")).toDouble() <= height, shown.constData());
    // Together with the check above, the lowest element must end between 80 % and 100 % of the
    // height: for 1080 between 864 and 1080. A board that left the lower part of the screen empty
    // fails.
    QVERIFY2(m.value(QStringLiteral("bottom")).toDouble() >= 0.8 * height, shown.constData());

    const QJsonArray figures = m.value(QStringLiteral("figures")).toArray();
    // Checked before the loop, which would pass without a figure. The digits' height comes from
    // the ink of the drawn text and not from the font size: at least 90 px at 1080 and 60 px at
    // 720.
    QCOMPARE(figures.size(), 6); // written, void, remaining of both orders
    for (const QJsonValue &f : figures)
        QVERIFY2(f.toObject().value(QStringLiteral("digits")).toDouble() >= height / 12.0, shown.constData());

    const QJsonArray orders = m.value(QStringLiteral("orders")).toArray();
    QCOMPARE(orders.size(), 2);
    for (const QJsonValue &o : orders) {
        // A card this wide leaves no room for another beside it, so the two orders stand one below
        // the other. The name may take about a third of it, with 1 px for rounding: 615.4 px at
        // 1920.
        QVERIFY2(o.toObject().value(QStringLiteral("width")).toDouble() >= 0.9 * width, shown.constData());
        QVERIFY2(o.toObject().value(QStringLiteral("nameWidth")).toDouble() <= 0.32 * width + 1, shown.constData());
    }
    // The long file name is cut; the order with its rate has a time left.
    QVERIFY2(orders.at(1).toObject().value(QStringLiteral("cut")).toBool(), shown.constData());
    QVERIFY(!orders.at(0).toObject().value(QStringLiteral("left")).toString().isEmpty());

    // Keyed by the name as shown, so two stations drawn under one name would leave fewer than 6
    // entries.
    QHash<QString, QJsonObject> rows;
    for (const QJsonValue &s : m.value(QStringLiteral("stations")).toArray())
        rows.insert(s.toObject().value(QStringLiteral("name")).toString(), s.toObject());
    QVERIFY2(rows.size() == 6, shown.constData());
    // The long name is cut in its column; the control is shown, not obeyed.
    QVERIFY2(rows.value(kLongName).value(QStringLiteral("cut")).toBool(), shown.constData());
    QVERIFY2(rows.value(kLongName).value(QStringLiteral("nameWidth")).toDouble() <= 0.25 * width, shown.constData());
    QVERIFY2(rows.contains(QStringLiteral("evil\\u202Eenil")), shown.constData());
    QVERIFY(!shown.contains("\u202e") && !shown.contains("\u202E\"") && !QString::fromUtf8(shown).contains(QChar(0x202E)));

    const QStringList states{QStringLiteral("writing"), QStringLiteral("paused"), QStringLiteral("alarm"), QStringLiteral("idle")};
    const QString names[] = {QStringLiteral("line-1"), QStringLiteral("line-2"), QStringLiteral("line-3"), QStringLiteral("line-4")};
    // A set keeps equal colours once, so 4 entries at the end mean that the four states differ
    // from each other.
    QSet<QString> colours;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject row = rows.value(names[i]);
        QCOMPARE(row.value(QStringLiteral("state")).toString(), states[i]);
        QCOMPARE(row.value(QStringLiteral("word")).toString(), words[i]);
        colours.insert(row.value(QStringLiteral("colour")).toString());
    }
    QVERIFY2(colours.size() == 4, shown.constData());
    QCOMPARE(rows.value(QStringLiteral("line-1")).value(QStringLiteral("lastVoid")).toString(), lastVoid);
    // 39 tags written in the last second or so: a rate since the first, not 3.9 a minute over ten minutes.
    const QString rate = rows.value(QStringLiteral("line-1")).value(QStringLiteral("rate")).toString();
    // Takes the number before the first space and drops the grouping commas. It is read in the C
    // locale, so the result does not depend on the machine's settings.
    QVERIFY2(QLocale::c().toDouble(rate.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(','))) >= 39, qPrintable(rate));
}

void TestDashboard::manyOrders_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("orders");
    QTest::addColumn<double>("least"); // the digits' least height, as a part of the screen's
    // Written with 12.0 because 1 / 12 in whole numbers is 0, which any digits would satisfy. At
    // 1080 a twelfth is 90 px and a fifteenth 72 px; at 720 a fifteenth is 48 px.
    QTest::newRow("three 1920x1080 en") << 1920 << 1080 << "en-US" << 3 << 1 / 12.0;
    QTest::newRow("six 1920x1080 en") << 1920 << 1080 << "en-US" << 6 << 1 / 15.0;
    QTest::newRow("six 1920x1080 zh") << 1920 << 1080 << "zh-CN" << 6 << 1 / 15.0;
    QTest::newRow("six 1280x720 en") << 1280 << 720 << "en-US" << 6 << 1 / 15.0;
}

// Many orders and their stations on one screen: nothing below its foot or past its edge, every figure whole in
// its card and its digits still tall enough to read across the hall.
void TestDashboard::manyOrders()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, language);
    QFETCH(int, orders);
    QFETCH(double, least);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(ordersJournal(path, orders));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port);
    Browser browser;
    QVERIFY(browser.start(url, language));
    QVERIFY(browser.waitForLoad(url));
    QVERIFY(browser.resize(width, height));
    // arg() applies to the short suffix alone, as the call binds tighter than the `+`; the
    // script's text is not searched for place markers. The journal has one station for each order,
    // so `orders` is also the number of rows to wait for.
    const QJsonObject m = browser.evaluate(QString::fromLatin1(measureHall) + QStringLiteral("(%1)").arg(orders)).toObject();
    const QByteArray shown = QJsonDocument(m).toJson();
    QVERIFY2(!m.isEmpty() && !m.contains(QStringLiteral("error")), shown.constData());
    QCOMPARE(m.value(QStringLiteral("height")).toInt(), height);
    QVERIFY2(m.value(QStringLiteral("bottom")).toDouble() <= height, shown.constData());
    QVERIFY2(m.value(QStringLiteral("right")).toDouble() <= width, shown.constData());
    QVERIFY2(m.value(QStringLiteral("scrollWidth")).toInt() <= width, shown.constData());
    QCOMPARE(m.value(QStringLiteral("orders")).toArray().size(), orders);
    QCOMPARE(m.value(QStringLiteral("stations")).toArray().size(), orders);
    const QJsonArray figures = m.value(QStringLiteral("figures")).toArray();
    // Written, void and remaining for each order, so 18 figures with six orders.
    QCOMPARE(figures.size(), 3 * orders);
    // Starts at the full height, which no digit exceeds, so the first figure replaces it. The
    // clipped check goes with it: tall digits are of no use when a part of the number is cut off.
    double smallest = height;
    for (const QJsonValue &f : figures) {
        QVERIFY2(!f.toObject().value(QStringLiteral("clipped")).toBool(), shown.constData());
        smallest = std::min(smallest, f.toObject().value(QStringLiteral("digits")).toDouble());
    }
    // The widest figure, ten million less a few, among them.
    QVERIFY2(QString::fromUtf8(shown).contains(QRegularExpression(QStringLiteral("\"9\\D999\\D99\\d\""))),
             shown.constData());
    qInfo("%d orders at %dx%d: digits %.1f px (1/%.1f of the height)", orders, width, height, smallest, height / smallest);
    QVERIFY2(smallest >= least * height, shown.constData());
}

// The tags written by scan, counted per product: in the JSON, as a labelled series Prometheus reads, and on the
// page as a table of GTINs in its language, not a card of an order each.
void TestDashboard::scannedProducts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagmill.db"));
    QVERIFY(productJournal(path));
    Dashboard dashboard;
    QVERIFY(dashboard.start({QStringLiteral("--journal"), path, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));

    const Answer progress = httpGet(dashboard.port, "/api/progress");
    QCOMPARE(progress.status, 200);
    // Each product becomes one line, "GTIN name written/void/failed", so a failed comparison
    // prints all its values. The second product has no name, which leaves two spaces in a row in
    // the expected text.
    QStringList products;
    for (const QJsonValue &v : QJsonDocument::fromJson(progress.body).object().value(QStringLiteral("products")).toArray()) {
        const QJsonObject p = v.toObject();
        products << QStringLiteral("%1 %2 %3/%4/%5")
                        .arg(p.value(QStringLiteral("gtin")).toString(), p.value(QStringLiteral("name")).toString())
                        .arg(p.value(QStringLiteral("written")).toInt())
                        .arg(p.value(QStringLiteral("void")).toInt())
                        .arg(p.value(QStringLiteral("failed")).toInt());
    }
    QCOMPARE(products, (QStringList{QStringLiteral("09506000134352 ") + kHostile + QStringLiteral(" 衬衫 2/1/0"),
                                    QStringLiteral("80614141123458  1/0/1")}));

    const Answer metrics = httpGet(dashboard.port, "/metrics");
    QCOMPARE(metrics.status, 200);
    for (const char *line : {"tagmill_product_tags{gtin=\"09506000134352\",result=\"written\"} 2\n",
                             "tagmill_product_tags{gtin=\"09506000134352\",result=\"void\"} 1\n",
                             "tagmill_product_tags{gtin=\"80614141123458\",result=\"written\"} 1\n",
                             "tagmill_product_tags{gtin=\"80614141123458\",result=\"failed\"} 1\n"})
        QVERIFY2(metrics.body.contains(line), metrics.body.constData());
    // As Prometheus' own checker reads the text format, where it is installed.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    // The tool is optional: without it the test goes on and says so, as the exact lines were
    // already checked above.
    if (promtool.isEmpty()) {
        std::fprintf(stderr, "promtool is not installed: the metrics are not checked by it\n");
    } else {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(check.waitForStarted(10000));
        check.write(metrics.body);
        // The tool reads the metrics from its standard input to the end; without the close it
        // would wait for more until the test's time ran out.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        const QByteArray said = check.readAll();
        // The exit status comes first because the exit code has a meaning only after a normal
        // exit. What the tool printed on both channels is shown on failure.
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, said.constData());
    }

    const std::pair<QString, QString> languages[] = {{QStringLiteral("zh-CN"), QStringLiteral("扫描赋码的商品")},
                                                     {QStringLiteral("en-US"), QStringLiteral("Products encoded by scan")}};
    // The same journal is loaded once in each language. The caption changes with it, while the
    // rows below must be the same both times.
    for (const auto &[language, title] : languages) {
        const QString dom = dumpDom(QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.port), language);
        QVERIFY2(dom.contains(QStringLiteral("<caption data-text=\"products\">") + title + QStringLiteral("</caption>")),
                 qPrintable(dom));
        // One string for both rows, so their order and the absence of anything between them are
        // checked too. The name's markup appears escaped, the missing name as an empty cell, and
        // failed tags have no column here.
        QVERIFY2(dom.contains(QStringLiteral("<tr class=\"product\"><td class=\"gtin\">09506000134352</td>"
                                             "<td class=\"name\">&lt;img src=x onerror=alert(1)&gt; 衬衫</td>"
                                             "<td class=\"n written\">2</td><td class=\"n void\">1</td></tr>"
                                             "<tr class=\"product\"><td class=\"gtin\">80614141123458</td>"
                                             "<td class=\"name\"></td>"
                                             "<td class=\"n written\">1</td><td class=\"n void\">0</td></tr>")),
                 qPrintable(dom));
        QVERIFY(!dom.contains(QStringLiteral("<img")));
        // The section is hidden by an attribute in the page when there is nothing to show; with
        // products it must have been removed.
        QVERIFY(!dom.contains(QStringLiteral("<section id=\"products\" hidden")));
        // The order of EPCs is a card; the products are not.
        QVERIFY(dom.contains(QStringLiteral("order.txt")));
        QVERIFY2(!dom.contains(QStringLiteral("gtin:")), qPrintable(dom));
    }
}

int main(int argc, char *argv[])
{
    // Tested before Qt Test starts, so the whole program counts as skipped instead of each test
    // failing at its browser step. That includes the checks by plain HTTP, which need no browser.
    if (!QFile::exists(chromium())) {
        std::fprintf(stderr, "%s is not installed: the dashboard's browser tests are skipped\n", qPrintable(chromium()));
        return 77;
    }
    // QProcess and the sockets need the application object, and it must exist before the tests run
    // and outlive them.
    QCoreApplication app(argc, argv);
    TestDashboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard.moc"
