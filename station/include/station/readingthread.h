#pragma once

#include "station/writeengine.h"

#include <QString>
#include <QThread>

class Reader;

// A read report ("EPC: <hex>\nTID: <hex>") with the pure-identity URI of its
// EPC after the hex, two spaces apart, when the EPC is a 96-bit GS1 identity
// (SGTIN-96, SSCC-96, GRAI-96); any other text as it is.
QString withPureIdentityUri(const QString &report);

// Reads EPC and TID of the tag in the field twice a second at most and
// reports each result or failure text by signal, a GS1 EPC with its URI.
// A reader that stops answering is waited for as ReaderHealth says.
class ReadingThread : public QThread
{
    Q_OBJECT

public:
    explicit ReadingThread(Reader *reader, QObject *parent = nullptr);
    // Stops and waits: a QThread must not be destroyed while it runs.
    ~ReadingThread() override;

    // Asks the loop to end at its next check; returns at once.
    void stop();

signals:
    // The argument is the whole report (EPC and TID, or a failure text).
    void onTagReadSignal(QString epc);
    // The reader stopped answering (with the failure, and the last reconnect attempt in `detail`), or is back.
    void onReaderHealthSignal(bool answering, QString text, QString detail);

protected:
    void run() override;

private:
    Reader *reader;
    // Cuts the pause between reads short; a stop before run() has begun is kept.
    StopFlag stopFlag;
};
