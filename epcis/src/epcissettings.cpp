/*
 * Reads the [Epcis] group of config.ini into checked values and derives from them what a capture
 * upload needs. load() screens the path and hands over to read(), which keeps the values that pass
 * and adds a message to `errors` for a URI or address that does not, so one bad entry does not
 * stop the rest. The const methods work on the stored result later: readToken() opens the token
 * file at each call, so a missing or malformed token shows up there and not while loading.
 */
#include "epcis/epcissettings.h"

#include "epcis/epcisevent.h"

#include "config/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QVariant>

namespace {

// The INI reader splits a value at commas; a URI may hold them.
QString textValue(const QSettings &settings, const QString &key)
{
    // An absent key gives an invalid QVariant, whose text is empty, so absent and blank settings
    // look the same to the caller.
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(',')).trimmed();
    return value.toString().trimmed();
}

// Longest token file taken: a bearer token is far shorter.
constexpr qint64 maxTokenBytes = 16 * 1024;

} // namespace

// The path is relative, so it depends on the process's working directory. A missing file passes
// the check and simply yields no values and no error.
EpcisSettings EpcisSettings::load()
{
    const QString path = QStringLiteral("config.ini");
    // QSettings would wait for ever on a FIFO: only a regular file is read.
    if (QFile::exists(path) && !isRegularFile(path)) {
        EpcisSettings values;
        values.errors << QCoreApplication::translate("RegularFile", "%1 不是普通文件").arg(path);
        return values;
    }
    QSettings settings(path, QSettings::IniFormat);
    return read(settings);
}

EpcisSettings EpcisSettings::read(QSettings &settings)
{
    EpcisSettings values;
    settings.beginGroup(QStringLiteral("Epcis"));
    const QString readPoint = textValue(settings, QStringLiteral("read_point"));
    const QString bizLocation = textValue(settings, QStringLiteral("biz_location"));
    const QString captureUrl = textValue(settings, QStringLiteral("capture_url"));
    values.tokenFile = textValue(settings, QStringLiteral("token_file"));
    settings.endGroup();

    auto uri = [&values](const char *key, const QString &value, QString &into) {
        // Blank means not configured, which is no error; `into` then keeps its default.
        if (value.isEmpty())
            return;
        if (Epcis::isUri(value))
            into = value;
        else
            values.errors << QCoreApplication::translate("Epcis", "[Epcis] %1=%2 不是 URI（例如 urn:epc:id:sgln:0614141.00777.0），未采用。")
                                 .arg(QLatin1String(key), value);
    };
    uri("read_point", readPoint, values.readPoint);
    uri("biz_location", bizLocation, values.bizLocation);
    if (!captureUrl.isEmpty()) {
        const QUrl url(captureUrl, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && !url.host().isEmpty() && url.userInfo().isEmpty() && captureUrl.size() <= 2048)
            values.captureUrl = url;
        else
            values.errors << QCoreApplication::translate("Epcis", "[Epcis] capture_url=%1 不是 http 或 https 地址（不含用户名和密码），不上传事件。")
                                 .arg(captureUrl);
    }
    return values;
}

QString EpcisSettings::readPointFor(const QString &station) const
{
    return readPoint.isEmpty() ? Epcis::stationReadPoint(station) : readPoint;
}

QUrl EpcisSettings::captureEndpoint() const
{
    // Only the path is changed, so a query stays: /epcis and /epcis/ both become /epcis/capture,
    // an empty path becomes /capture, and /epcis/capture is returned as it is.
    if (captureUrl.isEmpty())
        return QUrl();
    QUrl url = captureUrl;
    QString path = url.path();
    if (path.endsWith(QLatin1String("/capture")))
        return url;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("capture"));
    return url;
}

// True with an empty `token` means that no token file is configured; false means `error` says why.
// The token is cleared first, so a failure cannot leave an earlier one in place.
bool EpcisSettings::readToken(QByteArray &token, QString &error) const
{
    token.clear();
    if (tokenFile.isEmpty())
        return true;
    QFile file;
    QString why;
    // A secret: only its owner may read it.
    if (!openRegularFile(file, tokenFile, FileReaders::OwnerOnly, &why)) {
        error = QCoreApplication::translate("Epcis", "[Epcis] token_file=%1 无法读取：%2").arg(tokenFile, why);
        return false;
    }
    if (file.size() > maxTokenBytes) {
        error = QCoreApplication::translate("Epcis", "[Epcis] token_file=%1 过大，不是令牌文件。").arg(tokenFile);
        return false;
    }
    // Trimming drops the line end an editor adds, which the pattern below would otherwise have to
    // deal with.
    const QByteArray text = file.read(maxTokenBytes).trimmed();
    // RFC 6750's token characters: anything else could break the header it goes into.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._~+/-]+=*$"));
    // Latin-1 maps each byte to one character, so a byte outside ASCII reaches the pattern and is
    // refused.
    if (text.isEmpty() || !form.match(QString::fromLatin1(text)).hasMatch()) {
        error = QCoreApplication::translate("Epcis", "[Epcis] token_file=%1 中没有有效的令牌。").arg(tokenFile);
        return false;
    }
    token = text;
    return true;
}
