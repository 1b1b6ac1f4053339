/*
 * Answers the dashboard's requests: decides who may ask, then serves the page's resources, its
 * texts, and the progress as JSON or metrics. HttpFront parses each request and calls answer(),
 * which runs access() before it looks at the path. Progress data comes from the view
 * SnapshotReader holds, so a request does not read the journal itself. readToken() is a separate
 * step that supplies the token the options carry.
 */
#include "dashboardserver.h"

#include "render.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

const char cookieName[] = "tagmill_token";

// The page runs its own script and style only, and no page may frame it.
const std::pair<QByteArray, QByteArray> securityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Every answer built here carries the security headers, error answers and the login redirect
// included; `extra` is added after them and replaces none.
HttpResponse reply(int status, const QByteArray &type, const QByteArray &body,
                   const QList<std::pair<QByteArray, QByteArray>> &extra = {})
{
    HttpResponse r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    for (const auto &h : securityHeaders)
        r.headers.append({h.first, h.second});
    for (const auto &h : extra)
        r.headers.append({h.first, h.second});
    return r;
}

// Gives the status line's words as the body too, such as "404 Not Found" and a line break.
HttpResponse plain(int status, const QList<std::pair<QByteArray, QByteArray>> &extra = {})
{
    return reply(status, "text/plain; charset=utf-8", QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n',
                 extra);
}

// Equal without a time that tells how much of them matched: both are hashed, then every byte compared.
bool sameToken(const QByteArray &given, const QByteArray &token)
{
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    // Both digests have 32 bytes whatever the length of the tokens, so one index serves both, and
    // the loop has no early exit.
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray cookieToken(const HttpRequest &request)
{
    for (const auto &h : request.headers) {
        if (h.first != "cookie")
            continue;
        for (const QByteArray &cookie : h.second.split(';')) {
            const QByteArray c = cookie.trimmed();
            // The '=' belongs to the comparison, or a cookie whose name merely begins the same
            // would match. In "a=1; tagmill_token=abc" the second item matches after trimming, and
            // what follows its 14 characters is "abc". The first match is returned.
            if (c.startsWith(QByteArray(cookieName) + '='))
                return c.mid(int(qstrlen(cookieName)) + 1);
        }
    }
    return QByteArray();
}

// The token of "Authorization: Bearer TOKEN"; the scheme's name is case-insensitive (RFC 9110, 11.1).
QByteArray bearerToken(const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    // "Bearer abc" has its space at 6, the length of the scheme's name. A tab is looked for only
    // when there is no space at all; a header with the scheme alone finds neither and gives an
    // empty token.
    const qsizetype space = value.indexOf(' ') >= 0 ? value.indexOf(' ') : value.indexOf('\t');
    if (space != 6 || value.left(6).compare("bearer", Qt::CaseInsensitive) != 0)
        return QByteArray();
    return value.mid(space + 1).trimmed();
}

// A page on another site that points a name of its own at this machine must not read the journal: on loopback
// without a token, only loopback names are served.
bool loopbackHost(const QByteArray &hostHeader)
{
    // The port is cut off before the comparison: "localhost:8080" has one colon and becomes
    // "localhost". An IPv6 address in brackets is taken from between them, and one without
    // brackets, having several colons, is left whole.
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        const int end = host.indexOf(']');
        host = end > 0 ? host.mid(1, end - 1) : QByteArray();
    } else if (host.count(':') == 1) {
        host = host.left(host.indexOf(':'));
    }
    if (host == "localhost")
        return true;
    // setAddress() takes only a written address and looks no name up, so a name other than
    // localhost is refused even when it resolves to this machine.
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
    {"paused", QT_TRANSLATE_NOOP("Dashboard", "等待标签")},
    {"idle", QT_TRANSLATE_NOOP("Dashboard", "空闲")},
    {"alarm", QT_TRANSLATE_NOOP("Dashboard", "报警")},
    {"nocontact", QT_TRANSLATE_NOOP("Dashboard", "失联")},
    {"inHand", QT_TRANSLATE_NOOP("Dashboard", "手中标签")},
    {"unknown", QT_TRANSLATE_NOOP("Dashboard", "未知")},
    {"none", QT_TRANSLATE_NOOP("Dashboard", "无")},
    {"secondsAgo", QT_TRANSLATE_NOOP("Dashboard", "秒前")},
    {"noLists", QT_TRANSLATE_NOOP("Dashboard", "写标签记录中还没有列表")},
    {"slow", QT_TRANSLATE_NOOP("Dashboard", "写标签记录响应缓慢，显示的是较早的数据")},
    {"stationRate", QT_TRANSLATE_NOOP("Dashboard", "速度")},
    {"lastVoid", QT_TRANSLATE_NOOP("Dashboard", "最后作废原因")},
    {"hoursMinutes", QT_TRANSLATE_NOOP("Dashboard", "%1小时%2分")},
    {"minutesSeconds", QT_TRANSLATE_NOOP("Dashboard", "%1分%2秒")},
    {"products", QT_TRANSLATE_NOOP("Dashboard", "扫描赋码的商品")},
    {"gtin", QT_TRANSLATE_NOOP("Dashboard", "商品编码（GTIN）")},
    {"productName", QT_TRANSLATE_NOOP("Dashboard", "商品名称")},
    // The kinds of alarms and voids the stations record.
    {"alarm.no_answer", QT_TRANSLATE_NOOP("Dashboard", "读写器无响应")},
    {"void.taken_early", QT_TRANSLATE_NOOP("Dashboard", "标签在指示灯亮之前被取走")},
    {"void.refused", QT_TRANSLATE_NOOP("Dashboard", "读写器拒绝了写入，结果不明")},
    {"void.astray", QT_TRANSLATE_NOOP("Dashboard", "写入结果不明，可能写进了别的标签")},
    {"void.interrupted", QT_TRANSLATE_NOOP("Dashboard", "上次中断的写入结果不明")},
};

} // namespace

