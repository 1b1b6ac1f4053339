/*
 * Sends a station's waiting events to an EPCIS capture service and marks them in the journal once
 * the service's job has succeeded. CaptureService::captureNow builds the options, opens the
 * journal and calls captureWaiting, which turns rows into events batch by batch and gives each
 * document to sendDocument. That posts it, takes the job's address from the answer and polls it
 * until the job ends or the time runs out. Each request goes through fetch, which bounds both its
 * duration and the size of its answer. A failure ends the run, leaves the remaining events waiting
 * and, unless the settings were at fault, arms a retry with a growing delay.
 */
#include "epcis/epciscapture.h"

#include "journal/journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace Epcis {

namespace {

// Waits in a local event loop rather than sleeping, so the thread's other events are still
// handled.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What a peer said, as a line of plain text for a message: bounded, no control characters.
QString shortText(const QByteArray &body)
{
    // The cut is made in bytes before decoding, so a character split at the 300th byte shows as a
    // replacement character. Format characters go too, as they can reorder or hide text in a
    // message.
    QString text = QString::fromUtf8(body.left(300)).simplified();
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    return text;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    // A missing port stands for the scheme's default, so https with no port equals https with port
    // 443. The same host under another scheme is a different server.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QNetworkRequest request(const QUrl &url, const CaptureOptions &options)
{
    QNetworkRequest r(url);
    // This limit restarts whenever data moves, so a slow trickle could go on for long; the total
    // is bounded by the deadline in fetch.
    r.setTransferTimeout(options.requestTimeoutMs);
    // Qt then returns the 3xx answer itself, and the Authorization header is not carried on to the
    // redirect's target.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!options.token.isEmpty())
        r.setRawHeader("Authorization", "Bearer " + options.token);
    return r;
}

CaptureAnswer answer(CaptureAnswer::Kind kind, const QString &job, const QString &text)
{
    return CaptureAnswer{kind, job, text};
}

// The token is readable on the wire over http://, except on this machine's own loopback.
bool safeForToken(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// One request's end: its status and at most `maxAnswerBytes` of its body.
struct Fetched
{
    // 0 when no HTTP answer arrived.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray body;
    QByteArray location;
    QByteArray retryAfter;
    // Set when the announced or the received length passes the limit. The abort that follows also
    // sets `error`, so callers test this and `late` first.
    bool tooLarge = false;
    bool late = false; // the request's deadline passed
};

// Sends the request and waits for its end, running the thread's events, at most `deadlineMs`; the body is read as
// it comes and the request ended once it passes `maxBytes` (a Content-Length above that ends it at once).
Fetched fetch(QNetworkAccessManager &net, const QNetworkRequest &r, const QByteArray *post, int deadlineMs, int maxBytes)
{
    Fetched f;
    std::unique_ptr<QNetworkReply> reply(post ? net.post(r, *post) : net.get(r));
    // Qt keeps no more than this ahead of the reads below.
    reply->setReadBufferSize(64 * 1024);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    auto take = [&] {
        while (reply->bytesAvailable() > 0 && !f.tooLarge) {
            // Asks for one byte beyond the limit: a body of exactly maxBytes is accepted, and the
            // extra byte is what shows a longer one, which is then cut back to maxBytes.
            f.body += reply->read(qMin<qint64>(reply->bytesAvailable(), maxBytes + 1 - f.body.size()));
            if (f.body.size() > maxBytes) {
                f.tooLarge = true;
                f.body.truncate(maxBytes);
                reply->abort();
            }
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // Ends the request before its body is taken in; an answer without a usable Content-Length
        // is caught by the count in `take`.
        if (known && length > maxBytes) {
            f.tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        f.late = true;
        reply->abort();
    });
    // A reply that has already finished would not emit finished again, and the loop would have
    // nothing but the deadline to end it.
    if (!reply->isFinished()) {
        deadline.start(qMax(1, deadlineMs));
        loop.exec();
    }
    // Bytes can still be buffered when finished arrives; they are read here, under the same limit.
    take();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.error = reply->error();
    f.errorText = reply->errorString();
    f.location = reply->rawHeader("Location");
    f.retryAfter = reply->rawHeader("Retry-After");
    return f;
}

// The wait a Retry-After asks for (seconds, or an HTTP date), in ms; -1: none or not understood.
qint64 retryAfterMs(const QByteArray &value)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = v.toLongLong(&number);
    // Capped at a day before the multiplication, so a huge number cannot overflow: "120" gives
    // 120000, "999999999" gives 86400000.
    if (number)
        return seconds < 0 ? -1 : qMin<qint64>(seconds, 86400) * 1000;
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(v), Qt::RFC2822Date);
    // A date already past gives 0, a retry at once; a text that does not parse gives -1.
    return at.isValid() ? qMax<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(at)) : -1;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

CaptureAnswer sendDocument(QNetworkAccessManager &net, const CaptureOptions &options, const QByteArray &document)
{
    // Messages show this form, so a user name or password in the configured address does not
    // appear in them.
    const QString shown = options.endpoint.toString(QUrl::RemoveUserInfo);
    if (!options.token.isEmpty() && !safeForToken(options.endpoint))
        return answer(CaptureAnswer::Refused, {},
                      QCoreApplication::translate("Epcis", "令牌只通过 https:// 发送（本机地址除外），%1 不是：未发送。")
                          .arg(shown));
    // The whole capture, from the post to the job's end, within one deadline; each request within its own too.
    const QDeadlineTimer job(options.jobWaitMs);
    // With 60 s per request and 120 s for the capture, a request begun after 90 s gets the
    // remaining 30 s. The result is at least 1 ms, even when the time is used up.
    auto requestMs = [&] { return int(qMin<qint64>(options.requestDeadlineMs, qMax<qint64>(1, job.remainingTime()))); };
    auto late = [&](const QString &what) {
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "%1 在 %2 秒内没有回答完。").arg(what).arg(requestMs() / 1000));
    };
    auto tooLarge = [&](const QString &what) {
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "%1 的回答超过了 %2 KiB，未读完。").arg(what).arg(options.maxAnswerBytes / 1024));
    };
    auto redirected = [&](const QString &what, const Fetched &f) {
        return answer(CaptureAnswer::Refused, {},
                      QCoreApplication::translate("Epcis", "%1 重定向到 %2（HTTP %3），未跟随：请在设置中填写新的地址。")
                          .arg(what, shortText(f.location))
                          .arg(f.status));
    };
    // A Retry-After of a 503 or 429, waited for when it ends within the capture's time; -1: none to wait for.
    auto retryWait = [&](const Fetched &f) -> qint64 {
        if (f.status != 503 && f.status != 429)
            return -1;
        const qint64 ms = retryAfterMs(f.retryAfter);
        if (ms < 0)
            return -1;
        // With the default cap, a Retry-After of 300 s is shortened to 60 s.
        return qMin<qint64>(ms, options.maxRetryAfterMs);
    };

    QNetworkRequest post = request(options.endpoint, options);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/ld+json"));
    Fetched f;
    // The document is posted again only when the service asked for it with a Retry-After; a 503 or
    // 429 without one goes on to the checks below.
    for (;;) {
        f = fetch(net, post, &document, requestMs(), options.maxAnswerBytes);
        const qint64 wait = retryWait(f);
        if (wait < 0)
            break;
        // Gives up now rather than sleep past the deadline. The seconds shown are rounded up, so
        // 1500 ms reads as 2.
        if (wait >= job.remainingTime())
            return answer(CaptureAnswer::Unreachable, {},
                          QCoreApplication::translate("Epcis", "%1 要求 %2 秒后再试（HTTP %3），超出了上传的时限。")
                              .arg(shown)
                              .arg((wait + 999) / 1000)
                              .arg(f.status));
        pause(int(wait));
    }
    // These two come before the status and error checks because their abort sets a network error
    // too, which would hide the real reason.
    if (f.late)
        return late(shown);
    if (f.tooLarge)
        return tooLarge(shown);
    if (isRedirect(f.status))
        return redirected(shown, f);
    const int status = f.status;
    // Tested before f.error, since Qt reports a 4xx as an error as well and the service's own
    // words would be lost.
    if (status >= 400 && status < 500)
        return answer(CaptureAnswer::Refused, {},
                      QCoreApplication::translate("Epcis", "%1 拒绝了事件（HTTP %2）：%3")
                          .arg(shown)
                          .arg(status)
                          .arg(shortText(f.body)));
    if (f.error != QNetworkReply::NoError || status < 200 || status >= 300)
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "无法连接 %1：%2").arg(shown, f.errorText));
    const QByteArray location = f.location;
    if (location.isEmpty() || location.size() > 2048)
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "%1 没有给出任务地址（HTTP %2）。").arg(shown).arg(status));
    // The Location may be relative: "/jobs/7" is resolved against the endpoint and so stays on its
    // server.
    const QUrl jobUrl = options.endpoint.resolved(QUrl(QString::fromLatin1(location)));
    const QString jobShown = jobUrl.toString(QUrl::RemoveUserInfo);
    // The token goes to no other server than the one it was configured for.
    if (!jobUrl.isValid() || !sameServer(jobUrl, options.endpoint))
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "任务地址 %1 不在上传服务器上。").arg(jobShown));

    for (;;) {
        // A job that never answers is given up within the wait too.
        QNetworkRequest get = request(jobUrl, options);
        // Shortens the idle limit near the end: with 10 s left, the usual 30 s become 10 s.
        get.setTransferTimeout(qMax(1, qMin(options.requestTimeoutMs, requestMs())));
        const Fetched look = fetch(net, get, nullptr, requestMs(), options.maxAnswerBytes);
        if (look.late)
            return late(jobShown);
        if (look.tooLarge)
            return tooLarge(jobShown);
        if (isRedirect(look.status))
            return redirected(jobShown, look);
        // Any other result, such as a dropped connection or a 500, is not taken as the job's end:
        // the loop waits and looks again until the time is up.
        if (look.error == QNetworkReply::NoError && look.status == 200) {
            const QJsonObject state = QJsonDocument::fromJson(look.body).object();
            const QJsonValue running = state.value(QLatin1String("running"));
            // A body that is not a JSON object parses to an empty one, so it ends here as well.
            if (!running.isBool())
                return answer(CaptureAnswer::Unreachable, jobShown,
                              QCoreApplication::translate("Epcis", "上传任务 %1 的回答无法识别。").arg(jobShown));
            if (!running.toBool()) {
                // A finished job whose "success" is missing or not a boolean counts as failed.
                if (state.value(QLatin1String("success")).toBool())
                    return answer(CaptureAnswer::Captured, jobShown, {});
                const QByteArray errors = QJsonDocument(state.value(QLatin1String("errors")).toArray()).toJson(QJsonDocument::Compact);
                return answer(CaptureAnswer::Refused, jobShown,
                              QCoreApplication::translate("Epcis", "上传任务 %1 失败：%2").arg(jobShown, shortText(errors)));
            }
        }
        // retryWait gives -1 when there is nothing to wait for, so pollMs is the shortest wait and
        // a longer Retry-After replaces it.
        const qint64 wait = qMax<qint64>(options.pollMs, retryWait(look));
        if (job.hasExpired() || wait >= job.remainingTime())
            return answer(CaptureAnswer::Unreachable, jobShown,
                          QCoreApplication::translate("Epcis", "上传任务 %1 在 %2 秒内没有完成。")
                              .arg(jobShown)
                              .arg(options.jobWaitMs / 1000));
        pause(int(wait));
    }
}

