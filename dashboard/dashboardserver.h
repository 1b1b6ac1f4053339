#pragma once

#include "httpfront.h"
#include "snapshotreader.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTranslator>

// The dashboard's HTTP server: the page (static, from the program's resources), /api/texts, /api/progress (JSON)
// and /metrics (Prometheus text), all from the journal's last snapshot, which a thread of its own reads about every
// second while anyone asks, however many screens ask. Every request goes through answer(), which checks the token
// first when one is set, on the request's head: no body is ever read.
//
// The HTTP front is the program's own (HttpFront), not Qt HttpServer, which reads heads and bodies whole before
// any handler sees them and has no bound on time or connections.
class DashboardServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString journal;
        QByteArray token;    // empty: none asked (loopback only)
        bool loopback = true; // bound to a loopback address only: the Host header must name one too
        int idleSeconds = 60;
        int settleSeconds = 30;
        HttpFront::Limits limits;
        SnapshotReader::Options reader; // its journal, idle and settle seconds are the ones above
    };

    explicit DashboardServer(const Options &options, QObject *parent = nullptr);

    // Binds; the port bound, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    // Waits (blocking) for the first read of the journal, at most `ms`: the first counts every event.
    bool waitForFirstRead(int ms) { return m_reader.waitForFirstRead(ms); }

    // A token file's content: one line of at least minTokenLength letters, digits or -._~+/=. The file must be a
    // regular file that no one but its owner may read or change.
    static constexpr int minTokenLength = 16;
    static bool readToken(const QString &path, QByteArray &token, QString &error);

    // The answer to one request, from its head.
    HttpResponse answer(const HttpRequest &request);

private:
    enum class Access { Granted, Login, Denied, WrongHost };
    Access access(const HttpRequest &request) const;
    QString language(const HttpRequest &request) const;
    QByteArray texts(const QString &language) const;

    Options m_options;
    SnapshotReader m_reader;
    HttpFront m_front;
    QTranslator m_english;
};
