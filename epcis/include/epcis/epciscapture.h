#pragma once

#include "epcis/epcisexport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class Journal;
class QNetworkAccessManager;
class QTimer;

namespace Epcis {

struct CaptureOptions
{
    QUrl endpoint;      // the capture interface: POST here
    QByteArray token;   // the bearer token; empty: none
    int batch = 500;    // events per capture request
    int requestTimeoutMs = 30000; // a request that moves no data this long is given up
    int requestDeadlineMs = 60000; // and one not done this long after it was sent, however it trickles
    int jobWaitMs = 120000;       // a capture, from its post to its job's end, not done after this long is given
                                  // up (its events wait)
    int pollMs = 500;             // between two looks at a running job
    int maxAnswerBytes = 1 << 20; // an answer longer than this is not read further
    int maxRetryAfterMs = 60000;  // the longest wait a Retry-After may ask for (503, 429)
};

// What became of one capture request.
struct CaptureAnswer
{
    enum Kind {
        Captured,    // the job is done and succeeded
        Refused,     // the service or the job said no
        Unreachable, // no answer, a server error, or a job that did not finish
    };
    Kind kind = Unreachable;
    QString job; // the job's location
    QString text; // why, when not captured
};

// Sends one document (JSON-LD) and follows its capture job until it is done. Blocks,
// running a local event loop. The token goes only to the endpoint's own server, and only over https:// (or to
// this machine); a redirect is not followed but named in the answer's text.
CaptureAnswer sendDocument(QNetworkAccessManager &net, const CaptureOptions &options, const QByteArray &document);

struct CaptureReport
{
    qint64 captured = 0; // events recorded as captured by this call
    qint64 waiting = -1; // events of this station still waiting afterwards (-1: not known)
    bool ok = true;      // false: a request failed or the journal could not be read or written
    QString error;
};

// Sends this station's written events not yet captured, a batch at a time, and records
// each batch the service captured. Stops at the first batch that is not captured:
// those events and the ones after them stay waiting, to be sent again.
CaptureReport captureWaiting(Journal &journal, const Place &place, const CaptureOptions &options);

// The options of the station's settings, the token read from its file.
bool captureOptions(const EpcisSettings &settings, CaptureOptions &options, QString &error);

// The wait before the next attempt: from `firstMs`, doubled by each failure up to `maxMs`; back to
// the first after a success.
class Backoff
{
public:
    Backoff(int firstMs, int maxMs) : m_first(firstMs), m_max(maxMs), m_next(firstMs) {}
    int failed();
    void succeeded() { m_next = m_first; }

private:
    int m_first, m_max, m_next;
};

// The station's sender: in a thread of its own, with its own connection to the journal.
// Sends when asked (after each list, from the menu) and, while events wait, again
// after a back-off. Tells how many wait.
class CaptureService : public QObject
{
    Q_OBJECT

public:
    CaptureService(const QString &location, const QString &station, const EpcisSettings &settings,
                   QObject *parent = nullptr);
    ~CaptureService() override;

public slots:
    void captureNow();

signals:
    void waitingChanged(qint64 count);
    void failed(const QString &text);
    void done(const QString &text);

private:
    QString m_location, m_station;
    EpcisSettings m_settings;
    Backoff m_backoff{5000, 300000};
    QTimer *m_retry = nullptr;
    std::unique_ptr<Journal> m_journal;
};

} // namespace Epcis
