#pragma once

#include <QStringList>
#include <QThread>

#include <atomic>

class Reader;

// Writes a list of EPCs, one per tag, retrying each until a write succeeds.
// Reports every attempt by signal; never touches the window or its list.
class WritingThread : public QThread
{
    Q_OBJECT

public:
    WritingThread(Reader *reader, const QStringList &epcs, QObject *parent = nullptr);
    // Stops and waits: a QThread must not be destroyed while it runs.
    ~WritingThread() override;

    // Asks the loop to end at its next check; returns at once.
    void stop();

    // Tests only: how long the lamp stays on and off (100 ms in service), so
    // that long runs need not wait for it. Call before start().
    void setBlinkMsForTesting(int ms) { blinkMs = ms; }

signals:
    void onTagWrittenSignal(QString epc);
    void onWrittenDoneSignal();
    void onShiningSignal(int red, int green, int blue);

protected:
    void run() override;

private:
    Reader *reader;
    std::atomic<bool> running{false};
    // Kept apart from `running` so that a stop that comes before run() has
    // begun is not overwritten when run() raises the flag.
    std::atomic<bool> stopRequested{false};
    QStringList epcs;
    int blinkMs = 100;
};
