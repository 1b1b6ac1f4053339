#pragma once

#include "writeengine.h"

#include <QThread>

class Reader;

// Reads EPC and TID of the tag in the field twice a second at most and
// reports each result or failure text by signal.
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

protected:
    void run() override;

private:
    Reader *reader;
    // Cuts the pause between reads short; a stop before run() has begun is kept.
    StopFlag stopFlag;
};
