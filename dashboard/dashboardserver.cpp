#include "dashboardserver.h"

#include "render.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstring>
#include <utility>

namespace {

using Status = QHttpServerResponder::StatusCode;

const char cookieName[] = "tagmill_token";

// The page runs its own script and style only, and no page may frame it.
const QByteArray securityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

void send(QHttpServerResponder &responder, Status status, const QByteArray &type, const QByteArray &body,
          const QList<std::pair<QByteArray, QByteArray>> &extra = {})
{
    responder.writeStatusLine(status);
    for (const auto &header : securityHeaders)
        responder.writeHeader(header[0], header[1]);
    for (const auto &header : extra)
        responder.writeHeader(header.first, header.second);
    if (!type.isEmpty())
        responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &h : request.headers())
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

// Equal without a time that tells how much of them matched: both are hashed, then every byte compared.
bool sameToken(const QByteArray &given, const QByteArray &token)
{
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray cookieToken(const QHttpServerRequest &request)
{
    const QList<QByteArray> cookies = header(request, "Cookie").split(';');
    for (const QByteArray &cookie : cookies) {
        const QByteArray c = cookie.trimmed();
        if (c.startsWith(QByteArray(cookieName) + '='))
            return c.mid(int(qstrlen(cookieName)) + 1);
    }
    return QByteArray();
}

// A page on another site that points a name of its own at this machine must not read the journal: on loopback
// without a token, only loopback names are served.
bool loopbackHost(const QByteArray &hostHeader)
{
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        const int end = host.indexOf(']');
        host = end > 0 ? host.mid(1, end - 1) : QByteArray();
    } else if (host.count(':') == 1) {
        host = host.left(host.indexOf(':'));
    }
    if (host == "localhost")
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) && address.isLoopback();
}

struct Asset
{
    const char *path;
    const char *resource;
    const char *type;
};
const Asset assets[] = {
    {"/", ":/dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.js", ":/dashboard/dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard.css", ":/dashboard/dashboard.css", "text/css; charset=utf-8"},
};

// The page's texts, in Chinese; the English ones come from the translation.
const std::pair<const char *, const char *> pageTexts[] = {
    {"title", QT_TRANSLATE_NOOP("Dashboard", "订单进度")},
    {"at", QT_TRANSLATE_NOOP("Dashboard", "数据时间")},
    {"unreachable", QT_TRANSLATE_NOOP("Dashboard", "无法访问写标签记录，正在重试")},
    {"lists", QT_TRANSLATE_NOOP("Dashboard", "号码列表")},
    {"list", QT_TRANSLATE_NOOP("Dashboard", "列表")},
    {"written", QT_TRANSLATE_NOOP("Dashboard", "已写")},
    {"void", QT_TRANSLATE_NOOP("Dashboard", "作废")},
    {"failed", QT_TRANSLATE_NOOP("Dashboard", "失败")},
    {"pending", QT_TRANSLATE_NOOP("Dashboard", "待定")},
    {"remaining", QT_TRANSLATE_NOOP("Dashboard", "剩余")},
    {"progress", QT_TRANSLATE_NOOP("Dashboard", "进度")},
    {"rate", QT_TRANSLATE_NOOP("Dashboard", "速度（最近10分钟）")},
    {"perMinute", QT_TRANSLATE_NOOP("Dashboard", "张/分钟")},
    {"timeLeft", QT_TRANSLATE_NOOP("Dashboard", "预计剩余时间")},
    {"stations", QT_TRANSLATE_NOOP("Dashboard", "工作站")},
    {"station", QT_TRANSLATE_NOOP("Dashboard", "工作站名称")},
    {"chart", QT_TRANSLATE_NOOP("Dashboard", "每分钟已写（最近1小时）")},
    {"held", QT_TRANSLATE_NOOP("Dashboard", "占用行数")},
    {"lastEvent", QT_TRANSLATE_NOOP("Dashboard", "最后事件")},
    {"state", QT_TRANSLATE_NOOP("Dashboard", "状态")},
    {"writing", QT_TRANSLATE_NOOP("Dashboard", "正在写标签")},
    {"paused", QT_TRANSLATE_NOOP("Dashboard", "已暂停")},
    {"idle", QT_TRANSLATE_NOOP("Dashboard", "空闲")},
    {"alarm", QT_TRANSLATE_NOOP("Dashboard", "报警")},
    {"nocontact", QT_TRANSLATE_NOOP("Dashboard", "失联")},
    {"inHand", QT_TRANSLATE_NOOP("Dashboard", "手中标签")},
    {"unknown", QT_TRANSLATE_NOOP("Dashboard", "未知")},
    {"none", QT_TRANSLATE_NOOP("Dashboard", "无")},
    {"secondsAgo", QT_TRANSLATE_NOOP("Dashboard", "秒前")},
    {"noLists", QT_TRANSLATE_NOOP("Dashboard", "写标签记录中还没有列表")},
};

} // namespace

DashboardServer::DashboardServer(const Options &options, QObject *parent)
    : QAbstractHttpServer(parent), m_options(options)
{
    m_progress.setIdleSeconds(options.idleSeconds);
    m_progress.setSettleSeconds(options.settleSeconds);
    // Not reachable now is no reason not to serve: the page says so, and each read tries again.
    if (!m_progress.open(options.journal))
        qWarning("%s", qUtf8Printable(m_progress.errorText()));
    // The first read counts every event of the journal: done before the first screen asks.
    bool reachable = false;
    QString error;
    snapshot(reachable, error);
    if (!m_english.load(QStringLiteral(":/i18n/dashboard_en.qm")))
        qWarning("the English texts of the dashboard are missing: Chinese is served to every browser");
}