CaptureReport captureWaiting(Journal &journal, const Place &place, const CaptureOptions &options)
{
    CaptureReport report;
    JournalEpcis query(journal);
    const std::optional<QString> name = query.journalName();
    if (!name) {
        report.ok = false;
        report.error = query.errorText();
        return report;
    }
    const EventMaker maker(*name, place);
    QNetworkAccessManager net;
    qint64 after = 0;
    QList<JournalEpcis::Row> rows;
    // With a batch of 500, 1200 waiting rows go out as 500, 500 and 200; a fourth, empty read ends
    // the loop.
    for (;;) {
        if (!query.uncaptured(after, options.batch, rows)) {
            report.ok = false;
            report.error = query.errorText();
            break;
        }
        if (rows.isEmpty())
            break;
        // Moved on before the rows are converted: a batch in which no row makes an event is
        // skipped by the `continue` below and would otherwise be read again without end.
        after = rows.last().id;
        QList<Event> events;
        // Kept in step with `events`, so that only rows really sent are marked as captured.
        QList<qint64> ids;
        Event event;
        for (const JournalEpcis::Row &row : std::as_const(rows)) {
            // A row whose EPC is not hex cannot be an event; it stays in the journal as it is.
            if (maker.make(row, event)) {
                events << event;
                ids << row.id;
            }
        }
        if (events.isEmpty())
            continue;
        const CaptureAnswer a = sendDocument(net, options, document(events, Format::JsonLd));
        // Refused and Unreachable are treated alike here: the batch stays unmarked and later ones
        // are not tried.
        if (a.kind != CaptureAnswer::Captured) {
            report.ok = false;
            report.error = a.text;
            break;
        }
        // Marked only after the job succeeded. If the marking fails, the events are sent again
        // later under the same event IDs, which come from the journal's name and the row.
        if (!query.markCaptured(ids, a.job)) {
            report.ok = false;
            report.error = query.errorText();
            break;
        }
        report.captured += ids.size();
    }
    // Counted after a failure too, so the caller can still show how many events wait.
    report.waiting = query.uncapturedCount();
    return report;
}