namespace {

SnapshotReader::Options readerOptions(const DashboardServer::Options &options)
{
    // The three settings that exist in both option sets are taken from the server's, whatever the
    // reader's own say.
    SnapshotReader::Options r = options.reader;
    r.journal = options.journal;
    r.idleSeconds = options.idleSeconds;
    r.settleSeconds = options.settleSeconds;
    return r;
}

// Unreachable leaves the switch for the last line, which also covers a value outside the
// enumeration.
const char *healthName(SnapshotReader::Health health)
{
    switch (health) {
    case SnapshotReader::Health::Ok: return "ok";
    case SnapshotReader::Health::Slow: return "slow";
    case SnapshotReader::Health::Unreachable: break;
    }
    return "unreachable";
}

} // namespace

// The handler captures `this` and runs later, when a request has arrived. Members are destroyed in
// reverse order of declaration, so the front, with its connections, goes before the reader it
// asks. A missing translation is only warned about, since texts() falls back to Chinese for each
// text.
DashboardServer::DashboardServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_reader(readerOptions(options))
    , m_front(options.limits, [this](const HttpRequest &request) { return answer(request); })
{
    if (!m_english.load(QStringLiteral(":/i18n/dashboard_en.qm")))
        qWarning("the English texts of the dashboard are missing: Chinese is served to every browser");
}

quint16 DashboardServer::listen(const QHostAddress &address, quint16 port)
{
    return m_front.listen(address, port);
}

QString DashboardServer::errorString() const
{
    return m_front.errorString();
}

