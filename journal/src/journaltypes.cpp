/*
 * Converts tag results, lock states and serial sources to and from text, normalises EPCs, and
 * builds the identity that tells one list of tags from another. The enum parsers compare against
 * their text functions, so each word is spelled in one place. A ListIdentity is a kind plus the
 * fields that matter to it: the factories fill them without checking, and key() and isValid()
 * branch on the kind. key() does not call isValid(), so a caller must do so first.
 */
#include "journal/journal.h"

#include <QCryptographicHash>

#include <cctype>

QString tagResultText(TagResult result)
{
    switch (result) {
    case TagResult::Pending: return QStringLiteral("pending");
    case TagResult::Written: return QStringLiteral("written");
    case TagResult::Failed: return QStringLiteral("failed");
    case TagResult::Void: return QStringLiteral("void");
    }
    // Reached only by a value outside the enum; the null string matches no word in
    // tagResultFromText.
    return QString();
}

std::optional<TagResult> tagResultFromText(const QString &text)
{
    for (TagResult result : {TagResult::Pending, TagResult::Written, TagResult::Failed, TagResult::Void}) {
        if (text == tagResultText(result))
            return result;
    }
    return std::nullopt;
}

QString tagLockText(TagLock lock)
{
    switch (lock) {
    case TagLock::None: return QStringLiteral("none");
    case TagLock::Asked: return QStringLiteral("asked");
    case TagLock::Locked: return QStringLiteral("locked");
    case TagLock::NotLocked: return QStringLiteral("not_locked");
    case TagLock::Unknown: return QStringLiteral("unknown");
    case TagLock::Half: return QStringLiteral("half");
    }
    return QString();
}

std::optional<TagLock> tagLockFromText(const QString &text)
{
    // A lock state left out of this list would be written as text but read back as nullopt.
    for (TagLock lock : {TagLock::None, TagLock::Asked, TagLock::Locked, TagLock::NotLocked, TagLock::Unknown,
                         TagLock::Half}) {
        if (text == tagLockText(lock))
            return lock;
    }
    return std::nullopt;
}

std::optional<QString> canonicalEpc(const QString &text)
{
    // 24 hex digits are 96 bits. Nothing is trimmed, so a surrounding blank makes the text fail.
    if (text.size() != 24)
        return std::nullopt;
    for (const QChar c : text) {
        // isxdigit is undefined for values beyond unsigned char, so the range test has to come
        // first.
        if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
            return std::nullopt;
    }
    return text.toUpper();
}

ListIdentity ListIdentity::generated(const QString &firstEpc, qint64 count, const QString &scale)
{
    ListIdentity list;
    list.kind = QStringLiteral("generated");
    list.firstEpc = firstEpc.trimmed().toUpper();
    list.count = count;
    list.scale = scale.trimmed();
    return list;
}

// The identity comes from the bytes: a renamed file keeps its key, one changed byte gives another.
ListIdentity ListIdentity::file(const QString &fileName, const QByteArray &content)
{
    return fileHashed(fileName, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

// Expects the raw 32-byte digest, which becomes 64 hex digits; a digest already in hex would
// become 128 and fail isValid().
ListIdentity ListIdentity::fileHashed(const QString &fileName, const QByteArray &sha256)
{
    ListIdentity list;
    list.kind = QStringLiteral("file");
    list.fileName = fileName;
    list.contentHash = QString::fromLatin1(sha256.toHex());
    return list;
}

ListIdentity ListIdentity::gtinSerials(const QString &gtin, qint64 firstSerial)
{
    ListIdentity list;
    list.kind = QStringLiteral("gtin");
    list.gtin = gtin;
    list.firstSerial = firstSerial;
    return list;
}

ListIdentity ListIdentity::ssccs()
{
    ListIdentity list;
    list.kind = QStringLiteral("sscc");
    list.firstSerial = 0;
    list.count = 0;
    return list;
}

QString TagSerial::sourceText(Source source)
{
    switch (source) {
    case Source::Pool: return QStringLiteral("pool");
    case Source::Scan: return QStringLiteral("scan");
    case Source::Tid: return QStringLiteral("tid");
    case Source::Sscc: return QStringLiteral("sscc");
    }
    return QString();
}

std::optional<TagSerial::Source> TagSerial::sourceFromText(const QString &text)
{
    for (Source source : {Source::Pool, Source::Scan, Source::Tid, Source::Sscc})
        if (text == sourceText(source))
            return source;
    return std::nullopt;
}

// EPC " ab01" with scale "x" gives "generated:AB01:x". Trimming and case are settled again here,
// so fields filled without the factory yield the same key. An unknown kind gives a null string.
QString ListIdentity::key() const
{
    const QChar sep = QLatin1Char(':');
    if (kind == QLatin1String("generated"))
        // Not the count: a list made longer or shorter keeps its rows, and its written rows stay written.
        return kind + sep + firstEpc.trimmed().toUpper() + sep + scale.trimmed();
    if (kind == QLatin1String("file"))
        return kind + sep + QStringLiteral("sha256") + sep + contentHash.toLower();
    // A product is its GTIN alone: whatever first serial or company prefix a station's settings give, its
    // serials are one pool.
    if (kind == QLatin1String("gtin"))
        return kind + sep + gtin;
    if (kind == QLatin1String("sscc"))
        return kind;
    return QString();
}

bool ListIdentity::isValid() const
{
    if (kind == QLatin1String("generated"))
        return !firstEpc.trimmed().isEmpty() && count > 0;
    if (kind == QLatin1String("file")) {
        if (contentHash.size() != 64)
            return false;
        for (const QChar c : contentHash) {
            if (c.unicode() >= 128 || !std::isxdigit(c.unicode()))
                return false;
        }
        return true;
    }
    if (kind == QLatin1String("gtin")) {
        // The upper bound is the largest 38-bit number, 274877906943. The qint64 cast is needed
        // because the shift would overflow an int.
        if (gtin.size() != 14 || firstSerial < 0 || firstSerial > (qint64(1) << 38) - 1)
            return false;
        for (const QChar c : gtin)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        return true;
    }
    return kind == QLatin1String("sscc");
}

// Makes a name fit for one line: control and format characters become blanks, runs of blanks
// shrink to one, and the length is limited.
QString ListIdentity::plainName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A valid surrogate pair is copied whole, and ++i skips its second half; otherwise the
        // next branch would blank both halves.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out += c;
            out += name.at(++i);
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                   || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
            // A blank rather than nothing keeps words apart: "a", tab, "b" becomes "a b".
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    // Simplifying before the cut keeps surplus blanks from using up the limit.
    out = out.simplified().left(maxListName);
    // left() counts UTF-16 units, so the cut can split a pair; the stranded first half is dropped.
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}
