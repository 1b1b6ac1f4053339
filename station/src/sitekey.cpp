/*
 * Loads a secret key from a file and derives tag passwords from it. load() checks the file's kind,
 * owner and mode before it reads and decodes the hex text, and reports a failure through its
 * problem text. derive() then runs HMAC-SHA-256 over a tag's TID and takes a 32-bit password from
 * the result, so the same key and TID give the same password again and none has to be stored.
 * Buffers that held the key are overwritten once they are done with.
 */
#include "station/sitekey.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("SiteKey", source);
}

// A key file is 64 digits and perhaps a line end; anything much longer is not one, and is not read further.
constexpr int kMaxFileBytes = 256;

// Overwrites a buffer that held the key before it is given back.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        // volatile keeps the compiler from dropping these stores as writes to memory that is about
        // to be freed.
        volatile char *p = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
    bytes.clear();
}

} // namespace

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    // Qt takes the message first and the key second, the reverse of this function; both are
    // QByteArray, so a mix-up would still compile.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

quint32 passwordFromMac(const QByteArray &mac)
{
    // Takes the first big-endian word of the first eight bytes that is not zero: 00 00 00 00 00 00
    // 00 2A gives 42. Zero comes back when both words are zero or there are fewer than four bytes,
    // and derive() takes it as no password.
    for (int at = 0; at + 4 <= qMin<qsizetype>(mac.size(), 8); at += 4) {
        const auto *b = reinterpret_cast<const uchar *>(mac.constData() + at);
        const quint32 value = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
        if (value != 0)
            return value;
    }
    return 0;
}

QString passwordHex(quint32 password)
{
    // Padded to eight digits, so that 42 becomes 0000002A.
    return QStringLiteral("%1").arg(password, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<SiteKey> SiteKey::fromBytes(const QByteArray &key)
{
    if (key.size() != kBytes)
        return std::nullopt;
    return SiteKey(key);
}

// problem must be empty on entry: after the read it is tested to tell whether a check failed, so
// text left in it would turn a good file away.
std::optional<SiteKey> SiteKey::load(const QString &path, QString &problem)
{
    const QString shown = QLatin1Char(' ') + path;
    if (path.isEmpty()) {
        problem = text(QT_TRANSLATE_NOOP("SiteKey", "没有设置密钥文件（[Write] key_file）"));
        return std::nullopt;
    }
    // Without blocking: a FIFO or a device named by mistake must not hold the station up.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = text(QT_TRANSLATE_NOOP("SiteKey", "密钥文件打不开：")) + QString::fromLocal8Bit(std::strerror(errno))
                  + shown;
        return std::nullopt;
    }
    struct stat st{};
    QByteArray content;
    // The open descriptor is checked, not the path, so the file examined is the one read even if
    // the name is given to another meanwhile. Mode 0600 passes; 0640 is refused for its group bit.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = text(QT_TRANSLATE_NOOP("SiteKey", "密钥文件不是普通文件")) + shown;
    } else if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = text(QT_TRANSLATE_NOOP("SiteKey", "密钥文件必须只有其所有者（运行本站的用户）能读写")) + shown;
    } else {
        // One byte over the limit, so that a longer file fills the buffer and fails the form check
        // below instead of passing as a shortened one.
        content.resize(kMaxFileBytes + 1);
        qsizetype got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
            if (got == content.size())
                break;
        }
        content.resize(got);
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        wipe(content);
        return std::nullopt;
    }
    // 64 hex digits, then at most a line end.
    qsizetype digits = 0;
    // isxdigit() is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    while (digits < content.size() && std::isxdigit(uchar(content[digits])))
        ++digits;
    qsizetype rest = digits;
    if (rest < content.size() && content[rest] == '\r')
        ++rest;
    if (rest < content.size() && content[rest] == '\n')
        ++rest;
    // With 64 digits and CR LF, rest reaches 66, the size of the content; a space or a second line
    // end leaves rest short of it.
    if (digits != 2 * kBytes || rest != content.size()) {
        wipe(content);
        problem = text(QT_TRANSLATE_NOOP("SiteKey", "密钥文件应只含64位十六进制数字（32字节）")) + shown;
        return std::nullopt;
    }
    content.resize(digits);
    QByteArray key = QByteArray::fromHex(content);
    wipe(content);
    SiteKey loaded(key);
    // loaded keeps its bytes even if it shares this buffer: data() in wipe() detaches before the
    // zeros are written.
    wipe(key);
    return loaded;
}

SiteKey::~SiteKey()
{
    wipe(m_key);
}

QString SiteKey::fingerprint() const
{
    // Sixteen hex digits, the first eight bytes of the hash, tell keys apart in the journal
    // without giving the key away.
    return QString::fromLatin1(QCryptographicHash::hash(m_key, QCryptographicHash::Sha256).toHex().left(16));
}

std::optional<quint32> SiteKey::derive(const QString &tidHex, bool kill) const
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{24}$"));
    if (!form.match(tidHex).hasMatch())
        return std::nullopt;
    // The MAC runs over the 12 decoded bytes, so upper and lower case digits give the same
    // password. The extra byte for kill makes a 13-byte message, which sets that password apart
    // from the access password.
    QByteArray message = QByteArray::fromHex(tidHex.toLatin1());
    if (kill)
        message.append(char(0x4B));
    const quint32 password = passwordFromMac(hmacSha256(m_key, message));
    if (password == 0)
        return std::nullopt; // zero in both: no password to lock with
    return password;
}

std::optional<quint32> SiteKey::accessPassword(const QString &tidHex) const
{
    return derive(tidHex, false);
}

std::optional<quint32> SiteKey::killPassword(const QString &tidHex) const
{
    return derive(tidHex, true);
}