bool DashboardServer::readToken(const QString &path, QByteArray &token, QString &error)
{
    // Success and failure are told apart below by whether `error` is empty, so it has to be empty
    // when passed in. The token is cleared first and is set only at the end, which leaves it empty
    // on failure.
    token.clear();
    // Opened without waiting (a FIFO would block the start), then taken only if it is a regular file.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    QByteArray content;
    // The checks use the open descriptor, not the path, so the file examined is the file read.
    if (::fstat(fd, &info) != 0) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("%1: not a regular file: the token must be kept in a file of its own").arg(path);
    } else if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        error = QStringLiteral("%1: its mode %2 lets others than its owner read or change the token: make it 0600 "
                               "(chmod 600 %1)")
                    .arg(path)
                    .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    } else {
        // One line; a file much longer than a token is not a token file.
        char buffer[4097];
        // read() may return less than asked, so it repeats until the end of the file or a full
        // buffer. The buffer is one byte larger than the accepted 4096: a file of 5000 bytes stops
        // at 4097 and is refused for its size instead of being cut.
        ssize_t n = 0;
        while (content.size() < qsizetype(sizeof buffer)
               && (n = ::read(fd, buffer, sizeof buffer - size_t(content.size()))) > 0)
            content.append(buffer, n);
        if (n < 0)
            error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(fd);
    if (!error.isEmpty())
        return false;
    // Trimming removes the line break an editor leaves at the end. One in the middle remains and
    // fails the character test, which is what enforces a single line.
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

// Decides from the head alone, trying the ways to present a token in turn: the Authorization
// header, the cookie, then the query. A wrong token in one does not end the search, so a browser
// with a valid cookie still gets in.
DashboardServer::Access DashboardServer::access(const HttpRequest &request) const
{
    // Without a token the Host header is what is checked, and only when the server is bound to
    // loopback; bound elsewhere, each request is granted.
    if (m_options.token.isEmpty())
        return !m_options.loopback || loopbackHost(request.host) ? Access::Granted : Access::WrongHost;
    for (const auto &h : request.headers) {
        if (h.first != "authorization")
            continue;
        const QByteArray given = bearerToken(h.second);
        if (!given.isEmpty() && sameToken(given, m_options.token))
            return Access::Granted;
    }
    const QByteArray cookie = cookieToken(request);
    if (!cookie.isEmpty() && sameToken(cookie, m_options.token))
        return Access::Granted;
    // A screen on the wall cannot send a header: it opens /?token=... once and keeps a cookie.
    const QByteArray query = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    // The query counts only on the page itself, because its answer is a redirect that sets the
    // cookie; other paths need the header or the cookie.
    if (request.path == QLatin1String("/") && !query.isEmpty() && sameToken(query, m_options.token))
        return Access::Login;
    return Access::Denied;
}

HttpResponse DashboardServer::answer(const HttpRequest &request)
{
    // This comes before the path, the method and the body are looked at, so a refused request gets
    // the same answer whether or not its path exists.
    switch (access(request)) {
    case Access::Denied:
        return plain(401, {{"WWW-Authenticate", "Bearer realm=\"tagmill-dashboard\""}});
    case Access::WrongHost:
        return plain(403);
    case Access::Login:
        // The token leaves the address bar at once.
        return reply(303, QByteArray(), QByteArray(),
                     {{"Location", "/"},
                      {"Set-Cookie", QByteArray(cookieName) + '=' + m_options.token + "; Path=/; HttpOnly; SameSite=Strict"}});
    case Access::Granted:
        break;
    }
    // Nothing here takes a body; one announced is not read, and the connection closes.
    if (request.hasBody)
        return plain(413);
    if (request.method != "GET" && request.method != "HEAD")
        return plain(405, {{"Allow", "GET, HEAD"}});
    const QString &path = request.path;
    // Paths are compared whole with a fixed table, so no part of a request becomes a file name.
    for (const Asset &asset : assets) {
        if (path != QLatin1String(asset.path))
            continue;
        QFile file(QString::fromLatin1(asset.resource));
        if (!file.open(QIODevice::ReadOnly))
            return plain(500);
        return reply(200, asset.type, file.readAll());
    }
    if (path == QLatin1String("/api/texts"))
        return reply(200, "application/json", texts(language(request)));
    if (path == QLatin1String("/api/progress") || path == QLatin1String("/metrics")) {
        // `v` has to outlive `snapshot`, which refers to what it holds. Before the first
        // successful read there is no snapshot, and the empty one stands in so that the renderers
        // always get an object.
        const SnapshotReader::View v = m_reader.view();
        static const ProgressSnapshot none;
        const ProgressSnapshot &snapshot = v.snapshot ? *v.snapshot : none;
        // Metrics are answered with 200 even when the journal cannot be reached, and that state is
        // passed to the renderer as a flag; the JSON below answers 503 instead.
        if (path == QLatin1String("/metrics"))
            return reply(200, "text/plain; version=0.0.4; charset=utf-8",
                         Render::metrics(snapshot, v.health != SnapshotReader::Health::Unreachable && v.snapshot,
                                         v.health == SnapshotReader::Health::Slow, v.ageSeconds));
        // A snapshot may still exist while the journal is unreachable; it is then reported as
        // unreachable with the reader's error. A slow journal counts as shown, and the error text
        // is left out.
        const bool shown = v.health != SnapshotReader::Health::Unreachable && v.snapshot;
        return reply(shown ? 200 : 503, "application/json",
                     Render::progressJson(snapshot, shown ? healthName(v.health) : "unreachable",
                                          shown ? QString() : v.error, v.ageSeconds));
    }
    return plain(404);
}

// The language the browser puts first among Chinese and English (Chinese when it names neither).
QString DashboardServer::language(const HttpRequest &request) const
{
    QString best = QStringLiteral("zh");
    double bestQ = -1;
    // The header is cut at 1000 bytes, which bounds the work one request can cause. An absent
    // header gives a single empty range that matches neither language.
    const QList<QByteArray> ranges = request.header("accept-language").left(1000).split(',');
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
        // With "en;q=0.8, zh;q=0.9" English is taken first at 0.8, then Chinese replaces it at
        // 0.9. The comparison is strict, so between equal weights the one named first stays; a
        // range without q counts as 1.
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
        // A text the translation lacks comes back empty and is sent in Chinese, so the page
        // receives every key in either language.
        QString text = language == QLatin1String("en") ? m_english.translate("Dashboard", t.second) : QString();
        texts.insert(QLatin1String(t.first), text.isEmpty() ? QString::fromUtf8(t.second) : text);
    }
    QJsonObject root;
    root.insert(QStringLiteral("lang"), language);
    root.insert(QStringLiteral("texts"), texts);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
