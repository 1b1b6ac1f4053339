#include "epcis/epciscapture.h"

#include "journal/journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace Epcis {

namespace {

// Waits for the reply to end, running the thread's events.
void waitFor(QNetworkReply *reply)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What a peer said, as a line of plain text for a message: bounded, no control characters.
QString shortText(const QByteArray &body)
{
    QString text = QString::fromUtf8(body.left(300)).simplified();
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    return text;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QNetworkRequest request(const QUrl &url, const CaptureOptions &options)
{
    QNetworkRequest r(url);
    r.setTransferTimeout(options.requestTimeoutMs);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!options.token.isEmpty())
        r.setRawHeader("Authorization", "Bearer " + options.token);
    return r;
}

CaptureAnswer answer(CaptureAnswer::Kind kind, const QString &job, const QString &text)
{
    return CaptureAnswer{kind, job, text};
}

} // namespace

CaptureAnswer sendDocument(QNetworkAccessManager &net, const CaptureOptions &options, const QByteArray &document)
{
    const QString shown = options.endpoint.toString(QUrl::RemoveUserInfo);
    QNetworkRequest post = request(options.endpoint, options);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/ld+json"));
    std::unique_ptr<QNetworkReply> reply(net.post(post, document));
    waitFor(reply.get());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 && status < 500)
        return answer(CaptureAnswer::Refused, {},
                      QCoreApplication::translate("Epcis", "%1 拒绝了事件（HTTP %2）：%3")
                          .arg(shown)
                          .arg(status)
                          .arg(shortText(reply->readAll())));
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "无法连接 %1：%2").arg(shown, reply->errorString()));
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty() || location.size() > 2048)
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "%1 没有给出任务地址（HTTP %2）。").arg(shown).arg(status));
    const QUrl job = options.endpoint.resolved(QUrl(QString::fromLatin1(location)));
    const QString jobShown = job.toString(QUrl::RemoveUserInfo);
    // The token goes to no other server than the one it was configured for.
    if (!job.isValid() || !sameServer(job, options.endpoint))
        return answer(CaptureAnswer::Unreachable, {},
                      QCoreApplication::translate("Epcis", "任务地址 %1 不在上传服务器上。").arg(jobShown));

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // A job that never answers is given up within the wait too.
        QNetworkRequest get = request(job, options);
        get.setTransferTimeout(qMax(1, qMin(options.requestTimeoutMs, options.jobWaitMs)));
        std::unique_ptr<QNetworkReply> look(net.get(get));
        waitFor(look.get());
        const int lookStatus = look->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (look->error() == QNetworkReply::NoError && lookStatus == 200) {
            const QJsonObject state = QJsonDocument::fromJson(look->read(1 << 20)).object();
            const QJsonValue running = state.value(QLatin1String("running"));
            if (!running.isBool())
                return answer(CaptureAnswer::Unreachable, jobShown,
                              QCoreApplication::translate("Epcis", "上传任务 %1 的回答无法识别。").arg(jobShown));
            if (!running.toBool()) {
                if (state.value(QLatin1String("success")).toBool())
                    return answer(CaptureAnswer::Captured, jobShown, {});
                const QByteArray errors = QJsonDocument(state.value(QLatin1String("errors")).toArray()).toJson(QJsonDocument::Compact);
                return answer(CaptureAnswer::Refused, jobShown,
                              QCoreApplication::translate("Epcis", "上传任务 %1 失败：%2").arg(jobShown, shortText(errors)));
            }
        }
        if (waited.elapsed() >= options.jobWaitMs)
            return answer(CaptureAnswer::Unreachable, jobShown,
                          QCoreApplication::translate("Epcis", "上传任务 %1 在 %2 秒内没有完成。")
                              .arg(jobShown)
                              .arg(options.jobWaitMs / 1000));
        pause(options.pollMs);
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
    for (;;) {
        if (!query.uncaptured(after, options.batch, rows)) {
            report.ok = false;
            report.error = query.errorText();
            break;
        }
        if (rows.isEmpty())
            break;
        after = rows.last().id;
        QList<Event> events;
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
        if (a.kind != CaptureAnswer::Captured) {
            report.ok = false;
            report.error = a.text;
            break;
        }
        if (!query.markCaptured(ids, a.job)) {
            report.ok = false;
            report.error = query.errorText();
            break;
        }
        report.captured += ids.size();
    }
    report.waiting = query.uncapturedCount();
    return report;
}

bool captureOptions(const EpcisSettings &settings, CaptureOptions &options, QString &error)
{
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
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, &CaptureService::captureNow);
    }
    m_retry->stop();
    CaptureOptions options;
    QString error;
    if (!captureOptions(m_settings, options, error)) {
        emit failed(error);
        return;
    }
    // Opened here, in the service's thread, which the connection belongs to.
    if (!m_journal)
        m_journal = std::make_unique<Journal>();
    if (!m_journal->isOpen() && !m_journal->open(m_location, m_station)) {
        emit failed(m_journal->errorText());
        m_retry->start(m_backoff.failed());
        return;
    }
    const CaptureReport report = captureWaiting(*m_journal, placeOf(m_settings, m_journal->station()), options);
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
