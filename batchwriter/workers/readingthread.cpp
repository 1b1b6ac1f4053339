/*
 * Reads tags in a loop on its own thread, emitting each result until stopped.
 */
#include "readingthread.h"

#include "reader.h"
#include "readerexception.h"

namespace {
// Two reads a second at most.
const int pauseMs = 500;
} // namespace

ReadingThread::ReadingThread(Reader *reader, QObject *parent) : QThread(parent), reader(reader)
{
}

ReadingThread::~ReadingThread()
{
    // Without stop() first, wait() would block while the loop runs on.
    stop();
    wait();
}

void ReadingThread::stop()
{
    stopFlag.stop();
}

void ReadingThread::run()
{
    while (!stopFlag.stopped()) {
        QString report;
        try {
            report = reader->readTidEpc();
        } catch (const ReaderException &e) {
            // A failure does not end the loop.
            report = e.message;
        }
        emit onTagReadSignal(report);
        if (!stopFlag.waitFor(pauseMs))
            break;
    }
}
