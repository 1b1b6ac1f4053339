#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// HMAC-SHA256 of `message` under `key`.
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);

// The tag's password from a MAC: its first 4 bytes as a big-endian number, or, when those are zero (a zero access
// password is none at all), the next 4. 0 only for a MAC shorter than that or zero in both.
quint32 passwordFromMac(const QByteArray &mac);

// The site's secret key, 32 bytes, from which each tag's passwords are derived from its TID so that none is ever
// stored. The key itself is never shown, logged, exported or stored; its fingerprint names it.
class SiteKey
{
public:
    static constexpr int kBytes = 32;
    static constexpr int kTidBytes = 12;

    // Reads the key from `path`: a regular file that only its owner (this user) may read or write, opened without
    // blocking and checked on the descriptor, holding the key as 64 hexadecimal digits (a line end may follow).
    // Without it, `problem` says what is wrong in the operator's words, naming the path and never the content.
    static std::optional<SiteKey> load(const QString &path, QString &problem);
    // From the key's 32 bytes (for tests and tools that already hold them).
    static std::optional<SiteKey> fromBytes(const QByteArray &key);

    SiteKey(const SiteKey &other) = default;
    SiteKey &operator=(const SiteKey &other) = default;
    ~SiteKey();

    // The first 16 hex digits (lower case) of the SHA-256 of the key's 32 bytes: which key a tag needs.
    QString fingerprint() const;
    // The tag's access password from its TID's 12 bytes (24 hex digits); nullopt for anything else.
    std::optional<quint32> accessPassword(const QString &tidHex) const;
    // The kill password: the same over the TID with the byte 0x4B appended.
    std::optional<quint32> killPassword(const QString &tidHex) const;

private:
    explicit SiteKey(const QByteArray &key) : m_key(key) {}
    std::optional<quint32> derive(const QString &tidHex, bool kill) const;

    QByteArray m_key;
};

// A password as the 8 hex digits (upper case) of reserved-bank words, most significant first.
QString passwordHex(quint32 password);