bool captureOptions(const EpcisSettings &settings, CaptureOptions &options, QString &error)
{
    // Only the endpoint and the token are set here; batch size and time limits keep what the
    // caller's `options` held.
    options.endpoint = settings.captureEndpoint();
    if (options.endpoint.isEmpty()) {
        error = QCoreApplication::translate("Epcis", "未设置 [Epcis] capture_url，无法上传事件。");
        return false;
    }
    return settings.readToken(options.token, error);
}

int Backoff::failed()
{
    const int wait = m_next;
    // Doubled in 64 bits so that a large wait cannot overflow before the cap. With 5000 and 300000
    // the waits run 5, 10, 20, 40, 80, 160 and then 300 s.
    m_next = int(qMin<qint64>(qint64(m_next) * 2, m_max));
    return wait;
}

CaptureService::CaptureService(const QString &location, const QString &station, const EpcisSettings &settings,
                               QObject *parent)
    : QObject(parent)
    // The journal is opened later, in the service's thread: a file is named now, as the working folder is now.
    , m_location(Journal::isServerUrl(location) ? location : QFileInfo(location).absoluteFilePath())
    , m_station(station)
    , m_settings(settings)
{
}

CaptureService::~CaptureService() = default;

void CaptureService::captureNow()
{
    if (!m_retry) {
        // Made on the first call, in the thread that runs it, because a QTimer must be started
        // from the thread it lives in.
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, &CaptureService::captureNow);
    }
    // A call by hand takes the place of the pending retry, which would otherwise fire as well.
    m_retry->stop();
    CaptureOptions options;
    QString error;
    // No retry is armed for missing or unreadable settings; the next call of captureNow reads the
    // token file again.
    if (!captureOptions(m_settings, options, error)) {
        emit failed(error);
        return;
    }
    // Opened here, in the service's thread, which the connection belongs to.
    if (!m_journal)
        m_journal = std::make_unique<Journal>();
    // An open journal is kept between calls; after a failed open, the next call tries again.
    if (!m_journal->isOpen() && !m_journal->open(m_location, m_station)) {
        emit failed(m_journal->errorText());
        m_retry->start(m_backoff.failed());
        return;
    }
    const CaptureReport report = captureWaiting(*m_journal, placeOf(m_settings, m_journal->station()), options);
    // -1 means the count is not known, so the last number announced stands.
    if (report.waiting >= 0)
        emit waitingChanged(report.waiting);
    if (report.ok) {
        m_backoff.succeeded();
        emit done(QCoreApplication::translate("Epcis", "上传了 %1 个 EPCIS 事件，还有 %2 个等待上传。")
                      .arg(report.captured)
                      .arg(qMax<qint64>(0, report.waiting)));
        return;
    }
    emit failed(QCoreApplication::translate("Epcis", "EPCIS 上传失败：%1").arg(report.error));
    // What waits is sent again later, each failure waiting longer.
    m_retry->start(m_backoff.failed());
}

} // namespace Epcis