bool DashboardServer::readToken(const QString &path, QByteArray &token, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // One line; a file much longer than a token is not a token file.
    const QByteArray content = file.read(4097);
    token = content.trimmed();
    // It also travels in a cookie: letters, digits and -._~+/= only.
    bool plain = content.size() <= 4096;
    for (char c : std::as_const(token))
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~+/=", c));
    if (!plain || token.size() < minTokenLength) {
        error = QStringLiteral("%1: the token must be one line of at least %2 letters, digits or -._~+/=")
                    .arg(path)
                    .arg(minTokenLength);
        token.clear();
        return false;
    }
    return true;
}

DashboardServer::Access DashboardServer::access(const QHttpServerRequest &request) const
{
    if (m_options.token.isEmpty())
        return !m_options.loopback || loopbackHost(header(request, "Host")) ? Access::Granted : Access::WrongHost;
    const QByteArray authorization = header(request, "Authorization");
    if (authorization.startsWith("Bearer ") && sameToken(authorization.mid(7).trimmed(), m_options.token))
        return Access::Granted;
    const QByteArray cookie = cookieToken(request);
    if (!cookie.isEmpty() && sameToken(cookie, m_options.token))
        return Access::Granted;
    // A screen on the wall cannot send a header: it opens /?token=... once and keeps a cookie.
    const QByteArray query = request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (request.url().path() == QLatin1String("/") && !query.isEmpty() && sameToken(query, m_options.token))
        return Access::Login;
    return Access::Denied;
}

bool DashboardServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    switch (access(request)) {
    case Access::Denied:
        send(responder, Status::Unauthorized, "text/plain; charset=utf-8", "401 Unauthorized\n",
             {{"WWW-Authenticate", "Bearer realm=\"tagmill-dashboard\""}});
        return true;
    case Access::WrongHost:
        send(responder, Status::Forbidden, "text/plain; charset=utf-8", "403 Forbidden\n");
        return true;
    case Access::Login:
        // The token leaves the address bar at once.
        send(responder, Status::SeeOther, QByteArray(), QByteArray(),
             {{"Location", "/"},
              {"Set-Cookie", QByteArray(cookieName) + '=' + m_options.token + "; Path=/; HttpOnly; SameSite=Strict"}});
        return true;
    case Access::Granted:
        break;
    }
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head) {
        send(responder, Status::MethodNotAllowed, "text/plain; charset=utf-8", "405 Method Not Allowed\n",
             {{"Allow", "GET, HEAD"}});
        return true;
    }
    const QString path = request.url().path();
    for (const Asset &asset : assets) {
        if (path != QLatin1String(asset.path))
            continue;
        QFile file(QString::fromLatin1(asset.resource));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        send(responder, Status::Ok, asset.type, file.readAll());
        return true;
    }
    if (path == QLatin1String("/api/texts")) {
        send(responder, Status::Ok, "application/json", texts(language(request)));
    } else if (path == QLatin1String("/api/progress")) {
        bool reachable = false;
        QString error;
        const ProgressSnapshot &now = snapshot(reachable, error);
        send(responder, reachable ? Status::Ok : Status::ServiceUnavailable, "application/json",
             Render::progressJson(now, reachable, error));
    } else if (path == QLatin1String("/metrics")) {
        bool reachable = false;
        QString error;
        const ProgressSnapshot &now = snapshot(reachable, error);
        send(responder, Status::Ok, "text/plain; version=0.0.4; charset=utf-8", Render::metrics(now, reachable));
    } else {
        send(responder, Status::NotFound, "text/plain; charset=utf-8", "404 Not Found\n");
    }
    return true;
}

void DashboardServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    send(responder, Status::NotFound, "text/plain; charset=utf-8", "404 Not Found\n");
}

const ProgressSnapshot &DashboardServer::snapshot(bool &reachable, QString &error)
{
    if (!m_readAt.isValid() || m_readAt.elapsed() >= 1000) {
        m_reachable = m_progress.read(QDateTime::currentDateTimeUtc(), m_snapshot);
        m_error = m_reachable ? QString() : m_progress.errorText();
        if (!m_reachable)
            m_snapshot.atUtc = QDateTime::currentDateTimeUtc();
        m_readAt.start();
    }
    reachable = m_reachable;
    error = m_error;
    return m_snapshot;
}

// The language the browser puts first among Chinese and English (Chinese when it names neither).
QString DashboardServer::language(const QHttpServerRequest &request) const
{
    QString best = QStringLiteral("zh");
    double bestQ = -1;
    const QList<QByteArray> ranges = header(request, "Accept-Language").left(1000).split(',');
    for (const QByteArray &range : ranges) {
        const QList<QByteArray> parts = range.split(';');
        const QByteArray tag = parts.first().trimmed().toLower();
        double q = 1;
        for (int i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts.at(i).trimmed();
            if (p.startsWith("q="))
                q = p.mid(2).toDouble();
        }
        const QString lang = tag.startsWith("zh") ? QStringLiteral("zh")
                             : tag.startsWith("en") ? QStringLiteral("en")
                                                    : QString();
        if (!lang.isEmpty() && q > bestQ) {
            best = lang;
            bestQ = q;
        }
    }
    return best;
}

QByteArray DashboardServer::texts(const QString &language) const
{
    QJsonObject texts;
    for (const auto &t : pageTexts) {
        QString text = language == QLatin1String("en") ? m_english.translate("Dashboard", t.second) : QString();
        texts.insert(QLatin1String(t.first), text.isEmpty() ? QString::fromUtf8(t.second) : text);
    }
    QJsonObject root;
    root.insert(QStringLiteral("lang"), language);
    root.insert(QStringLiteral("texts"), texts);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
