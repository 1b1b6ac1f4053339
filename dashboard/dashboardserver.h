#pragma once

#include "journal/journalprogress.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTranslator>

class QHttpServerResponder;

// The dashboard's HTTP server: the page (static, from the program's resources), /api/texts, /api/progress (JSON)
// and /metrics (Prometheus text), all from one read of the journal at most every second, however many screens
// ask. Every request goes through handleRequest, which checks the token first when one is set.
class DashboardServer : public QAbstractHttpServer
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
    };

    explicit DashboardServer(const Options &options, QObject *parent = nullptr);

    // A token file's content: one line of at least minTokenLength letters, digits or -._~+/=.
    static constexpr int minTokenLength = 16;
    static bool readToken(const QString &path, QByteArray &token, QString &error);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    enum class Access { Granted, Login, Denied, WrongHost };
    Access access(const QHttpServerRequest &request) const;
    // The journal as of now, read again when the last read is older than a second.
    const ProgressSnapshot &snapshot(bool &reachable, QString &error);
    QString language(const QHttpServerRequest &request) const;
    QByteArray texts(const QString &language) const;

    Options m_options;
    JournalProgress m_progress;
    ProgressSnapshot m_snapshot;
    bool m_reachable = false;
    QString m_error;
    QElapsedTimer m_readAt;
    QTranslator m_english;
};
