#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

class QSettings;

// The Epcis section of config.ini: read_point, biz_location, capture_url, token_file.
// A value that fails its check is left out (as if not set) and `errors` says which key
// and value and why.
struct EpcisSettings
{
    QString readPoint;   // a URI; empty: made from the station name
    QString bizLocation; // a URI; empty: none
    QUrl captureUrl;     // http or https; empty: no capture
    QString tokenFile;   // a file holding the bearer token; empty: none
    QStringList errors;

    static EpcisSettings load(); // config.ini in the working directory
    static EpcisSettings read(QSettings &settings);

    // The configured read point, or the one made from `station`.
    QString readPointFor(const QString &station) const;
    // The capture interface's address: the capture URL when it ends in /capture,
    // else that URL with /capture appended.
    QUrl captureEndpoint() const;
    // The bearer token from tokenFile (empty when none is named). The token is never
    // part of `error`. False when the file cannot be read or holds no valid token.
    bool readToken(QByteArray &token, QString &error) const;
};
